// Reads multi-byte numbers from a byte stream in a fixed byte order.
#ifndef DORORODIRE_LT_IOSTREAMREADER_H
#define DORORODIRE_LT_IOSTREAMREADER_H

#include "mrsid/lt_ioByteOrder.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"

namespace DororoDire {

// Numbers are stored most significant byte first when BigEndian, least significant first
// otherwise. The stream stays the caller's, who may also use it directly.
template <bool BigEndian>
class LTIOStreamReader {
public:
    explicit LTIOStreamReader(LTIOStreamInf& stream) : mStream(&stream) {}

    LTIOStreamInf& getStream() const { return *mStream; }
    unsigned int read(unsigned char* buffer, unsigned int count) { return mStream->read(buffer, count); }
    LT_STATUS seek(long long offset, LTIOSeekDir dir) { return mStream->seek(offset, dir); }
    long long tell() { return mStream->tell(); }

    // 1 when the stream ends first; the value is then left as it was.
    LT_STATUS get_uint8(unsigned char& v) { return get(v); }
    LT_STATUS get_int8(signed char& v) { return get(v); }
    LT_STATUS get_uint16(unsigned short& v) { return get(v); }
    LT_STATUS get_int16(short& v) { return get(v); }
    LT_STATUS get_uint32(unsigned int& v) { return get(v); }
    LT_STATUS get_int32(int& v) { return get(v); }
    LT_STATUS get_uint64(unsigned long long& v) { return get(v); }
    LT_STATUS get_int64(long long& v) { return get(v); }
    LT_STATUS get_float32(float& v) { return get(v); }
    LT_STATUS get_float64(double& v) { return get(v); }

private:
    template <typename T>
    LT_STATUS get(T& value)
    {
        unsigned char bytes[sizeof(T)];
        if (mStream->read(bytes, sizeof(T)) != sizeof(T))
            return LT_STS_Failure;
        value = LTIOByteOrder<BigEndian>::template load<T>(bytes);
        return LT_STS_Success;
    }

    LTIOStreamInf* mStream;
};

} // namespace DororoDire

#endif
