// Private tags by name: names, values held, written through libtiff and read back, and the no-data value's text.
#include "GeoTiffTestSupport.h"
#include "TestSupport.h"
#include "TiffTagFixtures.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/TIFF/TiffProperties.h"

#include <geotiff/xtiffio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tag = TiffPrivateTag;
using TagTest::Image;

using VellTest::text;

// The length is size() + 1 so that the terminating zero counts as a byte of the buffer: an empty
// string gives one byte, a full tag name of 23 characters gives 24.
Vell::StringBuffer singleByte(std::string const& s)
{
    return Vell::StringBuffer(static_cast<int>(s.size() + 1), reinterpret_cast<unsigned char const*>(s.c_str()),
                              Vell::StringBuffer::kSingleByte);
}

// The name comes from the handler itself, so a lookup through nameOf also checks that getTag
// understands what getPrivateTagName writes.
Vell::StringBuffer nameOf(unsigned short tag)
{
    Vell::StringBuffer name;
    TiffPrivateTagHandler::getPrivateTagName(tag, name);
    return name;
}

// A tag's value bytes as libtiff reads them from a file in which it is an unknown tag.
struct Stored {
    // The defaults stand for "not found". A tag that libtiff knows but the file lacks still gets
    // its type set, so a count of 0 is the sign of an absent value.
    int type = 0;
    std::uint32_t count = 0;
    std::vector<unsigned char> bytes;
};

// Opens its own handle, reads through libtiff alone and never touches TiffPrivateTagHandler, so a
// mistake shared by the handler's write and read paths still shows up here. On any failure the
// result keeps a count of 0 and no bytes.
Stored storedTag(std::string const& path, std::uint32_t tag)
{
    Stored out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return out;
    // TIFF_ANY matches the field whatever its type, so the caller learns the type in the file
    // instead of having to ask for the right one.
    if (TIFFField const* field = TIFFFindField(tif, tag, TIFF_ANY)) {
        out.type = TIFFFieldDataType(field);
        void* value = nullptr;
        char* text = nullptr;
        // GDAL, once loaded, teaches libtiff its no-data tag as a text without a count.
        if (!TIFFFieldPassCount(field) && out.type == TIFF_ASCII && TIFFGetField(tif, tag, &text) == 1) {
            // The zero is part of a TIFF text's count, and strlen leaves it out.
            out.count = std::uint32_t(std::strlen(text) + 1);
            out.bytes.assign(text, text + out.count);
        } else if (TIFFFieldPassCount(field) && TIFFGetField(tif, tag, &out.count, &value) == 1) {
            // This is the width of one element in memory, not in the file. Three doubles give 3 *
            // 8 = 24 bytes to copy.
            int const size = TIFFFieldSetGetSize(field);
            auto const* first = static_cast<unsigned char const*>(value);
            out.bytes.assign(first, first + std::size_t(out.count) * std::size_t(size));
        }
    }
    // The arrays behind text and value belong to the handle, so the bytes had to be copied into
    // out before this call.
    TIFFClose(tif);
    return out;
}

class TiffPrivateTags : public ::testing::Test {
protected:
    // The drivers must be registered before a test creates or opens a file through GDAL. SetUp
    // runs for every test, and GDAL allows the repeated call.
    void SetUp() override
    {
        TagTest::quiet();
        GDALAllRegister();
    }

    VellTest::TempDir dir;
};

