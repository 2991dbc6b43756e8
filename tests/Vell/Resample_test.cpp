// Filtered resampling against the numpy model (tests/data/resample/model.py), and the
// resamplers' refusals, row skipping and models.
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/Resampler.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowComposer.h"
#include "Vell/XResamplers.h"
#include "Vell/YResamplers.h"

#include "ResampleFixtures.h"
#include "RowFakes.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::FakeRows;
using VellTest::Raster;

namespace {

using DMA = DataModelAttributes;
using Make = std::function<RowProviderInterface*(RowProviderInterface*, int, Resample::FilterTypes)>;

class Resampling : public VellTest::SessionTest {};

float const kNoData = VellTest::kNoData;

// The horizontal and vertical resamplers of each layout the model knows, and its input.
struct Layout {
    char const* name;
    Make x;
    Make y;
    std::function<Raster()> raster;
};

Raster const& cached(char const* name, std::function<Raster()> const& make)
{
    static std::map<std::string, Raster> rasters;
    auto found = rasters.find(name);
    if (found == rasters.end())
        found = rasters.emplace(name, make()).first;
    return found->second;
}

std::vector<Layout> const& layouts()
{
    static std::vector<Layout> const table = {
        {"gray", [](auto in, int w, auto t) { return new GrayXResampler(in, w, t); },
         [](auto in, int h, auto t) { return new GrayYResampler(in, h, t); },
         [] { return VellTest::grayRaster(257, 193, 1); }},
        {"rgba", [](auto in, int w, auto t) { return new RgbXResampler(in, w, t, false); },
         [](auto in, int h, auto t) { return new RgbYResampler(in, h, t, false); },
         [] { return VellTest::rgbaRaster(257, 193, 2); }},
        {"rgba-transparent", [](auto in, int w, auto t) { return new RgbXResampler(in, w, t, true); },
         [](auto in, int h, auto t) { return new RgbYResampler(in, h, t, true); },
         [] { return VellTest::rgbaRaster(257, 193, 2); }},
        {"data16", [](auto in, int w, auto t) { return new Data16XResampler(in, w, t); },
         [](auto in, int h, auto t) { return new Data16YResampler(in, h, t); },
         [] { return VellTest::data16Raster(257, 193, 3); }},
        {"float", [](auto in, int w, auto t) { return new Float32XResampler(in, w, t, nullptr); },
         [](auto in, int h, auto t) { return new Float32YResampler(in, h, t, nullptr); },
         [] { return VellTest::floatRaster(257, 193, 4, false); }},
        {"float-nodata", [](auto in, int w, auto t) { return new Float32XResampler(in, w, t, &kNoData); },
         [](auto in, int h, auto t) { return new Float32YResampler(in, h, t, &kNoData); },
         [] { return VellTest::floatRaster(257, 193, 5, true); }},
        // The vertical pass reads bitonal rows as gray; the horizontal one as bits.
        {"bitonal", [](auto in, int w, auto t) -> RowProviderInterface* {
             if (in->dataModel()->dataModelType() == DMA::kBitonalModel)
                 return new BitonalXResampler(in, w, t);
             return new GrayXResampler(in, w, t);
         },
         [](auto in, int h, auto t) { return new GrayYResampler(in, h, t); },
         [] { return VellTest::bitonalRaster(257, 193, 6); }},
    };
    return table;
}

Layout const& layoutNamed(std::string const& name)
{
    for (Layout const& l : layouts())
        if (name == l.name)
            return l;
    throw std::runtime_error("no layout " + name);
}

class ResampleModel : public Resampling, public ::testing::WithParamInterface<char const*> {};

// Both orders of the two passes, six kernels, eight sizes, byte for byte (floats bit for bit).
TEST_P(ResampleModel, ChainsEqualTheModel)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    Layout const& layout = layoutNamed(GetParam());
    Raster const& input = cached(layout.name, layout.raster);
    int compared = 0;
    for (auto const& [name, expected] : VellTest::expectedDigests()) {
        std::istringstream words(name);
        std::string kind, layoutName, order;
        int type = 0, w = 0, h = 0;
        words >> kind >> layoutName >> order >> type >> w >> h;
        if (kind != "resample" || layoutName != layout.name)
            continue;
        SCOPED_TRACE(name);
        auto const t = static_cast<Resample::FilterTypes>(type);
        std::unique_ptr<RowProviderInterface> chain;
        if (order == "xy")
            chain.reset(layout.y(layout.x(input.provider(), w, t), h, t));
        else
            chain.reset(layout.x(layout.y(input.provider(), h, t), w, t));
        ASSERT_TRUE(chain->isValid());
        ASSERT_EQ(chain->size(), Size(w, h));
        EXPECT_EQ(VellTest::digest(VellTest::pixelsOf(*chain)), expected);
        ++compared;
    }
    EXPECT_EQ(compared, 2 * 6 * 8);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ResampleModel,
                         ::testing::Values("gray", "rgba", "rgba-transparent", "data16", "float", "float-nodata",
                                           "bitonal"));

