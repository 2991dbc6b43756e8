#ifndef VELL_TILEMEMORYBLOCK_H
#define VELL_TILEMEMORYBLOCK_H

#include <cstdint>

namespace Vell {

// The memory a tile job holds: `tiles` tiles of `tileBytes` bytes back to back from `data`.
struct TileMemoryBlock {
    std::int32_t tiles = 0;
    std::int32_t tileBytes = 0;
    void* data = nullptr;
};

} // namespace Vell

#endif
