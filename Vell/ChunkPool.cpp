// The chunk pool of a general image context: loading, refreshing, evicting and writing back
// whole-tile copies, and the reactor that marks tiles others wrote.

#include "Vell/ChunkPool.h"

#include "Vell/ImageContextImp.h"
#include "Vell/Tile.h"
#include "Vell/TiledImage.h"

#include <algorithm>
#include <cstring>

namespace Vell {

// Keeps one atomic mark per tile, row by row. Registration comes last, so a notification that
// arrives at once finds the marks allocated and cleared.
TileModifiedReactor::TileModifiedReactor(TiledImage* image) : mImage(image), mMarks(), mTiles(0), mColumns(0)
{
    int rows = 0;
    mTiles = image->numTiles(rows, mColumns);
    mMarks.reset(new std::atomic<unsigned char>[static_cast<std::size_t>(std::max(mTiles, 1))]);
    for (int i = 0; i < mTiles; ++i)
        mMarks[i].store(0, std::memory_order_relaxed);
    image->addReactor(this);
}

TileModifiedReactor::~TileModifiedReactor()
{
    // Without an image there is nothing to unregister from.
    if (mImage == nullptr)
        return;
    try {
        mImage->removeReactor(this);
    } catch (VELLException* e) {
        recordDroppedError(e);
    } catch (...) {
        // A destructor lets nothing out.
    }
}

void TileModifiedReactor::onModified(int row, int column)
{
    // The column needs its own check: in a grid of 4 columns, (0, 4) would give index 4 and mark
    // tile (1, 0). A row that is too large is caught by the index test below.
    if (row < 0 || column < 0 || column >= mColumns)
        return;
    int const index = row * mColumns + column;
    // The release store pairs with the acquire load in writeBack.
    if (index < mTiles)
        mMarks[index].store(1, std::memory_order_release);
}

// A chunk with its own buffer, one whole tile long. The mark stays null until load sets it, which
// must happen before readInto uses it.
Chunk::Chunk(RowColumn const& tile, int bytesPerTile, int rowBytes, int firstRow, long long firstByte)
    : mNext(nullptr), mPrevious(nullptr), mBuffer(bytesPerTile), mChanges(), mFirstByte(firstByte),
      mFirstRow(firstRow), mRowBytes(rowBytes), mData(mBuffer.dataPtr()), mMark(nullptr), mTile(tile), mModified(false)
{
}

// A chunk over the caller's bytes: mBuffer stays empty, and the bytes are not freed with the
// chunk.
Chunk::Chunk(unsigned char* bytes, int rowBytes)
    : mNext(nullptr), mPrevious(nullptr), mBuffer(), mChanges(), mFirstByte(0), mFirstRow(0), mRowBytes(rowBytes),
      mData(bytes), mMark(nullptr), mTile(0, 0), mModified(false)
{
}

// Links this chunk in front of the given one and returns the new head. With a null argument mNext
// is left alone, so the chunk must come here unlinked, as it is when new or after remove().
Chunk* Chunk::prepend(Chunk* chunk)
{
    if (chunk == nullptr) {
        mPrevious = nullptr;
        return this;
    }
    mPrevious = chunk->mPrevious;
    if (mPrevious != nullptr)
        mPrevious->mNext = this;
    mNext = chunk;
    chunk->mPrevious = this;
    return this;
}

void Chunk::append(Chunk* chunk)
{
    if (chunk == nullptr)
        return;
    chunk->mNext = mNext;
    chunk->mPrevious = this;
    if (mNext != nullptr)
        mNext->mPrevious = chunk;
    mNext = chunk;
}

// Joins the neighbours and clears both links, ready for prepend. The row's head pointer is not
// known here, so unlink moves it first.
void Chunk::remove()
{
    if (mPrevious != nullptr)
        mPrevious->mNext = mNext;
    if (mNext != nullptr)
        mNext->mPrevious = mPrevious;
    mNext = nullptr;
    mPrevious = nullptr;
}

// Reuses the buffer for another tile. The old bytes stay until readInto runs, and clearing
// mModified is what makes that read replace them instead of merging. The mark still belongs to the
// old tile until load replaces it.
void Chunk::setTo(RowColumn const& tile, int firstRow, long long firstByte)
{
    remove();
    mTile = tile;
    mFirstRow = firstRow;
    mFirstByte = firstByte;
    mModified = false;
}

// Clears the change mask, in which set bits are those this context wrote. Call it only on an
// unmodified chunk: a second call would forget earlier changes, and the next merge would overwrite
// them.
void Chunk::startChanges()
{
    if (!overCallerBuffer()) {
        if (mChanges.numBytes() != mBuffer.numBytes())
            mChanges.setSize(mBuffer.numBytes());
        std::memset(mChanges.dataPtr(), 0, static_cast<std::size_t>(mChanges.numBytes()));
    }
    mModified = true;
}

void Chunk::mergeOnto(unsigned char const* current)
{
    int const bytes = mBuffer.numBytes();
    if (!mModified) {
        std::memcpy(mData, current, static_cast<std::size_t>(bytes));
        return;
    }
    unsigned char const* changed = mChanges.dataPtr();
    // Bits set in the mask keep this chunk's value and the others take the current one: current
    // 0xAB, own 0xCD and mask 0x0F give 0xAD.
    for (int i = 0; i < bytes; ++i)
        mData[i] = static_cast<unsigned char>((current[i] & ~changed[i]) | (mData[i] & changed[i]));
}

ChunkPool::ChunkPool()
    : mRowHeads(), mGrid(0, 0), mChunkRows(0), mChunkRowBytes(0), mCapacity(0), mInsert(0), mSlots(),
      mLast(nullptr), mCallerBuffer(nullptr), mImage(nullptr), mReactor(), mScratch(), mHeld(), mDetached(false)
{
}

ChunkPool::~ChunkPool()
{
    // Detaching has already dropped the chunks without writing, and there is no image left to
    // write to.
    if (mDetached) {
        dropAll(false);
        return;
    }
    // Written back before the reactor goes: a write-back merges over writes the reactor saw.
    for (Chunk*& slot : mSlots) {
        if (slot == nullptr)
            continue;
        // Caught slot by slot, so one failed write does not cost the other chunks their changes.
        try {
            writeBack(*slot);
        } catch (VELLException* e) {
            recordDroppedError(e);
        } catch (...) {
            // A destructor lets nothing out; the chunk's changes are lost.
        }
    }
    dropAll(false);
    mReactor.reset();
}

void ChunkPool::construct(TiledImage* image, RowColumn const& grid, int capacity)
{
    if (image == nullptr || capacity < 1 || grid.row < 1 || grid.column < 1)
        throwContextError(ImageContextException::kOutOfBounds);
    // Multiplied as 64-bit, since the product of two ints may not fit in one.
    long long const tiles = static_cast<long long>(grid.row) * grid.column;
    // A tile is cached at most once, so slots beyond the tile count would stay empty: a 2 by 3
    // grid with capacity 100 gets 6.
    mCapacity = static_cast<int>(std::min<long long>(capacity, tiles));
    mGrid = grid;
    mChunkRows = static_cast<unsigned int>(image->tileSize().height);
    mChunkRowBytes = static_cast<unsigned long long>(image->bytesPerTileRow());
    mRowHeads.assign(static_cast<std::size_t>(grid.row), nullptr);
    mSlots.assign(static_cast<std::size_t>(mCapacity), nullptr);
    mReactor.reset(new TileModifiedReactor(image));
    // Set last, so that if registering the reactor throws, liveImage() still refuses to work.
    mImage = image;
}

// One chunk covers the whole buffer and is the last used from the start. mImage stays null, so
// nothing is loaded, unloaded or flushed.
void ChunkPool::construct(unsigned char* bytes, int rowBytes, Size const& size)
{
    if (bytes == nullptr || rowBytes < 1 || size.height < 1)
        throwContextError(ImageContextException::kOutOfBounds);
    mCallerBuffer = bytes;
    mGrid = RowColumn(1, 1);
    mCapacity = 1;
    mChunkRows = static_cast<unsigned int>(size.height);
    mChunkRowBytes = static_cast<unsigned long long>(rowBytes);
    mRowHeads.assign(1, nullptr);
    mSlots.assign(1, nullptr);
    Chunk* chunk = new Chunk(bytes, rowBytes);
    mSlots[0] = chunk;
    mRowHeads[0] = chunk;
    mLast = chunk;
}

void ChunkPool::construct(unsigned int* words, int rowWords, Size const& size)
{
    // Four bytes a word: a row of 100 words is 400 bytes.
    construct(reinterpret_cast<unsigned char*>(words), rowWords * 4, size);
}

TiledImage& ChunkPool::liveImage() const
{
    if (mImage == nullptr)
        throwContextError(ImageContextException::kImageDeleted);
    return *mImage;
}

// Searches the tile's row list and refreshes a stale copy before handing it out. Null means
// outside the grid or not cached.
Chunk* ChunkPool::find(RowColumn const& tile)
{
    if (!inGrid(tile.row, tile.column, mGrid))
        return nullptr;
    Chunk* chunk = mRowHeads[static_cast<std::size_t>(tile.row)];
    while (chunk != nullptr && chunk->tile().column != tile.column)
        chunk = chunk->next();
    if (chunk != nullptr && !isCurrent(*chunk))
        readInto(*chunk);
    return chunk;
}

// Call only after find() returned null, or the tile would be cached twice. Slots are filled in a
// ring: with capacity 3 the order is 0, 1, 2, 0, so a full pool evicts its oldest load.
Chunk* ChunkPool::load(RowColumn const& tile)
{
    TiledImage& image = liveImage();
    if (!inGrid(tile.row, tile.column, mGrid))
        throwContextError(ImageContextException::kOutOfBounds);
    int const firstRow = tile.row * static_cast<int>(mChunkRows);
    long long const firstByte = static_cast<long long>(tile.column) * static_cast<long long>(mChunkRowBytes);
    Chunk* chunk = mSlots[static_cast<std::size_t>(mInsert)];
    if (chunk != nullptr) {
        // The oldest load goes; a failed write-back leaves it cached and the pool unchanged.
        writeBack(*chunk);
        // Must come before setTo, because unlink finds the row list through the chunk's old tile.
        unlink(chunk);
        mSlots[static_cast<std::size_t>(mInsert)] = nullptr;
        if (mLast == chunk)
            mLast = nullptr;
        chunk->setTo(tile, firstRow, firstByte);
    } else {
        chunk = new Chunk(tile, image.bytesPerTile(), image.bytesPerTileRow(), firstRow, firstByte);
    }
    // readInto clears the mark, so the chunk must already point at the new tile's.
    chunk->setMark(&mReactor->markOf(tile));
    try {
        readInto(*chunk);
    } catch (...) {
        // The chunk is in no slot or list at this point, so nothing else would free it. The slot
        // is left empty and mInsert does not move.
        delete chunk;
        throw;
    }
    mSlots[static_cast<std::size_t>(mInsert)] = chunk;
    mInsert = (mInsert + 1) % mCapacity;
    linkAtHead(chunk);
    return chunk;
}

// Returns the slot freed, or -1 for a null chunk, one not in this pool, or a pool without an
// image. If the write-back throws, the chunk stays cached with its changes.
int ChunkPool::unload(Chunk* chunk)
{
    if (mImage == nullptr || chunk == nullptr)
        return -1;
    auto const found = std::find(mSlots.begin(), mSlots.end(), chunk);
    if (found == mSlots.end())
        return -1;
    writeBack(*chunk);
    *found = nullptr;
    freeChunk(chunk);
    return static_cast<int>(found - mSlots.begin());
}

unsigned char ChunkPool::get8(int x, int y) { return *chunkFor(x, y).at(x, y); }

// Over a caller's buffer nothing is dropped, since the only chunk could not be loaded again.
void ChunkPool::flushCache()
{
    if (mImage != nullptr)
        dropAll(true);
}

// Changes not yet written are discarded. Later lookups that miss throw kImageDeleted, and the
// destructor writes nothing.
void ChunkPool::detach()
{
    mHeld.forget();
    if (mReactor)
        mReactor->detach();
    dropAll(false);
    mImage = nullptr;
    mCallerBuffer = nullptr;
    mDetached = true;
}

Chunk& ChunkPool::chunkAfterMiss(long long byte, int y)
{
    // Called for its throw: over a caller's buffer or after detach(), a miss cannot be served.
    TiledImage& image = liveImage();
    (void)image;
    // With tiles of 64 rows and 256 bytes a row, y 130 and byte 700 give row 2, column 2.
    RowColumn const tile(static_cast<int>(static_cast<unsigned int>(y) / mChunkRows),
                         static_cast<int>(static_cast<unsigned long long>(byte) / mChunkRowBytes));
    Chunk* chunk = find(tile);
    if (chunk == nullptr)
        chunk = load(tile);
    mLast = chunk;
    return *chunk;
}

void ChunkPool::readTile(RowColumn const& tile, DataBuffer& into)
{
    TiledImage& image = liveImage();
    // A tile that cannot be read is filled by the image's clear().
    if (!mHeld.read(image, tile, into))
        image.clear(into);
}

void ChunkPool::readInto(Chunk& chunk)
{
    if (chunk.overCallerBuffer())
        return;
    // Cleared before the bytes are read, so a write landing during the read raises it again and is
    // not missed.
    chunk.mark()->store(0, std::memory_order_relaxed);
    if (!chunk.isModified()) {
        readTile(chunk.tile(), chunk.buffer());
        return;
    }
    if (mScratch.numBytes() != chunk.buffer().numBytes())
        mScratch.setSize(chunk.buffer().numBytes());
    // The chunk holds changes of its own, so the image's bytes go to the scratch buffer and are
    // merged around them.
    readTile(chunk.tile(), mScratch);
    chunk.mergeOnto(mScratch.dataPtr());
}

void ChunkPool::writeBack(Chunk& chunk)
{
    if (!chunk.isModified() || chunk.overCallerBuffer())
        return;
    TiledImage& image = liveImage();
    // Checking the mark, merging and storing all happen under one write lock, so no other locked
    // writer can slip in between.
    mHeld.underWriteLock(image, chunk.tile(), [this, &image, &chunk](Tile* tile) {
        // Another writer stored the tile since this copy was read: keep its bytes where this
        // context changed nothing.
        if (chunk.mark()->load(std::memory_order_acquire) != 0) {
            if (mScratch.numBytes() != chunk.buffer().numBytes())
                mScratch.setSize(chunk.buffer().numBytes());
            if (!tile->getData(mScratch))
                image.clear(mScratch);
            chunk.mergeOnto(mScratch.dataPtr());
        }
        image.writeTile(tile, chunk.data());
    });
    // Reached only when the write succeeded; after an exception the chunk is still modified and
    // can be written later.
    chunk.clearModified();
}

void ChunkPool::unlink(Chunk* chunk)
{
    auto& head = mRowHeads[static_cast<std::size_t>(chunk->tile().row)];
    // The head moves on first, because remove() clears the link to the next chunk.
    if (head == chunk)
        head = chunk->next();
    chunk->remove();
}

void ChunkPool::linkAtHead(Chunk* chunk)
{
    auto& head = mRowHeads[static_cast<std::size_t>(chunk->tile().row)];
    head = chunk->prepend(head);
}

// Leaves the slot alone: callers clear it themselves, or it would point at freed memory.
void ChunkPool::freeChunk(Chunk* chunk)
{
    unlink(chunk);
    if (mLast == chunk)
        mLast = nullptr;
    delete chunk;
}

void ChunkPool::dropAll(bool write)
{
    for (Chunk*& slot : mSlots) {
        if (slot == nullptr)
            continue;
        // A throw here stops the loop with this chunk and the later ones still cached and linked.
        if (write)
            writeBack(*slot);
        Chunk* chunk = slot;
        slot = nullptr;
        freeChunk(chunk);
    }
    mInsert = 0;
    mLast = nullptr;
}

} // namespace Vell
