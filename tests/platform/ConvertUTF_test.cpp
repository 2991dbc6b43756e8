// The UTF-8 and UTF-32 converters: every scalar value against glibc's iconv, well-formedness,
// result codes, both start pointers, and the target end never written.

#include "TestSupport.h"
#include "platform/ConvertUTF.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

// Every Unicode scalar value: all code points but the surrogates.
std::vector<UTF32> scalarValues()
{
    std::vector<UTF32> values;
    // Leaves out U+D800 to U+DFFF, so 0x110000 - 0x800 = 1,112,064 values remain, in ascending
    // order.
    for (UTF32 c = 0; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            values.push_back(c);
    return values;
}

// The UTF-8 form of `text` made by the C library's iconv.
std::vector<UTF8> iconvUtf8(std::vector<UTF32> const& text)
{
    // The byte order is named so that it matches the bytes laid out by hand below, and so that
    // U+FEFF in the text is converted as a character and not taken for a byte order mark.
    iconv_t const cd = iconv_open("UTF-8", "UTF-32LE");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<char> in(text.size() * 4);
    // Low byte first whatever the host's own order: 0x1F600 becomes 00 F6 01 00.
    for (std::size_t i = 0; i < text.size(); ++i)
        for (int k = 0; k < 4; ++k)
            in[4 * i + k] = static_cast<char>(text[i] >> (8 * k));
    // UTF-8 needs at most four bytes for a scalar value, so the output cannot run out of room.
    std::vector<char> out(text.size() * 4);
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1)) << errno;
    iconv_close(cd);
    // iconv lowers outLeft by each byte it writes, so the difference is the length actually used.
    return std::vector<UTF8>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() - outLeft));
}

// Converts the whole range to UTF-8, compares it with iconv's bytes, then converts those bytes
// back and compares with the start. Both calls pass the address of their start pointers, which the
// converter moves on to where it stopped.
TEST(ConvertUTF, EveryScalarValueMatchesIconvBothWays)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::vector<UTF32> const text = scalarValues();
    std::vector<UTF8> const expected = iconvUtf8(text);
    ASSERT_FALSE(expected.empty());

    // Sized to the exact length, 128 x 1 + 1920 x 2 + 61440 x 3 + 1048576 x 4 = 4382592 bytes. An
    // encoding that is too long ends in targetExhausted, and one that is too short leaves target
    // before the end.
    std::vector<UTF8> utf8(expected.size());
    UTF32 const* source = text.data();
    UTF8* target = utf8.data();
    ASSERT_EQ(ConvertUTF32toUTF8(&source, text.data() + text.size(), &target, utf8.data() + utf8.size(),
                                 strictConversion),
              conversionOK);
    EXPECT_EQ(source, text.data() + text.size());
    EXPECT_EQ(target, utf8.data() + utf8.size());
    EXPECT_TRUE(utf8 == expected);

    std::vector<UTF32> back(text.size());
    UTF8 const* bytes = utf8.data();
    UTF32* wide = back.data();
    ASSERT_EQ(ConvertUTF8toUTF32(&bytes, utf8.data() + utf8.size(), &wide, back.data() + back.size(),
                                 strictConversion),
              conversionOK);
    EXPECT_EQ(bytes, utf8.data() + utf8.size());
    EXPECT_EQ(wide, back.data() + back.size());
    EXPECT_TRUE(back == text);
}

