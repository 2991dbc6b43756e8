// The direct tile context: value access through a round-robin cache of whole tiles, rows and
// tiles straight from the image.

#include "Vell/DirectTileContextImp.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/ImageRep.h"
#include "Vell/StringBuffer.h"
#include "Vell/Tile.h"
#include "Vell/TiledImage.h"

#include <algorithm>
#include <cstring>

namespace Vell {

namespace {

// A null image fails the cast and throws too. The constructor calls this for its base class as
// well, so a wrong body is refused before any member is set up, and the data model can be used
// unchecked afterwards.
TiledImage* tiledBody(ImageRep* image)
{
    auto* tiled = dynamic_cast<TiledImage*>(image);
    if (tiled == nullptr || tiled->dataModel() == nullptr)
        throw new VELLException(AsciiStringBuffer("DirectTileContextImp::DirectTileContextImp"));
    return tiled;
}

} // namespace

DirectTileContextImp::DirectTileContextImp(ImageRep* image, int capacity)
    : ImageContextImp(tiledBody(image)), mImage(tiledBody(image)), mPixelType(mImage->dataModel()->pixelType()),
      mNextSlot(0), mCapacity(0), mFilled(0), mLastSlot(-1), mGrid(), mTileWidth(mImage->tileSize().width),
      mTileHeight(mImage->tileSize().height), mBytesPerTileRow(mImage->bytesPerTileRow()),
      mBytesPerTile(mImage->bytesPerTile()), mSlots(), mSlotBytes(), mHeld(), mCopier(),
      mSplit128(mImage->bytesPerTileRow() % 16 != 0)
{
    if (capacity < 1)
        throwContextError(ImageContextException::kOutOfBounds);
    // Also fills mGrid with the tile rows and columns, against which later positions are checked.
    int const tiles = mImage->numTiles(mGrid.row, mGrid.column);
    // At least one slot remains even for an image without tiles, as loadTileRow takes a remainder
    // by mCapacity. A capacity of 8 over 3 tiles gives 3 slots.
    mCapacity = std::max(1, std::min(capacity, tiles));
    mSlots.assign(static_cast<std::size_t>(mCapacity), CacheEntry{-1, -1, 0, 0, false});
    // The buffers get their size at the first load, so slots never reached take no tile memory.
    mSlotBytes.resize(static_cast<std::size_t>(mCapacity));
}

DirectTileContextImp::~DirectTileContextImp()
{
    mHeld.release(*mImage);
    for (int slot = 0; slot < mFilled; ++slot) {
        // Each slot has its own try, so one failed store does not keep the later slots from being
        // written.
        try {
            store(slot);
        } catch (VELLException* e) {
            recordDroppedError(e);
        } catch (...) {
            // A destructor lets nothing out; the slot's changes are lost.
        }
    }
}

// Loads a whole tile, not just a row of it. Slots fill in order, then mNextSlot names the oldest
// load: with 3 slots, loads go to 0, 1, 2, 0, 1. The caller has already looked for the tile in the
// cache; a second load would make two copies of it.
int DirectTileContextImp::loadTileRow(int tileRow, int tileColumn)
{
    if (!inGrid(tileRow, tileColumn, mGrid))
        throwContextError(ImageContextException::kOutOfBounds);
    bool const full = mFilled == mCapacity;
    int const slot = full ? mNextSlot : mFilled;
    // The old tile is stored before its entry or bytes are touched, so if the store throws, the
    // slot still holds its changes.
    if (full)
        store(slot);
    CacheEntry& entry = mSlots[static_cast<std::size_t>(slot)];
    DataBuffer& bytes = mSlotBytes[static_cast<std::size_t>(slot)];
    // Matches nothing until the tile is in.
    entry.tileRow = -1;
    // The shortcut in address tests only firstRow and firstByte, not tileRow, so it would still
    // accept this slot if the read below threw.
    if (mLastSlot == slot)
        mLastSlot = -1;
    if (bytes.numBytes() != mBytesPerTile)
        bytes.setSize(mBytesPerTile);
    if (!mHeld.read(*mImage, RowColumn(tileRow, tileColumn), bytes))
        mImage->clear(bytes);
    entry = CacheEntry{tileRow, tileColumn, tileRow * mTileHeight,
                       static_cast<long long>(tileColumn) * mBytesPerTileRow, false};
    // The position moves on only after a successful load, so a failed one is retried in the same
    // slot.
    if (full)
        mNextSlot = (mNextSlot + 1) % mCapacity;
    else
        ++mFilled;
    return slot;
}

// The pointer is good only until the slot is reused or the cache flushed. Only the first byte is
// checked: the value read or written there must end within the same tile row.
unsigned char* DirectTileContextImp::address(long long byte, int y, int& slot)
{
    slot = mLastSlot;
    // The unsigned differences test both ends at once. With firstRow 64 and height 64, y 127 gives
    // 63 and passes, 128 gives 64 and fails, and 63 wraps to a huge number and fails.
    if (slot < 0 || static_cast<unsigned int>(y - mSlots[static_cast<std::size_t>(slot)].firstRow) >=
                        static_cast<unsigned int>(mTileHeight) ||
        static_cast<unsigned long long>(byte - mSlots[static_cast<std::size_t>(slot)].firstByte) >=
            static_cast<unsigned long long>(mBytesPerTileRow)) {
        // Must come before the divisions, which round toward zero: y = -1 would otherwise land in
        // tile row 0.
        if (y < 0 || byte < 0)
            throwContextError(ImageContextException::kOutOfBounds);
        int const tileRow = y / mTileHeight;
        long long const tileColumn = byte / mBytesPerTileRow;
        // Compared while still 64 bits wide, before the cast to int below. A row beyond the grid
        // matches no slot and is refused in loadTileRow.
        if (tileColumn >= mGrid.column)
            throwContextError(ImageContextException::kOutOfBounds);
        slot = -1;
        for (int i = 0; i < mFilled; ++i) {
            CacheEntry const& entry = mSlots[static_cast<std::size_t>(i)];
            if (entry.tileRow == tileRow && entry.tileColumn == tileColumn) {
                slot = i;
                break;
            }
        }
        if (slot < 0)
            slot = loadTileRow(tileRow, static_cast<int>(tileColumn));
        mLastSlot = slot;
    }
    // For tiles of 64 rows of 256 bytes, byte 770 in row 70 lies in tile row 1, column 3, which
    // starts at row 64, byte 768: the offset is 6 * 256 + 2 = 1538.
    CacheEntry const& entry = mSlots[static_cast<std::size_t>(slot)];
    return mSlotBytes[static_cast<std::size_t>(slot)].dataPtr() +
           (static_cast<long long>(y - entry.firstRow) * mBytesPerTileRow + (byte - entry.firstByte));
}

template <class T>
void DirectTileContextImp::write(long long byte, int y, T value)
{
    int slot = 0;
    PixelBlit::store(address(byte, y, slot), value);
    mSlots[static_cast<std::size_t>(slot)].modified = true;
}

void DirectTileContextImp::store(int slot)
{
    CacheEntry& entry = mSlots[static_cast<std::size_t>(slot)];
    // The second test covers a slot whose load failed: its bytes belong to no tile.
    if (!entry.modified || entry.tileRow < 0)
        return;
    unsigned char const* bytes = mSlotBytes[static_cast<std::size_t>(slot)].dataPtr();
    mHeld.underWriteLock(*mImage, RowColumn(entry.tileRow, entry.tileColumn),
                         [this, bytes](Tile* tile) { mImage->writeTile(tile, bytes); });
    // Cleared only once the write has succeeded, so a store that throws can be tried again.
    entry.modified = false;
}

int DirectTileContextImp::get1(int x, int y)
{
    // Pixel 13 is in byte 1 and uses table entry 24 + 5 = 29. put1 uses the same index in its own
    // tables.
    return (read<unsigned char>(x >> 3, y) >> bitGetTable[24 + (x & 7)]) & 1;
}

unsigned char DirectTileContextImp::get8(int x, int y) { return read<unsigned char>(x, y); }

unsigned short DirectTileContextImp::get16(int x, int y)
{
    // Widened before multiplying, here and in the wider accessors: at 4 bytes a pixel, x =
    // 600000000 gives 2400000000, beyond an int.
    return read<unsigned short>(static_cast<long long>(x) * 2, y);
}

unsigned int DirectTileContextImp::get32(int x, int y) { return read<unsigned int>(static_cast<long long>(x) * 4, y); }

unsigned long long DirectTileContextImp::get64(int x, int y)
{
    return read<unsigned long long>(static_cast<long long>(x) * 8, y);
}

_VELL_DATA128 DirectTileContextImp::get128(int x, int y)
{
    long long const byte = static_cast<long long>(x) * 16;
    if (!mSplit128)
        return read<_VELL_DATA128>(byte, y);
    // With 8-byte tile rows, the pixel at x = 1 covers bytes 16 to 31, in tile columns 2 and 3, so
    // each half looks up its own tile.
    return readHalves(byte, [this, y](long long at) { return read<unsigned long long>(at, y); });
}

void DirectTileContextImp::put1(int x, int y, int value)
{
    int slot = 0;
    unsigned char* at = address(x >> 3, y, slot);
    int const bit = 24 + (x & 7);
    *at = static_cast<unsigned char>(value != 0 ? *at | bitSetTable[bit] : *at & bitClearTable[bit]);
    mSlots[static_cast<std::size_t>(slot)].modified = true;
}

void DirectTileContextImp::put8(int x, int y, unsigned char value) { write(x, y, value); }

void DirectTileContextImp::put16(int x, int y, unsigned short value)
{
    write(static_cast<long long>(x) * 2, y, value);
}

void DirectTileContextImp::put32(int x, int y, unsigned int value) { write(static_cast<long long>(x) * 4, y, value); }

void DirectTileContextImp::put64(int x, int y, unsigned long long value)
{
    write(static_cast<long long>(x) * 8, y, value);
}

void DirectTileContextImp::put128(int x, int y, _VELL_DATA128 value)
{
    long long const byte = static_cast<long long>(x) * 16;
    if (!mSplit128) {
        write(byte, y, value);
        return;
    }
    // Each half goes through write, which marks the slot it landed in as changed.
    writeHalves(byte, value, [this, y](long long at, unsigned long long half) { write(at, y, half); });
}

void DirectTileContextImp::flush()
{
    // All stores come before the reset, so if one throws, the cache keeps its tiles and the
    // changes not yet stored. Once emptied, later reads fetch from the image again and see what
    // row operations wrote there.
    for (int slot = 0; slot < mFilled; ++slot)
        store(slot);
    mFilled = 0;
    mNextSlot = 0;
    mLastSlot = -1;
}

// Built at the first row operation, so contexts used only for single pixels never create one.
PixelCopier& DirectTileContextImp::copier()
{
    if (!mCopier) {
        mCopier.reset(newPixelCopier(mImage->dataModel()->bitsPerPixel(), false, nullptr));
        if (!mCopier)
            throwContextError(ImageContextException::kOutOfBounds);
    }
    return *mCopier;
}

template <class Piece>
void DirectTileContextImp::forEachHeldPiece(int y, int x, int n, bool write, Piece piece)
{
    // An empty span is accepted whatever its position, so this test precedes the one for negative
    // coordinates.
    if (n <= 0)
        return;
    if (x < 0 || y < 0)
        throwContextError(ImageContextException::kOutOfBounds);
    // Makes sure mCopier exists, since the callers' pieces use it directly, and fails before a
    // tile is held.
    copier();
    int const tileRow = y / mTileHeight;
    long long const rowOffset = static_cast<long long>(y % mTileHeight) * mBytesPerTileRow;
    // With 64-pixel tiles, x = 60 and n = 10 give 4 pixels from pixel 60 of column 0, then 6 from
    // pixel 0 of column 1, at buffer pixel 4. Pieces already written stay in the image if a later
    // one throws.
    forEachTilePiece(x, n, mTileWidth, [&](int column, int first, int done, int count) {
        unsigned char* bytes = nullptr;
        // Throws if the caller still holds a tile from getTile. Writing also starts from the
        // tile's current content, so pixels outside the piece survive the store of the whole tile.
        getTile(tileRow, column, bytes);
        try {
            piece(bytes + rowOffset, first, done, count);
            if (write)
                putTile();
        } catch (...) {
            // Without this, the next getTile would find a tile still held and throw.
            releaseTile();
            throw;
        }
        // After a write, putTile has already released the tile, so release has to accept that
        // nothing is held.
        releaseTile();
    });
}

void DirectTileContextImp::getRow(int y, int x, int n, void* buffer)
{
    auto* out = static_cast<unsigned char*>(buffer);
    forEachHeldPiece(y, x, n, false, [this, out](unsigned char* row, int first, int done, int count) {
        // Offsets are in pixels, not bytes, and the buffer is packed from its own pixel 0,
        // whatever x is.
        mCopier->copy(out, done, row, first, count);
    });
}

void DirectTileContextImp::putRow(int y, int x, int n, void* buffer)
{
    auto* in = static_cast<unsigned char*>(buffer);
    forEachHeldPiece(y, x, n, true, [this, in](unsigned char* row, int first, int done, int count) {
        mCopier->copy(row, first, in, done, count);
    });
}

void DirectTileContextImp::setRow(int y, int x, int n, ImagePixel pixel)
{
    forEachHeldPiece(y, x, n, true, [this, &pixel](unsigned char* row, int first, int, int count) {
        mCopier->draw(row, first, pixel, count);
    });
}

// Holds one tile at a time. The bytes belong to mHeld and are valid until releaseTile or putTile;
// failure is reported by exception, never by the result.
bool DirectTileContextImp::getTile(int tileRow, int tileColumn, unsigned char*& bytes)
{
    if (mHeld.isHeld())
        throwContextError(ImageContextException::kTileAlreadyAllocated);
    if (!inGrid(tileRow, tileColumn, mGrid))
        throwContextError(ImageContextException::kOutOfBounds);
    if (!mHeld.take(*mImage, RowColumn(tileRow, tileColumn)))
        mImage->clear(mHeld.bytes(), mBytesPerTile);
    bytes = mHeld.bytes();
    return true;
}

void DirectTileContextImp::releaseTile() { mHeld.release(*mImage); }

bool DirectTileContextImp::putTile()
{
    mHeld.storeAndRelease(*mImage);
    return true;
}

// Asks about the image, not the cache: changes that wait in a slot do not count until they are
// stored.
bool DirectTileContextImp::tileHasData(int tileRow, int tileColumn)
{
    if (!inGrid(tileRow, tileColumn, mGrid))
        throwContextError(ImageContextException::kOutOfBounds);
    return mHeld.hasData(*mImage, RowColumn(tileRow, tileColumn));
}

} // namespace Vell
