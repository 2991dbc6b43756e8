// Vertical shears over a scrolling window: geometry, a per-column model of the blend at the widths
// where the row shearers change variant, skipping, the window itself and refusals.
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/ScrollingDataBuffer.h"
#include "Vell/YShear.h"

#include "RowFakes.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::FakeRows;

namespace {

// Common fixture for the shear tests. MatchesModel and TallImageStreams compute the expected
// pixels apart from the shear classes and compare byte for byte, so a change to rounding, fill or
// row order shows up there first. The other tests fix sizes, skipping, ownership on failure and
// the row window.
class YShearing : public VellTest::SessionTest {};

using Rows = std::vector<std::vector<unsigned char>>;

// The value is copied as four raw bytes in memory order, so the pixel must hold at least four. On
// a little-endian machine 0x06070809 puts 9 in channel 0, then 8, 7 and 6, which is the order of
// the fill vectors handed to model().
ImagePixel yPixel(DataModelAttributes::PixelType type, std::uint32_t value)
{
    ImagePixel p(type);
    std::memcpy(p.data(), &value, 4);
    return p;
}

// The image height is the number of rows given. It is read before the rows are moved away, so
// those two steps must keep their order. The result is a bare pointer: a shear that is built
// successfully takes it over, and after a refused argument the caller still has to delete it.
FakeRows* ySource(DataModel const& model, int width, Rows rows, int* destroyed = nullptr)
{
    auto* fake = new FakeRows(model, Size(width, static_cast<int>(rows.size())), destroyed);
    fake->setRows(std::move(rows));
    return fake;
}

// The buffer has the full bytesPerRow the filter asks for, while the result keeps the first bytes
// of it, so padding at the end of a row does not enter the comparisons.
std::vector<unsigned char> nextRow(RowProviderInterface& filter, int bytes)
{
    DataBuffer buffer(filter.bytesPerRow());
    filter.getNextRow(buffer);
    return std::vector<unsigned char>(buffer.dataPtr(), buffer.dataPtr() + bytes);
}

// The loop runs on rowsRemaining, so the number of rows collected tests the filter's own count as
// well. The filter is used up afterwards.
Rows yPull(RowProviderInterface& filter, int pixelBytes)
{
    Rows rows;
    while (filter.rowsRemaining() > 0)
        rows.push_back(nextRow(filter, filter.size().width * pixelBytes));
    return rows;
}

// The shear written out per column: column i of output row r reads input row r - (W - 1 - o_i)
// and blends in the row above it by the column's fraction.
Rows model(Rows const& in, int w, int stride, double s, std::vector<unsigned char> const& fill, bool interpolated,
           bool blendAlpha)
{
    int const h = static_cast<int>(in.size());
    double const extent = std::fabs(s) * (w - 1);
    // The window spans the rise over the whole width plus one row. With w = 5 and s = -2.5 the
    // extent is 10 and the window 11 rows, so 6 input rows give 6 + 11 - 1 = 16 output rows.
    int const windowRows = static_cast<int>(std::ceil(extent)) + 1;
    int const outH = h + windowRows - 1;
    // Rows above and below the image read as the fill colour, which gives both the empty corners
    // of the output and the blended edges next to them.
    auto sample = [&](int row, int i, int b) { return row < 0 || row >= h ? fill[b] : in[row][i * stride + b]; };
    Rows out;
    for (int r = 0; r < outH; ++r) {
        std::vector<unsigned char> row(static_cast<std::size_t>(w * stride));
        for (int i = 0; i < w; ++i) {
            // A negative factor is measured from the last column, so v is zero or more in both
            // directions and the largest v is the extent.
            double const v = s < 0 ? -s * (w - 1 - i) : s * i;
            // Rounding up keeps f = o - v at zero or above and below one: v = 2.7 gives o = 3 and
            // f = 0.3. The rounded shear takes the nearest whole row, halves going up, and leaves
            // f unused.
            int const o = interpolated ? static_cast<int>(std::ceil(v)) : static_cast<int>(std::floor(v + 0.5));
            double const f = o - v;
            // The column with the largest offset comes first. When o equals windowRows - 1 it
            // reads input row r itself, while a column with o = 0 lags by windowRows - 1 rows and
            // shows fill until then.
            int const source = r - (windowRows - 1 - o);
            for (int b = 0; b < stride; ++b) {
                int const a = sample(source, i, b);
                int value = a;
                // For four-byte pixels, byte 3 is alpha. Without blendAlpha it is copied from the
                // source row while the colours next to it are still blended.
                if (interpolated && (b < 3 || blendAlpha)) {
                    int const above = sample(source - 1, i, b);
                    // The two products are rounded separately, and this must stay so to match the
                    // shears. With a = 3, above = 1 and f = 0.5 the result is 3 - 2 + 0 = 1, since
                    // nearbyint takes halves to even by default, whereas rounding the sum once
                    // would give 2. Equal rows return their value unchanged because the two terms
                    // cancel.
                    value = a - static_cast<int>(std::nearbyint(a * f)) + static_cast<int>(std::nearbyint(above * f));
                }
                row[static_cast<std::size_t>(i * stride + b)] = static_cast<unsigned char>(value);
            }
        }
        out.push_back(row);
    }
    return out;
}

// A negative width picks the constructors without a width argument. Zero is passed on to the
// explicit-width ones, which lets Refusals test it. Gray shears have no transparency argument, so
// the flag has no effect on them.
std::unique_ptr<YShear> make(bool rgba, bool interpolated, RowProviderInterface* input, double s, bool transparency,
                             int width = -1)
{
    ImagePixel const rgbFill = yPixel(DataModelAttributes::kPixelRgba, 0x06070809u);
    ImagePixel const grayFill = yPixel(DataModelAttributes::kPixelGray, 9);
    if (width < 0) {
        if (rgba)
            return interpolated ? std::unique_ptr<YShear>(new RgbYShearInterpolated(input, s, rgbFill, transparency))
                                : std::unique_ptr<YShear>(new RgbYShearRounded(input, s, rgbFill, transparency));
        return interpolated ? std::unique_ptr<YShear>(new GrayYShearInterpolated(input, s, grayFill))
                            : std::unique_ptr<YShear>(new GrayYShearRounded(input, s, grayFill));
    }
    if (rgba)
        return interpolated
                   ? std::unique_ptr<YShear>(new RgbYShearInterpolated(input, s, rgbFill, width, transparency))
                   : std::unique_ptr<YShear>(new RgbYShearRounded(input, s, rgbFill, width, transparency));
    return interpolated ? std::unique_ptr<YShear>(new GrayYShearInterpolated(input, s, grayFill, width))
                        : std::unique_ptr<YShear>(new GrayYShearRounded(input, s, grayFill, width));
}

// Each row gets eight random bytes more than asked for. The model does not read them, so a shear
// that mixed them into its output would differ from it. A fixed seed in the callers makes the rows
// repeatable.
Rows yRandomRows(VellTest::SplitMix64& random, int count, int bytes)
{
    Rows rows;
    for (int y = 0; y < count; ++y) {
        std::vector<unsigned char> row(static_cast<std::size_t>(bytes + 8));
        for (unsigned char& b : row)
            b = static_cast<unsigned char>(random.next());
        rows.push_back(row);
    }
    return rows;
}

TEST_F(YShearing, Geometry)
{
    RgbGrayModel const gray;
    struct Case {
        int w, h;
        double s;
        // Expected height, h plus the extent rounded up: for w = 10, h = 3 and s = 0.3 the extent
        // is 2.7, so 3 + 3 = 6.
        int outH;
        // Whole-pixel positions land on whole rows: at s = -0.5 column 0 moves down by 0.5 * 9 =
        // 4.5, which becomes 5.
        Offset offset, mapped;
        // The same shift for real-valued points is not rounded, so the column that moves an Offset
        // by 5 moves a Point2d by 4.5.
        double pointX, pointY, mappedY;
    } const cases[] = {
        {10, 20, 0.0, 20, {9, 0}, {9, 0}, 3, 1, 1},
        {10, 20, 0.5, 25, {0, 0}, {0, 0}, 9, 0, 4.5},
        {10, 20, -0.5, 25, {0, 0}, {0, 5}, 0, 0, 4.5},
        {5, 20, 1.0, 24, {4, 2}, {4, 6}, 4, 0, 4},
        {10, 3, 0.3, 6, {9, 0}, {9, 3}, 9, 0, 2.7},
        {10, 3, -0.3, 6, {0, 0}, {0, 3}, 9, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.s);
        GrayYShearRounded shear(ySource(gray, c.w, Rows(c.h, std::vector<unsigned char>(16, 1))), c.s,
                                yPixel(DataModelAttributes::kPixelGray, 0));
        EXPECT_EQ(shear.size(), Size(c.w, c.outH));
        EXPECT_EQ(shear.rowsRemaining(), c.outH);
        Offset o = c.offset;
        shear.transform(o);
        EXPECT_EQ(o, c.mapped);
        Point2d p(c.pointX, c.pointY);
        shear.transform(p);
        // A vertical shear leaves x alone, so x is compared exactly. The y value comes from
        // products such as 0.3 * 9, which binary doubles do not hold exactly, hence the tolerance.
        EXPECT_EQ(p.x, c.pointX);
        EXPECT_NEAR(p.y, c.mappedY, 1e-12);
    }
}

// Every class against the model at widths on both sides of each shearer's threshold.
TEST_F(YShearing, MatchesModel)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    VellTest::SplitMix64 random(31);
    // Factor 0 needs a one-row window and 1.0 has no fractions. At 0.003 the shift stays below one
    // row across 257 columns. With the limit of 700 below, -2.5 runs up to 257 columns and 1.0 up
    // to 512, and 1280 columns take nothing steeper than 0.5.
    double const factors[] = {0.0, 0.3, -0.3, 0.5, 1.0, -2.5, 0.003};
    struct Width {
        int pixels;
        bool rgba;
    } const widths[] = {{5, false}, {256, false}, {257, false}, {512, false}, {1280, false}, {4, true}, {33, true}};
    RgbGrayModel const gray;
    RgbModel const rgba(32);
    for (Width const& width : widths) {
        int const stride = width.rgba ? 4 : 1;
        int const h = 6;
        Rows const in = yRandomRows(random, h, width.pixels * stride);
        // These are the bytes of the fill pixels in make(); the two places must change together.
        std::vector<unsigned char> const fill = width.rgba ? std::vector<unsigned char>{9, 8, 7, 6}
                                                           : std::vector<unsigned char>{9};
        for (double s : factors)
            for (bool interpolated : {true, false})
                for (bool transparency : {true, false}) {
                    // Gray shears ignore the flag, so a second pass would repeat the first.
                    if (!width.rgba && !transparency)
                        continue;
                    // Wide steep shears need thousands of rows of window: keep them to narrow rows.
                    if (std::fabs(s) * width.pixels > 700)
                        continue;
                    SCOPED_TRACE(std::to_string(width.pixels) + (width.rgba ? " rgba " : " gray ") +
                                 std::to_string(s) + (interpolated ? " interpolated" : " rounded") +
                                 (transparency ? " alpha" : ""));
                    std::unique_ptr<YShear> shear =
                        make(width.rgba, interpolated, ySource(width.rgba ? static_cast<DataModel const&>(rgba) : gray,
                                                              width.pixels, in),
                             s, transparency);
                    Rows const want = model(in, width.pixels, stride, s, fill, interpolated, transparency);
                    Rows const got = yPull(*shear, stride);
                    // The row count must be settled first, because the loop below indexes want by
                    // the rows of got.
                    ASSERT_EQ(got.size(), want.size());
                    for (std::size_t r = 0; r < got.size(); ++r)
                        ASSERT_EQ(got[r], want[r]) << "row " << r;
                }
    }
}