// Sequences after the prefix "a": the result, the code points written and the bytes consumed.
TEST(ConvertUTF, Utf8WellFormednessTable)
{
    struct Case {
        std::string bytes;
        ConversionResult result;
        std::vector<UTF32> written;
        std::size_t consumed;
    };
    // The accepted rows are the first and last code points of the two-, three- and four-byte
    // forms, and the neighbours of the surrogate gap; ED 9F BF gives 0xD000 + 0x7C0 + 0x3F =
    // 0xD7FF. A cut sequence is exhausted only while more bytes could still complete it: E2 82
    // could, but E0 80 could not, since E0 needs a second byte of at least A0.
    Case const cases[] = {
        {"a\xc2\x80", conversionOK, {'a', 0x80}, 3},
        {"a\xdf\xbf", conversionOK, {'a', 0x7FF}, 3},
        {"a\xe0\xa0\x80", conversionOK, {'a', 0x800}, 4},
        {"a\xed\x9f\xbf", conversionOK, {'a', 0xD7FF}, 4},
        {"a\xee\x80\x80", conversionOK, {'a', 0xE000}, 4},
        {"a\xef\xbf\xbf", conversionOK, {'a', 0xFFFF}, 4},
        {"a\xf0\x90\x80\x80", conversionOK, {'a', 0x10000}, 5},
        {"a\xf4\x8f\xbf\xbf", conversionOK, {'a', 0x10FFFF}, 5},
        {std::string("a\0b", 3), conversionOK, {'a', 0, 'b'}, 3},
        {"a\xc0\x80", sourceIllegal, {'a'}, 1},         // overlong NUL
        {"a\xc1\xbf", sourceIllegal, {'a'}, 1},
        {"a\xe0\x9f\xbf", sourceIllegal, {'a'}, 1},     // overlong three-byte form
        {"a\xf0\x8f\xbf\xbf", sourceIllegal, {'a'}, 1}, // overlong four-byte form
        {"a\xed\xa0\x80", sourceIllegal, {'a'}, 1},     // surrogate U+D800
        {"a\xed\xbf\xbf", sourceIllegal, {'a'}, 1},     // surrogate U+DFFF
        {"a\xf4\x90\x80\x80", sourceIllegal, {'a'}, 1}, // U+110000
        {"a\xf5\x80\x80\x80", sourceIllegal, {'a'}, 1},
        {"a\xff", sourceIllegal, {'a'}, 1},
        {"a\x80", sourceIllegal, {'a'}, 1},
        {"a\xe2\x82" "b", sourceIllegal, {'a'}, 1},     // cut by an ASCII byte
        {"a\xe2\x82", sourceExhausted, {'a'}, 1},       // cut by the end of the source
        {"a\xf0\x9f\x98", sourceExhausted, {'a'}, 1},
        {"a\xf0", sourceExhausted, {'a'}, 1},
        {"a\xe0\x80", sourceIllegal, {'a'}, 1},         // ill-formed before the end comes
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "case of " << c.bytes.size() << " bytes, consumed " << c.consumed);
        std::vector<UTF8> const in(c.bytes.begin(), c.bytes.end());
        // A byte yields at most one code point, so one element more than the input always leaves a
        // marker behind the output. The marker lies above 0x10FFFF and cannot be mistaken for a
        // converted character.
        std::vector<UTF32> out(in.size() + 1, 0xAAAAAAAAu);
        UTF8 const* source = in.data();
        UTF32* target = out.data();
        EXPECT_EQ(ConvertUTF8toUTF32(&source, in.data() + in.size(), &target, out.data() + out.size(),
                                     strictConversion),
                  c.result);
        EXPECT_EQ(static_cast<std::size_t>(source - in.data()), c.consumed);
        // Stops the test on a wrong count, because the comparisons below take their range and
        // index from the expected one.
        ASSERT_EQ(static_cast<std::size_t>(target - out.data()), c.written.size());
        EXPECT_EQ(std::vector<UTF32>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.written.size())),
                  c.written);
        EXPECT_EQ(out[c.written.size()], 0xAAAAAAAAu); // nothing past what was converted
    }

    // Lenient conversion lets surrogates through in three-byte form, both ways.
    std::vector<UTF8> const surrogate = {0xED, 0xA0, 0x80};
    // A single variable serves as a target of one element. ED A0 80 decodes to 0xD000 + (0x20 <<
    // 6) = 0xD800.
    UTF32 value = 0;
    UTF8 const* source = surrogate.data();
    UTF32* target = &value;
    EXPECT_EQ(ConvertUTF8toUTF32(&source, source + 3, &target, target + 1, lenientConversion), conversionOK);
    EXPECT_EQ(value, 0xD800u);
    UTF8 encoded[3] = {};
    UTF32 const* wide = &value;
    UTF8* bytes = encoded;
    EXPECT_EQ(ConvertUTF32toUTF8(&wide, wide + 1, &bytes, encoded + 3, lenientConversion), conversionOK);
    EXPECT_EQ(std::vector<UTF8>(encoded, encoded + 3), surrogate);
}

