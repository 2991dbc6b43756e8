// Bytes to hexadecimal text and to a Base64 that suits file names, and back.
#ifndef DORORODIRE_LT_BINTOXXX_H
#define DORORODIRE_LT_BINTOXXX_H

namespace DororoDire {

// Ranges are [begin, end); nothing is read at or past end, and no terminator is written. A null
// or reversed range converts nothing. The caller's output holds what the range can give:
// 2 x the bytes for bin2hex, half the characters for hex2bin, 4 x ceil(bytes / 3) for encode64,
// 3 x characters / 4 rounded down for decode64.
//
// The Base64 alphabet is A-Z, a-z, 0-9, '-' (62) and '.' (63), padded with '_'; the decoder also
// takes the standard '+' and '/', and '=' as padding. Characters of neither alphabet, in
// hexadecimal or Base64 text, count as 0.
class LTBinToXXX {
public:
    // Two upper-case digits per byte, high digit first.
    static void bin2hex(unsigned char const* begin, unsigned char const* end, char* out);
    // One byte from each whole pair of digits, either case; a last odd digit is ignored.
    static void hex2bin(char const* begin, char const* end, unsigned char* out);
    // The number of characters written, a multiple of 4.
    static int encode64(unsigned char const* begin, unsigned char const* end, char* out);
    // Padding at the end is dropped first; a last group of one character gives nothing. The
    // number of bytes written.
    static int decode64(char const* begin, char const* end, unsigned char* out);
};

} // namespace DororoDire

#endif
