// Nearest-neighbour rotation against a model of its fixed-point walk for 1- to 64-bit pixels,
// its output geometry, and refusals.
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/NearestNeighborRotate.h"
#include "Vell/RgbGrayModel.h"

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

// Compares the rotation filter's output byte for byte with walkModel, a plain rewrite of the same
// walk. A test builds a raster, gives its rows to the filter and the raster itself to the model,
// with the same map and fill bytes, and checks the size before the pixels. The model has to keep
// the filter's rounding exactly, because a step that differs slightly can pick another pixel far
// along a row. The remaining tests pin the geometry of the identity map and the constructor's
// exceptions, after which the rows still belong to the caller.
class NearestNeighbourRotating : public VellTest::SessionTest {};

using VellTest::kPi;

// Fills the linear part row by row and leaves the other entries as the default constructor sets
// them. The tests use that default as the identity.
Matrix2d linear(double a, double b, double c, double d)
{
    Matrix2d m;
    m.m[0][0] = a;
    m.m[0][1] = b;
    m.m[1][0] = c;
    m.m[1][1] = d;
    return m;
}

Matrix2d rotation(double degrees)
{
    // For 90 degrees the cosine comes out near 6e-17 instead of 0, so mapped corners can miss
    // whole numbers by a hair; rounding them with halfUp absorbs that.
    double const t = degrees * kPi / 180.0;
    return linear(std::cos(t), -std::sin(t), std::sin(t), std::cos(t));
}

// Halves go towards plus infinity: 2.5 gives 3 and -2.5 gives -2, where std::llround would give
// -3. Walks do reach negative coordinates, so the two are not interchangeable.
long long halfUp(double v) { return static_cast<long long>(std::floor(v + 0.5)); }

// The walk written out per pixel: output pixel k of row r is the input pixel at the row's
// rounded first point plus the whole part of k steps of 16.16, or the fill outside the input.
struct Walk {
    Size size;
    // Rows follow one another, each rounded up to whole bytes with no further padding.
    Bytes pixels;
};

// Maps the corners forward to find the output size, then builds the map back to the input and
// samples along it row by row. The fill must hold at least bits / 8 bytes, or one byte for one-bit
// pixels.
Walk walkModel(Raster const& in, int bits, Matrix2d const& map, std::vector<unsigned char> const& fill)
{
    int const w = in.width;
    int const h = in.height;
    // The order matters: the map back is built from corner 0 and its edges to corners 1 and 3.
    Point2d corners[4] = {Point2d(0, 0), Point2d(w, 0), Point2d(w, h), Point2d(0, h)};
    double lowX = 1e300, lowY = 1e300;
    for (Point2d& p : corners) {
        p.transformBy(map);
        lowX = std::min(lowX, p.x);
        lowY = std::min(lowY, p.y);
    }
    long long minX = LLONG_MAX, minY = LLONG_MAX, maxX = LLONG_MIN, maxY = LLONG_MIN;
    for (Point2d& p : corners) {
        // Shifting by the unrounded minimum puts the lowest corner at 0 before rounding, so the
        // size depends on the spread of the corners and not on where the map puts them.
        p.x -= lowX;
        p.y -= lowY;
        minX = std::min(minX, halfUp(p.x));
        maxX = std::max(maxX, halfUp(p.x));
        minY = std::min(minY, halfUp(p.y));
        maxY = std::max(maxY, halfUp(p.y));
    }
    Walk out;
    // Both end columns count, hence the + 1: corners at 0 and 12 give a width of 13.
    out.size = Size(static_cast<int>(maxX - minX + 1), static_cast<int>(maxY - minY + 1));
    Matrix2d back;
    // Carries the shifted output frame to the input's: corner 0 goes to the origin and the two
    // turned edges go to the input's width and height. This undoes the map and the shift together.
    back.setToAlignCoordSys(corners[0], corners[1] - corners[0], corners[3] - corners[0], Point2d(0, 0),
                            Vector2d(w, 0), Vector2d(0, h));
    Point2d first(0, 1);
    Point2d last(out.size.width - 1, 1);
    first.transformBy(back);
    last.transformBy(back);
    // The distance between the first and last pixel is divided by the width, not by the width less
    // one. For the identity on 12 columns the output has 13, so the step is 12 / 13 * 65536,
    // rounded to 60495, slightly less than a whole pixel.
    long long const stepX = halfUp((last.x - first.x) / out.size.width * 65536.0);
    long long const stepY = halfUp((last.y - first.y) / out.size.width * 65536.0);
    int const stride = bits == 1 ? 0 : bits / 8;
    std::size_t const rowBytes = (static_cast<std::size_t>(out.size.width) * bits + 7) / 8;
    // The zeros matter for one-bit pixels: the loop below only sets bits, so clear pixels and the
    // unused bits at a row's end stay 0.
    out.pixels.assign(rowBytes * out.size.height, 0);
    for (int r = 0; r < out.size.height; ++r) {
        Point2d origin(0, r);
        origin.transformBy(back);
        // The fraction of the row's first point is dropped here and not carried into the steps.
        long long const x0 = halfUp(origin.x);
        long long const y0 = halfUp(origin.y);
        unsigned char* row = out.pixels.data() + rowBytes * r;
        for (int k = 0; k < out.size.width; ++k) {
            // The whole part is taken from the magnitude and the sign put back after, so steps
            // round towards zero. With a step of -60495, k = 1 gives 0, where an arithmetic shift
            // of the negative product would give -1.
            long long const x = x0 + (stepX < 0 ? -1 : 1) * (std::llabs(stepX) * k / 65536);
            long long const y = y0 + (stepY < 0 ? -1 : 1) * (std::llabs(stepY) * k / 65536);
            bool const inside = x >= 0 && x < w && y >= 0 && y < h;
            // The row is looked up only after the bounds check; outside the input the pointer is
            // null and the fill is used instead.
            unsigned char const* source = inside ? in.rows[static_cast<std::size_t>(y)].data() : nullptr;
            if (bits == 1) {
                bool const on = inside ? ((source[x >> 3] >> (7 - (x & 7))) & 1) != 0 : fill[0] != 0;
                if (on)
                    row[k >> 3] |= static_cast<unsigned char>(0x80 >> (k & 7));
            } else {
                std::memcpy(row + static_cast<std::size_t>(k) * stride, inside ? source + x * stride : fill.data(),
                            static_cast<std::size_t>(stride));
            }
        }
    }
    return out;
}

