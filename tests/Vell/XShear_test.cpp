// Horizontal shears: geometry, the worked rows, a scalar model of the blend at the widths where
// the row shearers change variant, plain-data blends with no-data samples, skipping and refusals.
#include "Vell/DataModel.h"
#include "Vell/DataXShear.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/XShear.h"

#include "RowFakes.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::FakeRows;

namespace {

// Pins down horizontal shears by comparing whole output rows with expected ones. A test builds
// padded input rows, hands them through a fake row source to a shear filter, then pulls the output
// rows in order and compares them with hand-worked numbers or with a plain scalar model. Rounded
// shears only move a row by whole pixels, while interpolated ones also mix a pixel with its right
// neighbour when the rounded shift overshoots the exact one. The 8-bit and plain-data blends
// follow different rules at the row end and around the fill value, so they are checked separately.
// A filter's rows can be pulled once, and a test that needs them again builds a new filter.
class XShearing : public VellTest::SessionTest {};

using Rows = std::vector<std::vector<unsigned char>>;

// Packs samples in the machine's own byte order and leaves 8 zero bytes after the last one, so the
// vector is longer than the row it holds.
template <typename T>
std::vector<unsigned char> bytesOf(std::vector<T> const& samples)
{
    std::vector<unsigned char> out(samples.size() * sizeof(T) + 8, 0);
    std::memcpy(out.data(), samples.data(), samples.size() * sizeof(T));
    return out;
}

// Reads the first count samples back and ignores whatever follows. The bytes must hold at least
// count * sizeof(T), since nothing here checks the length. Copying with memcpy avoids reading wide
// samples through a pointer that may not be aligned for them.
template <typename T>
std::vector<T> samplesOf(std::vector<unsigned char> const& bytes, int count)
{
    std::vector<T> out(static_cast<std::size_t>(count));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

// Copies the first bytes of value as they lie in memory, so on a little-endian machine a shorter
// count keeps the low-order end: 0xFFFF with 2 bytes gives a 16-bit -1. The count must not exceed
// 4, the size of value.
ImagePixel pixelOf(DataModelAttributes::PixelType type, std::uint32_t value, int bytes = 4)
{
    ImagePixel p(type);
    std::memcpy(p.data(), &value, static_cast<std::size_t>(bytes));
    return p;
}

// The level widens to 32 bits and one byte is copied back, which is the level itself on a
// little-endian machine.
ImagePixel grayFill(unsigned char level) { return pixelOf(DataModelAttributes::kPixelGray, level, 1); }

// Every row the filter produces, each cut to its W pixels.
Rows pull(RowProviderInterface& filter, int pixelBytes)
{
    Rows rows;
    // One buffer serves all the rows, so each is copied out before the next call overwrites it. It
    // has the filter's full row length, which may exceed the pixels that are kept.
    DataBuffer buffer(filter.bytesPerRow());
    int const bytes = filter.size().width * pixelBytes;
    // The loop ends only because getNextRow lowers the count. Afterwards the filter is spent, and
    // a second pull would return no rows.
    while (filter.rowsRemaining() > 0) {
        filter.getNextRow(buffer);
        rows.emplace_back(buffer.dataPtr(), buffer.dataPtr() + bytes);
    }
    return rows;
}

// Returns an owning raw pointer, because a shear takes over its input once construction gets far
// enough. Until then the caller must delete it, and the destroyed counter lets a test tell the two
// outcomes apart.
FakeRows* source(DataModel const& model, int width, Rows rows, int* destroyed = nullptr)
{
    // The height is read from rows here, before the next statement moves them away.
    auto* fake = new FakeRows(model, Size(width, static_cast<int>(rows.size())), destroyed);
    fake->setRows(std::move(rows));
    return fake;
}

// The rules of the horizontal shears, written out pixel by pixel.
int modelShift(double s, int y, int h)
{
    // A negative factor counts rows from the bottom, which keeps the shift from going below zero:
    // with s = -0.3 and 5 rows, t runs from -4 to 0 and the shifts are 1, 1, 1, 0, 0.
    double const t = s < 0 ? y - (h - 1) : y;
    // Halves round upwards, not away from zero: 2.5 gives 3 and -2.5 gives -2. The cast does not
    // saturate, so the model suits only factors whose shifts fit an int.
    return static_cast<int>(std::floor(s * t + 0.5));
}

// One 8-bit channel sheared: `stride` bytes per pixel, each byte on its own.
Rows modelBytes(Rows const& in, int w, int stride, double s, std::vector<unsigned char> const& fill,
                bool interpolated)
{
    int const h = static_cast<int>(in.size());
    // The widest shift sits in the top row for a negative factor and in the bottom row otherwise,
    // and the output is wider by just that much.
    int const outW = w + modelShift(s, s < 0 ? 0 : h - 1, h);
    Rows out;
    for (int y = 0; y < h; ++y) {
        double const a = s * (s < 0 ? y - (h - 1) : y);
        int const c = modelShift(s, y, h);
        // How far the rounded shift overshoots the exact one, from just above -0.5 up to 0.5. It
        // is the right neighbour's weight: a = 0.6 gives c = 1 and f = 0.4.
        double const f = c - a;
        std::vector<unsigned char> row(static_cast<std::size_t>(outW * stride));
        for (int x = 0; x < outW; ++x)
            for (int b = 0; b < stride; ++b)
                row[x * stride + b] = fill[b];
        for (int i = 0; i < w; ++i)
            for (int b = 0; b < stride; ++b) {
                int v = in[y][i * stride + b];
                // Fractions that are negative or under 1/255 leave the row unblended, so it only
                // moves. For example 255 * 0.003 = 0.765 fails the test.
                if (interpolated && 255.0 * f >= 1.0) {
                    // Past the last pixel the neighbour counts as 0, not as the fill, so the row's
                    // end darkens: 50 at f = 0.4 becomes 50 - 20 + 0 = 30.
                    int const right = i + 1 < w ? in[y][(i + 1) * stride + b] : 0;
                    // The two products are rounded separately, ties to even in the default
                    // rounding mode. Rounding the sum once would give other results: 255 beside 1
                    // at f = 0.5 is 255 - 128 + 0 = 127, while the exact value is 128.
                    v = v - static_cast<int>(std::nearbyint(v * f)) + static_cast<int>(std::nearbyint(right * f));
                }
                row[(c + i) * stride + b] = static_cast<unsigned char>(v);
            }
        out.push_back(row);
    }
    return out;
}

// The width grows by the rounded shift of the row farthest from the fixed one: -2.5 over 5 rows
// gives 10 more pixels, and 0.25 over 3 rows gives 0.5, which rounds up to 1. A single row has no
// distance to shear over, so even a factor of 7 leaves its width alone.
TEST(XShearGeometry, OutputSizeAndShift)
{
    struct Case {
        int w, h;
        double s;
        int outW;
    } const cases[] = {
        {10, 5, 0.0, 10}, {10, 5, 0.3, 11}, {10, 5, -0.3, 11}, {10, 2, 0.5, 11},
        {10, 5, -2.5, 20}, {100, 1, 7.0, 100}, {100, 1, -7.0, 100}, {4, 3, 0.25, 5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(xShearOutput(Size(c.w, c.h), c.s), Size(c.outW, c.h));
    }
    EXPECT_EQ(shearShift(-2.5), -2);
    EXPECT_EQ(shearShift(2.5), 3);
    // Values beyond the int range must saturate, because converting them directly would be
    // undefined behaviour. NaN has no nearest end and is pinned to INT_MIN.
    EXPECT_EQ(shearShift(1e300), INT_MAX);
    EXPECT_EQ(shearShift(-1e300), INT_MIN);
    EXPECT_EQ(shearShift(std::nan("")), INT_MIN);
    // The last of 3 rows would shift by 4e9, so the width has to stop at INT_MAX instead of
    // wrapping.
    EXPECT_EQ(xShearOutput(Size(10, 3), 2e9).width, INT_MAX);
}

// Checks that the transforms agree with the pixels. At y = 4 a factor of 0.3 shifts by 1, so
// offset 3 becomes 4, while -0.3 leaves the bottom row in place and the offset stays 3.
TEST_F(XShearing, RowShiftsAndTransforms)
{
    // Rounded 16-bit data rows whose samples name their row: the shift shows where they land.
    DataModel const model(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits16, 16);
    struct Case {
        double s;
        std::vector<int> shifts;
        int offsetX;
    } const cases[] = {{0.3, {0, 0, 1, 1, 1}, 4}, {-0.3, {1, 1, 1, 0, 0}, 3}, {0.0, {0, 0, 0, 0, 0}, 3}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.s);
        Rows in;
        for (int y = 0; y < 5; ++y)
            in.push_back(bytesOf(std::vector<std::uint16_t>(10, static_cast<std::uint16_t>(100 + y))));
        Data16uXShearRounded shear(source(model, 10, in), c.s, pixelOf(DataModelAttributes::kPixel16, 9, 2));
        EXPECT_EQ(shear.size(), Size(c.s == 0.0 ? 10 : 11, 5));
        Offset o(3, 4);
        shear.transform(o);
        EXPECT_EQ(o, Offset(c.offsetX, 4));
        // A point moves by the same whole-pixel shift as the row and keeps its fraction, so 3.25
        // becomes 4.25 and not 3.25 + 1.2.
        Point2d p(3.25, 4.0);
        shear.transform(p);
        EXPECT_DOUBLE_EQ(p.x, c.offsetX + 0.25);
        Rows out = pull(shear, 2);
        ASSERT_EQ(out.size(), 5u);
        for (int y = 0; y < 5; ++y) {
            std::vector<std::uint16_t> const got = samplesOf<std::uint16_t>(out[y], shear.size().width);
            std::vector<std::uint16_t> want(static_cast<std::size_t>(shear.size().width), 9);
            for (int i = 0; i < 10; ++i)
                want[c.shifts[y] + i] = static_cast<std::uint16_t>(100 + y);
            EXPECT_EQ(got, want) << "row " << y;
        }
    }
}

// The worked rows of each class: w = 3, two rows, the second one sheared.
TEST_F(XShearing, WorkedRows)
{
    RgbGrayModel const gray;
    Rows const grayIn = {{100, 200, 50, 0, 0, 0, 0, 0}, {100, 200, 50, 0, 0, 0, 0, 0}};
    struct Case {
        char const* name;
        double s;
        bool interpolated;
        std::vector<unsigned char> row0, row1;
    } const cases[] = {
        {"interpolated 0.6", 0.6, true, {100, 200, 50, 7}, {7, 140, 140, 30}},
        {"rounded 0.6", 0.6, false, {100, 200, 50, 7}, {7, 100, 200, 50}},
        {"fraction below 1/255", 0.997, true, {100, 200, 50, 7}, {7, 100, 200, 50}},
        {"negative fraction", 0.4, true, {100, 200, 50}, {100, 200, 50}},
        // 0.5 rounds the shift up and halves every level, ties to even: 100->50, 200->100, 50->25.
        {"half", 0.5, true, {100, 200, 50, 7}, {7, 150, 125, 25}},
    };
    // Row 0 has shift 0 and shows the fill only at its end. Row 1 at 0.6 has f = 0.4: 100 - 40 +
    // 80 = 140, 200 - 80 + 20 = 140 and 50 - 20 = 30. At 0.4 the shift rounds down to 0, so f is
    // negative, nothing blends and the output is no wider than the input.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<XShear> shear;
        if (c.interpolated)
            shear.reset(new GrayXShearInterpolated(source(gray, 3, grayIn), c.s, grayFill(7)));
        else
            shear.reset(new GrayXShearRounded(source(gray, 3, grayIn), c.s, grayFill(7)));
        Rows const out = pull(*shear, 1);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], c.row0);
        EXPECT_EQ(out[1], c.row1);
    }

    // A 255 next to 1 at f = 0.5: T[255] = 128 and T[1] = 0.
    Rows const edge = {{255, 1, 0, 0, 0, 0, 0, 0}, {255, 1, 0, 0, 0, 0, 0, 0}};
    // The results are 255 - 128 + 0 = 127 and 1 - 0 + 0 = 1, so the last pixel keeps its value
    // here because its own share rounds to nothing.
    GrayXShearInterpolated half(source(gray, 2, edge), 0.5, grayFill(0));
    EXPECT_EQ(pull(half, 1)[1], (std::vector<unsigned char>{0, 127, 1}));

    // RGBA: the alpha byte blends with the same table as the colour bytes.
    RgbModel const rgba(32);
    Rows const rgbIn = {{100, 200, 50, 255, 200, 100, 0, 0}, {100, 200, 50, 255, 200, 100, 0, 0}};
    RgbXShearInterpolated rgb(source(rgba, 2, rgbIn), 0.6, pixelOf(DataModelAttributes::kPixelRgba, 0x01020304u),
                              true);
    // With f = 0.4 the first alpha is 255 - 102 + 0 = 153. The fill 0x01020304 appears as 4, 3, 2,
    // 1 because its bytes lie in little-endian order.
    Rows const rgbOut = pull(rgb, 4);
    EXPECT_EQ(rgbOut[1], (std::vector<unsigned char>{4, 3, 2, 1, 140, 160, 30, 153, 120, 60, 0, 0}));
}

