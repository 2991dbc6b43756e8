// ConvertToGray, Threshold and PromoteDataModel: models of their rows, peers and refused inputs.
#include "VellFilters/ConvertToGray.h"
#include "VellFilters/PromoteDataModel.h"
#include "VellFilters/Threshold.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

class PixelConversions : public SessionTest {};

// Bits of a 1-bit row, most significant first, as 0 / 255 bytes.
Bytes unpackBits(Bytes const& packed, int width, int height)
{
    Bytes levels;
    // Rows start on a byte boundary, so a width of 10 takes (10 + 7) / 8 = 2 bytes and the six
    // spare bits at the end of each row are never read.
    std::size_t const rowBytes = static_cast<std::size_t>((width + 7) / 8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For x = 10 this reads byte 1 of the row, and the shift 7 - 10 % 8 = 5 brings the
            // third bit from the top down to bit 0.
            unsigned char const byte = packed[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x / 8)];
            levels.push_back((byte >> (7 - x % 8)) & 1 ? 255 : 0);
        }
    return levels;
}

TEST_F(PixelConversions, GrayAndThresholdMatchModelsAndVips)
{
    for (PeerImage const& image : peerImages()) {
        std::string const name = image.name;
        SCOPED_TRACE(name);
        std::size_t const width = static_cast<std::size_t>(image.size.width);
        VellFilters::ConvertToGray gray(new ImageRows(RgbModel(), image.size, filterFixture(name + ".rgba")));
        ASSERT_TRUE(gray.isValid());
        EXPECT_EQ(gray.dataModel()->dataModelType(), DMA::kRgbGrayModel);
        // The second argument of pullImage is the row length in bytes: one byte a pixel for gray
        // here, and (width + 7) / 8 for the packed rows below.
        EXPECT_EQ(pullImage(gray, width), filterFixture(name + "-togray.gray"));

        for (int t : {77, 128}) {
            // The input is the gray fixture, not the output of the filter above, so a wrong gray
            // rule cannot shift these results.
            Threshold threshold(new ImageRows(RgbGrayModel(), image.size, filterFixture(name + ".gray")),
                                static_cast<unsigned char>(t));
            ASSERT_TRUE(threshold.isValid());
            Bytes const bits = pullImage(threshold, (width + 7) / 8);
            EXPECT_EQ(unpackBits(bits, image.size.width, image.size.height),
                      filterFixture(name + "-above" + std::to_string(t) + ".gray"))
                << t;
        }
    }
}

TEST_F(PixelConversions, GrayLevels)
{
    // Alpha must not affect the level: white with alpha 0 still gives 255 and black with alpha 255
    // still gives 0. The single-channel cases pin the weights: 0.299 * 255 + 0.5 = 76.7 gives 77,
    // and 0.114 * 255 + 0.5 = 29.6 gives 30. For (2, 2, 2), 2.5 goes to the even 2.
    struct Case {
        RgbColor colour;
        unsigned char level;
    };
    // s + 0.5 rounds to even: (1, 1, 1) sums to exactly 1 in single precision.
    std::vector<Case> const cases = {{RgbColor(255, 255, 255, 0), 255}, {RgbColor(0, 0, 0, 255), 0},
                                     {RgbColor(1, 1, 1), 2},            {RgbColor(2, 2, 2), 2},
                                     {RgbColor(255, 0, 0), 77},         {RgbColor(0, 0, 255), 30}};
    Bytes row;
    for (Case const& c : cases)
        row.insert(row.end(), c.colour.bytes(), c.colour.bytes() + 4);
    int const n = static_cast<int>(cases.size());
    VellFilters::ConvertToGray rows(new ImageRows(RgbModel(), Size(n, 1), row));
    Bytes const levels = pullImage(rows, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(levels[static_cast<std::size_t>(i)], cases[static_cast<std::size_t>(i)].level);
        // The same colours also go through convert() one at a time, because the single-pixel path
        // must agree with the row path. It rewrites the pixel in place: the type becomes gray and
        // the level lands in byte 0.
        ImagePixel pixel(DMA::kPixelRgba);
        std::memcpy(pixel.data(), cases[static_cast<std::size_t>(i)].colour.bytes(), 4);
        rows.convert(pixel);
        EXPECT_EQ(pixel.pixelType(), DMA::kPixelGray);
        EXPECT_EQ(pixel.data()[0], cases[static_cast<std::size_t>(i)].level);
    }
    // The comparison is exact, so the expected value is worked out in double and narrowed once. A
    // product taken in float could differ in the last bit.
    EXPECT_EQ(VellFilters::ConvertToGray::mcaRedTable[10], static_cast<float>(2.99));
    EXPECT_EQ(VellFilters::ConvertToGray::mcaBlueTable[255], static_cast<float>(0.114 * 255));

    // A palette converts once into its gray table; its index rows map through it.
    RgbColor const colours[2] = {RgbColor(255, 0, 0), RgbColor(0, 0, 255)};
    // Index 1 is blue, gray 30, and index 0 is red, gray 77, so the row 1, 0, 1 must read 30, 77,
    // 30.
    VellFilters::ConvertToGray palette(new ImageRows(RgbPaletteModel(2, colours), Size(3, 1), Bytes{1, 0, 1}));
    EXPECT_EQ(pullImage(palette, 3), (Bytes{30, 77, 30}));
    // No index is written into this pixel. The expected 77 is the level of entry 0, so the check
    // relies on a new pixel holding index 0.
    ImagePixel index(DMA::kPixelPaletteIndex);
    palette.convertColor(index);
    EXPECT_EQ(index.pixelType(), DMA::kPixelGray);
    EXPECT_EQ(index.data()[0], 77);
}

