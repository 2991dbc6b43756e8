// The shear factories and builders: the point maps, the class each model gets, the pipelined
// vertical shear against its point map, the shears through an image against a model of their
// whole-pixel moves, output heights, and refusals.
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/DataXShear.h"
#include "Vell/Image.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"
#include "Vell/Orient.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/ShearInterface.h"
#include "Vell/Transforms.h"
#include "Vell/XShear.h"
#include "Vell/XShearFactory.h"
#include "Vell/YShear.h"
#include "Vell/YShearBuilders.h"

#include "RotateFixtures.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::Raster;

namespace {

using DMA = DataModelAttributes;

class ShearBuilding : public VellTest::SessionTest {};

// Copies all eight bytes of value in memory order, so a pixel's storage must be at least eight
// bytes whatever its type. Passing 0 gives an all-zero pixel for any type.
ImagePixel pixel64(DMA::PixelType type, std::uint64_t value)
{
    ImagePixel p(type);
    std::memcpy(p.data(), &value, 8);
    return p;
}

TEST(ShearPointMaps, WorkedPoints)
{
    // The factor is applied from the edge that keeps every shift at zero or above. A horizontal
    // 0.3 at y = 4 adds 0.3 * 4 = 1.2. A horizontal -0.5 over 10 rows counts from the last row: at
    // y = 0 it adds -0.5 * (0 - 9) = 4.5, and at y = 9 nothing. The vertical map does the same
    // with x and then adds the lift up to the next whole row: with -0.3 and width 10, (0, 0) moves
    // by 2.7 + 0.3 = 3.
    struct Case {
        bool vertical;
        Size size;
        double s;
        Point2d in;
        Point2d out;
    } const cases[] = {
        {false, Size(4, 10), 0.0, Point2d(3.0, 7.0), Point2d(3.0, 7.0)},
        {false, Size(4, 10), -0.5, Point2d(0.0, 9.0), Point2d(0.0, 9.0)},
        {false, Size(4, 10), -0.5, Point2d(0.0, 0.0), Point2d(4.5, 0.0)},
        {false, Size(4, 10), 0.3, Point2d(3.0, 4.0), Point2d(4.2, 4.0)},
        {true, Size(10, 5), 0.0, Point2d(3.0, 2.0), Point2d(3.0, 2.0)},
        // K = 4 + 2.7: the bottom edge lifted by ceil(K) - K = 0.3.
        {true, Size(10, 5), 0.3, Point2d(9.0, 0.0), Point2d(9.0, 3.0)},
        {true, Size(10, 5), 0.3, Point2d(0.0, 0.0), Point2d(0.0, 0.3)},
        {true, Size(10, 5), -0.3, Point2d(0.0, 0.0), Point2d(0.0, 3.0)},
        {true, Size(10, 5), -0.3, Point2d(9.0, 4.0), Point2d(9.0, 4.3)},
        {true, Size(5, 20), 1.0, Point2d(4.0, 2.0), Point2d(4.0, 6.0)},
    };
    for (Case const& c : cases) {
        // The transforms change the point in place and the table is const, so each case works on a
        // copy.
        Point2d p = c.in;
        if (c.vertical)
            ShearInterface::yShearTransform(c.size, c.s, p);
        else
            ShearInterface::xShearTransform(c.size, c.s, p);
        // The expected values are decimal fractions that doubles hold only approximately, hence a
        // tolerance instead of equality.
        EXPECT_NEAR(p.x, c.out.x, 1e-12) << c.vertical << " " << c.s << " " << c.in.x << "," << c.in.y;
        EXPECT_NEAR(p.y, c.out.y, 1e-12) << c.vertical << " " << c.s << " " << c.in.x << "," << c.in.y;
    }
}

// The pipelined shear given -f lands every pixel where yShearTransform with f puts it: one marked
// pixel per column, found again in the output.
TEST_F(ShearBuilding, PipelinedShearRealisesThePointMap)
{
    // With 11 columns the factors 0.75, -1.25 and 0.25 give extents of 7.5, 12.5 and 2.5 rows, so
    // the map lifts by half a row and some points fall exactly between two output rows. The other
    // factors give whole extents and no lift.
    for (double f : {0.3, -0.3, 0.75, -1.25, 0.25, 2.0}) {
        SCOPED_TRACE(f);
        int const w = 11;
        int const h = 7;
        Raster marked = VellTest::blankRaster(RgbGrayModel(), w, h);
        // One mark goes into each column, so a hit in an output column can only be that column's
        // mark. As 3 and 7 share no factor, the marks run through all seven rows: 0, 3, 6, 2, 5,
        // 1, 4, then again from 0.
        for (int x = 0; x < w; ++x)
            VellTest::put<std::uint8_t>(marked, x, (3 * x) % h, 255);
        // The rounded quality is needed because the search below looks for exactly 255;
        // interpolation could mix a mark with the zero fill and leave no such value.
        std::unique_ptr<RowProviderInterface> shear(newPipelinedYShear(
            VellTest::rowsOf(marked), -f, pixel64(DMA::kPixelGray, 0), Shear::kRounded, false));
        ASSERT_NE(shear, nullptr);
        Size const out = shear->size();
        Bytes const pixels = VellTest::pixelsOf(*shear);
        for (int x = 0; x < w; ++x) {
            // If the mark is lost, -1 stays and the comparison fails, because the mapped row is
            // never below 0 and so lies at least 1 away.
            int found = -1;
            for (int y = 0; y < out.height; ++y)
                if (pixels[static_cast<std::size_t>(y) * w + x] == 255)
                    found = y;
            Point2d p(x, (3 * x) % h);
            ShearInterface::yShearTransform(Size(w, h), f, p);
            // A rounded shear can miss the exact position by up to half a row. With f = 0.75 the
            // mark at (0, 0) maps to y = 0.5, so both row 0 and row 1 are accepted.
            EXPECT_NEAR(found, p.y, 0.5) << "column " << x;
        }
    }
}

// One row of the table: a model, the two flags handed to the factories and the exact class
// expected back. The raw flag reaches the horizontal factory only, as the pipelined one has no
// such parameter.
struct Made {
    char const* name;
    // Makes a new model on each call; the loop takes ownership of the result, so a case must
    // return a heap object and never a shared one.
    std::function<DataModel*()> model;
    bool transparency;
    bool raw;
    // Expected class of the X and of the pipelined Y shear, interpolated; null for none.
    std::type_info const* x;
    std::type_info const* y;
};

TEST_F(ShearBuilding, EachModelGetsItsShear)
{
    // Makes a gray model with one level given its own alpha. An alpha of 254 at a single level is
    // enough to move gray to the Rgb classes, but only when transparency is asked for; without the
    // flag the Gray classes remain.
    auto grayWith = [](int level, std::uint8_t alpha) {
        return [level, alpha]() {
            auto* g = new RgbGrayModel;
            g->setAlpha(level, alpha);
            return static_cast<DataModel*>(g);
        };
    };
    auto plain = [](DMA::DataType type, DMA::BitsPerPixel bits, int used) {
        return [=]() { return new DataModel(type, bits, used); };
    };
    // Gray, bitonal, RGB and palette models get a shear in both directions. The 16-bit and 32-bit
    // data models get a horizontal one only, and their null in the last column means the pipelined
    // vertical factory must refuse them. The last four rows are refused in both directions.
    Made const cases[] = {
        {"gray", grayWith(0, 255), false, false, &typeid(GrayXShearInterpolated), &typeid(GrayYShearInterpolated)},
        {"gray with 254, transparency", grayWith(9, 254), true, false, &typeid(RgbXShearInterpolated),
         &typeid(RgbYShearInterpolated)},
        {"gray with 254, no transparency", grayWith(9, 254), false, false, &typeid(GrayXShearInterpolated),
         &typeid(GrayYShearInterpolated)},
        {"bitonal", [] { return new BitonalModel; }, false, false, &typeid(GrayXShearInterpolated),
         &typeid(GrayYShearInterpolated)},
        {"RGB", [] { return new RgbModel(24); }, false, false, &typeid(RgbXShearInterpolated),
         &typeid(RgbYShearInterpolated)},
        {"palette", [] { return new RgbPaletteModel(256); }, true, false, &typeid(RgbXShearInterpolated),
         &typeid(RgbYShearInterpolated)},
        {"16-bit unsigned", plain(DMA::kDataTypeUnsigned, DMA::kBits16, 12), false, true,
         &typeid(Data16uXShearInterpolated), nullptr},
        {"16-bit signed", plain(DMA::kDataTypeSigned, DMA::kBits16, 16), false, false,
         &typeid(Data16sXShearInterpolated), nullptr},
        {"32-bit unsigned", plain(DMA::kDataTypeUnsigned, DMA::kBits32, 32), false, false,
         &typeid(Data32uXShearInterpolated), nullptr},
        {"32-bit signed", plain(DMA::kDataTypeSigned, DMA::kBits32, 32), false, false,
         &typeid(Data32sXShearInterpolated), nullptr},
        {"32-bit float", plain(DMA::kDataTypeFloat, DMA::kBits32, 32), false, false,
         &typeid(Data32fXShearInterpolated), nullptr},
        {"64-bit", plain(DMA::kDataTypeUnsigned, DMA::kBits64, 64), false, false, nullptr, nullptr},
        // Plain bytes that no gray model converts cannot be connected.
        {"plain 8-bit", plain(DMA::kDataTypeUnsigned, DMA::kBits8, 8), false, false, nullptr, nullptr},
        {"16-bit RGB", [] { return new RgbModel16i; }, false, false, nullptr, nullptr},
        {"float gray", [] { return new RgbGrayModel32f; }, false, false, nullptr, nullptr},
    };
    for (Made const& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DataModel> model(c.model());
        // The fill takes its type from the model under test, so a refusal in this loop cannot come
        // from a fill of the wrong pixel type.
        ImagePixel fill(model->pixelType());
        fill.setToZero();
        for (bool vertical : {false, true}) {
            // The fake rows report their destruction here, which lets the refused cases prove that
            // the factory did not delete its input.
            int destroyed = 0;
            auto* rows = new VellTest::FakeRows(*model, Size(9, 5), &destroyed);
            std::unique_ptr<RowProviderInterface> shear(
                vertical ? newPipelinedYShear(rows, 0.4, fill, Shear::kInterpolated, c.transparency)
                         : newXShearFilter(rows, 0.4, fill, Shear::kInterpolated, c.transparency, c.raw));
            std::type_info const* expected = vertical ? c.y : c.x;
            if (expected == nullptr) {
                // A refusal is a null result that leaves the rows whole: not deleted and with no
                // row pulled. Ownership therefore stays here, and the rows must be deleted by hand
                // before moving on.
                EXPECT_EQ(shear, nullptr) << vertical;
                EXPECT_EQ(destroyed, 0);
                EXPECT_EQ(rows->pulled(), 0);
                delete rows;
                continue;
            }
            ASSERT_NE(shear, nullptr) << vertical;
            // typeid of the dereferenced pointer names the dynamic class, so a rounded or
            // otherwise derived shear does not pass for the expected one as it would with
            // dynamic_cast.
            EXPECT_EQ(typeid(*shear), *expected) << vertical;
            if (!vertical) {
                // Only the horizontal size is compared here; the heights of the vertical shears
                // have a test of their own.
                EXPECT_EQ(shear->size(), xShearOutput(Size(9, 5), 0.4));
            }
        }
    }
    // Quality other than 0 gives the rounded classes.
    RgbModel const rgba(32);
    std::unique_ptr<RowProviderInterface> x(newXShearFilter(new VellTest::FakeRows(rgba, Size(4, 4)), 0.2,
                                                            pixel64(DMA::kPixelRgba, 0), Shear::kRounded, false,
                                                            false));
    EXPECT_EQ(typeid(*x), typeid(RgbXShearRounded));
    std::unique_ptr<RowProviderInterface> y(newPipelinedYShear(new VellTest::FakeRows(BitonalModel(), Size(4, 4)),
                                                               0.2, pixel64(DMA::kPixelBitonal, 0),
                                                               static_cast<Shear::Quality>(7), false));
    EXPECT_EQ(typeid(*y), typeid(GrayYShearRounded));
}

// The same rows are offered to four factories in turn, which works only because each refusal
// leaves them undeleted and unread. A factory that took them would leave the next call with a
// dangling pointer.
TEST_F(ShearBuilding, FactoriesRefuseWithoutTakingTheInput)
{
    RgbGrayModel const gray;
    ImagePixel const fill = pixel64(DMA::kPixelGray, 0);
    // 1e12 is finite but far too steep: over 9 columns it asks for about 8e12 extra rows, and over
    // 5 rows for 4e12 extra columns, neither of which fits an int.
    for (double s : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     1e12}) {
        SCOPED_TRACE(s);
        int destroyed = 0;
        auto* rows = new VellTest::FakeRows(gray, Size(9, 5), &destroyed);
        EXPECT_EQ(newXShearFilter(rows, s, fill, Shear::kInterpolated, false, false), nullptr);
        EXPECT_EQ(newPipelinedYShear(rows, s, fill, Shear::kInterpolated, false), nullptr);
        EXPECT_EQ(newYShearFilter(rows, s, fill, Shear::kInterpolated, false, false), nullptr);
        // The pointer starts as a non-null address that is no Image and is not dereferenced here.
        // Finding null afterwards proves that newYShear clears its output argument on refusal
        // instead of leaving it alone.
        Image* image = reinterpret_cast<Image*>(&destroyed);
        EXPECT_EQ(newYShear(rows, s, image, fill, Shear::kInterpolated, false, false), nullptr);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(rows->pulled(), 0);
        delete rows;
    }
    // Rows of width 0 are refused like a bad factor, and here too the caller keeps the input and
    // deletes it.
    auto* empty = new VellTest::FakeRows(gray, Size(0, 5));
    EXPECT_EQ(newXShearFilter(empty, 0.5, fill, Shear::kInterpolated, false, false), nullptr);
    EXPECT_EQ(newPipelinedYShear(empty, 0.5, fill, Shear::kInterpolated, false), nullptr);
    delete empty;
    EXPECT_EQ(newXShearFilter(nullptr, 0.5, fill, Shear::kInterpolated, false, false), nullptr);
    EXPECT_EQ(newPipelinedYShear(nullptr, 0.5, fill, Shear::kInterpolated, false), nullptr);
}

