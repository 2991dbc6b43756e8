#ifndef VELL_TILE_H
#define VELL_TILE_H

// The record of one square tile of a tiled image: which pager block holds its pixels.

#include "Vell/Geometry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Vell {

class DataBuffer;
class FixedBlockAllocatorInterface;
class PagingSystemInterface;

// The fixed-block heap that tile records come from, made on the first tile.
extern FixedBlockAllocatorInterface* gAllocator;

// One tile position of a grid, possibly shared by the grids of an image and its copies. A blank
// tile has a block whose contents mean nothing: readers fill it with the image's clear colour.
// The paging fields and the blank flag change only under the position's write lock in the grid
// that holds the tile alone; the reference count is atomic.
class Tile {
public:
    Tile(int row, int column);
    explicit Tile(RowColumn const& at);
    ~Tile() = default;

    Tile(Tile const&) = delete;
    Tile& operator=(Tile const&) = delete;

    // Records come from the session's fixed-block heap of blocks of their own size.
    static void* operator new(std::size_t bytes);
    static void operator delete(void* block);

    RowColumn at() const { return RowColumn(mRow, mColumn); }

    int numReferences() const { return mReferences.load(std::memory_order_acquire); }
    void addReference();
    // Lowers the count unless it is already 0 or less; answers the count left.
    int decrementReference();

    bool isBlank() const { return mBlank; }
    // A shared tile keeps its flag.
    void setBlank(bool blank);

    void getPageInfo(PagingSystemInterface*& pager, long long& group, long long& block) const;
    void setPageInfo(PagingSystemInterface* pager, long long const& group, long long const& block);

    // Fills the buffer, which holds a whole tile, from the tile's pager; false, touching nothing,
    // for a blank tile.
    bool getData(DataBuffer& buffer) const;

private:
    long long mGroup;
    long long mBlock;
    PagingSystemInterface* mPager;
    std::uint16_t mRow;
    std::uint16_t mColumn;
    std::atomic<std::int32_t> mReferences;
    bool mBlank;
};

} // namespace Vell

#endif
