/*
 * Owns one block of session memory at a time, with mBlock and mSize changed together by acquire
 * and release. Setting a size or assigning gives the old block back before taking a new one, so a
 * failed allocation leaves the buffer empty, without its former bytes.
 */
#include "Vell/DataBuffer.h"

#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/HeapOperators.h"
#include "Vell/VELLSession.h"

#include <new>

namespace Vell {

DataBuffer::DataBuffer() : mSize(0), mBlock(nullptr) {}

DataBuffer::DataBuffer(int n) : mSize(0), mBlock(nullptr)
{
    if (n > 0)
        acquire(n);
}

DataBuffer::DataBuffer(DataBuffer const& other) : mSize(0), mBlock(nullptr)
{
    int const n = other.numBytes();
    if (n > 0) {
        acquire(n);
        if (other.dataPtr() != nullptr)
            memoryCopy(mBlock, other.dataPtr(), n);
    }
}

DataBuffer::~DataBuffer() { release(); }

int DataBuffer::numBytes() const { return mSize; }

unsigned char* DataBuffer::dataPtr() { return mBlock; }

unsigned char const* DataBuffer::dataPtr() const { return mBlock; }

void DataBuffer::setSize(int n)
{
    release();
    if (n > 0)
        acquire(n);
}

DataBuffer& DataBuffer::operator=(DataBuffer const& other)
{
    // The second test catches a different object reporting the same block, whose bytes release
    // would free before the copy.
    if (this == &other || (mBlock != nullptr && mBlock == other.dataPtr()))
        return *this;
    release();
    int const n = other.numBytes();
    if (n > 0) {
        acquire(n);
        // A source with a size but no block yields a block of that size with undefined contents.
        if (other.dataPtr() != nullptr)
            memoryCopy(mBlock, other.dataPtr(), n);
    }
    return *this;
}

void DataBuffer::release()
{
    if (mBlock != nullptr)
        HeapOperators::freeRawMem(mBlock);
    mBlock = nullptr;
    mSize = 0;
}

void DataBuffer::acquire(int n)
{
    void* block = VELLSession::current().allocate(static_cast<unsigned int>(n));
    if (block == nullptr)
        throw std::bad_alloc();
    mBlock = static_cast<unsigned char*>(block);
    mSize = n;
}

} // namespace Vell
