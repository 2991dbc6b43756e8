// FadeToColor, RgbaTransparency and the filter library version.
#include "VellFilters/BrightnessAdjuster.h"
#include "VellFilters/ColorAdjustFilter.h"
#include "VellFilters/ConvertToGray.h"
#include "VellFilters/FadeToColor.h"
#include "VellFilters/LUT32.h"
#include "VellFilters/RgbaTransparency.h"
#include "VellFilters/VellFiltersVersion.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <limits>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

class PixelValues : public SessionTest {};

// Input rows and expected rows are both built here, in the byte order of RgbColor itself, so the
// tests need not spell out that order.
Bytes bytesOf(std::vector<RgbColor> const& colours)
{
    Bytes bytes;
    for (RgbColor const& c : colours)
        bytes.insert(bytes.end(), c.bytes(), c.bytes() + 4);
    return bytes;
}

TEST(FadeToColor, Colours)
{
    struct Case {
        double percent;
        RgbColor colour, target, expected;
    };
    // Each channel moves by percent of its distance to the target and alpha stays that of the
    // colour. At 50, 100 towards 201 is 150.5 and 100 towards 255 is 177.5, which go to the even
    // 150 and 178. At 300, 0 towards 255 reaches 765 and is held at 255, while 255 towards 0
    // reaches -510 and is held at 0.
    std::vector<Case> const cases = {
        {0, RgbColor(1, 2, 3, 4), RgbColor(200, 200, 200), RgbColor(1, 2, 3, 4)},
        {100, RgbColor(1, 2, 3, 4), RgbColor(200, 100, 0), RgbColor(200, 100, 0, 4)},
        // 150.5 rounds to even.
        {50, RgbColor(100, 100, 100, 9), RgbColor(201, 0, 255), RgbColor(150, 50, 178, 9)},
        // Percentages outside 0..100 saturate instead of wrapping; NaN gives 0.
        {300, RgbColor(0, 255, 100, 1), RgbColor(255, 0, 100), RgbColor(255, 0, 100, 1)},
        {-100, RgbColor(0, 255, 100, 1), RgbColor(255, 0, 100), RgbColor(0, 255, 100, 1)},
        {std::numeric_limits<double>::quiet_NaN(), RgbColor(5, 5, 5, 5), RgbColor(9, 9, 9), RgbColor(0, 0, 0, 5)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.percent);
        // fadeColor changes its argument in place, so it works on a copy of the constant case.
        RgbColor colour = c.colour;
        FadeToColor::fadeColor(colour, c.percent, c.target);
        EXPECT_EQ(colour, c.expected);
    }
}

TEST_F(PixelValues, FadeRowsAndPalettes)
{
    RgbColor const target(201, 0, 255);
    FadeToColor rgb(new ImageRows(RgbModel(), Size(2, 1), bytesOf({RgbColor(100, 100, 100, 9), RgbColor(0, 0, 0, 0)})),
                    50, target);
    ASSERT_TRUE(rgb.isValid());
    // The second pixel is fully transparent yet still faded: 100.5 goes to 100, 127.5 to 128, and
    // its alpha remains 0.
    EXPECT_EQ(pullImage(rgb, 8), bytesOf({RgbColor(150, 50, 178, 9), RgbColor(100, 0, 128, 0)}));

    // Gray becomes a palette of the faded levels, with the levels' alphas, over the same rows.
    RgbGrayModel gray;
    // One level gets an alpha unlike the rest, so losing the alphas, or shifting them by an entry,
    // shows up in the loop below.
    gray.setAlpha(3, 17);
    FadeToColor fromGray(new ImageRows(gray, Size(2, 1), Bytes{3, 200}), 50, target);
    ASSERT_TRUE(fromGray.isValid());
    // The row bytes do not change. They were gray levels and now serve as indices into the new
    // palette.
    EXPECT_EQ(pullImage(fromGray, 2), (Bytes{3, 200}));
    auto const* levels = dynamic_cast<RgbPaletteModel const*>(fromGray.dataModel());
    ASSERT_NE(levels, nullptr);
    ASSERT_EQ(levels->numEntries(), 256);
    RgbColor entries[256];
    levels->getEntries(0, 256, entries);
    for (int v = 0; v < 256; ++v) {
        RgbColor expected(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                          v == 3 ? 17 : 255);
        // The expectation comes from fadeColor itself, whose arithmetic is checked separately in
        // the Colours test. What is tested here is that entry v is built from gray level v.
        FadeToColor::fadeColor(expected, 50, target);
        ASSERT_EQ(entries[v], expected) << v;
    }

    RgbColor const two[2] = {RgbColor(100, 100, 100, 0), RgbColor(255, 255, 255)};
    // Only the entries are faded, so the indices 1, 0, 1 pass through. For white, (255 + 201) / 2
    // = 228 and 127.5 rounds to 128.
    FadeToColor palette(new ImageRows(RgbPaletteModel(2, two), Size(3, 1), Bytes{1, 0, 1}), 50, target);
    EXPECT_EQ(pullImage(palette, 3), (Bytes{1, 0, 1}));
    RgbColor faded[2];
    dynamic_cast<RgbPaletteModel const&>(*palette.dataModel()).getEntries(0, 2, faded);
    EXPECT_EQ(faded[0], RgbColor(150, 50, 178, 0));
    EXPECT_EQ(faded[1], RgbColor(228, 128, 255));

    // Bitonal input is refused, and from then on even dataModel() throws, so isValid() has to be
    // asked first.
    FadeToColor bitonal(new ImageRows(BitonalModel(), Size(8, 1), Bytes{0xff}), 50, target);
    EXPECT_FALSE(bitonal.isValid());
    EXPECT_VELL_THROW(bitonal.dataModel(), ImageFilterException, "Init has not been called",
                      ImageFilterException::kInitNotCalled);
}

