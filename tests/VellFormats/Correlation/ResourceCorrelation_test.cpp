// Resource files: byte layout of both versions, round trips, turned records and bad files.
#include "SideFileTestSupport.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ImagePixel.h"
#include "VellFormats/Correlation/CorrelationUtils.h"
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using VellTest::fileOf;
using VellTest::placementOf;
using VellTest::readFile;
using VellTest::writeFile;
using PixelType = Vell::DataModelAttributes::PixelType;

// Rotations come back from the reader in radians, while a record stores degrees and a count of
// quarter turns.
constexpr double kHalfPi = 1.5707963267948966;

// Seventeen characters of text and three control bytes make the 20 bytes that the header tests
// compare.
std::string const kMagic = std::string("IST RESOURCE FILE") + "\x0D\x1A\x0D";

// Overwrites bytes in place, lowest first, and never grows the string, so at + width must lie
// within it. The value 258 = 0x0102 in two bytes is stored as 02 01.
void putLE(std::string& bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Starts at the highest byte and shifts it up as the lower ones join. The cast to unsigned char
// matters: a byte such as 0x8C in a signed char would otherwise widen to a negative number and set
// all the upper bits.
std::uint64_t getLE(std::string const& bytes, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// Copies the representation, so a stored double can be compared bit for bit with what getLE reads.
std::uint64_t bitsOf(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// A version-1 file as documented: header, one entry, the scrambled record.
std::string version1File(raster_header record, std::uint16_t byteOrder = 0x4949)
{
    // 264 bytes are a 40-byte header, one 16-byte directory entry and the 208-byte record, which
    // therefore starts at 56. Fields not set below stay zero.
    std::string bytes(264, '\0');
    bytes.replace(0, 20, kMagic);
    putLE(bytes, 26, 0x4949, 2);
    putLE(bytes, 28, 1, 2);
    putLE(bytes, 30, 1, 2);
    putLE(bytes, 32, 40, 4);
    putLE(bytes, 36, 16, 4);
    putLE(bytes, 40, 258, 2);
    // Only the directory entry takes the caller's byte order; the header mark at 26 stays 0x4949.
    // A caller passing 0x4D4D must swap the record itself first.
    putLE(bytes, 44, byteOrder, 2);
    putLE(bytes, 46, 1, 2);
    putLE(bytes, 48, 56, 4);
    putLE(bytes, 52, 208, 4);
    // The record came by value, so scrambling it in place leaves the caller's copy plain.
    FormatCodecResourceCorrelation::rh_encode(&record);
    std::memcpy(&bytes[56], &record, sizeof record);
    return bytes;
}

// Height and width stay 0 in this record, so the tests that expect a moved insertion point depend
// on the dimensions given to the reader.
raster_header plainRecord(double x, double y, double scale, double inverseResolution, int quarterTurns)
{
    raster_header record;
    // Clears any padding too, so that every byte later scrambled and copied to the file has a
    // known value.
    std::memset(&record, 0, sizeof record);
    record.byteOrder = 0x4949;
    record.parms.insertionX = x;
    record.parms.insertionY = y;
    record.parms.scale = scale;
    record.parms.inverseResolution = inverseResolution;
    record.parms.quarterTurns = static_cast<std::int16_t>(quarterTurns);
    record.parms.color = 3;
    return record;
}

class ResourceFiles : public ::testing::Test {
protected:
    // Puts the bytes beside an image name that needs no image file, then reads them through a
    // fresh correlation. Passing byColumns as false selects an orientation for which quarter turns
    // in the record are not counted.
    std::unique_ptr<FormatCodecResourceCorrelation> read(std::string const& bytes, int height = 100, int width = 50,
                                                         bool byColumns = true)
    {
        writeFile(dir.file("img.res"), bytes);
        auto res = std::make_unique<FormatCodecResourceCorrelation>(codec, VellTest::pathSpec(dir.file("img.tif")),
                                                                    nullptr);
        // Valid at this point says nothing about the content, since even an empty file must pass
        // here. Only the state after readCorrelation tells whether the bytes were accepted.
        EXPECT_TRUE(res->isValid());
        // Dimensions and orientation must be set before the reading, because the insertion point
        // of a turned record is worked out from them.
        res->setImageDimensions(height, width);
        if (!byColumns)
            res->setOrientation(Vell::kRowsDownLeftToRight);
        res->readCorrelation();
        return res;
    }

    // Writes a file for an image of the given bits with the values set by a host.
    std::string write(int bits, Vell::ImagePixel const& color)
    {
        FormatCodecResourceCorrelation res(VellTest::pathSpec(dir.file("img.tif")));
        res.setInsertionPoint(Vell::Point3d(10.0, 20.0, 5.0));
        // The two axes differ in scale and in resolution, so a test can see which of the values a
        // format version keeps.
        res.setScale(Vell::Vector2d(2.0, 3.0));
        res.setResolution(Vell::Vector2d(0.5, 0.25));
        res.setImageDimensions(100, 50);
        // The bits come before the colour because setColor judges the colour by them; with 0 bits
        // even a bitonal colour is refused. They also decide the layout: the tests get version 1
        // for 1 bit and version 2 for 8.
        res.setImageBitsPerPixel(bits);
        EXPECT_TRUE(res.setColor(color));
        EXPECT_TRUE(res.isValid());
        res.writeCorrelation();
        EXPECT_EQ(fileOf(res), dir.file("img.res"));
        return readFile(dir.file("img.res"));
    }

    // The test framework builds a new fixture for each test, so no resource file is carried from
    // one test to the next.
    VellTest::TempDir dir;
    VellTest::FakeCodec codec;
};

// Random bytes exercise the whole record, including bit patterns that are not valid numbers, which
// is why records are compared with memcmp and not by field. The fixed seed makes a failure
// repeatable.
TEST_F(ResourceFiles, ScramblingIsUndoneForAnyRecord)
{
    std::mt19937 random(18);
    for (int round = 0; round < 200; ++round) {
        raster_header record;
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        for (std::size_t i = 0; i < sizeof record; ++i)
            bytes[i] = static_cast<unsigned char>(random());
        raster_header const original = record;
        FormatCodecResourceCorrelation::rh_encode(&record);
        // Without this check, an encode and a decode that both did nothing would pass.
        EXPECT_NE(std::memcmp(&record, &original, sizeof record), 0);
        FormatCodecResourceCorrelation::rh_decode(&record);
        EXPECT_EQ(std::memcmp(&record, &original, sizeof record), 0);
    }
}

// Checks the written bytes at fixed offsets rather than through the reader, so a mistake shared by
// writer and reader would still show.
TEST_F(ResourceFiles, VersionOneFileLayout)
{
    Vell::ImagePixel palette(PixelType::kPixelPaletteIndex);
    palette.data()[0] = 1;
    std::string const bytes = write(1, palette);
    ASSERT_EQ(bytes.size(), 264u);
    EXPECT_EQ(bytes.substr(0, 20), kMagic);
    EXPECT_EQ(bytes.substr(20, 6), std::string(6, '\0'));
    // The two letters are the bytes 0x49 0x49, the same mark that getLE reads as 0x4949 in the
    // directory entry.
    EXPECT_EQ(bytes.substr(26, 2), "II");
    EXPECT_EQ(getLE(bytes, 28, 2), 1u);    // version
    EXPECT_EQ(getLE(bytes, 30, 2), 1u);    // entries
    EXPECT_EQ(getLE(bytes, 32, 4), 40u);   // directory
    EXPECT_EQ(getLE(bytes, 36, 4), 16u);   // entry size
    EXPECT_EQ(getLE(bytes, 40, 2), 258u);
    EXPECT_EQ(getLE(bytes, 42, 2), 0u);
    EXPECT_EQ(getLE(bytes, 44, 2), 0x4949u);
    EXPECT_EQ(getLE(bytes, 46, 2), 1u);
    EXPECT_EQ(getLE(bytes, 48, 4), 56u);
    EXPECT_EQ(getLE(bytes, 52, 4), 208u);
    // The record's byte-order mark 0x49 0x49 lands 10 places on, rotated right by 3 bits:
    // 0x49 = 01001001 becomes 00101001.
    EXPECT_EQ(static_cast<unsigned char>(bytes[56 + 10]), 0x29);
    EXPECT_EQ(static_cast<unsigned char>(bytes[56 + 11]), 0x29);
    // The height, 100 = 0x64 = 01100100, becomes 10001100.
    EXPECT_EQ(static_cast<unsigned char>(bytes[56 + 14]), 0x8C);

    // The rest of the record is checked after unscrambling a copy; the copy also avoids reading
    // doubles from an arbitrary place in the string.
    raster_header record;
    std::memcpy(&record, &bytes[56], sizeof record);
    FormatCodecResourceCorrelation::rh_decode(&record);
    EXPECT_EQ(record.height, 100);
    EXPECT_EQ(record.width, 50);
    EXPECT_EQ(record.parms.insertionX, 10.0);
    EXPECT_EQ(record.parms.insertionY, 20.0);
    EXPECT_EQ(record.parms.scale, 2.0);
    // Only the x resolution is stored, as its inverse: 1 / 0.5 = 2. The y values, resolution 0.25
    // and scale 3, have no place in this record.
    EXPECT_EQ(record.parms.inverseResolution, 2.0);
    EXPECT_EQ(record.parms.rotationDegrees, 0.0);
    // This reserved field and reserved46 are written as -1 and 1, not as zero.
    EXPECT_EQ(record.parms.reserved40, -1);
    EXPECT_EQ(record.parms.quarterTurns, 0);
    EXPECT_EQ(record.parms.reserved46, 1);
    EXPECT_EQ(record.parms.color, 1);
    // The explicit length makes all 144 bytes count; built from a plain pointer, the string would
    // end at the first zero byte.
    EXPECT_EQ(std::string(record.parms.text, sizeof record.parms.text), std::string(144, '\0'));
}

// Shows what version 1 loses as well as what it keeps: values without a field in the record come
// back as a default or as a copy of the x value.
TEST_F(ResourceFiles, VersionOneRoundTrip)
{
    Vell::ImagePixel palette(PixelType::kPixelPaletteIndex);
    palette.data()[0] = 1;
    write(1, palette);
    auto const res = read(readFile(dir.file("img.res")));
    ASSERT_TRUE(res->isValid());
    VellTest::Placement const p = placementOf(*res);
    EXPECT_EQ(p.insertion.x, 10.0);
    EXPECT_EQ(p.insertion.y, 20.0);
    // The writer was given a height of 5, which the file does not hold.
    EXPECT_EQ(p.insertion.z, 0.0);
    EXPECT_EQ(p.scale.x, 2.0);
    EXPECT_EQ(p.scale.y, 2.0);   // one scale for both axes
    EXPECT_EQ(p.resolution.x, 0.5);
    // Written as 0.25, but the single inverse resolution of 2 gives 0.5 for both axes.
    EXPECT_EQ(p.resolution.y, 0.5);
    EXPECT_EQ(p.rotation, 0.0);
    EXPECT_EQ(p.units, Vell::FormatCodecCorrelation::kNoUnits);
    // Starts with another pixel type, so the checks below prove that getColor replaces the type
    // along with the data.
    Vell::ImagePixel color(PixelType::kPixel1);
    EXPECT_TRUE(res->getColor(color));
    EXPECT_EQ(color.pixelType(), PixelType::kPixelPaletteIndex);
    EXPECT_EQ(color.data()[0], 1);
}

TEST_F(ResourceFiles, VersionTwoFileLayoutAndRoundTrip)
{
    struct Case {
        unsigned char alpha;
        std::uint32_t flag;
    };
    // The flag marks a colour whose fourth byte is 0; one bit is all that is stored of it.
    Case const cases[] = {{0x00, 1}, {0xFF, 0}};
    for (Case const& c : cases) {
        Vell::ImagePixel rgb(PixelType::kPixelRgba);
        rgb.data()[0] = 10;
        rgb.data()[1] = 20;
        rgb.data()[2] = 30;
        rgb.data()[3] = c.alpha;
        std::string const bytes = write(8, rgb);
        // 174 bytes are a 44-byte header, a 2-byte count, eight entries of 12 bytes and four
        // 8-byte doubles: 44 + 2 + 96 + 32. The doubles thus start at 142.
        ASSERT_EQ(bytes.size(), 174u);
        EXPECT_EQ(bytes.substr(0, 20), kMagic);
        EXPECT_EQ(getLE(bytes, 28, 2), 2u);
        EXPECT_EQ(getLE(bytes, 30, 2), 0u);
        EXPECT_EQ(getLE(bytes, 32, 4), 44u);
        EXPECT_EQ(getLE(bytes, 36, 4), 0u);
        EXPECT_EQ(getLE(bytes, 40, 4), 0u);
        EXPECT_EQ(getLE(bytes, 44, 2), 8u);
        struct Entry {
            std::uint64_t tag, type, value;
        };
        // For type 12 the value is the file offset of a double; for the other types it is the
        // number itself. None of the eight entries holds the resolution.
        Entry const entries[] = {{286, 12, 142}, {287, 12, 150}, {326, 12, 158}, {327, 12, 166},
                                 {328, 4, c.flag}, {329, 1, 10}, {330, 1, 20},   {331, 1, 30}};
        for (std::size_t i = 0; i < 8; ++i) {
            // Entry 1, for example, starts at 46 + 12 = 58, with its tag at 58, type at 60, count
            // at 62 and value at 66.
            std::size_t const at = 46 + 12 * i;
            EXPECT_EQ(getLE(bytes, at, 2), entries[i].tag) << i;
            EXPECT_EQ(getLE(bytes, at + 2, 2), entries[i].type) << i;
            EXPECT_EQ(getLE(bytes, at + 4, 4), 1u) << i;
            EXPECT_EQ(getLE(bytes, at + 8, 4), entries[i].value) << i;
        }
        EXPECT_EQ(getLE(bytes, 142, 8), bitsOf(10.0));
        EXPECT_EQ(getLE(bytes, 150, 8), bitsOf(20.0));
        EXPECT_EQ(getLE(bytes, 158, 8), bitsOf(2.0));
        EXPECT_EQ(getLE(bytes, 166, 8), bitsOf(3.0));

        auto const res = read(bytes);
        ASSERT_TRUE(res->isValid());
        VellTest::Placement const p = placementOf(*res);
        EXPECT_EQ(p.insertion.x, 10.0);
        EXPECT_EQ(p.insertion.y, 20.0);
        EXPECT_EQ(p.scale.x, 2.0);
        EXPECT_EQ(p.scale.y, 3.0);
        EXPECT_EQ(p.rotation, 0.0);
        Vell::ImagePixel color(PixelType::kPixel1);
        EXPECT_TRUE(res->getColor(color));
        // The comparison includes the fourth byte, so the stored flag must turn back into 0x00
        // when it is 1 and into 0xFF when it is 0.
        EXPECT_EQ(color, rgb);
    }
}

// The record's point is the lower left corner of the turned image's box, while the correlation
// wants the image's own corner. A quarter turn swings the 100-pixel height to the left, so x grows
// by 100; a half turn adds width to x and height to y; three quarters add the width, 50, to y.
TEST_F(ResourceFiles, TurnedRecordsMoveTheInsertionPointToTheLowerLeftCorner)
{
    struct Case {
        char const* what;
        int quarterTurns;
        double degrees;
        bool byColumns;   // the reader's orientation lets quarter turns count
        double rotation, x, y;
    };
    // Height 100, width 50, one world unit per pixel, scale 1, record corner (1000, 2000).
    Case const cases[] = {
        {"unturned", 0, 0.0, true, 0.0, 1000.0, 2000.0},
        {"a quarter turn", 1, 0.0, true, kHalfPi, 1100.0, 2000.0},
        {"a half turn", 2, 0.0, true, 2.0 * kHalfPi, 1050.0, 2100.0},
        {"three quarters", 3, 0.0, true, 3.0 * kHalfPi, 1000.0, 2050.0},
        {"quarter turns ignored", 1, 0.0, false, 0.0, 1000.0, 2000.0},
        {"degrees alone", 1, 45.0, false, 45.0 * 3.141592653589793 / 180.0, 1000.0, 2000.0},
        {"a turn made of degrees", 0, 90.0, true, kHalfPi, 1100.0, 2000.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        raster_header record = plainRecord(1000.0, 2000.0, 1.0, 1.0, c.quarterTurns);
        // Set before version1File scrambles the record. Degrees and quarter turns are separate
        // fields, and 90 degrees with no quarter turn must move the point just as one quarter turn
        // does.
        record.parms.rotationDegrees = c.degrees;
        auto const res = read(version1File(record), 100, 50, c.byColumns);
        ASSERT_TRUE(res->isValid());
        VellTest::Placement const p = placementOf(*res);
        // The rotation is computed in floating point and may differ in its last bits, so this
        // check allows for rounding; the corner coordinates must match exactly.
        EXPECT_DOUBLE_EQ(p.rotation, c.rotation);
        EXPECT_EQ(p.insertion.x, c.x);
        EXPECT_EQ(p.insertion.y, c.y);
    }
}

TEST_F(ResourceFiles, RecordValuesAndByteOrders)
{
    // No inverse resolution stands for one pixel per unit.
    auto const unit = read(version1File(plainRecord(1.0, 2.0, 1.0, 0.0, 0)));
    ASSERT_TRUE(unit->isValid());
    EXPECT_EQ(placementOf(*unit).resolution.x, 1.0);
    EXPECT_EQ(placementOf(*unit).resolution.y, 1.0);

    // A record marked big-endian holds its numbers most significant byte first.
    raster_header big = plainRecord(123.25, -7.5, 4.0, 0.125, 1);
    // Swapping has to happen on the plain record, before version1File scrambles it. The 0x4D4D
    // passed next is what the directory entry then says about the record.
    CorrelationUtils::swab_segment(reinterpret_cast<char*>(&big), 2);
    auto const swapped = read(version1File(big, 0x4D4D));
    ASSERT_TRUE(swapped->isValid());
    VellTest::Placement const p = placementOf(*swapped);
    EXPECT_EQ(p.scale.x, 4.0);
    // The inverse resolution 0.125 gives 1 / 0.125 = 8 units per pixel.
    EXPECT_EQ(p.resolution.x, 8.0);
    EXPECT_EQ(p.rotation, kHalfPi);
    // The quarter turn moves x by the height in world units, pixels times resolution times scale:
    // 123.25 + 100 * 8 * 4 = 3323.25.
    EXPECT_EQ(p.insertion.x, 123.25 + 100 * 8.0 * 4.0);
    EXPECT_EQ(p.insertion.y, -7.5);
    Vell::ImagePixel color(PixelType::kPixel1);
    swapped->getColor(color);
    EXPECT_EQ(color.data()[0], 3);
}

// Each case damages one thing in an otherwise good file, so a failure points at a single check in
// the reader. A bad file must end in an invalid correlation, not in an exception.
TEST_F(ResourceFiles, BadFilesLeaveTheCorrelationInvalid)
{
    std::string const one = version1File(plainRecord(1.0, 2.0, 1.0, 1.0, 0));
    Vell::ImagePixel rgb(PixelType::kPixelRgba);
    std::string const two = write(8, rgb);
    // Takes the bytes by value, so every patch starts from the undamaged file.
    auto patched = [](std::string bytes, std::size_t at, std::uint64_t value, int width) {
        putLE(bytes, at, value, width);
        return bytes;
    };
    std::string badMagic = one;
    badMagic[3] = 'X';
    raster_header notANumber = plainRecord(std::numeric_limits<double>::quiet_NaN(), 2.0, 1.0, 1.0, 0);
    struct Case {
        char const* what;
        std::string bytes;
    };
    // Some numbers sit at the edge of a rule. 0xFFFF is -1 as a signed 16-bit count, 20 entries of
    // 16 bytes from offset 40 would end at 360 in a 264-byte file, and 0x7FFFFFF0 + 16 no longer
    // fits a signed 32-bit offset. Lengths 39 and 263 are one byte short of the header and of the
    // whole file.
    Case const cases[] = {
        {"empty", ""},
        {"short header", one.substr(0, 39)},
        {"bad magic", badMagic},
        {"version 3", patched(one, 28, 3, 2)},
        {"no entries", patched(one, 30, 0, 2)},
        {"negative entry count", patched(one, 30, 0xFFFF, 2)},
        {"more entries than stored", patched(one, 30, 20, 2)},
        {"no raster header entry", patched(one, 40, 259, 2)},
        {"record beyond the end", patched(one, 48, 1000, 4)},
        {"negative record offset", patched(one, 48, 0xFFFFFFF0u, 4)},
        {"short record", one.substr(0, 263)},
        {"directory beyond the end", patched(one, 32, 0x7FFFFFF0, 4)},
        {"record not a number", version1File(notANumber)},
        {"version 2 count of 7", patched(two, 44, 7, 2)},
        {"version 2 entries cut", two.substr(0, 100)},
        {"version 2 value beyond the end", patched(two, 46 + 8, 5000, 4)},
        {"version 2 value cut", two.substr(0, 170)},
        {"version 2 value not a number", patched(two, 142, 0x7FF8000000000000ull, 8)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The read helper has already expected the correlation to be valid before reading, so a
        // false here comes from the content.
        EXPECT_FALSE(read(c.bytes)->isValid());
    }
}

TEST_F(ResourceFiles, WritingFailures)
{
    // No bits per pixel: nothing to write, and an existing file is left alone.
    writeFile(dir.file("img.res"), "old");
    FormatCodecResourceCorrelation noBits(VellTest::pathSpec(dir.file("img.tif")));
    noBits.setResolution(Vell::Vector2d(1.0, 1.0));
    EXPECT_VELL_THROW(noBits.writeCorrelation(), Vell::FileIOException, "Write file error", 5);
    EXPECT_EQ(readFile(dir.file("img.res")), "old");
    FormatCodecResourceCorrelation noBitsNoFile(VellTest::pathSpec(dir.file("new.tif")));
    EXPECT_VELL_THROW(noBitsNoFile.writeCorrelation(), Vell::FileIOException, "Write file error", 5);
    // A failed write must not leave an empty new file behind.
    EXPECT_NE(access(dir.file("new.res").c_str(), F_OK), 0);

    // An image without an extension names no resource file.
    FormatCodecResourceCorrelation noExtension(VellTest::pathSpec(dir.file("plain")));
    EXPECT_EQ(fileOf(noExtension), "");
    // With the bits set, the missing file name is the only reason left to fail, hence the other
    // message.
    noExtension.setImageBitsPerPixel(8);
    EXPECT_VELL_THROW(noExtension.writeCorrelation(), Vell::FileIOException, "File Create Error", 5);

    // A full device: the failed file is removed.
    ASSERT_EQ(symlink("/dev/full", dir.file("full.res").c_str()), 0);
    FormatCodecResourceCorrelation full(VellTest::pathSpec(dir.file("full.tif")));
    full.setImageBitsPerPixel(1);
    EXPECT_VELL_THROW(full.writeCorrelation(), Vell::FileIOException, "Write file error", 5);
    struct stat info;
    // Asks about the link itself, which must be gone; the device it pointed to still exists.
    EXPECT_NE(lstat(dir.file("full.res").c_str(), &info), 0);
}

TEST_F(ResourceFiles, ANewFileReplacesALongerOneWhole)
{
    Vell::ImagePixel rgb(PixelType::kPixelRgba);
    write(8, rgb);
    struct stat info;
    ASSERT_EQ(stat(dir.file("img.res").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);   // a new file is the owner's alone

    // The old content is longer than the 174 bytes to come; writing over it without cutting it
    // would leave a tail and a size of 400.
    writeFile(dir.file("img.res"), std::string(400, 'x'));
    EXPECT_EQ(write(8, rgb).size(), 174u);
}

// Among the cases tried, 1 bit takes a bitonal or palette colour, 8 and 32 bits take RGBA, and 4
// or 0 bits take none.
TEST_F(ResourceFiles, ColoursMustSuitTheImageBits)
{
    struct Case {
        int bits;
        PixelType type;
        bool accepted;
    };
    Case const cases[] = {
        {1, PixelType::kPixelBitonal, true},   {1, PixelType::kPixelPaletteIndex, true}, {1, PixelType::kPixelRgba, false},
        {8, PixelType::kPixelRgba, true},      {32, PixelType::kPixelRgba, true},        {8, PixelType::kPixelPaletteIndex, false},
        {4, PixelType::kPixelRgba, false},     {0, PixelType::kPixelBitonal, false},
    };
    for (Case const& c : cases) {
        FormatCodecResourceCorrelation res(VellTest::pathSpec("/d/img.tif"));
        res.setImageBitsPerPixel(c.bits);
        Vell::ImagePixel color(c.type);
        color.data()[0] = 9;
        EXPECT_EQ(res.setColor(color), c.accepted) << c.bits << " " << c.type;
        // Gray is neither of the expected results, so getColor must have set the type even though
        // it answers false: to the accepted colour's type, or to kPixel1 after a refusal.
        Vell::ImagePixel held(PixelType::kPixelGray);
        EXPECT_FALSE(res.getColor(held));   // the colour does not make the correlation valid
        EXPECT_EQ(held.pixelType(), c.accepted ? c.type : PixelType::kPixel1);
    }
}

TEST_F(ResourceFiles, WriterNaming)
{
    FormatCodecResourceCorrelation res(VellTest::pathSpec("/d/img.tif"));
    EXPECT_EQ(fileOf(res), "/d/img.res");
    EXPECT_EQ(VellTest::pathOf(res), "/d/");
    EXPECT_EQ(VellTest::nameOf(res), "img");
    EXPECT_EQ(VellTest::extensionOf(res), ".res");
    // Only the base name is taken from the argument: "x/" and ".abc" are dropped, while the
    // directory and the .res extension stay.
    res.setWriteFileName(Vell::AsciiStringBuffer("x/y.abc"));
    EXPECT_EQ(fileOf(res), "/d/y.res");

    // Without a name to go with it, a new directory is only kept.
    FormatCodecResourceCorrelation unnamed(VellTest::pathSpec("/d/plain"));
    unnamed.setWritePath(VellTest::pathSpec("/e/"));
    EXPECT_EQ(fileOf(unnamed), "");
    EXPECT_EQ(VellTest::pathOf(unnamed), "/e/");
}

} // namespace