// The blend as the model writes it, at widths on both sides of each row shearer's threshold.
TEST_F(XShearing, MatchesModelAcrossShearerWidths)
{
    // The fixed seed makes the same rows on each run, so a failure can be repeated.
    VellTest::SplitMix64 random(31);
    // Over 7 rows these cover no shift, fractions of both signs, exact halves, whole-pixel shifts
    // with f = 0, and a factor so small that no row moves or blends.
    double const factors[] = {0.0, 0.3, -0.3, 0.5, 1.0, -2.5, 0.003};
    // In row bytes the RGBA widths 320 and 768 come to 1280 and 3072, the same lengths as two of
    // the gray rows, so equal byte counts are tried with both pixel strides.
    struct Width {
        int pixels;
        bool rgba;
    } const widths[] = {{256, false}, {257, false}, {1280, false}, {1281, false}, {3072, false},
                        {16, true},   {17, true},   {256, true},   {320, true},   {768, true}, {769, true}};
    RgbGrayModel const gray;
    RgbModel const rgba(32);
    for (Width const& width : widths) {
        int const stride = width.rgba ? 4 : 1;
        int const h = 7;
        Rows in;
        for (int y = 0; y < h; ++y) {
            // The 8 spare bytes are random as well. A shearer that took one of them as the last
            // pixel's right neighbour would differ from the model, which uses 0 there.
            std::vector<unsigned char> row(static_cast<std::size_t>(width.pixels * stride + 8));
            for (unsigned char& b : row)
                b = static_cast<unsigned char>(random.next());
            in.push_back(row);
        }
        // These are the bytes of the RGBA fill 0x06070809 in little-endian order, and the first
        // one is also the gray fill. The two must be changed together.
        std::vector<unsigned char> const fill = {9, 8, 7, 6};
        for (double s : factors)
            for (bool interpolated : {true, false}) {
                SCOPED_TRACE(std::to_string(width.pixels) + (width.rgba ? " rgba " : " gray ") + std::to_string(s) +
                             (interpolated ? " interpolated" : " rounded"));
                std::unique_ptr<XShear> shear;
                if (width.rgba) {
                    ImagePixel const f = pixelOf(DataModelAttributes::kPixelRgba, 0x06070809u);
                    if (interpolated)
                        shear.reset(new RgbXShearInterpolated(source(rgba, width.pixels, in), s, f, true));
                    else
                        shear.reset(new RgbXShearRounded(source(rgba, width.pixels, in), s, f, true));
                } else if (interpolated) {
                    shear.reset(new GrayXShearInterpolated(source(gray, width.pixels, in), s, grayFill(9)));
                } else {
                    shear.reset(new GrayXShearRounded(source(gray, width.pixels, in), s, grayFill(9)));
                }
                // The model works from the same input and does not depend on the filter, so a
                // wrong width, shift or blend shows up as a difference.
                Rows const want = modelBytes(in, width.pixels, stride, s, fill, interpolated);
                Rows const got = pull(*shear, stride);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t y = 0; y < got.size(); ++y)
                    ASSERT_EQ(got[y], want[y]) << "row " << y;
            }
    }
}

