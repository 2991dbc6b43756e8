// The host's entry points and the image factory.
#include "src/Session/ZebVELLSession.h"

#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "platform/ZebException.h"
#include "platform/ZebPtr.h"
#include "platform/ZebStringCollection.h"
#include "src/Session/ZebVELLApplication.h"
#include "src/Session/ZebVELLImagePool.h"

#include <memory>
#include <string>

namespace {

// The lower-cased text after the name's last "."; false when it has none.
bool extensionOf(const wchar_t* fileName, ZebStringP& extension)
{
    // The split turns "scan.01.TIF" into "scan", "01" and "TIF", and the last piece gives "tif".
    ZebPtr<ZebStringCollection> pieces(ZebStringCollection::Create(ZebStringP(fileName), L".", false));
    // A name without a dot comes back as one piece, and `extension` then keeps what the caller had
    // in it.
    if (pieces->GetCount() < 2)
        return false;
    extension = pieces->GetString(pieces->GetCount() - 1).Lower();
    return true;
}

// Copies the bytes and cuts them at the first zero, so a terminator counted in numDataBytes does
// not end up inside the string.
std::string narrowText(const Vell::StringBuffer& text)
{
    // The count is tested before its cast to size_t, which would turn a negative one into a huge
    // length.
    if (text.data() == nullptr || text.numDataBytes() <= 0)
        return std::string();
    std::string narrow(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.numDataBytes()));
    std::size_t zero = narrow.find('\0');
    if (zero != std::string::npos)
        narrow.resize(zero);
    return narrow;
}

// Zero means a codec was found. A descriptor whose body is a FileReadDescriptorImp is asked
// itself; for another kind the look-up goes through the file specifier.
int codecOfItsFile(const Vell::FileReadDescriptor& descriptor, const Vell::ImageFormatCodec*& codec)
{
    if (const auto* body = dynamic_cast<const Vell::FileReadDescriptorImp*>(Vell::Internal::getRep(&descriptor)))
        return body->findImageFileCodec(codec);
    Vell::FileSpecifier file;
    descriptor.getFileSpecifier(file);
    return Vell::FileReadDescriptor::findImageFileCodec(file, codec);
}

} // namespace

void ZebVELLSession::InitializeVellSession() { ZebVELLApplication::InitApplication(); }

Vell::VELLSettingsInterface* ZebVELLSession::GetVellSession() { return ZebVELLApplication::Settings(); }

Vell::Image* ZebVELLSession::GetImage(Vell::FileReadDescriptor* fileDescriptor)
{
    if (fileDescriptor == nullptr)
        ZebException::ThrowInvalidInput(L"ZebVELLSession::GetImage", L"fileDescriptor");
    // Without a pool there is nobody to count the use, so no image is opened. An image obtained
    // here carries one use in the pool, which ReleaseImage gives back.
    ZebVELLImagePool* pool = ZebVELLApplication::Pool();
    if (pool == nullptr)
        return nullptr;
    Vell::Image* image = nullptr;
    pool->GetImage(fileDescriptor, image);
    return image;
}

void ZebVELLSession::ReleaseImage(const Vell::Image* image, bool unloadNow)
{
    if (ZebVELLImagePool* pool = ZebVELLApplication::Pool())
        pool->ReleaseImage(image, unloadNow);
}

// The parameter has no name because it is ignored: the pool gets null, its request for the idle
// images of all files.
void ZebVELLSession::UnloadUnreferencedImage(const wchar_t*)
{
    if (ZebVELLImagePool* pool = ZebVELLApplication::Pool())
        pool->UnloadUnreferencedImage(nullptr);
}

Vell::ImageFormatCodec* ZebVELLSession::GetFormatCodec(const wchar_t* fileName)
{
    ZebStringP extension;
    if (!extensionOf(fileName, extension))
        return nullptr;
    return ZebVELLApplication::CodecForExtension(extension);
}

bool ZebVELLSession::IsFormatDecodable(const wchar_t* fileName)
{
    ZebStringP extension;
    // The order matters: HasExtension is asked only once extensionOf has filled `extension`.
    return extensionOf(fileName, extension) && ZebVELLApplication::HasExtension(extension);
}

Vell::ImageFormatCodec* ZebVELLSession::GetQBTiffFormatCodec() { return nullptr; }

void ZebVELLImageFactoryVell::ThrowConverted(Vell::VELLException* e)
{
    // Takes ownership at once, so the library exception is deleted while the new one leaves, and
    // also if building the message throws. The text is copied out before that.
    std::unique_ptr<Vell::VELLException> owned(e);
    std::string message = narrowText(owned->getMessage());
    throw ZebException::Create(ZebException::NLSGetMessage(467, L"%1$s", message));
}

void ZebVELLImageFactoryVell::CreateImage(Vell::FileReadDescriptor* descriptor, Vell::Image*& image)
{
    // Tested outside the try block, before the descriptor is dereferenced for the codec look-up.
    if (descriptor == nullptr)
        throw ZebException::Create(ZebException::NLSGetMessage(485, L"ZEB_60_NULL_POINTER"));
    try {
        // The look-up reads the file the descriptor opened, not whatever its name holds by now.
        const Vell::ImageFormatCodec* codec = nullptr;
        if (codecOfItsFile(*descriptor, codec) != 0)
            throw ZebException::Create(ZebException::NLSGetMessage(467, L"The image is not readable."));
        // `image` is assigned only after the constructor has finished. If it throws, the language
        // frees the storage and the caller's pointer keeps its old value.
        image = new Vell::Image(*descriptor, Vell::DataModel::kTileSizeRecommended);
    } catch (Vell::VELLException* e) {
        ThrowConverted(e);
    }
}

void ZebVELLImageFactoryVell::DestroyImage(const Vell::Image* image)
{
    try {
        delete image;
    } catch (Vell::VELLException* e) {
        ThrowConverted(e);
    }
}

// Rows times padded row bytes: at 24 bits per pixel, 101 pixels take 303 bytes, padded to 304, so
// 10 rows count as 3040. A null image, or one without a body or data model, counts as 0.
long long ZebVELLImageFactoryVell::GetImageSize(const Vell::Image* image)
{
    const Vell::ImageRep* body = image != nullptr ? Vell::Internal::getRep(image) : nullptr;
    if (body == nullptr || body->dataModel() == nullptr)
        return 0;
    const Vell::Size& size = body->size();
    try {
        // The height is widened before the multiplication: 50000 rows of 60000 bytes make
        // 3000000000, more than a 32-bit int holds.
        return static_cast<long long>(size.height) *
               Vell::DataModel::bytesPerRow(size.width, body->dataModel()->bitsPerPixel());
    } catch (Vell::VELLException* e) {
        ThrowConverted(e);
    }
}
