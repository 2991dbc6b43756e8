// The image view as a value: its constructors, setters and accessors, the placement queries, the
// degenerate placements that show nothing, and the bottom-up paste into caller buffers.
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/ImageView.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"

#include "RowFakes.h"
#include "TestSupport.h"
#include "ViewFixtures.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::Raster;

namespace {

using DMA = DataModelAttributes;
using VellTest::kPi;
using VellTest::kNaN;
// Serves as an axis length in the degenerate placements, which must be reported as showing
// nothing.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Every test gets a 100 x 50 image at 32 bits. The base set-up runs first because the image needs
// a session to exist in.
class Viewing : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        raster = VellTest::positionRaster(RgbModel(32), 100, 50);
        image = VellTest::imageOf(raster);
    }
    // Images go before the session.
    void TearDown() override
    {
        image.reset();
        SessionTest::TearDown();
    }

    Raster raster;
    std::unique_ptr<Image> image;
};

// Compares with a small tolerance, since axes turned by an angle carry rounding from sine and
// cosine.
void expectVector(Vector2d const& v, double x, double y)
{
    EXPECT_NEAR(v.x, x, 1e-9);
    EXPECT_NEAR(v.y, y, 1e-9);
}

TEST_F(Viewing, ConstructorsPlaceTheInputAtTheCorner)
{
    ImageView view(*image, Size(100, 50));
    EXPECT_EQ(view.output(), Size(100, 50));
    EXPECT_EQ(view.origin(), Point2d(0.0, 0.0));
    // The axes span the whole input measured in output pixels, so a fresh view has axes as long as
    // the image is wide and high, which means a scale of 1.
    expectVector(view.xAxis(), 100, 0);
    expectVector(view.yAxis(), 0, 50);
    EXPECT_EQ(view.fillColor(), Internal::getRep(image.get())->clearColor());
    EXPECT_FALSE(view.transparency());
    EXPECT_FALSE(view.returnRawData());
    EXPECT_EQ(view.rotation(), 0.0);
    // With axes equal to the input size and the origin at zero, each position maps to itself.
    EXPECT_TRUE(view.getTransformation().isEqualTo(Matrix2d()));

    ImagePixel fill(DMA::kPixelGray);
    fill.data()[0] = 77;
    // A view can be described by an input size alone. The axes follow that 30 x 20 input, not the
    // 64 x 48 output.
    ImageView rows(Size(30, 20), fill, Size(64, 48));
    EXPECT_EQ(rows.output(), Size(64, 48));
    expectVector(rows.xAxis(), 30, 0);
    expectVector(rows.yAxis(), 0, 20);
    EXPECT_EQ(rows.fillColor(), fill);
    Size size;
    Offset offset;
    Orientation orientation = kRowsDownLeftToRight;
    EXPECT_FALSE(rows.imageInView(size, offset)) << "a view without an image shows none";
    EXPECT_FALSE(rows.getInputandOrientation(offset, size, orientation));
}

