// The MG2 image reader alone and behind the front reader: the image description from header and
// metadata, rows equal to the strip decoder's own, magnifications and projections, streams, the
// password lock, and damaged files.

#include "LockTestSupport.h"
#include "MG2ReaderFiles.h"
#include "MG2TestEncoder.h"
#include "TestSupport.h"

#include "mrsid/MG2ImageReader.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_ioFile64Stream.h"
#include "mrsid/lt_ioFileStream.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/mg2_status.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace MG2ImageReader_test {

using namespace DororoDire;
using namespace MG2Reader;
using LockTest::CountingDelegate;

namespace {

// The temporary stream is destroyed at the end of its one statement, which flushes and closes the
// file. Callers open the same path by name directly afterwards, so the bytes have to be on disk
// when this returns. An existing file of that name is replaced.
void writeBytes(std::string const& path, Bytes const& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Wraps the caller's stream in a reader and checks what initialize() returns. The reader is handed
// back even when a failure was expected, so a caller that passes a nonzero status must not go on
// to use the image description. The reader works on the caller's stream through a pointer, so the
// stream has to outlive it.
std::unique_ptr<MG2ImageReader> openReader(LTIODynamicMemStream& stream, LT_STATUS expected = 0,
                                           MrSIDStreamUsage usage = MRSID_STREAM_USAGE_CREATE)
{
    auto reader = std::make_unique<MG2ImageReader>(&stream, nullptr, MRSID_MEMORY_USAGE_DEFAULT, usage);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(reader->initialize(), expected);
    return reader;
}

// Reduces a range pixel to one number so that one table column can serve each sample type. Only
// band 0 is read. Whatever is neither Uint8 nor Uint16 is read as Float32, so a pixel of a further
// type needs its own case here.
double sampleOf(LTIPixel const* pixel)
{
    // No expected minimum or maximum in these tests is negative, so an absent pixel fails the
    // comparison instead of being dereferenced.
    if (pixel == nullptr)
        return -1.0;
    switch (pixel->getDataType()) {
    case LTIDataType::Uint8: return pixel->getSampleValueUint8(0);
    case LTIDataType::Uint16: return pixel->getSampleValueUint16(0);
    default: return pixel->getSampleValueFloat32(0);
    }
}

// Each test leaves the registry without a password provider.
class MG2ImageReaderTest : public ::testing::Test {
protected:
    // The registry is shared by the tests of one process, so a provider left behind would let a
    // locked file open in a test that expects LT_STS_SecNoKeyProvider. A fatal failure here keeps
    // gtest from running the test body.
    void SetUp() override { ASSERT_TRUE(KeyProviderRegistry::create(KeyProvider::LOCK_TYPE_PASSWORD).isNull()); }
    // Runs after the locals of the test body are gone, so readers and delegates that registered a
    // provider must have taken it back by the time they are destroyed.
    void TearDown() override { EXPECT_TRUE(KeyProviderRegistry::create(KeyProvider::LOCK_TYPE_PASSWORD).isNull()); }
};

} // namespace

// What the header and the metadata make of the image, and the images refused because their rows
// could not be written.
TEST_F(MG2ImageReaderTest, DescribesTheImage)
{
    // The data type codes used here, as the table below expects them: 2 gives Uint16, 1 gives
    // Float32, and 11 is refused with LT_STS_MrSIDBadDataType even though that block also carries
    // a range.
    ClassicalMetadataBlock sixteen;
    sixteen.scalar("IMAGE::DATA_TYPE", ClassicalMetadataBlock::UINT32, std::uint32_t{2});
    ClassicalMetadataBlock floats;
    floats.scalar("IMAGE::DATA_TYPE", ClassicalMetadataBlock::UINT32, std::uint32_t{1});
    ClassicalMetadataBlock signed16;
    signed16.scalar("IMAGE::DATA_TYPE", ClassicalMetadataBlock::UINT32, std::uint32_t{11})
        .scalar("IMAGE::DYNAMIC_RANGE_WINDOW", ClassicalMetadataBlock::FLOAT64, 100.0)
        .scalar("IMAGE::DYNAMIC_RANGE_LEVEL", ClassicalMetadataBlock::FLOAT64, 50.0);
    ClassicalMetadataBlock undithered;
    undithered.scalar("IMAGE::NO_DITHER", ClassicalMetadataBlock::UINT8, std::uint8_t{1});
    // Window 201 and level 110: 10 ... 210.
    ClassicalMetadataBlock range;
    // Minimum and maximum lie (window - 1) / 2 on either side of the level: (201 - 1) / 2 = 100,
    // so 110 - 100 = 10 and 110 + 100 = 210.
    range.scalar("IMAGE::DYNAMIC_RANGE_WINDOW", ClassicalMetadataBlock::FLOAT64, 201.0)
        .scalar("IMAGE::DYNAMIC_RANGE_LEVEL", ClassicalMetadataBlock::FLOAT64, 110.0);
    // A range reaching below the samples' type is cut to it.
    ClassicalMetadataBlock wideRange;
    // By the same arithmetic 0 - 500 = -500 and 0 + 500 = 500; both ends fall outside Uint8, which
    // leaves 0 and 255.
    wideRange.scalar("IMAGE::DYNAMIC_RANGE_WINDOW", ClassicalMetadataBlock::FLOAT64, 1001.0)
        .scalar("IMAGE::DYNAMIC_RANGE_LEVEL", ClassicalMetadataBlock::FLOAT64, 0.0);
    ClassicalMetadataBlock gray;
    // Scheme 3 stands for gray and fits one band only: with two or three bands the image is
    // refused. Scheme 0 is RGB, and 77 has no colour space, which gives LT_STS_NoMetadataEncoding
    // and not the bad-colour-space status.
    gray.scalar("IMAGE::COLOR_SCHEME", ClassicalMetadataBlock::UINT32, std::uint32_t{3});
    ClassicalMetadataBlock rgb;
    rgb.scalar("IMAGE::COLOR_SCHEME", ClassicalMetadataBlock::UINT32, std::uint32_t{0});
    ClassicalMetadataBlock unknownScheme;
    unknownScheme.scalar("IMAGE::COLOR_SCHEME", ClassicalMetadataBlock::UINT32, std::uint32_t{77});
    // The background of 8-bit images is stored as their no-data value.
    ClassicalMetadataBlock background;
    // One value per band. The check at the end of the loop reads band 2 and so expects 9, which
    // also shows that the bands keep their order.
    background.values("IMAGE::NO_DATA_VALUE", ClassicalMetadataBlock::UINT8, std::vector<std::uint8_t>{7, 8, 9});

    // With a nonzero status the loop stops after checking that status and the closed stream, so
    // the remaining columns of such a row are fillers and are not compared.
    struct Case {
        char const* what;
        int bands;
        ClassicalMetadataBlock const* metadata;
        LT_STATUS status;
        LTIColorSpace colorSpace;
        LTIDataType dataType;
        double min;
        double max;
        bool dithered;
    };
    auto const U8 = LTIDataType::Uint8;
    Case const cases[] = {
        {"gray without metadata", 1, nullptr, 0, LTIColorSpace::Gray, U8, 0, 255, true},
        {"colour", 3, nullptr, 0, LTIColorSpace::RGB, U8, 0, 255, true},
        {"four bands", 4, nullptr, 0, LTIColorSpace::FourColor, U8, 0, 255, true},
        {"two bands", 2, nullptr, LT_STS_MrSIDBadColorSpace, LTIColorSpace::Invalid, U8, 0, 0, true},
        {"two bands called gray", 2, &gray, LT_STS_MrSIDBadColorSpace, LTIColorSpace::Invalid, U8, 0, 0, true},
        {"three bands called gray", 3, &gray, LT_STS_MrSIDBadColorSpace, LTIColorSpace::Invalid, U8, 0, 0, true},
        {"one band called gray", 1, &gray, 0, LTIColorSpace::Gray, U8, 0, 255, true},
        {"three bands called RGB", 3, &rgb, 0, LTIColorSpace::RGB, U8, 0, 255, true},
        {"colour scheme without a code", 3, &unknownScheme, LT_STS_NoMetadataEncoding, LTIColorSpace::Invalid, U8, 0,
         0, true},
        {"16 bits", 1, &sixteen, 0, LTIColorSpace::Gray, LTIDataType::Uint16, 0, 65535, true},
        {"float", 3, &floats, 0, LTIColorSpace::RGB, LTIDataType::Float32, 0, FLT_MAX, true},
        {"float with four bands", 4, &floats, LT_STS_MrSIDBadDataType, LTIColorSpace::Invalid, U8, 0, 0, true},
        {"signed 16 bits with a range", 1, &signed16, LT_STS_MrSIDBadDataType, LTIColorSpace::Invalid, U8, 0, 0,
         true},
        {"no dither", 1, &undithered, 0, LTIColorSpace::Gray, U8, 0, 255, false},
        {"dynamic range", 1, &range, 0, LTIColorSpace::Gray, U8, 10, 210, true},
        {"dynamic range past the type", 1, &wideRange, 0, LTIColorSpace::Gray, U8, 0, 255, true},
        {"background pixel", 3, &background, 0, LTIColorSpace::RGB, U8, 0, 255, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The checks below lean on the fixture's defaults, 45 x 37 pixels and two levels. The
        // fixture holds only a pointer to the metadata block, so the block has to live until
        // makeFile() has run.
        Fixture fixture;
        fixture.bands = c.bands;
        fixture.metadata = c.metadata;
        Bytes const file = makeFile(fixture);
        auto stream = MG2Test::memoryStream(file);
        auto reader = openReader(*stream, c.status);
        // Checked ahead of the status test, so it covers refused images too: with
        // MRSID_STREAM_USAGE_CREATE a failed initialize() must also leave the stream closed.
        EXPECT_FALSE(stream->isOpen());
        if (c.status != 0)
            continue;
        EXPECT_EQ(reader->getWidth(), 45u);
        EXPECT_EQ(reader->getHeight(), 37u);
        EXPECT_EQ(reader->getNumBands(), c.bands);
        EXPECT_EQ(reader->getColorSpace(), c.colorSpace);
        EXPECT_EQ(reader->getDataType(), c.dataType);
        EXPECT_EQ(sampleOf(reader->getMinDynamicRange()), c.min);
        EXPECT_EQ(sampleOf(reader->getMaxDynamicRange()), c.max);
        EXPECT_EQ(reader->isDithered(), c.dithered);
        EXPECT_FALSE(reader->isLocked());
        EXPECT_EQ(reader->getNumLevels(), 2);
        unsigned char major = 0, minor = 0, revision = 0;
        // Starts as something other than 0, so the comparison below shows that getVersion() wrote
        // the letter.
        char letter = 'x';
        EXPECT_EQ(reader->getVersion(major, minor, revision, letter), 0u);
        // Folds the three parts into one number: version 1.0.1 gives 1 * 100 + 0 * 10 + 1 = 101.
        EXPECT_EQ(major * 100 + minor * 10 + revision, 101);
        EXPECT_EQ(letter, 0);
        // The stream is closed at this point, so the size must be available without the caller
        // opening it again.
        EXPECT_EQ(reader->getPhysicalFileSize(), static_cast<long long>(file.size()));
        // The case is recognised by the address of its metadata block, since the table has no
        // column for the background. The ASSERT has to come before the dereference in the next
        // check.
        if (c.metadata == &background) {
            ASSERT_NE(reader->getBackgroundPixel(), nullptr);
            EXPECT_EQ(reader->getBackgroundPixel()->getSampleValueUint8(2), 9);
        }
    }
}

// Without the D0 group, or with a metadata offset whose bytes are not FF D1, the image opens with
// empty metadata; an offset past the file's end cannot be reached.
TEST_F(MG2ImageReaderTest, MetadataBlockPlacement)
{
    // The 16-bit data type serves as the sign that the block was read: Uint16 means its entries
    // arrived, Uint8 means the reader fell back to what it assumes without metadata.
    ClassicalMetadataBlock sixteen;
    sixteen.scalar("IMAGE::DATA_TYPE", ClassicalMetadataBlock::UINT32, std::uint32_t{2});
    Fixture fixture;
    fixture.metadata = &sixteen;
    Bytes const good = makeFile(fixture);
    {
        auto stream = MG2Test::memoryStream(good);
        EXPECT_EQ(openReader(*stream)->getDataType(), LTIDataType::Uint16);
    }
    // The D0 group's offset is the last four bytes of the header's six after the subband offsets.
    std::size_t const d0 = 4 + 3 + 16 + 4 * (3 * 2 + 1);
    // With two levels there are 3 * 2 + 1 = 7 subband offsets of four bytes, so d0 is 4 + 3 + 16 +
    // 28 = 51. These two checks stop the test if the fixture's level count or the header layout
    // changes; otherwise the edits below would hit unrelated bytes.
    ASSERT_EQ(good[d0], 0xFF);
    ASSERT_EQ(good[d0 + 1], 0xD0);
    unsigned const offset = (good[d0 + 2] << 24) | (good[d0 + 3] << 16) | (good[d0 + 4] << 8) | good[d0 + 5];
    // The offset, stored with its high byte first, leads to the FF of the block's marker, so D1 is
    // one byte further on. That second byte is the one altered below.
    ASSERT_EQ(good[offset + 1], 0xD1);

    Bytes wrongMarker = good;
    // The offset still leads into the file, so only the marker check can reject the block. The
    // image must then open with status 0 as Uint8 with the full range up to 255.
    wrongMarker[offset + 1] = 0xD7;
    auto stream = MG2Test::memoryStream(wrongMarker);
    auto reader = openReader(*stream);
    EXPECT_EQ(reader->getDataType(), LTIDataType::Uint8);
    EXPECT_EQ(sampleOf(reader->getMaxDynamicRange()), 255);

    Bytes pastEnd = good;
    // Sets the offset's high byte, which makes it at least 0x7F000000 = 2,130,706,432. That is far
    // behind the end of this small file and still positive as a signed 32-bit number.
    pastEnd[d0 + 2] = 0x7F;
    auto far = MG2Test::memoryStream(pastEnd);
    openReader(*far, LT_STS_MrSIDMetadataUnreachable);
}

// Rows through the reader are the strip decoder's, for every kind of image, scale and window.
TEST_F(MG2ImageReaderTest, RowsAreTheDecodersOwn)
{
    // The same pixels are obtained in two ways: readScene() goes through the reader and its
    // strips, decodeScene() works from the file's bytes. The second needs the reader's pixel
    // properties and dither flag, so those are checked separately in DescribesTheImage and not
    // here.
    ClassicalMetadataBlock sixteen;
    sixteen.scalar("IMAGE::DATA_TYPE", ClassicalMetadataBlock::UINT32, std::uint32_t{2});
    ClassicalMetadataBlock floats;
    floats.scalar("IMAGE::DATA_TYPE", ClassicalMetadataBlock::UINT32, std::uint32_t{1});
    ClassicalMetadataBlock undithered;
    undithered.scalar("IMAGE::NO_DITHER", ClassicalMetadataBlock::UINT8, std::uint8_t{1});
    struct Case {
        char const* what;
        int bands;
        ClassicalMetadataBlock const* metadata;
        // A height of 64 covers the 37 rows in one strip; a height of 7 needs five full strips and
        // a last one of 2 rows, so a strip's state has to carry over correctly and the short end
        // has to work.
        unsigned int stripHeight;
    };
    Case const cases[] = {
        {"gray", 1, nullptr, 64},
        {"gray in strips of 7", 1, nullptr, 7},
        {"colour without dither", 3, &undithered, 5},
        {"four bands", 4, nullptr, 64},
        {"16-bit gray", 1, &sixteen, 16},
        {"float colour", 3, &floats, 9},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fixture;
        fixture.bands = c.bands;
        fixture.metadata = c.metadata;
        fixture.levels = 3;
        // Cases with the same number of bands get the same seed. The two plain gray cases
        // therefore build their files from identical settings and differ only in how the reader
        // cuts the strips.
        fixture.seed = 7 + static_cast<std::uint64_t>(c.bands);
        Bytes const file = makeFile(fixture);
        auto stream = MG2Test::memoryStream(file);
        auto reader = openReader(*stream);
        ASSERT_EQ(reader->setStripHeight(c.stripHeight), 0u);
        EXPECT_EQ(reader->getStripHeight(), c.stripHeight);
        // Whole images at three scales, windows at full resolution and magnified.
        LTIScene const scenes[] = {
            LTIScene(0, 0, 45, 37, 1.0),   LTIScene(0, 0, 23, 19, 0.5),  LTIScene(0, 0, 6, 5, 0.125),
            LTIScene(13, 9, 20, 17, 1.0),  LTIScene(40, 60, 30, 14, 2.0), LTIScene(3, 2, 4, 3, 0.25),
        };
        // Reduced sizes round up: 45 x 37 becomes 23 x 19 at 0.5 and 6 x 5 at 0.125, the smallest
        // scale of three levels. The magnified window ends at row 60 + 14 = 74, exactly the
        // image's height at 2.0.
        for (LTIScene const& scene : scenes) {
            SCOPED_TRACE(scene.getMag());
            Rows const got = readScene(*reader, scene);
            // Both statuses are asserted before the samples, because two refused reads could
            // otherwise compare as equal without a single decoded row.
            ASSERT_EQ(got.status, 0u);
            Rows const want = decodeScene(file, scene, reader->getPixelProps(), reader->isDithered());
            ASSERT_EQ(want.status, 0u);
            EXPECT_EQ(got.samples, want.samples);
        }
    }
}

TEST_F(MG2ImageReaderTest, MagnificationsAndProjections)
{
    Fixture fixture;
    fixture.width = 70;
    fixture.height = 40;
    fixture.levels = 5;
    auto stream = MG2Test::memoryStream(makeFile(fixture));
    auto reader = openReader(*stream);
    EXPECT_EQ(reader->getNumLevels(), 5);
    // Each level halves the image once, so five levels reach 2^-5 = 1/32. The upper limit,
    // 1048576, is 2^20.
    EXPECT_EQ(reader->getMinMagnification(), 1.0 / 32);
    EXPECT_EQ(reader->getMaxMagnification(), 1048576.0);
    unsigned int w = 0, h = 0;
    EXPECT_EQ(reader->getDimsAtMag(0.5, w, h), 0u);
    EXPECT_EQ(w, 35u);
    EXPECT_EQ(h, 20u);
    // Dimensions round up, so a partly covered pixel counts: 70 / 32 = 2.19 gives 3 and 40 / 32 =
    // 1.25 gives 2.
    EXPECT_EQ(reader->getDimsAtMag(1.0 / 32, w, h), 0u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(reader->getDimsAtMag(4.0, w, h), 0u);
    EXPECT_EQ(w, 280u);
    EXPECT_EQ(h, 160u);

    struct Projection {
        double value;
        double mag;
        double point;
        double dim;
    };
    // The expected numbers follow from rounding the value to an integer first and scaling
    // afterwards. 10.5 becomes 11, half of it 5.5, so the point is 5 and the dimension 6; 10.4
    // becomes 10, and both are 5. Magnification 0.7 acts as 0.5: 7 gives 3.5, hence 3 and 4. The
    // huge values become -2147483648 before scaling, whatever their sign, which is -1073741824 at
    // 0.5.
    Projection const cases[] = {
        {10.5, 0.5, 5, 6},   {10.4, 0.5, 5, 5},  {-3.0, 0.5, -2, -2}, {7, 0.25, 1, 2},
        {7, 2.0, 14, 14},    {7, 0.7, 3, 4},     {1e300, 0.5, -1073741824, -1073741824},
        {-1e300, 1.0, -2147483648.0, -2147483648.0},
    };
    for (Projection const& p : cases) {
        double point = 0, dim = 0;
        EXPECT_EQ(reader->projectPointAtMag(p.value, p.mag, point), 0u);
        EXPECT_EQ(reader->projectDimAtMag(p.value, p.mag, dim), 0u);
        EXPECT_EQ(point, p.point) << p.value << " at " << p.mag;
        EXPECT_EQ(dim, p.dim) << p.value << " at " << p.mag;
    }

    // Outside the magnifications or the image: the stage's statuses, nothing decoded.
    EXPECT_EQ(readScene(*reader, LTIScene(0, 0, 2, 2, 1.0 / 64)).status, LT_STS_MagOutOfRange);
    // Columns 60 to 79 run past the width of 70 while rows 30 to 34 lie inside the height of 40,
    // so leaving the image on one side is enough for a refusal.
    EXPECT_EQ(readScene(*reader, LTIScene(60, 30, 20, 5, 1.0)).status, LT_STS_ScenePartlyOutside);
}

// The virtual support is the image; its scale takes levels away (never below none).
TEST_F(MG2ImageReaderTest, VirtualSupport)
{
    struct Case {
        // Both corners belong to the rectangle: columns 8 to 40 are 33, and rows 4 to 30 are 27.
        MG2Test::Rect support;
        // Subtracted from the stored level count and held at zero: 3 - 1 = 2, 3 - (-1) = 4, and 3
        // - 4 gives 0. The support is given in pixels of the scaled image, so at scale 1 columns 8
        // to 40 are cut to 8 to 29, which leaves 22.
        int scale;
        LT_STATUS status;
        unsigned int width;
        unsigned int height;
        int levels;
    };
    // Stored 60 x 44 with 3 levels; at scale 1 the support is cut to the stored 30 x 22, at
    // scale 4 to 4 x 3.
    Case const cases[] = {
        {{8, 4, 40, 30}, 0, 0, 33, 27, 3},
        {{8, 4, 40, 30}, 1, 0, 22, 18, 2},
        {{8, 4, 40, 30}, -1, 0, 33, 27, 4},
        {{0, 0, 40, 30}, 4, 0, 4, 3, 0},
        // Starting past the stored image at its scale, or before it: nothing to decode.
        {{8, 4, 40, 30}, 5, LT_STS_MG2_BadContent, 0, 0, 0},
        {{-4, 0, 20, 20}, 0, LT_STS_MG2_BadContent, 0, 0, 0},
    };
    // At scale 5 the stored 60 x 44 shrinks to 2 x 2, so a support that starts at column 8 has no
    // pixel left; at scale 4 the same division gives 60 / 16 = 3.75, rounded up to 4 columns.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.scale);
        Fixture fixture;
        fixture.width = 60;
        fixture.height = 44;
        fixture.levels = 3;
        fixture.bands = 3;
        fixture.virtualSupport = &c.support;
        fixture.virtualScale = c.scale;
        Bytes const file = makeFile(fixture);
        auto stream = MG2Test::memoryStream(file);
        auto reader = openReader(*stream, c.status);
        if (c.status != 0)
            continue;
        EXPECT_EQ(reader->getWidth(), c.width);
        EXPECT_EQ(reader->getHeight(), c.height);
        EXPECT_EQ(reader->getNumLevels(), c.levels);
        // With no levels left this is 2^0 = 1, so such an image cannot be reduced at all.
        EXPECT_EQ(reader->getMinMagnification(), std::ldexp(1.0, -c.levels));
        LTIScene const scene(0, 0, c.width, c.height, 1.0);
        Rows const got = readScene(*reader, scene);
        Rows const want = decodeScene(file, scene, reader->getPixelProps(), true);
        // The statuses are compared with each other and not with 0, because an image whose levels
        // are all taken away need not decode. What counts there is that both ways agree; where
        // levels remain, success is demanded below.
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.samples, want.samples);
        if (c.levels > 0) {
            EXPECT_EQ(got.status, 0u);
        }
    }
}

// The streams the reader opens, owns, keeps open or closes, and its file size.
TEST_F(MG2ImageReaderTest, Streams)
{
    Fixture fixture;
    Bytes const file = makeFile(fixture);
    {
        auto stream = MG2Test::memoryStream(file);
        // The reader is declared after the stream and so destroyed before it, which matters
        // because it holds the stream's address. Kept open, the stream must still be open after
        // initialize() and after a read; with MRSID_STREAM_USAGE_CREATE it is closed after both.
        auto kept = openReader(*stream, 0, MRSID_STREAM_USAGE_KEEPOPEN);
        EXPECT_TRUE(stream->isOpen());
        EXPECT_EQ(kept->getPhysicalFileSize(), static_cast<long long>(file.size()));
        EXPECT_EQ(readScene(*kept, LTIScene(0, 0, 10, 10, 1.0)).status, 0u);
        EXPECT_TRUE(stream->isOpen());
    }
    {
        auto stream = MG2Test::memoryStream(file);
        auto reader = openReader(*stream);
        EXPECT_FALSE(stream->isOpen());
        EXPECT_EQ(readScene(*reader, LTIScene(0, 0, 10, 10, 1.0)).status, 0u);
        EXPECT_FALSE(stream->isOpen()) << "closed again after each strip";
    }

    VellTest::TempDir dir;
    std::string const path = dir.file("image.sid");
    writeBytes(path, file);
    // This reader has the high memory setting and the stream reader below the default one, so
    // comparing their rows shows that the setting affects only how the data is fetched. The second
    // read through the same reader also covers rows served from blocks it already holds.
    MG2ImageReader onFile(LTFileSpec(path.c_str()), false, MRSID_MEMORY_USAGE_HIGH, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(onFile.initialize(), 0u);
    EXPECT_STREQ(onFile.getName(), path.c_str());
    EXPECT_EQ(onFile.getPhysicalFileSize(), static_cast<long long>(file.size()));
    auto memory = MG2Test::memoryStream(file);
    auto onStream = openReader(*memory);
    LTIScene const scene(0, 0, 45, 37, 1.0);
    // Block caching changes nothing in the rows, also when read twice.
    Rows const first = readScene(onFile, scene);
    ASSERT_EQ(first.status, 0u);
    EXPECT_EQ(first.samples, readScene(*onStream, scene).samples);
    EXPECT_EQ(first.samples, readScene(onFile, scene).samples);

    // Files past 2,147,483,646 bytes are read with the 64-bit stream (the tail is a hole).
    for (long long size : {2147483646ll, 2147483647ll}) {
        std::string const big = dir.file("big" + std::to_string(size) + ".sid");
        writeBytes(big, file);
        // truncate() lengthens the file here. The added part reads as zeros and takes up next to
        // no disk space where the file system supports holes, which is what makes a 2 GB test file
        // affordable.
        ASSERT_EQ(::truncate(big.c_str(), size), 0);
        MG2ImageReader reader(LTFileSpec(big.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
        EXPECT_EQ(reader.initialize(), 0u) << size;
        // The two sizes sit on either side of the limit: 2147483646 = 2^31 - 2 is the last for
        // LTIOFileStream, and 2147483647 the first for LTIOFile64Stream. Checking both casts shows
        // that exactly one of the two stream types was chosen.
        EXPECT_EQ(dynamic_cast<LTIOFile64Stream*>(reader.getStream()) != nullptr, size > 2147483646ll) << size;
        EXPECT_EQ(dynamic_cast<LTIOFileStream*>(reader.getStream()) != nullptr, size <= 2147483646ll) << size;
        EXPECT_EQ(reader.getPhysicalFileSize(), size);
        ::unlink(big.c_str());
    }

    // Constructing a reader on a path that does not exist reports nothing; the error comes from
    // initialize(). Until a stream could be opened the file size is -1, and the same holds for the
    // reader below that was given neither path nor stream.
    MG2ImageReader missing(LTFileSpec(dir.file("none.sid").c_str()), false, MRSID_MEMORY_USAGE_DEFAULT,
                           MRSID_STREAM_USAGE_CREATE);
    EXPECT_EQ(missing.initialize(), LT_STS_MrSIDStreamOpen);
    EXPECT_EQ(missing.getPhysicalFileSize(), -1);
    MG2ImageReader nothing(MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    EXPECT_EQ(nothing.initialize(), LT_STS_MrSIDStreamOpen);
    EXPECT_EQ(nothing.getPhysicalFileSize(), -1);
}

// The georeference of a world file beside the image, or of a world-file stream.
TEST_F(MG2ImageReaderTest, WorldFiles)
{
    Fixture fixture;
    Bytes const file = makeFile(fixture);
    VellTest::TempDir dir;
    std::string const path = dir.file("image.sid");
    writeBytes(path, file);
    // A world file's six lines are the x resolution, two rotation terms, the y resolution, and the
    // x and y of the upper-left pixel. Row numbers grow downwards while y grows upwards, hence the
    // negative fourth line. The file shares the image's base name and directory, by which the
    // reader finds it.
    std::ofstream(dir.file("image.sdw")) << "2.5\n0\n0\n-2.5\n1000\n2000\n";
    MG2ImageReader withWorld(LTFileSpec(path.c_str()), true, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(withWorld.initialize(), 0u);
    EXPECT_EQ(withWorld.getGeoCoord().getX(), 1000.0);
    EXPECT_EQ(withWorld.getGeoCoord().getYRes(), -2.5);
    EXPECT_FALSE(withWorld.isGeoCoordImplicit());
    // The world file is still in the directory, so this shows that the flag alone decides whether
    // it is used. Without it the georeference is a default one and is reported as implicit.
    MG2ImageReader without(LTFileSpec(path.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(without.initialize(), 0u);
    EXPECT_TRUE(without.isGeoCoordImplicit());

    std::string const world = "4\n0\n0\n-4\n10\n20\n";
    // The world data can come from any stream, with no file name to derive it from. Here y is 20,
    // from the sixth line, and the x resolution 4, from the first.
    auto worldStream = openStream(Bytes(world.begin(), world.end()));
    auto imageStream = MG2Test::memoryStream(file);
    MG2ImageReader onStreams(imageStream.get(), worldStream.get(), MRSID_MEMORY_USAGE_DEFAULT,
                             MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(onStreams.initialize(), 0u);
    EXPECT_EQ(onStreams.getGeoCoord().getY(), 20.0);
    EXPECT_EQ(onStreams.getGeoCoord().getXRes(), 4.0);
}

// Generation-2 files through the front reader, on a stream and on a file.
TEST_F(MG2ImageReaderTest, ThroughTheFrontReader)
{
    ClassicalMetadataBlock sixteen;
    sixteen.scalar("IMAGE::DATA_TYPE", ClassicalMetadataBlock::UINT32, std::uint32_t{2});
    Fixture fixture;
    fixture.bands = 3;
    fixture.metadata = &sixteen;
    fixture.levels = 3;
    Bytes const file = makeFile(fixture);
    auto stream = openStream(file);
    MrSIDImageReader front(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(front.initialize(), 0u);
    // The front reader picks one inner reader by the kind of file; the accessors of the other
    // kinds must then return null, so callers can use them to tell what was opened.
    ASSERT_NE(front.getMG2Reader(), nullptr);
    EXPECT_EQ(front.getMG3SingleReader(), nullptr);
    EXPECT_EQ(front.getMG3CompositeReader(), nullptr);
    EXPECT_EQ(front.getNumLevels(), 3);
    EXPECT_EQ(front.getColorSpace(), LTIColorSpace::RGB);
    EXPECT_EQ(front.getDataType(), LTIDataType::Uint16);
    EXPECT_EQ(sampleOf(front.getMaxDynamicRange()), 65535);
    // Three levels give 2^-3 = 0.125. This and the checks around it show that the front reader
    // passes on the inner reader's description and projections instead of answering from defaults
    // of its own.
    EXPECT_EQ(front.getMinMagnification(), 0.125);
    EXPECT_FALSE(front.isLocked());
    EXPECT_TRUE(front.getMetadata().has(LTI_METADATA_TAG_IMAGE__DATA_TYPE));
    double point = 0;
    EXPECT_EQ(front.projectPointAtMag(10.5, 0.5, point), 0u);
    EXPECT_EQ(point, 5.0);

    VellTest::TempDir dir;
    std::string const path = dir.file("front.sid");
    writeBytes(path, file);
    MrSIDImageReader onFile(LTFileSpec(path.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(onFile.initialize(), 0u);
    EXPECT_EQ(onFile.getPhysicalFileSize(), static_cast<long long>(file.size()));
    // The three scenes lie inside the image at their scales: 45 x 37 at 1, 23 x 19 at 0.5 and 180
    // x 148 at 4. Each is read through the stream and through the file, and both must equal the
    // directly decoded rows.
    for (LTIScene const& scene :
         {LTIScene(0, 0, 45, 37, 1.0), LTIScene(5, 3, 11, 9, 0.5), LTIScene(7, 7, 30, 30, 4.0)}) {
        Rows const want = decodeScene(file, scene, front.getPixelProps(), true);
        Rows const viaStream = readScene(front, scene);
        Rows const viaFile = readScene(onFile, scene);
        ASSERT_EQ(viaStream.status, 0u);
        ASSERT_EQ(viaFile.status, 0u);
        EXPECT_EQ(viaStream.samples, want.samples);
        EXPECT_EQ(viaFile.samples, want.samples);
    }
}

// Files locked by the locking procedure, opened through the front reader.
TEST_F(MG2ImageReaderTest, PasswordLockedFiles)
{
    Fixture plainFixture;
    plainFixture.bands = 3;
    plainFixture.seed = 11;
    // Copied after bands and seed are set, so the two files hold the same image and differ only by
    // the lock. That is what allows the locked file's rows to be compared with the plain file's.
    Fixture lockedFixture = plainFixture;
    lockedFixture.password = "Heron";
    Bytes const plain = makeFile(plainFixture);
    Bytes const locked = makeFile(lockedFixture);
    LTIScene const scene(0, 0, 45, 37, 1.0);
    auto unlockedStream = openStream(plain);
    MrSIDImageReader unlocked(unlockedStream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(unlocked.initialize(), 0u);
    Rows const expected = readScene(unlocked, scene);
    ASSERT_EQ(expected.status, 0u);
    // The locked file's tables are enciphered: without the key they decode to something else.
    Rows const raw = decodeScene(locked, scene, unlocked.getPixelProps(), true);
    // Either outcome proves the point: enciphered tables may be refused as invalid, or they may
    // happen to form a usable code and yield other samples.
    EXPECT_TRUE(raw.status != 0 || raw.samples != expected.samples);

    // None and Empty are different situations. None sets no delegate, so there is no provider to
    // ask; Empty sets one that answers with an empty password, and the read ends with
    // LT_STS_SecNoKey without counting as an incorrect attempt.
    enum class Password { None, Empty, Wrong, Right };
    struct Case {
        char const* what;
        Password password;
        LT_STATUS status;
        int incorrect;
    };
    Case const cases[] = {
        {"no provider", Password::None, LT_STS_SecNoKeyProvider, 0},
        {"empty password", Password::Empty, LT_STS_SecNoKey, 0},
        {"wrong password", Password::Wrong, LT_STS_SecWrongKey, 1},
        {"right password", Password::Right, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = openStream(locked);
        MrSIDImageReader front(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
        std::unique_ptr<CountingDelegate> delegate;
        if (c.password != Password::None) {
            // The wrong password differs from the right one only in the case of its first letter,
            // so the comparison has to respect case.
            delegate = std::make_unique<CountingDelegate>(
                c.password == Password::Empty ? "" : c.password == Password::Wrong ? "heron" : "Heron");
            front.setPasswordDelegate(delegate.get());
        }
        // The password plays no part in opening: dimensions and other properties of a locked image
        // can be read without it. The statuses in the table come from the first read that has to
        // decode.
        ASSERT_EQ(front.initialize(), 0u) << "locked images open; decoding needs the key";
        EXPECT_TRUE(front.isLocked());
        Rows const got = readScene(front, scene);
        EXPECT_EQ(got.status, c.status);
        if (delegate != nullptr) {
            EXPECT_EQ(delegate->incorrect, c.incorrect);
        }
        if (c.status == 0) {
            EXPECT_EQ(got.samples, expected.samples);
            // The key stays: a second scene needs no second question.
            int const asked = delegate->asked;
            // A different scene at another scale, so it has to be decoded anew; the unchanged
            // question count then shows that the key was kept and not merely the rows.
            EXPECT_EQ(readScene(front, LTIScene(4, 4, 9, 9, 0.5)).status, 0u);
            EXPECT_EQ(delegate->asked, asked);
        } else {
            // A failed attempt leaves nothing that stops the right password afterwards.
            front.setPassword("Heron");
            Rows const retry = readScene(front, scene);
            EXPECT_EQ(retry.status, 0u);
            EXPECT_EQ(retry.samples, expected.samples);
        }
    }

    // A lock whose signature is the plain text counts as unlocked: no provider is needed.
    Fixture plainSignature = plainFixture;
    plainSignature.plainSignature = true;
    auto stream = openStream(makeFile(plainSignature));
    MrSIDImageReader front(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(front.initialize(), 0u);
    // isLocked() tells that the file carries a lock, not that a password is needed: it is true
    // here, although the read below succeeds with no provider at all.
    EXPECT_TRUE(front.isLocked());
    Rows const got = readScene(front, scene);
    ASSERT_EQ(got.status, 0u);
    EXPECT_EQ(got.samples, expected.samples);
}

// The decoder, kept across reads, asks whichever interrupt delegate the reader holds at the time.
TEST_F(MG2ImageReaderTest, Interrupt)
{
    // Counts the questions and can answer one of them with a stop. The count starts at 1 for the
    // first call, so the default of -1 matches no call and the read runs through.
    class Counter : public LTIInterruptDelegate {
    public:
        explicit Counter(int stopAfter = -1) : mStopAfter(stopAfter) {}
        // Only the one matching call returns nonzero; with Counter(2) the first call gives 0, the
        // second 1, and later ones 0 again. The decoder therefore has to act on that single
        // answer, as asking again would not repeat it.
        LT_STATUS checkInterrupt() override { return ++calls == mStopAfter ? 1 : 0; }
        int calls = 0;

    private:
        int mStopAfter;
    };
    Fixture fixture;
    auto stream = MG2Test::memoryStream(makeFile(fixture));
    auto reader = openReader(*stream);
    LTIScene const scene(0, 0, 45, 37, 1.0);
    // The stage itself asks three times for a read of one strip.
    {
        Counter first;
        reader->setInterruptDelegate(&first);
        EXPECT_EQ(readScene(*reader, scene).status, 0u);
        // More than the three questions of the stage means that the decoder below it asked through
        // the same delegate.
        EXPECT_GT(first.calls, 3);
    }
    Counter second;
    // The first counter is already destroyed, and the reader keeps its address until this call, so
    // no read may come between the two. A decoder that had stored the delegate when it was created
    // would now call the dead object, and the second counter would stay at 3.
    reader->setInterruptDelegate(&second);
    EXPECT_EQ(readScene(*reader, scene).status, 0u);
    EXPECT_GT(second.calls, 3);
    // Stopped inside the strip's decode.
    Counter stop(2);
    reader->setInterruptDelegate(&stop);
    // The status is the decoder's own, which shows that the stop reached the caller from inside
    // the decode.
    EXPECT_EQ(readScene(*reader, scene).status, LT_STS_MG2_Interrupted);
    reader->setInterruptDelegate(nullptr);
    // An interrupted read must leave the kept decoder usable, and a null delegate must mean that
    // nobody is asked.
    EXPECT_EQ(readScene(*reader, scene).status, 0u);
}

namespace {

// Opens the bytes through the front reader and reads at most 64 x 64 pixels at full resolution
// and the whole image at its smallest magnification when that is as small; the status of the
// first failure.
LT_STATUS openAndRead(Bytes const& bytes)
{
    auto stream = openStream(bytes);
    MrSIDImageReader front(stream.get(), nullptr, MRSID_MEMORY_USAGE_HIGH, MRSID_STREAM_USAGE_CREATE);
    if (LT_STATUS const status = front.initialize())
        return status;
    // A damaged header can claim enormous dimensions. The cap of 64 keeps the buffers of each
    // trial small, and min() keeps the scene inside images that are smaller than that.
    LTIScene const corner(0, 0, std::min(front.getWidth(), 64u), std::min(front.getHeight(), 64u), 1.0);
    if (LT_STATUS const status = readScene(front, corner).status)
        return status;
    unsigned int w = 0, h = 0;
    double const mag = front.getMinMagnification();
    // With damaged level counts or sizes the smallest version may still be large, or its size may
    // not be available. The result then rests on the corner read, which has already succeeded, so
    // 0 is returned.
    if (front.getDimsAtMag(mag, w, h) != 0 || w > 64 || h > 64)
        return 0;
    return readScene(front, LTIScene(0, 0, w, h, mag)).status;
}

} // namespace

// Damaged files, plain and locked: every byte flip and cut ends in a status, never in a fault
// (the sanitizers watch the reads).
TEST_F(MG2ImageReaderTest, DamagedFiles)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    ClassicalMetadataBlock metadata;
    metadata.scalar("IMAGE::DATA_TYPE", ClassicalMetadataBlock::UINT32, std::uint32_t{2})
        .scalar("IMAGE::DYNAMIC_RANGE_WINDOW", ClassicalMetadataBlock::FLOAT64, 4096.0)
        .scalar("IMAGE::DYNAMIC_RANGE_LEVEL", ClassicalMetadataBlock::FLOAT64, 2048.0);
    Fixture gray;
    gray.width = 30;
    gray.height = 20;
    gray.metadata = &metadata;
    Fixture locked;
    locked.width = 24;
    locked.height = 17;
    locked.levels = 3;
    locked.bands = 3;
    locked.password = "Heron";
    // openAndRead() makes a new front reader for each trial and gives it no password, so the
    // locked file can only get its key through the registry. One registration here serves the
    // whole sweep; it has to end with this object, as TearDown() checks.
    CountingDelegate delegate("Heron");
    delegate.registerProvider();
    // The fixed seed makes each run damage the same bytes in the same way, so a failure can be
    // repeated.
    VellTest::SplitMix64 rng(2024);
    for (Fixture const* fixture : {&gray, &locked}) {
        Bytes const file = makeFile(*fixture);
        // Checks the intact file first; if it did not read, the failures counted below would say
        // nothing about the damage.
        ASSERT_EQ(openAndRead(file), 0u);
        int failures = 0;
        for (int i = 0; i < 300; ++i) {
            Bytes damaged = file;
            std::size_t const at = rng.next() % damaged.size();
            // The mask is 1 to 255, never 0, so the exclusive-or changes the byte each time.
            damaged[at] = static_cast<unsigned char>(damaged[at] ^ (1u + rng.next() % 255));
            // A single flip may be harmless, for instance one that only alters sample values, so
            // no individual trial is required to fail. Only the total is checked after the loop.
            failures += openAndRead(damaged) != 0;
        }
        // A cut in the last records or the metadata block may go unnoticed: the last record ends
        // where the stream does, and a short metadata block keeps what was read of it.
        for (std::size_t length = 0; length < file.size(); length += 1 + file.size() / 150) {
            // The step is 1 + size / 150, which keeps the cuts to at most 150 per file: 3000 bytes
            // give steps of 21 and 143 cuts. The first has length 0, so an empty stream is covered
            // and must be refused.
            LT_STATUS const status = openAndRead(Bytes(file.begin(), file.begin() + static_cast<long>(length)));
            if (length < file.size() / 2) {
                EXPECT_NE(status, 0u) << length;
            }
        }
        EXPECT_GT(failures, 0);
    }
}

// A file locked by an independent cipher (tests/fuzz/make_mg2reader_seeds.py, pycryptodome)
// reads as its unlocked twin for the right password.
TEST_F(MG2ImageReaderTest, FileLockedElsewhere)
{
    std::string const locked = VellTest::dataFile("mrsid/mg2_locked_heron.sid");
    std::string const twin = VellTest::dataFile("mrsid/mg2_unlocked_twin.sid");
    MrSIDImageReader plain(LTFileSpec(twin.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(plain.initialize(), 0u);
    EXPECT_FALSE(plain.isLocked());
    LTIScene const scene(0, 0, 19, 14, 1.0);
    Rows const expected = readScene(plain, scene);
    ASSERT_EQ(expected.status, 0u);
    for (char const* password : {"heron", "Heron"}) {
        SCOPED_TRACE(password);
        MrSIDImageReader reader(LTFileSpec(locked.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT,
                                MRSID_STREAM_USAGE_CREATE);
        // Set before initialize() here, whereas other tests set it on an open reader. A wrong
        // password does not disturb the opening: both rounds must initialize and report the lock,
        // and they part only at the read.
        reader.setPassword(password);
        ASSERT_EQ(reader.initialize(), 0u);
        EXPECT_TRUE(reader.isLocked());
        Rows const got = readScene(reader, scene);
        // Compared as a std::string because two char pointers would be compared by address, not by
        // their text.
        if (std::string(password) == "Heron") {
            ASSERT_EQ(got.status, 0u);
            EXPECT_EQ(got.samples, expected.samples);
        } else {
            EXPECT_EQ(got.status, LT_STS_SecWrongKey);
        }
    }
}

namespace {

// The largest difference between the rows and the source's samples under them (the scene's
// upper-left at the source's (x0, y0)).
double offSource(Rows const& rows, MG2Enc::SourceImage const& src, int x0, int y0)
{
    double most = 0.0;
    // Runs on through all three loops, because the samples are stored band after band and row by
    // row within a band: for 50 x 41 pixels band 1 starts at 50 * 41 = 2050. The order of the
    // loops has to stay as it is.
    std::size_t i = 0;
    for (int b = 0; b < src.bands; ++b)
        for (unsigned int y = 0; y < rows.rows; ++y)
            for (unsigned int x = 0; x < rows.cols; ++x, ++i)
                most = std::max(most, std::fabs(rows.samples[i] - src.at(b, x0 + static_cast<int>(x),
                                                                         y0 + static_cast<int>(y))));
    return most;
}

} // namespace

// Files of the test encoder through the front reader: the description of each kind, rows equal to
// the strip decoder's and within its bound of the source.
TEST_F(MG2ImageReaderTest, EncodedFilesThroughTheFrontReader)
{
    struct Case {
        char const* what;
        int width, height, bands;
        bool sixteenBit;
        int levels;
        bool metadata;
        bool dithered;
        bool virtualSupport;
        LTIColorSpace colorSpace;
    };
    Case const cases[] = {
        {"gray without a D0 group", 61, 47, 1, false, 4, false, true, false, LTIColorSpace::Gray},
        {"colour", 50, 41, 3, false, 3, true, true, false, LTIColorSpace::RGB},
        {"four bands", 40, 33, 4, false, 2, true, false, false, LTIColorSpace::FourColor},
        {"16-bit gray", 45, 30, 1, true, 5, true, true, false, LTIColorSpace::Gray},
        {"colour of a virtual support", 64, 48, 3, false, 3, true, true, true, LTIColorSpace::RGB},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        MG2Enc::SourceImage const src = MG2Enc::syntheticImage(c.width, c.height, c.bands, c.sixteenBit, 21);
        MG2Enc::Options opt;
        opt.levels = c.levels;
        opt.metadata = c.metadata;
        opt.dithered = c.dithered;
        opt.binWidth = 2.0f;
        opt.blockWidth = opt.blockHeight = 16;
        opt.recordWidth = 8;
        opt.recordHeight = 8;
        opt.virtualSupport = c.virtualSupport;
        // Set for each case but used only where virtualSupport is on. Both corners count: columns
        // 5 to 52 are 48 and rows 3 to 40 are 38, the sizes expected below.
        opt.support = MG2Enc::Rect(5, 3, 52, 40);
        MG2Enc::Encoded const enc = MG2Enc::encode(src, opt);
        auto stream = openStream(enc.bytes);
        MrSIDImageReader front(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
        ASSERT_EQ(front.initialize(), 0u);
        ASSERT_NE(front.getMG2Reader(), nullptr);
        unsigned int const width = c.virtualSupport ? 48 : static_cast<unsigned int>(c.width);
        unsigned int const height = c.virtualSupport ? 38 : static_cast<unsigned int>(c.height);
        EXPECT_EQ(front.getWidth(), width);
        EXPECT_EQ(front.getHeight(), height);
        EXPECT_EQ(front.getColorSpace(), c.colorSpace);
        EXPECT_EQ(front.getDataType(), c.sixteenBit ? LTIDataType::Uint16 : LTIDataType::Uint8);
        EXPECT_EQ(sampleOf(front.getMinDynamicRange()), 0.0);
        EXPECT_EQ(sampleOf(front.getMaxDynamicRange()), src.top());
        EXPECT_EQ(front.getNumLevels(), c.levels);
        EXPECT_EQ(front.getMinMagnification(), std::ldexp(1.0, -c.levels));
        EXPECT_EQ(front.getMaxMagnification(), 1048576.0);
        double point = 0;
        EXPECT_EQ(front.projectPointAtMag(10.5, 0.5, point), 0u);
        EXPECT_EQ(point, 5.0);

        LTIScene const whole(0, 0, width, height, 1.0);
        Rows const got = readScene(front, whole);
        ASSERT_EQ(got.status, 0u);
        Rows const want = decodeScene(enc.bytes, whole, front.getPixelProps(), c.dithered);
        ASSERT_EQ(want.status, 0u);
        // Both sides of this comparison rest on the same strip decoder, so it shows only that the
        // reader delivers its rows unchanged. An error within the decoder is caught by the
        // comparison with the source image below.
        EXPECT_EQ(got.samples, want.samples);
        double const bound = MG2Enc::sampleBound(MG2Enc::planeBounds(enc, c.bands, false), src.top());
        // Column 0 and row 0 of a virtual image are the support's upper-left corner, so the rows
        // have to be held against the source from (5, 3) on.
        int const x0 = c.virtualSupport ? opt.support.x0 : 0;
        int const y0 = c.virtualSupport ? opt.support.y0 : 0;
        EXPECT_LE(offSource(got, src, x0, y0), bound);

        // A half-resolution window and a magnified one agree with the decoder as well.
        for (LTIScene const& scene :
             {LTIScene(3, 2, width / 2 - 5, height / 2 - 4, 0.5), LTIScene(10, 6, 17, 13, 2.0)}) {
            // The half-size window keeps clear of the edges even in the smallest case: 40 x 33 is
            // 20 x 17 at 0.5, and the window covers columns 3 to 17 and rows 2 to 13. Its size is
            // computed unsigned, so a new case needs more than 10 columns and 8 rows.
            Rows const part = readScene(front, scene);
            ASSERT_EQ(part.status, 0u);
            EXPECT_EQ(part.samples, decodeScene(enc.bytes, scene, front.getPixelProps(), c.dithered).samples);
        }
    }
}

// An encoder file locked for a password, through the front reader.
TEST_F(MG2ImageReaderTest, LockedEncodedFile)
{
    MG2Enc::SourceImage const src = MG2Enc::syntheticImage(52, 37, 3, false, 5);
    MG2Enc::Options opt;
    opt.levels = 3;
    opt.binWidth = 2.0f;
    opt.blockWidth = opt.blockHeight = 16;
    // Encoded before the password goes into the options; the second encode uses the same source
    // and settings, so the lock is the only difference between the two files.
    MG2Enc::Encoded const open = MG2Enc::encode(src, opt);
    opt.password = "marmot";
    MG2Enc::Encoded const locked = MG2Enc::encode(src, opt);
    LTIScene const scene(0, 0, 52, 37, 1.0);
    auto plainStream = openStream(open.bytes);
    MrSIDImageReader plain(plainStream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(plain.initialize(), 0u);
    Rows const expected = readScene(plain, scene);
    ASSERT_EQ(expected.status, 0u);

    struct Case {
        // An empty string is not the same as null: it installs a delegate whose answer is empty,
        // and the read ends with LT_STS_SecNoKey instead of LT_STS_SecNoKeyProvider.
        char const* password; // null: no provider
        LT_STATUS status;
        int incorrect;
    };
    for (Case const& c : {Case{nullptr, LT_STS_SecNoKeyProvider, 0}, Case{"", LT_STS_SecNoKey, 0},
                          Case{"Marmot", LT_STS_SecWrongKey, 1}, Case{"marmot", 0, 0}}) {
        SCOPED_TRACE(c.password == nullptr ? "no provider" : c.password);
        auto stream = openStream(locked.bytes);
        MrSIDImageReader front(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
        std::unique_ptr<CountingDelegate> delegate;
        if (c.password != nullptr) {
            delegate = std::make_unique<CountingDelegate>(c.password);
            front.setPasswordDelegate(delegate.get());
        }
        // Succeeds in all four cases, with and without a delegate; the expected status belongs to
        // the read that follows.
        ASSERT_EQ(front.initialize(), 0u);
        EXPECT_TRUE(front.isLocked());
        Rows const got = readScene(front, scene);
        EXPECT_EQ(got.status, c.status);
        if (delegate != nullptr) {
            EXPECT_EQ(delegate->incorrect, c.incorrect);
        }
        if (c.status == 0) {
            EXPECT_EQ(got.samples, expected.samples);
        }
    }
}

} // namespace MG2ImageReader_test
