#ifndef VELL_HEAPOPERATORS_H
#define VELL_HEAPOPERATORS_H

#include <cstddef>

namespace Vell {

// Base of library objects whose memory comes from the session's current general allocator.
// A block goes back to whichever general allocator is current when it is freed, so a host that
// replaces the allocator must keep the old one working for blocks it made.
class HeapOperators {
public:
    static void* allocRawMem(std::size_t bytes);
    static void* allocRawMem(std::size_t bytes, char const* file, int line);
    static void freeRawMem(void* block);
    static void freeRawMem(void* block, char const* file, int line);

    static void* operator new(std::size_t bytes);
    static void operator delete(void* block);
};

} // namespace Vell

#endif
