// Reading a block whose size came from the data itself, without trusting that size for memory.
#ifndef DORORODIRE_LT_IOBLOCKREAD_H
#define DORORODIRE_LT_IOBLOCKREAD_H

#include "mrsid/lt_ioStreamInf.h"

namespace DororoDire {

// Reads `size` bytes from the stream's position into `block`, a block of the malloc family
// (null or held by the caller), reallocating it as the bytes arrive: a size taken from a file
// never reserves much more memory than the stream really holds. True when all bytes were read;
// otherwise (a short read, or memory ran out) false. Either way `block` is the caller's to free
// and its size is unspecified beyond the bytes read.
bool LTIOReadBlockGrowing(LTIOStreamInf& stream, void*& block, unsigned long long size);

} // namespace DororoDire

#endif
