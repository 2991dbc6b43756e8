#ifndef VELL_STATICIMAGE_H
#define VELL_STATICIMAGE_H

// The image body over a caller's buffer: no tiles, no paging, rows written and read in place.

#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/IdList.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"

#include <memory>

namespace Vell {

class PixelCopier;

// Row y starts at the buffer plus y times the row stride (at least the packed row, any byte
// count); pixels are packed at the model's size from the row's start. The buffer stays the
// caller's and must outlive the body.
//
// The body takes no lock: a caller that writes while other threads read serialises itself.
// Construction failures throw ImageConstructionException*, refused operations ImageException*.
// Pastes take the provider and delete it, with every stage put in front of it, also when they
// throw; providers of another model are converted, and what falls outside the image is cut off.
class StaticImage : public ImageImp {
public:
    StaticImage();
    // Detaches the contexts still listed and deletes the model; the buffer stays the caller's.
    ~StaticImage() override;

    StaticImage(StaticImage const&) = delete;
    StaticImage& operator=(StaticImage const&) = delete;

    // Only the buffer form is this body's; the others do nothing and answer null.
    ImageRep* construct(ImageRep* other) override;
    ImageRep* construct(Size const& size, DataModel const* model, ImagePixel clearColor,
                        DataModel::TileSize tileSize) override;
    // Refuses a null buffer (type 7), a size below 1 (type 2), a stride below the packed row
    // (type 6) and a buffer below stride x height (type 5), in that order.
    ImageRep* construct(void* buffer, int bufferBytes, int rowStride, Size const& size,
                        DataModel const* model) override;
    ImageRep* construct(RowProviderInterface* rows, int orientation, DataModel::TileSize tileSize) override;
    ImageRep* construct(FileReadDescriptor& file, DataModel::TileSize tileSize) override;

    // The same image: another body with this one's id.
    bool operator==(ImageRep const& other) const override;
    Size const& size() const override { return mSize; }
    // One tile, the whole buffer.
    int numTiles(int& tileRows, int& tileColumns) const override;
    Size tileSize() const override;
    DataModel const* dataModel() const override { return mDataModel.get(); }
    FileReadDescriptor* fileReadDescriptor() const override { return nullptr; }
    ImagePixel const& clearColor() const override { return mClearColor; }
    // ImageException* type 4 for a pixel of another type than the model's.
    void setClearColor(ImagePixel pixel) override;
    bool isValid() const override { return mData != nullptr; }
    bool isModified() const override { return mModified; }
    bool usesUserBuffer() const override { return true; }
    // ImageException* type 1 for a model that cannot read pixels of this size.
    void setDataModel(DataModel const& model) override;
    // A new context over a window inside the image (else ImageException* type 0), listed with the
    // image; it always writes, straight into the buffer. The capacity is not used.
    ImageContextRep* createContext(ImageContext::Access access, Size const& size, Offset const& offset,
                                   int cacheTiles) override;
    // A provider over a window inside the image (else ImageException* type 0), owned by the
    // caller; null for an orientation outside 0 to 7.
    RowProviderInterface* read(Size const& size, Offset const& offset) const override;
    RowProviderInterface* read(Size const& size, Offset const& offset, int orientation) const override;
    // Every pixel the clear colour.
    void clear() override;
    // A transparent paste skips alpha-0 RGBA pixels, 0 bits of bitonal rows and the transparent
    // levels or entries of gray and palette rows. The session's progress callback may stop it.
    void paste(RowProviderInterface* rows, Offset const& at, bool transparent) override;
    // Rows counted from the bottom: the provider's first row lands in image row
    // height - 1 - at.y, the next one above it.
    void bottomUpPaste(RowProviderInterface* rows, Offset const& at, bool transparent);
    // Blends RGBA rows in with the opacity; ImageException* type 3 unless the image is 32-bit RGB.
    void blend(RowProviderInterface* rows, Offset const& at, int opacity, bool transparent) override;
    // Provider row k becomes column at.x + k, its pixel j row at.y + width - 1 - j.
    void columnarPaste(RowProviderInterface* rows, Offset const& at) override;
    // Always ImageException* type 2: the image has no observers.
    void addReactor(ImageReactorInterface* reactor) override;
    void removeReactor(ImageReactorInterface* reactor) override;
    // Nothing to switch: false.
    bool disablePerTileLocking(bool disable) override;

    unsigned int id() const override { return mId; }
    void setId(unsigned int id) override { mId = id; }
    void unregisterContext(unsigned int contextId) override;

    unsigned char* dataPtr() const { return mData; }
    int bytesPerRow() const { return mRowStride; }

private:
    // How a paste writes: rows down or up the buffer, copied or blended with the opacity.
    enum class Rows { kDown, kUp };
    struct Writing {
        Rows rows;
        bool blend;
        int opacity;
    };

    void writeRows(RowProviderInterface* rows, Offset const& at, bool transparent, Writing const& writing,
                   char const* refusal);
    unsigned char* rowAt(int y) const;

    unsigned char* mData;
    Size mSize;
    ImagePixel mClearColor;
    std::unique_ptr<DataModel> mDataModel;
    int mRowStride;
    unsigned int mId;
    bool mModified;
    IdList mContexts;
};

} // namespace Vell

#endif