// Output heights: the pipelined shear rounds the extent up, the shears through an image round it.
TEST_F(ShearBuilding, OutputHeights)
{
    // The last two fields are the rows added to the input height, from the extent (w - 1) * |s|.
    // Width 5 at 0.1 gives 0.4: one row when rounded up, none when rounded. Width 11 at 0.25 gives
    // 2.5, where the half goes up, so both add 3. The sign of s makes no difference.
    struct Case {
        int w;
        double s;
        int pipelined, tiled;
    } const cases[] = {
        {5, 0.1, 1, 0},
        {10, 0.3, 3, 3},
        {11, 0.25, 3, 3},
        {11, -0.25, 3, 3},
        {4, 0.0, 0, 0},
    };
    DataModel const plain16(DMA::kDataTypeUnsigned, DMA::kBits16, 16);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.s);
        int const h = 6;
        Raster const gray = VellTest::grayRaster(c.w, h, 1);
        ImagePixel const fill = pixel64(DMA::kPixelGray, 0);
        std::unique_ptr<RowProviderInterface> pipelined(
            newPipelinedYShear(VellTest::rowsOf(gray), c.s, fill, Shear::kInterpolated, false));
        EXPECT_EQ(pipelined->size(), Size(c.w, h + c.pipelined));
        TiledYShear tiled(VellTest::rowsOf(gray), c.s, fill, false, false);
        EXPECT_EQ(tiled.size(), Size(c.w, h + c.tiled));
        // Before any row is pulled, the rows remaining equal the whole output height.
        EXPECT_EQ(tiled.rowsRemaining(), h + c.tiled);
        Image* image = nullptr;
        std::unique_ptr<RowProviderInterface> copied(
            newYShear(VellTest::rowsOf(gray), c.s, image, fill, Shear::kInterpolated, false, false));
        // The intermediate image comes back through the reference argument and belongs to the
        // caller, separately from the rows returned.
        std::unique_ptr<Image> owned(image);
        EXPECT_EQ(copied->size(), Size(c.w, h + c.tiled));
        // The factory sends raw plain data through an image.
        std::unique_ptr<RowProviderInterface> viaImage(newYShearFilter(new VellTest::FakeRows(plain16, Size(c.w, h)), c.s,
                                                                       pixel64(DMA::kPixel16, 0), Shear::kRounded,
                                                                       false, true));
        ASSERT_NE(viaImage, nullptr);
        // The class shows which route the factory took, and the height follows from it: for width
        // 5 at 0.1 this route gives 6 rows, while the streamed one below gives 7.
        EXPECT_NE(dynamic_cast<DeadmanImageRowProvider*>(viaImage.get()), nullptr);
        EXPECT_EQ(viaImage->size(), Size(c.w, h + c.tiled));
        // ... and streams 8-bit gray whatever raw says.
        std::unique_ptr<RowProviderInterface> streamed(
            newYShearFilter(VellTest::rowsOf(gray), c.s, fill, Shear::kRounded, false, true));
        EXPECT_NE(dynamic_cast<YShear*>(streamed.get()), nullptr);
        EXPECT_EQ(streamed->size(), Size(c.w, h + c.pipelined));
    }
}