TEST_F(TiffPrivateTags, NamesAndNumbers)
{
    // Numbers are padded with zeros to five digits, which gives every name the same length.
    EXPECT_EQ(text(nameOf(42113)), "$TIFF_Private_Tag#42113");
    EXPECT_EQ(text(nameOf(5)), "$TIFF_Private_Tag#00005");
    EXPECT_EQ(text(nameOf(700)), "$TIFF_Private_Tag#00700");
    // 18 characters up to and including the '#', five digits and the closing zero make 24.
    EXPECT_EQ(nameOf(5).numDataBytes(), 24);
    EXPECT_EQ(nameOf(5).type(), Vell::StringBuffer::kSingleByte);

    struct Case {
        char const* name;
        bool isPrivate;
        unsigned short tag;
    };
    // Exactly five digits are read after the '#', and text behind them is ignored. The number is
    // then cut to 16 bits: 70000 - 65536 = 4464. Fewer than five digits, a sign among them or the
    // number 0 make the name invalid, and tagId answers 0 for those.
    Case const cases[] = {
        {"$TIFF_Private_Tag#42113", true, 42113},
        {"$TIFF_Private_Tag#42113 and more", true, 42113},
        {"$TIFF_Private_Tag#70000", true, 4464},
        {"$TIFF_Private_Tag#00001", true, 1},
        {"$TIFF_Private_Tag#123", false, 0},
        {"$TIFF_Private_Tag#00000", false, 0},
        {"$TIFF_Private_Tag#-0001", false, 0},
        {"$TIFF_Private_Tag#", false, 0},
        {"$TIFF_Private_Tag", false, 0},
        {"TIFF_Private_Tag#42113", false, 0},
        {"", false, 0},
    };
    for (Case const& c : cases) {
        Vell::StringBuffer const name = singleByte(c.name);
        EXPECT_EQ(TiffPrivateTagHandler::isPrivateTag(name), c.isPrivate) << c.name;
        EXPECT_EQ(TiffPrivateTagHandler::tagId(name), c.tag) << c.name;
    }
    // A digit run cut by a zero is no name; wide names never are.
    Vell::StringBuffer const cut(24, reinterpret_cast<unsigned char const*>("$TIFF_Private_Tag#12\0\0" "345"),
                                 Vell::StringBuffer::kSingleByte);
    // The buffer is as long as a full name, so its length alone cannot give it away; the five
    // characters after the '#' are 1, 2, zero, zero and 3. The literal is split because "\0"
    // directly followed by 345 would be read as the octal escape \034 and a 5.
    EXPECT_FALSE(TiffPrivateTagHandler::isPrivateTag(cut));
    Vell::StringBuffer wide = nameOf(42113);
    // The bytes remain those of a valid name and only the type changes, so the refusals below can
    // come from nothing but the type.
    wide.set(wide.numDataBytes(), wide.data(), Vell::StringBuffer::kWide);
    EXPECT_FALSE(TiffPrivateTagHandler::isPrivateTag(wide));
    EXPECT_EQ(TiffPrivateTagHandler::tagId(wide), 0);
    Vell::StringBuffer empty;
    // This buffer holds no bytes, unlike the empty string in the table, which still holds its
    // zero.
    EXPECT_FALSE(TiffPrivateTagHandler::isPrivateTag(empty));
}

TEST_F(TiffPrivateTags, ValuesAreSizedByTheirType)
{
    // bytes is the size expected in memory for that many items; 0 marks a type that takes no
    // value.
    struct Case {
        Tag::TiffDataType type;
        unsigned long items;
        unsigned long bytes;
    };
    // RATIONAL and SRATIONAL items are held as 4-byte floats, not as the 8-byte fractions of the
    // file, hence 8 bytes for two of them.
    Case const cases[] = {
        {Tag::kTiffLong, 3, 12},      {Tag::kTiffRational, 2, 8}, {Tag::kTiffDouble, 1, 8},
        {Tag::kTiffAscii, 4, 4},      {Tag::kTiffShort, 5, 10},   {Tag::kTiffSShort, 1, 2},
        {Tag::kTiffUndefined, 9, 9},  {Tag::kTiffSRational, 1, 4}, {Tag::kTiffFloat, 2, 8},
        {static_cast<Tag::TiffDataType>(13), 4, 0}, {static_cast<Tag::TiffDataType>(0), 4, 0},
    };
    for (Case const& c : cases) {
        // An element as wide as the type's item; no element fits types outside 1 to 12.
        Tag tag(1000, c.type);
        std::vector<unsigned char> const bytes(c.items, 1);
        std::vector<unsigned short> const shorts(c.items, 1);
        std::vector<unsigned int> const longs(c.items, 1);
        std::vector<double> const doubles(c.items, 1.0);
        // The chain tries elements of 1, 2, 4 and 8 bytes and stops at the first width accepted.
        // For five SHORT items the bytes are refused, the shorts are taken and 10 bytes are held.
        // It works only because a refused width stores nothing.
        bool const stored = tag.setValue(bytes.data(), c.items) || tag.setValue(shorts.data(), c.items) ||
                            tag.setValue(longs.data(), c.items) || tag.setValue(doubles.data(), c.items);
        EXPECT_EQ(stored, c.bytes != 0) << c.type;
        EXPECT_EQ(tag.numDataBytes(), c.bytes) << c.type;
        EXPECT_EQ(tag.isValid(), c.bytes != 0) << c.type;
        // Raw bytes replace the value but not the count.
        tag.storeValue(bytes.data(), 1);
        // Each case of a known type needs at least two bytes, so the single byte now held cannot
        // agree with the count that was kept.
        EXPECT_FALSE(tag.isValid()) << c.type;
    }
    unsigned int const longs[] = {1, 2, 70000};
    Tag longTag(1000, Tag::kTiffLong);
    ASSERT_TRUE(longTag.setValue(longs, 3));
    Tag ascii(1000, Tag::kTiffAscii);
    ASSERT_TRUE(ascii.setValue(reinterpret_cast<unsigned char const*>("abc"), 4));

    // An element of another width than the type's item is refused and leaves the value.
    short const shorts[] = {1};
    EXPECT_FALSE(ascii.setValue(shorts, 1));
    // A null pointer and a count of zero are refused just like a wrong width; the read below shows
    // that neither call cleared the value.
    EXPECT_FALSE(longTag.setValue(static_cast<unsigned int const*>(nullptr), 3));
    EXPECT_FALSE(longTag.setValue(longs, 0));
    unsigned int got[3] = {};
    ASSERT_TRUE(longTag.getValue(got, sizeof got));
    EXPECT_EQ(got[2], 70000u);
    double doubleGot[3] = {};
    // The buffer has room for three doubles, so it is the 8-byte element against the 4-byte LONG
    // item that makes this fail, not the space.
    EXPECT_FALSE(longTag.getValue(doubleGot, sizeof doubleGot));

    // Only what the caller's buffer holds is copied.
    unsigned int small[2] = {0xEEEEEEEEu, 0xEEEEEEEEu};
    // The size is given in bytes, not items: 4 bytes admit one LONG, and the second element has to
    // keep its marker.
    ASSERT_TRUE(longTag.getValue(small, 4));
    EXPECT_EQ(small[0], 1u);
    EXPECT_EQ(small[1], 0xEEEEEEEEu);
    Tag none(1000, Tag::kTiffLong);
    // A tag that was never given a value reports failure instead of handing out zeros.
    EXPECT_FALSE(none.getValue(got, sizeof got));
    EXPECT_FALSE(longTag.getValue(static_cast<unsigned int*>(nullptr), 12));
    EXPECT_FALSE(none.retrieveValue(got, 12));

    // A clone keeps its bytes after the original is gone.
    auto original = std::make_unique<Tag>(1000, Tag::kTiffLong);
    original->setValue(longs, 3);
    // clone returns a pointer to the base interface that the caller owns, so it goes straight into
    // a unique_ptr.
    std::unique_ptr<Vell::FormatCodecPropertyInterface> const copy(original->clone());
    // The original has to go before the copy is read; otherwise a clone that merely pointed at the
    // original's bytes would pass.
    original.reset();
    // A cast to a reference throws if the clone is of another class, which fails the test.
    auto const& kept = dynamic_cast<Tag const&>(*copy);
    unsigned int keptValues[3] = {};
    ASSERT_TRUE(kept.getValue(keptValues, sizeof keptValues));
    EXPECT_EQ(keptValues[1], 2u);
    EXPECT_TRUE(kept.isValid());
    EXPECT_EQ(kept.tagId(), 1000);
}

