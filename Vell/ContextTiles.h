#ifndef VELL_CONTEXTTILES_H
#define VELL_CONTEXTTILES_H

// What both context bodies do with tiles: reading and storing them under their locks, the one
// tile a context may hold, and spans cut at tile borders.

#include "Subsystems/PixelBlitter/Data128.h"
#include "Subsystems/PixelBlitter/PixelRuns.h"
#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/TiledImage.h"

#include <algorithm>

namespace Vell {

class Tile;

// The tile a context holds between getTile and putTile or releaseTile, with its read lock.
//
// Every read and store of a context goes through here, so that the context never waits on the
// lock it holds itself: a read of the held tile takes no second read lock, and a store of it
// gives the read lock up for the store's write lock and takes it back afterwards.
class HeldTile {
public:
    HeldTile();
    ~HeldTile() = default;
    HeldTile(HeldTile const&) = delete;
    HeldTile& operator=(HeldTile const&) = delete;

    bool isHeld() const { return mTile != nullptr; }
    RowColumn const& at() const { return mAt; }
    unsigned char* bytes() { return mBuffer.dataPtr(); }

    // Locks the tile for reading, keeps it locked and copies it into the held buffer; answers
    // whether the tile holds data (a blank tile leaves the buffer as it was).
    bool take(TiledImage& image, RowColumn const& at);
    // Drops the read lock; the buffer stays for the next tile.
    void release(TiledImage& image);
    // Drops the read lock and stores the held buffer as the tile.
    void storeAndRelease(TiledImage& image);
    // Forgets the tile without touching the image (the image is gone).
    void forget() { mTile = nullptr; }

    // Copies the tile into `into` (a whole tile) under its read lock; false for a blank tile,
    // `into` untouched.
    bool read(TiledImage const& image, RowColumn const& at, DataBuffer& into) const;
    // Whether the tile holds data, under its read lock.
    bool hasData(TiledImage const& image, RowColumn const& at) const;
    // Runs `write(tile)` with the tile locked for writing.
    template <class Write>
    void underWriteLock(TiledImage& image, RowColumn const& at, Write write);

private:
    bool holds(RowColumn const& at) const { return mTile != nullptr && mAt == at; }
    // Gives up the held read lock for a store of the held tile, and takes it back.
    void stepOut(TiledImage& image);
    void stepIn(TiledImage& image);

    DataBuffer mBuffer;
    RowColumn mAt;
    Tile* mTile;
};

// Whether a tile lies in a grid of that many tile rows and columns.
inline bool inGrid(int tileRow, int tileColumn, RowColumn const& grid)
{
    return tileRow >= 0 && tileColumn >= 0 && tileRow < grid.row && tileColumn < grid.column;
}

// Calls piece(tileColumn, firstPixelInTile, bufferPixel, count) for a span of n pixels from
// column x (x >= 0), cut at the borders of tiles `tileWidth` pixels wide.
template <class Piece>
void forEachTilePiece(int x, int n, int tileWidth, Piece piece)
{
    int column = x / tileWidth;
    int first = x % tileWidth;
    for (int done = 0; done < n; ++column) {
        int const count = std::min(n - done, tileWidth - first);
        piece(column, first, done, count);
        done += count;
        first = 0;
    }
}

// A 128-bit unit of tile rows 8 bytes long (1-bit pixels in 64-pixel tiles) straddles two
// tiles: it moves as two 64-bit halves, read(byte) and write(byte, half) each finding its tile.
template <class Read>
_VELL_DATA128 readHalves(long long byte, Read read)
{
    unsigned long long const halves[2] = {read(byte), read(byte + 8)};
    return PixelBlit::load<_VELL_DATA128>(reinterpret_cast<unsigned char const*>(halves));
}

template <class Write>
void writeHalves(long long byte, _VELL_DATA128 const& value, Write write)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(&value);
    write(byte, PixelBlit::load<unsigned long long>(bytes));
    write(byte + 8, PixelBlit::load<unsigned long long>(bytes + 8));
}

// Sets the bits of pixels first to first + count - 1 of a 1-bit row (most significant first).
void setBitRun(unsigned char* row, int first, int count);

template <class Write>
void HeldTile::underWriteLock(TiledImage& image, RowColumn const& at, Write write)
{
    bool const mine = holds(at);
    if (mine)
        stepOut(image);
    struct Back {
        HeldTile& held;
        TiledImage& image;
        bool mine;
        ~Back()
        {
            if (mine)
                held.stepIn(image);
        }
    } back{*this, image, mine};
    Tile* tile = image.lockToWrite(at);
    struct Release {
        TiledImage& image;
        Tile* tile;
        ~Release() { image.releaseWriteLock(tile); }
    } release{image, tile};
    write(tile);
}

} // namespace Vell

#endif