// Output pixel (x, y) of a shear through an image is input pixel (x, y - (W' - h) + d_x), d_x the
// whole-pixel shift of row x of a horizontal shear by -s over w rows; the fill elsewhere.
Bytes throughImageModel(Raster const& in, int stride, double s, std::vector<unsigned char> const& fill)
{
    int const w = in.width;
    int const h = in.height;
    int const grown = h + tiledYShearGrowth(w, s);
    Bytes out(static_cast<std::size_t>(w) * grown * stride);
    for (int x = 0; x < w; ++x) {
        // Columns are counted from the left when -s is zero or positive and from the right
        // otherwise, which keeps -s * t at or above 0. With w = 11 and s = 0.25, column 0 has t =
        // -10 and a product of 2.5, and column 10 has 0.
        double const t = -s >= 0.0 ? x : x - (w - 1.0);
        // Adding 0.5 before the floor rounds halves up, so 2.5 becomes a shift of 3. The same rule
        // must hold in the growth, or the most shifted column would not reach the output's edge.
        int const shift = static_cast<int>(std::floor(-s * t + 0.5));
        for (int y = 0; y < grown; ++y) {
            // Continuing with h = 6 and a growth of 3: column 0 reads from = y - 3 + 3, so it
            // starts at output row 0, while column 10 reads from = y - 3, so its first three rows
            // are fill.
            int const from = y - (grown - h) + shift;
            unsigned char* p = out.data() + (static_cast<std::size_t>(y) * w + x) * stride;
            // A source row outside the input occurs above or below the moved column, and both ends
            // take the fill.
            if (from < 0 || from >= h)
                std::memcpy(p, fill.data(), static_cast<std::size_t>(stride));
            else
                std::memcpy(p, in.rows[static_cast<std::size_t>(from)].data() + static_cast<std::size_t>(x) * stride,
                            static_cast<std::size_t>(stride));
        }
    }
    return out;
}