TEST_F(XShearing, SkipRowsThenOneRowEqualsRowN)
{
    RgbGrayModel const gray;
    Rows in;
    for (int y = 0; y < 9; ++y)
        in.push_back(std::vector<unsigned char>(40, static_cast<unsigned char>(10 * y + 3)));
    for (double s : {0.37, -0.37}) {
        GrayXShearInterpolated whole(source(gray, 33, in), s, grayFill(1));
        Rows const all = pull(whole, 1);
        for (int n : {0, 1, 4, 8}) {
            SCOPED_TRACE(std::to_string(s) + " skip " + std::to_string(n));
            // The input skips the same rows itself: it starts at row n.
            Rows const tail(in.begin() + n, in.end());
            // The height stays 9 although only the tail is stored, because width and shift depend
            // on the full height: with a negative factor the shift is taken from y - 8.
            auto* rows = new FakeRows(gray, Size(33, 9));
            rows->setRows(tail);
            GrayXShearInterpolated shear(rows, s, grayFill(1), 9);
            shear.skipRows(n);
            EXPECT_EQ(shear.rowsRemaining(), 9 - n);
            DataBuffer buffer(shear.bytesPerRow());
            shear.getNextRow(buffer);
            EXPECT_EQ(std::vector<unsigned char>(buffer.dataPtr(), buffer.dataPtr() + shear.size().width), all[n]);
        }
    }

    // Skipping past the end leaves a negative count and rows untouched.
    GrayXShearRounded over(source(gray, 33, in), 0.5, grayFill(1));
    // Nine rows less eleven gives -2, so code that loops on the remaining count must test for
    // greater than zero, not for unequal to zero.
    over.skipRows(11);
    EXPECT_EQ(over.rowsRemaining(), -2);
    DataBuffer buffer(over.bytesPerRow());
    // The marker byte shows whether getNextRow wrote anything once the rows had run out.
    std::memset(buffer.dataPtr(), 0xAB, static_cast<std::size_t>(buffer.numBytes()));
    over.getNextRow(buffer);
    EXPECT_EQ(buffer.dataPtr()[0], 0xAB);
    EXPECT_VELL_THROW(over.skipRows(-1), ImageFilterException, "XShear: a negative number of rows to skip",
                      ImageFilterException::kInvalidInput);
}

