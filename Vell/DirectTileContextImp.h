#ifndef VELL_DIRECTTILECONTEXTIMP_H
#define VELL_DIRECTTILECONTEXTIMP_H

// A context body for code that touches single pixels all over a tiled image (nearest-neighbour
// rotation): a small round-robin cache of whole tiles, no window and no read-only mode.

#include "Vell/ContextTiles.h"
#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/ImageContextImp.h"

#include <memory>
#include <vector>

namespace Vell {

class ImageRep;
class PixelCopier;
class TiledImage;

// Its creator builds it over a tiled body, uses it from one thread and deletes it before the
// image; the image does not list it. Coordinates are not checked against the image, only
// against its tile grid: a position whose tile lies outside the grid throws
// ImageContextException* type 2. The out-of-bounds settings do nothing.
//
// Cached tiles are private copies: changes reach the image on flush, when their slot is reused,
// and on destruction, each storing its whole tile. Row operations go straight to the image and
// neither see nor update the cache.
class DirectTileContextImp : public ImageContextImp {
public:
    // A slot of the cache: which tile it holds, where the tile starts in the image, whether it
    // was changed.
    struct CacheEntry {
        int tileRow;
        int tileColumn;
        int firstRow;
        long long firstByte;
        bool modified;
    };

    // Throws VELLException* for a body that is not a tiled image and ImageContextException*
    // type 2 for a capacity below 1; no more slots are kept than the image has tiles.
    DirectTileContextImp(ImageRep* image, int capacity);
    // Releases a held tile and stores the changed tiles; never throws.
    ~DirectTileContextImp() override;

    DataModelAttributes::PixelType getPixelType() const override { return mPixelType; }
    void setOutOfBoundsBehavior(int) override {}
    void setOutOfBoundsColor(ImagePixel) override {}

    int get1(int x, int y) override;
    unsigned char get8(int x, int y) override;
    unsigned short get16(int x, int y) override;
    unsigned int get32(int x, int y) override;
    unsigned long long get64(int x, int y) override;
    _VELL_DATA128 get128(int x, int y) override;
    void put1(int x, int y, int value) override;
    void put8(int x, int y, unsigned char value) override;
    void put16(int x, int y, unsigned short value) override;
    void put32(int x, int y, unsigned int value) override;
    void put64(int x, int y, unsigned long long value) override;
    void put128(int x, int y, _VELL_DATA128 value) override;
    // Stores every changed slot and empties the cache.
    void flush() override;

    void getRow(int y, int x, int n, void* buffer) override;
    void putRow(int y, int x, int n, void* buffer) override;
    void setRow(int y, int x, int n, ImagePixel pixel) override;

    // A blank tile reads as the image's clear colour.
    bool getTile(int tileRow, int tileColumn, unsigned char*& bytes) override;
    void releaseTile() override;
    bool putTile() override;
    bool tileHasData(int tileRow, int tileColumn) override;

    // Brings a tile into a slot, replacing the oldest load once the cache is full; the slot.
    int loadTileRow(int tileRow, int tileColumn);

private:
    // The cached byte at row byte `byte` of image row y, and its slot.
    unsigned char* address(long long byte, int y, int& slot);
    unsigned char* address(long long byte, int y)
    {
        int slot = 0;
        return address(byte, y, slot);
    }
    template <class T>
    T read(long long byte, int y)
    {
        return PixelBlit::load<T>(address(byte, y));
    }
    template <class T>
    void write(long long byte, int y, T value);
    void store(int slot);
    // Calls piece(tile, firstPixel, bufferPixel, count) for each tile piece of a span, `tile`
    // the held copy of the piece's tile, whose row y the piece lies in.
    template <class Piece>
    void forEachHeldPiece(int y, int x, int n, bool write, Piece piece);
    PixelCopier& copier();

    TiledImage* mImage;
    DataModelAttributes::PixelType mPixelType;
    int mNextSlot;
    int mCapacity;
    int mFilled;
    int mLastSlot;
    RowColumn mGrid;
    int mTileWidth;
    int mTileHeight;
    int mBytesPerTileRow;
    int mBytesPerTile;
    std::vector<CacheEntry> mSlots;
    std::vector<DataBuffer> mSlotBytes;
    HeldTile mHeld;
    std::unique_ptr<PixelCopier> mCopier;
    // 128-bit units straddle tiles whose rows are 8 bytes (1-bit pixels in 64-pixel tiles).
    bool mSplit128;
};

} // namespace Vell

#endif
