#ifndef VELL_IMAGE_H
#define VELL_IMAGE_H

// The public handle of an image: one body (tiled, over a caller's buffer, or empty) listed with
// the session for as long as the handle owns it.

#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/ImageContext.h"
#include "Vell/ImagePixel.h"
#include "Vell/Orientation.h"

namespace Vell {

class FileReadDescriptor;
class Image;
class ImageImp;
class ImageRep;
class RowProviderInterface;

namespace Internal {
// The body of an image handle, null for a handle that holds none.
ImageRep* getRep(Image const* image);
} // namespace Internal

// Every constructor builds its body and then registers it with the session, which gives it its
// id; destruction takes it off the session's list and deletes it. Construction failures pass
// through unchanged and leave nothing behind (nor anything registered). Images are destroyed
// before the session.
//
// A constructor from a provider takes the provider: it is deleted once its rows are written.
// When the construction is refused (ImageConstructionException*) the provider stays the
// caller's.
//
// Only comparison, copying, assignment and destruction may be used on a handle without a body
// (a copy of such a handle); other operations on it are the caller's error.
class Image {
public:
    // An empty image (a body that holds nothing).
    Image();
    // A new body of the same kind: a tiled image sharing the source's tiles, or another empty
    // image; an image over a caller's buffer cannot be copied (ImageConstructionException*
    // type 3, "Image::Image").
    Image(Image const& other);
    // A blank tiled image: every pixel the clear colour. Tile sizes 5 and 6 let the library choose.
    Image(Size const& size, DataModel const* model, ImagePixel clearColor, DataModel::TileSize tileSize);
    // An image over the caller's buffer of `bufferBytes`, rows `rowStride` bytes apart; the
    // buffer is neither copied nor freed and must outlive the image.
    Image(void* buffer, int bufferBytes, int rowStride, Size const& size, DataModel const* model);
    // A tiled image holding the provider's rows, upright or in the orientation.
    Image(RowProviderInterface* rows, DataModel::TileSize tileSize);
    Image(RowProviderInterface* rows, Orientation orientation, DataModel::TileSize tileSize);
    // A tiled image over the descriptor's file and frame.
    Image(FileReadDescriptor& file, DataModel::TileSize tileSize);
    ~Image();

    // The new body is made as the copy constructor makes it ("Image::operator=" when refused);
    // only then does it replace the old one, so a failure leaves the target as it was.
    Image& operator=(Image const& other);
    // A new tiled body from the provider, upright, in tiles the library chooses; replaces the
    // old body only once built.
    Image& operator=(RowProviderInterface* rows);

    // Handles without bodies are equal; otherwise the bodies decide.
    bool operator==(Image const& other) const;
    bool operator!=(Image const& other) const;

    // Writes the provider's rows into the image (the body deletes the provider). An empty image
    // deletes it and throws ImageException* type 5.
    void paste(RowProviderInterface* rows, Offset const& at, bool transparent);

    // A new context over the whole image or a window of it, caching up to `cacheTiles` tiles;
    // the caller deletes it before the image. The context of an empty image holds no body.
    ImageContext* createContext(ImageContext::Access access, int cacheTiles);
    ImageContext* createContext(ImageContext::Access access, Size const& size, Offset const& offset, int cacheTiles);

private:
    friend ImageRep* Internal::getRep(Image const* image);

    // Lists a body just built and takes it; the body is deleted when listing fails.
    void adopt(ImageImp* body);
    // Takes the current body off the session's list and deletes it.
    void release();

    ImageImp* mBody;
};

} // namespace Vell

#endif