// unsigned long and long, 64 bits here, hold LONG and SLONG items each narrowed with a range
// check; a value that does not fit is refused and leaves the tag as it was.
TEST_F(TiffPrivateTags, LongsNarrowIntoLongAndSLongItems)
{
    Tag longTag(65200, Tag::kTiffLong);
    unsigned long const longs[] = {0, 70000, 4294967295ul};
    ASSERT_TRUE(longTag.setValue(longs, 3));
    EXPECT_EQ(longTag.numItems(), 3u);
    // 12 bytes, not 24: each 8-byte element was narrowed to a 4-byte item.
    EXPECT_EQ(longTag.numDataBytes(), 12u);
    unsigned int items[3] = {};
    ASSERT_TRUE(longTag.getValue(items, sizeof items));
    EXPECT_EQ(items[1], 70000u);
    EXPECT_EQ(items[2], 4294967295u);
    unsigned long back[3] = {};
    ASSERT_TRUE(longTag.getValue(back, sizeof back));
    EXPECT_TRUE(std::equal(std::begin(back), std::end(back), std::begin(longs)));
    long signedBack[3] = {};
    ASSERT_TRUE(longTag.getValue(signedBack, sizeof signedBack));
    // A 64-bit long has room for the largest LONG, so reading it as signed must not turn it into
    // -1.
    EXPECT_EQ(signedBack[2], 4294967295l);
    // Whole items only, as many as the buffer holds.
    unsigned long two[3] = {9, 9, 9};
    // 2 * 8 + 3 = 19 bytes hold two whole elements. The 3 bytes left over are not filled, so the
    // third element stays 9.
    ASSERT_TRUE(longTag.getValue(two, 2 * sizeof(unsigned long) + 3));
    EXPECT_EQ(two[1], 70000ul);
    EXPECT_EQ(two[2], 9ul);

    Tag slongTag(65201, Tag::kTiffSLong);
    long const slongs[] = {-2147483647l - 1, -5, 2147483647l};
    ASSERT_TRUE(slongTag.setValue(slongs, 3));
    int signedItems[3] = {};
    ASSERT_TRUE(slongTag.getValue(signedItems, sizeof signedItems));
    // The lowest int is written as a subtraction because 2147483648 itself does not fit an int.
    EXPECT_EQ(signedItems[0], -2147483647 - 1);
    EXPECT_EQ(signedItems[1], -5);
    long slongBack[3] = {};
    ASSERT_TRUE(slongTag.getValue(slongBack, sizeof slongBack));
    EXPECT_TRUE(std::equal(std::begin(slongBack), std::end(slongBack), std::begin(slongs)));
    unsigned long unsignedBack[3] = {7, 7, 7};
    EXPECT_FALSE(slongTag.getValue(unsignedBack, sizeof unsignedBack)) << "-5 is no unsigned long";
    EXPECT_EQ(unsignedBack[0], 7ul);

    struct Refused {
        Tag* tag;
        long value;
    };
    // Each value lies one step outside its type's range: -1 below LONG's 0, and the other two just
    // above and just below what SLONG can hold.
    Refused const refused[] = {{&longTag, -1}, {&slongTag, 2147483648l}, {&slongTag, -2147483649l}};
    for (Refused const& r : refused) {
        // A fitting 1 comes first, so the bad value is met only at the second element. The count
        // of 3 afterwards shows that the two-element array did not replace the old value in part.
        long const values[] = {1, r.value};
        EXPECT_FALSE(r.tag->setValue(values, 2)) << r.value;
        EXPECT_EQ(r.tag->numItems(), 3u) << r.value;
    }
    // This is 2 to the power 32; plain truncation would store it as 0 without any error.
    unsigned long const above[] = {4294967296ul};
    EXPECT_FALSE(longTag.setValue(above, 1));
    ASSERT_TRUE(longTag.getValue(back, sizeof back));
    EXPECT_EQ(back[2], 4294967295ul) << "the refused value left the tag as it was";
    // Other 4-byte types do not take them.
    for (Tag::TiffDataType type : {Tag::kTiffFloat, Tag::kTiffRational, Tag::kTiffSRational}) {
        // Their items are 4 bytes wide like LONG's but hold floats, so a matching width after
        // narrowing is not enough for a type to accept longs.
        Tag narrow(65202, type);
        EXPECT_FALSE(narrow.setValue(longs, 3)) << type;
        EXPECT_FALSE(narrow.setValue(slongs, 3)) << type;
    }

    // Written and read back through a file.
    std::string const path = dir.file("longs.tif");
    TagTest::writeImage(path, Image(), [&](TIFF* tif) {
        EXPECT_TRUE(longTag.write(tif));
        EXPECT_TRUE(slongTag.write(tif));
    });
    TagTest::Reader reader(path);
    // getTag hands over a new object that the caller must delete, or null if there is no such tag;
    // hence the null checks before use.
    std::unique_ptr<Tag> const readLong(TiffPrivateTagHandler::getTag(reader.get(), nameOf(65200)));
    std::unique_ptr<Tag> const readSLong(TiffPrivateTagHandler::getTag(reader.get(), nameOf(65201)));
    ASSERT_NE(readLong, nullptr);
    ASSERT_NE(readSLong, nullptr);
    unsigned long readLongs[3] = {};
    ASSERT_TRUE(readLong->getValue(readLongs, sizeof readLongs));
    EXPECT_TRUE(std::equal(std::begin(readLongs), std::end(readLongs), std::begin(longs)));
    long readSLongs[3] = {};
    ASSERT_TRUE(readSLong->getValue(readSLongs, sizeof readSLongs));
    EXPECT_TRUE(std::equal(std::begin(readSLongs), std::end(readSLongs), std::begin(slongs)));
}