// Inputs shorter than Lanczos3's window: 1 x 1, 2 x 2 and 3 x 1000 to 500 x 500, and reductions so
// far (10 samples to 1) that one reflection leaves positions outside the input, which are
// clamped. The rows are the model's.
TEST_F(Resampling, ShortInputsGiveTheModelsRows)
{
    auto const floats = [](int w, int h, std::uint64_t s) { return VellTest::floatRaster(w, h, s, false); };
    struct Case {
        char const* layout;
        int w, h;
        std::uint64_t seed;
        int newWidth, newHeight;
        std::function<Raster(int, int, std::uint64_t)> make;
    };
    auto const gray = VellTest::grayRaster;
    auto const rgba = VellTest::rgbaRaster;
    auto const data16 = VellTest::data16Raster;
    std::vector<Case> const cases = {
        {"gray", 1, 1, 7, 500, 500, gray},        {"gray", 2, 2, 8, 500, 500, gray},
        {"gray", 3, 1000, 9, 500, 500, gray},     {"rgba", 1, 1, 10, 500, 500, rgba},
        {"rgba", 2, 2, 11, 500, 500, rgba},       {"rgba", 3, 1000, 12, 500, 500, rgba},
        {"float", 2, 2, 13, 500, 500, floats},    {"data16", 3, 1000, 14, 500, 500, data16},
        {"gray", 10, 10, 15, 1, 1, gray},         {"rgba", 7, 5, 16, 2, 1, rgba},
        {"float", 9, 11, 17, 1, 2, floats},       {"data16", 3, 1000, 18, 1, 3, data16},
    };
    for (Case const& c : cases) {
        std::ostringstream name;
        name << "short " << c.layout << " " << c.w << " " << c.h << " " << c.seed << " " << c.newWidth << " "
             << c.newHeight;
        SCOPED_TRACE(name.str());
        Layout const& layout = layoutNamed(c.layout);
        std::unique_ptr<RowProviderInterface> chain(
            layout.y(layout.x(c.make(c.w, c.h, c.seed).provider(), c.newWidth, Resample::kLanczos3), c.newHeight,
                     Resample::kLanczos3));
        EXPECT_EQ(VellTest::digest(VellTest::pixelsOf(*chain)), VellTest::expectedDigest(name.str()));
    }
}

