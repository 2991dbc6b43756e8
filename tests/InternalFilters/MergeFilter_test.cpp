// MergeFilter: gray and RGBA merges against the numpy model, placement and clipping at every edge,
// keys, refused inputs and inputs whose rows or spans do not fit.
#include "InternalFilters/MergeFilter.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbColor.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <climits>
#include <cstring>

using namespace Vell;
using namespace InternalFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

class MergeFilters : public SessionTest {};

// Builds the four-byte background or key for the RGBA merges. The bytes are copied in the order
// RgbColor stores them, so the pixel has to be of the RGBA type to have room for four.
ImagePixel rgbaPixel(RgbColor colour)
{
    ImagePixel pixel(DMA::kPixelRgba);
    std::copy(colour.bytes(), colour.bytes() + 4, pixel.data());
    return pixel;
}

// A gray image whose pixel (x, y) is 10 y + x + 1.
ImageRows* counting(int width, int height, int* destroyed = nullptr)
{
    Bytes pixels;
    // Values are cast to one byte, so they stay apart from the background 0 only while 10 y + x +
    // 1 is below 256, and widths above 10 would repeat values between rows. The largest here is
    // 44, from the 4 x 5 input.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<unsigned char>(10 * y + x + 1));
    // The caller owns the returned rows until a filter accepts them.
    return new ImageRows(RgbGrayModel(), Size(width, height), pixels, destroyed);
}

// Rows of 4 x 4 pixels that report another size.
class Reporting : public ImageRows {
public:
    // The base always gets 64 bytes, enough for 4 x 4 pixels of four bytes, whatever size is
    // reported. A test can so claim a width of INT_MAX without allocating it.
    Reporting(DataModel const& model, Size reported, int* destroyed)
        : ImageRows(model, Size(4, 4), Bytes(64, 1), destroyed), mReported(reported)
    {
    }
    Size size() const override { return mReported; }

private:
    Size mReported;
};

// A gray pixel is one byte, so the row length in bytes equals the width.
Bytes pullGray(MergeFilter& merge) { return pullImage(merge, static_cast<std::size_t>(merge.size().width)); }

TEST_F(MergeFilters, GrayMatchesTheModel)
{
    MergeFilter merge(Size(120, 80), RgbGrayModel(), grayPixel(40));
    // The filter stays invalid until an input has been accepted.
    EXPECT_FALSE(merge.isValid());
    // The raw pointer is kept to read the pull count later. It stays usable after the append
    // because merge, which then owns the rows, lives to the end of the test.
    auto* logo = new ImageRows(RgbGrayModel(), Size(96, 64), filterFixture("logo.gray"));
    // Spans are in input coordinates. With the offset of -10 the first one, x -5 to 4, falls
    // wholly left of the output, and the last, x 90 to 99, runs past the input's own 96 columns.
    logo->setSpans({{-5, 10}, {12, 20}, {40, 30}, {90, 10}});
    ASSERT_TRUE(merge.appendInput(logo, Offset(-10, -7)));
    // The seven rows above the output are read at once.
    EXPECT_EQ(logo->pulled(), 7);
    // The rose would end at column 130 and row 96, so 10 columns and 16 rows are cut. Where its
    // value is 88 the pixels painted before it stay visible.
    ASSERT_TRUE(merge.appendInput(new ImageRows(RgbGrayModel(), Size(70, 46), filterFixture("rose.gray")),
                                  Offset(60, 50), grayPixel(88)));
    ASSERT_TRUE(merge.appendInput(new ImageRows(RgbGrayModel(), Size(96, 64), filterFixture("logo.gray")),
                                  Offset(100, 70)));
    ASSERT_TRUE(merge.isValid());
    // This pull reads the logo's remaining 57 rows onto output rows 0 to 56, which with the seven
    // skipped ones make up its 64.
    EXPECT_EQ(pullGray(merge), filterFixture("neighbourhood/merge.gray"));
    // Rows below the output are never read.
    EXPECT_EQ(logo->pulled(), 64);
}

TEST_F(MergeFilters, RgbaMatchesTheModel)
{
    MergeFilter merge(Size(100, 60), RgbModel(), rgbaPixel(RgbColor(10, 20, 30, 255)));
    // The logo covers columns 5 to 100 and rows -3 to 60, so one column on the right, three rows
    // at the top and one at the bottom are cut.
    ASSERT_TRUE(merge.appendInput(new ImageRows(RgbModel(), Size(96, 64), filterFixture("logo.rgba")), Offset(5, -3)));
    auto* rose = new ImageRows(RgbModel(), Size(70, 46), filterFixture("rose.rgba"));
    // One span over the full width of the rose leaves the key alone to decide which of its pixels
    // inside the output are painted.
    rose->setSpans({{0, 70}});
    // An RGBA key: pixels of alpha 0 are not painted.
    ASSERT_TRUE(merge.appendInput(rose, Offset(50, 30), rgbaPixel(RgbColor(1, 2, 3, 4))));
    EXPECT_EQ(pullImage(merge, 400), filterFixture("neighbourhood/merge.rgba"));
}

