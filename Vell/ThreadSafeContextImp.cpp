// The general context body: access boxes, value, pixel, row and tile operations over a chunk pool.

#include "Vell/ThreadSafeContextImp.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/ContextTiles.h"
#include "Vell/ImageRep.h"
#include "Vell/StaticImage.h"
#include "Vell/TiledImage.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Vell {

namespace {

// Indexed by a BitsPerPixel code in bitsOf() and by an access width in setAccessBoxes(), so both
// enumerations must keep this order.
int const kWidthBits[] = {1, 8, 16, 32, 64, 128};

// The pixel width of a BitsPerPixel code, 0 for a code outside 0 to 5.
int bitsOf(DataModelAttributes::BitsPerPixel bpp)
{
    return bpp >= DataModelAttributes::kBits1 && bpp <= DataModelAttributes::kBits128
               ? kWidthBits[static_cast<int>(bpp)]
               : 0;
}

// Exact for powers of two, which the quotients of two table widths are: 32 / 8 = 4 gives 2.
int log2Of(int powerOfTwo)
{
    int shift = 0;
    while ((1 << shift) < powerOfTwo)
        ++shift;
    return shift;
}

// Called from the base class initialiser, ahead of the members that read the image's data model,
// so a null image or one without a model throws before it is used there.
ImageImp* imageOf(ImageRep* image)
{
    auto* body = dynamic_cast<ImageImp*>(image);
    if (body == nullptr || body->dataModel() == nullptr)
        throwContextError(ImageContextException::kOutOfBounds);
    return body;
}

} // namespace

ThreadSafeContextImp::ThreadSafeContextImp(ImageRep* image, Size const& size, Offset const& offset,
                                           ImageContext::Access access, int cacheTiles)
    : ImageContextImp(imageOf(image)), mPixelType(image->dataModel()->pixelType()), mWindow(), mBoxes(), mPool(),
      mCallerBuffer(nullptr), mTiledImage(nullptr), mCopier(), mOutOfBoundsColor(image->clearColor()),
      mBitsPerPixel(image->dataModel()->bitsPerPixel()), mGrid(1, 1), mTileWidth(1), mBytesPerTile(0),
      mBytesPerTileRow(0), mWritable(false), mOverCallerBuffer(false), mReturnOutOfBoundsColor(false),
      mSplit128(false)
{
    // Summed in 64 bits so that an overflow is seen instead of wrapping: offset 2147483600 with
    // width 100 ends at 2147483699, above INT_MAX, and is refused.
    long long const right = static_cast<long long>(offset.x) + size.width - 1;
    long long const bottom = static_cast<long long>(offset.y) + size.height - 1;
    if (size.width < 1 || size.height < 1 || offset.x < 0 || offset.y < 0 || right > INT_MAX || bottom > INT_MAX)
        throwContextError(ImageContextException::kOutOfBounds);
    mWindow = BoundingBox(offset.x, offset.y, static_cast<int>(right), static_cast<int>(bottom));
    int const bits = bitsOf(mBitsPerPixel);

    long long rowMemory = 0;
    if (auto* buffer = dynamic_cast<StaticImage*>(image)) {
        int const stride = buffer->bytesPerRow();
        mCallerBuffer = buffer->dataPtr();
        // The pool gets the buffer's width in bytes, not pixels, because chunks are looked up by
        // byte column and row.
        mPool.construct(mCallerBuffer, stride, Size(stride, buffer->size().height));
        mOverCallerBuffer = true;
        mWritable = true;
        rowMemory = stride;
        mBytesPerTileRow = stride;
        // The whole stride counts as one tile: 100 bytes hold 25 pixels of 32 bits or 800 of 1
        // bit. The minimum keeps a huge 1-bit stride within an int.
        if (bits > 0)
            mTileWidth = static_cast<int>(std::min<long long>(static_cast<long long>(stride) * 8 / bits, INT_MAX));
    } else if (auto* tiles = dynamic_cast<TiledImage*>(image)) {
        int rows = 0;
        int columns = 0;
        tiles->numTiles(rows, columns);
        mPool.construct(tiles, RowColumn(rows, columns), cacheTiles);
        mTiledImage = tiles;
        mGrid = RowColumn(rows, columns);
        mWritable = access == ImageContext::kReadWrite;
        mTileWidth = tiles->tileSize().width;
        mBytesPerTile = tiles->bytesPerTile();
        mBytesPerTileRow = tiles->bytesPerTileRow();
        // Covers the full last tile column, padding included: four columns of 256-byte tile rows
        // make 1024 bytes.
        rowMemory = mBytesPerTileRow * columns;
        // When a tile row is no multiple of 16 bytes, a 128-bit unit can cross a tile border. With
        // 24-byte tile rows, unit 1 covers bytes 16 to 31 and the next tile starts at byte 24.
        // get128() and put128() then work in two halves.
        mSplit128 = mBytesPerTileRow % 16 != 0;
    } else {
        throwContextError(ImageContextException::kOutOfBounds);
    }
    // Rows are cut into pieces at multiples of this width, so it has to be at least 1.
    if (mTileWidth < 1)
        mTileWidth = 1;
    setAccessBoxes(mBitsPerPixel, rowMemory);
}

