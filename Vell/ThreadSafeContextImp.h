#ifndef VELL_THREADSAFECONTEXTIMP_H
#define VELL_THREADSAFECONTEXTIMP_H

// The general context body: random access to a window of a tiled image or of an image over a
// caller's buffer, through a private chunk pool.

#include "Vell/BoundingBox.h"
#include "Vell/ChunkPool.h"
#include "Vell/Geometry.h"
#include "Vell/ImageContext.h"
#include "Vell/ImageContextImp.h"
#include "Vell/ImagePixel.h"

#include <memory>

namespace Vell {

class ImageRep;
class PixelCopier;
class TiledImage;

// Built by the image bodies' createContext, which list it. Every value access is checked against
// the window, counted in units of the access's width (a unit partly outside the row's memory
// is outside); reads outside return the out-of-bounds colour or throw type 2 by the behaviour,
// writes outside always throw type 2, and writes of a read-only context type 1 (bounds first).
// A request that throws changes nothing.
//
// Changes live in the pool until flush, eviction or destruction store them. Several contexts
// may write one image from different threads, each its own; when two change different pixels
// of one tile, both changes survive.
class ThreadSafeContextImp : public ImageContextImp {
public:
    // Over a tiled body (read-write only for access 1; a capacity below 1 throws type 2) or a
    // body over a caller's buffer (always writable, capacity unused). The caller has checked
    // that the window lies inside the image.
    ThreadSafeContextImp(ImageRep* image, Size const& size, Offset const& offset, ImageContext::Access access,
                         int cacheTiles);
    // Releases a held tile, leaves the image's list, then writes every change back; never throws.
    ~ThreadSafeContextImp() override;

    bool isForWrite() const { return mWritable; }
    void detachImage() override;

    DataModelAttributes::PixelType getPixelType() const override { return mPixelType; }
    void setOutOfBoundsBehavior(int behavior) override;
    void setOutOfBoundsColor(ImagePixel pixel) override { mOutOfBoundsColor = pixel; }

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
    void flush() override;

    void getRow(int y, int x, int n, void* buffer) override;
    // Under the out-of-bounds colour behaviour, a span leaving the window writes its part inside.
    void putRow(int y, int x, int n, void* buffer) override;
    void setRow(int y, int x, int n, ImagePixel pixel) override;

    // Tiles outside the grid throw type 2. A writable context flushes before it copies the tile;
    // a blank tile reads as the out-of-bounds colour.
    bool getTile(int tileRow, int tileColumn, unsigned char*& bytes) override;
    void releaseTile() override;
    bool putTile() override;
    bool tileHasData(int tileRow, int tileColumn) override;

private:
    // Access widths of 1, 8, 16, 32, 64 and 128 bits.
    enum Width { k1, k8, k16, k32, k64, k128, kWidths };
    // Columns of one width's units, inclusive; wider than an int for narrow units of wide pixels.
    struct Columns {
        long long left;
        long long right;
    };

    void setAccessBoxes(DataModelAttributes::BitsPerPixel bpp, long long rowMemoryBytes);
    bool inRows(int y) const { return y >= mWindow.minY && y <= mWindow.maxY; }
    bool inside(Width width, int x, int y) const
    {
        return x >= mBoxes[width].left && x <= mBoxes[width].right && inRows(y);
    }
    bool inWindow(long long x, int y) const { return x >= mWindow.minX && x <= mWindow.maxX && inRows(y); }
    // The first bytes of the out-of-bounds colour, or type 2.
    template <class T>
    T outside() const;
    void checkWrite(Width width, int x, int y) const;
    template <class T>
    T readUnit(long long byte, int y);
    template <class T>
    void writeUnit(long long byte, int y, T value);
    // Calls piece(row, firstPixel, bufferPixel, count, chunk) for each tile piece of a span
    // inside the window, `row` being the start of image row y in the piece's tile.
    template <class Piece>
    void forEachPiece(int y, int x, int n, Piece piece);
    // Marks `count` pixels from `first` of a row of changes.
    void markPixels(unsigned char* changes, int first, int count) const;
    PixelCopier& copier();
    TiledImage& tiled() const;

    DataModelAttributes::PixelType mPixelType;
    BoundingBox mWindow;
    Columns mBoxes[kWidths];
    ChunkPool mPool;
    unsigned char* mCallerBuffer;
    TiledImage* mTiledImage;
    std::unique_ptr<PixelCopier> mCopier;
    ImagePixel mOutOfBoundsColor;
    DataModelAttributes::BitsPerPixel mBitsPerPixel;
    RowColumn mGrid;
    int mTileWidth;
    int mBytesPerTile;
    long long mBytesPerTileRow;
    bool mWritable;
    bool mOverCallerBuffer;
    bool mReturnOutOfBoundsColor;
    // 128-bit units straddle tiles whose rows are 8 bytes (1-bit pixels in 64-pixel tiles).
    bool mSplit128;
};

} // namespace Vell

#endif