// The bytes are copied as they lie in memory, which lets the model use the same vector unchanged.
// Nothing checks the length, so it must fit the pixel's storage.
ImagePixel fillPixel(DataModel const& model, std::vector<unsigned char> const& bytes)
{
    ImagePixel p(model.pixelType());
    std::memcpy(p.data(), bytes.data(), bytes.size());
    return p;
}

TEST_F(NearestNeighbourRotating, EqualsTheWalkModel)
{
    struct Map {
        char const* name;
        Matrix2d matrix;
    } const maps[] = {
        {"identity", Matrix2d()},
        {"90 degrees", rotation(90)},
        {"30 degrees", rotation(30)},
        {"-130 degrees", rotation(-130)},
        // Steps of 65536 and more: every whole pixel a fraction holds moves the walk.
        {"a third of the size, turned", rotation(20) * linear(1.0 / 3, 0, 0, 1.0 / 3)},
        {"stretched and sheared", linear(1.7, 0.4, -0.2, 0.8)},
    };
    // Eight different bytes cover the widest pixel, and narrower ones take a prefix, so a fill
    // copied in the wrong order or width shows up.
    std::vector<unsigned char> const fill = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0};
    for (int bits : {1, 8, 16, 32, 64})
        for (Map const& m : maps) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + m.name);
            // 67 columns are not a multiple of 8, so the one-bit input rows end inside a byte.
            Raster const in = VellTest::scaleRaster(bits, 67, 41, static_cast<std::uint64_t>(bits));
            std::vector<unsigned char> const value(fill.begin(), fill.begin() + std::max(1, bits / 8));
            // A one-bit fill is set to 1 because 0 would look the same as the cleared background.
            std::vector<unsigned char> const fillBits = bits == 1 ? std::vector<unsigned char>{1} : value;
            NearestNeighborRotate rotate(VellTest::rowsOf(in), m.matrix, fillPixel(*in.model, fillBits));
            Walk const expected = walkModel(in, bits, m.matrix, fillBits);
            ASSERT_EQ(rotate.size(), expected.size);
            EXPECT_EQ(rotate.bytesPerRow(), DataModel::bytesPerRow(expected.size.width, in.model->bitsPerPixel()));
            Bytes const got = VellTest::pixelsOf(rotate);
            // The loop below indexes both buffers with one counter, so unequal lengths have to
            // stop the test here.
            ASSERT_EQ(got.size(), expected.pixels.size());
            std::size_t const rowBytes = got.size() / expected.size.height;
            for (std::size_t i = 0; i < got.size(); ++i)
                if (got[i] != expected.pixels[i]) {
                    ADD_FAILURE() << "row " << i / rowBytes << " byte " << i % rowBytes << ": " << int(got[i]) << " not "
                                  << int(expected.pixels[i]);
                    break;
                }
            EXPECT_EQ(rotate.rowsRemaining(), 0);
        }
}

// Wide gray samples take the 16- and 32-bit walks.
TEST_F(NearestNeighbourRotating, WideGrayModelsWalkTheirWidth)
{
    RgbGrayModel16i const gray16;
    RgbGrayModel32f const gray32;
    for (DataModel const* model : {static_cast<DataModel const*>(&gray16), static_cast<DataModel const*>(&gray32)}) {
        int const bits = DataModel::bitsPerPixel(model->bitsPerPixel());
        SCOPED_TRACE(bits);
        Raster in = VellTest::blankRaster(*model, 30, 20);
        Raster const values = VellTest::scaleRaster(bits, 30, 20, 77);
        // The rows are replaced by ones of the same pixel width while the raster keeps its own
        // model. The walk moves whole pixels, so the bytes need not make sense as numbers.
        in.rows = values.rows;
        std::vector<unsigned char> const fill(static_cast<std::size_t>(bits / 8), 0x11);
        NearestNeighborRotate rotate(VellTest::rowsOf(in), rotation(30), fillPixel(*model, fill));
        EXPECT_TRUE(VellTest::pixelsOf(rotate) == walkModel(in, bits, rotation(30), fill).pixels);
    }
}

