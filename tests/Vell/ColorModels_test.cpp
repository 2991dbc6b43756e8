/*
 * Tests the colour model classes and the filters that convert between them without moving pixel
 * rows: the fake sources have size 0 by 0, and only models, connections and errors are examined.
 * The model tests cover reported layouts, equality, refused channel orders, alpha tables and
 * palette limits. The filter tests check which output model a conversion builds from its source's
 * alphas, and that a constructor that fails after taking its input releases it. Many expectations
 * are raw enum numbers, in the order of the fields of Attributes.
 */
#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel10.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"
#include "Vell/RgbModel5b.h"
#include "Vell/RgbPaletteModel.h"

#include "ColorModelsSupport.h"
#include "RowFakes.h"
#include "TestSupport.h"

#include <memory>
#include <typeinfo>

using namespace Vell;
using VellTest::FakeRows;

namespace {

using DMA = DataModelAttributes;

// One expected layout. The numeric fields hold the raw values that the model's getters are
// compared with, so the columns below must stay in field order.
struct Attributes {
    char const* name;
    std::shared_ptr<DataModel> model;
    int type;
    int pixelType;
    // A size code, not a number of bits: 0 goes with bitonal, 1 with 8-bit gray, 3 with 32-bit
    // RGB, and 5 is the 16 bytes per pixel checked after the loop.
    int bpp;
    // The bits that carry data, which can be fewer than the pixel takes up: RgbModel(24) uses 24
    // and keeps size code 3.
    int bitsUsed;
    int order;
    int dataType;
};

TEST(ColorModels, ReportTheirLayouts)
{
    // Arguments that name no layout of the class do not fail: RgbModel(16) and the channel value 9
    // both give 32 bits used, and so does RgbModel10(64). RgbModel16f(64) and RgbModel16f() differ
    // only in data type, 3 against 5, which an equality check further down relies on.
    Attributes const cases[] = {
        {"RgbModel()", std::make_shared<RgbModel>(), 1, 9, 3, 32, 1, 3},
        {"RgbModel(16)", std::make_shared<RgbModel>(16), 1, 9, 3, 32, 1, 3},
        {"RgbModel(24)", std::make_shared<RgbModel>(24), 1, 9, 3, 24, 1, 3},
        {"RgbModel(rgb, 2)", std::make_shared<RgbModel>(RgbModelAttributes::kRgb, DMA::kBlueFirst), 1, 9, 3, 24, 2, 3},
        {"RgbModel(9, 2)", std::make_shared<RgbModel>(static_cast<RgbModelAttributes::Channels>(9), DMA::kBlueFirst), 1,
         9, 3, 32, 2, 3},
        {"RgbGrayModel", std::make_shared<RgbGrayModel>(), 3, 7, 1, 8, 1, 3},
        {"BitonalModel", std::make_shared<BitonalModel>(), 4, 6, 0, 1, 1, 3},
        {"RgbPaletteModel(16)", std::make_shared<RgbPaletteModel>(16), 2, 8, 1, 8, 1, 3},
        {"RgbGrayModel16i", std::make_shared<RgbGrayModel16i>(), 10, 11, 2, 16, 0, 3},
        {"RgbGrayModel16f", std::make_shared<RgbGrayModel16f>(), 11, 12, 2, 16, 0, 3},
        {"RgbGrayModel32f", std::make_shared<RgbGrayModel32f>(), 12, 13, 3, 32, 0, 3},
        {"RgbModel5b()", std::make_shared<RgbModel5b>(), 5, 2, 2, 16, 1, 7},
        {"RgbModel10(rgb, 1)", std::make_shared<RgbModel10>(RgbModelAttributes::kRgb, DMA::kRedFirst), 6, 3, 3, 30, 1, 3},
        {"RgbModel10(30)", std::make_shared<RgbModel10>(30), 6, 3, 3, 30, 1, 3},
        {"RgbModel10(64)", std::make_shared<RgbModel10>(64), 6, 3, 3, 32, 1, 3},
        {"RgbModel16i()", std::make_shared<RgbModel16i>(), 7, 4, 4, 48, 1, 3},
        {"RgbModel16i(rgba, 2)", std::make_shared<RgbModel16i>(RgbModelAttributes::kRgba, DMA::kBlueFirst), 7, 4, 4,
         64, 2, 3},
        {"RgbModel16f()", std::make_shared<RgbModel16f>(), 8, 4, 4, 64, 1, 5},
        {"RgbModel16f(64)", std::make_shared<RgbModel16f>(64), 8, 4, 4, 64, 1, 3},
        {"RgbModel16f(rgb, 1)", std::make_shared<RgbModel16f>(RgbModelAttributes::kRgb, DMA::kRedFirst), 8, 4, 4, 48,
         1, 5},
        {"RgbModel32f()", std::make_shared<RgbModel32f>(), 9, 5, 5, 128, 1, 3},
        {"RgbModel32f(96)", std::make_shared<RgbModel32f>(96), 9, 5, 5, 96, 1, 3},
        {"RgbModel32f(rgba, 2)", std::make_shared<RgbModel32f>(RgbModelAttributes::kRgba, DMA::kBlueFirst), 9, 5, 5,
         128, 2, 3},
    };
    for (Attributes const& c : cases) {
        SCOPED_TRACE(c.name);
        DataModel const& m = *c.model;
        EXPECT_EQ(m.dataModelType(), c.type);
        EXPECT_EQ(m.pixelType(), c.pixelType);
        EXPECT_EQ(m.bitsPerPixel(), c.bpp);
        EXPECT_EQ(m.bitsUsedPerPixel(), c.bitsUsed);
        EXPECT_EQ(m.channelOrder(), c.order);
        EXPECT_EQ(m.dataType(), c.dataType);
        EXPECT_NE(dynamic_cast<ColorModelInterface const*>(&m), nullptr);

        // A clone is of the same class, equal, and keeps the channel order.
        std::unique_ptr<DataModel> copy(m.clone());
        EXPECT_EQ(typeid(*copy), typeid(m));
        EXPECT_TRUE(*copy == m);
        // operator== ignores channel order, so a clone that lost it would still compare equal;
        // hence the separate check.
        EXPECT_EQ(copy->channelOrder(), m.channelOrder());
        EXPECT_EQ(copy->bitsUsedPerPixel(), m.bitsUsedPerPixel());
    }
    EXPECT_EQ(DataModel::bytesPerRow(3, RgbModel32f().bitsPerPixel()), 48);
    EXPECT_EQ(DataModel::bytesPerRow(1, RgbModel32f().bitsPerPixel()), 16);
}

TEST(ColorModels, EqualityIsByTypeSizeAndBitsUsed)
{
    EXPECT_FALSE(RgbModel10(RgbModelAttributes::kRgb, DMA::kRedFirst) == RgbModel());
    EXPECT_FALSE(RgbModel10(RgbModelAttributes::kRgb, DMA::kRedFirst) == RgbModel(24));
    // Both use 64 bits in the same pixel layout, so only the model type sets them apart.
    EXPECT_FALSE(RgbModel16i(RgbModelAttributes::kRgba, DMA::kRedFirst) ==
                 RgbModel16f(RgbModelAttributes::kRgba, DMA::kRedFirst));
    EXPECT_TRUE(RgbModel16f(64) == RgbModel16f()); // sample types differ
    EXPECT_FALSE(RgbGrayModel16i() == RgbGrayModel16f());
    EXPECT_TRUE(RgbModel5b(RgbModelAttributes::kRgb, DMA::kBlueFirst, DMA::kBitFields565) == RgbModel5b());
    // The channel orders differ, blue first against red first, and equality looks past that.
    EXPECT_TRUE(RgbModel(RgbModelAttributes::kRgba, DMA::kBlueFirst) == RgbModel());

    RgbGrayModel gray;
    gray.setTransparent(3);
    EXPECT_TRUE(gray == RgbGrayModel());
}

TEST(ColorModels, InvalidChannelOrdersAreRefused)
{
    // The RGB classes in the layout table report only orders 1 and 2; this value and the 0 further
    // down lie just outside them.
    auto const three = static_cast<DMA::ChannelOrder>(3);
    auto const rgba = RgbModelAttributes::kRgba;
    // Each message starts with the class whose constructor threw, so a check left to some other
    // class would show up here.
    EXPECT_EQ(VellTest::text(VellTest::caught<VELLException>([&] { RgbModel m(rgba, three); })->getMessage()),
              "RgbModel::constructor invalid channel order");
    EXPECT_EQ(VellTest::text(
                  VellTest::caught<VELLException>([&] { RgbModel5b m(rgba, three, DMA::kBitFields555); })->getMessage()),
              "RgbModel5b::constructor invalid channel order");
    EXPECT_EQ(VellTest::text(VellTest::caught<VELLException>([&] { RgbModel10 m(rgba, three); })->getMessage()),
              "RgbModel10::constructor invalid channel order");
    EXPECT_EQ(VellTest::text(VellTest::caught<VELLException>([&] { RgbModel16i m(rgba, three); })->getMessage()),
              "RgbModel16i::constructor invalid channel order");
    EXPECT_EQ(VellTest::text(VellTest::caught<VELLException>([&] { RgbModel16f m(rgba, three); })->getMessage()),
              "RgbModel16f::constructor invalid channel order");
    EXPECT_EQ(VellTest::text(VellTest::caught<VELLException>([&] { RgbModel32f m(rgba, three); })->getMessage()),
              "RgbModel32f::constructor invalid channel order");
    // 0 is what the wide gray models report as their order, yet an RGB model refuses it.
    auto const zero = static_cast<DMA::ChannelOrder>(0);
    EXPECT_NE(VellTest::caught<VELLException>([&] { RgbModel m(rgba, zero); }), nullptr);
}

TEST(ColorModels, RgbRecognisesItsFamily)
{
    // Indexed by model code. Codes 1, 5, 7, 8 and 9 are in the family; the 10-bit model, code 6,
    // is not.
    bool const expected[13] = {false, true, false, false, false, true, false, true, true, true, false, false, false};
    for (int t = 0; t <= 12; ++t)
        EXPECT_EQ(RgbModel::isRgb(static_cast<DMA::DataModelType>(t)), expected[t]) << t;
}

TEST(ColorModels, UnsupportedTargetsGiveTheInputBack)
{
    // The rows live on the stack, which works only because each conversion call in this test
    // returns its input and no filter takes ownership.
    RgbModel const rgb;
    FakeRows rows(rgb, Size(0, 0));
    RgbModel10 const tenBit;
    EXPECT_TRUE(rgb.canConvertTo(&rgb));
    EXPECT_EQ(rgb.getModelConversionTo(&rgb, &rows), &rows);
    EXPECT_FALSE(rgb.canConvertTo(&tenBit));
    EXPECT_EQ(rgb.getModelConversionTo(&tenBit, &rows), &rows);
    // Null counts as not convertible in both directions, and a null target gives the input back.
    EXPECT_FALSE(rgb.canConvertTo(nullptr));
    EXPECT_FALSE(rgb.canConvertFrom(nullptr));
    EXPECT_EQ(rgb.getModelConversionTo(nullptr, &rows), &rows);

    EXPECT_TRUE(tenBit.canConvertTo(&tenBit));
    EXPECT_EQ(tenBit.getModelConversionTo(&tenBit, &rows), &rows);
    RgbModel32f const floats;
    EXPECT_EQ(floats.getModelConversionTo(&floats, &rows), &rows);
}

TEST(ColorModels, ConvertToRgbaPicksTheSourcesOwnConversion)
{
    struct Case {
        std::shared_ptr<DataModel> model;
        std::type_info const* stage; // null: the input itself
    };
    // 16-bit gray and plain 8-bit models have no stage to RGB, so the input comes back as it was
    // even though it is not RGB.
    Case const cases[] = {
        {std::make_shared<RgbModel>(24), nullptr},
        {std::make_shared<RgbModel16f>(), &typeid(Rgb16fToRgb8)},
        {std::make_shared<RgbModel16i>(), &typeid(Rgb16iToRgb8)},
        {std::make_shared<RgbModel10>(), &typeid(Rgb10ToRgb8)},
        {std::make_shared<RgbModel5b>(), &typeid(Rgb5bToRgb8)},
        {std::make_shared<RgbGrayModel>(), &typeid(ConvertGrayTo)},
        {std::make_shared<RgbPaletteModel>(4), &typeid(ConvertPaletteTo)},
        {std::make_shared<BitonalModel>(), &typeid(ConvertBitonalTo)},
        {std::make_shared<RgbGrayModel16i>(), nullptr},
        {VellTest::defaultModel(0), nullptr},
    };
    for (Case const& c : cases) {
        RowProviderInterface* input = new FakeRows(*c.model, Size(0, 0));
        RowProviderInterface* result = RgbModel::convertToRgba(input);
        if (c.stage == nullptr) {
            EXPECT_EQ(result, input);
        } else {
            ASSERT_NE(result, input);
            EXPECT_EQ(typeid(*result), *c.stage);
            EXPECT_EQ(result->dataModel()->dataModelType(), DMA::kRgbModel);
        }
        // result is either the input itself or a stage that owns it, so this one delete frees
        // everything.
        delete result;
    }
    EXPECT_EQ(RgbModel::convertToRgba(nullptr), nullptr);
}

TEST(ColorModels, GrayAlphaTable)
{
    // The alpha setters work on a const model, so const does not mean that the alphas stay fixed.
    RgbGrayModel const gray;
    for (int level : {0, 128, 255}) {
        EXPECT_EQ(gray.alpha(level), 255);
        EXPECT_TRUE(gray.isOpaque(level));
    }
    gray.setTransparent(0);
    gray.setAlpha(7, 99);
    EXPECT_TRUE(gray.isTransparent(0));
    EXPECT_EQ(gray.alpha(7), 99);
    EXPECT_FALSE(gray.isOpaque(7));
    gray.setOpaque(0);
    EXPECT_TRUE(gray.isOpaque(0));
    // Out-of-range levels touch nothing.
    gray.setAlpha(256, 1);
    gray.setAlpha(-1, 1);
    // Out of range, alpha() gives 0 while isTransparent() gives false, so one must not be
    // rewritten in terms of the other.
    EXPECT_EQ(gray.alpha(256), 0);
    EXPECT_FALSE(gray.isTransparent(-1));

    // Clones carry the alpha table, which operator== would not reveal.
    std::unique_ptr<DataModel> copy(gray.clone());
    EXPECT_EQ(static_cast<RgbGrayModel&>(*copy).alpha(7), 99);

    BitonalModel bitonal;
    bitonal.setAlpha(0, 0);
    bitonal.setAlpha(1, 17);
    std::unique_ptr<DataModel> bitonalCopy(bitonal.clone());
    auto const& b = dynamic_cast<BitonalModel const&>(*bitonalCopy);
    EXPECT_EQ(b.alpha(0), 0);
    EXPECT_EQ(b.alpha(1), 17);
    EXPECT_EQ(bitonal.defaultTileSize(), DataModel::kTileSize512);
}

TEST(PaletteModel, ConstructorsClampTheirEntries)
{
    RgbColor colours[300];
    // Red alone would repeat from 256 on; green, i / 2, keeps all 300 colours distinct.
    for (int i = 0; i < 300; ++i)
        colours[i] = RgbColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), 7, 255);

    struct Case {
        char const* name;
        std::shared_ptr<RgbPaletteModel> model;
        int entries;
        int bitsUsed;
    };
    // Entry counts are held between 2 and 256. Where bits used are given, they also cap the count
    // at 2 to that power: 40 entries in 4 bits become 16. Where they are not given, they follow
    // from the count, with 2 bits for 2 entries and 8 bits for 256.
    Case const cases[] = {
        {"(1)", std::make_shared<RgbPaletteModel>(1), 2, 2},
        {"(300)", std::make_shared<RgbPaletteModel>(300), 256, 8},
        {"(0, colours)", std::make_shared<RgbPaletteModel>(0, colours), 2, 2},
        {"(300, colours)", std::make_shared<RgbPaletteModel>(300, colours), 256, 8},
        {"(1, 5, colours)", std::make_shared<RgbPaletteModel>(1, 5, colours), 2, 1},
        {"(4, 40, colours)", std::make_shared<RgbPaletteModel>(4, 40, colours), 16, 4},
        // Never more than 256 entries, whatever the bits used claim.
        {"(16, 300, colours)", std::make_shared<RgbPaletteModel>(16, 300, colours), 256, 16},
        {"(type 2, 1 bit, 9)", std::make_shared<RgbPaletteModel>(DMA::kRgbPaletteModel, DMA::kBits1, 9), 2, 1},
        {"(type 2, 8 bits, 1)", std::make_shared<RgbPaletteModel>(DMA::kRgbPaletteModel, DMA::kBits8, 1), 2, 2},
        {"(type 2, 8 bits, 999)", std::make_shared<RgbPaletteModel>(DMA::kRgbPaletteModel, DMA::kBits8, 999), 256, 8},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.model->numEntries(), c.entries);
        EXPECT_EQ(c.model->bitsUsedPerPixel(), c.bitsUsed);
        std::unique_ptr<DataModel> copy(c.model->clone());
        EXPECT_TRUE(*copy == *c.model);
    }

    RgbColor got[256];
    // A palette built without colours starts out opaque black; word() shows alpha in the top byte.
    RgbPaletteModel(1).getEntries(0, 2, got);
    EXPECT_EQ(got[0].word(), 0xff000000u);
    EXPECT_EQ(got[1].word(), 0xff000000u);
    // The count of 0 is raised to 2, but only the first entry comes from the array; the second is
    // opaque gray 0x80, not colours[1].
    RgbPaletteModel(0, colours).getEntries(0, 2, got);
    EXPECT_EQ(got[0], colours[0]);
    EXPECT_EQ(got[1].word(), 0xff808080u);
    RgbPaletteModel(300, colours).getEntries(0, 256, got);
    EXPECT_EQ(got[255], colours[255]);
}

