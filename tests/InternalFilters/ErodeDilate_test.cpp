// Erode, Dilate and their chains: mask 0xFF against ImageMagick's morphology, other masks and
// chains against the numpy model, every mask at word-boundary widths against the per-pixel rule,
// the edge rules, chain shapes and inputs that cannot be read as bitonal rows.
#include "InternalFilters/Dilate.h"
#include "InternalFilters/Erode.h"
#include "InternalFilters/ErodeDilate.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <random>

using namespace Vell;
using namespace InternalFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

// Pulls rows out of the erosion and dilation filters into an in-memory bit picture and compares it
// pixel by pixel with an expected one. The expectation comes from fixture files, from pictures
// drawn in the test or from modelStep, which states the rule plainly. A check usually has rowsOf
// wrap a Bitmap as a row source, builds a filter or chain over it, drains that with pullBits and
// ends in expectSameBits. Rows are used up by pulling, so each filter gets a new source. The last
// test also covers chain structure, input ownership and refusals.
class ErodeDilateFilters : public SessionTest {};

struct Bitmap {
    int width = 0;
    int height = 0;
    Bytes rows; // packed rows of (width + 7) / 8 bytes, most significant bit first

    std::size_t rowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    bool at(int x, int y) const
    {
        // Outside the picture a pixel reads as clear. modelStep needs other edge rules, so it
        // settles its coordinates before calling this.
        if (x < 0 || x >= width || y < 0 || y >= height)
            return false;
        return (rows[static_cast<std::size_t>(y) * rowBytes() + static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1) != 0;
    }
    void set(int x, int y, bool on)
    {
        unsigned char& byte = rows[static_cast<std::size_t>(y) * rowBytes() + static_cast<std::size_t>(x / 8)];
        unsigned char const bit = static_cast<unsigned char>(0x80 >> (x % 8));
        byte = static_cast<unsigned char>(on ? byte | bit : byte & ~bit);
    }
};

Bitmap blank(int width, int height)
{
    Bitmap b;
    b.width = width;
    b.height = height;
    b.rows.assign(b.rowBytes() * static_cast<std::size_t>(height), 0);
    return b;
}

// A binary PBM (P4): the header's three numbers, then the packed rows.
Bitmap readPbm(std::string const& name)
{
    Bytes const data = filterFixture("neighbourhood/" + name);
    std::size_t pos = 0;
    std::vector<std::string> fields;
    // Each pass skips white space, then drops a comment or reads one token. Once the data runs
    // out, empty tokens are pushed, so the loop still ends and std::stoi then throws on the empty
    // size.
    while (fields.size() < 3) {
        while (pos < data.size() && std::isspace(data[pos]))
            ++pos;
        if (pos < data.size() && data[pos] == '#') {
            while (pos < data.size() && data[pos] != '\n')
                ++pos;
            continue;
        }
        std::string field;
        while (pos < data.size() && !std::isspace(data[pos]))
            field += static_cast<char>(data[pos++]);
        fields.push_back(field);
    }
    EXPECT_EQ(fields[0], "P4");
    Bitmap b = blank(std::stoi(fields[1]), std::stoi(fields[2]));
    // Just one byte separates the height from the raster. Skipping white space in a loop here
    // could eat pixel bytes that happen to equal a space or newline.
    ++pos;
    EXPECT_EQ(data.size() - pos, b.rows.size());
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end(), b.rows.begin());
    return b;
}

// Pulls a bitonal provider; the bits past the width and the row's padding must be clear.
Bitmap pullBits(RowProviderInterface& provider)
{
    Bitmap b = blank(provider.size().width, provider.size().height);
    EXPECT_EQ(provider.dataModel()->dataModelType(), DMA::kBitonalModel);
    DataBuffer row(provider.bytesPerRow());
    for (int y = 0; y < b.height; ++y) {
        // Stale bits go in before each pull, so a filter that leaves padding unwritten is caught
        // below instead of passing thanks to a zeroed buffer.
        std::memset(row.dataPtr(), 0xA5, static_cast<std::size_t>(row.numBytes()));
        provider.getNextRow(row);
        std::copy(row.dataPtr(), row.dataPtr() + b.rowBytes(), b.rows.begin() + static_cast<std::ptrdiff_t>(y * b.rowBytes()));
        // Runs from the first bit past the width to the end of the provider's row, which takes in
        // the spare bits of the last pixel byte.
        for (int x = b.width; x < provider.bytesPerRow() * 8; ++x)
            if ((row.dataPtr()[x / 8] >> (7 - x % 8) & 1) != 0) {
                ADD_FAILURE() << "padding bit " << x << " set in row " << y;
                break;
            }
    }
    return b;
}