// A DOUBLE item is as wide as unsigned long and long: like any element of the item's width they
// carry the items' bytes as they are, with no range check, and libtiff writes those bytes.
TEST_F(TiffPrivateTags, LongsCarryTheBytesOfDoubleItems)
{
    double const doubles[] = {1.5, -2.25e300, 0.0};
    unsigned long bits[3];
    long signedBits[3];
    // Copying with memcpy is the defined way to get at a double's bits; reading the array through
    // a long pointer would break the aliasing rules.
    std::memcpy(bits, doubles, sizeof doubles);
    std::memcpy(signedBits, doubles, sizeof doubles);

    Tag fromLongs(65203, Tag::kTiffDouble);
    ASSERT_TRUE(fromLongs.setValue(bits, 3));
    EXPECT_EQ(fromLongs.numItems(), 3u);
    // 24 bytes, where three longs put into a LONG tag take 12: nothing is narrowed here.
    EXPECT_EQ(fromLongs.numDataBytes(), 24u);
    double asDoubles[3] = {};
    ASSERT_TRUE(fromLongs.getValue(asDoubles, sizeof asDoubles));
    EXPECT_TRUE(std::equal(std::begin(asDoubles), std::end(asDoubles), std::begin(doubles)));
    Tag fromSigned(65204, Tag::kTiffDouble);
    // The sign bit of the double is also the sign bit of the long, so a check against negative
    // values would wrongly refuse this array.
    ASSERT_TRUE(fromSigned.setValue(signedBits, 3)) << "-2.25e300 is a negative long";
    long signedBack[3] = {};
    ASSERT_TRUE(fromSigned.getValue(signedBack, sizeof signedBack));
    EXPECT_TRUE(std::equal(std::begin(signedBack), std::end(signedBack), std::begin(signedBits)));

    Tag fromDoubles(65205, Tag::kTiffDouble);
    ASSERT_TRUE(fromDoubles.setValue(doubles, 3));
    unsigned long back[3] = {};
    ASSERT_TRUE(fromDoubles.getValue(back, sizeof back));
    EXPECT_TRUE(std::equal(std::begin(back), std::end(back), std::begin(bits)));
    // Only what the caller's buffer holds is copied.
    unsigned long one[2] = {7, 7};
    ASSERT_TRUE(fromDoubles.getValue(one, sizeof(unsigned long)));
    EXPECT_EQ(one[0], bits[0]);
    EXPECT_EQ(one[1], 7ul);

    std::string const path = dir.file("double-longs.tif");
    TagTest::writeImage(path, Image(), [&](TIFF* tif) { EXPECT_TRUE(fromLongs.write(tif)); });
    Stored const stored = storedTag(path, 65203);
    EXPECT_EQ(stored.type, TIFF_DOUBLE);
    EXPECT_EQ(stored.count, 3u);
    ASSERT_EQ(stored.bytes.size(), sizeof doubles);
    // The bytes are compared rather than the numbers, so even a change that leaves the doubles
    // equal, such as 0.0 to -0.0, would be noticed.
    EXPECT_EQ(std::memcmp(stored.bytes.data(), doubles, sizeof doubles), 0);
    TagTest::Reader reader(path);
    std::unique_ptr<Tag> const read(TiffPrivateTagHandler::getTag(reader.get(), nameOf(65203)));
    ASSERT_NE(read, nullptr);
    unsigned long readBits[3] = {};
    ASSERT_TRUE(read->getValue(readBits, sizeof readBits));
    EXPECT_TRUE(std::equal(std::begin(readBits), std::end(readBits), std::begin(bits)));
}