TEST_F(NearestNeighbourRotating, IdentityGeometry)
{
    Raster const in = VellTest::grayRaster(12, 7, 3);
    NearestNeighborRotate rotate(VellTest::rowsOf(in), Matrix2d(), fillPixel(*in.model, {200}));
    EXPECT_EQ(rotate.size(), Size(13, 8));
    EXPECT_EQ(rotate.dataModel()->dataModelType(), DataModelAttributes::kRgbGrayModel);
    EXPECT_FALSE(rotate.hasSpanInfo());
    int start = -1;
    int end = -1;
    // The call returns false and still sets the pair to the whole row, with the end one past the
    // last column.
    EXPECT_FALSE(rotate.getNextSpan(start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 13);
    EXPECT_EQ(rotate.numSpans(), 1);
    EXPECT_TRUE(rotate.isValid());
    for (Offset o : {Offset(0, 0), Offset(5, 3), Offset(-4, 100)}) {
        Offset turned = o;
        rotate.rotate(turned);
        EXPECT_EQ(turned, o);
    }
    Bytes const out = VellTest::pixelsOf(rotate);
    // The last row lies below the input: all fill.
    for (int x = 0; x < 13; ++x)
        EXPECT_EQ(out[7u * 13 + x], 200);
    // Rows spread over one more column: the first pixel is repeated.
    EXPECT_EQ(out[0], in.rows[0][0]);
    EXPECT_EQ(out[1], in.rows[0][0]);
    // Column 12 reads 12 * 60495 / 65536, whole part 11, which is the last input column.
    EXPECT_EQ(out[12], in.rows[0][11]);

    // Past the end the buffer is left alone; a short buffer is refused.
    DataBuffer row(rotate.bytesPerRow());
    std::memset(row.dataPtr(), 0x77, static_cast<std::size_t>(row.numBytes()));
    rotate.getNextRow(row);
    EXPECT_EQ(row.dataPtr()[0], 0x77);
    // A new filter is needed because the first has no rows left, and the refusal is to be seen
    // while a row is still due. A row takes 13 bytes and the buffer has 4.
    NearestNeighborRotate again(VellTest::rowsOf(in), Matrix2d(), fillPixel(*in.model, {200}));
    DataBuffer small(4);
    EXPECT_VELL_THROW(again.getNextRow(small), ImageFilterException,
                      "NearestNeighborRotate: the row buffer is shorter than a row", ImageFilterException::kInvalidInput);
}

TEST_F(NearestNeighbourRotating, Refusals)
{
    Raster const gray = VellTest::grayRaster(6, 4, 9);
    DataModel const wide(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits128, 128);
    double const nan = std::nan("");
    struct Case {
        char const* name;
        DataModel const* model;
        Matrix2d matrix;
        char const* message;
    } const cases[] = {
        {"128-bit pixels", &wide, Matrix2d(), "NearestNeighborRotate: pixels wider than 64 bits"},
        {"a map to a point", gray.model.get(), linear(0, 0, 0, 0), "NearestNeighborRotate: the map is singular"},
        {"a map to a line", gray.model.get(), linear(1, 2, 2, 4), "NearestNeighborRotate: the map is singular"},
        {"not a number", gray.model.get(), linear(nan, 0, 0, 1), "NearestNeighborRotate: the map has no finite image"},
        {"too large", gray.model.get(), linear(1e9, 0, 0, 1), "NearestNeighborRotate: the output is too large"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        auto* rows = new VellTest::FakeRows(*c.model, Size(6, 4), &destroyed);
        ImagePixel fill(c.model->pixelType());
        fill.setToZero();
        EXPECT_VELL_THROW(NearestNeighborRotate(rows, c.matrix, fill), ImageFilterException, c.message,
                          ImageFilterException::kInvalidInput);
        // A throwing constructor has neither deleted the rows nor pulled one, so the test must
        // delete them itself.
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(rows->pulled(), 0);
        delete rows;
    }
    EXPECT_VELL_THROW(NearestNeighborRotate(nullptr, Matrix2d(), ImagePixel(DataModelAttributes::kPixelGray)),
                      ImageFilterException, "No valid inputs", ImageFilterException::kNoValidInputs);
    auto* rows = new VellTest::FakeRows(*gray.model, Size(6, 4));
    EXPECT_VELL_THROW(NearestNeighborRotate(rows, Matrix2d(), ImagePixel(DataModelAttributes::kPixelRgba)),
                      ImageFilterException, "NearestNeighborRotate: the fill is not a pixel of the input's model",
                      ImageFilterException::kInvalidInput);
    delete rows;
}

} // namespace