// The caller hands the result to a filter, which owns it if it accepts it. With the padding set, a
// dilation that took padding for pixels could light up the last column, and an erosion that copied
// it through would fail the check in pullBits.
ImageRows* rowsOf(Bitmap const& b)
{
    auto* rows = new ImageRows(BitonalModel(), Size(b.width, b.height), b.rows);
    rows->setPadding(0xFF);
    return rows;
}

// A size mismatch ends only this helper, not the calling test. Every differing pixel is counted,
// but only the first five are reported one by one.
void expectSameBits(Bitmap const& a, Bitmap const& b)
{
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    int mismatches = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y) && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    EXPECT_EQ(mismatches, 0);
}

// One step of the per-pixel rule.
Bitmap modelStep(Bitmap const& in, unsigned char mask, bool erode)
{
    // Neighbour k owns mask bit 7 - k, going round from the left by way of the row below: 0x80
    // left, 0x40 below left, 0x20 below, 0x10 below right, 0x08 right, 0x04 above right, 0x02
    // above, 0x01 above left. Mask 0x22 therefore means below and above.
    static int const dx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    static int const dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    Bitmap out = blank(in.width, in.height);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            unsigned code = 0;
            for (int k = 0; k < 8; ++k) {
                int const nx = x + dx[k];
                // The edge rows repeat outward: for y = 0 the row above is row 0 itself.
                int const ny = std::clamp(y + dy[k], 0, in.height - 1);
                // Past the left and right sides the neutral value is used, set for erosion and
                // clear for dilation, so the sides alone never change a pixel.
                bool const on = nx < 0 || nx >= in.width ? erode : in.at(nx, ny);
                code |= (on ? 1u : 0u) << (7 - k);
            }
            bool const self = in.at(x, y);
            // With mask 0 both forms reduce to the pixel itself. The result goes to a separate
            // bitmap because later pixels still need the old values of their neighbours.
            out.set(x, y, erode ? self && (code & mask) == mask : self || (code & mask) != 0);
        }
    }
    return out;
}

TEST_F(ErodeDilateFilters, MaskFFMatchesImageMagickMorphology)
{
    Bitmap const bits = readPbm("bits.pbm");
    // At 203 pixels a row fills three 64-pixel words and 11 bits of a fourth, so a partly used
    // last word is covered.
    ASSERT_EQ(bits.width, 203);
    // ImageMagick sees a set bit as black: its Dilate shrinks the set pixels.
    Erode erode(rowsOf(bits), 0xFF);
    ASSERT_TRUE(erode.isValid());
    expectSameBits(pullBits(erode), readPbm("bits-imdilate.pbm"));
    Dilate dilate(rowsOf(bits), 0xFF);
    expectSameBits(pullBits(dilate), readPbm("bits-imerode.pbm"));
}

TEST_F(ErodeDilateFilters, MasksAndChainsMatchTheModel)
{
    struct Case {
        ErodeDilate::Filter filter;
        unsigned char mask;
        // Steps of each kind: an open with count 2 is two erosions followed by two dilations, four
        // filters in all.
        int count;
    };
    // The order of bits-model.bits (neighbourhood.py's MORPH_CASES).
    std::vector<Case> const cases = {{ErodeDilate::kErode, 0x22, 1}, {ErodeDilate::kDilate, 0x22, 1},
                                     {ErodeDilate::kErode, 0x81, 1}, {ErodeDilate::kDilate, 0x5A, 1},
                                     {ErodeDilate::kOpen, 0xFF, 2},  {ErodeDilate::kClose, 0x0F, 2},
                                     {ErodeDilate::kErode, 0x10, 3}, {ErodeDilate::kDilate, 0x01, 3}};
    Bitmap const bits = readPbm("bits.pbm");
    Bytes const model = filterFixture("neighbourhood/bits-model.bits");
    ASSERT_EQ(model.size(), cases.size() * bits.rows.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::unique_ptr<RowProviderInterface> chain(
            ErodeDilate::newFilter(rowsOf(bits), cases[i].filter, cases[i].mask, cases[i].count));
        ASSERT_TRUE(chain->isValid());
        Bitmap expected = bits;
        std::copy(model.begin() + static_cast<std::ptrdiff_t>(i * bits.rows.size()),
                  model.begin() + static_cast<std::ptrdiff_t>((i + 1) * bits.rows.size()), expected.rows.begin());
        expectSameBits(pullBits(*chain), expected);
    }
}