TEST_F(TiffPrivateTags, EveryTypeIsWrittenAndReadBack)
{
    std::string const path = dir.file("private.tif");
    unsigned char const bytes[] = {0, 127, 255};
    // The -128 compiles only where plain char is signed, as the braces allow no narrowing.
    char const sbytes[] = {-128, 0, 127};
    unsigned short const shorts[] = {0, 40000, 65535};
    short const sshorts[] = {-32768, -1, 32767};
    unsigned int const longs[] = {0, 70000, 4294967295u};
    int const slongs[] = {-2147483647 - 1, -5, 2147483647};
    // These values are exact fractions with small terms, such as 1024.25 = 4097/4, so they survive
    // the trip through the file's pairs of integers and can be compared bit for bit.
    float const rationals[] = {0.5f, 3.0f, 1024.25f};
    float const srationals[] = {-0.5f, 3.0f, -1024.25f};
    float const floats[] = {-1.5f, 1e30f, 0.0f};
    double const doubles[] = {-1e300, 0.1, 6.02214076e23};
    unsigned char const ascii[] = "private text";
    // 70000 items are more than a 16-bit count can express, so a count cut to 16 bits would show
    // as 4464.
    std::vector<unsigned char> many(70000);
    // As 7 is odd, the pattern repeats only after 256 bytes, so a shifted or shortened copy does
    // not look right by chance.
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<unsigned char>(i * 7);

    // The vector may move its elements as it grows, so tags must keep their values when copied or
    // moved.
    std::vector<Tag> tags;
    // The pointer's type is deduced, so every call picks the setValue overload for its own element
    // type. ASSERT_TRUE leaves only the lambda: after a failure the remaining tags are still
    // added.
    auto add = [&](unsigned short number, Tag::TiffDataType type, auto const* values, unsigned long count) {
        tags.emplace_back(number, type);
        ASSERT_TRUE(tags.back().setValue(values, count)) << number;
    };
    add(65001, Tag::kTiffByte, bytes, 3);
    // sizeof counts the closing zero, so 13 items are stored for 12 letters.
    add(65002, Tag::kTiffAscii, ascii, sizeof ascii);
    add(65003, Tag::kTiffShort, shorts, 3);
    add(65004, Tag::kTiffLong, longs, 3);
    add(65005, Tag::kTiffRational, rationals, 3);
    add(65006, Tag::kTiffSByte, sbytes, 3);
    add(65007, Tag::kTiffUndefined, bytes, 3);
    add(65008, Tag::kTiffSShort, sshorts, 3);
    add(65009, Tag::kTiffSLong, slongs, 3);
    add(65010, Tag::kTiffSRational, srationals, 3);
    add(65011, Tag::kTiffFloat, floats, 3);
    add(65012, Tag::kTiffDouble, doubles, 3);
    add(65013, Tag::kTiffUndefined, many.data(), static_cast<unsigned long>(many.size()));
    // A single item has to come back with a count of 1 through the same path as an array.
    add(65014, Tag::kTiffShort, shorts, 1);
    TagTest::writeImage(path, Image(), [&](TIFF* tif) {
        for (Tag const& tag : tags)
            EXPECT_TRUE(tag.write(tif)) << tag.tagId();
    });

    TagTest::Reader reader(path);
    for (Tag const& tag : tags) {
        // libtiff itself, knowing nothing of the tag, reads what was written.
        Stored const stored = storedTag(path, tag.tagId());
        // The bytes the tag holds in memory serve as the reference for both readers below.
        std::vector<unsigned char> expected(tag.numDataBytes());
        tag.retrieveValue(expected.data(), tag.numDataBytes());
        EXPECT_EQ(stored.type, int(tag.dataType())) << tag.tagId();
        EXPECT_EQ(stored.count, tag.numItems()) << tag.tagId();
        // The file keeps a rational as two 32-bit integers while the tag holds one float, so
        // libtiff's in-memory form is not compared here; only the type and count are.
        if (tag.dataType() != Tag::kTiffRational && tag.dataType() != Tag::kTiffSRational) {
            EXPECT_EQ(stored.bytes, expected) << tag.tagId();
        }

        // And so does the handler, rationals included.
        std::unique_ptr<Tag> const read(TiffPrivateTagHandler::getTag(reader.get(), nameOf(tag.tagId())));
        ASSERT_NE(read, nullptr) << tag.tagId();
        EXPECT_EQ(read->dataType(), tag.dataType());
        EXPECT_EQ(read->numItems(), tag.numItems());
        std::vector<unsigned char> got(read->numDataBytes());
        read->retrieveValue(got.data(), read->numDataBytes());
        // Comparing vectors covers the length as well, since got is sized by the tag that was
        // read.
        EXPECT_EQ(got, expected) << tag.tagId();
    }
}

