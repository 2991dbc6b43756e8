// Nearest-neighbour scaling against the numpy model and GDAL's nearest reduction, the OR merge
// of bitonal rows, and the sizes it refuses.
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/RgbModel.h"
#include "Vell/RowComposer.h"
#include "Vell/RowPixel.h"
#include "Vell/Scale.h"

#include "ResampleFixtures.h"
#include "ResamplePeers.h"
#include "RowFakes.h"
#include "TestSupport.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::FakeRows;
using VellTest::Raster;

namespace {

using DMA = DataModelAttributes;

class Scaling : public VellTest::SessionTest {};

// Pixels of 1 to 64 bits, up, down and unchanged on either axis.
TEST_F(Scaling, RowsOfEveryWidthEqualTheModel)
{
    int compared = 0;
    for (int bits : {1, 8, 16, 32, 64}) {
        Raster const input = VellTest::scaleRaster(bits, 257, 193, 20 + static_cast<std::uint64_t>(bits));
        for (auto const& [name, expected] : VellTest::expectedDigests()) {
            std::istringstream words(name);
            std::string kind;
            int caseBits = 0, w = 0, h = 0;
            words >> kind >> caseBits >> w >> h;
            if (kind != "scale" || caseBits != bits)
                continue;
            SCOPED_TRACE(name);
            Scale scale(input.provider(), Size(w, h));
            ASSERT_TRUE(scale.isValid());
            EXPECT_EQ(VellTest::digest(VellTest::pixelsOf(scale)), expected);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 5 * 9);
}

// The page of the model (text-like cells, 2-pixel rules and strokes), reduced ten times on both
// axes: the OR merge equals the model's, and every 2-pixel horizontal rule survives as a row whose
// pixels across the rule are all set.
TEST_F(Scaling, ATenfoldReducedPageKeepsItsRules)
{
    int const w = 1000;
    int const h = 1300;
    Raster page = VellTest::blankRaster(BitonalModel(), w, h);
    VellTest::SplitMix64 g(77);
    for (int line = 0; line < 26; ++line)
        for (int cell = 0; cell < 200; ++cell)
            if ((g.next() >> 56) < 90)
                for (int y = 60 + 46 * line; y < 66 + 46 * line; ++y)
                    for (int x = 50 + 4 * cell; x < 53 + 4 * cell; ++x)
                        VellTest::putBit(page, x, y, true);
    std::vector<int> rules;
    for (int k = 0; k < 12; ++k) {
        int const y = 83 + 101 * k + k % 7;
        rules.push_back(y);
        for (int x = 40; x < 960; ++x) {
            VellTest::putBit(page, x, y, true);
            VellTest::putBit(page, x, y + 1, true);
        }
    }
    for (int k = 0; k < 9; ++k)
        for (int y = 20; y < 1280; ++y) {
            VellTest::putBit(page, 31 + 107 * k + k % 5, y, true);
            VellTest::putBit(page, 32 + 107 * k + k % 5, y, true);
        }

    Scale scale(page.provider(), Size(100, 130));
    Bytes const out = VellTest::pixelsOf(scale);
    EXPECT_EQ(VellTest::digest(out), VellTest::expectedDigest("page 100 130"));
    std::size_t const rowBytes = 13;
    for (int y : rules) {
        SCOPED_TRACE(y);
        bool found = false;
        for (int r = y / 10 - 1; r <= y / 10 + 1 && !found; ++r) {
            bool all = true;
            for (int x = 4; x < 96; ++x) {
                std::size_t const at = static_cast<std::size_t>(r) * rowBytes + static_cast<std::size_t>(x >> 3);
                unsigned char const byte = out[at];
                all &= ((byte >> (7 - (x & 7))) & 1) != 0;
            }
            found = all;
        }
        EXPECT_TRUE(found);
    }
}

// An RGB image constant in 4 x 4 blocks reduced by 4 is GDAL's nearest-neighbour reduction.
TEST_F(Scaling, AQuarterOfBlocksIsGdalsNearestReduction)
{
    int const side = 512;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(side) * side * 3);
    Raster input = VellTest::blankRaster(RgbModel(24), side, side);
    VellTest::SplitMix64 g(99);
    std::vector<std::uint64_t> blocks(static_cast<std::size_t>(side / 4) * (side / 4));
    for (auto& b : blocks)
        b = g.next();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint64_t const z = blocks[static_cast<std::size_t>(y / 4) * (side / 4) + x / 4];
            unsigned char const p[4] = {static_cast<unsigned char>(z), static_cast<unsigned char>(z >> 8),
                                        static_cast<unsigned char>(z >> 16), 255};
            std::memcpy(rgb.data() + (static_cast<std::size_t>(y) * side + x) * 3, p, 3);
            std::memcpy(input.rows[static_cast<std::size_t>(y)].data() + 4 * static_cast<std::size_t>(x), p, 4);
        }
    VellTest::GdalImage const image(VellTest::gdalMemoryImage(rgb, side, side, 3));
    ASSERT_NE(image, nullptr);
    std::vector<unsigned char> const theirs =
        VellTest::gdalRead(image.get(), 0.0, side, side / 4, side / 4, GRIORA_NearestNeighbour);