TEST_F(ShearBuilding, ShearsThroughAnImageMoveWholePixels)
{
    // Here stride is the number of bytes in a pixel, not in a row. The two data kinds are passed
    // as raw, the two picture kinds are not.
    struct Kind {
        char const* name;
        Raster raster;
        int stride;
        DMA::PixelType fillType;
        bool raw;
    } const kinds[] = {
        {"gray", VellTest::grayRaster(37, 21, 2), 1, DMA::kPixelGray, false},
        {"RGBA", VellTest::rgbaRaster(29, 17, 3), 4, DMA::kPixelRgba, false},
        {"16-bit", VellTest::data16Raster(33, 19, 4), 2, DMA::kPixel16, true},
        {"float", VellTest::floatRaster(23, 25, 5, false), 4, DMA::kPixel32, true},
    };
    // The four bytes differ from one another, so a fill written in the wrong order or from the
    // wrong offset shows up. Each kind uses the first stride bytes: gray only 0x5A, RGBA all four.
    std::vector<unsigned char> const fill = {0x5A, 0x6B, 0x7C, 0x8D};
    // Every width here is odd, so a factor of 0.5 puts each odd column on an exact half. For the
    // gray raster of width 37, column 1 gives 0.5 * 35 = 17.5, which must move by 18 rows.
    for (Kind const& k : kinds)
        for (double s : {0.0, 0.3, -0.45, 0.5, 1.7, -2.2}) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(s));
            std::vector<unsigned char> const value(fill.begin(), fill.begin() + k.stride);
            ImagePixel pixel(k.fillType);
            std::memcpy(pixel.data(), value.data(), value.size());
            // One expectation serves both routes, the tiled shear and newYShear, so they are also
            // held equal to each other byte for byte.
            Bytes const expected = throughImageModel(k.raster, k.stride, s, value);
            TiledYShear tiled(VellTest::rowsOf(k.raster), s, pixel, false, k.raw);
            EXPECT_TRUE(VellTest::pixelsOf(tiled) == expected);
            Image* image = nullptr;
            std::unique_ptr<RowProviderInterface> copied(
                newYShear(VellTest::rowsOf(k.raster), s, image, pixel, Shear::kRounded, false, k.raw));
            std::unique_ptr<Image> owned(image);
            ASSERT_NE(copied, nullptr);
            EXPECT_TRUE(VellTest::pixelsOf(*copied) == expected);
        }
}

