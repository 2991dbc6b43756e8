// A byte block kept between uses that only ever grows.
#include "mrsid/lt_reusableBuffer.h"

#include <cstdlib>
#include <cstring>

namespace DororoDire {

// Keeps one heap block between uses, so a request within mCapacity only changes mSize and just a
// larger one goes through realloc.
LTReusableBuffer::LTReusableBuffer()
    : mCapacity(0), mSize(0), mData(nullptr), mDidRealloc(false)
{
}

LTReusableBuffer::LTReusableBuffer(unsigned int size)
    : LTReusableBuffer()
{
    safeResize(size);
}

LTReusableBuffer::~LTReusableBuffer()
{
    std::free(mData);
}

bool LTReusableBuffer::safeResize(unsigned int size)
{
    mSize = size;
    if (mCapacity >= size) {
        mDidRealloc = false;
        return mData != nullptr;
    }
    mDidRealloc = true;
    void* grown = std::realloc(mData, size);
    // A failed realloc leaves the old block allocated, so fail() has to free it. mDidRealloc stays
    // true even then.
    if (grown == nullptr) {
        fail();
        return false;
    }
    mData = grown;
    mCapacity = size;
    return true;
}

void LTReusableBuffer::fail()
{
    std::free(mData);
    mData = nullptr;
    mCapacity = 0;
    mSize = 0;
}

void LTReusableBuffer::memset(unsigned char value)
{
    if (mData != nullptr)
        std::memset(mData, value, mSize);
}

} // namespace DororoDire
