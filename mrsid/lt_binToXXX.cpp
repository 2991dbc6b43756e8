// Bytes to hexadecimal text and to a Base64 that suits file names, and back.
#include "mrsid/lt_binToXXX.h"

#include <cstddef>

namespace DororoDire {

namespace {

// Converts bytes to hexadecimal or Base64 text and back, straight between buffers the caller
// supplies and with no state kept between calls. The encoders cut the bytes into groups of 4 or 6
// bits and use each as an index into a digit table; the decoders turn each character back into its
// bits through hexValue or base64Value. Those two report no errors, so malformed text still
// decodes to some bytes. Each conversion takes its length from lengthOf, which makes an unusable
// range empty.
constexpr char kHexDigits[] = "0123456789ABCDEF";
// A character's position is its value, so the order must agree with the ranges in base64Value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
constexpr char kPad = '_';

unsigned hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

unsigned base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0' + 52);
    if (c == '-' || c == '+')
        return 62;
    if (c == '.' || c == '/')
        return 63;
    // The value of 'A' too, so a padding character in the middle of the text decodes like an 'A'.
    return 0;
}

bool isPadding(char c)
{
    return c == kPad || c == '=';
}

// The length of [begin, end), 0 for a null or reversed range.
template <typename T>
std::size_t lengthOf(T const* begin, T const* end)
{
    return begin != nullptr && end != nullptr && begin < end ? static_cast<std::size_t>(end - begin) : 0;
}

} // namespace

void LTBinToXXX::bin2hex(unsigned char const* begin, unsigned char const* end, char* out)
{
    std::size_t const n = lengthOf(begin, end);
    for (std::size_t i = 0; i < n; ++i) {
        *out++ = kHexDigits[begin[i] >> 4];
        *out++ = kHexDigits[begin[i] & 0x0F];
    }
}

void LTBinToXXX::hex2bin(char const* begin, char const* end, unsigned char* out)
{
    std::size_t const pairs = lengthOf(begin, end) / 2;
    for (std::size_t i = 0; i < pairs; ++i)
        out[i] = static_cast<unsigned char>((hexValue(begin[2 * i]) << 4) | hexValue(begin[2 * i + 1]));
}

int LTBinToXXX::encode64(unsigned char const* begin, unsigned char const* end, char* out)
{
    std::size_t const n = lengthOf(begin, end);
    char* const start = out;
    std::size_t i = 0;
    // Three bytes make four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46, written "TWFu".
    for (; i + 3 <= n; i += 3) {
        unsigned const b0 = begin[i], b1 = begin[i + 1], b2 = begin[i + 2];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 << 4) & 63) | (b1 >> 4)];
        *out++ = kAlphabet[((b1 << 2) & 63) | (b2 >> 6)];
        *out++ = kAlphabet[b2 & 63];
    }
    // One byte left over fills two characters, the second with four zero bits at its end: 4D
    // becomes "TQ__".
    if (n - i == 1) {
        unsigned const b0 = begin[i];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[(b0 << 4) & 63];
        *out++ = kPad;
        *out++ = kPad;
    } else if (n - i == 2) {
        unsigned const b0 = begin[i], b1 = begin[i + 1];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 << 4) & 63) | (b1 >> 4)];
        *out++ = kAlphabet[(b1 << 2) & 63];
        *out++ = kPad;
    }
    return static_cast<int>(out - start);
}

int LTBinToXXX::decode64(char const* begin, char const* end, unsigned char* out)
{
    std::size_t n = lengthOf(begin, end);
    while (n > 0 && isPadding(begin[n - 1]))
        --n;
    unsigned char* const start = out;
    std::size_t i = 0;
    // The casts keep the low 8 bits, dropping those of c1 and c2 that already went into the byte
    // before.
    for (; i + 4 <= n; i += 4) {
        unsigned const c0 = base64Value(begin[i]), c1 = base64Value(begin[i + 1]);
        unsigned const c2 = base64Value(begin[i + 2]), c3 = base64Value(begin[i + 3]);
        *out++ = static_cast<unsigned char>((c0 << 2) | (c1 >> 4));
        *out++ = static_cast<unsigned char>((c1 << 4) | (c2 >> 2));
        *out++ = static_cast<unsigned char>((c2 << 6) | c3);
    }
    // Two characters carry one whole byte and three carry two: "TQ" gives 19 and 16, hence 76 | 1
    // = 4D.
    if (n - i >= 2) {
        unsigned const c0 = base64Value(begin[i]), c1 = base64Value(begin[i + 1]);
        *out++ = static_cast<unsigned char>((c0 << 2) | (c1 >> 4));
        if (n - i == 3)
            *out++ = static_cast<unsigned char>((c1 << 4) | (base64Value(begin[i + 2]) >> 2));
    }
    return static_cast<int>(out - start);
}

} // namespace DororoDire
