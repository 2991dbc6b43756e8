// libFuzzer target for the MrSID support's text encodings: the UTF-8 and UTF-32 converters,
// the wide and UTF-8 string conversions, the file-name Base64 and hexadecimal decoding.
//
// Run:           scripts/fuzz.sh -t 600 text
//
// Input: byte 0 scales the room given to the converters' targets (0 none ... 255 all they could
// need); the rest is the text. Every buffer is a heap block of exactly its size, so a read or write
// past a range's end is caught. Whatever converts must convert back to what it came from.

#include "mrsid/lt_binToXXX.h"
#include "mrsid/lt_stringUtils.h"
#include "platform/ConvertUTF.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace DororoDire;

namespace {

// Reports which property failed and aborts, which libFuzzer records as a crash with its input.
// Unlike assert, it stays active when NDEBUG is defined.
void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "text_fuzz: %s\n", what);
        std::abort();
    }
}

// Allocates n elements that the caller owns, left uninitialised for the arithmetic types used
// here. A count of zero still gives one element, while the callers go on passing zero as the room.
template <typename T>
std::unique_ptr<T[]> block(std::size_t n)
{
    return std::unique_ptr<T[]>(new T[n == 0 ? 1 : n]);
}

std::size_t scaled(std::size_t most, unsigned scale)
{
    // Multiplies before dividing, since scale / 255 alone would be 0 for every scale below 255.
    // With most 10 and scale 128 the room is 1280 / 255 = 5.
    return most * scale / 255;
}

void utf8ToUtf32(UTF8 const* text, std::size_t n, unsigned scale)
{
    // Each code point takes at least one UTF-8 byte, so n elements are enough for the full text
    // and a smaller scale can make the target run out midway.
    std::size_t const room = scaled(n, scale);
    auto out = block<UTF32>(room);
    UTF8 const* source = text;
    UTF32* target = out.get();
    ConversionResult const result = ConvertUTF8toUTF32(&source, text + n, &target, out.get() + room, strictConversion);
    check(source >= text && source <= text + n, "UTF-8 source pointer out of range");
    check(target >= out.get() && target <= out.get() + room, "UTF-32 target pointer out of range");
    // Success and a fully consumed source must go together: a full target or an ill-formed
    // sequence has to leave source short of the end. Empty text counts as converted.
    check((result == conversionOK) == (source == text + n), "UTF-8 result disagrees with the source left");

    // The code points written give back exactly the bytes consumed.
    std::size_t const count = static_cast<std::size_t>(target - out.get());
    std::size_t const consumed = static_cast<std::size_t>(source - text);
    // A code point needs at most four UTF-8 bytes, so this pass cannot run out of room, even when
    // the first one stopped early.
    auto again = block<UTF8>(4 * count);
    UTF32 const* wide = out.get();
    UTF8* bytes = again.get();
    check(ConvertUTF32toUTF8(&wide, out.get() + count, &bytes, again.get() + 4 * count, strictConversion) ==
              conversionOK,
          "converted code points do not convert back");
    // Exact equality can be demanded because a code point has only one well-formed UTF-8 encoding.
    // It also proves that source stopped between characters: C3 A9 is consumed as two bytes or not
    // at all.
    check(static_cast<std::size_t>(bytes - again.get()) == consumed &&
              std::memcmp(again.get(), text, consumed) == 0,
          "UTF-8 round trip differs");
}

void utf32ToUtf8(UTF8 const* data, std::size_t n, unsigned scale)
{
    // One to three trailing bytes are dropped, so 10 bytes give 2 words. The copy below also gives
    // the words proper alignment; their values follow the machine's byte order.
    std::size_t const words = n / 4;
    auto text = block<UTF32>(words);
    std::memcpy(text.get(), data, words * 4);
    std::size_t const room = scaled(4 * words, scale);
    auto out = block<UTF8>(room);
    UTF32 const* source = text.get();
    UTF8* target = out.get();
    ConversionResult const result =
        ConvertUTF32toUTF8(&source, text.get() + words, &target, out.get() + room, strictConversion);
    check(source >= text.get() && source <= text.get() + words, "UTF-32 source pointer out of range");
    check(target >= out.get() && target <= out.get() + room, "UTF-8 target pointer out of range");
    check((result == conversionOK) == (source == text.get() + words), "UTF-32 result disagrees with the source left");

    std::size_t const written = static_cast<std::size_t>(target - out.get());
    std::size_t const consumed = static_cast<std::size_t>(source - text.get());
    // Sized without slack: each consumed word must come back as exactly one code point.
    auto again = block<UTF32>(consumed);
    UTF8 const* bytes = out.get();
    UTF32* wide = again.get();
    check(ConvertUTF8toUTF32(&bytes, out.get() + written, &wide, again.get() + consumed, strictConversion) ==
              conversionOK,
          "written UTF-8 does not convert back");
    check(static_cast<std::size_t>(wide - again.get()) == consumed &&
              std::memcmp(again.get(), text.get(), consumed * 4) == 0,
          "UTF-32 round trip differs");
}