// Plain samples, as mended: negative fractions only move, no data darkens nothing, no wrap.
TEST_F(XShearing, DataRows)
{
    DataModel const u16(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits16, 16);
    DataModel const s16(DataModelAttributes::kDataTypeSigned, DataModelAttributes::kBits16, 16);
    DataModel const s32(DataModelAttributes::kDataTypeSigned, DataModelAttributes::kBits32, 32);
    DataModel const f32(DataModelAttributes::kDataTypeFloat, DataModelAttributes::kBits32, 32);
    using Make = std::function<XShear*(FakeRows*)>;
    // Both input rows hold the row1 samples, but only the second output row is compared, since the
    // first has no shift for these positive factors.
    struct Case {
        char const* name;
        DataModel const* model;
        int bytes;
        std::vector<double> row1;
        Make make;
        std::vector<double> want;
    };
    // The fill doubles as the no-data value in these blends. A no-data sample passes unchanged,
    // and a sample with no data to its right keeps its own value: 1000 beside 0 stays 1000 and
    // does not fall to 600.
    ImagePixel const zero = pixelOf(DataModelAttributes::kPixel32, 0);
    ImagePixel const minusOne16 = pixelOf(DataModelAttributes::kPixel16, 0xFFFF, 2);
    ImagePixel const noData16 = pixelOf(DataModelAttributes::kPixel16, static_cast<std::uint16_t>(-9999), 2);
    // At 0.6 the blend is 0.6 * own + 0.4 * right: 600 + 800 = 1400 and 1200 + 200 = 1400. Unlike
    // the 8-bit shears, the last sample stays 500 because no zero is mixed in. For signed 32-bit
    // samples, -60 + 80 = 20.
    Case const cases[] = {
        {"u16 blend", &u16, 2, {1000, 2000, 500},
         [&](FakeRows* r) { return new Data16uXShearInterpolated(r, 0.6, zero); }, {0, 1400, 1400, 500}},
        {"u16 no data in the middle", &u16, 2, {1000, 0, 500},
         [&](FakeRows* r) { return new Data16uXShearInterpolated(r, 0.6, zero); }, {0, 1000, 0, 500}},
        {"s16 negative fraction moves only", &s16, 2, {100, 200, 50},
         [&](FakeRows* r) { return new Data16sXShearInterpolated(r, 0.4, minusOne16); }, {100, 200, 50}},
        {"s16 no data passes", &s16, 2, {-9999, 32000, 0},
         [&](FakeRows* r) { return new Data16sXShearInterpolated(r, 0.6, noData16); }, {-9999, -9999, 19200, 0}},
        {"s16 rounded", &s16, 2, {-9999, 32000, 0},
         [&](FakeRows* r) { return new Data16sXShearRounded(r, 0.6, noData16); }, {-9999, -9999, 32000, 0}},
        {"s32 negative samples", &s32, 4, {-100, 200},
         [&](FakeRows* r) { return new Data32sXShearInterpolated(r, 0.6, zero); }, {0, 20, 200}},
        {"s16 top of range", &s16, 2, {32767, 32767},
         [&](FakeRows* r) { return new Data16sXShearInterpolated(r, 0.5, zero); }, {0, 32767, 32767}},
        {"f32 blend", &f32, 4, {1.0, 2.0, 4.0},
         [&](FakeRows* r) { return new Data32fXShearInterpolated(r, 0.5, zero); }, {0, 1.5, 3.0, 4.0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int const w = static_cast<int>(c.row1.size());
        // Reserves four bytes per value whatever the sample size, so 16-bit rows have spare zeros
        // that the final comparison cuts off.
        auto encode = [&](std::vector<double> const& values) {
            std::vector<unsigned char> out(values.size() * 4 + 8, 0);
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (c.model == &f32) {
                    float const v = static_cast<float>(values[i]);
                    std::memcpy(&out[i * 4], &v, 4);
                } else if (c.bytes == 4) {
                    std::int32_t const v = static_cast<std::int32_t>(values[i]);
                    std::memcpy(&out[i * 4], &v, 4);
                } else {
                    // Going through a signed int keeps the bit pattern of negative samples: -9999
                    // becomes 55537, the same 16 bits. Converting a negative double straight to an
                    // unsigned type would be undefined.
                    std::uint16_t const v = static_cast<std::uint16_t>(static_cast<std::int32_t>(values[i]));
                    std::memcpy(&out[i * 2], &v, 2);
                }
            }
            return out;
        };
        std::unique_ptr<XShear> shear(c.make(source(*c.model, w, {encode(c.row1), encode(c.row1)})));
        Rows const out = pull(*shear, c.bytes);
        std::vector<unsigned char> const want = encode(c.want);
        // The expected row is cut to its exact byte length, so a wrong output width fails here as
        // well as a wrong sample.
        EXPECT_EQ(out[1], std::vector<unsigned char>(want.begin(), want.begin() + c.bytes * c.want.size()));
    }
}

// Two ownership outcomes matter here: bad factors, row counts or sample sizes leave the input with
// the caller, while a fill that cannot be converted is found after the filter has taken the input
// and destroys it.
TEST_F(XShearing, Refusals)
{
    RgbGrayModel const gray;
    DataModel const f32(DataModelAttributes::kDataTypeFloat, DataModelAttributes::kBits32, 32);
    Rows const in = {std::vector<unsigned char>(16, 1), std::vector<unsigned char>(16, 1)};
    struct Case {
        char const* name;
        double s;
        int rows;
        char const* message;
    } const cases[] = {
        {"nan", std::nan(""), 2, "XShear: the shear factor is not finite"},
        {"+inf", std::numeric_limits<double>::infinity(), 2, "XShear: the shear factor is not finite"},
        {"-inf", -std::numeric_limits<double>::infinity(), 2, "XShear: the shear factor is not finite"},
        {"1e12", 1e12, 2, "XShear: the output row is too long"},
        {"-1e12", -1e12, 2, "XShear: the output row is too long"},
        {"no rows", 0.5, 0, "XShear: fewer than one row"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        // Kept in a named pointer because the constructor is expected to throw without taking
        // ownership, so the test must delete it afterwards.
        FakeRows* rows = source(gray, 3, in, &destroyed);
        EXPECT_VELL_THROW(GrayXShearInterpolated(rows, c.s, grayFill(0), c.rows), ImageFilterException, c.message,
                          ImageFilterException::kInvalidInput);
        FakeRows* samples = source(f32, 3, in, &destroyed);
        EXPECT_VELL_THROW(Data32fXShearInterpolated(samples, c.s, grayFill(0), c.rows), ImageFilterException,
                          c.message, ImageFilterException::kInvalidInput);
        // Must be checked before the deletes below, which end the inputs' lives themselves.
        EXPECT_EQ(destroyed, 0) << "the input stays the caller's";
        delete rows;
        delete samples;
    }

    // Samples narrower than the class's would leave a row longer than the consumer's buffer.
    int kept = 0;
    FakeRows* narrow = source(gray, 3, in, &kept);
    EXPECT_VELL_THROW(Data32sXShearRounded(narrow, 0.5, grayFill(0)), ImageFilterException,
                      "DataXShear: the input's samples are not the shear's", ImageFilterException::kInvalidInput);
    EXPECT_EQ(kept, 0);
    delete narrow;

    // An RGB fill that nothing converts: the half-built filter releases the connected input.
    int destroyed = 0;
    EXPECT_VELL_THROW(GrayXShearRounded(source(gray, 3, in, &destroyed), 0.5,
                                        pixelOf(DataModelAttributes::kPixelRgba, 0xFF00FF00u)),
                      ImageFilterException, "GrayXShear", ImageFilterException::kInvalidInput);
    // The input was passed as a temporary, so this count is the only sign that it was released
    // exactly once. A delete by the caller on this path would be a double free.
    EXPECT_EQ(destroyed, 1);
    RgbModel const rgba(32);
    Rows const rgbIn = {std::vector<unsigned char>(20, 1), std::vector<unsigned char>(20, 1)};
    // The mismatch is refused in the other direction too: a gray fill does not fit RGBA output,
    // and the message names the class that refused it.
    EXPECT_VELL_THROW(RgbXShearInterpolated(source(rgba, 3, rgbIn), 0.5, grayFill(3), false), ImageFilterException,
                      "RgbXShearInterpolated", ImageFilterException::kInvalidInput);
    EXPECT_VELL_THROW(RgbXShearRounded(source(rgba, 3, rgbIn), 0.5, grayFill(3), false), ImageFilterException,
                      "RgbXShearRounded", ImageFilterException::kInvalidInput);

    // A buffer shorter than the output row is refused rather than overrun.
    GrayXShearRounded shear(source(gray, 3, in), 3.0, grayFill(0));
    DataBuffer small(3);
    EXPECT_VELL_THROW(shear.getNextRow(small), ImageFilterException, "XShear: the row buffer is shorter than a row",
                      ImageFilterException::kInvalidInput);
}

// A gray shear over RGB rows with an RGB fill converts both through the inserted filter.
TEST_F(XShearing, GrayShearConvertsRgbInputAndFill)
{
    RgbModel const rgba(32);
    Rows const in = {std::vector<unsigned char>(24, 0xFF), std::vector<unsigned char>(24, 0xFF)};
    GrayXShearInterpolated shear(source(rgba, 4, in), 0.5, pixelOf(DataModelAttributes::kPixelRgba, 0xFF000000u));
    EXPECT_EQ(shear.dataModel()->pixelType(), DataModelAttributes::kPixelGray);
    Rows const out = pull(shear, 1);
    // Four white pixels become 255, and the black fill becomes 0 in the one column added by the
    // second row's shift, 0.5 rounded up to 1.
    EXPECT_EQ(out[0], (std::vector<unsigned char>{255, 255, 255, 255, 0}));
}

} // namespace

namespace {

// A large signed 16-bit image of 32000 beside 0 with no-data corners: the blend leaves no value
// outside the input's range but the fill, and the rounded shear moves samples bit for bit.
TEST_F(XShearing, SignedSamplesStayInRange)
{
    // The sweep checks 2000 rows of 2800 samples from two filters, several million assertions in
    // all.
    VELL_SKIP_SWEEP_UNDER_TSAN();
    int const w = 2000, h = 2000;
    DataModel const s16(DataModelAttributes::kDataTypeSigned, DataModelAttributes::kBits16, 16);
    // Blocks 3 columns wide and 5 rows tall alternate between 32000 and 0, so blended rows often
    // mix the two extremes. The no-data square fills the top left 40 by 40 samples.
    auto value = [](int x, int y) -> std::int16_t {
        if (x < 40 && y < 40)
            return -9999;
        return ((x / 3 + y / 5) & 1) != 0 ? 32000 : 0;
    };
    Rows in;
    for (int y = 0; y < h; ++y) {
        std::vector<std::int16_t> row(static_cast<std::size_t>(w));
        for (int x = 0; x < w; ++x)
            row[static_cast<std::size_t>(x)] = value(x, y);
        in.push_back(bytesOf(row));
    }
    ImagePixel const fill = pixelOf(DataModelAttributes::kPixel16, static_cast<std::uint16_t>(-9999), 2);
    Data16sXShearInterpolated blended(source(s16, w, in), 0.4, fill);
    Data16sXShearRounded moved(source(s16, w, in), 0.4, fill);
    // The last row shifts by 0.4 * 1999 = 799.6, which rounds to 800. The loops below rely on this
    // width, so the test stops here if it differs.
    ASSERT_EQ(blended.size(), Size(w + 800, h));
    DataBuffer a(blended.bytesPerRow()), b(moved.bytesPerRow());
    for (int y = 0; y < h; ++y) {
        blended.getNextRow(a);
        moved.getNextRow(b);
        // The whole buffer is copied, but just the first w + 800 samples are read, so a buffer
        // longer than the row does no harm.
        std::vector<std::int16_t> const got = samplesOf<std::int16_t>(std::vector<unsigned char>(a.dataPtr(), a.dataPtr() + a.numBytes()), w + 800);
        std::vector<std::int16_t> const kept = samplesOf<std::int16_t>(std::vector<unsigned char>(b.dataPtr(), b.dataPtr() + b.numBytes()), w + 800);
        int const c = static_cast<int>(std::floor(0.4 * y + 0.5));
        for (int x = 0; x < w + 800; ++x) {
            std::int16_t const v = got[static_cast<std::size_t>(x)];
            // Mixing no data into a blend would land outside these limits: -9999 with a 0 to its
            // right at f = 0.2 would give about -7999.
            ASSERT_TRUE(v == -9999 || (v >= 0 && v <= 32000)) << "row " << y << " x " << x << " " << v;
            // Outside the moved row the fill is expected, which has the same value as the no-data
            // square, so both compare equal to -9999.
            std::int16_t const want = x >= c && x < c + w ? value(x - c, y) : -9999;
            ASSERT_EQ(kept[static_cast<std::size_t>(x)], want) << "row " << y << " x " << x;
        }
    }
}

} // namespace