// Refused are both ends of the surrogate range and values above 0x10FFFF; the noncharacter U+FFFE
// still converts.
TEST(ConvertUTF, Utf32Refusals)
{
    struct Case {
        UTF32 c;
        ConversionResult result;
    };
    Case const cases[] = {{0xD800, sourceIllegal}, {0xDFFF, sourceIllegal}, {0x110000, sourceIllegal},
                          {0xFFFFFFFF, sourceIllegal}, {0x10FFFF, conversionOK}, {0xFFFE, conversionOK}};
    for (Case const& c : cases) {
        // The leading 'a' converts first, so a refusal must leave source at index 1, on the
        // refused value and not behind it.
        UTF32 const in[] = {'a', c.c};
        UTF8 out[8] = {};
        UTF32 const* source = in;
        UTF8* target = out;
        EXPECT_EQ(ConvertUTF32toUTF8(&source, in + 2, &target, out + 8, strictConversion), c.result) << c.c;
        EXPECT_EQ(source - in, c.result == conversionOK ? 2 : 1) << c.c;
    }
}

// A target one unit too small stops before the character that does not fit, writes nothing at or
// past its end, and leaves both pointers at that character.
TEST(ConvertUTF, TargetEndIsNeverWritten)
{
    // One character of each UTF-8 length, one to four bytes, matching sizes.
    UTF32 const text[] = {'a', 0xE9, 0x6771, 0x1F600};
    std::size_t const sizes[] = {1, 2, 3, 4};
    // Bytes taken by the characters before the current one: 0, 1, 3, then 6.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // With i = 2 and room = 2 the target may hold five bytes: three are filled by the first
        // two characters, and the three-byte one must not be started.
        for (std::size_t room = 0; room < sizes[i]; ++room) {
            // Room for the earlier characters and `room` bytes of this one, then a guard byte.
            std::vector<UTF8> out(offset + room + 1, 0x55);
            UTF32 const* source = text;
            UTF8* target = out.data();
            EXPECT_EQ(ConvertUTF32toUTF8(&source, text + 4, &target, out.data() + offset + room, strictConversion),
                      targetExhausted);
            EXPECT_EQ(source, text + i);
            EXPECT_EQ(target, out.data() + offset);
            EXPECT_EQ(out.back(), 0x55);
            // Starts at offset, not at the guard, so that a partly written character is caught
            // too.
            for (std::size_t k = offset; k < out.size(); ++k)
                EXPECT_EQ(out[k], 0x55) << "character " << i << " room " << room;
        }
        offset += sizes[i];
    }

    std::vector<UTF8> const utf8 = {'a', 0xF0, 0x9F, 0x98, 0x80, 'b'};
    // The third element lies behind the end passed below and serves as the guard.
    UTF32 out[3] = {0, 0, 0xAAAAAAAAu};
    UTF8 const* source = utf8.data();
    UTF32* target = out;
    EXPECT_EQ(ConvertUTF8toUTF32(&source, utf8.data() + utf8.size(), &target, out + 2, strictConversion),
              targetExhausted);
    // One byte for 'a' and four for U+1F600 were consumed, which leaves source on 'b'.
    EXPECT_EQ(source, utf8.data() + 5);
    EXPECT_EQ(target, out + 2);
    EXPECT_EQ(out[1], 0x1F600u);
    EXPECT_EQ(out[2], 0xAAAAAAAAu);

    // Null pointers and empty ranges change nothing.
    EXPECT_EQ(ConvertUTF8toUTF32(nullptr, nullptr, &target, out + 2, strictConversion), sourceIllegal);
    // Here the start pointers are null but their addresses are not, so this is an empty source and
    // succeeds, unlike the null address above.
    UTF8 const* none = nullptr;
    UTF32* noTarget = nullptr;
    EXPECT_EQ(ConvertUTF8toUTF32(&none, nullptr, &noTarget, nullptr, strictConversion), conversionOK);
    // The target is already full from the conversion above, yet an empty source needs no room.
    EXPECT_EQ(ConvertUTF8toUTF32(&source, source, &target, out + 2, strictConversion), conversionOK);
    // One byte, 'b', is left and the target has no room at all, so source must stay where it is.
    EXPECT_EQ(ConvertUTF8toUTF32(&source, source + 1, &noTarget, nullptr, strictConversion), targetExhausted);
    EXPECT_EQ(source, utf8.data() + 5);
}

} // namespace