TEST(PaletteModel, EntryRangesAreChecked)
{
    RgbColor c[4] = {RgbColor(1, 2, 3), RgbColor(4, 5, 6), RgbColor(7, 8, 9), RgbColor(10, 11, 12)};
    RgbPaletteModel twoBits(2, 2, c);
    // Writing is limited by the bits used, not by the entry count: 2 bits allow slots 0 to 3, so
    // this call succeeds and numEntries() stays at 2.
    twoBits.setEntries(2, 2, c);
    EXPECT_EQ(twoBits.numEntries(), 2);
    EXPECT_VELL_THROW(twoBits.setEntries(3, 2, c), RgbPaletteModelException, "Attempt to set invalid palette entries",
                      0);
    EXPECT_VELL_THROW(twoBits.setEntries(-1, 1, c), RgbPaletteModelException,
                      "Attempt to set invalid palette entries", 0);
    EXPECT_VELL_THROW(twoBits.setEntries(0, -1, c), RgbPaletteModelException,
                      "Attempt to set invalid palette entries", 0);
    EXPECT_VELL_THROW(twoBits.setEntries(0, 1, nullptr), RgbPaletteModelException,
                      "Attempt to set invalid palette entries", 0);

    // A palette of 16 bits used still holds 256 entries at most.
    RgbColor many[300] = {};
    RgbPaletteModel wide(16, 300, many);
    // 250 + 10 is 260, past the 256 slots.
    EXPECT_VELL_THROW(wide.setEntries(250, 10, many), RgbPaletteModelException,
                      "Attempt to set invalid palette entries", 0);
    // Start plus count does not fit an int here, so a range test that formed that sum in int would
    // overflow.
    EXPECT_VELL_THROW(wide.setEntries(2147483647, 2, many), RgbPaletteModelException,
                      "Attempt to set invalid palette entries", 0);

    RgbColor sixteen[16] = {};
    RgbPaletteModel model(16, sixteen);
    RgbColor out[17];
    model.getEntries(0, 16, out);
    // Reading is limited by the entry count: 1 + 16 passes the 16 entries, even though out has
    // room for 17.
    EXPECT_VELL_THROW(model.getEntries(1, 16, out), RgbPaletteModelException, "Attempt to get invalid palette entries",
                      0);
    EXPECT_VELL_THROW(model.getEntries(-1, 2, out), RgbPaletteModelException,
                      "Attempt to get invalid palette entries", 0);
    // A failed set changes nothing.
    model.getEntries(0, 2, out);
    EXPECT_EQ(out[0].word(), 0u);
}