ThreadSafeContextImp::~ThreadSafeContextImp()
{
    mCopier.reset();
    // Gives back a tile still held from getTile(); putTile() is the call that stores one. After
    // detachImage() the pointer is null and the image is left alone.
    if (mTiledImage != nullptr)
        mPool.heldTile().release(*mTiledImage);
    // Off the image's list first: the image then flushes this context no more while its pool goes.
    unregisterFromImage();
}

// Turns the window into one inclusive column range per access width, counted in units of that
// width. The single-unit reads and writes test x against these ranges, so their x is a unit index
// and equals the pixel index only when both widths match.
void ThreadSafeContextImp::setAccessBoxes(DataModelAttributes::BitsPerPixel bpp, long long rowMemoryBytes)
{
    int const pixelBits = bitsOf(bpp);
    long long const x0 = mWindow.minX;
    long long const w = static_cast<long long>(mWindow.maxX) - mWindow.minX + 1;
    for (int width = k1; width < kWidths; ++width) {
        Columns& box = mBoxes[width];
        if (pixelBits == 0) {
            // The left end lies above the right one, so no column is inside and unit access at an
            // unknown pixel width is out of bounds.
            box = Columns{INT_MAX, INT_MIN};
            continue;
        }
        int const unitBits = kWidthBits[width];
        if (unitBits <= pixelBits) {
            // Each pixel holds r units. With 32-bit pixels in columns 3 to 4, 8-bit access has r =
            // 4 and the range 12 to 19.
            long long const r = pixelBits / unitBits;
            box = Columns{x0 * r, x0 * r + w * r - 1};
        } else {
            // Each unit holds 1 << s pixels, and a partly covered last unit counts. With 8-bit
            // pixels in columns 5 to 14, 32-bit access has s = 2, units = (10 + 3) >> 2 = 3 and
            // the range 1 to 3.
            int const s = log2Of(unitBits / pixelBits);
            // 64-bit pixels read 128 bits at a time count whole units only.
            long long const units = pixelBits == 64 ? (w >> 1) : ((w + (1LL << s) - 1) >> s);
            box = Columns{x0 >> s, (x0 >> s) + units - 1};
        }
        // No unit reaches past the row's memory: the caller's stride, or the last tile's row.
        box.right = std::min(box.right, rowMemoryBytes * 8 / unitBits - 1);
    }
}

// mOverCallerBuffer keeps its value, so getTile() and tileHasData() still know which kind of image
// they had and report kImageDeleted from the null pointer.
void ThreadSafeContextImp::detachImage()
{
    ImageContextImp::detachImage();
    mPool.detach();
    mTiledImage = nullptr;
    mCallerBuffer = nullptr;
}

TiledImage& ThreadSafeContextImp::tiled() const
{
    if (mTiledImage == nullptr)
        throwContextError(ImageContextException::kImageDeleted);
    return *mTiledImage;
}

// Any call, whichever behaviour it selects, also replaces the colour taken from the image's clear
// colour with zero.
void ThreadSafeContextImp::setOutOfBoundsBehavior(int behavior)
{
    mReturnOutOfBoundsColor = behavior == ImageContext::kReturnOutOfBoundsColor;
    mOutOfBoundsColor.setToZero();
}

// Either throws or returns the leading sizeof(T) bytes of the out-of-bounds colour, so an access
// narrower than the pixel gets the colour's first bytes.
template <class T>
T ThreadSafeContextImp::outside() const
{
    if (!mReturnOutOfBoundsColor)
        throwContextError(ImageContextException::kOutOfBounds);
    return PixelBlit::load<T>(mOutOfBoundsColor.data());
}