TEST_F(MergeFilters, PlacementAndClipping)
{
    struct Input {
        int width, height;
        Offset offset;
        // Left empty, setSpans is not called and the rows report whatever ImageRows does by
        // default.
        std::vector<ImageRows::Span> spans;
        int key; // -1 for none
    };
    struct Case {
        char const* what;
        Size size;
        // Appended in this order, so a later entry is painted over an earlier one.
        std::vector<Input> inputs;
        std::vector<std::string> rows; // pixel values as text, '.' background (0)
    };
    // An output row as its values separated by spaces, the background (0) as '.'.
    auto text = [](Bytes const& image, int width) {
        std::vector<std::string> rows;
        // The number of rows follows from the image size, so a pull of too few or too many rows
        // shows up as a mismatch against the expected text.
        for (std::size_t y = 0; y * static_cast<std::size_t>(width) < image.size(); ++y) {
            std::string row;
            for (int x = 0; x < width; ++x) {
                int const v = image[y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
                row += (x > 0 ? " " : "") + (v == 0 ? std::string(".") : std::to_string(v));
            }
            rows.push_back(row);
        }
        return rows;
    };
    // Input pixel (x, y) is 10 y + x + 1.
    std::vector<Case> const cases = {
        {"offset (-2, -3): row 3 on row 0, two columns cut",
         Size(3, 2),
         {{4, 5, Offset(-2, -3), {}, -1}},
         {"33 34 .", "43 44 ."}},
        {"a span past the right edge stops at the last column",
         Size(3, 2),
         {{5, 2, Offset(1, 0), {{0, 5}}, -1}},
         {". 1 2", ". 11 12"}},
        {"spans cut to the input's own width",
         Size(6, 1),
         {{3, 1, Offset(0, 0), {{-4, 5}, {2, 40}}, -1}},
         {"1 . 3 . . ."}},
        {"a span starting beyond the edge is dropped, a later one inside kept",
         Size(4, 1),
         {{8, 1, Offset(0, 0), {{5, 3}, {1, 1}}, -1}},
         {". 2 . ."}},
        {"later inputs cover earlier ones except at the key",
         Size(3, 1),
         {{3, 1, Offset(0, 0), {}, -1}, {3, 1, Offset(1, 0), {}, 2}},
         {"1 1 3"}},
        {"below a shorter input the background shows",
         Size(2, 3),
         {{2, 1, Offset(0, 1), {}, -1}},
         {". .", "1 2", ". ."}},
        {"an input reaching to x 0 exactly from the left shows nothing",
         Size(2, 1),
         {{3, 1, Offset(-3, 0), {}, -1}, {1, 1, Offset(1, 0), {}, -1}},
         {". 1"}},
    };
    for (Case const& c : cases) {
        // In the first case output pixel (0, 0) comes from input pixel (2, 3), which is 10 * 3 + 2
        // + 1 = 33. In the key case the second input puts 1, 2, 3 on columns 1 to 3: the 1 covers
        // a 2, the 2 equals the key and lets the first input's 3 show, and the 3 is clipped,
        // giving 1 1 3.
        SCOPED_TRACE(c.what);
        MergeFilter merge(c.size, RgbGrayModel(), grayPixel(0));
        for (Input const& in : c.inputs) {
            ImageRows* rows = counting(in.width, in.height);
            if (!in.spans.empty())
                rows->setSpans(in.spans);
            // The key is chosen by overload, since every byte value, 0 included, is a possible
            // gray key.
            bool const taken = in.key < 0 ? merge.appendInput(rows, in.offset)
                                          : merge.appendInput(rows, in.offset, grayPixel(static_cast<unsigned char>(in.key)));
            ASSERT_TRUE(taken);
        }
        EXPECT_EQ(text(pullGray(merge), c.size.width), c.rows);
        EXPECT_EQ(merge.rowsRemaining(), 0);
    }
}

TEST_F(MergeFilters, RefusedInputsStayTheCallers)
{
    // One filter serves all cases. Since each input is refused, it must still be invalid after the
    // loop.
    MergeFilter merge(Size(10, 8), RgbGrayModel(), grayPixel(0));
    struct Case {
        char const* what;
        Size size;
        Offset offset;
        DataModel const* model;
    };
    // The cases hold pointers to these models, so they have to outlive the loop.
    RgbGrayModel const gray;
    RgbModel const rgb;
    BitonalModel const bits;
    std::vector<Case> const cases = {
        {"right of the output", Size(4, 4), Offset(10, 0), &gray},
        {"below the output", Size(4, 4), Offset(0, 8), &gray},
        {"left of the output", Size(4, 4), Offset(-5, 0), &gray},
        {"above the output", Size(4, 4), Offset(0, -5), &gray},
        {"far right", Size(4, 4), Offset(INT_MAX, 0), &gray},
        {"far above, tall", Size(4, INT_MAX), Offset(0, INT_MIN), &gray},
        {"far left, wide", Size(INT_MAX, 4), Offset(INT_MIN, 0), &gray},
        {"32-bit pixels into 8-bit output", Size(4, 4), Offset(0, 0), &rgb},
        {"1-bit pixels into 8-bit output", Size(4, 4), Offset(0, 0), &bits},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts destructor runs. It must reach 1 through the delete below and not earlier, which
        // shows that the filter neither destroyed nor kept the refused rows.
        int destroyed = 0;
        auto* rows = new Reporting(*c.model, c.size, &destroyed);
        // Both overloads have to refuse. The extreme offsets test the edge arithmetic: INT_MAX + 4
        // does not fit an int, while INT_MIN + INT_MAX is -1 and so still ends left of or above
        // the output.
        EXPECT_FALSE(merge.appendInput(rows, c.offset));
        EXPECT_FALSE(merge.appendInput(rows, c.offset, grayPixel(1)));
        // A refusal must come before any row is read, even for the inputs above the output, whose
        // rows would otherwise be skipped by reading them.
        EXPECT_EQ(rows->pulled(), 0);
        delete rows;
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_FALSE(merge.appendInput(nullptr, Offset(0, 0)));
    EXPECT_FALSE(merge.isValid());
    // Pulled without inputs it paints the background.
    ImagePixel const five = grayPixel(5);
    MergeFilter empty(Size(3, 1), RgbGrayModel(), five);
    EXPECT_EQ(pullGray(empty), (Bytes{5, 5, 5}));
}

TEST_F(MergeFilters, RowsSpansAndLateInputs)
{
    // Bitonal rows: set bits of the input are painted, clear bits are transparent when keyed.
    MergeFilter bits(Size(12, 1), BitonalModel(), ImagePixel(DMA::kPixelBitonal));
    // Eight set bits from column 3 fill columns 3 to 10, giving the bytes 0x1f 0xe0.
    ASSERT_TRUE(bits.appendInput(new ImageRows(BitonalModel(), Size(8, 1), Bytes{0xff}), Offset(3, 0)));
    // 0x81 at offset 2 sets columns 2 and 9. Column 2 turns 0x1f into 0x3f and column 9 is already
    // set. Without the key its six clear bits would erase columns 3 to 8.
    ASSERT_TRUE(bits.appendInput(new ImageRows(BitonalModel(), Size(8, 1), Bytes{0x81}), Offset(2, 0),
                                 ImagePixel(DMA::kPixelBitonal)));
    Bytes const row = pullImage(bits, 2);
    EXPECT_EQ(row[0], 0x3f);
    // Twelve pixels use only the upper half of the second byte, so the padding bits are masked
    // out.
    EXPECT_EQ(row[1] & 0xf0, 0xe0);

    // The output is whole: one span over the row, whatever the inputs report.
    MergeFilter merge(Size(6, 4), RgbGrayModel(), grayPixel(0));
    auto* first = counting(6, 4);
    // Only columns 1 and 2 of this input are painted, which the row check further down relies on.
    first->setSpans({{1, 2}});
    ASSERT_TRUE(merge.appendInput(first, Offset(0, 0)));
    EXPECT_FALSE(merge.hasSpanInfo());
    EXPECT_EQ(merge.numSpans(), 1);
    int x = -1, length = -1;
    EXPECT_TRUE(merge.getNextSpan(x, length));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(length, 6);

    // An input appended after rows were pulled lines up with the output.
    DataBuffer out(merge.bytesPerRow());
    merge.getNextRow(out);
    merge.getNextRow(out);
    // Output row 2 is next, and with a vertical offset of 1 it needs row 1 of this input. Row 0 is
    // therefore read and dropped during the append, hence the pull count of 1.
    auto* late = counting(2, 4);
    ASSERT_TRUE(merge.appendInput(late, Offset(4, 1)));
    EXPECT_EQ(late->pulled(), 1);
    merge.getNextRow(out);
    // Output row 2 takes 22 and 23 from the first input's span and 11 and 12 from row 1 of the
    // late one, at columns 4 and 5.
    EXPECT_EQ(Bytes(out.dataPtr(), out.dataPtr() + 6), (Bytes{0, 22, 23, 0, 11, 12}));

    // Four bytes cannot hold a row of six gray pixels.
    DataBuffer shortRow(4);
    EXPECT_VELL_THROW(merge.getNextRow(shortRow), ImageFilterException,
                      "ImageFilter::getNextRow: row buffer too small", ImageFilterException::kInvalidInput);
    merge.getNextRow(out);
    EXPECT_EQ(merge.rowsRemaining(), 0);
    // Past the end nothing is read or written.
    std::memset(out.dataPtr(), 9, 8);
    merge.getNextRow(out);
    EXPECT_EQ(out.dataPtr()[0], 9);
    // Four rows were delivered, and the extra call past the end must not read a fifth.
    EXPECT_EQ(first->pulled(), 4);
}

} // namespace