TEST(PaletteModel, TransparencyAndNearestColour)
{
    // Entries 3 and 7 share a colour, and entries 1 and 2 lie 10 apart, which sets up the ties
    // below.
    RgbColor c[8] = {RgbColor(0, 0, 0),     RgbColor(10, 0, 0),   RgbColor(20, 0, 0), RgbColor(100, 100, 100),
                     RgbColor(200, 0, 0),   RgbColor(0, 200, 0),  RgbColor(0, 0, 200), RgbColor(100, 100, 100)};
    RgbPaletteModel const model(8, c);
    // Ties go to the lowest index: 3 before its duplicate 7, and 1 before 2 for red 15, which is 5
    // away from both.
    EXPECT_EQ(model.nearestColorIndex(RgbColor(100, 100, 100)), 3);
    EXPECT_EQ(model.nearestColorIndex(RgbColor(15, 0, 0)), 1); // equidistant from 1 and 2
    // The alpha of the wanted colour does not affect the match.
    EXPECT_EQ(model.nearestColorIndex(RgbColor(100, 100, 100, 0)), 3);
    EXPECT_EQ(model.nearestColorIndex(RgbColor(0, 190, 0)), 5);

    EXPECT_FALSE(model.isTransparent(-1));
    EXPECT_FALSE(model.isTransparent(8));
    model.setTransparent(2);
    EXPECT_TRUE(model.isTransparent(2));
    model.setTransparent(8); // beyond the entries: nothing
    // alpha() reads 255 beyond the entries, unlike the gray model, which gives 0 out of range.
    EXPECT_EQ(model.alpha(8), 255);
    model.setOpaque(2);
    EXPECT_TRUE(model.isOpaque(2));
    model.setAlpha(5, 9);
    EXPECT_EQ(model.alpha(5), 9);

    // Alphas are not compared; colours are.
    RgbPaletteModel other(8, c);
    other.setAlpha(0, 0);
    EXPECT_TRUE(other == model);
    RgbColor d[8];
    std::copy(c, c + 8, d);
    // Only the last entry changes, so the comparison has to run through all eight.
    d[7] = RgbColor(1, 1, 1);
    EXPECT_FALSE(RgbPaletteModel(8, d) == model);
    EXPECT_TRUE(RgbPaletteModel(8, d) != model);
    EXPECT_FALSE(model == RgbModel());
}