TEST_F(PixelValues, TransparencyFromKeys)
{
    // The first and last pixels share a colour but not an alpha, and the second differs from them
    // by one step of blue, so a match must be exact in colour and blind to alpha.
    std::vector<RgbColor> const pixels = {RgbColor(255, 0, 255, 255), RgbColor(255, 0, 254, 0), RgbColor(1, 2, 3, 0),
                                          RgbColor(255, 0, 255, 9)};
    struct Case {
        char const* what;
        std::vector<RgbColor> keys;
        int count;
        Bytes alphas;
    };
    // The alpha of every pixel is replaced, not just that of the matches: a match gets 0 and the
    // others 255, whatever they held. With a count of 0 or less nothing matches, so pixels that
    // came in with alpha 0 or 9 turn opaque too.
    std::vector<Case> const cases = {
        // A key's own alpha does not matter.
        {"magenta", {RgbColor(255, 0, 255, 200)}, 1, {0, 255, 255, 0}},
        {"two keys", {RgbColor(1, 2, 3), RgbColor(255, 0, 254)}, 2, {255, 0, 0, 255}},
        {"no keys", {RgbColor(1, 2, 3)}, 0, {255, 255, 255, 255}},
        {"negative count", {RgbColor(1, 2, 3)}, -1, {255, 255, 255, 255}},
    };
    Bytes const oneRow = bytesOf(pixels);
    Bytes twoRows = oneRow;
    twoRows.insert(twoRows.end(), oneRow.begin(), oneRow.end());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RgbColor> keys = c.keys;
        RgbaTransparency filter(new ImageRows(RgbModel(), Size(4, 2), twoRows), c.count, keys.data());
        ASSERT_TRUE(filter.isValid());
        EXPECT_EQ(filter.rowsRemaining(), 2);
        Bytes const out = pullImage(filter, 16);
        EXPECT_EQ(filter.rowsRemaining(), 0);
        // Both rows hold the same four pixels, so i % 4 finds the source pixel for all eight, and
        // the second row proves that the keys still apply after the first.
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(out[4 * i + 3], c.alphas[i % 4]) << i;
            EXPECT_EQ(out[4 * i], pixels[i % 4].red());
        }
    }

    // Gray input is converted to RGBA first.
    RgbColor key(7, 7, 7);
    // Level 7 becomes (7, 7, 7), equals the key and turns transparent, while 8 stays opaque.
    RgbaTransparency gray(new ImageRows(RgbGrayModel(), Size(2, 1), Bytes{7, 8}), 1, &key);
    ASSERT_TRUE(gray.isValid());
    EXPECT_EQ(pullImage(gray, 8), bytesOf({RgbColor(7, 7, 7, 0), RgbColor(8, 8, 8, 255)}));

    // A positive count without a key array makes the filter invalid. It is not treated as having
    // no keys.
    RgbaTransparency missingKeys(new ImageRows(RgbModel(), Size(1, 1), Bytes(4, 1)), 3, nullptr);
    EXPECT_FALSE(missingKeys.isValid());
}

TEST(VellFiltersVersion, IsTwoZero)
{
    VellFiltersVersion const version;
    EXPECT_EQ(version.majorVersion(), 2);
    EXPECT_EQ(version.minorVersion(), 0);
}

} // namespace

namespace {

// A model may claim RGB while its pixels are 8 bits: its rows are never read as 32-bit pixels.
TEST_F(PixelValues, ModelsClaimingRgbWithNarrowPixels)
{
    DataModel const claimed(DMA::kRgbModel, DMA::kDataTypeUnsigned, DMA::kBits8, 8);
    // Eight pixels of 8 bits take 8 bytes. Read as 32-bit pixels they would need 32, far past the
    // end of the row.
    Bytes const row = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each filter gets a source of its own, so none reads rows that another has already pulled.
    auto source = [&] { return new ImageRows(claimed, Size(8, 1), row); };

    BrightnessAdjuster brightness;
    brightness.setBrightness(BrightnessAdjuster::kAll, 100);
    ColorAdjustFilter adjust(source(), brightness);
    // This filter differs from the others below: it passes the rows through untouched despite the
    // brightness of 100, where they become invalid.
    EXPECT_EQ(pullImage(adjust, 8), row);

    // A table of zeros would blacken whatever went through it, so pixels wrongly let through could
    // not look unchanged.
    std::vector<unsigned char> table(256, 0);
    LUT32 lut(source(), table.data(), table.data(), table.data(), 256);
    EXPECT_FALSE(lut.isValid());

    FadeToColor fade(source(), 50, RgbColor(0, 0, 0));
    EXPECT_FALSE(fade.isValid());

    ImageRows* unconverted = source();
    VellFilters::ConvertToGray gray(unconverted);
    EXPECT_FALSE(gray.isValid());
    // The refused source still belongs to the test, as it does with Threshold when no gray
    // conversion exists.
    delete unconverted;
}

} // namespace
