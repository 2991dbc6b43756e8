#ifndef VELL_TILEDIMAGE_H
#define VELL_TILEDIMAGE_H

// The image body that keeps an image as a grid of square paged tiles, and its tile-level access.

#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/IdList.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"
#include "Vell/TileGrid.h"
#include "Vell/VELLSession.h"

#include <atomic>
#include <memory>

namespace Vell {

class DataBuffer;
class ImageContextImp;
class PagingSystemInterface;
class ReadManyWriteOneLock;
class Tile;

// The tile size the library chooses for an image of that size and model (tile sizes 5 and 6).
DataModel::TileSize recommendTileSize(Size size, DataModel const* model);

// An image in tiles (TileGrid). Bodies built from a size, a provider or a file are the origin
// of a family; copies join their source's family and share its tiles until they write them.
//
// Locks, in this order: the object lock (read while the body is copied, write while it is
// destroyed), then tile position locks, then the reactor list's mutex. Contexts and tile jobs
// read a tile by lockToRead, the tile's isBlank/getData, unlock; they write one by lockToWrite,
// writeTile, releaseWriteLock. Per-tile locking can be switched off for a body that one thread
// uses; temporary bodies never lock tiles.
//
// Construction failures throw ImageConstructionException* ("TiledImage::construct"); the tile
// operations throw nothing of their own and let pager errors through.
//
// A body may outlive the session (a host's image deleted after it): the session's deletion then
// detaches the body, which gives back its tiles, its descriptor copy and its contexts at once.
// A detached body releases nothing more when destroyed, and its operations throw
// ImageException* (type 5) or, for tile positions, VELLException*.
class TiledImage : public ImageImp, public SessionBoundInterface {
public:
    TiledImage();
    // Detaches the contexts still listed, releases the tiles no other body shares, the model
    // and the descriptor copy.
    ~TiledImage() override;

    TiledImage(TiledImage const&) = delete;
    TiledImage& operator=(TiledImage const&) = delete;

    // A copy sharing the source's tiles. It keeps a copy of the source's file descriptor when the
    // session keeps image files open (for setting 2, when the frame sub-samples).
    ImageRep* construct(ImageRep* source) override;
    // A blank image: every pixel the clear colour.
    ImageRep* construct(Size const& size, DataModel const* model, ImagePixel clearColor,
                        DataModel::TileSize tileSize) override;
    // Not this body's form (images over a caller's buffer are static images): null.
    ImageRep* construct(void* buffer, int bufferBytes, int rowStride, Size const& size,
                        DataModel const* model) override;
    // The provider's rows written in the orientation; 4 to 7 exchange width and height, other
    // values leave the image blank. The provider is deleted once its rows are taken; a refused
    // construction (ImageConstructionException*) leaves it with the caller.
    ImageRep* construct(RowProviderInterface* rows, int orientation, DataModel::TileSize tileSize) override;
    // An image over the descriptor's frame. Its tiles are read straight from the file when the
    // file stores tiles of the chosen size, decoded on first use for images of more than
    // 1,048,576 pixels whose frame reads regions, and otherwise (and for frames stored in
    // another orientation, and streams) read in full now. The body keeps a copy of the
    // descriptor as the session's keep-files-open setting says; the pagers keep their own.
    // Sizes below 1 or above 8,388,480 are refused (type 2); codec exceptions pass through.
    ImageRep* construct(FileReadDescriptor& file, DataModel::TileSize tileSize) override;
    // A blank image without tile locks, for one thread's scratch work.
    ImageRep* construct_temporary(Size const& size, DataModel const* model, ImagePixel clearColor,
                                  DataModel::TileSize tileSize);