TEST_F(TiffPrivateTags, WritingRegistersOnceAndLeavesLibraryTagsAlone)
{
    std::string const path = dir.file("twice.tif");
    unsigned short const first[] = {1, 2};
    unsigned short const second[] = {3, 4, 5};
    TagTest::writeImage(path, Image().sized(20, 10), [&](TIFF* tif) {
        Tag a(65100, Tag::kTiffShort);
        a.setValue(first, 2);
        ASSERT_TRUE(a.write(tif));
        // The field's address is kept so that the check after the second write can tell whether
        // that write registered a new field for the same number.
        TIFFField const* registered = TIFFFindField(tif, 65100, TIFF_ANY);
        Tag b(65100, Tag::kTiffShort);
        // Three items instead of two, so the count read back tells which of the two writes the
        // file ended up with.
        b.setValue(second, 3);
        ASSERT_TRUE(b.write(tif));
        EXPECT_EQ(TIFFFindField(tif, 65100, TIFF_ANY), registered);
        // Another type for a known tag is refused.
        Tag other(65100, Tag::kTiffLong);
        // The number 65100 is registered as SHORT by now, so a LONG under the same number
        // conflicts with it.
        unsigned int const one = 1;
        other.setValue(&one, 1);
        EXPECT_FALSE(other.write(tif));

        // Tags libtiff keeps itself are never set from bytes.
        std::uint32_t const width = 999;
        // The list includes 256, the image width. Had its write gone through, the width read back
        // below would be 999 instead of 20.
        for (unsigned short number : {256, 273, 317, 322, 338}) {
            Tag builtIn(number, Tag::kTiffLong);
            builtIn.setValue(&width, 1);
            EXPECT_FALSE(builtIn.write(tif)) << number;
        }
        // A custom tag libtiff knows with another type.
        Tag copyright(TIFFTAG_COPYRIGHT, Tag::kTiffShort);
        copyright.setValue(first, 2);
        EXPECT_FALSE(copyright.write(tif));
        Tag empty(65101, Tag::kTiffShort);
        // A tag without a value has nothing to write, and the call says so instead of creating an
        // empty entry.
        EXPECT_FALSE(empty.write(tif));
        EXPECT_FALSE(empty.write(nullptr));
    });
    TagTest::Reader reader(path);
    std::uint32_t width = 0;
    TIFFGetField(reader.get(), TIFFTAG_IMAGEWIDTH, &width);
    EXPECT_EQ(width, 20u);
    std::unique_ptr<Tag> const read(TiffPrivateTagHandler::getTag(reader.get(), nameOf(65100)));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->numItems(), 3u);
    unsigned short got[3] = {};
    read->getValue(got, sizeof got);
    EXPECT_EQ(got[2], 5);
    EXPECT_EQ(storedTag(path, TIFFTAG_COPYRIGHT).count, 0u);

    // Text without its zero is written terminated.
    std::string const textPath = dir.file("text.tif");
    TagTest::writeImage(textPath, Image(), [&](TIFF* tif) {
        Tag open(65102, Tag::kTiffAscii);
        // The count of 3 leaves out the literal's zero on purpose. write has to add it, which is
        // why 4 bytes are read back.
        open.setValue(reinterpret_cast<unsigned char const*>("abc"), 3);
        EXPECT_TRUE(open.write(tif));
    });
    TagTest::Reader textReader(textPath);
    std::unique_ptr<Tag> const textTag(TiffPrivateTagHandler::getTag(textReader.get(), nameOf(65102)));
    ASSERT_NE(textTag, nullptr);
    EXPECT_EQ(textTag->numDataBytes(), 4u);
    // Filled with 'x' so that the zero ending the text can only come from the tag.
    char textGot[4] = {'x', 'x', 'x', 'x'};
    textTag->getValue(textGot, 4);
    EXPECT_STREQ(textGot, "abc");
}