TEST(ColorFilters, FailedConnectionsReleaseTheInput)
{
    // No conversion from a palette to 16-bit integer RGB, or from bitonal to palette-to-RGB.
    int destroyed = 0;
    // destroyed adds up over the whole test, so each step by one shows that the refused input was
    // freed once and not leaked.
    EXPECT_VELL_THROW(Rgb16iToGray(new FakeRows(RgbPaletteModel(4), Size(0, 0), &destroyed)), ImageFilterException,
                      "No valid inputs", 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_VELL_THROW(ConvertBitonalTo(new FakeRows(RgbPaletteModel(4), Size(0, 0), &destroyed), DMA::kRgbModel),
                      ImageFilterException, "No valid inputs", 1);
    EXPECT_EQ(destroyed, 2);
    EXPECT_VELL_THROW(RgbToGray(nullptr), ImageFilterException, "No valid inputs", 1);

    // A source that does not match what the filter was told: refused, input released.
    EXPECT_VELL_THROW(ConvertToRgb(new FakeRows(BitonalModel(), Size(0, 0), &destroyed), DMA::kRgbGrayModel),
                      ImageFilterException, "ConvertToRgb", 2);
    EXPECT_EQ(destroyed, 3);
    // The type passed in matches the input here, but 8-bit RGB is not a source this filter
    // accepts.
    EXPECT_VELL_THROW(ConvertToRgb10(new FakeRows(RgbModel(), Size(0, 0), &destroyed), DMA::kRgbModel),
                      ImageFilterException, "ConvertToRgb10", 2);
    EXPECT_EQ(destroyed, 4);
    // Gray input is right for this filter; the 16-bit integer target is what it refuses.
    EXPECT_VELL_THROW(ConvertGrayTo(new FakeRows(RgbGrayModel(), Size(0, 0), &destroyed), DMA::kRgbModel16i),
                      ImageFilterException, "ConvertGrayTo", 2);
    EXPECT_EQ(destroyed, 5);

    // The half-float to RGB filter refuses other inputs before taking them over.
    FakeRows gray(RgbGrayModel(), Size(0, 0), &destroyed);
    // The input is a stack object, so a constructor that took it over before throwing would delete
    // it; the count staying at 5 rules that out.
    EXPECT_EQ(VellTest::text(VellTest::caught<VELLException>([&] { Rgb16fToRgb8 f(&gray); })->getMessage()),
              "RgbModel16f::constructor invalid input");
    EXPECT_EQ(destroyed, 5);
}

TEST(ColorFilters, OutputModelsCarryAlphas)
{
    // A gray model with one transparent level converts to RGB with alpha; an opaque one without.
    RgbGrayModel gray;
    // Bits used tell whether alpha is carried: 24 without, 32 with.
    EXPECT_EQ(ConvertGrayTo(new FakeRows(gray, Size(0, 0)), DMA::kRgbModel).dataModel()->bitsUsedPerPixel(), 24);
    gray.setTransparent(0);
    EXPECT_EQ(ConvertGrayTo(new FakeRows(gray, Size(0, 0)), DMA::kRgbModel).dataModel()->bitsUsedPerPixel(), 32);

    // Gray to palette: index v is gray v with the alpha of level v.
    ConvertGrayTo toPalette(new FakeRows(gray, Size(0, 0)), DMA::kRgbPaletteModel);
    // A reference cast throws if the output model has another class, so a wrong model fails the
    // test here.
    auto const& palette = dynamic_cast<RgbPaletteModel const&>(*toPalette.dataModel());
    EXPECT_EQ(palette.numEntries(), 256);
    EXPECT_TRUE(palette.isTransparent(0));
    RgbColor entry[1];
    palette.getEntries(9, 1, entry);
    EXPECT_EQ(entry[0].word(), 0xff090909u);

    // Gray to bitonal takes the alphas of levels 0 and 255.
    gray.setAlpha(255, 44);
    ConvertGrayTo toBitonal(new FakeRows(gray, Size(0, 0)), DMA::kBitonalModel);
    auto const& bitonal = dynamic_cast<BitonalModel const&>(*toBitonal.dataModel());
    // Bit 0 takes the alpha of level 0, made transparent above, and bit 1 that of level 255.
    EXPECT_EQ(bitonal.alpha(0), 0);
    EXPECT_EQ(bitonal.alpha(1), 44);
    GrayToBitonal alsoBitonal(new FakeRows(gray, Size(0, 0)));
    EXPECT_EQ(dynamic_cast<BitonalModel const&>(*alsoBitonal.dataModel()).alpha(1), 44);

    // A palette of opaque red and transparent white gives gray 77 and a transparent 255.
    RgbColor const two[2] = {RgbColor(255, 0, 0, 255), RgbColor(255, 255, 255, 0)};
    ConvertPaletteTo paletteToGray(new FakeRows(RgbPaletteModel(2, two), Size(0, 0)), DMA::kRgbGrayModel);
    // Each palette entry passes its alpha to the gray level it maps to; red gives 0.299 * 255 +
    // 0.5 = 76.745, so level 77.
    auto const& levels = dynamic_cast<RgbGrayModel const&>(*paletteToGray.dataModel());
    EXPECT_TRUE(levels.isOpaque(77));
    EXPECT_TRUE(levels.isTransparent(255));
    ConvertToGray alsoToGray(new FakeRows(RgbPaletteModel(2, two), Size(0, 0)), DMA::kRgbPaletteModel);
    EXPECT_TRUE(dynamic_cast<RgbGrayModel const&>(*alsoToGray.dataModel()).isTransparent(255));

    // A palette with a transparent entry converts to RGB with alpha.
    RgbColor sixteen[16];
    for (RgbColor& c : sixteen)
        c = RgbColor(1, 2, 3, 255);
    EXPECT_EQ(ConvertPaletteTo(new FakeRows(RgbPaletteModel(16, sixteen), Size(0, 0)), DMA::kRgbModel)
                  .dataModel()
                  ->bitsUsedPerPixel(),
              24);
    // One transparent entry among the sixteen is enough to switch the output from 24 to 32 bits.
    sixteen[5].setAlpha(0);
    EXPECT_EQ(ConvertPaletteTo(new FakeRows(RgbPaletteModel(16, sixteen), Size(0, 0)), DMA::kRgbModel)
                  .dataModel()
                  ->bitsUsedPerPixel(),
              32);

    // Bitonal to palette and gray carry the alphas of black and white.
    BitonalModel b;
    // White is bit 1, index 1 in the palette and level 255 in gray, so its alpha has to move with
    // it.
    b.setAlpha(1, 0);
    ConvertBitonalTo bitonalToPalette(new FakeRows(b, Size(0, 0)), DMA::kRgbPaletteModel);
    auto const& two2 = dynamic_cast<RgbPaletteModel const&>(*bitonalToPalette.dataModel());
    EXPECT_EQ(two2.numEntries(), 2);
    EXPECT_TRUE(two2.isTransparent(1));
    ConvertBitonalTo bitonalToGray(new FakeRows(b, Size(0, 0)), DMA::kRgbGrayModel);
    EXPECT_TRUE(dynamic_cast<RgbGrayModel const&>(*bitonalToGray.dataModel()).isTransparent(255));

    // Gray to a palette: 256 opaque grays, whatever the gray alphas.
    ConvertToPalette grayToPalette(new FakeRows(gray, Size(0, 0)), DMA::kRgbGrayModel);
    // Level 0 of gray is still transparent at this point, so an opaque entry 0 shows that the
    // alphas were left behind, unlike with ConvertGrayTo above.
    auto const& grays = dynamic_cast<RgbPaletteModel const&>(*grayToPalette.dataModel());
    EXPECT_EQ(grays.numEntries(), 256);
    EXPECT_TRUE(grays.isOpaque(0));

    // The output models of the wide conversions.
    EXPECT_EQ(ConvertGray16iTo(new FakeRows(RgbGrayModel16i(), Size(0, 0)), DMA::kRgbModel16i)
                  .dataModel()
                  ->bitsUsedPerPixel(),
              48);
    EXPECT_EQ(ConvertToRgb5b(new FakeRows(BitonalModel(), Size(0, 0)), DMA::kBitonalModel).dataModel()->channelOrder(),
              DMA::kBlueFirst);
    // The source's bits used decide: 48 bits hold no alpha and give 24, the default 64 gives 32.
    EXPECT_EQ(Rgb16fToRgb8(new FakeRows(RgbModel16f(48), Size(0, 0))).dataModel()->bitsUsedPerPixel(), 24);
    EXPECT_EQ(Rgb16fToRgb8(new FakeRows(RgbModel16f(), Size(0, 0))).dataModel()->bitsUsedPerPixel(), 32);
}

} // namespace
