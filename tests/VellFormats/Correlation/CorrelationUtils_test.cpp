// Path splitting and joining, line scanning and the byte-order layouts of the record family.
#include "VellFormats/Correlation/CorrelationUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One path with the parts expected from it. The drive has no field because it must come out empty
// for every path.
struct Split {
    char const* path;
    char const* dir;
    char const* fname;
    char const* ext;
};

TEST(SidePaths, SplitpathTakesDirectoryFromLastSlashAndExtensionFromFirstDot)
{
    // The directory comes back without its final slash, except for the root, which is nothing but
    // that slash. The extension keeps its dot. A name without a slash gets "." as its directory,
    // but an empty path gives four empty parts.
    Split const cases[] = {
        {"/d/img.tif", "/d", "img", ".tif"},
        {"/img.tif", "/", "img", ".tif"},       // the root
        {"img.tif", ".", "img", ".tif"},        // no directory at all
        {"/d/a.b.tif", "/d", "a", ".b.tif"},    // the first dot starts the extension
        {"/d/.hidden", "/d", ".hidden", ""},    // a leading dot is no extension
        {"/d/img", "/d", "img", ""},
        {"/d/", "/d", "", ""},                  // a directory is its own directory
        {"/", "/", "", ""},
        {"rel/x.y", "rel", "x", ".y"},
        {"", "", "", ""},
    };
    for (Split const& c : cases) {
        // The buffers start with text so that a part splitpath failed to write would show up as
        // "junk" and not pass for an empty one.
        char drive[kCorrelationPathPartBytes] = "junk";
        char dir[kCorrelationPathPartBytes] = "junk";
        char fname[kCorrelationPathPartBytes] = "junk";
        char ext[kCorrelationPathPartBytes] = "junk";
        splitpath(c.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(fname, c.fname) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    // Any output may be left out.
    char fname[kCorrelationPathPartBytes];
    splitpath("/d/img.tif", nullptr, nullptr, fname, nullptr);
    EXPECT_STREQ(fname, "img");
}

TEST(SidePaths, APathTooLongForThePartBuffersNamesNothing)
{
    // The base name alone has as many characters as a part buffer has bytes, leaving no room for
    // the closing zero. The directory "/" and the extension ".tif" would fit, but they must be
    // emptied too, so that a caller never sees half a path.
    std::string const path = "/" + std::string(kCorrelationPathPartBytes, 'a') + ".tif";
    char dir[kCorrelationPathPartBytes] = "junk";
    char fname[kCorrelationPathPartBytes] = "junk";
    char ext[kCorrelationPathPartBytes] = "junk";
    splitpath(path.c_str(), nullptr, dir, fname, ext);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(fname, "");
    EXPECT_STREQ(ext, "");
}

// The parts handed to makepath and the path they must give; a null pointer stands for a part left
// out.
struct Join {
    char const* dir;
    char const* fname;
    char const* ext;
    char const* expected;
};

TEST(SidePaths, MakepathInsertsOnlyTheSeparatorsThatAreMissing)
{
    // A relative directory gains a leading "./", so "maps" becomes "./maps/", while "." is not
    // doubled and a missing directory adds nothing. A slash that begins the name serves as the
    // separator, so "/a" and "/img" meet with one slash.
    Join const cases[] = {
        {"/a/b", nullptr, nullptr, "/a/b/"},
        {"/a/b/", nullptr, nullptr, "/a/b/"},
        {nullptr, "img", "tfw", "img.tfw"},
        {nullptr, "img", ".tfw", "img.tfw"},
        {"/a/b", "img", ".res", "/a/b/img.res"},
        {"maps", nullptr, nullptr, "./maps/"},
        {".", "img", nullptr, "./img"},
        {"/", "img", ".tab", "/img.tab"},
        {"/a", "/img", ".tab", "/a/img.tab"},
        {"/a", nullptr, ".res", "/a/"},        // an extension without a name is dropped
        {nullptr, nullptr, nullptr, ""},
    };
    for (Join const& c : cases) {
        char out[kCorrelationPathPartBytes] = "junk";
        EXPECT_EQ(makepath(sizeof out, out, nullptr, c.dir, c.fname, c.ext), 0);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(SidePaths, MakepathRefusesAResultThatDoesNotFitAndLeavesTheOutputEmpty)
{
    char out[12] = "junk";
    EXPECT_EQ(makepath(12, out, nullptr, "/d", "img", ".tif"), 0);   // 10 characters and the zero
    EXPECT_STREQ(out, "/d/img.tif");
    // The same path needs 11 bytes with its zero, so a size of 10 fails. The earlier result is
    // cleared as well, so ignoring the return value cannot leave a stale path in use.
    EXPECT_EQ(makepath(10, out, nullptr, "/d", "img", ".tif"), -1);
    EXPECT_STREQ(out, "");
    // With a size of 0 there is no room even for the closing zero, so a failure is the only
    // possible answer.
    EXPECT_EQ(makepath(0, out, nullptr, "/d", nullptr, nullptr), -1);
}

TEST(SideTexts, StrnicmpComparesAPrefixWithoutCaseAndNeverPastAnEnd)
{
    EXPECT_EQ(strnicmp("TYPE raster", "type", 4), 0);
    // Both strings end before five characters have been compared, and that counts as a difference
    // although the texts are equal.
    EXPECT_EQ(strnicmp("ab", "ab", 5), -1);
    EXPECT_EQ(strnicmp("abc", "abd", 2), 0);
    EXPECT_EQ(strnicmp("abc", "abd", 3), -1);
    // A count of zero or less compares nothing and so reports equality, even for different
    // letters.
    EXPECT_EQ(strnicmp("x", "y", 0), 0);
    EXPECT_EQ(strnicmp("x", "y", -3), 0);
    // strlwr changes the text in place and returns it, so it needs a writable array, not a
    // literal.
    char text[] = "MiXeD 9!";
    EXPECT_STREQ(strlwr(text), "mixed 9!");
}

TEST(SideTexts, GetNextWordPtrSkipsTheLineEndAndBlankLinesAfterIt)
{
    char const crlf[] = "1\r\n\r\n2";
    // Offsets 1 to 4 hold the two line ends, so the next word, "2", is at offset 5.
    EXPECT_EQ(CorrelationUtils::getNextWordPtr(crlf), crlf + 5);
    char const crOnly[] = "1\r2";
    EXPECT_EQ(CorrelationUtils::getNextWordPtr(crOnly), crOnly + 2);
    // A line feed anywhere wins over an earlier carriage return.
    char const mixed[] = "1\r2\n3";
    EXPECT_EQ(CorrelationUtils::getNextWordPtr(mixed), mixed + 4);
    // A line end with nothing after it gives a pointer to the closing zero, not null. Null is kept
    // for text without a line end and for null input, so callers must tell an empty rest from no
    // next line.
    char const last[] = "1\n";
    EXPECT_EQ(CorrelationUtils::getNextWordPtr(last), last + 2);
    EXPECT_EQ(CorrelationUtils::getNextWordPtr("1 2 3"), nullptr);
    EXPECT_EQ(CorrelationUtils::getNextWordPtr(nullptr), nullptr);
}

TEST(SideTexts, ReturnALineHandsOutLinesWithoutCarriageReturns)
{
    // Only a line feed ends a line here; a carriage return is dropped wherever it stands, so
    // "c\rd" comes out as "cd". The blank line is kept, and the last line is returned although no
    // line feed follows it. The buffer is as large as the text, so any line fits.
    char text[] = "a\r\nb\r\n\nc\rd";
    std::vector<char> buffer(sizeof text, '\0');
    char* cursor = text;
    char* line = buffer.data();
    std::vector<std::string> lines;
    while (CorrelationUtils::returnALine(cursor, line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "cd"}));
    EXPECT_STREQ(buffer.data(), "");   // cleared by the last, failing call
}

// Bytes of each record type as documented; 0 for the types without a layout.
struct LayoutSize {
    int type;
    int bytes;
};

TEST(RecordLayouts, EveryLayoutCoversItsRecordExactly)
{
    // The table runs from type -1 to 20, which is why struct_def is indexed with the type plus
    // one.
    LayoutSize const sizes[] = {{-1, 344}, {0, 0},     {1, 0},   {2, 208},  {3, 1032}, {4, 200},  {5, 168},  {6, 256},
                                {7, 0},    {8, 208},   {9, 0},   {10, 208}, {11, 0},   {12, 258}, {13, 1028}, {14, 264},
                                {15, 88},  {16, 0},    {17, 0},  {18, 256}, {19, 770}, {20, 0}};
    for (LayoutSize const& s : sizes) {
        // The record is larger than the longest layout, 1032 bytes, so the cursor stays inside it
        // for each type.
        std::vector<unsigned char> record(2048, 0);
        unsigned char layout[CorrelationUtils::kLayoutBytes];
        std::memcpy(layout, CorrelationUtils::struct_def[s.type + 1], sizeof layout);
        unsigned char* cursor = record.data();
        unsigned char* end = CorrelationUtils::DecodeSequence(layout, 1, &cursor);
        // This one must stop the test, because the next line reads through the pointer. Ending on
        // the layout's closing zero shows that every letter was consumed, and the cursor's advance
        // gives the bytes covered.
        ASSERT_NE(end, nullptr) << s.type;
        EXPECT_EQ(*end, '\0') << s.type;
        EXPECT_EQ(cursor - record.data(), s.bytes) << s.type;
    }
}

TEST(RecordLayouts, SwappingTheRasterHeaderReversesItsNumbersAndLeavesItsText)
{
    // Exactly 208 bytes on the heap, so a layout running past the record is caught.
    std::vector<unsigned char> record(208);
    // Each byte holds its own index, and 207 still fits in a byte, so no two are alike and any
    // misplaced byte is noticed.
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> const original = record;
    CorrelationUtils::swab_segment(reinterpret_cast<char*>(record.data()), 2);

    // Four 16-bit values, five doubles, six 16-bit values, one 32-bit value, 144 text bytes.
    std::vector<int> widths = {2, 2, 2, 2, 8, 8, 8, 8, 8, 2, 2, 2, 2, 2, 2, 4};
    std::size_t at = 0;
    // Within a value the bytes must be mirrored: for the first double, at offset 8, byte 8 must
    // hold what byte 15 held. The widths add up to 8 + 40 + 12 + 4 = 64, where the text begins.
    for (int width : widths) {
        for (int b = 0; b < width; ++b)
            EXPECT_EQ(record[at + b], original[at + width - 1 - b]) << "value at " << at;
        at += static_cast<std::size_t>(width);
    }
    ASSERT_EQ(at, 64u);
    for (; at < 208; ++at)
        EXPECT_EQ(record[at], original[at]);

    // Swapping twice must restore the record, so the same call serves for both directions.
    CorrelationUtils::swab_segment(reinterpret_cast<char*>(record.data()), 2);
    EXPECT_EQ(record, original);
}

TEST(RecordLayouts, UnknownTypesAndLettersChangeNothing)
{
    std::vector<unsigned char> record(16, 7);
    // 21 and -2 lie just outside the types listed above, one past each end.
    CorrelationUtils::swab_segment(reinterpret_cast<char*>(record.data()), 21);
    CorrelationUtils::swab_segment(reinterpret_cast<char*>(record.data()), -2);
    EXPECT_EQ(record, std::vector<unsigned char>(16, 7));

    // The letter x has no meaning in a layout, so decoding reports null even though the two
    // letters before it are known.
    unsigned char bad[] = "ssx";
    unsigned char* cursor = record.data();
    EXPECT_EQ(CorrelationUtils::DecodeSequence(bad, 1, &cursor), nullptr);
    unsigned char none[] = "s";
    cursor = record.data();
    // With a repeat count of 0 the returned pointer is still at the start of the sequence and the
    // record cursor has not moved.
    EXPECT_EQ(CorrelationUtils::DecodeSequence(none, 0, &cursor), none);
    EXPECT_EQ(cursor, record.data());
    // A group repeated, then a skipped group.
    unsigned char grouped[] = "2(sc)0(d)l";
    cursor = record.data();
    EXPECT_EQ(*CorrelationUtils::DecodeSequence(grouped, 1, &cursor), '\0');
    // The group takes 2 + 1 bytes and runs twice, the group counted 0 adds nothing, and l takes 4,
    // which makes 10 bytes in all.
    EXPECT_EQ(cursor - record.data(), 2 * 3 + 4);
}

TEST(RecordLayouts, SingleValueSwaps)
{
    EXPECT_EQ(CorrelationUtils::swab1(0x1234), 0x3412);
    EXPECT_EQ(CorrelationUtils::swab1l(0x12345678u), 0x78563412u);
    // The count passed to swabnl is in 32-bit values, not bytes: two values cover bytes 1 to 8,
    // each reversed within its own four, and byte 0 must stay untouched.
    unsigned char bytes[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // Values need no alignment: start at an odd address.
    CorrelationUtils::swabnl(reinterpret_cast<std::uint32_t*>(bytes + 1), 2);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 9), (std::vector<unsigned char>{0, 4, 3, 2, 1, 8, 7, 6, 5}));
}

} // namespace