// Returning the out-of-bounds colour applies to reads; a single-unit write outside the window
// throws in either mode. Bounds are tested first, so an outside write to a read-only context
// reports kOutOfBounds.
void ThreadSafeContextImp::checkWrite(Width width, int x, int y) const
{
    if (!inside(width, x, y))
        throwContextError(ImageContextException::kOutOfBounds);
    if (!mWritable)
        throwContextError(ImageContextException::kReadOnlyContext);
}

// The byte column counts from the start of the image row across all tiles; callers scale x to it
// and check the bounds beforehand.
template <class T>
T ThreadSafeContextImp::readUnit(long long byte, int y)
{
    return PixelBlit::load<T>(mPool.chunkFor(byte, y).at(byte, y));
}

// When the chunk keeps a change map, the map mirrors its data byte for byte, so the offset of the
// written unit also finds its marks. A null map means there is nothing to mark.
template <class T>
void ThreadSafeContextImp::writeUnit(long long byte, int y, T value)
{
    Chunk& chunk = mPool.chunkFor(byte, y);
    unsigned char* changes = chunk.beginWrite();
    unsigned char* at = chunk.at(byte, y);
    PixelBlit::store(at, value);
    if (changes != nullptr)
        std::memset(changes + (at - chunk.data()), 0xFF, sizeof value);
}

int ThreadSafeContextImp::get1(int x, int y)
{
    if (!inside(k1, x, y))
        return mReturnOutOfBoundsColor ? mOutOfBoundsColor.data()[0] : outside<unsigned char>();
    // x >> 3 picks the byte and x & 7 the pixel in it: x = 13 reads byte 1 with table entry 24 + 5
    // = 29. The index stays within 24 to 31.
    long long const byte = x >> 3;
    return (readUnit<unsigned char>(byte, y) >> bitGetTable[24 + (x & 7)]) & 1;
}

unsigned char ThreadSafeContextImp::get8(int x, int y)
{
    if (!inside(k8, x, y))
        return outside<unsigned char>();
    return mPool.get8(x, y);
}

unsigned short ThreadSafeContextImp::get16(int x, int y)
{
    if (!inside(k16, x, y))
        return outside<unsigned short>();
    // x counts 16-bit units: pixel 3 of a 32-bit image is units 6 and 7, at bytes 12 to 15. The
    // cast comes before the product so that a large x cannot overflow an int; the wider accesses
    // do the same.
    return readUnit<unsigned short>(static_cast<long long>(x) * 2, y);
}

unsigned int ThreadSafeContextImp::get32(int x, int y)
{
    if (!inside(k32, x, y))
        return outside<unsigned int>();
    return readUnit<unsigned int>(static_cast<long long>(x) * 4, y);
}

unsigned long long ThreadSafeContextImp::get64(int x, int y)
{
    if (!inside(k64, x, y))
        return outside<unsigned long long>();
    return readUnit<unsigned long long>(static_cast<long long>(x) * 8, y);
}

_VELL_DATA128 ThreadSafeContextImp::get128(int x, int y)
{
    if (!inside(k128, x, y))
        return outside<_VELL_DATA128>();
    long long const byte = static_cast<long long>(x) * 16;
    if (!mSplit128)
        return readUnit<_VELL_DATA128>(byte, y);
    // Each half looks up its own chunk, so the two may come from different tiles.
    return readHalves(byte, [this, y](long long at) { return readUnit<unsigned long long>(at, y); });
}

// Changes one bit of a shared byte, so it does not use writeUnit(), which would mark all eight
// pixels as changed. Only this pixel's bit is set in the change map.
void ThreadSafeContextImp::put1(int x, int y, int value)
{
    checkWrite(k1, x, y);
    long long const byte = x >> 3;
    Chunk& chunk = mPool.chunkFor(byte, y);
    unsigned char* changes = chunk.beginWrite();
    unsigned char* at = chunk.at(byte, y);
    int const bit = 24 + (x & 7);
    if (value != 0)
        *at = static_cast<unsigned char>(*at | bitSetTable[bit]);
    else
        *at = static_cast<unsigned char>(*at & bitClearTable[bit]);
    if (changes != nullptr)
        changes[at - chunk.data()] = static_cast<unsigned char>(changes[at - chunk.data()] | bitSetTable[bit]);
}

void ThreadSafeContextImp::put8(int x, int y, unsigned char value)
{
    checkWrite(k8, x, y);
    writeUnit(x, y, value);
}

void ThreadSafeContextImp::put16(int x, int y, unsigned short value)
{
    checkWrite(k16, x, y);
    writeUnit(static_cast<long long>(x) * 2, y, value);
}

