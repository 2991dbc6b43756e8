// Oriented rotation: the split of an angle into an orientation and a small rest against a model,
// the eight orientations against an index model, the model conversion in front, and the
// rotation factory's quarter turns.
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/Orient.h"
#include "Vell/OrientedRotate.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/Rotate.h"
#include "Vell/Transforms.h"

#include "RotateFixtures.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::Raster;

namespace {

// Tests that build providers and filters use this fixture for its session; the OrientationSplit
// tests are plain arithmetic and do without it.
class OrientedRotating : public VellTest::SessionTest {};

using VellTest::kPi;

// The four bytes are copied as they lie in memory, so the first channel is the lowest byte on a
// little-endian machine: 0x11223344 gives 0x44, 0x33, 0x22, 0x11. A small value such as 9 ends up
// in the first byte there, where a gray level is read.
ImagePixel pixel32(DataModelAttributes::PixelType type, std::uint32_t value)
{
    ImagePixel p(type);
    std::memcpy(p.data(), &value, 4);
    return p;
}

// The input pixel that output pixel (column j, row i) shows when read in orientation o: numpy's
// flips and quarter turns written as index maps (6 turns a quarter clockwise, 5 anticlockwise).
void orientedSource(Orientation o, int w, int h, int i, int j, int& x, int& y)
{
    // In the four column cases the output is h wide and w high, so i runs over the input's columns
    // and j over its rows. For a 3 x 2 input, kColumnsLeftTopToBottom at i = 0, j = 0 reads x = 2,
    // y = 0: the top right corner comes out top left.
    switch (o) {
    case kRowsDownLeftToRight: x = j, y = i; break;
    case kRowsDownRightToLeft: x = w - 1 - j, y = i; break;
    case kRowsUpLeftToRight: x = j, y = h - 1 - i; break;
    case kRowsUpRightToLeft: x = w - 1 - j, y = h - 1 - i; break;
    case kColumnsRightTopToBottom: x = i, y = j; break;
    case kColumnsLeftTopToBottom: x = w - 1 - i, y = j; break;
    case kColumnsRightBottomToTop: x = i, y = h - 1 - j; break;
    case kColumnsLeftBottomToTop: x = w - 1 - i, y = h - 1 - j; break;
    }
}

// The count of output pixels that differ from the index model, or -1 for a wrong size.
long long differences(RowProviderInterface& turned, Raster const& input, Orientation o, int stride)
{
    int const w = input.width;
    int const h = input.height;
    Size const expected = exchangesWidthAndHeight(o) ? Size(h, w) : Size(w, h);
    // The size has to be settled before the loop, because the offsets into the output are computed
    // from the expected width and height. With another size they would point at the wrong pixels
    // or past the end.
    if (turned.size() != expected)
        return -1;
    Bytes const out = VellTest::pixelsOf(turned);
    long long wrong = 0;
    for (int i = 0; i < expected.height; ++i)
        for (int j = 0; j < expected.width; ++j) {
            int x = 0;
            int y = 0;
            orientedSource(o, w, h, i, j, x, y);
            // The output is indexed as packed rows of width * stride bytes, while each input row
            // is a buffer of its own that may be longer. A pixel counts once, however many of its
            // bytes differ.
            wrong += std::memcmp(out.data() + (static_cast<std::size_t>(i) * expected.width + j) * stride,
                                 input.rows[static_cast<std::size_t>(y)].data() + static_cast<std::size_t>(x) * stride,
                                 static_cast<std::size_t>(stride)) != 0;
        }
    return wrong;
}

// The split by a model of its own: the rotated x axis's nearest axis gives the orientation, the
// rest of the angle (within a quarter of pi) the small angle. At odd multiples of 45 degrees
// either neighbour may win.
TEST(OrientationSplit, EveryFiveDegreesMatchesTheModel)
{
    for (int degrees = -360; degrees <= 360; degrees += 5) {
        SCOPED_TRACE(degrees);
        double const angle = degrees * kPi / 180.0;
        Orientation o = kRowsDownLeftToRight;
        // 99 lies far outside the range of a small angle, so a call that leaves the result unset
        // fails the comparison below.
        double small = 99.0;
        OrientedRotate::getOrientationAndSmallAngle(angle, o, small);
        // The remainder keeps the sign of a negative angle in C++, hence the added turn: -90 gives
        // -90, then 270, and the last remainder leaves it at 270. For 90 the sum is 450, which
        // comes back to 90.
        int const quarter = ((degrees % 360) + 360) % 360;
        auto expect = [&](int turns) {
            static Orientation const byTurns[4] = {kRowsDownLeftToRight, kColumnsRightBottomToTop, kRowsUpRightToLeft,
                                                   kColumnsLeftTopToBottom};
            // The rest is taken from the nearest quarter turn, and just below a full turn it has
            // to wrap. 350 degrees belongs to 0 turns, so the difference of 350 degrees exceeds
            // half a turn and becomes -10.
            double rest = (quarter - 90.0 * turns) * kPi / 180.0;
            if (rest > kPi)
                rest -= 2 * kPi;
            return std::make_pair(byTurns[turns % 4], rest);
        };
        // Adding 44 before the integer division rounds to the nearest quarter and sends ties down:
        // 45 gives 89 / 90 = 0 and 50 gives 94 / 90 = 1. From 316 degrees up the quotient is 4,
        // which the remainder turns back into 0.
        auto const nearest = expect(((quarter + 44) / 90) % 4);
        if (quarter % 90 == 45) {
            // Adding 46 sends the tie up instead: 45 gives 91 / 90 = 1 with a rest of -45 degrees,
            // where the lower neighbour has 0 turns and +45. Orientation and rest must come from
            // the same neighbour, so the two are tested as pairs.
            auto const other = expect(((quarter + 46) / 90) % 4);
            bool const either = (o == nearest.first && std::fabs(small - nearest.second) < 1e-9) ||
                                (o == other.first && std::fabs(small - other.second) < 1e-9);
            EXPECT_TRUE(either) << o << " " << small;
            continue;
        }
        EXPECT_EQ(o, nearest.first);
        EXPECT_NEAR(small, nearest.second, 1e-9);
    }
}

TEST(OrientationSplit, AxesGiveMirrorsAndTies)
{
    // Two axes can describe a mirror, which a single angle cannot: x (1, 0) with y (0, -1) flips
    // the rows and leaves no rest. The axes need not have unit length. For x (3, -1) the nearest
    // axis is the positive horizontal one, and the rest is -atan(1 / 3), about -18.4 degrees.
    struct Case {
        Vector2d x, y;
        Orientation o;
        double small;
    } const cases[] = {
        {Vector2d(1, 0), Vector2d(0, 1), kRowsDownLeftToRight, 0.0},
        {Vector2d(1, 0), Vector2d(0, -1), kRowsUpLeftToRight, 0.0},
        {Vector2d(-1, 0), Vector2d(0, 1), kRowsDownRightToLeft, 0.0},
        {Vector2d(0, 1), Vector2d(1, 0), kColumnsRightTopToBottom, 0.0},
        {Vector2d(0, -1), Vector2d(-1, 0), kColumnsLeftBottomToTop, 0.0},
        // Equal components keep the horizontal axis.
        {Vector2d(2, 2), Vector2d(-2, 2), kRowsDownLeftToRight, kPi / 4},
        {Vector2d(3, -1), Vector2d(1, 3), kRowsDownLeftToRight, -std::atan(1.0 / 3.0)},
    };
    for (Case const& c : cases) {
        Orientation o = kRowsDownLeftToRight;
        double small = 99.0;
        OrientedRotate::getOrientationAndSmallAngle(c.x, c.y, o, small);
        EXPECT_EQ(o, c.o) << c.x.x << "," << c.x.y;
        EXPECT_NEAR(small, c.small, 1e-12) << c.x.x << "," << c.x.y;
    }
}

// At a small angle of 0 the output is the input read in the orientation, for gray and RGBA.
TEST_F(OrientedRotating, EveryOrientationEqualsTheIndexModel)
{
    // Both rasters have unequal sides, one wide and one tall, so a missing exchange of width and
    // height shows up as a wrong size.
    Raster const gray = VellTest::grayRaster(45, 29, 5);
    Raster const rgba = VellTest::rgbaRaster(31, 52, 6);
    for (int o = 0; o < 8; ++o)
        for (Raster const* r : {&gray, &rgba}) {
            SCOPED_TRACE(std::to_string(o) + " " + std::to_string(r->width));
            bool const isGray = r == &gray;
            // The fill pixel has to be of the raster's own type. It cannot show in the output, as
            // a rotation by 0 leaves no corners to fill.
            OrientedRotate turned(VellTest::rowsOf(*r), static_cast<Orientation>(o), 0.0,
                                  pixel32(isGray ? DataModelAttributes::kPixelGray : DataModelAttributes::kPixelRgba,
                                          0),
                                  Rotate::kInterpolated, false, false);
            EXPECT_EQ(differences(turned, *r, static_cast<Orientation>(o), isGray ? 1 : 4), 0);
        }
}

// With a small angle the output is the oriented input rotated, and the maps are the rotation's.
TEST_F(OrientedRotating, SmallAngleRotatesTheOrientedInput)
{
    Raster const rgba = VellTest::rgbaRaster(40, 27, 7);
    ImagePixel const fill = pixel32(DataModelAttributes::kPixelRgba, 0x11223344u);
    // Each of the two filters gets a provider of its own, since both are read to the end. The
    // reference builds the same result from its parts: Orient in front, then Rotate with the same
    // angle, fill and flags.
    OrientedRotate turned(VellTest::rowsOf(rgba), kColumnsLeftTopToBottom, 0.2, fill, Rotate::kInterpolated, true,
                          false);
    Rotate reference(new Orient(VellTest::rowsOf(rgba), kColumnsLeftTopToBottom), 0.2, fill, Rotate::kInterpolated,
                     true, false);
    ASSERT_EQ(turned.size(), reference.size());
    Point2d p(7.5, 3.25);
    // transform() changes its argument in place, so each filter works on its own copy of the same
    // starting point.
    Point2d q = p;
    turned.transform(p);
    reference.transform(q);
    EXPECT_EQ(p, q);
    Offset o(11, 2);
    Offset r = o;
    turned.transform(o);
    reference.transform(r);
    EXPECT_EQ(o, r);
    EXPECT_TRUE(VellTest::pixelsOf(turned) == VellTest::pixelsOf(reference));
}

TEST_F(OrientedRotating, ConvertModelBringsRowsToWhatTheShearsRead)
{
    // The two gray models differ just in the alpha of level 3. Alpha 0 together with the
    // transparency flag asks for 32-bit RGB, while alpha 128 stays 8-bit gray even with the flag
    // set.
    RgbGrayModel clearLevel;
    clearLevel.setAlpha(3, 0);
    RgbGrayModel halfLevel;
    halfLevel.setAlpha(3, 128);
    DataModel const plain16(DataModelAttributes::kDataTypeSigned, DataModelAttributes::kBits16, 16);
    struct Case {
        char const* name;
        DataModel const* model;
        bool transparency;
        DataModelAttributes::DataModelType type;
        DataModelAttributes::BitsPerPixel bits;
    } const cases[] = {
        {"bitonal", nullptr, false, DataModelAttributes::kRgbGrayModel, DataModelAttributes::kBits8},
        {"gray with a clear level", &clearLevel, true, DataModelAttributes::kRgbModel, DataModelAttributes::kBits32},
        {"the same without transparency", &clearLevel, false, DataModelAttributes::kRgbGrayModel,
         DataModelAttributes::kBits8},
        {"a level half clear is not clear", &halfLevel, true, DataModelAttributes::kRgbGrayModel,
         DataModelAttributes::kBits8},
        {"24-bit RGB", nullptr, false, DataModelAttributes::kRgbModel, DataModelAttributes::kBits32},
        {"palette", nullptr, false, DataModelAttributes::kRgbModel, DataModelAttributes::kBits32},
        {"plain 16-bit", &plain16, false, DataModelAttributes::kPlainDataModel, DataModelAttributes::kBits16},
    };
    BitonalModel const bitonal;
    RgbModel const rgb24(24);
    RgbPaletteModel const palette(256);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        DataModel const* model = c.model;
        // The entries without a model are resolved here: a gray result means the bitonal input,
        // and of the RGB results the name tells the palette from 24-bit RGB. A new entry with a
        // null model has to fit this choice.
        if (model == nullptr)
            model = c.type == DataModelAttributes::kRgbGrayModel ? static_cast<DataModel const*>(&bitonal)
                    : std::string(c.name) == "palette"           ? static_cast<DataModel const*>(&palette)
                                                                 : &rgb24;
        auto* rows = new VellTest::FakeRows(*model, Size(5, 3));
        ConvertModel converted(rows, c.transparency);
        EXPECT_EQ(converted.dataModel()->dataModelType(), c.type);
        EXPECT_EQ(converted.dataModel()->bitsPerPixel(), c.bits);
        EXPECT_EQ(converted.size(), Size(5, 3));
        // All three rows are still to come, so building the conversion uses up none of them.
        EXPECT_EQ(converted.rowsRemaining(), 3);
    }
}

