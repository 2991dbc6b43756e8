// DiffuseGrayToBitonal and DiffuseRgbToPalette: rows against a numpy model over logo: and rose:,
// the share of black on flat grays, serpentine order, keys, spans, providers and bad arguments.
#include "VellFilters/Diffuse.h"
#include "VellFilters/DiffuseGrayToBitonal.h"
#include "VellFilters/DiffuseRgbToPalette.h"
#include "VellFilters/InverseColormap.h"
#include "VellFilters/NearestNeighborColormap.h"

#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <bitset>
#include <cmath>
#include <cstring>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;
using Palette = std::vector<RgbColor>;

class Dithering : public SessionTest {};

// The palette the model dithered toward (tests/data/filters/dither.py), and its keyed run.
Palette modelPalette()
{
    Bytes const bytes = filterFixture("dither-palette.rgba");
    Palette palette(bytes.size() / 4);
    std::memcpy(palette.data(), bytes.data(), bytes.size());
    return palette;
}
constexpr int kModelKey = 3;
constexpr int kModelReplacement = 5;

ImageRows* grayRows(Bytes levels, int width, RgbGrayModel const& model = RgbGrayModel())
{
    int const height = static_cast<int>(levels.size()) / width;
    return new ImageRows(model, Size(width, height), std::move(levels));
}

ImageRows* colourRows(Palette const& pixels, int width)
{
    Bytes bytes(pixels.size() * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
    return new ImageRows(RgbModel(), Size(width, static_cast<int>(pixels.size()) / width), bytes);
}

// Answers as an exhaustive search over its palette would, or always `fixed` when that is set;
// keeps every colour it was asked about and counts its own destruction.
class RecordingProvider : public NearestColorProviderInterface {
public:
    RecordingProvider(Palette palette, int* destroyed, int fixed = -1)
        : mPalette(std::move(palette)), mSearch(mPalette.data(), static_cast<int>(mPalette.size())),
          mDestroyed(destroyed), mFixed(fixed)
    {
    }
    ~RecordingProvider() override { ++*mDestroyed; }
    unsigned char nearestColor(RgbColor colour) const override
    {
        searches.push_back(colour);
        return mFixed >= 0 ? static_cast<unsigned char>(mFixed) : mSearch.nearestColor(colour);
    }
    unsigned char indexClosestTo(unsigned char index) const override { return mSearch.indexClosestTo(index); }

    mutable Palette searches;

private:
    Palette mPalette;
    NearestNeighborColormap mSearch;
    int* mDestroyed;
    int mFixed;
};

TEST(DitheringTable, Coefficients)
{
    // Three weights and their sum in every row, the table mirrored about its middle.
    for (int level = 0; level < 256; ++level) {
        std::int32_t const* row = Diffuse::mThreeCoefs[level];
        EXPECT_EQ(row[0] + row[1] + row[2], row[3]) << level;
        EXPECT_GT(row[3], 0) << level;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(row[k], Diffuse::mThreeCoefs[255 - level][k]) << level;
        // No weight behind-below exactly at the ends of the range.
        EXPECT_EQ(row[1] == 0, level <= 4 || level >= 251) << level;
    }
    EXPECT_EQ(std::vector<int>(Diffuse::mThreeCoefs[127], Diffuse::mThreeCoefs[127] + 4),
              (std::vector<int>{4, 1, 1, 6}));
    EXPECT_EQ(std::vector<int>(Diffuse::mThreeCoefs[11], Diffuse::mThreeCoefs[11] + 4),
              (std::vector<int>{501, 224, 211, 936}));
    EXPECT_EQ(std::vector<int>(Diffuse::mThreeCoefs[73], Diffuse::mThreeCoefs[73] + 4),
              (std::vector<int>{172, 181, 37, 390}));
}

TEST_F(Dithering, RowsMatchTheModel)
{
    Palette const palette = modelPalette();
    ASSERT_EQ(palette.size(), 40u);
    for (PeerImage const& image : peerImages()) {
        std::string const name = image.name;
        SCOPED_TRACE(name);
        std::size_t const width = static_cast<std::size_t>(image.size.width);

        DiffuseGrayToBitonal gray(new ImageRows(RgbGrayModel(), image.size, filterFixture(name + ".gray")));
        ASSERT_TRUE(gray.isValid());
        EXPECT_EQ(gray.dataModel()->dataModelType(), DMA::kBitonalModel);
        EXPECT_EQ(pullImage(gray, (width + 7) / 8), filterFixture(name + "-dither.bits"));

        DiffuseRgbToPalette colour(new ImageRows(RgbModel(), image.size, filterFixture(name + ".rgba")), palette.data(),
                                   static_cast<int>(palette.size()), nullptr);
        ASSERT_TRUE(colour.isValid());
        EXPECT_EQ(pullImage(colour, width), filterFixture(name + "-dither.index"));
    }

    // Rose keyed: alpha 0 gives the key and passes its error on; the key's choosers take the replacement.
    Size const rose = peerImages()[1].size;
    DiffuseRgbToPalette keyed(new ImageRows(RgbModel(), rose, filterFixture("rose.rgba")), palette.data(),
                              static_cast<int>(palette.size()), nullptr);
    keyed.setPaletteKeyColor(kModelKey, kModelReplacement);
    EXPECT_EQ(pullImage(keyed, static_cast<std::size_t>(rose.width)), filterFixture("rose-dither-key.index"));

    // Rose with levels 100 to 120 transparent in its gray model.
    RgbGrayModel transparent;
    for (int level = 100; level <= 120; ++level)
        transparent.setAlpha(level, 0);
    DiffuseGrayToBitonal clear(new ImageRows(transparent, rose, filterFixture("rose.gray")));
    EXPECT_EQ(dynamic_cast<BitonalModel const&>(*clear.dataModel()).alpha(0), 0);
    EXPECT_EQ(pullImage(clear, static_cast<std::size_t>(rose.width + 7) / 8),
              filterFixture("rose-dither-transparent.bits"));
}

TEST_F(Dithering, FlatGrayShareOfBlack)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // Error diffusion keeps the mean: black covers (255 - g) / 255 of a flat area, to within one
    // hundredth (error that leaves the image at its edges is lost).
    int const width = 256, height = 256;
    for (int level = 0; level < 256; ++level) {
        SCOPED_TRACE(level);
        DiffuseGrayToBitonal filter(
            grayRows(Bytes(static_cast<std::size_t>(width) * height, static_cast<unsigned char>(level)), width));
        Bytes const bits = pullImage(filter, width / 8);
        std::size_t black = 0;
        for (unsigned char byte : bits)
            black += std::bitset<8>(byte).count();
        double const share = static_cast<double>(black) / (width * height);
        double const expected = (255.0 - level) / 255.0;
        EXPECT_NEAR(share, expected, 0.01) << black;
        if (level == 0 || level == 255) {
            EXPECT_EQ(share, expected);
        }
    }
}