// The gray and RGBA horizontal passes against the rule summed as it reads: each sample times its
// weight in single precision, added to 0.5 in double in list order. Widths shrink by powers of two
// (weights of few bits, so that many sums land exactly on a half), by other ratios, far enough that
// lists grow long, and grow; rows are flat runs, bytes crowded at 0 and 255, and ramps.
TEST_F(Resampling, HorizontalPassesEqualTheListOrderSums)
{
    struct Sizes {
        int from, to;
    };
    Sizes const sizes[] = {{4096, 1024}, {1000, 100}, {997, 331}, {64, 200}, {257, 256},
                           {300, 7},     {5, 3},      {3000, 1},  {1024, 1023}};
    VellTest::SplitMix64 random(33);
    auto byte = [&random] { return static_cast<unsigned char>(random.next()); };
    for (int channels : {1, 4}) {
        for (Sizes const& s : sizes) {
            std::size_t const rowBytes = static_cast<std::size_t>(s.from) * channels;
            // Rows as long as the source says its rows are (padded), the padding zero.
            std::vector<Bytes> rows(3, Bytes(rowBytes + 8));
            for (std::size_t i = 0; i < rowBytes;) {
                std::size_t const run = std::min<std::size_t>(rowBytes - i, 1 + random.next() % 64);
                std::fill_n(rows[0].begin() + static_cast<std::ptrdiff_t>(i), run, byte());
                i += run;
            }
            for (auto& b : rows[1]) {
                unsigned char const r = byte();
                b = r < 64 ? 0 : r < 128 ? 255 : byte();
            }
            for (std::size_t i = 0; i < rowBytes; ++i)
                rows[2][i] = static_cast<unsigned char>(i * 255 / rowBytes);
            for (int type = 1; type <= 6; ++type) {
                SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(s.from) + " to " +
                             std::to_string(s.to) + ", type " + std::to_string(type));
                auto const t = static_cast<Resample::FilterTypes>(type);
                std::unique_ptr<Resampler> kernel(Resampler::create(t));
                double const scale = static_cast<double>(s.to) / s.from;
                std::vector<Contributer> contributions(
                    static_cast<std::size_t>(kernel->contributionsBound(scale, s.from, s.to)));
                std::vector<ContributerList> lists(static_cast<std::size_t>(s.to));
                kernel->setColumns(scale, s.from, s.to, lists.data(), contributions.data());

                auto* input = channels == 1 ? new FakeRows(RgbGrayModel(), Size(s.from, 3))
                                            : new FakeRows(RgbModel(32), Size(s.from, 3));
                input->setRows(rows);
                std::unique_ptr<RowProviderInterface> pass(
                    channels == 1 ? static_cast<RowProviderInterface*>(new GrayXResampler(input, s.to, t))
                                  : new RgbXResampler(input, s.to, t, false));
                DataBuffer out(pass->bytesPerRow());
                for (Bytes const& row : rows) {
                    pass->getNextRow(out);
                    int wrong = 0;
                    for (int i = 0; i < s.to; ++i)
                        for (int c = 0; c < channels; ++c) {
                            double sum = 0.5;
                            for (int k = 0; k < lists[i].count; ++k) {
                                Contributer const& tap = lists[i].contributers[k];
                                float const sample = row[static_cast<std::size_t>(tap.index) * channels + c];
                                sum += static_cast<double>(sample * tap.weight);
                            }
                            int const expected = static_cast<int>(std::floor(std::min(std::max(sum, 0.0), 255.0)));
                            wrong += out.dataPtr()[i * channels + c] != expected ? 1 : 0;
                        }
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
    }
}

// Each constructor refuses bad arguments before it takes the input, which stays the caller's.
TEST_F(Resampling, RefusalsLeaveTheInputWithTheCaller)
{
    using Build = std::function<void(RowProviderInterface*)>;
    struct Case {
        char const* what;
        std::function<RowProviderInterface*()> input;
        Build build;
        int type;
    };
    auto gray = [] { return new FakeRows(RgbGrayModel(), Size(8, 8)); };
    auto bits1 = [] { return new FakeRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits1, 1), Size(8, 8)); };
    auto bits8 = [] { return new FakeRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8), Size(8, 8)); };
    auto bits16 = [] { return new FakeRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 16), Size(8, 8)); };
    auto noColumns = [] { return new FakeRows(RgbGrayModel(), Size(0, 8)); };
    auto noRows = [] { return new FakeRows(RgbGrayModel(), Size(8, 0)); };
    auto const nine = static_cast<Resample::FilterTypes>(9);
    auto const zero = Resample::kNearestNeighbour;
    auto const tri = Resample::kTriangle;
    std::vector<Case> const cases = {
        {"bitonal X, type 9", gray, [=](auto in) { BitonalXResampler r(in, 4, nine); }, 2},
        {"gray X, type 0", gray, [=](auto in) { GrayXResampler r(in, 4, zero); }, 2},
        {"16-bit X, type 9", bits16, [=](auto in) { Data16XResampler r(in, 4, nine); }, 2},
        {"float X, type -1", gray,
         [=](auto in) { Float32XResampler r(in, 4, static_cast<Resample::FilterTypes>(-1), nullptr); }, 2},
        {"RGB X, type 7", gray, [=](auto in) { RgbXResampler r(in, 4, static_cast<Resample::FilterTypes>(7), true); },
         2},
        {"gray Y, type 9", gray, [=](auto in) { GrayYResampler r(in, 4, nine); }, 2},
        {"16-bit Y, type 0", bits16, [=](auto in) { Data16YResampler r(in, 4, zero); }, 2},
        {"float Y, type 9", gray, [=](auto in) { Float32YResampler r(in, 4, nine, nullptr); }, 2},
        {"RGB Y, type 9", gray, [=](auto in) { RgbYResampler r(in, 4, nine, false); }, 2},
        {"X to width 0", gray, [=](auto in) { GrayXResampler r(in, 0, tri); }, 2},
        {"Y to height -3", gray, [=](auto in) { RgbYResampler r(in, -3, tri, false); }, 2},
        {"X over rows without columns", noColumns, [=](auto in) { GrayXResampler r(in, 4, tri); }, 2},
        {"Y over no rows", noRows, [=](auto in) { GrayYResampler r(in, 4, tri); }, 2},
        {"16-bit X over 8-bit data", bits8, [=](auto in) { Data16XResampler r(in, 4, tri); }, 2},
        {"float Y over 16-bit data", bits16, [=](auto in) { Float32YResampler r(in, 4, tri, nullptr); }, 2},
        {"gray X over plain 16-bit data, which no model converts", bits16,
         [=](auto in) { GrayXResampler r(in, 4, tri); }, 2},
        {"RGB Y over plain 8-bit data", bits8, [=](auto in) { RgbYResampler r(in, 4, tri, true); }, 2},
        {"gray Y over plain 1-bit data", bits1, [=](auto in) { GrayYResampler r(in, 4, tri); }, 2},
        {"a null input", [] { return nullptr; }, [=](auto in) { GrayXResampler r(in, 4, tri); }, 1},
        {"a null input, vertically", [] { return nullptr; }, [=](auto in) { GrayYResampler r(in, 4, tri); }, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<RowProviderInterface> input(c.input());
        auto thrown = VellTest::caught<ImageFilterException>([&] { c.build(input.get()); });
        ASSERT_NE(thrown, nullptr);
        EXPECT_EQ(static_cast<int>(thrown->getExceptionType()), c.type);
    }
}