TEST_F(ShearBuilding, NewYShearPicksTilesByModel)
{
    // The tile edge expected for each model: 128 for one-byte gray and 64 for four-byte RGBA.
    struct Case {
        Raster raster;
        DMA::PixelType fill;
        int tile;
    } const cases[] = {
        {VellTest::grayRaster(20, 10, 1), DMA::kPixelGray, 128},
        {VellTest::rgbaRaster(20, 10, 2), DMA::kPixelRgba, 64},
    };
    for (auto const& c : cases) {
        Image* image = nullptr;
        std::unique_ptr<RowProviderInterface> rows(
            newYShear(VellTest::rowsOf(c.raster), 0.2, image, pixel64(c.fill, 0), false));
        std::unique_ptr<Image> owned(image);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(Internal::getRep(image)->tileSize(), Size(c.tile, c.tile));
    }
}

// Skipping rows of the tiled shear drops them; past the end the buffer stays as it was.
TEST_F(ShearBuilding, TiledShearSkipsAndStops)
{
    // With 15 columns at 0.6 the extent is 8.4 rows, rounded to 8, so the 9 input rows become 17.
    Raster const gray = VellTest::grayRaster(15, 9, 6);
    ImagePixel const fill = pixel64(DMA::kPixelGray, 3);
    TiledYShear whole(VellTest::rowsOf(gray), 0.6, fill, false, false);
    Bytes const all = VellTest::pixelsOf(whole);
    TiledYShear skipping(VellTest::rowsOf(gray), 0.6, fill, false, false);
    int const height = skipping.size().height;
    // Skips go through the base interface while rows are pulled from the object itself, so both
    // must act on the same row position.
    ShearInterface& shear = skipping;
    shear.skipRows(0);
    shear.skipRows(4);
    EXPECT_EQ(skipping.rowsRemaining(), height - 4);
    DataBuffer row(skipping.bytesPerRow());
    skipping.getNextRow(row);
    // The collected pixels are packed at 15 bytes a row, so row 4 starts at byte 60. Only 15 bytes
    // are compared because the row buffer may be longer.
    EXPECT_TRUE(std::equal(row.dataPtr(), row.dataPtr() + 15, all.begin() + 4 * 15));
    EXPECT_VELL_THROW(shear.skipRows(-1), ImageFilterException, "TiledYShear: a negative number of rows to skip",
                      ImageFilterException::kInvalidInput);
    // After four skipped rows and one read, 12 of the 17 are left. Skipping more than that stops
    // at the end, and the count does not go negative.
    shear.skipRows(1000);
    EXPECT_EQ(skipping.rowsRemaining(), 0);
    std::memset(row.dataPtr(), 0xEE, static_cast<std::size_t>(row.numBytes()));
    skipping.getNextRow(row);
    EXPECT_EQ(row.dataPtr()[0], 0xEE);
    EXPECT_EQ(skipping.rowsRemaining(), 0);
}