TEST_F(TiffPrivateTags, ReadingFindsOnlyCustomTagsTheDirectoryHas)
{
    // A GDAL GeoTIFF: its georeference tags are custom tags, its image width is not.
    std::string const path = dir.file("geo.tif");
    VellTest::gdalGeoTiff(path, 20, 10, 32611, {{500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0}});
    std::unique_ptr<Tag> const scale(TiffPrivateTagHandler::getTag(SideFile::buffer(path), nameOf(33550)));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->dataType(), Tag::kTiffDouble);
    ASSERT_EQ(scale->numItems(), 3u);
    double pixel[3] = {};
    scale->getValue(pixel, sizeof pixel);
    // GDAL's geotransform has -30 for the row step, but the tag holds the pixel's size without the
    // sign, so both values are 30.
    EXPECT_EQ(pixel[0], 30.0);
    EXPECT_EQ(pixel[1], 30.0);
    // The image width is present in the file, so null here means that a tag libtiff keeps itself
    // is not handed out. The next number, 33923, is simply absent, and the name after that has
    // only four digits.
    EXPECT_EQ(TiffPrivateTagHandler::getTag(SideFile::buffer(path), nameOf(256)), nullptr);
    EXPECT_EQ(TiffPrivateTagHandler::getTag(SideFile::buffer(path), nameOf(33922 + 1)), nullptr);
    EXPECT_EQ(TiffPrivateTagHandler::getTag(SideFile::buffer(path), singleByte("$TIFF_Private_Tag#3355")), nullptr);
    // The cast selects the overload that takes an open handle rather than a file name.
    EXPECT_EQ(TiffPrivateTagHandler::getTag(static_cast<tiff*>(nullptr), nameOf(33550)), nullptr);
    EXPECT_EQ(TiffPrivateTagHandler::getTag(SideFile::buffer(dir.file("missing.tif")), nameOf(33550)), nullptr);
    std::string const pipe = dir.file("pipe.tif");
    // Opening a pipe for reading normally waits until someone opens it for writing, and here
    // nobody does. getTag must therefore turn it down without such a wait, or this test would
    // never end.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(TiffPrivateTagHandler::getTag(SideFile::buffer(pipe), nameOf(33550)), nullptr);

    // A tie-point tag of more than 32,767 values reads whole.
    std::string const many = dir.file("ties.tif");
    // 6 * 6000 = 36000 values, more than a signed 16-bit count can hold.
    std::vector<double> ties(6 * 6000);
    for (std::size_t i = 0; i < ties.size(); ++i)
        ties[i] = double(i);
    TagTest::writeImage(many, Image(), [&](TIFF* tif) {
        // The count travels through C varargs, where nothing converts it, so it must be cast to
        // int; a size_t would have the wrong width.
        ASSERT_EQ(TIFFSetField(tif, 33922, int(ties.size()), ties.data()), 1);
    });
    std::unique_ptr<Tag> const read(TiffPrivateTagHandler::getTag(SideFile::buffer(many), nameOf(33922)));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->numItems(), ties.size());
    std::vector<double> got(ties.size());
    read->getValue(got.data(), static_cast<unsigned long>(got.size() * sizeof(double)));
    EXPECT_EQ(got, ties);

    // A single value libtiff hands over by value, and a fixed-count field.
    std::string const known = dir.file("known.tif");
    float const white[] = {0.3127f, 0.329f};
    // These three tags are returned by TIFFGetField in different ways: the ink set as a plain
    // number, the white point as a pointer with no count because it is always two floats, the
    // artist as text without a count. The handler has to work out the item count for each.
    TagTest::writeImage(known, Image(), [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
        TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
        TIFFSetField(tif, TIFFTAG_ARTIST, "someone");
    });
    TagTest::Reader reader(known);
    std::unique_ptr<Tag> const inkSet(TiffPrivateTagHandler::getTag(reader.get(), nameOf(TIFFTAG_INKSET)));
    ASSERT_NE(inkSet, nullptr);
    unsigned short ink = 0;
    inkSet->getValue(&ink, 2);
    EXPECT_EQ(ink, INKSET_MULTIINK);
    std::unique_ptr<Tag> const whitePoint(TiffPrivateTagHandler::getTag(reader.get(), nameOf(TIFFTAG_WHITEPOINT)));
    ASSERT_NE(whitePoint, nullptr);
    ASSERT_EQ(whitePoint->numItems(), 2u);
    float point[2] = {};
    whitePoint->getValue(point, sizeof point);
    EXPECT_EQ(point[1], 0.329f);
    std::unique_ptr<Tag> const artist(TiffPrivateTagHandler::getTag(reader.get(), nameOf(TIFFTAG_ARTIST)));
    ASSERT_NE(artist, nullptr);
    // Seven letters and the zero.
    EXPECT_EQ(artist->numDataBytes(), 8u);
}