// A buffer smaller than an output row is refused, not overrun.
TEST_F(Resampling, ShortOutputBuffersAreRefused)
{
    std::vector<std::function<RowProviderInterface*()>> const makers = {
        [] { return new GrayXResampler(new FakeRows(RgbGrayModel(), Size(8, 4)), 16, Resample::kCubic); },
        [] { return new RgbYResampler(new FakeRows(RgbModel(), Size(8, 4)), 9, Resample::kBell, true); },
        [] {
            return new Float32YResampler(new FakeRows(DataModel(DMA::kDataTypeFloat, DMA::kBits32, 32), Size(8, 4)),
                                         9, Resample::kMitchell, nullptr);
        },
    };
    for (auto const& make : makers) {
        std::unique_ptr<RowProviderInterface> filter(make());
        DataBuffer small(filter->bytesPerRow() - 1);
        EXPECT_VELL_THROW(filter->getNextRow(small), ImageFilterException,
                          "ImageFilter::getNextRow: row buffer too small", ImageFilterException::kInvalidInput);
    }
}

// Rows of one byte, each holding its row number; also a row composer that counts the rows it
// passes over. Every provider writes its whole row, as real ones do, and records the smallest
// buffer it was given.
class CountingRows : public RowProviderInterface, public RowComposer {
public:
    CountingRows(DataModel const& model, Size size, bool composer)
        : mModel(model.clone()), mSize(size), mComposer(composer)
    {
    }
    void getNextRow(DataBuffer& row) override
    {
        mSmallest = std::min(mSmallest, row.numBytes());
        std::memset(row.dataPtr(), mNext & 0xff, static_cast<std::size_t>(bytesPerRow()));
        ++mNext;
        ++mRead;
    }
    void skipNextRow() override
    {
        ASSERT_TRUE(mComposer);
        ++mNext;
        ++mSkipped;
    }
    int rowsRemaining() override { return mSize.height - mNext; }
    Size size() const override { return mSize; }
    DataModel const* dataModel() const override { return mModel.get(); }
    bool hasSpanInfo() const override { return false; }
    bool getNextSpan(int& start, int& length) override
    {
        start = 0;
        length = mSize.width;
        return true;
    }
    void restartSpans() override {}
    int numSpans() override { return 1; }
    int bytesPerRow() const override { return DataModel::bytesPerRow(mSize.width, mModel->bitsPerPixel()); }
    bool isValid() const override { return true; }

    int read() const { return mRead; }
    int skipped() const { return mSkipped; }
    int smallest() const { return mSmallest; }

private:
    std::unique_ptr<DataModel> mModel;
    Size mSize;
    bool mComposer;
    int mNext = 0;
    int mRead = 0;
    int mSkipped = 0;
    int mSmallest = 1 << 30;
};

// A composer is only a composer when it says so: the plain provider hides the mix-in.
class PlainCountingRows : public RowProviderInterface {
public:
    explicit PlainCountingRows(CountingRows* rows) : mRows(rows) {}
    ~PlainCountingRows() override { delete mRows; }
    void getNextRow(DataBuffer& row) override { mRows->getNextRow(row); }
    int rowsRemaining() override { return mRows->rowsRemaining(); }
    Size size() const override { return mRows->size(); }
    DataModel const* dataModel() const override { return mRows->dataModel(); }
    bool hasSpanInfo() const override { return false; }
    bool getNextSpan(int& start, int& length) override { return mRows->getNextSpan(start, length); }
    void restartSpans() override {}
    int numSpans() override { return 1; }
    int bytesPerRow() const override { return mRows->bytesPerRow(); }
    bool isValid() const override { return true; }

private:
    CountingRows* mRows;
};

