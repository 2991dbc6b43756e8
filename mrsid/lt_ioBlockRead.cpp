// Reading a block whose size came from the data itself, without trusting that size for memory.
#include "mrsid/lt_ioBlockRead.h"

#include <cstdint>
#include <cstdlib>

namespace DororoDire {

bool LTIOReadBlockGrowing(LTIOStreamInf& stream, void*& block, unsigned long long size)
{
    if (size > SIZE_MAX)
        return false;
    // Small blocks in one step; larger ones double their room as the data keeps coming.
    unsigned long long const firstStep = 1ull << 16;
    unsigned long long done = 0;
    unsigned long long room = size < firstStep ? size : firstStep;
    while (true) {
        if (room > 0) {
            void* grown = std::realloc(block, static_cast<std::size_t>(room));
            if (grown == nullptr)
                return false;
            block = grown;
        }
        while (done < room) {
            unsigned long long const want = room - done;
            unsigned int const step = want > 0x40000000ull ? 0x40000000u : static_cast<unsigned int>(want);
            unsigned int const got = stream.read(static_cast<unsigned char*>(block) + done, step);
            done += got;
            if (got != step)
                return false;
        }
        if (done == size)
            return true;
        room = size - done > done ? done * 2 : size;
        if (room > size)
            room = size;
    }
}

} // namespace DororoDire
