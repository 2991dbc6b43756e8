// Embedded image: placements on the canvas (whole, fractional, negative, huge, mid-strip, below
// the scene) against a model of the canvas, the child read begun again to align strips, background
// fill, no-data merge, initialisation errors, canvas georeference and offsets.

#include "MrSidTestSupport.h"

#include "mrsid/lti_embeddedImage.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace EmbeddedImage_test {

using namespace DororoDire;
using VellTest::DecodeCall;
using VellTest::SyntheticImageReader;

namespace {

// Decodes a synthetic child image through an LTIEmbeddedImage that places it on a canvas, and
// compares the pixels with values worked out in the test itself. The pixel tests share one path:
// describe the child, create it with new, initialise it, wrap it, initialise the wrapper, then
// read a scene into a buffer filled beforehand with a marker byte. Pixels that nothing wrote keep
// the marker, which tells gaps from data. No test deletes the child, as the true that ends the
// constructor's arguments hands it to the image; the raw pointer stays in use for expected values
// and logged calls, so only while the image lives.
struct Placement {
    char const* name;
    unsigned int childW, childH;
    double xPos, yPos;
    int canvasW, canvasH;
    unsigned int stripHeight;
    LTIScene scene;
};

class EmbeddedPlacement : public ::testing::TestWithParam<Placement> {};

// Each canvas pixel holds the child's value where the child lies and the marker elsewhere; the
// child sees a well-formed read (begun and ended once or twice, strips in order, of strip size).
TEST_P(EmbeddedPlacement, CanvasMatchesTheModel)
{
    Placement const& p = GetParam();
    auto desc = MrSidTest::grayImage(p.childW, p.childH);
    // Lets the child be read below full size; the row at magnification 0.5 needs it.
    desc.minMag = 0.125;
    desc.stripHeight = p.stripHeight;
    auto* child = new SyntheticImageReader(std::move(desc));
    ASSERT_EQ(child->initialize(), 0u);
    LTIEmbeddedImage image(child, p.canvasW, p.canvasH, p.xPos, p.yPos, nullptr, nullptr, true);
    ASSERT_EQ(image.initialize(), 0u);
    EXPECT_EQ(image.getWidth(), static_cast<unsigned int>(p.canvasW));
    EXPECT_EQ(image.getHeight(), static_cast<unsigned int>(p.canvasH));

    // With no background given, 0xEE must survive wherever the child does not reach, so the marker
    // doubles as the expected value outside the child.
    auto const got = MrSidTest::readGray8(image, p.scene, 0xEE);
    double const m = p.scene.getMag();
    // The offset is scaled first and then rounded half up: 10.5 at 0.5 gives floor(5.25 + 0.5) =
    // 5, and 7.25 gives floor(3.625 + 0.5) = 4. It stays a double because positions such as 1e12
    // do not fit an int.
    double const ox = std::floor(p.xPos * m + 0.5);
    double const oy = std::floor(p.yPos * m + 0.5);
    // A partly covered last column or row still counts, hence the rounding up; 40 pixels at 0.5
    // give exactly 20.
    double const cw = std::ceil(p.childW * m);
    double const ch = std::ceil(p.childH * m);
    int const cols = p.scene.getNumCols();
    for (int r = 0; r < p.scene.getNumRows(); ++r)
        for (int c = 0; c < cols; ++c) {
            // Position relative to the child's corner, in pixels at the scene's magnification. It
            // is negative left of or above the child.
            double const x = p.scene.getUpperLeftCol() + c - ox;
            double const y = p.scene.getUpperLeftRow() + r - oy;
            bool const inside = x >= 0 && x < cw && y >= 0 && y < ch;
            // The child's formula works in full-size coordinates, so the position is divided by
            // the magnification: column 3 at 0.5 asks for x = 6.
            unsigned char const expected =
                inside ? static_cast<unsigned char>(child->expected(x / m, y / m, 0)) : 0xEE;
            ASSERT_EQ(got[static_cast<std::size_t>(r) * cols + c], expected) << p.name << " at " << c << ", " << r;
        }
    // The streamed front() is evaluated only when the expectation fails, so an empty list is never
    // asked for its first entry.
    EXPECT_TRUE(child->violations.empty()) << p.name << ": " << child->violations.front();
    EXPECT_EQ(child->begun, child->ended) << p.name;
}

// Rows give the child's size, its position, the canvas size, the strip height and the scene as
// column, row, width, height and magnification. In "negative" the offsets -7 and -20 leave child
// columns 7 to 29 and rows 20 to 39 visible at the canvas corner. In "scene below the child" the
// child ends at row 9 and the scene starts at row 20, so only markers are expected. The 3e9 of
// "huge positive" is already beyond a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Placements, EmbeddedPlacement,
    ::testing::Values(Placement{"aligned", 30, 32, 10, 16, 64, 64, 16, LTIScene(0, 0, 64, 64, 1)},
                      Placement{"mid-strip", 30, 40, 3, 5, 64, 64, 16, LTIScene(0, 0, 64, 64, 1)},
                      Placement{"shorter than a strip", 30, 7, 3, 20, 64, 64, 16, LTIScene(0, 0, 64, 64, 1)},
                      Placement{"within one strip", 30, 4, 3, 2, 64, 64, 16, LTIScene(0, 0, 64, 64, 1)},
                      Placement{"negative", 30, 40, -7, -20, 64, 64, 16, LTIScene(0, 0, 64, 64, 1)},
                      Placement{"past the right and bottom", 30, 40, 50, 40, 64, 64, 16, LTIScene(0, 0, 64, 64, 1)},
                      Placement{"fractional at half", 40, 40, 10.5, 7.25, 64, 64, 8, LTIScene(0, 0, 32, 32, 0.5)},
                      Placement{"part of the canvas", 40, 40, 10, 21, 64, 64, 16, LTIScene(12, 25, 30, 30, 1)},
                      Placement{"scene below the child", 30, 10, 0, 0, 64, 64, 16, LTIScene(0, 20, 64, 30, 1)},
                      Placement{"huge negative", 30, 40, -1e12, -1e12, 64, 64, 16, LTIScene(0, 0, 64, 64, 1)},
                      Placement{"huge positive", 30, 40, 1e12, 3e9, 64, 64, 16, LTIScene(0, 0, 64, 64, 1)}));

