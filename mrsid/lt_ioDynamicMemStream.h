// A byte stream over a growable memory buffer: the decoder's scratch and temporary streams.
#ifndef DORORODIRE_LT_IODYNAMICMEMSTREAM_H
#define DORORODIRE_LT_IODYNAMICMEMSTREAM_H

#include "mrsid/lt_ioStreamInf.h"

namespace DororoDire {

// Holds at most 2^31 - 1 bytes. A write that needs more room grows the buffer to the larger of
// the need and capacity x growth factor; when that is impossible it writes nothing, leaves the
// data as it was and sets the last error to 145013. Writing past the end fills the gap with zero
// bytes; reading there returns 0. Closing keeps the data, and opening again reads it from the
// start. Reads, writes and tell set the last error to 1 first.
class LTIODynamicMemStream : public LTIOStreamInf {
public:
    typedef void* (*AllocFunc)(unsigned int size);
    typedef void (*FreeFunc)(void* block);
    typedef void* (*ReallocFunc)(void* block, unsigned int size);

    LTIODynamicMemStream();
    ~LTIODynamicMemStream() override;

    bool isEOF() override;
    bool isOpen() override;
    LT_STATUS open() override;
    LT_STATUS close() override;
    unsigned int read(unsigned char* buffer, unsigned int count) override;
    unsigned int write(unsigned char const* buffer, unsigned int count) override;
    // Offsets outside the signed 32-bit range, and targets beyond what the stream can hold, give
    // 145011; a negative target gives 1 and the position stays.
    LT_STATUS seek(long long offset, LTIOSeekDir dir) override;
    // -1 while closed.
    long long tell() override;
    // A closed copy of the data with the same memory functions and growth; null when it cannot
    // be made.
    LTIOStreamInf* duplicate() override;
    LT_STATUS getLastError() override;
    char const* getID() override;

    // 145012 while open; 145011 for a growth factor not above 1.0 or above 2.0; 145013 when the
    // buffer cannot be allocated. Any data held before is released.
    virtual LT_STATUS initialize(unsigned int size, float growth);
    // The memory functions first (null ones stand for the system's), then as above. Without a
    // reallocate function, growing allocates, copies and frees.
    virtual LT_STATUS initialize(unsigned int size, AllocFunc alloc, FreeFunc free, ReallocFunc realloc,
                                 float growth);

    // Hands the buffer, to be released with the stream's free function, to the caller and closes.
    LT_STATUS detachAndClose(unsigned char*& data);

private:
    void* defaultRealloc(void* block, unsigned int size);
    // Room for `need` bytes.
    bool grow(unsigned long long need);
    void release();

    unsigned char* mBuffer;
    unsigned int mInitialSize;
    unsigned int mCapacity;
    unsigned int mSize;
    unsigned int mPosition;
    bool mOpen;
    AllocFunc mAlloc;
    FreeFunc mFree;
    ReallocFunc mRealloc;
    LT_STATUS mLastError;
    bool mEOF;
    float mGrowth;
};

} // namespace DororoDire

#endif