TEST_F(YShearing, WorkedColumns)
{
    // Shear 0.5 on two columns: column 1 has f = 0.5, so 200 under 100 gives 150.
    RgbGrayModel const gray;
    Rows const in = {{100, 100, 0, 0, 0, 0, 0, 0}, {200, 200, 0, 0, 0, 0, 0, 0}};
    GrayYShearInterpolated shear(ySource(gray, 2, in), 0.5, yPixel(DataModelAttributes::kPixelGray, 0));
    Rows const out = yPull(shear, 1);
    ASSERT_EQ(out.size(), 3u);
    // Column 1 has offset 1 and reads input row 0 at once: 100 - 50 plus half of the zero fill
    // above it is 50. Column 0 has offset 0 and is one row behind, so it still shows fill.
    EXPECT_EQ(out[0], (std::vector<unsigned char>{0, 50}));
    EXPECT_EQ(out[1], (std::vector<unsigned char>{100, 150}));
    // Column 1 is now past the image: its source is fill, and half of the 200 above remains, 100.
    EXPECT_EQ(out[2], (std::vector<unsigned char>{200, 100}));

    // A narrower explicit width shears only the first columns.
    GrayYShearRounded narrow(ySource(gray, 2, in), 1.0, yPixel(DataModelAttributes::kPixelGray, 7), 1);
    // One column has no extent, so even at factor 1.0 the height stays 2 and the fill of 7 does
    // not appear.
    EXPECT_EQ(narrow.size(), Size(1, 2));
    EXPECT_EQ(yPull(narrow, 1), (Rows{{100}, {200}}));
}