// Every mask at widths around the 64-pixel words the filters work in, and heights of 1 to 3.
TEST_F(ErodeDilateFilters, EveryMaskFollowsThePerPixelRule)
{
    std::mt19937 random(56);
    for (int width : {1, 7, 63, 64, 65, 128, 130}) {
        for (int height : {1, 2, 3, 9}) {
            Bitmap in = blank(width, height);
            // Mostly set, so that erosion keeps something.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    in.set(x, y, random() % 5 != 0);
            // Width 130 tries all 256 masks. The other widths step by 37 and try 0, 37, 74, 111,
            // 148, 185 and 222.
            for (int mask = 0; mask < 256; mask += width == 130 ? 1 : 37) {
                for (bool erode : {true, false}) {
                    SCOPED_TRACE(testing::Message() << width << " x " << height << " mask " << mask << " erode " << erode);
                    std::unique_ptr<BitonalNeighbourhood> filter;
                    if (erode)
                        filter = std::make_unique<Erode>(rowsOf(in), static_cast<unsigned char>(mask));
                    else
                        filter = std::make_unique<Dilate>(rowsOf(in), static_cast<unsigned char>(mask));
                    expectSameBits(pullBits(*filter), modelStep(in, static_cast<unsigned char>(mask), erode));
                }
            }
        }
    }
}

