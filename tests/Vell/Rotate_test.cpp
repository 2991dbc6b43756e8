// Three-shear rotation: the identity at angle 0, the point maps, a bilinear rotation model, whole
// pixel moves, raw plain data through the tiled vertical shear, and refusals.
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/Image.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/Rotate.h"
#include "Vell/XShear.h"
#include "Vell/YShearBuilders.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include "RotateFixtures.h"
#include "TestSupport.h"

#include <gdal.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::Raster;

namespace {

// Adds nothing to SessionTest but a suite name; the TIFF test takes its scratch directory, dir,
// from the base.
class Rotating : public VellTest::SessionTest {};

using VellTest::kPi;

// Copies the value's bytes in memory order, so on a little-endian host 0x01020304 fills the pixel
// with 4, 3, 2, 1. MatchesARotationModel reads its pixels back with the same kind of copy, so the
// values compare directly on either byte order.
ImagePixel rgbaFill(std::uint32_t value)
{
    ImagePixel p(DataModelAttributes::kPixelRgba);
    std::memcpy(p.data(), &value, 4);
    return p;
}

ImagePixel grayPixel(unsigned char level)
{
    ImagePixel p(DataModelAttributes::kPixelGray);
    p.data()[0] = level;
    return p;
}

// Reads the raster through a provider of its own, so the expected bytes are gathered by the same
// pixelsOf as the rotated ones. provider() returns a raw pointer that is freed here.
Bytes pixelsOfRaster(Raster const& r)
{
    std::unique_ptr<RowProviderInterface> rows(r.provider());
    return VellTest::pixelsOf(*rows);
}

TEST_F(Rotating, AngleZeroIsTheIdentity)
{
    // The two rasters differ in pixel size and have unequal sides, so swapped axes would show in
    // the size check. With two qualities and both raw settings they make eight combinations.
    Raster const gray = VellTest::grayRaster(37, 23, 1);
    Raster const rgba = VellTest::rgbaRaster(29, 31, 2);
    for (Raster const* r : {&gray, &rgba})
        for (Rotate::Quality q : {Rotate::kInterpolated, Rotate::kRounded})
            for (bool raw : {false, true}) {
                SCOPED_TRACE(std::to_string(r->width) + (raw ? " raw" : "") + (q != 0 ? " rounded" : ""));
                // The fill has the input's own pixel type, told by the raster's address, and a
                // nonzero value.
                ImagePixel const fill = r == &gray ? grayPixel(7) : rgbaFill(0x01020304u);
                // Every combination needs fresh rows, because reading a rotation to its end uses
                // them up.
                Rotate rotate(VellTest::rowsOf(*r), 0.0, fill, q, true, raw);
                ASSERT_EQ(rotate.size(), Size(r->width, r->height));
                EXPECT_TRUE(VellTest::pixelsOf(rotate) == pixelsOfRaster(*r));
                EXPECT_EQ(rotate.rowsRemaining(), 0);
            }
}

// At angle 0 every shear is the identity, so the maps show their own rounding.
TEST_F(Rotating, PointMapsRoundAsAsked)
{
    Raster const gray = VellTest::grayRaster(10, 8, 3);
    Rotate rotate(VellTest::rowsOf(gray), 0.0, grayPixel(0), Rotate::kInterpolated, false, false);
    struct Case {
        double x, y;
        // Ties tell the two modes apart: 2.5 becomes 2 when rounded half to even and 3 when
        // rounded half up, while 3.5 becomes 4 both ways. The row with 1.25 and 6.75 has no tie,
        // so both modes agree. A result of negative zero would still pass, since it compares equal
        // to 0.
        double evenX, evenY, upX, upY;
    } const cases[] = {
        {2.5, 3.5, 2, 4, 3, 4},
        {-0.5, 0.5, -0, 0, 0, 1},
        {1.25, 6.75, 1, 7, 1, 7},
    };
    for (Case const& c : cases) {
        // transform changes the point in place, so each rounding mode starts from a new copy of
        // the case.
        Point2d even(c.x, c.y);
        rotate.transform(even, Rotate::kRoundHalfEven);
        EXPECT_EQ(even.x, c.evenX);
        EXPECT_EQ(even.y, c.evenY);
        Point2d up(c.x, c.y);
        rotate.transform(up, Rotate::kRoundHalfUp);
        EXPECT_EQ(up.x, c.upX);
        EXPECT_EQ(up.y, c.upY);
        Point2d plain(c.x, c.y);
        // Without a rounding argument the point must keep its fraction, so 2.5 stays 2.5.
        rotate.transform(plain);
        EXPECT_EQ(plain.x, c.x);
        EXPECT_EQ(plain.y, c.y);
    }
    Offset o(4, 5);
    rotate.transform(o);
    EXPECT_EQ(o, Offset(4, 5));
}

// Rotations of a structured RGBA crop: the corners land where the rotation puts them, the
// interpolated output is close to bilinear sampling of the rotation, and the rounded output holds
// input colours and the fill only.
TEST_F(Rotating, MatchesARotationModel)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    Raster const input = VellTest::structuredRgba(512, 300, 220);
    std::uint32_t const fillValue = 0x00000000u;
    // Starts with the fill, because the corners of the output that no input pixel covers hold it
    // and must not count as foreign.
    std::set<std::uint32_t> colours{fillValue};
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, input.rows[static_cast<std::size_t>(y)].data() + 4 * x, 4);
            colours.insert(v);
        }
    for (double degrees : {10.0, 30.0, -44.0}) {
        SCOPED_TRACE(degrees);
        double const theta = degrees * kPi / 180.0;
        double const c = std::cos(theta);
        double const s = std::sin(theta);
        int const w = input.width;
        int const h = input.height;
        // Corners are the centres of the corner pixels, hence w - 1 and h - 1. They run around the
        // rectangle, and both the box and the corner checks below use them.
        double const cx[4] = {0.0, w - 1.0, w - 1.0, 0.0};
        double const cy[4] = {0.0, 0.0, h - 1.0, h - 1.0};
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (int i = 0; i < 4; ++i) {
            // The model is x' = x cos - y sin and y' = x sin + y cos. With y counted down the
            // rows, a positive angle turns the point (1, 0) towards greater y.
            minX = std::min(minX, cx[i] * c - cy[i] * s);
            maxX = std::max(maxX, cx[i] * c - cy[i] * s);
            minY = std::min(minY, cx[i] * s + cy[i] * c);
            maxY = std::max(maxY, cx[i] * s + cy[i] * c);
        }

        Rotate smooth(VellTest::rowsOf(input), theta, rgbaFill(fillValue), Rotate::kInterpolated, false, false);
        Size const size = smooth.size();
        // The box spans pixel centres, so 1 is added to turn a distance into a count: centres from
        // 0 to 9 are 10 pixels.
        EXPECT_NEAR(size.width, maxX - minX + 1, 2.0);
        EXPECT_NEAR(size.height, maxY - minY + 1, 2.0);
        for (int i = 0; i < 4; ++i) {
            Point2d p(cx[i], cy[i]);
            smooth.transform(p);
            // Output coordinates start at the top left of the box, so the model's corner is moved
            // by the box minimum before it is compared.
            EXPECT_NEAR(p.x, cx[i] * c - cy[i] * s - minX, 1.0) << "corner " << i;
            EXPECT_NEAR(p.y, cx[i] * s + cy[i] * c - minY, 1.0) << "corner " << i;
        }
        // Where input pixel (0, 0) lands gives the offset of the rotation. Taking it from
        // transform keeps the small shift allowed by the box checks out of the pixel comparison
        // below.
        Point2d origin(0.0, 0.0);
        smooth.transform(origin);
        Bytes const out = VellTest::pixelsOf(smooth);

        // Output pixels whose source lies 3 pixels inside the input, against bilinear sampling.
        double sum = 0.0;
        double squares = 0.0;
        long long count = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                double const dx = x - origin.x;
                double const dy = y - origin.y;
                // Inverse rotation of the offset from the mapped origin. At 30 degrees, an output
                // pixel 10 to the right of the origin comes from about (8.66, -5) in the input,
                // which lies above the first row and is skipped below.
                double const sx = dx * c + dy * s;
                double const sy = -dx * s + dy * c;
                // The last valid index is w - 1, so w - 4 keeps the same margin of 3 on the far
                // side as on the near one. Pixels blended with the fill at the edges would
                // otherwise spoil the error sums.
                if (sx < 3 || sy < 3 || sx > w - 4 || sy > h - 4)
                    continue;
                // Only the first three bytes are compared; the fourth is left out of the error.
                for (int ch = 0; ch < 3; ++ch) {
                    double expected = 0.0;
                    VellTest::bilinear(input, sx, sy, 4, ch, expected);
                    double const d = out[(static_cast<std::size_t>(y) * size.width + x) * 4 + ch] - expected;
                    sum += std::fabs(d);
                    squares += d * d;
                    ++count;
                }
            }
        // Without this check an output that overlaps the model nowhere would divide by zero below.
        ASSERT_GT(count, 0);
        double const mean = sum / count;
        // Peak signal to noise ratio for 8-bit samples. The bound of 30 dB allows a mean square
        // error of about 65, or roughly 8 levels root mean square, while the mean bound holds the
        // typical error to 2 levels.
        double const psnr = 10.0 * std::log10(255.0 * 255.0 / (squares / count));
        EXPECT_LE(mean, 2.0);
        EXPECT_GE(psnr, 30.0);

        Rotate whole(VellTest::rowsOf(input), theta, rgbaFill(fillValue), Rotate::kRounded, false, false);
        EXPECT_EQ(whole.size(), size);
        Bytes const moved = VellTest::pixelsOf(whole);
        std::size_t foreign = 0;
        // Whole 4-byte pixels are looked up, so a mix of two input colours is caught even when
        // each byte alone occurs somewhere in the input.
        for (std::size_t i = 0; i + 4 <= moved.size(); i += 4) {
            std::uint32_t v;
            std::memcpy(&v, moved.data() + i, 4);
            foreign += colours.count(v) == 0 ? 1 : 0;
        }
        EXPECT_EQ(foreign, 0u) << "rounded shears blend nothing";
    }
}

