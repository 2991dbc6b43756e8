// StencilClip: runs of 1-, 8-, 16- and 32-bit stencils, unsupported layouts, and its rows through
// a span filter.
#include "InternalFilters/StencilClip.h"
#include "VellFilters/SpanFilter.h"

#include "Vell/BitonalModel.h"
#include "Vell/Image.h"
#include "Vell/RgbGrayModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using namespace Vell;
using namespace InternalFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;
using StencilRun = std::pair<int, int>;
using StencilRuns = std::vector<StencilRun>;

// Checks which pixels a stencil clip reports as runs: those whose stored value differs from a key
// value. The image helper packs literal rows into a tiled image, and the walking helper takes a
// clip from begin() to end() and returns each row's runs as pairs of start and length. The first
// test compares these pairs for several pixel widths, the second feeds the clip to a span filter
// with an offset and then tries a clip without an image.
class StencilClips : public SessionTest {};

// A tiled image of one row per entry, each holding `width` values packed as the model stores them.
std::unique_ptr<Image> stencilImage(DataModel const& model, int width, std::vector<std::vector<unsigned char>> const& rows)
{
    auto image = std::make_unique<Image>(Size(width, static_cast<int>(rows.size())), &model,
                                         ImagePixel(model.pixelType()), DataModel::kTileSizeAny);
    std::unique_ptr<ImageContext> context(image->createContext(ImageContext::kReadWrite, 4));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::vector<unsigned char> row(rows[y]);
        // Spare bytes behind the packed pixels keep a read past the last pixel inside the vector;
        // a bitonal row of 8 pixels is a single byte.
        row.resize(row.size() + 16);
        context->putRow(static_cast<int>(y), 0, width, row.data());
    }
    // Flushed while the context is still alive; the context is destroyed on return, the image
    // lives on in the caller.
    context->flush();
    return image;
}

// begin() already stands on row 0, so nextRow() is called only before the later rows. Reading the
// runs through numSpans() and then once more checks that the count and the end of the row agree.
std::vector<StencilRuns> clipRows(StencilClip& clip)
{
    std::vector<StencilRuns> rows;
    clip.begin();
    for (int y = 0; y < clip.numRows(); ++y) {
        if (y > 0) {
            EXPECT_TRUE(clip.nextRow());
        }
        StencilRuns runs;
        int const n = clip.numSpans();
        for (int i = 0; i < n; ++i) {
            int x = 0;
            int length = 0;
            EXPECT_TRUE(clip.getNextSpan(x, length));
            runs.emplace_back(x, length);
        }
        int x = -1;
        int length = -1;
        EXPECT_FALSE(clip.getNextSpan(x, length));
        rows.push_back(runs);
    }
    EXPECT_FALSE(clip.nextRow());
    clip.end();
    return rows;
}

// `bytes` must be 2 or 4, since every value but 2 takes the 4-byte branch. Values are copied in
// the machine's own byte order, as the pixels are stored: 700 is 0x02BC, so BC 02 on a
// little-endian machine.
std::vector<unsigned char> widen(std::vector<unsigned> const& values, int bytes)
{
    std::vector<unsigned char> out(values.size() * static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (bytes == 2) {
            auto const v = static_cast<std::uint16_t>(values[i]);
            std::memcpy(out.data() + 2 * i, &v, 2);
        } else {
            std::uint32_t const v = values[i];
            std::memcpy(out.data() + 4 * i, &v, 4);
        }
    }
    return out;
}