// A gray image whose level 0 is clear, with transparency, is rotated as RGBA and keeps its alpha.
TEST_F(OrientedRotating, ClearGrayLevelsAreRotatedAsRgba)
{
    Raster input = VellTest::grayRaster(20, 12, 8);
    // The model is changed in place through the raster's pointer, and this has to happen before
    // rowsOf() hands the raster to the filter, which looks for clear levels when it is built.
    dynamic_cast<RgbGrayModel const&>(*input.model).setAlpha(0, 0);
    for (int x = 0; x < 20; ++x)
        VellTest::put<std::uint8_t>(input, x, 5, 0);
    // The fill is given in the gray input's pixel type although the output is RGBA.
    OrientedRotate turned(VellTest::rowsOf(input), kRowsUpLeftToRight, 0.0, pixel32(DataModelAttributes::kPixelGray, 9),
                          Rotate::kRounded, true, false);
    // The test stops here on any other model, because the offsets below count four bytes a pixel
    // with alpha as the fourth.
    ASSERT_EQ(turned.dataModel()->dataModelType(), DataModelAttributes::kRgbModel);
    Bytes const out = VellTest::pixelsOf(turned);
    // Row 5 comes out as row 6 (12 - 1 - 5), transparent.
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(out[(6u * 20 + x) * 4 + 3], 0) << x;
    // Output row 0 is input row 11, which was not overwritten with level 0, so its first pixel
    // must come out opaque.
    EXPECT_EQ(out[(0u * 20) * 4 + 3], 255);
}