void ThreadSafeContextImp::put32(int x, int y, unsigned int value)
{
    checkWrite(k32, x, y);
    writeUnit(static_cast<long long>(x) * 4, y, value);
}

void ThreadSafeContextImp::put64(int x, int y, unsigned long long value)
{
    checkWrite(k64, x, y);
    writeUnit(static_cast<long long>(x) * 8, y, value);
}

void ThreadSafeContextImp::put128(int x, int y, _VELL_DATA128 value)
{
    checkWrite(k128, x, y);
    long long const byte = static_cast<long long>(x) * 16;
    if (!mSplit128) {
        writeUnit(byte, y, value);
        return;
    }
    // Each half goes through writeUnit() and is marked in the chunk it lands in.
    writeHalves(byte, value, [this, y](long long at, unsigned long long half) { writeUnit(at, y, half); });
}

void ThreadSafeContextImp::flush() { mPool.flushCache(); }

// Made at the first row or tile operation that needs it and then kept. A pixel width for which no
// copier can be made throws here, while unit access does not depend on it.
PixelCopier& ThreadSafeContextImp::copier()
{
    if (!mCopier) {
        mCopier.reset(newPixelCopier(mBitsPerPixel, false, nullptr));
        if (!mCopier)
            throwContextError(ImageContextException::kOutOfBounds);
    }
    return *mCopier;
}

// Cuts a run of pixels at tile borders and hands over the start of the tile's row, the first pixel
// within the tile, the pixels already done and the piece's length. With tiles 64 wide, x = 60 and
// n = 10 give (60, 0, 4) in column 0 and (0, 4, 6) in column 1. Callers must keep the run inside
// the window.
template <class Piece>
void ThreadSafeContextImp::forEachPiece(int y, int x, int n, Piece piece)
{
    forEachTilePiece(x, n, mTileWidth, [this, y, &piece](int column, int first, int done, int count) {
        long long const tileByte = static_cast<long long>(column) * mBytesPerTileRow;
        Chunk& chunk = mPool.chunkFor(tileByte, y);
        piece(chunk.at(tileByte, y), first, done, count, chunk);
    });
}

// The map pointer must stand at the start of the tile's row. 1-bit pixels share bytes and are
// marked bit by bit; others fill whole bytes, so first 3 and count 2 at 32 bits mark bytes 12 to
// 19.
void ThreadSafeContextImp::markPixels(unsigned char* changes, int first, int count) const
{
    if (mBitsPerPixel == DataModelAttributes::kBits1) {
        setBitRun(changes, first, count);
        return;
    }
    std::size_t const bytes = static_cast<std::size_t>(bitsOf(mBitsPerPixel) / 8);
    std::memset(changes + first * bytes, 0xFF, count * bytes);
}

void ThreadSafeContextImp::getRow(int y, int x, int n, void* buffer)
{
    if (n <= 0)
        return;
    auto* out = static_cast<unsigned char*>(buffer);
    PixelCopier& copy = copier();
    // Testing both ends is enough because the run lies on one row of a rectangle. A run that is
    // partly outside is not split: it throws, or the whole output gets the out-of-bounds colour.
    if (inWindow(x, y) && inWindow(static_cast<long long>(x) + n - 1, y)) {
        forEachPiece(y, x, n, [&copy, out](unsigned char* row, int first, int done, int count, Chunk&) {
            copy.copy(out, done, row, first, count);
        });
        return;
    }
    if (!mReturnOutOfBoundsColor)
        throwContextError(ImageContextException::kOutOfBounds);
    copy.draw(out, 0, mOutOfBoundsColor, n);
}

// Unlike getRow(), clips a run that leaves the window when out-of-bounds colours are on, and drops
// it if nothing remains. With window columns 10 to 19, x = 8 and n = 5 leave columns 10 to 12, and
// the input is read from its pixel 2.
void ThreadSafeContextImp::putRow(int y, int x, int n, void* buffer)
{
    // Tested before the empty run, so a read-only context throws even for n = 0.
    if (!mWritable)
        throwContextError(ImageContextException::kReadOnlyContext);
    if (n <= 0)
        return;
    long long first = x;
    long long last = static_cast<long long>(x) + n - 1;
    if (!inWindow(first, y) || !inWindow(last, y)) {
        if (!mReturnOutOfBoundsColor)
            throwContextError(ImageContextException::kOutOfBounds);
        if (!inRows(y))
            return;
        first = std::max<long long>(first, mWindow.minX);
        last = std::min<long long>(last, mWindow.maxX);
        if (first > last)
            return;
    }
    auto* in = static_cast<unsigned char*>(buffer);
    int const skipped = static_cast<int>(first - x);
    PixelCopier& copy = copier();
    forEachPiece(y, static_cast<int>(first), static_cast<int>(last - first + 1),
                 [this, &copy, in, skipped](unsigned char* row, int start, int done, int count, Chunk& chunk) {
                     // Asked for per piece, since the pieces of one row can lie in different
                     // chunks, each with its own change map.
                     unsigned char* changes = chunk.beginWrite();
                     copy.copy(row, start, in, skipped + done, count);
                     if (changes != nullptr)
                         markPixels(changes + (row - chunk.data()), start, count);
                 });
}

