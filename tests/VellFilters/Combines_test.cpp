// BitwiseCombine and BlendedCombine: methods, output areas, blends against a model, bad pairs.
#include "VellFilters/BitwiseCombine.h"
#include "VellFilters/BlendedCombine.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

// Checks how two image filters join a pair of inputs, one by bit operations and the other by a
// weighted average. Each test builds `ImageRows` inputs in memory, hands them to a filter
// constructor, then reads validity, size or pulled rows back from the filter. Expected bytes come
// from small case tables or from fixtures. The filters delete the inputs they are given, even when
// the pair is rejected, so the tests create them with `new` and never delete them; counters
// declared outside the filters' scope confirm this.
class Combines : public SessionTest {};

// Builds a flat input whose bytes all equal `fill`. The raw pointer must go straight to a filter,
// which becomes its owner.
ImageRows* rows(DataModel const& model, int width, int height, unsigned char fill)
{
    // Rounds up to whole bytes so that a partly used last byte still gets storage: 9 pixels of 1
    // bit need (9 + 7) / 8 = 2 bytes per row.
    std::size_t const packed = (static_cast<std::size_t>(width) * static_cast<std::size_t>(
                                    DataModel::bitsPerPixel(model.bitsPerPixel())) + 7) / 8;
    return new ImageRows(model, Size(width, height), Bytes(packed * static_cast<std::size_t>(height), fill));
}

TEST_F(Combines, BitwiseMethodsOverWholePaddedRows)
{
    // The Not methods complement b before combining: kAndNot gives 0xF0 & ~0x3C = 0xF0 & 0xC3 =
    // 0xC0, and in the padding 0x0F & 0xAA = 0x0A.
    struct Case {
        BitwiseCombine::Method method;
        unsigned char pixels, padding;
    };
    // Rows 0xF0 and 0x3C; the padding bytes of the rows are 0x0F and 0x55.
    std::vector<Case> const cases = {{BitwiseCombine::kOr, 0xfc, 0x5f},     {BitwiseCombine::kOrNot, 0xf3, 0xaf},
                                     {BitwiseCombine::kAnd, 0x30, 0x05},    {BitwiseCombine::kAndNot, 0xc0, 0x0a},
                                     {BitwiseCombine::kNor, 0x03, 0xa0},    {BitwiseCombine::kXor, 0xcc, 0x5a},
                                     {BitwiseCombine::kXorNot, 0x33, 0xa5}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.method);
        auto* a = new ImageRows(BitonalModel(), Size(8, 1), Bytes{0xf0});
        a->setPadding(0x0f);
        auto* b = new ImageRows(BitonalModel(), Size(8, 1), Bytes{0x3c});
        b->setPadding(0x55);
        BitwiseCombine combine(a, b, c.method);
        ASSERT_TRUE(combine.isValid());
        // Eight pixels of 1 bit fill one byte of an 8-byte row, so byte 0 holds pixels and the
        // other seven are padding. Comparing all eight shows that the operation runs over the
        // padding too.
        Bytes expected(8, c.padding);
        expected[0] = c.pixels;
        EXPECT_EQ(pullImage(combine, 8), expected);
    }
}