// A GDAL-made Int16 TIFF rotated raw (its samples kept, the vertical shear through an image and
// cropped by skipping its rows) covers what its 8-bit gray copy covers when rotated as colour.
TEST_F(Rotating, RawInt16TiffMatchesItsGrayCopy)
{
    int const w = 150;
    int const h = 100;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(w) * h);
    std::vector<unsigned char> levels(samples.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t const i = static_cast<std::size_t>(y) * w + x;
            // Samples run from -20000 to -20000 + 37 * 149 + 151 * 99 = 462. They fit 16 bits and
            // never equal the no data value -32768 used below.
            samples[i] = static_cast<std::int16_t>(-20000 + 37 * x + 151 * y);
            // Levels run from 1 to 255 and never reach 0, so a 0 in the rotated gray copy can only
            // come from the fill or a blend with it.
            levels[i] = static_cast<unsigned char>(1 + (x + 3 * y) % 255);
        }
    std::string const wide = dir.file("int16.tif");
    std::string const narrow = dir.file("gray8.tif");
    GDALAllRegister();
    GDALDriverH tiff = GDALGetDriverByName("GTiff");
    for (bool sixteen : {true, false}) {
        GDALDatasetH ds = GDALCreate(tiff, (sixteen ? wide : narrow).c_str(), w, h, 1, sixteen ? GDT_Int16 : GDT_Byte,
                                     nullptr);
        ASSERT_NE(ds, nullptr);
        void* data = sixteen ? static_cast<void*>(samples.data()) : static_cast<void*>(levels.data());
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, w, h, data, w, h,
                               sixteen ? GDT_Int16 : GDT_Byte, 0, 0),
                  CE_None);
        // Closing writes out what GDAL still holds, so it has to come before the codec opens the
        // file.
        GDALClose(ds);
    }

    // Declared before the descriptors that are given its address, so it is destroyed after them.
    TiffFormatCodec codec(0);
    FileReadDescriptor wideFile(VellTest::pathSpec(wide), &codec);
    FileReadDescriptor narrowFile(VellTest::pathSpec(narrow), &codec);
    Image const wideImage(wideFile, DataModel::kTileSizeRecommended);
    Image const narrowImage(narrowFile, DataModel::kTileSizeRecommended);
    ImageRep const* wideBody = Internal::getRep(&wideImage);
    ImageRep const* narrowBody = Internal::getRep(&narrowImage);
    // Guards the premise of the test: the file has to arrive as plain 16-bit data, or the raw
    // rotation below would be exercising some other path.
    ASSERT_EQ(wideBody->dataModel()->dataModelType(), DataModelAttributes::kPlainDataModel);
    ASSERT_EQ(wideBody->dataModel()->bitsPerPixel(), DataModelAttributes::kBits16);

    ImagePixel noData(DataModelAttributes::kPixel16);
    // On a little-endian host this is stored as the bytes 0x00, 0x80, the same pair that is passed
    // to footprintDistance as the fill of the raw pixels.
    std::int16_t const missing = -32768;
    std::memcpy(noData.data(), &missing, 2);
    // Blends spread the gray copy's edges into the fill; the data shears keep no data apart.
    for (Rotate::Quality quality : {Rotate::kRounded, Rotate::kInterpolated}) {
        SCOPED_TRACE(quality);
        int const slack = 1;
        Rotate raw(wideBody->read(Size(w, h), Offset(0, 0)), 0.3, noData, quality, false, true);
        Rotate gray(narrowBody->read(Size(w, h), Offset(0, 0)), 0.3, grayPixel(0), quality, false, false);
        ASSERT_EQ(raw.size(), gray.size());
        EXPECT_EQ(raw.dataModel()->bitsPerPixel(), DataModelAttributes::kBits16);
        Size const size = raw.size();
        Bytes const rawPixels = VellTest::pixelsOf(raw);
        Bytes const grayPixels = VellTest::pixelsOf(gray);
        // Each raster comes with its bytes per pixel and its fill, because only the covered areas
        // can be compared: the sample values of the two files are unrelated.
        EXPECT_LE(VellTest::footprintDistance(rawPixels, 2, {0x00, 0x80}, grayPixels, 1, {0}, size.width, size.height),
                  slack);
        // No sample strays outside the input's range: data shears never blend with no data.
        std::size_t foreign = 0;
        for (std::size_t i = 0; i + 2 <= rawPixels.size(); i += 2) {
            std::int16_t v;
            std::memcpy(&v, rawPixels.data() + i, 2);
            // Blending a sample with no data would fall below the range: halfway between -32768
            // and -20000 is -26384. The upper bound is the largest sample, 462.
            foreign += v != missing && (v < -20000 || v > -20000 + 37 * (w - 1) + 151 * (h - 1)) ? 1 : 0;
        }
        EXPECT_EQ(foreign, 0u);
    }
}