void stringConversions(std::string const& text)
{
    // Stops at the first ill-formed byte or the first zero: what comes back is a prefix.
    std::unique_ptr<wchar_t[]> const wide(LTStringUtils::UTF8ToWide(text.c_str()));
    check(wide != nullptr, "UTF8ToWide failed");
    std::unique_ptr<char[]> const utf8(LTStringUtils::WideToUTF8(wide.get()));
    check(utf8 != nullptr, "WideToUTF8 failed");
    std::size_t const length = std::strlen(utf8.get());
    check(length <= text.size() && std::memcmp(utf8.get(), text.data(), length) == 0,
          "UTF-8 through wide text is not a prefix");
    // Unlike the pair above, this one must return the whole text, since string equality also
    // covers embedded zeros and ill-formed bytes.
    check(LTStringUtils::tostr(LTStringUtils::towcs(text)) == text, "towcs and tostr differ");
}

void base64(char const* text, std::size_t n)
{
    // Four characters carry three bytes, rounded down: 7 characters leave room for 5 bytes.
    auto decoded = block<unsigned char>(n * 3 / 4);
    int const bytes = LTBinToXXX::decode64(text, text + n, decoded.get());
    check(bytes >= 0 && static_cast<std::size_t>(bytes) <= n * 3 / 4, "decode64 count out of range");
    std::size_t const size = static_cast<std::size_t>(bytes);
    // Rounds up to whole groups of four characters: 5 bytes give 7 / 3 = 2 groups, so 8
    // characters. The round trip starts from the decoded bytes because the fuzzed text need not be
    // in the form the encoder writes.
    auto encoded = block<char>((size + 2) / 3 * 4);
    int const chars = LTBinToXXX::encode64(decoded.get(), decoded.get() + size, encoded.get());
    check(static_cast<std::size_t>(chars) == (size + 2) / 3 * 4, "encode64 count");
    auto again = block<unsigned char>(size);
    check(LTBinToXXX::decode64(encoded.get(), encoded.get() + chars, again.get()) == bytes &&
              std::memcmp(again.get(), decoded.get(), size) == 0,
          "Base64 round trip differs");
}

void hexadecimal(char const* text, std::size_t n)
{
    auto bytes = block<unsigned char>(n / 2);
    LTBinToXXX::hex2bin(text, text + n, bytes.get());
    // Two digits per byte with no room for a terminator; for an odd n, such as 5, this is 4. As
    // with Base64, bytes are compared rather than text.
    auto hex = block<char>(n / 2 * 2);
    LTBinToXXX::bin2hex(bytes.get(), bytes.get() + n / 2, hex.get());
    auto again = block<unsigned char>(n / 2);
    LTBinToXXX::hex2bin(hex.get(), hex.get() + n / 2 * 2, again.get());
    check(std::memcmp(again.get(), bytes.get(), n / 2) == 0, "hexadecimal round trip differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    unsigned const scale = data[0];
    std::size_t const n = size - 1;
    // The copy has no terminating zero, so the helpers get its length or end; only the string
    // built for stringConversions can be passed on as a C string.
    auto text = block<UTF8>(n);
    std::memcpy(text.get(), data + 1, n);
    utf8ToUtf32(text.get(), n, scale);
    utf32ToUtf8(text.get(), n, scale);
    stringConversions(std::string(reinterpret_cast<char const*>(text.get()), n));
    base64(reinterpret_cast<char const*>(text.get()), n);
    hexadecimal(reinterpret_cast<char const*>(text.get()), n);
    return 0;
}