TEST_F(OrientedRotating, Refusals)
{
    Raster const gray = VellTest::grayRaster(6, 4, 9);
    ImagePixel const fill = pixel32(DataModelAttributes::kPixelGray, 0);
    struct Case {
        char const* name;
        // The orientation is kept as an int so that the table can hold 8 and -1, just outside the
        // eight values; the cast happens at the call.
        int orientation;
        double angle;
        char const* message;
    } const cases[] = {
        {"nan", 0, std::nan(""), "OrientedRotate: the angle is not finite"},
        {"inf", 4, std::numeric_limits<double>::infinity(), "OrientedRotate: the angle is not finite"},
        {"orientation 8", 8, 0.1, "OrientedRotate: orientation outside 0 to 7"},
        {"orientation -1", -1, 0.1, "OrientedRotate: orientation outside 0 to 7"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter rises when the provider is deleted. A constructor that throws must leave it
        // at 0 and pull no row: the caller still owns the provider, and the delete at the end of
        // the loop would otherwise be a second one.
        int destroyed = 0;
        auto* rows = new VellTest::FakeRows(*gray.model, Size(6, 4), &destroyed);
        EXPECT_VELL_THROW(OrientedRotate(rows, static_cast<Orientation>(c.orientation), c.angle, fill,
                                         Rotate::kInterpolated, false, false),
                          ImageFilterException, c.message, ImageFilterException::kInvalidInput);
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(rows->pulled(), 0);
        delete rows;
    }
    // Angle and orientation are in order here, so the refusal comes from the model alone. It
    // carries Rotate's message and kNoValidInputs, not kInvalidInput as the cases above do, and
    // ownership again stays with the caller.
    int destroyed = 0;
    auto* wide = new VellTest::FakeRows(RgbModel16i(), Size(6, 4), &destroyed);
    EXPECT_VELL_THROW(OrientedRotate(wide, kRowsDownLeftToRight, 0.1, fill, Rotate::kInterpolated, false, false),
                      ImageFilterException, "Rotate: no horizontal shear reads the input's model",
                      ImageFilterException::kNoValidInputs);
    EXPECT_EQ(destroyed, 0);
    delete wide;
}

// Quarter turns through the factory: an orientation (read whole at once) and a Rotate by 0;
// angle 0 streams, Rotate straight over the input.
TEST_F(OrientedRotating, FactoryQuarterTurnsEqualTheIndexModel)
{
    Raster const rgba = VellTest::rgbaRaster(23, 14, 10);
    // Positive quarters turn clockwise. The last two entries check the wrap: -1 equals 3 quarters
    // and 4 equals none.
    struct Case {
        int quarters;
        Orientation o;
    } const cases[] = {{0, kRowsDownLeftToRight},
                       {1, kColumnsRightBottomToTop},
                       {2, kRowsUpRightToLeft},
                       {3, kColumnsLeftTopToBottom},
                       {-1, kColumnsLeftTopToBottom},
                       {4, kRowsDownLeftToRight}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.quarters);
        int destroyed = 0;
        auto* rows = new VellTest::FakeRows(*rgba.model, Size(rgba.width, rgba.height), &destroyed);
        rows->setRows(rgba.rows);
        rows->setSpanInfo(false);
        // A multiple of kPi / 2 is rounded, and its cosine is about 6e-17 where 0 is meant. The
        // bytes are compared exactly below, so such a tiny rest must not change a pixel.
        std::unique_ptr<RowProviderInterface> turned(newRotateFilter(
            rows, c.quarters * kPi / 2, pixel32(DataModelAttributes::kPixelRgba, 0), Shear::kInterpolated, false,
            false));
        ASSERT_NE(turned, nullptr);
        EXPECT_NE(dynamic_cast<Rotate*>(turned.get()), nullptr);
        // The counter is read while the result is still alive. 1 means the input was read and
        // deleted inside the factory call; 0 means the Rotate still holds it and pulls from it
        // later.
        EXPECT_EQ(destroyed, c.o == kRowsDownLeftToRight ? 0 : 1) << "an orientation copies the input first";
        EXPECT_EQ(differences(*turned, rgba, c.o, 4), 0);
    }
}