// Each setter from the fresh 100 x 50 view: the axes and origin it leaves.
TEST_F(Viewing, SettersMoveTheAxesAndOrigin)
{
    struct Case {
        char const* what;
        // The argument type selects the meaning for setRotation and rotateBy: an int counts
        // quarter turns, a double is an angle in radians. One quarter takes (x, y) to (-y, x), so
        // the axes (100, 0) and (0, 50) become (0, 100) and (-50, 0); five quarters end in the
        // same place.
        std::function<void(ImageView&)> set;
        Vector2d x;
        Vector2d y;
        Point2d origin;
    } const cases[] = {
        {"a quarter turn", [](ImageView& v) { v.setRotation(1); }, Vector2d(0, 100), Vector2d(-50, 0), Point2d(0.0, 0.0)},
        {"five quarters", [](ImageView& v) { v.setRotation(5); }, Vector2d(0, 100), Vector2d(-50, 0), Point2d(0.0, 0.0)},
        {"half a turn", [](ImageView& v) { v.setRotation(2); }, Vector2d(-100, 0), Vector2d(0, -50), Point2d(0.0, 0.0)},
        {"three quarters", [](ImageView& v) { v.setRotation(3); }, Vector2d(0, -100), Vector2d(50, 0), Point2d(0.0, 0.0)},
        {"a negative count does nothing", [](ImageView& v) { v.setRotation(-1); }, Vector2d(100, 0), Vector2d(0, 50),
         Point2d(0.0, 0.0)},
        {"an angle drops the shear",
         [](ImageView& v) {
             // These axes have lengths 100 and 50 but are not at right angles: their dot product
             // is -1800 + 3200 = 1400. Setting an angle keeps the lengths and the origin and makes
             // the axes perpendicular again.
             v.setByVectors(Point2d(1.0, 2.0), Vector2d(60, 80), Vector2d(-30, 40));
             v.setRotation(kPi / 6);
         },
         Vector2d(100 * std::cos(kPi / 6), 100 * std::sin(kPi / 6)),
         Vector2d(-50 * std::sin(kPi / 6), 50 * std::cos(kPi / 6)), Point2d(1.0, 2.0)},
        {"two quarters more", [](ImageView& v) { v.rotateBy(2); }, Vector2d(-100, 0), Vector2d(0, -50), Point2d(0.0, 0.0)},
        {"turned by an angle", [](ImageView& v) { v.rotateBy(0.3); },
         Vector2d(100 * std::cos(0.3), 100 * std::sin(0.3)), Vector2d(-50 * std::sin(0.3), 50 * std::cos(0.3)),
         Point2d(0.0, 0.0)},
        {"a size keeps the directions",
         [](ImageView& v) {
             // The turn leaves axes along (0, 1) and (-1, 0); the new size changes only their
             // lengths, to 200 and 100.
             v.setRotation(1);
             v.setSize(200, 100);
         },
         Vector2d(0, 200), Vector2d(-100, 0), Point2d(0.0, 0.0)},
        {"a size over a vanishing axis multiplies it",
         [](ImageView& v) {
             // An axis this short has no dependable direction to stretch, so the size acts as a
             // factor: 1e-11 times 1e10 is 0.1. The ordinary y axis is still set to length 10,
             // where a factor would have given 500.
             v.setByVectors(Point2d(0.0, 0.0), Vector2d(1e-11, 0), Vector2d(0, 50));
             v.setSize(1e10, 10);
         },
         Vector2d(0.1, 0), Vector2d(0, 10), Point2d(0.0, 0.0)},
        {"scaled", [](ImageView& v) { v.scaleBy(1.5); }, Vector2d(150, 0), Vector2d(0, 75), Point2d(0.0, 0.0)},
        {"moved to and by",
         [](ImageView& v) {
             // moveTo is absolute and moveBy adds to it: 5.5 + 1.0 = 6.5 and -3.0 + 2.5 = -0.5.
             v.moveTo(Point2d(5.5, -3.0));
             v.moveBy(1.0, 2.5);
         },
         Vector2d(100, 0), Vector2d(0, 50), Point2d(6.5, -0.5)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh view for each case keeps the setters from building on one another.
        ImageView view(*image, Size(100, 50));
        c.set(view);
        expectVector(view.xAxis(), c.x.x, c.x.y);
        expectVector(view.yAxis(), c.y.x, c.y.y);
        EXPECT_NEAR(view.origin().x, c.origin.x, 1e-12);
        EXPECT_NEAR(view.origin().y, c.origin.y, 1e-12);
    }

    ImageView view(*image, Size(100, 50));
    view.setTransparency(true);
    view.setReturnRawData(true);
    ImagePixel fill(DMA::kPixelRgba);
    fill.data()[1] = 9;
    view.setFillColor(fill);
    EXPECT_TRUE(view.transparency());
    EXPECT_TRUE(view.returnRawData());
    EXPECT_EQ(view.fillColor(), fill);
    view.setRotation(1);
    // Set as a count of quarter turns but read back in radians, so 1 comes back as half of pi.
    EXPECT_NEAR(view.rotation(), kPi / 2, 1e-12);
}

// The transformation takes input pixel positions to the output through origin and axes.
TEST_F(Viewing, TransformationMapsTheInputsCorners)
{
    ImageView view(*image, Size(300, 300));
    // A position is scaled by the input size and applied along the axes. For (50, 25), half of
    // each axis is added to the origin: x = 40 + 60 - 10 = 90 and y = 7 + 15 + 45 = 67.
    view.setByVectors(Point2d(40.0, 7.0), Vector2d(120, 30), Vector2d(-20, 90));
    struct Corner {
        Point2d in;
        Point2d out;
    } const corners[] = {{Point2d(0.0, 0.0), Point2d(40.0, 7.0)},
                         {Point2d(100.0, 0.0), Point2d(160.0, 37.0)},
                         {Point2d(0.0, 50.0), Point2d(20.0, 97.0)},
                         {Point2d(50.0, 25.0), Point2d(90.0, 67.0)}};
    for (Corner const& c : corners) {
        Point2d const out = view.transform(c.in);
        EXPECT_NEAR(out.x, c.out.x, 1e-9);
        EXPECT_NEAR(out.y, c.out.y, 1e-9);
    }
}

// What the output shows of the image, and what the pipeline reads and in which orientation.
TEST_F(Viewing, QueriesFindTheVisibleRectangle)
{
    struct Case {
        char const* what;
        Size output;
        std::function<void(ImageView&)> set;
        bool shown;
        // The visible part is counted in image pixels, not output pixels, so halving the scale
        // still gives 100 x 50. Its sides follow the turned view: a quarter turn reports 50 x 100
        // here while the read size stays 100 x 50.
        Size inView;
        Offset inViewAt;
        Size read;
        // Where reading starts in the image. An origin at (-30, -10) pushes 30 columns and 10 rows
        // off the output, so the read starts at (30, 10) and covers 70 x 40.
        Offset readAt;
        // The order in which the pipeline takes rows or columns, which carries the mirroring and
        // quarter turns of the axes.
        Orientation orientation;
    } const cases[] = {
        {"fresh", Size(100, 50), [](ImageView&) {}, true, Size(100, 50), Offset(0, 0), Size(100, 50), Offset(0, 0),
         kRowsDownLeftToRight},
        {"origin at the output's centre", Size(100, 50), [](ImageView& v) { v.moveTo(Point2d(50.0, 25.0)); }, true,
         Size(50, 25), Offset(0, 0), Size(50, 25), Offset(0, 0), kRowsDownLeftToRight},
        {"origin up and left", Size(100, 50), [](ImageView& v) { v.moveTo(Point2d(-30.0, -10.0)); }, true,
         Size(70, 40), Offset(30, 10), Size(70, 40), Offset(30, 10), kRowsDownLeftToRight},
        {"a quarter turn", Size(50, 100),
         [](ImageView& v) {
             v.setRotation(1);
             // After the quarter turn the y axis points left and the image covers x from -50 to 0.
             // Moving the origin to 50 brings all of it into the 50-wide output.
             v.moveTo(Point2d(50.0, 0.0));
         },
         true, Size(50, 100), Offset(0, 0), Size(100, 50), Offset(0, 0), kColumnsRightBottomToTop},
        {"mirrored left to right", Size(100, 50),
         [](ImageView& v) { v.setByVectors(Point2d(100.0, 0.0), Vector2d(-100, 0), Vector2d(0, 50)); }, true,
         Size(100, 50), Offset(0, 0), Size(100, 50), Offset(0, 0), kRowsDownRightToLeft},
        {"the right half of a mirror", Size(50, 50),
         [](ImageView& v) { v.setByVectors(Point2d(50.0, 0.0), Vector2d(-100, 0), Vector2d(0, 50)); }, true,
         Size(50, 50), Offset(0, 0), Size(50, 50), Offset(0, 0), kRowsDownRightToLeft},
        {"mirrored top to bottom", Size(100, 50),
         [](ImageView& v) { v.setByVectors(Point2d(0.0, 30.0), Vector2d(100, 0), Vector2d(0, -50)); }, true,
         Size(100, 30), Offset(0, 0), Size(100, 30), Offset(0, 0), kRowsUpLeftToRight},
        {"half size", Size(100, 50), [](ImageView& v) { v.scaleBy(0.5); }, true, Size(100, 50), Offset(0, 0),
         Size(100, 50), Offset(0, 0), kRowsDownLeftToRight},
        {"output of 2 across", Size(2, 100), [](ImageView&) {}, false, Size(), Offset(), Size(), Offset(),
         kRowsDownLeftToRight},
        {"placed past the output", Size(100, 50), [](ImageView& v) { v.moveTo(Point2d(500.0, 0.0)); }, false,
         Size(), Offset(), Size(), Offset(), kRowsDownLeftToRight},
        {"an axis of length 0", Size(100, 50),
         [](ImageView& v) { v.setByVectors(Point2d(0.0, 0.0), Vector2d(0, 0), Vector2d(0, 50)); }, false, Size(),
         Offset(), Size(), Offset(), kRowsDownLeftToRight},
        {"an origin not a number", Size(100, 50), [](ImageView& v) { v.moveTo(Point2d(kNaN, 0.0)); }, false, Size(),
         Offset(), Size(), Offset(), kRowsDownLeftToRight},
        {"an infinite axis", Size(100, 50),
         [](ImageView& v) { v.setByVectors(Point2d(0.0, 0.0), Vector2d(kInfinity, 0), Vector2d(0, 50)); }, false,
         Size(), Offset(), Size(), Offset(), kRowsDownLeftToRight},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ImageView view(*image, c.output);
        c.set(view);
        // Impossible starting values, so that a refused query can be seen to leave its outputs
        // alone.
        Size size(-1, -1);
        Offset offset(-1, -1);
        ASSERT_EQ(view.imageInView(size, offset), c.shown);
        if (c.shown) {
            EXPECT_EQ(size, c.inView);
            EXPECT_EQ(offset, c.inViewAt);
        } else {
            EXPECT_EQ(size, Size(-1, -1)) << "left untouched";
        }
        // No visible case expects this orientation, so a query that forgot to set it would fail
        // the comparison.
        Orientation orientation = kColumnsLeftBottomToTop;
        size = Size(-1, -1);
        offset = Offset(-1, -1);
        // Takes the offset before the size, the reverse of imageInView. Both queries must agree on
        // whether anything is shown.
        ASSERT_EQ(view.getInputandOrientation(offset, size, orientation), c.shown);
        if (c.shown) {
            EXPECT_EQ(size, c.read);
            EXPECT_EQ(offset, c.readAt);
            EXPECT_EQ(orientation, c.orientation);
        } else {
            EXPECT_EQ(offset, Offset(-1, -1)) << "left untouched";
        }
    }
}

// A scaled size beyond the int range is refused unless the magnification is extreme both ways.
TEST_F(Viewing, OverflowNeedsAnExtremeMagnification)
{
    Size size;
    Offset offset;
    Orientation orientation = kRowsDownLeftToRight;
    ImageView stretched(*image, Size(100, 50));
    // Only x is extreme: 1e12 across 100 pixels is a magnification of 1e10, while y stays at 1.
    // The scaled width does not fit an int, and the view is refused.
    stretched.setByVectors(Point2d(0.0, 0.0), Vector2d(1e12, 0), Vector2d(0, 50));
    EXPECT_FALSE(stretched.getInputandOrientation(offset, size, orientation));
    ImageView magnified(*image, Size(100, 50));
    // Both directions are magnified by 1e11, since 1e13 / 100 and 5e12 / 50 agree. Output position
    // 0 then falls at input 3.55e12 / 1e11 = 35.5 across and 10.5 down, and the whole output lies
    // within that one pixel, hence offset (35, 10) and size 1 x 1.
    magnified.setByVectors(Point2d(-3.55e12, -1.05e12), Vector2d(1e13, 0), Vector2d(0, 5e12));
    ASSERT_TRUE(magnified.getInputandOrientation(offset, size, orientation));
    EXPECT_EQ(offset, Offset(35, 10));
    EXPECT_EQ(size, Size(1, 1));
}

TEST_F(Viewing, BottomUpPasteTakesTheProviderAlways)
{
    RgbGrayModel gray;
    // Three rows of 8 one-byte pixels. The buffer is declared before the image over it, so it
    // outlives that image.
    Bytes buffer(8 * 3, 0);
    Image target(buffer.data(), static_cast<int>(buffer.size()), 8, Size(8, 3), &gray);
    Raster rows = VellTest::blankRaster(gray, 8, 2);
    for (int x = 0; x < 8; ++x) {
        // The two source rows hold 10 to 17 and 20 to 27, so each byte in the buffer shows which
        // row and column it came from.
        VellTest::put<std::uint8_t>(rows, x, 0, static_cast<std::uint8_t>(10 + x));
        VellTest::put<std::uint8_t>(rows, x, 1, static_cast<std::uint8_t>(20 + x));
    }
    int destroyed = 0;
    // Each paste consumes its provider, so every call needs a new one. They share one counter,
    // which makes the expected number of destructions grow from call to call.
    auto watched = [&] {
        auto* provider = new VellTest::FakeRows(gray, Size(8, 2), &destroyed);
        provider->setRows(rows.rows);
        // Without span information the fake offers no partial spans, and the checks below cover
        // all 8 bytes of a row.
        provider->setSpanInfo(false);
        return provider;
    };
    // The first row lands in bytes 16 to 23, the last buffer row, and the second in bytes 8 to 15.
    // Only two rows are given, so bytes 0 to 7 stay zero.
    EXPECT_EQ(bufferedImageBottomUpPaste(&target, watched(), nullptr, false), 0);
    EXPECT_EQ(destroyed, 1);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(buffer[static_cast<std::size_t>(16 + x)], 10 + x) << "first row at the bottom";
        EXPECT_EQ(buffer[static_cast<std::size_t>(8 + x)], 20 + x);
        EXPECT_EQ(buffer[static_cast<std::size_t>(x)], 0);
    }
    // A vertical offset of 1 counts upwards from the bottom: the first row moves from byte 16 to
    // byte 8 and the second from byte 8 to byte 0.
    Offset const up(0, 1);
    EXPECT_EQ(bufferedImageBottomUpPaste(&target, watched(), &up, false), 0);
    EXPECT_EQ(buffer[8], 10);
    EXPECT_EQ(buffer[0], 20);

    // Refusals return -1 and still destroy the provider. With the two successful pastes before it,
    // this one brings the counter to 3; the tiled target and the invalid provider take it to 4 and
    // 5.
    EXPECT_EQ(bufferedImageBottomUpPaste(nullptr, watched(), nullptr, false), -1);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(bufferedImageBottomUpPaste(image.get(), watched(), nullptr, false), -1) << "a tiled image";
    EXPECT_EQ(destroyed, 4);
    VellTest::FakeRows* invalid = watched();
    invalid->setValid(false);
    EXPECT_EQ(bufferedImageBottomUpPaste(&target, invalid, nullptr, false), -1);
    EXPECT_EQ(destroyed, 5);
    // A null provider is refused with the same -1, and there is nothing to destroy.
    EXPECT_EQ(bufferedImageBottomUpPaste(&target, nullptr, nullptr, false), -1);
}

} // namespace
