// Invert, BitonalToRgb, SetPalette and the library version of the internal filters.
#include "InternalFilters/BitonalToRgb.h"
#include "InternalFilters/CountDataUsage.h"
#include "InternalFilters/Equalize.h"
#include "InternalFilters/InternalFiltersVersion.h"
#include "InternalFilters/Invert.h"
#include "InternalFilters/SetPalette.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

using namespace Vell;
using namespace InternalFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

class PixelFilters : public SessionTest {};

TEST_F(PixelFilters, InvertMatchesImageMagickNegate)
{
    // The image name selects both the source fixture and the expected one, so each peer image
    // needs its gray and RGBA files together with their negated versions.
    for (PeerImage const& image : peerImages()) {
        std::string const name = image.name;
        SCOPED_TRACE(name);
        std::size_t const width = static_cast<std::size_t>(image.size.width);
        Invert gray(new ImageRows(RgbGrayModel(), image.size, filterFixture(name + ".gray")));
        ASSERT_TRUE(gray.isValid());
        EXPECT_EQ(pullImage(gray, width), filterFixture(name + "-negate.gray"));
        // -channel RGB -negate: alpha kept.
        Invert rgb(new ImageRows(RgbModel(), image.size, filterFixture(name + ".rgba")));
        // Four bytes per pixel here, against one in the gray pull above.
        EXPECT_EQ(pullImage(rgb, 4 * width), filterFixture(name + "-negate.rgba"));
    }
}