    // False for every body, this one included.
    bool operator==(ImageRep const& other) const override;
    Size const& size() const override { return mSize; }
    int numTiles(int& tileRows, int& tileColumns) const override;
    Size tileSize() const override { return Size(mTileWidth, mTileHeight); }
    DataModel const* dataModel() const override { return mDataModel; }
    FileReadDescriptor* fileReadDescriptor() const override { return mFileReadDescriptor; }
    ImagePixel const& clearColor() const override { return mClearColor; }
    // Throws ImageException* (type 4) for a pixel of another type than the model's.
    void setClearColor(ImagePixel pixel) override;
    bool isValid() const override { return mValid; }
    bool isModified() const override { return mModified.load(std::memory_order_acquire); }
    bool usesUserBuffer() const override { return false; }
    // Throws ImageException* (type 1) for a model that cannot read pixels of this size.
    void setDataModel(DataModel const& model) override;
    // A new context over a window inside the image (else ImageException* type 0), listed with the
    // image; the caller deletes it before the image. A capacity below 1 tile throws
    // ImageContextException* type 2.
    ImageContextRep* createContext(ImageContext::Access access, Size const& size, Offset const& offset,
                                   int cacheTiles) override;
    // A new provider over a window inside the image (else ImageException* type 0), owned by the
    // caller; null for an orientation outside 0 to 7. An upright read of a file image never
    // written, whose frame sub-samples and is not paged straight from its stored tiles, reads the
    // window from the file.
    RowProviderInterface* read(Size const& size, Offset const& offset) const override;
    RowProviderInterface* read(Size const& size, Offset const& offset, int orientation) const override;
    // Makes every tile blank (without tile locks or reactor calls: for a body no other thread uses).
    void clear() override;
    // The pastes take the provider and delete it, with every stage put in front of it, also when
    // they throw. Rows of another model are converted (ImageException* type 1 when they cannot
    // be); what falls outside the image is cut off; nothing visible writes nothing and leaves
    // the image unmodified. A transparent paste skips alpha-0 RGBA pixels, 0 bits of bitonal
    // rows and the transparent levels or entries of gray and palette rows.
    void paste(RowProviderInterface* rows, Offset const& at, bool transparent) override;
    // Blends RGBA rows in with the opacity; ImageException* type 3 unless the image is 32-bit RGB.
    void blend(RowProviderInterface* rows, Offset const& at, int opacity, bool transparent) override;
    // Writes the rows in the orientation, the inverse of read: with orientations 4 to 7 the
    // provider's rows become image columns starting at column at.x, its width measured down the
    // image from row at.y. Orientations outside 0 to 7 write nothing.
    void pasteOriented(RowProviderInterface* rows, Offset const& at, int orientation);
    // pasteOriented in orientation 6: provider row k becomes column at.x + k, written upwards.
    void columnarPaste(RowProviderInterface* rows, Offset const& at) override;
    // Reactors are told of every tile written through writeTile, writeTiles and writeColumnTiles.
    void addReactor(ImageReactorInterface* reactor) override;
    // Removing a reactor that is not listed does nothing.
    void removeReactor(ImageReactorInterface* reactor) override;
    // Answers whether the setting was taken (temporary bodies keep theirs).
    bool disablePerTileLocking(bool disable) override;

    unsigned int id() const override { return mId; }
    void setId(unsigned int id) override { mId = id; }
    void unregisterContext(unsigned int contextId) override;
    // Lists a context under a new id, which the context is given.
    void addContext(ImageContextImp* context);

    // The object lock. The read claim passes a time-out of 0 and answers whether it was held.
    bool getObjectReadLock();
    void releaseObjectReadLock();
    void getObjectWriteLock();
    void releaseObjectWriteLock();