// An extreme reduction needs two input rows of 20,001; the rows between are passed over through
// the horizontal resampler, without composing them when its input is a composer, and through the
// horizontal resampler's own row buffer (an input row is wider than the vertical pass's rows).
TEST_F(Resampling, RowsNoOutputNeedsArePassedOverThroughTheHorizontalPass)
{
    for (bool composer : {true, false}) {
        SCOPED_TRACE(composer ? "composer input" : "plain input");
        auto* rows = new CountingRows(RgbGrayModel(), Size(64, 20001), composer);
        RowProviderInterface* source =
            composer ? static_cast<RowProviderInterface*>(rows) : new PlainCountingRows(rows);
        GrayYResampler y(new GrayXResampler(source, 2, Resample::kTriangle), 2, Resample::kLanczos3);
        Bytes const out = VellTest::pixelsOf(y);
        // Rows 0 and 10001 (10001 & 0xff = 17).
        EXPECT_EQ(out, (Bytes{0, 0, 17, 17}));
        EXPECT_EQ(rows->read(), composer ? 2 : 10002);
        EXPECT_EQ(rows->skipped(), composer ? 10000 : 0);
        EXPECT_GE(rows->smallest(), rows->bytesPerRow());
    }
}

// Nothing is skipped when the input is not a horizontal resampler, and every row is read once.
TEST_F(Resampling, AVerticalPassOverOtherInputsReadsEveryRowOnce)
{
    auto* rows = new CountingRows(RgbGrayModel(), Size(3, 20001), true);
    GrayYResampler y(rows, 2, Resample::kLanczos3);
    EXPECT_EQ(VellTest::pixelsOf(y), (Bytes{0, 0, 0, 17, 17, 17}));
    EXPECT_EQ(rows->read(), 10002);
    EXPECT_EQ(rows->skipped(), 0);
}

// The bitonal pass gives gray whose level 0 is transparent when the input's black is, and its
// fill colours become gray pixels of the same value.
TEST_F(Resampling, BitonalOutputModelAndColours)
{
    for (bool clearBlack : {false, true}) {
        BitonalModel model;
        if (clearBlack)
            model.setAlpha(0, 0);
        BitonalXResampler x(new FakeRows(model, Size(16, 2)), 7, Resample::kBell);
        auto const* gray = dynamic_cast<RgbGrayModel const*>(x.dataModel());
        ASSERT_NE(gray, nullptr);
        EXPECT_EQ(gray->dataModelType(), DMA::kRgbGrayModel);
        EXPECT_EQ(gray->alpha(0), clearBlack ? 0 : 255);
        EXPECT_EQ(gray->alpha(1), 255);
        EXPECT_EQ(gray->alpha(255), 255);
    }
    BitonalXResampler x(new FakeRows(BitonalModel(), Size(16, 2)), 7, Resample::kBell);
    ImagePixel pixel(DMA::kPixelBitonal);
    pixel.data()[0] = 1;
    x.convertColor(pixel);
    EXPECT_EQ(pixel.pixelType(), DMA::kPixelGray);
    EXPECT_EQ(pixel.data()[0], 1);
}

// Plain 8-bit data, which no model converts, is resampled as gray levels.
TEST_F(Resampling, PlainBytesAreGrayLevels)
{
    auto* rows = new FakeRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8), Size(2, 2));
    rows->setRows({Bytes{10, 20, 0, 0, 0, 0, 0, 0}, Bytes{30, 40, 0, 0, 0, 0, 0, 0}});
    GrayYResampler y(new GrayXResampler(rows, 4, Resample::kTriangle), 1, Resample::kTriangle);
    EXPECT_EQ(y.dataModel()->dataModelType(), DMA::kPlainDataModel);
    EXPECT_EQ(VellTest::pixelsOf(y), (Bytes{20, 25, 30, 30}));
}

// Gray, palette and RGB without alpha reach the RGB passes through a conversion, and the
// transparency mode needs an input with 32 bits used.
TEST_F(Resampling, TheRgbPassesConvertOtherModels)
{
    auto* rows = new FakeRows(RgbGrayModel(), Size(2, 1));
    rows->setRows({Bytes{10, 30, 0, 0, 0, 0, 0, 0}});
    RgbXResampler x(rows, 4, Resample::kTriangle, true);
    EXPECT_EQ(x.dataModel()->dataModelType(), DMA::kRgbModel);
    EXPECT_EQ(VellTest::pixelsOf(x), (Bytes{10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 30, 30, 30, 255}));
}

} // namespace
