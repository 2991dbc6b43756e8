// A byte stream over a growable memory buffer: the decoder's scratch and temporary streams.
#include "mrsid/lt_ioDynamicMemStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// Stored while the stream is closed. It lies above kMaxBytes, so it cannot be mistaken for a
// position that seek accepts.
constexpr unsigned int kClosedPosition = 0xFFFFFFFFu;
// The largest signed 32-bit value, used as the limit for both the buffer size and the position.
constexpr unsigned long long kMaxBytes = 0x7FFFFFFFull;

// These wrappers give the C functions the `unsigned int` size that the stream's function pointers
// expect.
void* systemAlloc(unsigned int size) { return std::malloc(size); }
void systemFree(void* block) { std::free(block); }
void* systemRealloc(void* block, unsigned int size) { return std::realloc(block, size); }

} // namespace

// The growth factor 0 works without initialize: grow then computes 0 and falls back to exactly the
// bytes needed.
LTIODynamicMemStream::LTIODynamicMemStream()
    : mBuffer(nullptr), mInitialSize(0), mCapacity(0), mSize(0), mPosition(kClosedPosition), mOpen(false),
      mAlloc(systemAlloc), mFree(systemFree), mRealloc(systemRealloc), mLastError(LT_STS_Failure), mEOF(false),
      mGrowth(0.0f)
{
}

LTIODynamicMemStream::~LTIODynamicMemStream()
{
    close();
    release();
}

void LTIODynamicMemStream::release()
{
    if (mBuffer != nullptr)
        mFree(mBuffer);
    mBuffer = nullptr;
    mCapacity = 0;
    mSize = 0;
}

LT_STATUS LTIODynamicMemStream::initialize(unsigned int size, float growth)
{
    if (mOpen)
        return LT_STS_StreamAlreadyOpen;
    // Written as a negation so that a NaN factor is rejected too. The accepted range is above 1
    // and up to 2.
    if (growth > 2.0f || !(growth > 1.0f))
        return LT_STS_StreamBadArgument;
    release();
    auto* buffer = static_cast<unsigned char*>(mAlloc(size));
    // An allocator may answer a request for 0 bytes with null, which is no failure. The capacity
    // is then 0 and the first write allocates.
    if (buffer == nullptr && size > 0)
        return LT_STS_StreamNoMemory;
    mBuffer = buffer;
    mInitialSize = size;
    mCapacity = buffer != nullptr ? size : 0;
    mSize = 0;
    mPosition = 0;
    mEOF = false;
    mGrowth = growth;
    return LT_STS_Success;
}

LT_STATUS LTIODynamicMemStream::initialize(unsigned int size, AllocFunc alloc, FreeFunc free, ReallocFunc realloc,
                                           float growth)
{
    // The old buffer goes back through the function that matches the one that made it.
    if (mOpen)
        return LT_STS_StreamAlreadyOpen;
    release();
    mAlloc = alloc != nullptr ? alloc : systemAlloc;
    mFree = free != nullptr ? free : systemFree;
    // Null is kept and not replaced by the system function, because realloc must not receive a
    // block from a foreign allocator. grow then uses defaultRealloc.
    mRealloc = realloc;
    return initialize(size, growth);
}

bool LTIODynamicMemStream::isEOF() { return mEOF; }
bool LTIODynamicMemStream::isOpen() { return mOpen; }

LT_STATUS LTIODynamicMemStream::open()
{
    // Opening an open stream leaves its position alone. Opening a closed one rewinds to 0 and
    // keeps the data.
    if (!mOpen) {
        mPosition = 0;
        mEOF = false;
        mOpen = true;
    }
    return LT_STS_Success;
}

LT_STATUS LTIODynamicMemStream::close()
{
    // The buffer survives closing, so written bytes can be read after the next open; release is
    // what frees it.
    if (mOpen) {
        mPosition = kClosedPosition;
        mOpen = false;
    }
    return LT_STS_Success;
}

unsigned int LTIODynamicMemStream::read(unsigned char* buffer, unsigned int count)
{
    mLastError = LT_STS_Failure;
    if (!mOpen || buffer == nullptr)
        return 0;
    // A position beyond the end, as seek allows, is pulled back to the end here, so a later write
    // appends there and leaves no gap.
    if (mPosition >= mSize) {
        mPosition = mSize;
        mEOF = true;
        return 0;
    }
    unsigned int const available = mSize - mPosition;
    unsigned int const n = count < available ? count : available;
    std::memcpy(buffer, mBuffer + mPosition, n);
    mPosition += n;
    // Set only when fewer bytes came than were asked for: with 4 bytes left, reading 4 leaves it
    // false and the next read sets it.
    mEOF = n < count;
    return n;
}

void* LTIODynamicMemStream::defaultRealloc(void* block, unsigned int size)
{
    void* grown = mAlloc(size);
    // As with realloc, the old block stays valid and owned by the stream when no new one can be
    // had.
    if (grown == nullptr)
        return nullptr;
    if (block != nullptr)
        std::memcpy(grown, block, mCapacity < size ? mCapacity : size);
    mFree(block);
    return grown;
}

