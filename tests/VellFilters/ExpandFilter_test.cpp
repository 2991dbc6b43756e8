// ExpandFilter: borders and crops against vips embed and vips crop, the window layouts at every
// edge, windows beyond the input, and how many input rows are read.
#include "VellFilters/ExpandFilter.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbColor.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <climits>
#include <cstring>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

// Checks a filter that shows a window onto its input, placed by an offset and a size, with a fill
// pixel wherever the window leaves the input. A negative offset therefore adds a border and a
// positive one crops. The first test compares whole images with fixtures, the second spells out
// small windows as text, and the last covers 1-bit pixels, spans, buffers and a null input. The
// tests keep the input pointer while the filter lives, because its count of pulled rows shows how
// much was read and when.
class ExpandFilters : public SessionTest {};

TEST_F(ExpandFilters, MatchVipsEmbedAndCrop)
{
    struct Case {
        char const* file;
        bool rgba;
        Offset offset;
        Size size;
        // All four bytes are copied into the pixel whatever its type; the gray cases carry their
        // level in the first component and leave the others 0.
        RgbColor fill;
    };
    // make_fixtures.sh: embed at (x, y) is offset (-x, -y), crop at (x, y) is offset (x, y).
    std::vector<Case> const cases = {
        {"expand-embed.gray", false, Offset(-10, -5), Size(120, 80), RgbColor(77, 0, 0)},
        {"expand-overhang.gray", false, Offset(30, 20), Size(100, 60), RgbColor(200, 0, 0)},
        {"expand-crop.gray", false, Offset(20, 10), Size(40, 30), RgbColor(0, 0, 0)},
        {"expand-embed.rgba", true, Offset(-7, -3), Size(90, 50), RgbColor(10, 20, 30, 40)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        ImagePixel fill(c.rgba ? DMA::kPixelRgba : DMA::kPixelGray);
        std::memcpy(fill.data(), c.fill.bytes(), 4);
        ImageRows* input = c.rgba ? new ImageRows(RgbModel(), Size(70, 46), filterFixture("rose.rgba"))
                                  : new ImageRows(RgbGrayModel(), Size(96, 64), filterFixture("logo.gray"));
        ExpandFilter expand(input, c.offset, c.size, fill);
        ASSERT_TRUE(expand.isValid());
        EXPECT_EQ(expand.size(), c.size);
        EXPECT_EQ(pullImage(expand, static_cast<std::size_t>(c.size.width) * (c.rgba ? 4 : 1)),
                  filterFixture("neighbourhood/" + std::string(c.file)));
        // Rows below the window are never read.
        EXPECT_LE(input->pulled(), std::max(0, std::min(input->size().height, c.offset.y + c.size.height)));
    }
}

TEST_F(ExpandFilters, Windows)
{
    struct Case {
        char const* what;
        Size input;
        Offset offset;
        Size size;
        // Rows above the window are pulled and dropped by the constructor, so this is the offset's
        // y limited to 0 through the input height.
        int pulledAtStart;
        std::vector<std::string> rows; // input pixel i as 'A' + i, fill as '.'
    };
    // In the crop, the first pixel is number 2 * 8 + 3 = 19, which is 'T'. The INT_MIN and INT_MAX
    // offsets guard the edge arithmetic: adding a width to INT_MAX, or negating INT_MIN, would
    // overflow an int.
    std::vector<Case> const cases = {
        {"a border of two and one", Size(4, 3), Offset(-2, -1), Size(8, 5), 0,
         {"........", "..ABCD..", "..EFGH..", "..IJKL..", "........"}},
        {"a crop", Size(8, 7), Offset(3, 2), Size(4, 4), 2, {"TUVW", "\\]^_", "defg", "lmno"}},
        {"offset x at the input width", Size(4, 2), Offset(4, 0), Size(3, 2), 0, {"...", "..."}},
        {"offset x far right", Size(4, 2), Offset(INT_MAX, 0), Size(3, 2), 0, {"...", "..."}},
        {"left fill wider than the window", Size(4, 2), Offset(-9, 0), Size(5, 2), 0, {".....", "....."}},
        {"left fill as wide as the window", Size(4, 2), Offset(-5, 0), Size(5, 2), 0, {".....", "....."}},
        {"far left", Size(4, 2), Offset(INT_MIN, 0), Size(5, 2), 0, {".....", "....."}},
        {"below the input: at most its rows skipped", Size(4, 2), Offset(0, 7), Size(4, 2), 2, {"....", "...."}},
        {"far below", Size(4, 2), Offset(1, INT_MAX), Size(2, 2), 2, {"..", ".."}},
        {"far above", Size(4, 2), Offset(0, INT_MIN), Size(2, 3), 0, {"..", "..", ".."}},
        {"a window inside on the left, past the input on the right", Size(4, 2), Offset(2, 1), Size(4, 3), 1,
         {"GH..", "....", "...."}},
        {"an empty window", Size(4, 2), Offset(1, 1), Size(0, 0), 1, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes pixels;
        // Numbering starts at 'A' (65), above '.' (46), so no input pixel can be mistaken for
        // fill.
        for (int i = 0; i < c.input.width * c.input.height; ++i)
            pixels.push_back(static_cast<unsigned char>('A' + i));
        auto* input = new ImageRows(RgbGrayModel(), c.input, pixels);
        ExpandFilter expand(input, c.offset, c.size, grayPixel('.'));
        // Must be read before the first row is pulled, since it measures the work of construction
        // alone.
        EXPECT_EQ(input->pulled(), c.pulledAtStart);
        EXPECT_EQ(expand.rowsRemaining(), c.size.height);
        Bytes const out = pullImage(expand, static_cast<std::size_t>(c.size.width));
        std::vector<std::string> rows;
        // Cuts the flat output back into one string per row, so that a mismatch prints as readable
        // text.
        for (int y = 0; y < c.size.height; ++y)
            rows.emplace_back(out.begin() + y * c.size.width, out.begin() + (y + 1) * c.size.width);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(expand.rowsRemaining(), 0);
        EXPECT_LE(input->pulled(), c.input.height);
    }
}

TEST_F(ExpandFilters, PixelWidthsSpansAndBuffers)
{
    // 1-bit rows shifted by odd offsets, a set fill.
    ImagePixel set(DMA::kPixelBitonal);
    set.data()[0] = 1;
    // Three set fill bits, then 01011010, then one more fill bit give 11101011 0101, or 0xEB and a
    // high nibble of 5. The mask drops the last four bits, which lie beyond the 12 pixels.
    ExpandFilter bits(new ImageRows(BitonalModel(), Size(8, 1), Bytes{0x5A}), Offset(-3, 0), Size(12, 1), set);
    Bytes const row = pullImage(bits, 2);
    EXPECT_EQ(row[0], 0xEB);
    EXPECT_EQ(row[1] & 0xF0, 0x50);

    // One span over the whole row, whatever the input's spans.
    auto* input = new ImageRows(RgbGrayModel(), Size(4, 2), Bytes(8, 1));
    input->setSpans({{1, 1}});
    ExpandFilter expand(input, Offset(-1, 0), Size(6, 2), grayPixel(0));
    EXPECT_EQ(expand.numSpans(), 1);
    int x = -1, length = -1;
    EXPECT_TRUE(expand.getNextSpan(x, length));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(length, 6);

    // Four bytes cannot hold six gray pixels. The refusal must come before any input row is read,
    // or the pulls below would start one row late.
    DataBuffer shortRow(4);
    EXPECT_VELL_THROW(expand.getNextRow(shortRow), ImageFilterException,
                      "ImageFilter::getNextRow: row buffer too small", ImageFilterException::kInvalidInput);
    EXPECT_EQ(input->pulled(), 0);
    DataBuffer out(expand.bytesPerRow());
    expand.getNextRow(out);
    expand.getNextRow(out);
    // The input pixels are 1 and the fill is 0, so a 9 that survives the third pull shows that
    // nothing was written.
    std::memset(out.dataPtr(), 9, 8);
    expand.getNextRow(out);
    EXPECT_EQ(out.dataPtr()[0], 9);
    EXPECT_EQ(input->pulled(), 2);

    ExpandFilter none(nullptr, Offset(0, 0), Size(2, 2), grayPixel(0));
    EXPECT_FALSE(none.isValid());
    // Has no expectation of its own: the pull only has to return without touching the absent
    // input.
    none.getNextRow(out);
}

} // namespace
