#ifndef VELL_STATICBUFFER_H
#define VELL_STATICBUFFER_H

// A DataBuffer over memory it does not own, so that a provider can write a row straight into a
// caller's image buffer.

#include "Vell/DataBuffer.h"

namespace Vell {

// Never frees its memory. It cannot be resized or assigned to: both throw VELLException*.
class StaticBuffer : public DataBuffer {
public:
    StaticBuffer(unsigned char* data, int byteCount);
    ~StaticBuffer() override;

    StaticBuffer(StaticBuffer const&) = delete;

    // Moves the buffer to other memory of the same byte count.
    void setDataPtr(unsigned char* data) { mData = data; }

    int numBytes() const override { return mByteCount; }
    unsigned char* dataPtr() override { return mData; }
    unsigned char const* dataPtr() const override { return mData; }
    void setSize(int n) override;
    DataBuffer& operator=(DataBuffer const& other) override;

private:
    unsigned char* mData;
    int mByteCount;
};

} // namespace Vell

#endif
