// A DataBuffer over a caller's memory.

#include "Vell/StaticBuffer.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

namespace Vell {

// Presents a caller's memory as a DataBuffer of fixed byte count, a negative count becoming 0.
// Only the pointer can be moved; resizing and assigning throw, and destruction merely forgets the
// memory.
StaticBuffer::StaticBuffer(unsigned char* data, int byteCount) : mData(data), mByteCount(byteCount > 0 ? byteCount : 0)
{
}

StaticBuffer::~StaticBuffer()
{
    mData = nullptr;
    mByteCount = 0;
}

void StaticBuffer::setSize(int)
{
    throw new VELLException(AsciiStringBuffer("StaticBuffer::setSize: the memory is not the buffer's"));
}

DataBuffer& StaticBuffer::operator=(DataBuffer const&)
{
    throw new VELLException(AsciiStringBuffer("StaticBuffer::operator=: the memory is not the buffer's"));
}

} // namespace Vell