void ThreadSafeContextImp::setRow(int y, int x, int n, ImagePixel pixel)
{
    if (!mWritable)
        throwContextError(ImageContextException::kReadOnlyContext);
    if (n <= 0)
        return;
    // No clipping here: a run that leaves the window throws even when out-of-bounds colours are
    // on.
    if (!inWindow(x, y) || !inWindow(static_cast<long long>(x) + n - 1, y))
        throwContextError(ImageContextException::kOutOfBounds);
    PixelCopier& copy = copier();
    forEachPiece(y, x, n, [this, &copy, &pixel](unsigned char* row, int start, int, int count, Chunk& chunk) {
        unsigned char* changes = chunk.beginWrite();
        copy.draw(row, start, pixel, count);
        if (changes != nullptr)
            markPixels(changes + (row - chunk.data()), start, count);
    });
}

// Hands out one tile at a time; a second call before putTile() or releaseTile() throws
// kTileAlreadyAllocated. Over a caller's buffer the grid is 1 by 1, so only tile 0, 0 is accepted.
bool ThreadSafeContextImp::getTile(int tileRow, int tileColumn, unsigned char*& bytes)
{
    if (!inGrid(tileRow, tileColumn, mGrid))
        throwContextError(ImageContextException::kOutOfBounds);
    if (mOverCallerBuffer) {
        if (mCallerBuffer == nullptr)
            throwContextError(ImageContextException::kImageDeleted);
        // The buffer itself is handed out and no tile is held, so writes through the pointer take
        // effect at once and putTile() has nothing to store.
        bytes = mCallerBuffer;
        return true;
    }
    TiledImage& image = tiled();
    HeldTile& held = mPool.heldTile();
    if (held.isHeld())
        throwContextError(ImageContextException::kTileAlreadyAllocated);
    // Fetched before the tile is taken, so a failure here leaves no tile held.
    PixelCopier& copy = copier();
    // Writes waiting in the chunks go to the image first, so that the tile taken next includes
    // them.
    if (mWritable)
        mPool.flushCache();
    // A tile the image has no data for is filled with the out-of-bounds colour. The count is in
    // pixels: 4096 bytes at 32 bits are 1024.
    if (!held.take(image, RowColumn(tileRow, tileColumn)))
        copy.draw(held.bytes(), 0, mOutOfBoundsColor,
                  static_cast<int>(static_cast<long long>(mBytesPerTile) * 8 / bitsOf(mBitsPerPixel)));
    bytes = held.bytes();
    return true;
}

void ThreadSafeContextImp::releaseTile()
{
    if (mTiledImage != nullptr)
        mPool.heldTile().release(*mTiledImage);
}

// With no tile held this succeeds even on a read-only context. If it throws for a held tile on
// such a context, the tile stays held until releaseTile() or the destructor.
bool ThreadSafeContextImp::putTile()
{
    HeldTile& held = mPool.heldTile();
    if (!held.isHeld())
        return true;
    if (!mWritable)
        throwContextError(ImageContextException::kReadOnlyContext);
    held.storeAndRelease(tiled());
    return true;
}

// A caller's buffer counts as having data for as long as the image is attached; tiled images are
// asked through the held tile, without taking it.
bool ThreadSafeContextImp::tileHasData(int tileRow, int tileColumn)
{
    if (!inGrid(tileRow, tileColumn, mGrid))
        throwContextError(ImageContextException::kOutOfBounds);
    if (mOverCallerBuffer) {
        if (mCallerBuffer == nullptr)
            throwContextError(ImageContextException::kImageDeleted);
        return true;
    }
    return mPool.heldTile().hasData(tiled(), RowColumn(tileRow, tileColumn));
}

} // namespace Vell