TEST_F(PixelConversions, GrayFromOtherModels)
{
    // Gray input goes through RGB first, so each level v comes back as the rule's gray of (v, v, v).
    Bytes const levels = {0, 1, 2, 3, 128, 255};
    // Level 1 gives 1.5, which rounds to 2, and level 3 gives 3.5, which rounds to 4, while 2 and
    // 128 stay put because their halves round down to even.
    VellFilters::ConvertToGray fromGray(new ImageRows(RgbGrayModel(), Size(6, 1), levels));
    ASSERT_TRUE(fromGray.isValid());
    EXPECT_EQ(pullImage(fromGray, 6), (Bytes{0, 2, 2, 4, 128, 255}));

    // 0xa0 is 1010 0000: the top four bits are the four pixels, a set bit being white, and the low
    // four are padding.
    VellFilters::ConvertToGray fromBitonal(new ImageRows(BitonalModel(), Size(4, 1), Bytes{0xa0}));
    EXPECT_EQ(pullImage(fromBitonal, 4), (Bytes{255, 0, 255, 0}));

    // The weighted form connects as RGB whatever the input, and ignores its weights.
    RgbColor const colours[2] = {RgbColor(255, 0, 0), RgbColor(0, 0, 255)};
    // Weights of 1, 0, 0 would turn red into 255 and blue into 0 if they were applied. The
    // expected 77 and 30 are the ordinary levels.
    VellFilters::ConvertToGray weighted(new ImageRows(RgbPaletteModel(2, colours), Size(2, 1), Bytes{0, 1}), 1.0, 0.0, 0.0);
    EXPECT_EQ(pullImage(weighted, 2), (Bytes{77, 30}));
}

TEST_F(PixelConversions, ThresholdSpansAndTransparentLevels)
{
    // Alternating levels above and below the limit give 1010 1010, which is 0xaa, so the first
    // pixel sits in the top bit.
    Threshold eight(new ImageRows(RgbGrayModel(), Size(8, 1), Bytes{200, 0, 200, 0, 200, 0, 200, 0}), 128);
    EXPECT_EQ(pullImage(eight, 1), Bytes{0xaa});

    // 128 is not above 128.
    Threshold edge(new ImageRows(RgbGrayModel(), Size(3, 1), Bytes{128, 129, 255}), 128);
    EXPECT_EQ(pullImage(edge, 1), Bytes{0x60});

    // Level 50 is above the limit of 10 but transparent, so its bit stays clear. Only 51 sets one,
    // giving 0100 0000. Bit value 0 then has to carry the transparency, which is why alpha(0) of
    // the resulting model is 0.
    RgbGrayModel transparent50;
    transparent50.setAlpha(50, 0);
    Threshold keyed(new ImageRows(transparent50, Size(3, 1), Bytes{50, 51, 9}), 10);
    EXPECT_EQ(pullImage(keyed, 1), Bytes{0x40});
    auto const* bitonal = dynamic_cast<BitonalModel const*>(keyed.dataModel());
    ASSERT_NE(bitonal, nullptr);
    EXPECT_EQ(bitonal->alpha(0), 0);
    // The same levels without a transparent entry leave alpha(0) at 255, which shows that the 0
    // above came from the keyed level.
    Threshold opaque(new ImageRows(RgbGrayModel(), Size(3, 1), Bytes{50, 51, 9}), 10);
    EXPECT_EQ(dynamic_cast<BitonalModel const&>(*opaque.dataModel()).alpha(0), 255);

    // Only pixels inside the spans are set; spans reaching outside the row are cut to it.
    struct Case {
        std::vector<ImageRows::Span> spans;
        Bytes expected;
    };
    // Each span is a first column and a length. {2, 3} covers columns 2 to 4, 0011 1000 or 0x38.
    // {-5, 7} covers -5 to 1, of which 0 and 1 remain, and {14, 100} is cut to 14 and 15. {4, 1}
    // lies inside {1, 12} and adds nothing, while {3, 0} is empty and {20, 4} starts beyond the
    // row.
    std::vector<Case> const cases = {
        {{{2, 3}}, {0x38, 0x00}},
        {{{-5, 7}, {14, 100}}, {0xc0, 0x03}},
        {{{0, 16}}, {0xff, 0xff}},
        {{{3, 0}, {20, 4}}, {0x00, 0x00}},
        {{{1, 12}, {4, 1}}, {0x7f, 0xf8}},
    };
    for (Case const& c : cases) {
        // With every level at 255 and a limit of 0, each pixel would be set, so any clear bit in
        // the result comes from the spans alone.
        auto* source = new ImageRows(RgbGrayModel(), Size(16, 2), Bytes(32, 255));
        source->setSpans(c.spans);
        Threshold spanned(source, 0);
        EXPECT_EQ(pullImage(spanned, 2), (Bytes{c.expected[0], c.expected[1], c.expected[0], c.expected[1]}));
        // The count matches the two rows of the image, and both rows must carry the same bits.
        EXPECT_EQ(source->restarts(), 2);
    }

    ImagePixel pixel(DMA::kPixelGray);
    pixel.data()[0] = 129;
    // A single pixel gets the value 1 in a whole byte, not 255 and not a packed bit.
    eight.convertColor(pixel);
    EXPECT_EQ(pixel.pixelType(), DMA::kPixelBitonal);
    EXPECT_EQ(pixel.data()[0], 1);
}