TEST_F(YShearing, SkipRowsThenOneRowEqualsRowN)
{
    VellTest::SplitMix64 random(7);
    RgbGrayModel const gray;
    RgbModel const rgba(32);
    for (bool isRgba : {false, true})
        for (bool interpolated : {true, false}) {
            int const stride = isRgba ? 4 : 1;
            Rows const in = yRandomRows(random, 8, 21 * stride);
            DataModel const& m = isRgba ? static_cast<DataModel const&>(rgba) : gray;
            // The extent is 0.37 * 20 = 7.4, so 8 input rows give 16 output rows. The temporary
            // shear lives until yPull has returned.
            Rows const all = yPull(*make(isRgba, interpolated, ySource(m, 21, in), -0.37, true), stride);
            // Skipping 9 rows goes beyond the 8 input rows, into output where the source has run
            // dry, and the last value leaves exactly one row to read.
            for (int n : {0, 1, 3, 9, static_cast<int>(all.size()) - 1}) {
                SCOPED_TRACE(std::string(isRgba ? "rgba" : "gray") + (interpolated ? " interpolated skip " : " rounded skip ") +
                             std::to_string(n));
                std::unique_ptr<YShear> shear = make(isRgba, interpolated, ySource(m, 21, in), -0.37, true);
                shear->skipRows(n);
                EXPECT_EQ(shear->rowsRemaining(), static_cast<int>(all.size()) - n);
                EXPECT_EQ(nextRow(*shear, 21 * stride), all[static_cast<std::size_t>(n)]);
            }
        }
}