    // Tile access. Positions outside the grid throw VELLException*.
    Tile* lockToRead(RowColumn const& at) const;
    Tile* lockToWrite(RowColumn const& at) const;
    void unlock(Tile const* tile) const;
    void releaseWriteLock(Tile* tile) const;
    // Store a whole tile (null makes it blank); the caller holds the position's write lock.
    void writeTile(Tile* tile, unsigned char const* bytes);
    void writeTile(RowColumn const& at, unsigned char const* bytes);
    // Store `count` tiles one after another in `bytes`, along a tile row or down a tile column;
    // they take the tile locks themselves.
    void writeTiles(int tileRow, int firstTileColumn, int count, unsigned char const* bytes);
    void writeColumnTiles(int tileColumn, int firstTileRow, int count, unsigned char const* bytes);
    int bytesPerTile() const { return mBytesPerTile; }
    int bytesPerTileRow() const { return mBytesPerTileRow; }
    RowColumn whichTile(int pixelRow, int pixelColumn) const;
    // Fill with the clear colour, whole pixels (a 1-bit colour fills whole bytes).
    void clear(DataBuffer& buffer) const;
    void clear(unsigned char* bytes, int byteCount) const;
    // Whether any tile is shared with another image (the argument is not used).
    bool isClonal(FileReadDescriptor const* file) const;
    // Closes the body's descriptor copy, if any; it opens again on next use.
    void closeFileDescriptor();
    // Moves every tile still read from the image file into the default pager.
    void switchTilesToDefaultPager();
    // For every listed image of this one's family: closes its file read descriptor (the object
    // stays) and moves its tiles to the default pager, so that no tile needs the file any more.
    // Callers serialise it (the session's closeImageFile does).
    void closeImageFile();

    // Gives back what the body holds of the session; see the class comment.
    void detachFromSession() override;

    // The family of bodies that share tiles.
    unsigned long long origin() const { return mOrigin; }
    TileGrid& tileGrid() { return mGrid; }
    TileGrid const& tileGrid() const { return mGrid; }

private:
    void buildBlank(Size const& size, DataModel const* model, ImagePixel const& clearColor,
                    DataModel::TileSize tileSize, bool temporary);
    // Takes a clone of the model, the clear colour and the tile layout of the grid just built.
    void takeLayout(Size const& size, DataModel const& model, ImagePixel const& clearColor,
                    DataModel::TileSize tileSize);
    // Checks and builds the grid for the rows, then hands them to the job that writes them.
    void fillFromRows(std::unique_ptr<RowProviderInterface>& rows, int orientation, DataModel::TileSize tileSize);
    // Builds the grid over a group of a pager reading the file's copy; false when no pager applies.
    bool pageFromFile(FileReadDescriptor& copy, Size const& size, DataModel::TileSize tileSize,
                      bool chosenByLibrary);
    // Converted, cut and written in the orientation; `blend` with the opacity.
    void writeRows(RowProviderInterface* rows, Offset const& at, int orientation, bool transparent, bool blend,
                   int opacity);
    // Write contexts cache tiles; they are written back before many tiles are read or replaced.
    // Meant, like the operations that call it, for an image whose writable contexts no other
    // thread uses (or deletes) meanwhile.
    void flushWriteContexts() const;
    void tellReactors(int tileRow, int tileColumn, int count, bool down);
    // Detaches the contexts and releases the tiles and the descriptor copy.
    void releaseSessionParts();
    // Throws ImageException* once the body is detached from its session.
    void requireSession() const;
    void markModified() { mModified.store(true, std::memory_order_release); }

    unsigned int mId;
    unsigned long long mOrigin;
    TileGrid mGrid;
    FileReadDescriptor* mFileReadDescriptor;
    DataModel* mDataModel;
    ImagePixel mClearColor;
    int mBytesPerTileRow;
    int mBytesPerTile;
    IdList mReactors;
    mutable IdList mContexts;
    Size mSize;
    int mTileHeight;
    int mTileWidth;
    ReadManyWriteOneLock* mObjectLock;
    PagingSystemInterface* mPager;
    long long mGroup;
    std::atomic<bool> mModified;
    std::atomic<bool> mDetached;
    bool mValid;
    bool mPerTileLocking;
    bool mLockingFixed;
};

} // namespace Vell

#endif