TEST_F(PixelFilters, InvertModes)
{
    // A 1-bit row complements its padding too.
    auto* bits = new ImageRows(BitonalModel(), Size(3, 1), Bytes{0xa0});
    // The three pixels take one byte and the remaining seven bytes of the pulled row are padding.
    // 0xa0 becomes 0x5f, so the five unused bits of the pixel byte flip as well, and 0x0f becomes
    // 0xf0.
    bits->setPadding(0x0f);
    Invert bitonal(bits);
    EXPECT_EQ(pullImage(bitonal, 8), (Bytes{0x5f, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0}));

    // 16-bit RGB rows: every bit.
    Invert wide(new ImageRows(RgbModel16i(), Size(1, 1), Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
    // One pixel is eight bytes. The last two flip too, unlike the alpha byte of the 8-bit RGBA
    // rows.
    EXPECT_EQ(pullImage(wide, 8), (Bytes{255, 254, 253, 252, 251, 250, 249, 248}));

    RgbColor const colours[2] = {RgbColor(10, 20, 30, 40), RgbColor(0, 0, 0)};
    Bytes const indices = {1, 0, 1};
    // For palette images the inversion happens in the data model: the index rows pass through
    // unchanged and the entries are complemented, alpha excepted, so (10, 20, 30, 40) becomes
    // (245, 235, 225, 40).
    Invert palette(new ImageRows(RgbPaletteModel(2, colours), Size(3, 1), indices));
    EXPECT_EQ(pullImage(palette, 3), indices);
    RgbColor inverted[2];
    // The cast to a reference throws if the filter's model is no longer a palette model, which
    // fails the test.
    dynamic_cast<RgbPaletteModel const&>(*palette.dataModel()).getEntries(0, 2, inverted);
    EXPECT_EQ(inverted[0], RgbColor(245, 235, 225, 40));
    EXPECT_EQ(inverted[1], RgbColor(255, 255, 255));

    // The pixel type decides which bytes change. RGBA keeps its fourth byte, gray changes just the
    // first, bitonal complements the whole byte (1 becomes 254), and palette indices and 16-bit
    // pixels stay as they are.
    struct Case {
        DMA::PixelType type;
        Bytes in, out;
    };
    std::vector<Case> const cases = {{DMA::kPixelRgba, {10, 20, 30, 200}, {245, 235, 225, 200}},
                                     {DMA::kPixelGray, {10, 20}, {245, 20}},
                                     {DMA::kPixelBitonal, {1}, {254}},
                                     {DMA::kPixelPaletteIndex, {3}, {3}},
                                     {DMA::kPixel16, {1, 2}, {1, 2}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        ImagePixel pixel(c.type);
        std::copy(c.in.begin(), c.in.end(), pixel.data());
        Invert::invertColor(pixel);
        // Compares as many bytes as the case lists, so the second gray byte is checked for being
        // left alone.
        EXPECT_EQ(Bytes(pixel.data(), pixel.data() + c.out.size()), c.out);
    }
    ImagePixel through(DMA::kPixelGray);
    // The pixel's own type counts, not the bitonal input of the filter: a gray 0 becomes 255.
    bitonal.convertColor(through);
    EXPECT_EQ(through.data()[0], 255);
}

TEST_F(PixelFilters, BitonalToRgb)
{
    RgbColor const black(0, 0, 0, 255), white(255, 255, 255, 255);
    // Bits are read from the highest down, and a set bit takes the second colour. 0x80 therefore
    // gives one white pixel followed by two black ones.
    BitonalToRgb paint(new ImageRows(BitonalModel(), Size(3, 1), Bytes{0x80}), black, white);
    ASSERT_TRUE(paint.isValid());
    EXPECT_EQ(paint.dataModel()->dataModelType(), DMA::kRgbModel);
    EXPECT_EQ(pullImage(paint, 12), (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    // Pulled beyond its rows it leaves the buffer alone.
    DataBuffer row(paint.bytesPerRow());
    // A fill value that neither colour contains makes any write by the extra pull visible.
    std::memset(row.dataPtr(), 7, static_cast<std::size_t>(row.numBytes()));
    paint.getNextRow(row);
    EXPECT_EQ(row.dataPtr()[0], 7);

    // Across byte boundaries, and from gray through the bitonal conversion (above 127 is white).
    RgbColor const red(255, 0, 0, 9), blue(0, 0, 255, 0);
    // The set bits are the last of byte 0, x 7, and the second of byte 1, x 9. The alphas 9 and 0
    // differ so that the comparison also shows them being carried over.
    BitonalToRgb wide(new ImageRows(BitonalModel(), Size(10, 1), Bytes{0x01, 0x40}), red, blue);
    Bytes const out = pullImage(wide, 40);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(RgbColor(out[4 * x], out[4 * x + 1], out[4 * x + 2], out[4 * x + 3]), x == 7 || x == 9 ? blue : red)
            << x;
    // 200 becomes a set bit and so blue, 100 a clear bit and so red.
    BitonalToRgb fromGray(new ImageRows(RgbGrayModel(), Size(2, 1), Bytes{200, 100}), red, blue);
    EXPECT_EQ(pullImage(fromGray, 8), (Bytes{0, 0, 255, 0, 255, 0, 0, 9}));

    ImagePixel pixel(DMA::kPixelBitonal);
    pixel.data()[0] = 1;
    // The pixel is converted in place and changes its type, from one bitonal value to the four
    // bytes of the second colour.
    paint.convertColor(pixel);
    EXPECT_EQ(pixel.pixelType(), DMA::kPixelRgba);
    EXPECT_EQ(RgbColor(pixel.data()[0], pixel.data()[1], pixel.data()[2], pixel.data()[3]), white);

    // No conversion to 1 bit: the input stays the caller's and the filter is invalid.
    int destroyed = 0;
    // A plain 32-bit model that names no colour model serves as the input that cannot be
    // converted.
    auto* plain = new ImageRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits32, 32), Size(1, 1), Bytes(4, 1),
                                &destroyed);
    {
        // The inner scope ends the filter's life before the count is checked. Had it taken the
        // rows, the count would be 1 and the delete below would free them twice.
        BitonalToRgb refused(plain, black, white);
        EXPECT_FALSE(refused.isValid());
    }
    EXPECT_EQ(destroyed, 0);
    delete plain;
}

TEST_F(PixelFilters, SetPaletteRelabelsIndexRows)
{
    RgbColor const colours[3] = {RgbColor(1, 2, 3), RgbColor(4, 5, 6), RgbColor(7, 8, 9)};
    RgbPaletteModel const palette(3, colours);
    Bytes const indices = {2, 0, 1, 2};
    // Gray rows serve as input because they have the 8-bit layout of index rows. The filter
    // replaces the data model and hands the bytes on, so the values 0 to 2 become indices into the
    // three colours.
    SetPalette set(new ImageRows(RgbGrayModel(), Size(4, 1), indices), &palette);
    ASSERT_TRUE(set.isValid());
    EXPECT_TRUE(*set.dataModel() == palette);
    EXPECT_EQ(set.rowsRemaining(), 1);
    EXPECT_EQ(pullImage(set, 4), indices);
    // The pull above has to consume the single row through the filter's own count.
    EXPECT_EQ(set.rowsRemaining(), 0);

    // 1-bit rows are not index rows; without a palette there is nothing to set.
    SetPalette bits(new ImageRows(BitonalModel(), Size(8, 1), Bytes{0xff}), &palette);
    EXPECT_FALSE(bits.isValid());
    SetPalette none(new ImageRows(RgbGrayModel(), Size(4, 1), indices), nullptr);
    EXPECT_FALSE(none.isValid());
}

TEST(InternalFiltersVersion, IsOneZero)
{
    InternalFiltersVersion const version;
    EXPECT_EQ(version.majorVersion(), 1);
    EXPECT_EQ(version.minorVersion(), 0);
}

} // namespace

namespace {

// A model may claim RGB while its pixels are 8 bits: its rows are never read as 32-bit pixels.
TEST_F(PixelFilters, ModelsClaimingRgbWithNarrowPixels)
{
    DataModel const claimed(DMA::kRgbModel, DMA::kDataTypeUnsigned, DMA::kBits8, 8);
    Bytes const row = {1, 2, 3, 4, 5, 6, 7, 8};
    // Every byte is complemented, including the fourth and eighth (4 becomes 251, 8 becomes 247),
    // which a reading as 32-bit pixels would have kept as alpha. Such a reading would also need 32
    // bytes where the row has 8.
    Invert invert(new ImageRows(claimed, Size(8, 1), row));
    EXPECT_EQ(pullImage(invert, 8), (Bytes{254, 253, 252, 251, 250, 249, 248, 247}));

    std::vector<unsigned int> histogram(256, 1);
    int destroyed = 0;
    auto* source = new ImageRows(claimed, Size(8, 1), row, &destroyed);
    {
        // Equalize refuses the rows and leaves them with the caller, which is why the same source
        // can be handed to the usage count below.
        Equalize equalize(source, Equalize::kAll, 256, histogram.data());
        EXPECT_FALSE(equalize.isValid());
        std::vector<unsigned int> red(256), green(256), blue(256), gray(256);
        // Starts at a value other than 0 so that the check proves the call resets it.
        int total = 5;
        CountDataUsage::rgbaChannelUsage(source, red.data(), green.data(), blue.data(), gray.data(), false,
                                         RgbColor(0, 0, 0), total, nullptr);
        EXPECT_EQ(total, 0);
    }
    // Checked after the scope has destroyed the refusing filter, and before the delete that is the
    // test's own duty.
    EXPECT_EQ(destroyed, 0);
    delete source;
}

} // namespace
