#ifndef VELL_CHUNKPOOL_H
#define VELL_CHUNKPOOL_H

// The private tile cache of a general image context: whole-tile copies ("chunks") read on first
// use, refreshed when another writer changed their tile, and written back when given up.

#include "Vell/ContextTiles.h"
#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/HeapOperators.h"
#include "Vell/ImageReactorInterface.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vell {

class TiledImage;

// Marks the tiles of an image written by anyone since a pool last read them. Writers set a
// mark under the tile's write lock; the pool clears it before it reads the tile.
class TileModifiedReactor : public ImageReactorInterface {
public:
    // Registers itself with the image.
    explicit TileModifiedReactor(TiledImage* image);
    // Removes itself from the image, unless the image is gone.
    ~TileModifiedReactor() override;

    TileModifiedReactor(TileModifiedReactor const&) = delete;
    TileModifiedReactor& operator=(TileModifiedReactor const&) = delete;

    void onModified(int row, int column) override;

    std::atomic<unsigned char>& markOf(RowColumn const& tile) { return mMarks[indexOf(tile)]; }
    // The image is gone: nothing is removed from it any more.
    void detach() { mImage = nullptr; }

private:
    int indexOf(RowColumn const& tile) const { return tile.row * mColumns + tile.column; }

    TiledImage* mImage;
    std::unique_ptr<std::atomic<unsigned char>[]> mMarks;
    int mTiles;
    int mColumns;
};

// One cached area: a whole tile of a tiled image, or the whole buffer of an image over a
// caller's buffer. Chunks of one tile row form a doubly linked list.
//
// A chunk of a tile keeps, beside its copy, which bits the context changed in it: the write-back
// stores only those over whatever the tile holds by then, so that contexts writing different
// pixels of one tile keep each other's writes.
class Chunk : public HeapOperators {
public:
    // A copy of a tile, `bytesPerTile` bytes of rows `rowBytes` apart covering image rows from
    // `firstRow` and row bytes from `firstByte`; its bytes are not read yet.
    Chunk(RowColumn const& tile, int bytesPerTile, int rowBytes, int firstRow, long long firstByte);
    // The caller's buffer itself, rows `rowBytes` apart.
    Chunk(unsigned char* bytes, int rowBytes);
    ~Chunk() = default;

    Chunk(Chunk const&) = delete;
    Chunk& operator=(Chunk const&) = delete;

    // Makes this chunk the predecessor of `chunk` (taking over its old predecessor) and returns
    // this one; with no chunk, this one's predecessor becomes none.
    Chunk* prepend(Chunk* chunk);
    // Inserts `chunk` directly after this one.
    void append(Chunk* chunk);
    // Joins the neighbours and clears both links.
    void remove();
    Chunk* next() const { return mNext; }
    Chunk* previous() const { return mPrevious; }

    RowColumn const& tile() const { return mTile; }
    int firstRow() const { return mFirstRow; }
    long long firstByte() const { return mFirstByte; }
    int rowBytes() const { return mRowBytes; }
    unsigned char* data() { return mData; }
    DataBuffer& buffer() { return mBuffer; }
    bool isModified() const { return mModified; }
    bool overCallerBuffer() const { return mBuffer.numBytes() == 0; }

    // The byte at row byte `byte` of image row y; both inside the chunk.
    unsigned char* at(long long byte, int y)
    {
        return mData + (static_cast<long long>(y - mFirstRow) * mRowBytes + (byte - mFirstByte));
    }
    // Marks the chunk modified before a write and answers its record of changed bits (null
    // over a caller's buffer), whose bytes match the chunk's.
    unsigned char* beginWrite()
    {
        if (!mModified)
            startChanges();
        return mChanges.dataPtr();
    }
    // The changes reached the image.
    void clearModified() { mModified = false; }
    // Re-aims the chunk at another tile of the same image (its bytes not read yet).
    void setTo(RowColumn const& tile, int firstRow, long long firstByte);
    // The mark the pool's reactor sets when the tile is written (none over a caller's buffer).
    std::atomic<unsigned char>* mark() const { return mMark; }
    void setMark(std::atomic<unsigned char>* mark) { mMark = mark; }
    // Keeps this chunk's changed bits over `current` (the tile as the image now holds it) and
    // makes the result this chunk's bytes.
    void mergeOnto(unsigned char const* current);

private:
    void startChanges();

