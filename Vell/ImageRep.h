#ifndef VELL_IMAGEREP_H
#define VELL_IMAGEREP_H

#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/HeapOperators.h"
#include "Vell/ImageContext.h"
#include "Vell/ImagePixel.h"

namespace Vell {

class FileReadDescriptor;
class ImageContextRep;
class ImageReactorInterface;
class RowProviderInterface;

// The abstract body of an image handle. Each construct form answers the body itself when it
// took that form and null when the body does not support it.
class ImageRep {
public:
    virtual ~ImageRep();

    // A copy of another body.
    virtual ImageRep* construct(ImageRep* other) = 0;
    // A blank image.
    virtual ImageRep* construct(Size const& size, DataModel const* model, ImagePixel clearColor,
                                DataModel::TileSize tileSize) = 0;
    // An image over a caller's buffer.
    virtual ImageRep* construct(void* buffer, int bufferBytes, int rowStride, Size const& size,
                                DataModel const* model) = 0;
    // An image filled from a provider (the body deletes it) written in the given orientation.
    virtual ImageRep* construct(RowProviderInterface* rows, int orientation, DataModel::TileSize tileSize) = 0;
    // An image over an image file.
    virtual ImageRep* construct(FileReadDescriptor& file, DataModel::TileSize tileSize) = 0;

    virtual bool operator==(ImageRep const& other) const = 0;
    virtual Size const& size() const = 0;
    // Tile rows and tile columns into the arguments; the result is their product.
    virtual int numTiles(int& tileRows, int& tileColumns) const = 0;
    virtual Size tileSize() const = 0;
    virtual DataModel const* dataModel() const = 0;
    // The file the image reads from, or null.
    virtual FileReadDescriptor* fileReadDescriptor() const = 0;
    // The colour of cleared and never-written pixels.
    virtual ImagePixel const& clearColor() const = 0;
    virtual void setClearColor(ImagePixel pixel) = 0;
    virtual bool isValid() const = 0;
    // Written since construction.
    virtual bool isModified() const = 0;
    virtual bool usesUserBuffer() const = 0;
    // Reinterprets the pixels with another compatible model.
    virtual void setDataModel(DataModel const& model) = 0;
    // The body of a new random-access context over a window.
    virtual ImageContextRep* createContext(ImageContext::Access access, Size const& size, Offset const& offset,
                                           int cacheTiles) = 0;
    // A new provider over a window, rows top-down; the caller owns it.
    virtual RowProviderInterface* read(Size const& size, Offset const& offset) const = 0;
    // The same in one of the eight orientations.
    virtual RowProviderInterface* read(Size const& size, Offset const& offset, int orientation) const = 0;
    virtual void clear() = 0;
    // Writes a provider's rows at a position; the body deletes the provider.
    virtual void paste(RowProviderInterface* rows, Offset const& at, bool transparent) = 0;
    // Blends a provider's rows in; the body deletes the provider.
    virtual void blend(RowProviderInterface* rows, Offset const& at, int opacity, bool transparent) = 0;
    virtual void addReactor(ImageReactorInterface* reactor) = 0;
    virtual void removeReactor(ImageReactorInterface* reactor) = 0;
    // Switches per-tile locks off (true) or on.
    virtual bool disablePerTileLocking(bool disable) = 0;

protected:
    ImageRep() = default;
    ImageRep(ImageRep const&) = default;
    ImageRep& operator=(ImageRep const&) = default;
};

// A body the session lists: it carries the id under which the session registered it. Bodies
// live in the session's memory.
class ImageImp : public ImageRep, public HeapOperators {
public:
    ~ImageImp() override;

    virtual unsigned int id() const = 0;
    // Called by the session when it lists the body; constructors leave the id alone.
    virtual void setId(unsigned int id) = 0;
    // A context tells its image that it is gone.
    virtual void unregisterContext(unsigned int contextId) = 0;
    // Writes each provider row down a column starting at `at`; the body deletes the provider.
    virtual void columnarPaste(RowProviderInterface* rows, Offset const& at) = 0;
};

} // namespace Vell

#endif