TEST_F(OrientedRotating, FactoryRefusalsLeaveTheInput)
{
    Raster const gray = VellTest::grayRaster(6, 4, 11);
    ImagePixel const fill = pixel32(DataModelAttributes::kPixelGray, 0);
    // Where the OrientedRotate constructor throws, the factory reports a refusal with a null
    // result, starting with a null input.
    EXPECT_EQ(newRotateFilter(nullptr, 0.3, fill, Shear::kInterpolated, false, false), nullptr);
    for (double angle : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        SCOPED_TRACE(angle);
        int destroyed = 0;
        auto* rows = new VellTest::FakeRows(*gray.model, Size(6, 4), &destroyed);
        RowProviderInterface* result = newRotateFilter(rows, angle, fill, Shear::kInterpolated, false, false);
        // 1e300 is finite and so gets a filter, which has taken over the input. After the result
        // is deleted the provider must be gone exactly once, so the test must not delete it too.
        if (std::isfinite(angle)) {
            // A huge angle is still some rotation.
            ASSERT_NE(result, nullptr);
            delete result;
            EXPECT_EQ(destroyed, 1);
            continue;
        }
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(destroyed, 0);
        delete rows;
    }
    // An angle of 2.0 is about 115 degrees and needs an orientation, which would read the input
    // whole. No row pulled shows that the model is turned down before that step.
    auto* wide = new VellTest::FakeRows(RgbModel16i(), Size(6, 4));
    EXPECT_EQ(newRotateFilter(wide, 2.0, fill, Shear::kInterpolated, false, false), nullptr);
    EXPECT_EQ(wide->pulled(), 0);
    delete wide;
    // An invalid provider comes back as the result itself, with no filter around it. The
    // unique_ptr then owns it, so there is no delete here.
    auto* invalid = new VellTest::FakeRows(*gray.model, Size(6, 4));
    invalid->setValid(false);
    std::unique_ptr<RowProviderInterface> same(newRotateFilter(invalid, 2.0, fill, Shear::kInterpolated, false, false));
    EXPECT_EQ(same.get(), invalid);
}

} // namespace