// The shears grow steeply past a quarter turn, yet the rotation is still the rotation; the box,
// made from corners rounded at each shear, moves by up to half a pixel times the horizontal factor.
TEST_F(Rotating, AnglesPastAQuarterTurn)
{
    Raster const gray = VellTest::grayRaster(40, 30, 12);
    // Half of these angles gives shear factors of tan 50 = 1.19 and tan 75 = 3.73 in size, against
    // 0.41 for an eighth of a turn.
    for (double degrees : {100.0, -150.0}) {
        SCOPED_TRACE(degrees);
        double const theta = degrees * kPi / 180.0;
        Rotate rotate(VellTest::rowsOf(gray), theta, grayPixel(0), Rotate::kRounded, false, false);
        Point2d corners[4] = {Point2d(0, 0), Point2d(39, 0), Point2d(39, 29), Point2d(0, 29)};
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (Point2d const& c : corners) {
            double const x = c.x * std::cos(theta) - c.y * std::sin(theta);
            double const y = c.x * std::sin(theta) + c.y * std::cos(theta);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        // One pixel for rounding plus half a pixel times the horizontal factor: about 1.6 at 100
        // degrees and 2.9 at -150 degrees.
        double const slack = 1.0 + 0.5 * std::fabs(std::tan(0.5 * theta));
        // A side is the difference of two edges and each may move by the slack, so the size is
        // allowed twice as much as a point.
        EXPECT_NEAR(rotate.size().width, maxX - minX + 1, 2 * slack);
        EXPECT_NEAR(rotate.size().height, maxY - minY + 1, 2 * slack);
        for (Point2d c : corners) {
            Point2d p = c;
            rotate.transform(p);
            EXPECT_NEAR(p.x, c.x * std::cos(theta) - c.y * std::sin(theta) - minX, slack);
            EXPECT_NEAR(p.y, c.x * std::sin(theta) + c.y * std::cos(theta) - minY, slack);
        }
        Bytes const out = VellTest::pixelsOf(rotate);
        // A gray pixel is one byte, so the byte count equals the area when every row is delivered
        // at full width.
        EXPECT_EQ(out.size(), static_cast<std::size_t>(rotate.size().width) * rotate.size().height);
    }
}

TEST_F(Rotating, Refusals)
{
    Raster const gray = VellTest::grayRaster(6, 4, 9);
    struct Case {
        char const* name;
        // The horizontal shear uses tan(angle / 2). For kPi that is huge but finite in double
        // precision, and for kPi - 1e-6 it is about 2,000,000, so both angles are refused for the
        // output's size and not as non-finite.
        double angle;
        char const* message;
        int type;
    } const cases[] = {
        {"nan", std::nan(""), "Rotate: the angle is not finite", ImageFilterException::kInvalidInput},
        {"+inf", std::numeric_limits<double>::infinity(), "Rotate: the angle is not finite",
         ImageFilterException::kInvalidInput},
        {"-inf", -std::numeric_limits<double>::infinity(), "Rotate: the angle is not finite",
         ImageFilterException::kInvalidInput},
        {"a half turn shears without end", kPi, "Rotate: the output is too large", ImageFilterException::kInvalidInput},
        {"nearly a half turn", kPi - 1e-6, "Rotate: the output is too large", ImageFilterException::kInvalidInput},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // FakeRows adds to this counter in its destructor, which shows whether the throwing
        // constructor has deleted its input.
        int destroyed = 0;
        auto* rows = new VellTest::FakeRows(*gray.model, Size(6, 4), &destroyed);
        rows->setRows(gray.rows);
        EXPECT_VELL_THROW(Rotate(rows, c.angle, grayPixel(0), Rotate::kInterpolated, false, false),
                          ImageFilterException, c.message, c.type);
        EXPECT_EQ(destroyed, 0) << "the input stays the caller's";
        // The refusal has to come before any row is read, so the caller could still use the input
        // from its start.
        EXPECT_EQ(rows->pulled(), 0);
        // A constructor that throws does not take the rows over, so the test frees them itself.
        delete rows;
    }
    int destroyed = 0;
    auto* wide = new VellTest::FakeRows(RgbModel16i(), Size(6, 4), &destroyed);
    EXPECT_VELL_THROW(Rotate(wide, 0.2, rgbaFill(0), Rotate::kInterpolated, false, false), ImageFilterException,
                      "Rotate: no horizontal shear reads the input's model", ImageFilterException::kNoValidInputs);
    EXPECT_EQ(destroyed, 0);
    delete wide;
    EXPECT_VELL_THROW(Rotate(nullptr, 0.2, rgbaFill(0), Rotate::kInterpolated, false, false), ImageFilterException,
                      "No valid inputs", ImageFilterException::kNoValidInputs);

    Rotate rotate(VellTest::rowsOf(gray), 0.2, grayPixel(0), Rotate::kInterpolated, false, false);
    // Two bytes are fewer than the output's width in gray pixels. This refusal comes from
    // getNextRow, after the constructor has accepted the input.
    DataBuffer small(2);
    EXPECT_VELL_THROW(rotate.getNextRow(small), ImageFilterException, "Rotate: the row buffer is shorter than a row",
                      ImageFilterException::kInvalidInput);
}

// Past 78,643,200 bytes of window the vertical shear goes through an image and nothing is
// cropped: the output is the whole sheared raster.
TEST_F(Rotating, AWindowPastTheLimitLeavesTheOutputUncropped)
{
    // Long and flat, so that the vertical shear has to reach across many rows while the input
    // itself stays small.
    Raster const strip = VellTest::rgbaRaster(5400, 2, 4);
    double const angle = 0.25 * kPi;
    // The rotation is a horizontal shear by a, a vertical one by b and the horizontal one again.
    // At an eighth of a turn a is about -0.414 and b about 0.707.
    double const a = -std::tan(0.5 * angle);
    double const b = std::sin(angle);
    Size const first = xShearOutput(Size(5400, 2), a);
    // Checks that the strip really passes the limit: some 3,820 rows of about 21,600 bytes make
    // roughly 82.5 million bytes.
    ASSERT_GT((std::ceil(b * (first.width - 1)) + 1) * DataModel::bytesPerRow(first.width, DataModelAttributes::kBits32),
              78643200.0);
    int const height = 2 + tiledYShearGrowth(first.width, b);
    // The expected size follows the shears in order: the first widens the strip, the vertical one
    // adds its growth to the 2 rows, and the last widens the result over its full height.
    Size const whole = xShearOutput(Size(first.width, height), a);
    Rotate rotate(VellTest::rowsOf(strip), angle, rgbaFill(0), Rotate::kRounded, false, false);
    EXPECT_EQ(rotate.size(), whole);
    Point2d origin(0.0, 0.0);
    rotate.transform(origin);
    Point2d end(5399.0, 0.0);
    rotate.transform(end);
    // An uncropped output has margins, so the origin does not sit at a corner of the tight box.
    // The difference of two mapped points drops that offset and leaves the rotated vector.
    EXPECT_NEAR(end.x - origin.x, 5399.0 * std::cos(angle), 1.0);
    EXPECT_NEAR(end.y - origin.y, 5399.0 * std::sin(angle), 1.0);
    // One buffer serves all rows, so the large output is never held as a whole by the test.
    DataBuffer row(rotate.bytesPerRow());
    for (int y = 0; y < whole.height; ++y)
        rotate.getNextRow(row);
    EXPECT_EQ(rotate.rowsRemaining(), 0);
}

} // namespace