// A provider that treats the window as a buffer of its own.
class ResizingRows : public FakeRows {
public:
    using FakeRows::FakeRows;
    // The row handed in is the shear's scrolling window, and asking it for 1 << 20 bytes meets the
    // refusal that ScrollingWindow expects from setSize.
    void getNextRow(DataBuffer& row) override { row.setSize(1 << 20); }
};

TEST_F(YShearing, Refusals)
{
    RgbGrayModel const gray;
    Rows const in = {{1, 2, 3, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 0, 0, 0}};
    struct Case {
        char const* name;
        double s;
        int width;
        char const* message;
    } const cases[] = {
        {"nan", std::nan(""), 3, "YShear: the shear factor is not finite"},
        {"+inf", std::numeric_limits<double>::infinity(), 3, "YShear: the shear factor is not finite"},
        {"-inf", -std::numeric_limits<double>::infinity(), 3, "YShear: the shear factor is not finite"},
        {"1e12", 1e12, 3, "YShear: the output or the window is too large"},
        {"width 0", 0.5, 0, "YShear: a width outside the input's"},
        {"width beyond the input", 0.5, 4, "YShear: a width outside the input's"},
    };
    // The RGB shears also get a gray input here, and the factor and width messages are still the
    // ones expected. All widths in the table are zero or more, so the explicit-width constructors
    // are used throughout.
    for (Case const& c : cases)
        for (bool rgba : {false, true})
            for (bool interpolated : {true, false}) {
                SCOPED_TRACE(c.name);
                int destroyed = 0;
                FakeRows* rows = ySource(gray, 3, in, &destroyed);
                EXPECT_VELL_THROW(make(rgba, interpolated, rows, c.s, false, c.width), ImageFilterException, c.message,
                                  ImageFilterException::kInvalidInput);
                // These arguments are refused before the shear takes the input, which is why the
                // delete below is needed and does not free it twice.
                EXPECT_EQ(destroyed, 0) << "the input stays the caller's";
                delete rows;
            }

    // A fill that nothing converts: the half-built shear releases the input it connected.
    for (bool interpolated : {true, false}) {
        int destroyed = 0;
        FakeRows* rows = ySource(gray, 3, in, &destroyed);
        auto build = [&] {
            if (interpolated)
                GrayYShearInterpolated(rows, 0.5, yPixel(DataModelAttributes::kPixelRgba, 0));
            else
                GrayYShearRounded(rows, 0.5, yPixel(DataModelAttributes::kPixelRgba, 0));
        };
        EXPECT_VELL_THROW(build(), ImageFilterException, "GrayYShearInterpolated", ImageFilterException::kInvalidInput);
        // By now the input was connected, so the failed constructor has destroyed it, and deleting
        // rows here would free it a second time.
        EXPECT_EQ(destroyed, 1);
    }

    // A provider resizing the window it is given meets the library's exception.
    int destroyed = 0;
    auto* resizing = new ResizingRows(gray, Size(3, 2), &destroyed);
    // No row is asked of the shear, so the exception comes out of construction, which already
    // reads from the input.
    auto error = VellTest::caught<VELLException>(
        [&] { GrayYShearInterpolated(resizing, 0.5, yPixel(DataModelAttributes::kPixelGray, 0)); });
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(destroyed, 1);

    GrayYShearRounded shear(ySource(gray, 3, in), 0.5, yPixel(DataModelAttributes::kPixelGray, 0));
    // A gray row of three pixels needs three bytes, so two are too few.
    DataBuffer small(2);
    EXPECT_VELL_THROW(shear.getNextRow(small), ImageFilterException, "YShear: the row buffer is shorter than a row",
                      ImageFilterException::kInvalidInput);
    EXPECT_VELL_THROW(shear.skipRows(-1), ImageFilterException, "YShear: a negative number of rows to skip",
                      ImageFilterException::kInvalidInput);
}

