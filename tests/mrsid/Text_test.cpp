// String utilities and text encodings: case-blind comparison, narrow and wide conversions,
// UTF-8 against iconv's UTF-32LE, hexadecimal and the file-name Base64 against Python.

#include "MrSidTestSupport.h"

#include "mrsid/lt_binToXXX.h"
#include "mrsid/lt_stringUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Text_test {

using namespace DororoDire;

namespace {

std::vector<unsigned char> readFile(std::string const& name)
{
    std::ifstream in(VellTest::dataFile(name), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> bytesOf(std::string const& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Text in a heap block of exactly its size, so that the sanitizers see any read past its end.
std::unique_ptr<char[]> exact(std::string const& s)
{
    std::unique_ptr<char[]> block(new char[s.size() == 0 ? 1 : s.size()]);
    std::memcpy(block.get(), s.data(), s.size());
    return block;
}

std::string encode(std::vector<unsigned char> const& bytes)
{
    std::vector<char> out((bytes.size() + 2) / 3 * 4);
    int const n = LTBinToXXX::encode64(bytes.data(), bytes.data() + bytes.size(), out.data());
    return std::string(out.data(), static_cast<std::size_t>(n));
}

std::vector<unsigned char> decode(std::string const& text)
{
    auto const in = exact(text);
    std::vector<unsigned char> out(text.size() * 3 / 4 + 1);
    int const n = LTBinToXXX::decode64(in.get(), in.get() + text.size(), out.data());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(LTStringUtils, ComparisonAndCase)
{
    EXPECT_EQ(LTStringUtils::compare_no_case("MrSID", "mrsid"), 0);
    EXPECT_EQ(LTStringUtils::compare_no_case(std::string("MrSID"), std::string("mrsid")), 0);
    EXPECT_EQ(LTStringUtils::compare_no_case(std::wstring(L"MrSID"), std::wstring(L"mrsid")), 0);
    EXPECT_NE(LTStringUtils::compare_no_case(L"MrSID", L"mrsid"), 0); // the wide-pointer form keeps case
    EXPECT_LT(LTStringUtils::compare_no_case("abc", "ABD"), 0);
    EXPECT_GT(LTStringUtils::compare_no_case("b", nullptr), 0); // null reads as empty
    EXPECT_EQ(LTStringUtils::compare_no_case(static_cast<wchar_t const*>(nullptr), L""), 0);

    EXPECT_EQ(LTStringUtils::toUpper("MrSid 3.x"), "MRSID 3.X");
    EXPECT_EQ(LTStringUtils::toLower("MrSid 3.X"), "mrsid 3.x");
    EXPECT_EQ(LTStringUtils::toUpper(L"MrSid 3.x"), L"MRSID 3.X");
    EXPECT_EQ(LTStringUtils::toLower(static_cast<wchar_t const*>(nullptr)), L"");
    EXPECT_EQ(LTStringUtils::toUpper(static_cast<char const*>(nullptr)), "");
}

TEST(LTStringUtils, NarrowWideAndNumbers)
{
    // Bytes become signed wide values and back through their low eight bits.
    std::wstring const wide = LTStringUtils::towcs("\xe9" "a");
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(static_cast<long>(wide[0]), -23);
    EXPECT_EQ(wide[1], L'a');
    EXPECT_EQ(LTStringUtils::tostr(L"\u00e9"), "\xe9");
    EXPECT_EQ(LTStringUtils::tostr(wide), "\xe9" "a");
    EXPECT_EQ(LTStringUtils::tostr(std::wstring(L"a\u0141")), "aA"); // U+0141 keeps 0x41
    // Embedded zeros travel in the string forms.
    EXPECT_EQ(LTStringUtils::towcs(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(LTStringUtils::towcs(static_cast<char const*>(nullptr)), L"");
    EXPECT_EQ(LTStringUtils::tostr(static_cast<wchar_t const*>(nullptr)), "");
    EXPECT_EQ(LTStringUtils::towcs(L"x"), L"x");
    EXPECT_EQ(LTStringUtils::tostr("x"), "x");

    std::string s;
    LTStringUtils::itoa(-42, s);
    EXPECT_EQ(s, "-42");
    std::wstring w;
    LTStringUtils::itoa(-2147483647 - 1, w);
    EXPECT_EQ(w, L"-2147483648");
    EXPECT_EQ(LTStringUtils::itoa(7), "7");
    EXPECT_EQ(LTStringUtils::atol(std::string("12abc")), 12);
    EXPECT_EQ(LTStringUtils::atol(std::wstring(L"-9")), -9);
    EXPECT_EQ(LTStringUtils::atod(std::string("")), 0.0);
    EXPECT_EQ(LTStringUtils::atod(std::wstring(L"2.5e1x")), 25.0);

    std::unique_ptr<char[]> const copy(LTStringUtils::NativeToUTF8("caf\xc3\xa9"));
    EXPECT_STREQ(copy.get(), "caf\xc3\xa9");
    std::unique_ptr<char[]> const back(LTStringUtils::UTF8ToNative(copy.get()));
    EXPECT_STREQ(back.get(), "caf\xc3\xa9");
    EXPECT_EQ(LTStringUtils::NativeToUTF8(nullptr), nullptr);
    EXPECT_EQ(LTStringUtils::WideToUTF8(nullptr), nullptr);
    EXPECT_EQ(LTStringUtils::UTF8ToWide(nullptr), nullptr);
}

// A UTF-8 file of accented letters, CJK and U+1F600 gives the code points iconv gives, and they
// give the same bytes back.
TEST(LTStringUtils, Utf8MatchesIconv)
{
    std::vector<unsigned char> const utf8 = readFile("mrsid/text-utf8.txt");
    std::vector<unsigned char> const utf32 = readFile("mrsid/text-utf32le.bin");
    ASSERT_FALSE(utf8.empty());
    ASSERT_EQ(utf32.size() % 4, 0u);
    std::vector<wchar_t> expected;
    for (std::size_t i = 0; i < utf32.size(); i += 4)
        expected.push_back(static_cast<wchar_t>(utf32[i] | utf32[i + 1] << 8 | utf32[i + 2] << 16 |
                                                static_cast<std::uint32_t>(utf32[i + 3]) << 24));

    std::string const text(utf8.begin(), utf8.end());
    std::unique_ptr<wchar_t[]> const wide(LTStringUtils::UTF8ToWide(text.c_str()));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide.get()), std::wstring(expected.begin(), expected.end()));

    std::unique_ptr<char[]> const back(LTStringUtils::WideToUTF8(wide.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back.get()), text);
}

TEST(LTStringUtils, IllFormedTextGivesThePrefix)
{
    struct Case {
        char const* utf8;
        std::wstring prefix;
    };
    Case const cases[] = {
        {"ab\xf0\x9f\x98", L"ab"},          // U+1F600 cut after three of its four bytes
        {"ab\xf0\x9f", L"ab"},
        {"ab\xf0", L"ab"},
        {"caf\xc3", L"caf"},                // U+00E9 cut after its first byte
        {"\xe6\x9d\xb1\xe4\xba", L"\u6771"}, // the second CJK character cut
        {"a\xc0\xafz", L"a"},               // overlong '/'
        {"a\xed\xa0\x80z", L"a"},           // a surrogate
        {"a\xf4\x90\x80\x80z", L"a"},       // past U+10FFFF
        {"a\x80z", L"a"},                   // a stray continuation byte
        {"\xc3\xa9\xc3z", L"\u00e9"},       // a lead byte followed by ASCII
    };
    for (Case const& c : cases) {
        std::unique_ptr<wchar_t[]> const wide(LTStringUtils::UTF8ToWide(c.utf8));
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::wstring(wide.get()), c.prefix) << c.utf8;
        // What follows the prefix is zeros up to the buffer's end.
        std::size_t const n = std::strlen(c.utf8);
        for (std::size_t i = c.prefix.size(); i <= n; ++i)
            EXPECT_EQ(wide[i], L'\0') << c.utf8 << " at " << i;
    }

    // Characters above U+FFFF take four bytes each, and all of them fit.
    std::wstring const grins(40, static_cast<wchar_t>(0x1F600));
    std::unique_ptr<char[]> const utf8(LTStringUtils::WideToUTF8(grins.c_str()));
    ASSERT_EQ(std::strlen(utf8.get()), 160u);
    EXPECT_EQ(std::string(utf8.get(), 4), "\xf0\x9f\x98\x80");

    // Wide values that are no characters end the text there.
    wchar_t const bad[][4] = {{L'a', static_cast<wchar_t>(0xD800), L'b', 0},
                              {L'a', static_cast<wchar_t>(0x110000), L'b', 0},
                              {L'a', static_cast<wchar_t>(-23), L'b', 0}};
    for (auto const& w : bad) {
        std::unique_ptr<char[]> const out(LTStringUtils::WideToUTF8(w));
        EXPECT_STREQ(out.get(), "a");
    }
    std::unique_ptr<char[]> const e(LTStringUtils::WideToUTF8(L"\u00e9"));
    EXPECT_EQ(std::string(e.get(), 3), std::string("\xc3\xa9\0", 3));
}

TEST(LTBinToXXX, HexadecimalEdges)
{
    unsigned char const bytes[] = {0x0A, 0xFF};
    char hex[4];
    LTBinToXXX::bin2hex(bytes, bytes + 2, hex);
    EXPECT_EQ(std::string(hex, 4), "0AFF");

    struct Case {
        std::string text;
        std::vector<unsigned char> bytes;
    };
    Case const cases[] = {
        {"0aff", {0x0A, 0xFF}},
        {"0AfF7", {0x0A, 0xFF}}, // a last odd digit is ignored
        {"", {}},
        {"g1", {0x01}},          // characters that are no digits count as 0
        {"1g", {0x10}},
        {"  ", {0x00}},
    };
    for (Case const& c : cases) {
        auto const in = exact(c.text);
        std::vector<unsigned char> out(c.text.size() / 2);
        LTBinToXXX::hex2bin(in.get(), in.get() + c.text.size(), out.data());
        EXPECT_EQ(out, c.bytes) << c.text;
    }
    // Null and reversed ranges convert nothing.
    unsigned char untouched = 0x5A;
    LTBinToXXX::hex2bin(nullptr, nullptr, &untouched);
    LTBinToXXX::hex2bin(hex + 4, hex, &untouched);
    EXPECT_EQ(untouched, 0x5A);
}

TEST(LTBinToXXX, Base64Edges)
{
    struct EncodeCase {
        std::vector<unsigned char> bytes;
        std::string text;
    };
    EncodeCase const encodes[] = {
        {bytesOf("abc"), "YWJj"},
        {bytesOf("ab"), "YWI_"},
        {bytesOf("a"), "YQ__"},
        {{0xFB, 0xFF, 0xBF}, "-.-."},
        {{}, ""},
        {{0x00, 0x00, 0x00, 0x00}, "AAAAAA__"},
    };
    for (EncodeCase const& c : encodes) {
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
    }

    struct DecodeCase {
        std::string text;
        std::vector<unsigned char> bytes;
    };
    DecodeCase const decodes[] = {
        {"YWI_", bytesOf("ab")},
        {"YWI=", bytesOf("ab")}, // standard padding
        {"YWI", bytesOf("ab")},  // no padding
        {"+/+/", {0xFB, 0xFF, 0xBF}}, // standard alphabet
        {"YWJjY", bytesOf("abc")},    // a last group of one character gives nothing
        {"YQ=_=_", bytesOf("a")},     // every padding character at the end is dropped
        {"____", {}},
        {"Y*Jj", {0x60, 0x02, 0x63}}, // a foreign character counts as 0
    };
    for (DecodeCase const& c : decodes)
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
    char untouched = 'x';
    EXPECT_EQ(LTBinToXXX::encode64(nullptr, nullptr, &untouched), 0);
    EXPECT_EQ(LTBinToXXX::decode64(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(untouched, 'x');
}

// encode64 of 1,000 drawn byte strings equals Python's base64 with '-' and '.' and '_' padding,
// and decode64 gives the bytes back.
TEST(LTBinToXXX, Base64MatchesPython)
{
    MrSidTest::OracleSection const oracle = MrSidTest::readOracleSection("strings", "B", "BD");
    int const strings = oracle.count;
    int const block = oracle.block;
    ASSERT_EQ(strings, 1000);
    ASSERT_EQ(static_cast<int>(oracle.digests.size()), strings / block);

    MrSidTest::SplitMix64 rng(oracle.seed + 1);
    MrSidTest::Fnv1a64 digest;
    for (int i = 0; i < strings; ++i) {
        std::size_t const length = rng.next() % 64;
        std::vector<unsigned char> bytes;
        while (bytes.size() < length) {
            std::uint64_t const r = rng.next();
            for (int k = 0; k < 8; ++k)
                bytes.push_back(static_cast<unsigned char>(r >> (8 * k)));
        }
        bytes.resize(length);
        std::string const text = encode(bytes);
        ASSERT_EQ(decode(text), bytes) << "string " << i;
        auto const sample = oracle.samples.find(i);
        if (sample != oracle.samples.end()) {
            std::string hex(2 * bytes.size(), '\0');
            LTBinToXXX::bin2hex(bytes.data(), bytes.data() + bytes.size(), &hex[0]);
            EXPECT_EQ(hex.empty() ? "-" : hex, sample->second.at(1)) << "string " << i;
            EXPECT_EQ(text.empty() ? "-" : text, sample->second.at(2)) << "string " << i;
        }
        std::uint32_t const size = static_cast<std::uint32_t>(text.size());
        unsigned char const sizeBytes[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                            static_cast<unsigned char>(size >> 16),
                                            static_cast<unsigned char>(size >> 24)};
        digest.add(sizeBytes, 4);
        digest.add(text.data(), text.size());
        if ((i + 1) % block == 0) {
            EXPECT_EQ(digest.value(), oracle.digests.at(i / block)) << "block " << i / block;
            digest = MrSidTest::Fnv1a64();
        }
    }
}

} // namespace

} // namespace Text_test