    Scale scale(input.provider(), Size(side / 4, side / 4));
    Bytes const mine = VellTest::pixelsOf(scale);
    ASSERT_EQ(theirs.size() / 3, mine.size() / 4);
    for (std::size_t i = 0; i < theirs.size() / 3; ++i)
        ASSERT_EQ(std::memcmp(&theirs[3 * i], &mine[4 * i], 3), 0) << "pixel " << i;
}

// Rows no output shows are passed over without composing when the input is a composer; a
// bitonal reduction reads only the rows it merges.
class ComposerRows : public FakeRows, public RowComposer {
public:
    using FakeRows::FakeRows;
    void skipNextRow() override
    {
        ++mSkipped;
        Vell::DataBuffer scratch(bytesPerRow());
        FakeRows::getNextRow(scratch);
    }
    int skipped() const { return mSkipped; }

private:
    int mSkipped = 0;
};

TEST_F(Scaling, ComposedInputsSkipTheRowsNoOutputShows)
{
    // Rows 1, 3, 6 and 8 of 10 are shown; 4 reads of them, 5 skips and row 9 never reached.
    auto* gray = new ComposerRows(RgbModel(), Size(3, 10));
    Scale down(gray, Size(3, 4));
    VellTest::pixelsOf(down);
    EXPECT_EQ(gray->pulled() - gray->skipped(), 4);
    EXPECT_EQ(gray->skipped(), 5);

    // 100 bitonal rows to 10, even rows merged: rows 0, 2, 4 and 5 for the first output row, then
    // five even rows and the source row for each of the nine others; rows after 95 never.
    auto* bits = new ComposerRows(BitonalModel(), Size(40, 100));
    Scale merged(bits, Size(40, 10));
    VellTest::pixelsOf(merged);
    EXPECT_EQ(bits->pulled() - bits->skipped(), 4 + 9 * 6);
    EXPECT_EQ(bits->skipped(), 2 + 9 * 4);
}

// A size with a side of 0 or less, an input without rows or columns, a null input and a width
// change of 128-bit pixels leave the filter unconnected: not valid, the input still the caller's,
// and reading throws.
TEST_F(Scaling, UnusableSizesLeaveTheFilterUnconnected)
{
    DataModel const wide(DMA::kDataTypeFloat, DMA::kBits128, 128);
    struct Case {
        char const* what;
        std::function<FakeRows*()> input;
        Size size;
    };
    std::vector<Case> const cases = {
        {"width 0", [] { return new FakeRows(RgbModel(), Size(8, 8)); }, Size(0, 4)},
        {"height -1", [] { return new FakeRows(RgbModel(), Size(8, 8)); }, Size(4, -1)},
        {"input without columns", [] { return new FakeRows(RgbModel(), Size(0, 8)); }, Size(4, 4)},
        {"input without rows", [] { return new FakeRows(RgbModel(), Size(8, 0)); }, Size(4, 4)},
        {"128-bit pixels to another width", [&] { return new FakeRows(wide, Size(8, 8)); }, Size(4, 8)},
        {"a null input", [] { return nullptr; }, Size(4, 4)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FakeRows> input(c.input());
        Scale scale(input.get(), c.size);
        EXPECT_FALSE(scale.isValid());
        EXPECT_EQ(scale.rowsRemaining(), 0);
        DataBuffer row(64);
        EXPECT_VELL_THROW(scale.getNextRow(row), ImageFilterException, "No valid inputs",
                          ImageFilterException::kNoValidInputs);
    }
}

// 128-bit pixels keep their width and are picked by rows.
TEST_F(Scaling, WidePixelsChangeOnlyTheirHeight)
{
    DataModel const wide(DMA::kDataTypeFloat, DMA::kBits128, 128);
    auto* rows = new FakeRows(wide, Size(2, 5));
    std::vector<Bytes> content;
    for (int r = 0; r < 5; ++r)
        content.push_back(Bytes(32, static_cast<unsigned char>(r)));
    rows->setRows(content);
    Scale scale(rows, Size(2, 2));
    ASSERT_TRUE(scale.isValid());
    Bytes expected(32, 1);
    expected.insert(expected.end(), 32, 3);
    EXPECT_EQ(VellTest::pixelsOf(scale), expected);
}

} // namespace