TEST_F(ShearBuilding, TiledShearRefusals)
{
    RgbGrayModel const gray;
    // Each case names the exact message and exception type, so a refusal for another reason fails
    // the test.
    struct Case {
        char const* name;
        DataModel const* model;
        double s;
        DMA::PixelType fill;
        char const* message;
        int type;
    } const cases[] = {
        {"nan", &gray, std::nan(""), DMA::kPixelGray, "TiledYShear: the shear factor is not finite",
         ImageFilterException::kInvalidInput},
        {"inf", &gray, std::numeric_limits<double>::infinity(), DMA::kPixelGray,
         "TiledYShear: the shear factor is not finite", ImageFilterException::kInvalidInput},
        {"1e12", &gray, 1e12, DMA::kPixelGray, "TiledYShear: the output is too large",
         ImageFilterException::kInvalidInput},
        {"an RGBA fill for gray rows", &gray, 0.5, DMA::kPixelRgba,
         "TiledYShear: the fill is not a pixel of the input's model", ImageFilterException::kInvalidInput},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        auto* rows = new VellTest::FakeRows(*c.model, Size(9, 5), &destroyed);
        EXPECT_VELL_THROW(TiledYShear(rows, c.s, pixel64(c.fill, 0), false, false), ImageFilterException, c.message,
                          c.type);
        // A constructor that throws must not have taken its input: the rows are alive and unread,
        // and the caller deletes them.
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(rows->pulled(), 0);
        delete rows;
    }
    int destroyed = 0;
    // The fill type suits this 16-bit RGB model, which leaves the missing horizontal shear as the
    // reason for refusal. The same rows then go to newYShear, which answers with null where the
    // constructor throws.
    auto* wide = new VellTest::FakeRows(RgbModel16i(), Size(9, 5), &destroyed);
    EXPECT_VELL_THROW(TiledYShear(wide, 0.5, pixel64(DMA::kPixel64, 0), false, false), ImageFilterException,
                      "TiledYShear: no horizontal shear reads the input's model", ImageFilterException::kNoValidInputs);
    EXPECT_EQ(destroyed, 0);
    Image* image = nullptr;
    EXPECT_EQ(newYShear(wide, 0.5, image, pixel64(DMA::kPixel64, 0), false), nullptr);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(destroyed, 0);
    delete wide;
    // Null rows get the general message, with the same exception type as a model that no shear
    // reads.
    EXPECT_VELL_THROW(TiledYShear(nullptr, 0.5, pixel64(DMA::kPixelGray, 0), false, false), ImageFilterException,
                      "No valid inputs", ImageFilterException::kNoValidInputs);
}

} // namespace