TEST_F(PixelConversions, ThresholdWithoutGrayConversion)
{
    // A plain 32-bit model offers no conversion to gray: the input stays the caller's.
    int destroyed = 0;
    auto* source = new ImageRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits32, 32), Size(2, 1), Bytes(8, 1),
                                 &destroyed);
    {
        // The inner block ends the filter's life before the counter is checked, so a destructor
        // that deleted the refused source would be noticed.
        Threshold threshold(source, 5);
        EXPECT_FALSE(threshold.isValid());
        EXPECT_VELL_THROW(threshold.size(), ImageFilterException, "Init has not been called",
                          ImageFilterException::kInitNotCalled);
        // Unlike size(), asking an invalid filter for a row must not throw, and the source must
        // stay unread, as pulled() confirms below.
        DataBuffer row(8);
        threshold.getNextRow(row);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(source->pulled(), 0);
    // The filter did not take the source over, so the test has to delete it.
    delete source;
}

TEST_F(PixelConversions, Promotions)
{
    RgbColor const two[2] = {RgbColor(0, 0, 0), RgbColor(255, 255, 255)};
    struct Case {
        char const* what;
        std::shared_ptr<DataModel> source;
        std::shared_ptr<DataModel> target;
        Bytes row;
        bool valid;
        Bytes expected;
    };
    // Each case is an image of 2 x 1 pixels, so the length of its row follows from the source
    // layout: 2 bytes for gray, 1 for bitonal, 8 for RGB and 16 for 16-bit RGB. Promoted pixels
    // come out opaque, gray 7 as 7, 7, 7, 255, whereas equal models pass their bytes through with
    // alpha 4 and 8 intact.
    std::vector<Case> const cases = {
        {"gray to RGB", std::make_shared<RgbGrayModel>(), std::make_shared<RgbModel>(), {7, 200}, true,
         {7, 7, 7, 255, 200, 200, 200, 255}},
        {"bitonal to gray", std::make_shared<BitonalModel>(), std::make_shared<RgbGrayModel>(), {0x80}, true, {255, 0}},
        {"palette to RGB", std::make_shared<RgbPaletteModel>(2, two), std::make_shared<RgbModel>(), {1, 0}, true,
         {255, 255, 255, 255, 0, 0, 0, 255}},
        {"RGB to the same RGB", std::make_shared<RgbModel>(), std::make_shared<RgbModel>(),
         {1, 2, 3, 4, 5, 6, 7, 8}, true, {1, 2, 3, 4, 5, 6, 7, 8}},
        // No promotion and unequal models: rows of one layout cannot be read as the other.
        {"RGB to gray", std::make_shared<RgbModel>(), std::make_shared<RgbGrayModel>(), {1, 2, 3, 4, 5, 6, 7, 8}, false,
         {}},
        {"16-bit RGB to RGB", std::make_shared<RgbModel16i>(), std::make_shared<RgbModel>(), Bytes(16, 1), false, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The filter is handed a bare pointer to the target. The shared pointer in the case keeps
        // that model alive for the whole loop.
        PromoteDataModel promote(new ImageRows(*c.source, Size(2, 1), c.row), c.target.get());
        ASSERT_EQ(promote.isValid(), c.valid);
        // The target's type is reported even when the promotion was refused, so callers have to
        // ask isValid() and cannot judge by the model.
        EXPECT_EQ(promote.dataModel()->dataModelType(), c.target->dataModelType());
        if (c.valid)
            EXPECT_EQ(pullImage(promote, c.expected.size()), c.expected);
        else
            EXPECT_EQ(pullImage(promote, 0), Bytes{});
    }
    PromoteDataModel noTarget(new ImageRows(RgbModel(), Size(2, 1), Bytes(8, 1)), nullptr);
    EXPECT_FALSE(noTarget.isValid());
}

} // namespace