// A child whose top lies mid-strip: its first rows come from a read over just them, the rest
// from a second read starting on the next strip boundary.
TEST(EmbeddedImage, ChildReadIsBegunAgainOnTheStripBoundary)
{
    auto desc = MrSidTest::grayImage(20, 40);
    desc.stripHeight = 16;
    auto* child = new SyntheticImageReader(std::move(desc));
    ASSERT_EQ(child->initialize(), 0u);
    LTIEmbeddedImage image(child, 40, 64, 0, 5, nullptr, nullptr, true);
    ASSERT_EQ(image.initialize(), 0u);
    // The pixels are dropped here; the read is made for the calls it leaves in the child's log.
    MrSidTest::readGray8(image, LTIScene(0, 0, 40, 64, 1), 0);
    // Turns the log into text such as "strip 11+16", first row and row count, so that a mismatch
    // prints the whole sequence of calls.
    std::vector<std::string> seen;
    for (auto const& call : child->calls) {
        if (call.kind == DecodeCall::Begin)
            seen.push_back("begin " + std::to_string(call.scene.getUpperLeftRow()) + "+" +
                           std::to_string(call.scene.getNumRows()));
        else if (call.kind == DecodeCall::Strip)
            seen.push_back("strip " + std::to_string(call.scene.getUpperLeftRow()) + "+" +
                           std::to_string(call.scene.getNumRows()));
        else
            seen.push_back("end");
    }
    // With the child's top at canvas row 5, the first 16-row strip shows child rows 0 to 10, which
    // makes 11 rows. The next strips take child rows 11 to 26 and 27 to 39, so the second read
    // covers 29 rows. The last canvas strip, rows 48 to 63, lies below the child and causes no
    // call.
    std::vector<std::string> const expected = {"begin 0+11",  "strip 0+11",  "end",          "begin 11+29",
                                               "strip 11+16", "strip 27+13", "end"};
    EXPECT_EQ(seen, expected);
}