TEST_F(Combines, OutputIsTheCommonArea)
{
    // Each input is larger in one direction, so the result must take the smaller width from b and
    // the smaller height from a. The fills 1 and 2 share no bits, which makes 3 proof that both
    // were read.
    BitwiseCombine bitwise(rows(RgbGrayModel(), 100, 50, 1), rows(RgbGrayModel(), 80, 60, 2), BitwiseCombine::kOr);
    EXPECT_EQ(bitwise.size(), Size(80, 50));
    EXPECT_EQ(bitwise.rowsRemaining(), 50);
    EXPECT_EQ(bitwise.bytesPerRow(), 80);
    Bytes const out = pullImage(bitwise, 80);
    EXPECT_EQ(out, Bytes(80 * 50, 3));
    EXPECT_EQ(bitwise.rowsRemaining(), 0);
    // Pulled beyond its rows it does nothing.
    DataBuffer row(80);
    // 9 differs from the combined value 3, so a write by the extra pull would show.
    std::memset(row.dataPtr(), 9, 80);
    bitwise.getNextRow(row);
    EXPECT_EQ(row.dataPtr()[0], 9);
    EXPECT_EQ(bitwise.rowsRemaining(), 0);

    BlendedCombine blended(rows(RgbGrayModel(), 100, 50, 1), rows(RgbGrayModel(), 80, 60, 2), 128);
    EXPECT_EQ(blended.size(), Size(80, 50));
    EXPECT_EQ(blended.rowsRemaining(), 50);
    // Two inputs: spans are whole rows.
    int x = -1, length = -1;
    // The start values of -1 make sure that the span really comes from the call.
    EXPECT_TRUE(blended.getNextSpan(x, length));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(length, 80);
}

TEST_F(Combines, BlendsMatchTheModel)
{
    // The inputs differ in size, so the blend covers the common 70 by 46 pixels and the wider logo
    // rows are cut to 70.
    BlendedCombine gray(new ImageRows(RgbGrayModel(), Size(96, 64), filterFixture("logo.gray")),
                        new ImageRows(RgbGrayModel(), Size(70, 46), filterFixture("rose.gray")), 100);
    ASSERT_TRUE(gray.isValid());
    EXPECT_EQ(pullImage(gray, 70), filterFixture("blend100.gray"));

    // Colour blends take a's alpha.
    BlendedCombine rgb(new ImageRows(RgbModel(), Size(96, 64), filterFixture("logo.rgba")),
                       new ImageRows(RgbModel(), Size(70, 46), filterFixture("rose.rgba")), 200);
    ASSERT_TRUE(rgb.isValid());
    EXPECT_EQ(pullImage(rgb, 4 * 70), filterFixture("blend200.rgba"));
}

TEST_F(Combines, BlendWeights)
{
    struct Case {
        unsigned char weight, a, b, expected;
    };
    // The weight belongs to a, and 255 minus the weight to b. For 128 over 200 and 100 that is
    // (128 * 200 + 127 * 100) / 255 = 150.2, expected as 150. The ends 255 and 0 must return a or
    // b exactly, and equal inputs must stay unchanged.
    std::vector<Case> const cases = {{255, 200, 100, 200}, {0, 200, 100, 100}, {128, 200, 100, 150},
                                     {128, 255, 255, 255}, {1, 0, 255, 254}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.weight);
        BlendedCombine blend(rows(RgbGrayModel(), 3, 1, c.a), rows(RgbGrayModel(), 3, 1, c.b), c.weight);
        EXPECT_EQ(pullImage(blend, 3), Bytes(3, c.expected));
    }
}

