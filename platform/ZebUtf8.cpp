// UTF-8 to and from the platform's wide text.
#include "platform/ZebUtf8.h"

// Converts between UTF-8 bytes and wide text holding one code point per character, which is why
// wchar_t must have 32 bits. ZebUtf8ToWide decodes repeatedly with ZebUtf8DecodeOne, and
// ZebWideToUtf8 encodes with ZebUtf8Append. Neither conversion fails on bad input: what cannot be
// converted becomes U+FFFD.
static_assert(sizeof(wchar_t) == 4, "wide text holds 32-bit characters");

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

} // namespace

// Returns the bytes used, 0 when the input ends inside a sequence that is valid so far, or -1 when
// it is malformed. codePoint is set only for a positive result.
int ZebUtf8DecodeOne(const unsigned char* bytes, std::size_t available, char32_t& codePoint)
{
    if (available == 0)
        return 0;
    unsigned char lead = bytes[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length;
    char32_t value;
    char32_t least;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; leads
    // above 0xF4 would pass 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= available)
            return 0;
        if (!continuation(bytes[i]))
            return -1;
        // Each byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80 with value 0 below 0x800, and surrogates.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    codePoint = value;
    return length;
}

void ZebUtf8Append(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::wstring ZebUtf8ToWide(const char* bytes, std::size_t length)
{
    std::wstring out;
    if (bytes == nullptr)
        return out;
    // Enough for any input, since each character uses up at least one byte.
    out.reserve(length);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < length) {
        char32_t c;
        int used = ZebUtf8DecodeOne(p + i, length - i, c);
        if (used <= 0) {
            c = kReplacement;
            // Skips one byte only, so a valid character right after a broken sequence is kept: E2
            // 82 41 gives two U+FFFD and then "A".
            used = 1;
        }
        out.push_back(static_cast<wchar_t>(c));
        i += static_cast<std::size_t>(used);
    }
    return out;
}

std::string ZebWideToUtf8(const wchar_t* text, std::size_t length)
{
    std::string out;
    if (text == nullptr)
        return out;
    // Only a starting size, as a character may need up to four bytes.
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        ZebUtf8Append(out, static_cast<char32_t>(text[i]));
    return out;
}