TEST_F(Dithering, GrayRows)
{
    RgbGrayModel const opaque;
    RgbGrayModel transparent50;
    transparent50.setAlpha(50, 0);
    struct Case {
        char const* what;
        Bytes levels;
        int width;
        RgbGrayModel const* model;
        Bytes bits;
    };
    std::vector<Case> const cases = {
        // 128 > 127.5 gives white and passes -127 on: the next pixel turns black.
        {"mid gray", {128, 128, 128, 128}, 4, &opaque, {0x50}},
        // The second row runs right to left: 160 turns white and its error darkens 140.
        {"second row", {0, 0, 140, 160}, 2, &opaque, {0xc0, 0x80}},
        // Transparent 50s stay clear and pass on only the error they received.
        {"transparent level", {100, 50, 50, 100}, 4, &transparent50, {0x90}},
        {"opaque level", {100, 50, 50, 100}, 4, &opaque, {0xe0}},
        {"no pixels", {}, 8, &opaque, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        DiffuseGrayToBitonal filter(grayRows(c.levels, c.width, *c.model));
        ASSERT_TRUE(filter.isValid());
        int const rows = static_cast<int>(c.levels.size()) / c.width;
        EXPECT_EQ(filter.rowsRemaining(), rows);
        EXPECT_EQ(filter.bytesPerRow(), 8);
        EXPECT_EQ(pullImage(filter, 1), c.bits);
        EXPECT_EQ(filter.rowsRemaining(), 0);
        // Pulled past its last row the filter writes nothing.
        DataBuffer row(8);
        std::memset(row.dataPtr(), 0xab, 8);
        filter.getNextRow(row);
        EXPECT_EQ(row.dataPtr()[0], 0xab);
    }

    // Spans are not used: every pixel of the width is dithered.
    auto* spanned = grayRows({128, 128, 128, 128}, 4);
    spanned->setSpans({{1, 1}});
    DiffuseGrayToBitonal ignoring(spanned);
    EXPECT_EQ(pullImage(ignoring, 1), Bytes{0x50});

    ImagePixel pixel(DMA::kPixelGray);
    for (auto const& [level, bit] : std::vector<std::pair<int, int>>{{127, 1}, {128, 0}, {0, 1}}) {
        pixel = ImagePixel(DMA::kPixelGray);
        pixel.data()[0] = static_cast<unsigned char>(level);
        ignoring.convertColor(pixel);
        EXPECT_EQ(pixel.pixelType(), DMA::kPixelBitonal);
        EXPECT_EQ(pixel.data()[0], bit) << level;
    }
}

TEST_F(Dithering, ColourErrorsAndKeys)
{
    Palette const blackWhite = {RgbColor(0, 0, 0), RgbColor(255, 255, 255)};
    Palette const withGray = {RgbColor(0, 0, 0), RgbColor(255, 255, 255), RgbColor(128, 128, 128)};
    auto grey = [](int v, int alpha = 255) {
        return RgbColor(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                        static_cast<std::uint8_t>(alpha));
    };
    struct Case {
        char const* what;
        Palette palette;
        Palette pixels;
        int key, replacement, fixed;
        Bytes indices;
        // The grays searched for, in order (alpha 0).
        std::vector<int> searches;
    };
    std::vector<Case> const cases = {
        // 10 - 26.7 searches with 0 but passes -17 on, so 100 searches with 91, not 100.
        {"negative sum", blackWhite, {grey(200), grey(10), grey(100)}, -1, -1, -1, {1, 0, 0}, {200, 0, 91}},
        // 128 chooses the key 2 and becomes 0, its error measured against black; the alpha-0 pixel
        // becomes the key and passes on what it received, so 90 searches with 142.
        {"key", withGray, {grey(128), grey(60), grey(0, 0), grey(90)}, 2, 0, -1, {0, 0, 2, 0}, {128, 145, 142}},
        {"no key", withGray, {grey(128), grey(60), grey(0, 0), grey(90)}, -1, -1, -1, {2, 0, 0, 2}, {128, 60, 30, 112}},
        // An index past the count is measured against opaque black.
        {"index past the count", blackWhite, {grey(100), grey(0)}, -1, -1, 200, {200, 200}, {100, 50}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        RecordingProvider provider(c.palette, &destroyed, c.fixed);
        {
            DiffuseRgbToPalette filter(colourRows(c.pixels, static_cast<int>(c.pixels.size())), c.palette.data(),
                                       static_cast<int>(c.palette.size()), &provider);
            if (c.key >= 0)
                filter.setPaletteKeyColor(c.key, c.replacement);
            EXPECT_EQ(pullImage(filter, c.pixels.size()), c.indices);
        }
        // A borrowed provider outlives the filter.
        EXPECT_EQ(destroyed, 0);
        Palette expected;
        for (int v : c.searches)
            expected.push_back(grey(v, 0));
        EXPECT_EQ(provider.searches, expected);
    }
}

TEST_F(Dithering, ColourProvidersAndSpans)
{
    Palette const palette = modelPalette();
    int const n = static_cast<int>(palette.size());
    Size const rose = peerImages()[1].size;
    Bytes const pixels = filterFixture("rose.rgba");
    auto roseRows = [&] { return new ImageRows(RgbModel(), rose, pixels); };
    auto pullRose = [&](ImageFilter& filter) { return pullImage(filter, static_cast<std::size_t>(rose.width)); };

    // The default provider is an InverseColormap of the palette; another provider answers otherwise.
    InverseColormap table(const_cast<RgbColor*>(palette.data()), n);
    DiffuseRgbToPalette own(roseRows(), palette.data(), n, nullptr);
    DiffuseRgbToPalette borrowed(roseRows(), palette.data(), n, &table);
    Bytes const reference = pullRose(own);
    EXPECT_EQ(pullRose(borrowed), reference);
    NearestNeighborColormap exhaustive(const_cast<RgbColor*>(palette.data()), n);
    DiffuseRgbToPalette exact(roseRows(), palette.data(), n, &exhaustive);
    EXPECT_NE(pullRose(exact), reference);

    // Inside spans the rows are those of the cropped image; outside them the key index.
    int const x0 = 20, span = 31;
    Bytes crop;
    for (int y = 0; y < rose.height; ++y) {
        auto const row = pixels.begin() + 4 * (static_cast<std::ptrdiff_t>(y) * rose.width + x0);
        crop.insert(crop.end(), row, row + 4 * span);
    }
    DiffuseRgbToPalette cropped(new ImageRows(RgbModel(), Size(span, rose.height), crop), palette.data(), n, nullptr);
    Bytes const inside = pullImage(cropped, span);
    for (int key : {-1, 9}) {
        SCOPED_TRACE(key);
        auto* source = roseRows();
        source->setSpans({{x0, span}});
        DiffuseRgbToPalette spanned(source, palette.data(), n, nullptr);
        if (key >= 0)
            spanned.setPaletteKeyColor(key, key);
        Bytes const rows = pullRose(spanned);
        for (int y = 0; y < rose.height; ++y)
            for (int x = 0; x < rose.width; ++x) {
                std::size_t const at = static_cast<std::size_t>(y) * rose.width + x;
                unsigned char const expected = x < x0 || x >= x0 + span
                                                   ? (key < 0 ? 0 : key)
                                                   : inside[static_cast<std::size_t>(y) * span + (x - x0)];
                // With a key only the outside is compared: inside, pixels of alpha 0 take the key.
                if (key < 0 || x < x0 || x >= x0 + span) {
                    ASSERT_EQ(rows[at], expected) << x << "," << y;
                }
            }
        EXPECT_EQ(source->restarts(), rose.height);
    }

    ImagePixel pixel(DMA::kPixelRgba);
    std::memcpy(pixel.data(), palette[7].bytes(), 4);
    own.convertColor(pixel);
    EXPECT_EQ(pixel.pixelType(), DMA::kPixelPaletteIndex);
    EXPECT_EQ(pixel.data()[0], table.nearestColor(palette[7]));
}

TEST_F(Dithering, KeyInTheOutputModel)
{
    struct Case {
        char const* what;
        Palette palette;
        // Alphas of entries 0 and 1 after setPaletteKeyColor(1, 0).
        int alpha0, alpha1;
    };
    std::vector<Case> const cases = {
        {"opaque entries", {RgbColor(0, 0, 0, 255), RgbColor(255, 255, 255, 255)}, 255, 0},
        {"key already transparent", {RgbColor(0, 0, 0, 0), RgbColor(255, 255, 255, 0)}, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        DiffuseRgbToPalette filter(colourRows({RgbColor(1, 1, 1)}, 1), c.palette.data(), 2, nullptr);
        filter.setPaletteKeyColor(1, 0);
        auto const& model = dynamic_cast<RgbPaletteModel const&>(*filter.dataModel());
        EXPECT_EQ(model.alpha(0), c.alpha0);
        EXPECT_EQ(model.alpha(1), c.alpha1);
    }
}

TEST_F(Dithering, UnusableArguments)
{
    Palette const palette(300, RgbColor(5, 6, 7));
    struct Case {
        char const* what;
        RgbColor const* palette;
        int count;
        int entries;
    };
    std::vector<Case> const cases = {
        {"count 300", palette.data(), 300, 256}, {"count 1", palette.data(), 1, 2}, {"count 0", palette.data(), 0, 0},
        {"count -1", palette.data(), -1, 0},     {"no palette", nullptr, 4, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        {
            DiffuseRgbToPalette filter(new ImageRows(RgbModel(), Size(2, 2), Bytes(16, 9), &destroyed), c.palette,
                                       c.count, nullptr);
            ASSERT_EQ(filter.isValid(), c.entries > 0);
            if (c.entries > 0) {
                EXPECT_EQ(dynamic_cast<RgbPaletteModel const&>(*filter.dataModel()).numEntries(), c.entries);
                EXPECT_EQ(pullImage(filter, 2), Bytes(4, 0));
            } else {
                DataBuffer row(8);
                filter.getNextRow(row);
                filter.setPaletteKeyColor(0, 1);
                EXPECT_EQ(filter.rowsRemaining(), 0);
            }
        }
        EXPECT_EQ(destroyed, 1);
    }

    // Neither filter connects a plain 32-bit model: the input stays the caller's.
    int destroyed = 0;
    auto* source =
        new ImageRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits32, 32), Size(2, 1), Bytes(8, 1), &destroyed);
    {
        DiffuseGrayToBitonal gray(source);
        DiffuseRgbToPalette colour(source, palette.data(), 4, nullptr);
        EXPECT_FALSE(gray.isValid());
        EXPECT_FALSE(colour.isValid());
        DataBuffer row(8);
        gray.getNextRow(row);
        colour.getNextRow(row);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(source->pulled(), 0);
    delete source;

    // A row buffer too small for the output row is refused, not overrun.
    DiffuseRgbToPalette colour(new ImageRows(RgbModel(), Size(20, 1), Bytes(80, 1)), palette.data(), 4, nullptr);
    DataBuffer small(8);
    EXPECT_VELL_THROW(colour.getNextRow(small), ImageFilterException, "ImageFilter::getNextRow: row buffer too small",
                      ImageFilterException::kInvalidInput);
}

} // namespace