TEST_F(Combines, BlendConnectsAToBsKind)
{
    RgbColor const two[2] = {RgbColor(0, 0, 0), RgbColor(250, 100, 50, 60)};
    struct Case {
        char const* what;
        // Held through pointers to the base type so that one table can mix model kinds; storing
        // DataModel by value would slice off the derived part.
        std::shared_ptr<DataModel> a, b;
        Bytes aRow, bRow;
        bool valid;
        // Checked for rejected pairs as well: it is the model a ends with, so gray with palette
        // reports RGB although the blend is invalid.
        DMA::DataModelType output;
        Bytes expected;
    };
    // In the palette case index 1 selects (250, 100, 50, 60). Blending its red with 0 gives 128 *
    // 250 / 255 = 125.5, expected as 125, while alpha 60 is copied. In the bitonal cases a set bit
    // counts as 255, hence 128.
    std::vector<Case> const cases = {
        // Gray a meets RGB b: a becomes RGB, the output keeps a's (opaque) alpha.
        {"gray with RGB", std::make_shared<RgbGrayModel>(), std::make_shared<RgbModel>(), {100},
         {0, 50, 100, 7}, true, DMA::kRgbModel, {50, 75, 100, 255}},
        {"palette with RGB", std::make_shared<RgbPaletteModel>(2, two), std::make_shared<RgbModel>(), {1},
         {0, 0, 0, 0}, true, DMA::kRgbModel, {125, 50, 25, 60}},
        {"bitonal with gray", std::make_shared<BitonalModel>(), std::make_shared<RgbGrayModel>(), {0x80}, {0}, true,
         DMA::kRgbGrayModel, {128}},
        {"bitonal with RGB", std::make_shared<BitonalModel>(), std::make_shared<RgbModel>(), {0x80}, {0, 0, 0, 1},
         true, DMA::kRgbModel, {128, 128, 128, 255}},
        // b is never converted: it must already have the layout a ends with.
        {"gray with bitonal", std::make_shared<RgbGrayModel>(), std::make_shared<BitonalModel>(), {1}, {0x80}, false,
         DMA::kRgbGrayModel, {}},
        {"gray with palette", std::make_shared<RgbGrayModel>(), std::make_shared<RgbPaletteModel>(2, two), {1}, {1},
         false, DMA::kRgbModel, {}},
        {"RGB with gray", std::make_shared<RgbModel>(), std::make_shared<RgbGrayModel>(), {1, 2, 3, 4}, {1}, false,
         DMA::kRgbModel, {}},
        {"bitonal with plain data", std::make_shared<BitonalModel>(),
         std::make_shared<DataModel>(DMA::kDataTypeUnsigned, DMA::kBits8, 8), {0x80}, {1}, false, DMA::kBitonalModel,
         {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        {
            BlendedCombine blend(new ImageRows(*c.a, Size(1, 1), c.aRow, &destroyed),
                                 new ImageRows(*c.b, Size(1, 1), c.bRow, &destroyed), 128);
            ASSERT_EQ(blend.isValid(), c.valid);
            EXPECT_EQ(blend.dataModel()->dataModelType(), c.output);
            if (c.valid)
                EXPECT_EQ(pullImage(blend, c.expected.size()), c.expected);
            else
                EXPECT_EQ(pullImage(blend, 0), Bytes{});
        }
        // Both inputs belong to the filter, connected or not.
        EXPECT_EQ(destroyed, 2);
    }
}

TEST_F(Combines, MismatchedOrMissingInputsAreInvalid)
{
    // Counts only the inputs that receive its address; those made by `rows` are not tracked. The
    // three tracked ones are b of `widths`, the sole input of `onlyB` and the sole input of
    // `onlyA`.
    int destroyed = 0;
    {
        // A 1-bit b under an 8-bit a would be read far beyond its rows.
        BitwiseCombine widths(rows(RgbGrayModel(), 64, 2, 1), new ImageRows(BitonalModel(), Size(64, 2), Bytes(16, 1), &destroyed),
                              BitwiseCombine::kAnd);
        EXPECT_FALSE(widths.isValid());
        EXPECT_EQ(pullImage(widths, 0), Bytes{});
        // Both inputs match here, so only the method value can make the filter invalid.
        BitwiseCombine method(rows(RgbGrayModel(), 8, 1, 1), rows(RgbGrayModel(), 8, 1, 1),
                              static_cast<BitwiseCombine::Method>(7));
        EXPECT_FALSE(method.isValid());
        BitwiseCombine onlyB(nullptr, new ImageRows(RgbGrayModel(), Size(8, 1), Bytes(8, 1), &destroyed),
                             BitwiseCombine::kOr);
        EXPECT_FALSE(onlyB.isValid());
        BlendedCombine onlyA(new ImageRows(RgbGrayModel(), Size(8, 1), Bytes(8, 1), &destroyed), nullptr, 9);
        EXPECT_FALSE(onlyA.isValid());
    }
    EXPECT_EQ(destroyed, 3);
}

} // namespace
