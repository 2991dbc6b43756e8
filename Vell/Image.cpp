// The image handle: building, copying, listing and releasing its body.

#include "Vell/Image.h"

#include "Vell/ImageExceptions.h"
#include "Vell/ImageRep.h"
#include "Vell/NullImageImp.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StaticImage.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include <memory>

namespace Vell {

namespace {

// A body of type B made by `build`, deleted when building throws.
template <class B, class Build>
ImageImp* newBody(Build build)
{
    std::unique_ptr<B> body(new B);
    build(*body);
    return body.release();
}

// A new body copying `source`: a tiled image sharing its tiles, another empty image, or none for
// none. Anything else is refused before anything is made.
ImageImp* copyOf(ImageImp* source, char const* refusal)
{
    if (source == nullptr)
        return nullptr;
    if (auto* tiled = dynamic_cast<TiledImage*>(source))
        return newBody<TiledImage>([tiled](TiledImage& body) { body.construct(tiled); });
    if (dynamic_cast<NullImageImp*>(source) != nullptr)
        return newBody<NullImageImp>([](NullImageImp&) {});
    // Thrown by pointer, so a handler has to catch ImageConstructionException* and take charge of
    // the object.
    throw new ImageConstructionException(AsciiStringBuffer(refusal), ImageConstructionException::kNotCopyable);
}

// Lists a new body with the session; the body is deleted when that fails.
ImageImp* listed(ImageImp* body)
{
    // A source handle without a body yields a copy without one, and nothing is listed.
    if (body == nullptr)
        return nullptr;
    try {
        VELLSession::current().appendImage(body);
    } catch (...) {
        // No handle holds the body yet, so this is the last chance to delete it.
        delete body;
        throw;
    }
    return body;
}

} // namespace

// Null both for a null image and for one without a body; the body still belongs to the Image.
ImageRep* Internal::getRep(Image const* image) { return image != nullptr ? image->mBody : nullptr; }

// When a constructor throws, ~Image does not run; newBody and listed have by then deleted whatever
// body was made.
Image::Image() : mBody(nullptr) { adopt(newBody<NullImageImp>([](NullImageImp&) {})); }

Image::Image(Image const& other) : mBody(nullptr) { adopt(copyOf(other.mBody, "Image::Image")); }

Image::Image(Size const& size, DataModel const* model, ImagePixel clearColor, DataModel::TileSize tileSize)
    : mBody(nullptr)
{
    // Capturing by reference works because newBody runs the lambda before it returns, while the
    // arguments are still alive.
    adopt(newBody<TiledImage>(
        [&](TiledImage& body) { body.construct(size, model, clearColor, tileSize); }));
}

Image::Image(void* buffer, int bufferBytes, int rowStride, Size const& size, DataModel const* model) : mBody(nullptr)
{
    adopt(newBody<StaticImage>(
        [&](StaticImage& body) { body.construct(buffer, bufferBytes, rowStride, size, model); }));
}

Image::Image(RowProviderInterface* rows, DataModel::TileSize tileSize) : mBody(nullptr)
{
    adopt(newBody<TiledImage>([&](TiledImage& body) { body.construct(rows, kRowsDownLeftToRight, tileSize); }));
}

Image::Image(RowProviderInterface* rows, Orientation orientation, DataModel::TileSize tileSize) : mBody(nullptr)
{
    adopt(newBody<TiledImage>([&](TiledImage& body) { body.construct(rows, orientation, tileSize); }));
}

Image::Image(FileReadDescriptor& file, DataModel::TileSize tileSize) : mBody(nullptr)
{
    adopt(newBody<TiledImage>([&](TiledImage& body) { body.construct(file, tileSize); }));
}

Image::~Image() { release(); }

Image& Image::operator=(Image const& other)
{
    // The copy is made and listed before the old body goes, so a refused copy leaves this image as
    // it was, and self-assignment reads a body that still exists.
    ImageImp* made = listed(copyOf(other.mBody, "Image::operator="));
    release();
    mBody = made;
    return *this;
}

Image& Image::operator=(RowProviderInterface* rows)
{
    // As in the copy assignment, a throw while building or listing leaves the current body in
    // place.
    ImageImp* made = listed(newBody<TiledImage>(
        [rows](TiledImage& body) { body.construct(rows, kRowsDownLeftToRight, DataModel::kTileSizeAny); }));
    release();
    mBody = made;
    return *this;
}

bool Image::operator==(Image const& other) const
{
    // Without a body on both sides there is nothing to compare by value: two handles without one
    // are equal, and one with and one without differ.
    if (mBody == nullptr || other.mBody == nullptr)
        return mBody == other.mBody;
    return *mBody == *other.mBody;
}

bool Image::operator!=(Image const& other) const { return !(*this == other); }

void Image::paste(RowProviderInterface* rows, Offset const& at, bool transparent)
{
    // This call owns rows even when it refuses: they are deleted before the throw, so the caller
    // must not touch or delete them afterwards. Otherwise they are handed on to the body.
    if (mBody == nullptr || dynamic_cast<NullImageImp*>(mBody) != nullptr) {
        delete rows;
        throw new ImageException(AsciiStringBuffer("Attempted access of a non-constructed image"),
                                 ImageException::kNotConstructed);
    }
    mBody->paste(rows, at, transparent);
}

ImageContext* Image::createContext(ImageContext::Access access, int cacheTiles)
{
    // Tested here because the default area, the whole image from (0, 0), is taken from the body's
    // size.
    if (mBody == nullptr)
        return Internal::makeContext(nullptr);
    return createContext(access, mBody->size(), Offset(0, 0), cacheTiles);
}

ImageContext* Image::createContext(ImageContext::Access access, Size const& size, Offset const& offset,
                                   int cacheTiles)
{
    return Internal::makeContext(mBody != nullptr ? mBody->createContext(access, size, offset, cacheTiles) : nullptr);
}

// Overwrites mBody without releasing it, so it suits only the constructors, where mBody is still
// null; the assignments call release first.
void Image::adopt(ImageImp* body) { mBody = listed(body); }

void Image::release()
{
    if (mBody == nullptr)
        return;
    // The body leaves the session's list before it is deleted, so the list never keeps a dangling
    // pointer. With no session there is no list to update, and the body is just deleted.
    if (VELLSession* session = VELLSession::Session())
        session->removeImage(mBody);
    delete mBody;
    // Makes a second release a no-op and keeps the handle from pointing at the deleted body.
    mBody = nullptr;
}

} // namespace Vell