TEST_F(ErodeDilateFilters, EdgeRules)
{
    auto picture = [](int width, std::vector<std::string> const& lines) {
        Bitmap b = blank(width, static_cast<int>(lines.size()));
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < width; ++x)
                b.set(x, y, lines[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#');
        return b;
    };
    struct Case {
        char const* what;
        bool erode;
        unsigned char mask;
        std::vector<std::string> in, out;
    };
    // Tracing "left neighbour only" (0x80, erosion): in ".###" pixel 1 is cleared because pixel 0
    // is clear, giving "..##". In "##.#" pixel 0 stays because the side counts as set, and pixel 3
    // goes because pixel 2 is clear, giving "##..".
    std::vector<Case> const cases = {
        {"mask 0 erodes nothing", true, 0x00, {"#.#", ".#."}, {"#.#", ".#."}},
        {"mask 0 dilates nothing", false, 0x00, {"#.#", ".#."}, {"#.#", ".#."}},
        // Beyond the sides counts as set and the rows above and below are the edge rows.
        {"a full image keeps its edges", true, 0xFF, {"###", "###"}, {"###", "###"}},
        {"one gap clears its neighbourhood", true, 0xFF, {"#####", "####.", "#####", "#####"},
         {"###..", "###..", "###..", "#####"}},
        {"above and below", false, 0x22, {".....", ".....", "..###", ".....", "....."},
         {".....", "..###", "..###", "..###", "....."}},
        {"a vertical line grows at both ends", false, 0x22, {"...", "...", ".#.", ".#.", "...", "..."},
         {"...", ".#.", ".#.", ".#.", ".#.", "..."}},
        {"one row is its own neighbour above and below", true, 0x22, {"#.##.#"}, {"#.##.#"}},
        {"left neighbour only", true, 0x80, {".###", "##.#"}, {"..##", "##.."}},
        {"right neighbour only, dilated", false, 0x08, {"..#.", "#..."}, {".##.", "#..."}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int const width = static_cast<int>(c.in[0].size());
        std::unique_ptr<BitonalNeighbourhood> filter;
        if (c.erode)
            filter = std::make_unique<Erode>(rowsOf(picture(width, c.in)), c.mask);
        else
            filter = std::make_unique<Dilate>(rowsOf(picture(width, c.in)), c.mask);
        EXPECT_EQ(filter->rowsRemaining(), static_cast<int>(c.in.size()));
        expectSameBits(pullBits(*filter), picture(width, c.out));
        EXPECT_EQ(filter->rowsRemaining(), 0);
    }
}

// The filters of a chain, outermost first.
std::vector<std::string> chainKinds(RowProviderInterface* provider, RowProviderInterface* source)
{
    std::vector<std::string> kinds;
    // Follows input 0 of each filter inwards until it meets the source, compared by address. A
    // chain that is the source itself yields an empty list; a provider that is no ImageFilter ends
    // the walk early.
    while (provider != source) {
        auto* filter = dynamic_cast<ImageFilter*>(provider);
        if (filter == nullptr)
            return kinds;
        // The outermost filter works last on the pixels, so an open, which erodes first, lists its
        // dilations before its erosions.
        kinds.push_back(dynamic_cast<Erode*>(filter) != nullptr ? "erode" : dynamic_cast<Dilate*>(filter) ? "dilate" : "?");
        provider = filter->input(0);
    }
    return kinds;
}

TEST_F(ErodeDilateFilters, ChainsAndInputs)
{
    Bitmap const square = blank(3, 2);
    struct Case {
        int filter;
        int count;
        std::vector<std::string> kinds;
    };
    std::vector<Case> const cases = {
        {ErodeDilate::kOpen, 2, {"dilate", "dilate", "erode", "erode"}},
        {ErodeDilate::kClose, 1, {"erode", "dilate"}},
        {ErodeDilate::kErode, 3, {"erode", "erode", "erode"}},
        {ErodeDilate::kDilate, 1, {"dilate"}},
        // More steps than pixels change nothing further: six are built.
        {ErodeDilate::kDilate, INT_MAX, std::vector<std::string>(6, "dilate")},
        {ErodeDilate::kOpen, 1000, [] {
             std::vector<std::string> k(6, "dilate");
             // Extends the six dilations to twelve entries: the cap of 3 x 2 = 6 steps holds for
             // each half of an open separately.
             k.resize(12, "erode");
             return k;
         }()},
        {ErodeDilate::kErode, 0, {}},
        {ErodeDilate::kOpen, -3, {}},
        {4, 2, {}},
        {-1, 2, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filter << " x " << c.count);
        auto* source = rowsOf(square);
        std::unique_ptr<RowProviderInterface> chain(
            ErodeDilate::newFilter(source, static_cast<ErodeDilate::Filter>(c.filter), 0xFF, c.count));
        EXPECT_EQ(chainKinds(chain.get(), source), c.kinds);
    }
    EXPECT_EQ(ErodeDilate::newFilter(nullptr, ErodeDilate::kErode, 0xFF, 1), nullptr);

    // Gray rows come through the conversion to bitonal (levels above 127 set).
    Erode gray(new ImageRows(RgbGrayModel(), Size(3, 1), Bytes{200, 100, 200}), 0x00);
    ASSERT_TRUE(gray.isValid());
    // Mask 0 leaves the pixels as converted: 200, 100, 200 become 1, 0, 1, which packs to 1010
    // 0000, or 0xA0.
    EXPECT_EQ(pullBits(gray).rows, Bytes{0xA0});

    // Rows that no conversion makes bitonal: invalid, and the input stays the caller's.
    int destroyed = 0;
    auto* plain = new ImageRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits32, 32), Size(2, 2), Bytes(16, 1), &destroyed);
    {
        Dilate refused(plain, 0xFF);
        EXPECT_FALSE(refused.isValid());
        DataBuffer row(8);
        refused.getNextRow(row);
        EXPECT_EQ(ErodeDilate::newFilter(plain, ErodeDilate::kClose, 0xFF, 2), nullptr);
    }
    // Checked after the block, so that the refused filter's destructor has run too and is seen not
    // to have deleted the input.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(plain->pulled(), 0);
    delete plain;

    // An invalid source makes the filter invalid.
    auto* invalid = rowsOf(square);
    invalid->setValid(false);
    Erode overInvalid(invalid, 0xFF);
    EXPECT_FALSE(overInvalid.isValid());

    // Short buffers are refused before anything is read.
    Bitmap const wide = blank(70, 2);
    auto* rows = rowsOf(wide);
    Erode erode(rows, 0xFF);
    // 70 pixels need at least (70 + 7) / 8 = 9 bytes, one more than this buffer has.
    DataBuffer shortRow(8);
    EXPECT_VELL_THROW(erode.getNextRow(shortRow), ImageFilterException,
                      "ImageFilter::getNextRow: row buffer too small", ImageFilterException::kInvalidInput);
    // Had a row been taken before the size check, a retry with a larger buffer would miss it.
    EXPECT_EQ(rows->pulled(), 0);
}

} // namespace