bool LTIODynamicMemStream::grow(unsigned long long need)
{
    if (need > kMaxBytes)
        return false;
    if (mCapacity >= need)
        return true;
    // With capacity 1000 and factor 1.5, a need of 1001 gives 1500 and a need of 4000 gives 4000.
    // The product is formed as a double and capped before the conversion to an integer.
    double const grown = static_cast<double>(mCapacity) * static_cast<double>(mGrowth);
    unsigned long long capacity = grown >= static_cast<double>(kMaxBytes) ? kMaxBytes
                                                                          : static_cast<unsigned long long>(grown);
    if (capacity < need)
        capacity = need;
    auto const size = static_cast<unsigned int>(capacity);
    void* block = mRealloc != nullptr ? mRealloc(mBuffer, size) : defaultRealloc(mBuffer, size);
    if (block == nullptr)
        return false;
    // Fields change only after success, so a failed growth leaves the old contents usable.
    mBuffer = static_cast<unsigned char*>(block);
    mCapacity = size;
    return true;
}

unsigned int LTIODynamicMemStream::write(unsigned char const* buffer, unsigned int count)
{
    mLastError = LT_STS_Failure;
    if (!mOpen)
        return 0;
    mEOF = false;
    if (count == 0 || buffer == nullptr)
        return 0;
    // The sum is formed in 64 bits so that it cannot wrap before grow compares it with the limit.
    // A write is stored whole or not at all.
    if (!grow(static_cast<unsigned long long>(mPosition) + count)) {
        mLastError = LT_STS_StreamNoMemory;
        return 0;
    }
    // Zeros fill the gap left by a seek past the end: with size 4 and position 10, bytes 4 to 9
    // are cleared before the data goes in.
    if (mPosition > mSize)
        std::memset(mBuffer + mSize, 0, mPosition - mSize);
    std::memcpy(mBuffer + mPosition, buffer, count);
    mPosition += count;
    if (mPosition > mSize)
        mSize = mPosition;
    return count;
}

LT_STATUS LTIODynamicMemStream::seek(long long offset, LTIOSeekDir dir)
{
    if (offset < INT_MIN || offset > INT_MAX)
        return LT_STS_StreamBadArgument;
    long long base;
    switch (dir) {
    case LTIO_SEEK_DIR_BEG: base = 0; break;
    case LTIO_SEEK_DIR_CUR: base = mPosition; break;
    case LTIO_SEEK_DIR_END: base = mSize; break;
    default: return LT_STS_Failure;
    }
    if (!mOpen)
        return LT_STS_Failure;
    mEOF = false;
    // 64-bit arithmetic holds any sum of base and offset. A target past the end is accepted and
    // allocates nothing until a write.
    long long const target = base + offset;
    if (target < 0)
        return LT_STS_Failure;
    if (static_cast<unsigned long long>(target) > kMaxBytes)
        return LT_STS_StreamBadArgument;
    mPosition = static_cast<unsigned int>(target);
    return LT_STS_Success;
}

long long LTIODynamicMemStream::tell()
{
    mLastError = LT_STS_Failure;
    return mOpen ? static_cast<long long>(mPosition) : -1;
}

LTIOStreamInf* LTIODynamicMemStream::duplicate()
{
    auto* copy = new (std::nothrow) LTIODynamicMemStream;
    if (copy == nullptr) {
        mLastError = LT_STS_StreamNoMemory;
        return nullptr;
    }
    // The functions are copied before the buffer is allocated, so `delete copy` frees it through
    // the matching one. The copy starts closed and has to be opened, which puts it at position 0.
    copy->mAlloc = mAlloc;
    copy->mFree = mFree;
    copy->mRealloc = mRealloc;
    copy->mGrowth = mGrowth;
    copy->mInitialSize = mInitialSize;
    if (mCapacity > 0) {
        copy->mBuffer = static_cast<unsigned char*>(mAlloc(mCapacity));
        if (copy->mBuffer == nullptr) {
            delete copy;
            return nullptr;
        }
        // Just the written bytes are copied; the rest of the capacity has no defined contents.
        std::memcpy(copy->mBuffer, mBuffer, mSize);
        copy->mCapacity = mCapacity;
        copy->mSize = mSize;
    }
    return copy;
}

LT_STATUS LTIODynamicMemStream::getLastError() { return mLastError; }
char const* LTIODynamicMemStream::getID() { return "lt_dynamicmemstream:"; }

LT_STATUS LTIODynamicMemStream::detachAndClose(unsigned char*& data)
{
    // Ownership passes to the caller, who must free the block with the function that matches the
    // stream's allocator. The pointer may be null, and the byte count is reset here without being
    // returned.
    data = mBuffer;
    mBuffer = nullptr;
    mCapacity = 0;
    mSize = 0;
    return close();
}

} // namespace DororoDire