TEST_F(TiffPrivateTags, NoDataValueIsWrittenAsText)
{
    using VoidData = Vell::FormatCodecVoidDataProperty;
    struct Case {
        char const* what;
        VoidData::DataType type;
        double value;
        GDALDataType gdalType;
        char const* text;
    };
    // The text has six decimals whatever the type. 1e30 has no exact float, so the digits are
    // those of the nearest one, 1000000015047466219876688855040.
    Case const cases[] = {
        {"short", VoidData::kShortValue, -32768, GDT_Int16, "-32768.000000"},
        {"int", VoidData::kIntValue, -9999, GDT_Int32, "-9999.000000"},
        {"float", VoidData::kFloatValue, 0.5, GDT_Float32, "0.500000"},
        {"large float", VoidData::kFloatValue, 1e30, GDT_Float32, "1000000015047466219876688855040.000000"},
    };
    for (Case const& c : cases) {
        TiffVoidDataProperty noData;
        ASSERT_TRUE(noData.setDataType(c.type)) << c.what;
        // The cast picks the setValue overload that belongs to the type set just before.
        if (c.type == VoidData::kShortValue)
            noData.setValue(static_cast<std::int16_t>(c.value));
        else if (c.type == VoidData::kIntValue)
            noData.setValue(static_cast<std::int32_t>(c.value));
        else
            noData.setValue(static_cast<float>(c.value));
        std::string const path = dir.file(std::string(c.what) + ".tif");
        bool const floating = c.gdalType == GDT_Float32;
        Image const image = Image().layout(std::uint16_t(c.gdalType == GDT_Int16 ? 16 : 32), 1, PHOTOMETRIC_MINISBLACK);
        TagTest::writeImage(path, image, [&](TIFF* tif) {
            // Without this field samples count as unsigned integers, and GDAL would not see the
            // band type the case names.
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_INT);
            EXPECT_TRUE(noData.write(tif)) << c.what;
        });
        Stored const stored = storedTag(path, TiffVoidDataProperty::kTag);
        EXPECT_EQ(stored.type, TIFF_ASCII) << c.what;
        // Building the string from the byte range keeps the zero inside it, so the terminator is
        // compared too.
        EXPECT_EQ(std::string(stored.bytes.begin(), stored.bytes.end()), std::string(c.text) + '\0') << c.what;

        // GDAL serves as an independent reader: it must find the tag and parse its text as the
        // band's no-data value.
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        int has = 0;
        double const gdalValue = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has);
        GDALClose(ds);
        EXPECT_TRUE(has) << c.what;
        // Both sides are compared as floats because the text holds the float nearest to 1e30,
        // which as a double differs from 1e30.
        EXPECT_EQ(static_cast<float>(gdalValue), static_cast<float>(c.value)) << c.what;
    }

    TiffVoidDataProperty noData;
    EXPECT_FALSE(noData.setDataType(VoidData::kDoubleValue));
    EXPECT_FALSE(noData.setDataType(VoidData::kNoValue));
    // A refused type leaves the previous one in place: first the initial kNoValue, and further
    // down kShortValue.
    EXPECT_EQ(noData.dataType(), VoidData::kNoValue);
    ASSERT_TRUE(noData.setDataType(VoidData::kShortValue));
    EXPECT_FALSE(noData.setDataType(static_cast<VoidData::DataType>(9)));
    EXPECT_EQ(noData.dataType(), VoidData::kShortValue);
    TagTest::Writer w(dir.file("none.tif"), Image());
    EXPECT_FALSE(TiffVoidDataProperty().write(w.get()));
    // The list counts the custom tags set on this handle, so 0 shows that the refused write left
    // nothing behind.
    EXPECT_EQ(TIFFGetTagListCount(w.get()), 0);
}

} // namespace