TEST(EmbeddedImage, BackgroundFillAndNoDataMerge)
{
    // Values 0 ... 9 by column; no-data 4.
    auto desc = MrSidTest::grayImage(10, 6);
    desc.formula = [](double x, double, unsigned short) { return std::floor(x); };
    auto* child = new SyntheticImageReader(std::move(desc));
    ASSERT_EQ(child->initialize(), 0u);
    LTIPixel background(LTIColorSpace::Gray, 1, LTIDataType::Uint8);
    background.setSampleValueUint8(0, 200);
    // Copied from the background to get the same colour space, band count and sample type; only
    // the sample value then differs.
    LTIPixel noData(background);
    noData.setSampleValueUint8(0, 4);
    LTIEmbeddedImage image(child, 16, 8, 2, 1, &background, &noData, true);
    ASSERT_EQ(image.initialize(), 0u);
    EXPECT_TRUE(image.getFillingBackground());
    auto const got = MrSidTest::readGray8(image, LTIScene(0, 0, 16, 8, 1), 0xEE);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) {
            // The child is 10 x 6 at offset (2, 1), so it covers columns 2 to 11 and rows 1 to 6.
            bool const inside = c >= 2 && c < 12 && r >= 1 && r < 7;
            // Canvas column 6 shows child column 4, whose value 4 is the no-data value, so the
            // background's 200 must show through there as well.
            unsigned char const expected = inside && c - 2 != 4 ? static_cast<unsigned char>(c - 2) : 200;
            ASSERT_EQ(got[r * 16 + c], expected) << c << ", " << r;
        }

    // Without a background the buffer keeps its contents, also under no-data pixels; the same
    // with a lent work buffer.
    auto* child2 = new SyntheticImageReader(MrSidTest::grayImage(10, 6));
    ASSERT_EQ(child2->initialize(), 0u);
    LTIReusableBSQBuffer lent(child2->getPixelProps());
    LTIPixel noData2(background);
    // The no-data value is taken from the child's own pixel (3, 2), which makes at least that
    // pixel transparent; it lies at canvas column 5, row 3.
    noData2.setSampleValueUint8(0, static_cast<unsigned char>(child2->expected(3, 2, 0)));
    LTIEmbeddedImage image2(child2, 16, 8, 2, 1, nullptr, &noData2, true);
    ASSERT_EQ(image2.setWorkBuffer(&lent), 0u);
    ASSERT_EQ(image2.initialize(), 0u);
    EXPECT_FALSE(image2.getFillingBackground());
    auto const got2 = MrSidTest::readGray8(image2, LTIScene(0, 0, 16, 8, 1), 0xEE);
    EXPECT_EQ(got2[0], 0xEE);
    // Row 3, column 5 is the no-data pixel and keeps the marker, while its right neighbour, child
    // pixel (4, 2), is written.
    EXPECT_EQ(got2[3 * 16 + 5], 0xEE);
    EXPECT_EQ(got2[3 * 16 + 6], child2->expected(4, 2, 0));
    // The lent buffer holds memory after the read, which shows that the image decoded through it.
    EXPECT_NE(lent.getData(), nullptr);

    // A scene that misses the child touches only what the fill writes.
    auto const missed = MrSidTest::readGray8(image2, LTIScene(13, 0, 3, 8, 1), 0x11);
    // The scene covers columns 13 to 15 and the child ends at column 11. All 3 x 8 = 24 pixels
    // therefore keep the marker.
    EXPECT_EQ(missed, std::vector<unsigned char>(24, 0x11));
}

