#ifndef VELL_NULLIMAGEIMP_H
#define VELL_NULLIMAGEIMP_H

#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"

namespace Vell {

// The body of an image that holds nothing: a default-constructed handle, or the target of an
// assignment from an empty image. It has no pixels, takes no form and never changes except for
// its id. Providers handed to it are deleted, as every body does with them.
class NullImageImp : public ImageImp {
public:
    NullImageImp();
    ~NullImageImp() override;

    NullImageImp(NullImageImp const&) = delete;
    NullImageImp& operator=(NullImageImp const&) = delete;

    ImageRep* construct(ImageRep* other) override;
    ImageRep* construct(Size const& size, DataModel const* model, ImagePixel clearColor,
                        DataModel::TileSize tileSize) override;
    ImageRep* construct(void* buffer, int bufferBytes, int rowStride, Size const& size,
                        DataModel const* model) override;
    ImageRep* construct(RowProviderInterface* rows, int orientation, DataModel::TileSize tileSize) override;
    ImageRep* construct(FileReadDescriptor& file, DataModel::TileSize tileSize) override;

    // True exactly for another null body.
    bool operator==(ImageRep const& other) const override;
    Size const& size() const override;
    // Leaves both outputs alone and answers 0.
    int numTiles(int& tileRows, int& tileColumns) const override;
    Size tileSize() const override;
    DataModel const* dataModel() const override;
    FileReadDescriptor* fileReadDescriptor() const override;
    ImagePixel const& clearColor() const override;
    void setClearColor(ImagePixel pixel) override;
    bool isValid() const override;
    bool isModified() const override;
    bool usesUserBuffer() const override;
    void setDataModel(DataModel const& model) override;
    ImageContextRep* createContext(ImageContext::Access access, Size const& size, Offset const& offset,
                                   int cacheTiles) override;
    RowProviderInterface* read(Size const& size, Offset const& offset) const override;
    RowProviderInterface* read(Size const& size, Offset const& offset, int orientation) const override;
    void clear() override;
    void paste(RowProviderInterface* rows, Offset const& at, bool transparent) override;
    void blend(RowProviderInterface* rows, Offset const& at, int opacity, bool transparent) override;
    void addReactor(ImageReactorInterface* reactor) override;
    void removeReactor(ImageReactorInterface* reactor) override;
    bool disablePerTileLocking(bool disable) override;

    unsigned int id() const override;
    void setId(unsigned int id) override;
    void unregisterContext(unsigned int contextId) override;
    void columnarPaste(RowProviderInterface* rows, Offset const& at) override;

private:
    // A place for a debugger's breakpoint: every operation passes through it.
    void debugThrow() const {}

    unsigned int mId;
    Size mSize;
    DataModel mDataModel;
    ImagePixel mClearColor;
};

} // namespace Vell

#endif
