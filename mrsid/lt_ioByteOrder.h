// Numbers to and from bytes in a fixed byte order, for the stream reader and writer.
#ifndef DORORODIRE_LT_IOBYTEORDER_H
#define DORORODIRE_LT_IOBYTEORDER_H

#include <cstring>

namespace DororoDire {

// Most significant byte first when BigEndian. T is an arithmetic type of 1, 2, 4 or 8 bytes;
// floating-point values travel as their IEEE 754 bits.
template <bool BigEndian>
struct LTIOByteOrder {
    template <typename T>
    static T load(unsigned char const* bytes)
    {
        static_assert(sizeof(T) <= 8, "at most 8 bytes");
        unsigned long long bits = 0;
        for (unsigned int i = 0; i < sizeof(T); ++i)
            bits = (bits << 8) | bytes[BigEndian ? i : sizeof(T) - 1 - i];
        return fromBits<T>(bits);
    }

    template <typename T>
    static void store(T value, unsigned char* bytes)
    {
        static_assert(sizeof(T) <= 8, "at most 8 bytes");
        unsigned long long bits = toBits(value);
        for (unsigned int i = 0; i < sizeof(T); ++i, bits >>= 8)
            bytes[BigEndian ? sizeof(T) - 1 - i : i] = static_cast<unsigned char>(bits & 0xFF);
    }

private:
    // The low sizeof(T) bytes of `bits`, laid out as this machine keeps a T.
    template <typename T>
    static T fromBits(unsigned long long bits)
    {
        unsigned char native[sizeof(T)];
        for (unsigned int i = 0; i < sizeof(T); ++i, bits >>= 8)
            native[nativeIndex(i, sizeof(T))] = static_cast<unsigned char>(bits & 0xFF);
        T value;
        std::memcpy(&value, native, sizeof(T));
        return value;
    }

    template <typename T>
    static unsigned long long toBits(T value)
    {
        unsigned char native[sizeof(T)];
        std::memcpy(native, &value, sizeof(T));
        unsigned long long bits = 0;
        for (unsigned int i = sizeof(T); i-- > 0;)
            bits = (bits << 8) | native[nativeIndex(i, sizeof(T))];
        return bits;
    }

    // Where this machine keeps the byte of significance `i` (0 least) of an n-byte value.
    static unsigned int nativeIndex(unsigned int i, unsigned int n)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return n - 1 - i;
#else
        (void)n;
        return i;
#endif
    }
};

} // namespace DororoDire

#endif