TEST(EmbeddedImage, InitializationRefusesWhatItCannotPlace)
{
    // A noDataBands of 0 means that no no-data pixel is passed; a status of 0 means that
    // initialisation succeeds.
    struct Case {
        char const* name;
        LTIDataType type;
        LTIColorSpace space;
        unsigned short bands;
        int canvasW;
        unsigned short noDataBands;
        LT_STATUS status;
    } const cases[] = {
        {"gray u8", LTIDataType::Uint8, LTIColorSpace::Gray, 1, 20, 0, 0},
        {"rgb s16", LTIDataType::Sint16, LTIColorSpace::RGB, 3, 20, 0, 0},
        {"multiband f32", LTIDataType::Float32, LTIColorSpace::Multiband, 5, 20, 0, 0},
        {"rgb with 4 bands", LTIDataType::Uint8, LTIColorSpace::RGB, 4, 20, 0, 50215},
        {"plain", LTIDataType::Uint8, LTIColorSpace::Plain, 1, 20, 0, 50215},
        {"u32", LTIDataType::Uint32, LTIColorSpace::Gray, 1, 20, 0, 50201},
        {"f64", LTIDataType::Float64, LTIColorSpace::Gray, 1, 20, 0, 50201},
        {"no-data of fewer bands", LTIDataType::Uint8, LTIColorSpace::Multiband, 3, 20, 2, 50018},
        {"canvas without area", LTIDataType::Uint8, LTIColorSpace::Gray, 1, -5, 0, 2},
    };
    for (auto const& c : cases) {
        VellTest::SyntheticImageDesc desc = MrSidTest::grayImage(10, 10);
        desc.dataType = c.type;
        desc.colorSpace = c.space;
        desc.bands = c.bands;
        auto* child = new SyntheticImageReader(std::move(desc));
        // The child must initialise even with a layout the image refuses, so that the status
        // checked below comes from the image alone.
        ASSERT_EQ(child->initialize(), 0u) << c.name;
        // Declared before the image and so destroyed after it, which keeps the pixel alive for as
        // long as the image could refer to it.
        std::unique_ptr<LTIPixel> noData;
        if (c.noDataBands != 0)
            noData.reset(new LTIPixel(c.space, c.noDataBands, c.type));
        LTIEmbeddedImage image(child, c.canvasW, 20, 1, 1, nullptr, noData.get(), true);
        EXPECT_EQ(image.initialize(), c.status) << c.name;
    }
}

TEST(EmbeddedImage, OffsetsGeoreferenceAndChildScenes)
{
    auto desc = MrSidTest::grayImage(40, 30);
    desc.minMag = 0.25;
    desc.geoCoord.reset(new LTIGeoCoord(1000.0, 2000.0, 2.0, -3.0, 0, 0));
    auto* child = new SyntheticImageReader(std::move(desc));
    ASSERT_EQ(child->initialize(), 0u);
    // The caller owns the returned object. With steps of 2 and -3 per pixel, x becomes 1000 - 10.5
    // * 2 = 979 and y becomes 2000 - (-4 * -3) = 1988. The fractional offset is used here without
    // rounding.
    std::unique_ptr<LTIGeoCoord> geo(LTIEmbeddedImage::makeNewGeoCoord(child, 10.5, -4));
    EXPECT_EQ(geo->getX(), 1000.0 - 21.0);
    EXPECT_EQ(geo->getY(), 2000.0 - 12.0);
    EXPECT_EQ(LTIEmbeddedImage::makeNewGeoCoord(nullptr, 1, 1), nullptr);

    LTIEmbeddedImage image(child, 100, 80, 10.5, -4, nullptr, nullptr, true);
    ASSERT_EQ(image.initialize(), 0u);
    // Pixel positions are rounded, unlike the georeference: 10.5 becomes 11 at full size, and 5.25
    // becomes 5 at half size.
    EXPECT_EQ(image.getChildXPosAtMag(1.0), 11.0);
    EXPECT_EQ(image.getChildXPosAtMag(0.5), 5.0);
    EXPECT_EQ(image.getChildYPosAtMag(1.0), -4.0);
    EXPECT_EQ(image.getGeoCoord().getX(), 979.0);
    unsigned int w = 0, h = 0;
    EXPECT_EQ(image.getDimsAtMag(0.5, w, h), 0u);
    EXPECT_EQ(w, 50u);
    EXPECT_EQ(h, 40u);

    LTIScene part;
    ASSERT_TRUE(image.getChildScene(LTIScene(0, 0, 30, 20, 1), part));
    // The child starts at canvas column 11 and row -4. Scene columns 11 to 29 are its columns 0 to
    // 18, 19 in all, and scene rows 0 to 19 are its rows 4 to 23.
    EXPECT_EQ(part, LTIScene(0, 4, 19, 20, 1));
    // The child ends at canvas column 50, so a scene starting at column 60 has no child scene,
    // costs nothing and needs no reader scene.
    EXPECT_FALSE(image.getChildScene(LTIScene(60, 0, 30, 20, 1), part));
    EXPECT_EQ(image.getEncodingCost(LTIScene(60, 0, 30, 20, 1)), 0u);
    LTIScene reader;
    EXPECT_FALSE(image.getReaderScene(LTIScene(60, 0, 30, 20, 1), reader));
}

} // namespace

} // namespace EmbeddedImage_test