TEST_F(YShearing, ScrollingWindow)
{
    ScrollingDataBuffer window(3, 4);
    EXPECT_EQ(window.numBytes(), 4);
    // The slot addresses serve as identities: scrolling reorders the pointers and leaves the
    // memory where it is.
    unsigned char* const first[3] = {window.rows()[0], window.rows()[1], window.rows()[2]};
    EXPECT_EQ(window.dataPtr(), first[2]);
    window.scroll();
    // The oldest slot is reused as the newest, so dataPtr, which names the last row, moves to
    // first[0] and the others shift up by one.
    EXPECT_EQ(window.dataPtr(), first[0]);
    EXPECT_EQ(window.rows()[0], first[1]);
    EXPECT_EQ(window.rows()[1], first[2]);
    // Many scrolls, past every wrap of the pointers, keep the slots in age order.
    for (int k = 1; k < 10; ++k) {
        // One scroll was made before the loop, so after step k there have been k + 1. At k = 1
        // that is two, and rows()[0] is first[2].
        window.scroll();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(window.rows()[i], first[(k + 1 + i) % 3]) << k << " " << i;
        EXPECT_EQ(window.dataPtr(), window.rows()[2]);
    }
    // set changes both dimensions, to two rows of eight bytes, which makes the newest row index 1.
    // Resizing through setSize or assignment is refused below.
    window.set(2, 8);
    EXPECT_EQ(window.numBytes(), 8);
    EXPECT_EQ(window.dataPtr(), window.rows()[1]);

    EXPECT_NE(VellTest::caught<VELLException>([&] { window.setSize(16); }), nullptr);
    DataBuffer other(4);
    EXPECT_NE(VellTest::caught<VELLException>([&] { window = other; }), nullptr);
    EXPECT_NE(VellTest::caught<VELLException>([] { ScrollingDataBuffer bad(2, 0); }), nullptr);
    EXPECT_NE(VellTest::caught<VELLException>([] { ScrollingDataBuffer bad(0, 4); }), nullptr);
    EXPECT_EQ(window.numBytes(), 8) << "a refused resize keeps the window";
}

} // namespace