TEST_F(StencilClips, RunsOfEveryWidth)
{
    RgbGrayModel const gray;
    BitonalModel const bitonal;
    DataModel const sixteen(DMA::kDataTypeUnsigned, DMA::kBits16, 16);
    DataModel const thirtyTwo(DMA::kDataTypeUnsigned, DMA::kBits32, 32);
    DataModel const sixtyFour(DMA::kDataTypeUnsigned, DMA::kBits64, 64);

    struct Case {
        char const* what;
        DataModel const* model;
        int width;
        std::vector<std::vector<unsigned char>> rows;
        unsigned key;
        std::vector<StencilRuns> expected;
    };
    // A run covers neighbouring pixels that differ from the key. 0xC8 is 11001000 with the
    // leftmost pixel in the high bit: key 1 leaves the zeros at 2-3 and 5-7, key 0 the ones at 0-1
    // and 4. The 64-bit row differs from its key and still gives no runs, because that layout is
    // not supported.
    std::vector<Case> const cases = {
        {"8 bits", &gray, 6, {{0, 0, 5, 5, 0, 7}, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}}, 0,
         {{{2, 2}, {5, 1}}, {{0, 6}}, {}}},
        {"1 bit, key 1", &bitonal, 8, {{0xC8}}, 1, {{{2, 2}, {5, 3}}}},
        {"1 bit, key 0", &bitonal, 8, {{0xC8}}, 0, {{{0, 2}, {4, 1}}}},
        {"1 bit across bytes", &bitonal, 12, {{0x0F, 0xF0}}, 0, {{{4, 8}}}},
        {"16 bits", &sixteen, 5, {widen({700, 700, 1, 700, 65535}, 2)}, 700, {{{2, 1}, {4, 1}}}},
        {"32 bits", &thirtyTwo, 4, {widen({9, 0x10000, 0x10000, 9}, 4)}, 9, {{{1, 2}}}},
        {"64 bits: no runs", &sixtyFour, 2, {std::vector<unsigned char>(16, 3)}, 0, {{}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = stencilImage(*c.model, c.width, c.rows);
        ImagePixel key(c.model->pixelType());
        // Copies four bytes whatever the pixel width; on a little-endian machine the low byte
        // comes first, where the narrower types look for it.
        std::memcpy(key.data(), &c.key, sizeof c.key);
        StencilClip clip(image.get(), key);
        EXPECT_EQ(clip.mode(), VellFilters::SpanProviderInterface::Intersect);
        EXPECT_EQ(clip.bounds(), BoundingBox(0, 0, c.width - 1, static_cast<int>(c.rows.size()) - 1));
        EXPECT_EQ(clipRows(clip), c.expected);
        // Again after end(), and through a clone: the rows read afresh.
        EXPECT_EQ(clipRows(clip), c.expected);
        std::unique_ptr<VellFilters::SpanProviderInterface> copy(clip.clone());
        EXPECT_EQ(clipRows(*static_cast<StencilClip*>(copy.get())), c.expected);
    }
}

TEST_F(StencilClips, KeepsItsOwnCopyAndClipsAFilter)
{
    RgbGrayModel const gray;
    auto image = stencilImage(gray, 6, {{0, 0, 5, 5, 0, 7}, {3, 3, 3, 3, 3, 3}});
    ImagePixel const key(DMA::kPixelGray);
    StencilClip clip(image.get(), key);
    // The image is gone before the first row is read, so the clip has to work from its own copy.
    image.reset();

    VellFilters::SpanFilter filter(new ImageRows(gray, Size(8, 3), Bytes(24, 1)));
    // The offset moves runs one pixel right: {2, 2} and {5, 1} become {3, 2} and {6, 1}. The
    // filter has three rows and the stencil two, so the last row has no runs.
    filter.appendSpanProvider(clip, Offset(1, 0), VellFilters::SpanFilter::Inside);
    DataBuffer row(filter.bytesPerRow());
    std::vector<StencilRuns> got;
    for (int y = 0; y < 3; ++y) {
        filter.getNextRow(row);
        StencilRuns runs;
        int x = 0;
        int n = 0;
        while (filter.getNextSpan(x, n))
            runs.emplace_back(x, n);
        got.push_back(runs);
    }
    EXPECT_EQ(got, (std::vector<StencilRuns>{{{3, 2}, {6, 1}}, {{1, 6}}, {}}));

    StencilClip none(nullptr, key);
    EXPECT_EQ(none.numRows(), 0);
    none.begin();
    int x = 0;
    int n = 0;
    EXPECT_FALSE(none.getNextSpan(x, n));
}

} // namespace
