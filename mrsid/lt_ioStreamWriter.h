// Writes multi-byte numbers to a byte stream in a fixed byte order.
#ifndef DORORODIRE_LT_IOSTREAMWRITER_H
#define DORORODIRE_LT_IOSTREAMWRITER_H

#include "mrsid/lt_ioByteOrder.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"

namespace DororoDire {

// Numbers are stored most significant byte first when BigEndian, least significant first
// otherwise. The stream stays the caller's, who may also use it directly.
template <bool BigEndian>
class LTIOStreamWriter {
public:
    explicit LTIOStreamWriter(LTIOStreamInf& stream) : mStream(&stream) {}

    LTIOStreamInf& getStream() const { return *mStream; }
    unsigned int write(unsigned char const* buffer, unsigned int count) { return mStream->write(buffer, count); }
    LT_STATUS seek(long long offset, LTIOSeekDir dir) { return mStream->seek(offset, dir); }
    long long tell() { return mStream->tell(); }

    // 1 on a short write.
    LT_STATUS put_uint8(unsigned char v) { return put(v); }
    LT_STATUS put_int8(signed char v) { return put(v); }
    LT_STATUS put_uint16(unsigned short v) { return put(v); }
    LT_STATUS put_int16(short v) { return put(v); }
    LT_STATUS put_uint32(unsigned int v) { return put(v); }
    LT_STATUS put_int32(int v) { return put(v); }
    LT_STATUS put_uint64(unsigned long long v) { return put(v); }
    LT_STATUS put_int64(long long v) { return put(v); }
    LT_STATUS put_float32(float v) { return put(v); }
    LT_STATUS put_float64(double v) { return put(v); }

private:
    template <typename T>
    LT_STATUS put(T value)
    {
        unsigned char bytes[sizeof(T)];
        LTIOByteOrder<BigEndian>::store(value, bytes);
        return mStream->write(bytes, sizeof(T)) == sizeof(T) ? LT_STS_Success : LT_STS_Failure;
    }

    LTIOStreamInf* mStream;
};

} // namespace DororoDire

#endif