    Chunk* mNext;
    Chunk* mPrevious;
    DataBuffer mBuffer;
    DataBuffer mChanges;
    long long mFirstByte;
    int mFirstRow;
    int mRowBytes;
    unsigned char* mData;
    std::atomic<unsigned char>* mMark;
    RowColumn mTile;
    bool mModified;
};

// Chunks cached in a ring of `capacity` slots in load order; when the ring is full the oldest
// load is given up first (written back when modified). Lists by tile row find a tile's chunk.
//
// A pool belongs to one context and one thread at a time; it takes tile locks only while it
// copies a tile in or stores one back. Tile positions given to it lie inside the grid.
class ChunkPool {
public:
    ChunkPool();
    // Writes back every modified chunk (errors are recorded and dropped), then leaves the image.
    ~ChunkPool();

    ChunkPool(ChunkPool const&) = delete;
    ChunkPool& operator=(ChunkPool const&) = delete;

    // Over a tiled image with that grid (tile rows, tile columns); capacity at least 1, and no
    // more slots are kept than the image has tiles.
    void construct(TiledImage* image, RowColumn const& grid, int capacity);
    // Over a caller's buffer of `size.height` rows `rowBytes` apart, `size.width` bytes used.
    void construct(unsigned char* bytes, int rowBytes, Size const& size);
    // The same, the stride and width counted in 32-bit words.
    void construct(unsigned int* words, int rowWords, Size const& size);

    // The cached chunk of a tile, refreshed first when another writer changed the tile since it
    // was read; null when the tile is not cached.
    Chunk* find(RowColumn const& tile);
    // Reads a tile that find did not have into the ring.
    Chunk* load(RowColumn const& tile);
    // Gives one chunk up (written back when modified); its slot, or -1.
    int unload(Chunk* chunk);
    // The byte at byte column x of image row y.
    unsigned char get8(int x, int y);
    // Writes every modified chunk back and empties the cache (nothing over a caller's buffer).
    void flushCache();

    // The chunk holding row byte `byte` of image row y: the last one used when it covers it and
    // is still current, else found or loaded.
    Chunk& chunkFor(long long byte, int y)
    {
        Chunk* last = mLast;
        if (last != nullptr && static_cast<unsigned int>(y - last->firstRow()) < mChunkRows &&
            static_cast<unsigned long long>(byte - last->firstByte()) < mChunkRowBytes && isCurrent(*last))
            return *last;
        return chunkAfterMiss(byte, y);
    }

    // The tile the context holds, whose lock the pool's reads and stores respect.
    HeldTile& heldTile() { return mHeld; }
    TiledImage* image() const { return mImage; }
    // The image is gone: every chunk is dropped unwritten and nothing touches the image again;
    // later uses that need the image throw ImageContextException* type 3.
    void detach();

private:
    // Not written by anyone else since the pool read it (a chunk that was is merged with the
    // newer bytes when next used, its own changes kept).
    static bool isCurrent(Chunk const& chunk)
    {
        return chunk.mark() == nullptr || chunk.mark()->load(std::memory_order_relaxed) == 0;
    }
    Chunk& chunkAfterMiss(long long byte, int y);
    TiledImage& liveImage() const;
    // Reads the tile into the chunk (the image's clear colour for a blank tile), clearing its
    // mark first so that a write after the read marks it again. A modified chunk keeps its own
    // changes over what it reads.
    void readInto(Chunk& chunk);
    // Reads the tile into `into` (a whole tile); the clear colour for a blank tile.
    void readTile(RowColumn const& tile, DataBuffer& into);
    // Stores a modified chunk, merged over the tile's newer bytes when someone else wrote it.
    void writeBack(Chunk& chunk);
    // Takes a chunk out of its row's list, keeping the row head.
    void unlink(Chunk* chunk);
    void linkAtHead(Chunk* chunk);
    void freeChunk(Chunk* chunk);
    // Gives every chunk up, writing modified ones back first when asked.
    void dropAll(bool write);

    std::vector<Chunk*> mRowHeads;
    RowColumn mGrid;
    // The rows and row bytes a chunk covers.
    unsigned int mChunkRows;
    unsigned long long mChunkRowBytes;
    int mCapacity;
    // Once the ring has filled, the slot to fill next holds the oldest load.
    int mInsert;
    std::vector<Chunk*> mSlots;
    Chunk* mLast;
    unsigned char* mCallerBuffer;
    TiledImage* mImage;
    std::unique_ptr<TileModifiedReactor> mReactor;
    DataBuffer mScratch;
    HeldTile mHeld;
    bool mDetached;
};

} // namespace Vell

#endif