namespace {

// Gray rows made on demand, counting how many were asked for.
class PatternRows : public VellTest::FakeRows {
public:
    PatternRows(Size size) : FakeRows(RgbGrayModel(), size) {}
    // The level depends on position alone, so the test can work out any pixel without holding the
    // 40,000,000 bytes of the image. For x = 1 and y = 2 it is 7 + 26 + 3 = 36.
    static unsigned char level(int x, int y) { return static_cast<unsigned char>((x * 7 + y * 13 + (x ^ y)) & 0xFF); }
    void getNextRow(DataBuffer& row) override
    {
        for (int x = 0; x < size().width; ++x)
            row.dataPtr()[x] = level(x, mAsked);
        ++mAsked;
    }
    int rowsRemaining() override { return size().height - mAsked; }
    int asked() const { return mAsked; }

private:
    // Both the count of rows handed out and the index of the next one, so rows come strictly from
    // top to bottom.
    int mAsked = 0;
};

// A tall image streams through a window of ceil(0.5 * 1999) + 1 = 1001 rows: each output row asks
// for one more input row, and every row equals the model.
TEST_F(YShearing, TallImageStreams)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    int const w = 2000, h = 20000;
    auto* rows = new PatternRows(Size(w, h));
    GrayYShearInterpolated shear(rows, 0.5, yPixel(DataModelAttributes::kPixelGray, 0));
    ASSERT_EQ(shear.size(), Size(w, 21000));
    int const windowRows = 1001;
    std::vector<int> offsets(w);
    std::vector<double> fractions(w);
    for (int i = 0; i < w; ++i) {
        offsets[i] = static_cast<int>(std::ceil(0.5 * i));
        // Even columns get fraction 0 and odd ones 0.5: column 3 rises 1.5 rows, giving offset 2
        // and fraction 0.5.
        fractions[i] = offsets[i] - 0.5 * i;
    }
    auto sample = [&](int y, int x) { return y < 0 || y >= h ? 0 : PatternRows::level(x, y); };
    DataBuffer buffer(shear.bytesPerRow());
    for (int r = 0; r < 21000; ++r) {
        shear.getNextRow(buffer);
        // Output row r needs input rows up to r, which is r + 1 rows, and the shear stays one row
        // ahead of that. Once all h rows are read the count stands still and the remaining output
        // is made from the window and the fill.
        ASSERT_EQ(rows->asked(), std::min(h, r + 2)) << "row " << r;
        for (int i = 0; i < w; ++i) {
            int const ySource = r - (windowRows - 1 - offsets[i]);
            int const a = sample(ySource, i), above = sample(ySource - 1, i);
            int const want = a - static_cast<int>(std::nearbyint(a * fractions[i])) +
                             static_cast<int>(std::nearbyint(above * fractions[i]));
            ASSERT_EQ(buffer.dataPtr()[i], want) << "row " << r << " column " << i;
        }
    }
    EXPECT_EQ(shear.rowsRemaining(), 0);
}

} // namespace
