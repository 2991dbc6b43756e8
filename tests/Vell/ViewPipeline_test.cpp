// The image view's pipelines: the default view of a GDAL-made GeoTIFF is its rows; quarter
// turns, mirrors and shifts are the inverse map of pixel centres exactly; scaled and turned views
// are the composition of the reading, resampling, rotation and alignment steps and stay close to
// the placement's geometry; sheared views are the nearest-neighbour inverse map; the pipeline over
// rows crops before it resamples and agrees with the one over the image.
#include "Vell/AlignToBox.h"
#include "Vell/BlankSource.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/Image.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImageRep.h"
#include "Vell/ImageView.h"
#include "Vell/Orient.h"
#include "Vell/OrientedRotate.h"
#include "Vell/ResampleFactory.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/Rotate.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include "RowFakes.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"
#include "ViewFixtures.h"

#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::Raster;

namespace {

using DMA = DataModelAttributes;
using VellTest::kPi;

class ViewPipelines : public VellTest::SessionTest {
protected:
    void TearDown() override
    {
        images.clear();
        SessionTest::TearDown();
    }
    // Kept until the session goes.
    Image& keep(std::unique_ptr<Image> image)
    {
        images.push_back(std::move(image));
        return *images.back();
    }

    std::vector<std::unique_ptr<Image>> images;
};

using VellTest::polar;

// Sines of 40 to 60 pixels' period in three channels, opaque: a pixel out of place by one costs
// about 6 dB against the geometry.
Raster smoothRgba(int w, int h)
{
    Raster r = VellTest::blankRaster(RgbModel(32), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = r.rows[static_cast<std::size_t>(y)].data() + 4 * x;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(std::lround(
                    128.0 + 100.0 * std::sin(2 * kPi * x / (40.0 + 10 * c)) * std::cos(2 * kPi * y / (60.0 - 10 * c))));
            p[3] = 255;
        }
    return r;
}

ImagePixel rgbaPixel(std::uint32_t value)
{
    ImagePixel p(DMA::kPixelRgba);
    std::memcpy(p.data(), &value, 4);
    return p;
}

std::unique_ptr<RowProviderInterface> viewed(ImageView& view, Resample::FilterTypes filter = Resample::kTriangle)
{
    return std::unique_ptr<RowProviderInterface>(view.getViewedImageData(filter, false, ImageView::kInterpolatedShears));
}

// Output pixel (c, r) by its centre mapped back into the image: the pixel it falls in, or the fill.
Bytes centresMapped(Raster const& r, ImageView const& view, Bytes const& fill)
{
    Matrix2d const back = view.getTransformation().inverse();
    Size const out = view.output();
    std::vector<Bytes> pixels;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            Point2d p(x + 0.5, y + 0.5);
            p.transformBy(back);
            double const u = std::floor(p.x);
            double const v = std::floor(p.y);
            bool const inside = u >= 0 && v >= 0 && u < r.width && v < r.height;
            pixels.push_back(inside ? VellTest::pixelOf(r, static_cast<int>(u), static_cast<int>(v)) : fill);
        }
    return VellTest::packPixels(pixels, out.width, out.height, VellTest::pixelBits(r));
}

// PSNR of RGBA output against the placement's geometry: each output pixel whose centre maps back
// at least 3 pixels inside the image, against the bilinear sample there.
double geometricPsnr(Bytes const& out, Raster const& r, ImageView const& view)
{
    Matrix2d const back = view.getTransformation().inverse();
    Size const size = view.output();
    double squares = 0.0;
    long long count = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            Point2d p(x + 0.5, y + 0.5);
            p.transformBy(back);
            double const u = p.x - 0.5;
            double const v = p.y - 0.5;
            if (u < 3 || v < 3 || u > r.width - 4 || v > r.height - 4)
                continue;
            for (int c = 0; c < 3; ++c) {
                double expected = 0.0;
                VellTest::bilinear(r, u, v, 4, c, expected);
                double const d = out[(static_cast<std::size_t>(y) * size.width + x) * 4 + c] - expected;
                squares += d * d;
                ++count;
            }
        }
    EXPECT_GT(count, 1000);
    return squares == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / squares);
}

// The pixels of a fw x fh raster whose squares overlap the parallelogram q with some area, by
// separating axes; false for none.
bool overlappedPixels(Point2d const (&q)[4], int fw, int fh, BoundingBox& pixels)
{
    Vector2d const axes[4] = {Vector2d(1, 0), Vector2d(0, 1), (q[1] - q[0]).perpVector(), (q[3] - q[0]).perpVector()};
    bool any = false;
    for (int j = 0; j < fh; ++j)
        for (int i = 0; i < fw; ++i) {
            Point2d const square[4] = {Point2d(i, j), Point2d(i + 1, j), Point2d(i + 1, j + 1), Point2d(i, j + 1)};
            bool overlaps = true;
            for (Vector2d const& axis : axes) {
                double lowA = 1e300, highA = -1e300, lowB = 1e300, highB = -1e300;
                for (int k = 0; k < 4; ++k) {
                    double const a = square[k].x * axis.x + square[k].y * axis.y;
                    double const b = q[k].x * axis.x + q[k].y * axis.y;
                    lowA = std::min(lowA, a);
                    highA = std::max(highA, a);
                    lowB = std::min(lowB, b);
                    highB = std::max(highB, b);
                }
                overlaps = overlaps && std::min(highA, highB) - std::max(lowA, lowB) > 1e-9;
            }
            if (!overlaps)
                continue;
            if (!any)
                pixels = BoundingBox(i, j, i, j);
            pixels.expandToInclude(Offset(i, j));
            any = true;
        }
    return any;
}

// The view of an image by its steps, the geometry worked out here: the output's corner and
// extents taken into the frame of the oriented image (turned back by the small angle, moved by
// its mirrors) and divided by the displayed scale cover the visible region; it is read in the
// orientation, resampled to its displayed size, turned by the small angle and placed.
Bytes composedView(Image const& image, ImageView const& view, Resample::FilterTypes filter)
{
    ImageRep const* body = Internal::getRep(&image);
    int const w = body->size().width;
    int const h = body->size().height;
    Size const out = view.output();
    Vector2d const xAxis = view.xAxis();
    Vector2d const yAxis = view.yAxis();
    Orientation o = kRowsDownLeftToRight;
    double a = 0.0;
    OrientedRotate::getOrientationAndSmallAngle(xAxis, yAxis, o, a);
    Vector2d xExtent(out.width, 0);
    Vector2d yExtent(0, out.height);
    Vector2d v(-view.origin().x, -view.origin().y);
    xExtent.rotate(-a);
    yExtent.rotate(-a);
    v.rotate(-a);
    bool const columns = o >= 4;
    int const fw = columns ? h : w;
    int const fh = columns ? w : h;
    double const kx = columns ? yAxis.length() / h : xAxis.length() / w;
    double const ky = columns ? xAxis.length() / w : yAxis.length() / h;
    Point2d p(v.x, v.y);
    if (o == 1 || o == 3 || o == 6 || o == 7)
        p.x += fw * kx;
    if (o == 2 || o == 3 || o == 5 || o == 7)
        p.y += fh * ky;
    Point2d const corners[4] = {p, p + xExtent, p + xExtent + yExtent, p + yExtent};
    Point2d inImage[4];
    for (int i = 0; i < 4; ++i)
        inImage[i] = Point2d(corners[i].x / kx, corners[i].y / ky);
    BoundingBox r;
    EXPECT_TRUE(overlappedPixels(inImage, fw, fh, r));
    Size const scaled(static_cast<int>(std::ceil((r.maxX - r.minX + 1) * kx)),
                      static_cast<int>(std::ceil((r.maxY - r.minY + 1) * ky)));
    Offset position(static_cast<int>(std::floor(p.x + 0.5 - r.minX * kx)),
                    static_cast<int>(std::floor(p.y + 0.5 - r.minY * ky)));
    // The region in the image's own pixels.
    int const mx = o == 1 || o == 3 || o == 5 || o == 7;
    int const my = o == 2 || o == 3 || o == 6 || o == 7;
    int x0 = columns ? r.minY : r.minX;
    int x1 = columns ? r.maxY : r.maxX;
    int y0 = columns ? r.minX : r.minY;
    int y1 = columns ? r.maxX : r.maxY;
    if (mx) {
        std::swap(x0, x1);
        x0 = w - 1 - x0;
        x1 = w - 1 - x1;
    }
    if (my) {
        std::swap(y0, y1);
        y0 = h - 1 - y0;
        y1 = h - 1 - y1;
    }
    // A column orientation is applied after shrinking when that moves under half the pixels.
    Size const window(x1 - x0 + 1, y1 - y0 + 1);
    bool const later = columns && static_cast<long long>(window.width) * window.height >
                                      2LL * scaled.width * scaled.height;
    std::unique_ptr<RowProviderInterface> head(body->read(window, Offset(x0, y0), later ? kRowsDownLeftToRight : o));
    Size const target = later ? Size(scaled.height, scaled.width) : scaled;
    if (head->size() != target)
        head.reset(newResampleFilter(head.release(), target, filter, false, false, false, nullptr));
    if (later)
        head.reset(new Orient(head.release(), o));
    ImagePixel const fill = view.fillColor();
    if (a != 0.0) {
        auto* turned = new Rotate(head.release(), a, fill, Rotate::kInterpolated, false, false);
        head.reset(turned);
        turned->transform(position);
    }
    if (position != Offset(0, 0) || head->size() != out)
        head.reset(new AlignToBox(head.release(), position, out, fill));
    return VellTest::pixelsOf(*head);
}

// A GDAL-made tiled GeoTIFF, gray and RGB, opened through the TIFF codec: the default view into an
// output of the image's size is its rows, byte for byte, with no stage in between.
TEST_F(ViewPipelines, DefaultViewOfAGeoTiffIsItsRows)
{
    GDALAllRegister();
    int const width = 300;
    int const height = 200;
    TiffFormatCodec codec(3);
    for (int bands : {1, 3}) {
        SCOPED_TRACE(bands);
        std::string const path = dir.file("field" + std::to_string(bands) + ".tif");
        std::vector<unsigned char> field(static_cast<std::size_t>(width) * height * bands);
        for (std::size_t i = 0; i < field.size(); ++i)
            field[i] = static_cast<unsigned char>(VellTest::positionHash(static_cast<int>(i), bands, 3));
        char const* const options[] = {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128", nullptr};
        GDALDatasetH made = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, bands, GDT_Byte,
                                       const_cast<char**>(options));
        ASSERT_NE(made, nullptr);
        double const transform[6] = {500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0};
        GDALSetGeoTransform(made, const_cast<double*>(transform));
        ASSERT_EQ(GDALDatasetRasterIO(made, GF_Write, 0, 0, width, height, field.data(), width, height, GDT_Byte,
                                      bands, nullptr, bands, static_cast<GSpacing>(width) * bands, 1),
                  CE_None);
        GDALClose(made);

        FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
        Image& image = keep(std::unique_ptr<Image>(new Image(descriptor, DataModel::kTileSizeRecommended)));
        ImageView view(image, Size(width, height));
        std::unique_ptr<RowProviderInterface> rows(viewed(view));
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(dynamic_cast<ImageFilter*>(rows.get()), nullptr) << "no stage";
        Bytes const pixels = VellTest::pixelsOf(*rows);
        int const step = bands == 1 ? 1 : 4;
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height * step);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
            for (int c = 0; c < bands; ++c)
                differing += pixels[i * step + static_cast<std::size_t>(c)] != field[i * bands + static_cast<std::size_t>(c)];
        EXPECT_EQ(differing, 0u);
    }
}

// The eight quarter turns and mirrors at scale 1, shifted so that part of the image is outside:
// output pixel centres mapped back pick the pixels exactly, over the image and over its rows.
TEST_F(ViewPipelines, QuarterTurnsAndMirrorsAreTheInverseMap)
{
    std::unique_ptr<DataModel> const models[] = {std::unique_ptr<DataModel>(new RgbModel(32)),
                                                 std::unique_ptr<DataModel>(new RgbGrayModel)};
    int const w = 90;
    int const h = 70;
    struct Placement {
        Vector2d x;
        Vector2d y;
        Point2d origin;
    } const placements[] = {
        {Vector2d(w, 0), Vector2d(0, h), Point2d(17.0, -9.0)},       {Vector2d(-w, 0), Vector2d(0, h), Point2d(80.0, 12.0)},
        {Vector2d(w, 0), Vector2d(0, -h), Point2d(-20.0, 60.0)},     {Vector2d(-w, 0), Vector2d(0, -h), Point2d(100.0, 90.0)},
        {Vector2d(0, w), Vector2d(h, 0), Point2d(25.0, -10.0)},      {Vector2d(0, -w), Vector2d(h, 0), Point2d(5.0, 85.0)},
        {Vector2d(0, w), Vector2d(-h, 0), Point2d(64.0, 3.0)},       {Vector2d(0, -w), Vector2d(-h, 0), Point2d(70.0, 95.0)},
        {Vector2d(w, 0), Vector2d(0, h), Point2d(10.4, 3.6)},
    };
    for (auto const& model : models) {
        Raster const raster = VellTest::positionRaster(*model, w, h);
        Image& image = keep(VellTest::imageOf(raster));
        int const bits = VellTest::pixelBits(raster);
        ImagePixel fill(model->pixelType());
        std::memset(fill.data(), 0x5A, ImagePixel::kValueBytes);
        for (Placement const& p : placements) {
            ImageView view(image, Size(110, 100));
            view.setByVectors(p.origin, p.x, p.y);
            view.setFillColor(fill);
            Orientation orientation = kRowsDownLeftToRight;
            Offset at;
            Size size;
            ASSERT_TRUE(view.getInputandOrientation(at, size, orientation));
            SCOPED_TRACE(testing::Message() << "bits " << bits << ", orientation " << orientation);
            Bytes const expected = centresMapped(raster, view, VellTest::pixelBytes(fill, bits));
            std::unique_ptr<RowProviderInterface> rows(viewed(view));
            ASSERT_NE(rows, nullptr);
            EXPECT_TRUE(VellTest::pixelsOf(*rows) == expected) << "over the image";

            ImageView overRows(Size(w, h), fill, Size(110, 100));
            overRows.setByVectors(p.origin, p.x, p.y);
            VellTest::FakeRows* input = VellTest::rowsOf(raster);
            std::unique_ptr<RowProviderInterface> fromRows(
                overRows.getViewedImageData(input, Resample::kTriangle, false, ImageView::kInterpolatedShears));
            ASSERT_NE(fromRows, nullptr);
            EXPECT_TRUE(VellTest::pixelsOf(*fromRows) == expected) << "over the rows";
        }
    }
}

// Scaled and turned views of a smooth image: the composition of the steps exactly, and close to
// the placement's geometry.
TEST_F(ViewPipelines, ScaledAndTurnedViewsAreTheComposition)
{
    Raster const raster = smoothRgba(100, 70);
    Image& image = keep(VellTest::imageOf(raster));
    struct Case {
        char const* what;
        Point2d origin;
        Vector2d x;
        Vector2d y;
        Size output;
    } const cases[] = {
        {"half size", Point2d(3.0, 4.0), Vector2d(50, 0), Vector2d(0, 35), Size(60, 45)},
        {"20 degrees", Point2d(30.0, 2.0), polar(100, 20), polar(70, 110), Size(130, 110)},
        {"mirrored at -20 degrees, 0.8", Point2d(100.0, 20.0), polar(80, 160), polar(56, 70), Size(140, 120)},
        {"a quarter turn at 1.5", Point2d(100.0, 0.0), Vector2d(0, 150), Vector2d(-105, 0), Size(110, 160)},
        {"three times, partly", Point2d(-40.0, -25.0), Vector2d(300, 0), Vector2d(0, 210), Size(120, 90)},
        {"a column turn by 10 degrees at 0.6", Point2d(20.0, 70.0), polar(60, -80), polar(42, 10), Size(70, 80)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ImageView view(image, c.output);
        view.setByVectors(c.origin, c.x, c.y);
        view.setFillColor(rgbaPixel(0xFF102030u));
        std::unique_ptr<RowProviderInterface> rows(viewed(view));
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->size(), c.output);
        Bytes const mine = VellTest::pixelsOf(*rows);
        EXPECT_TRUE(mine == composedView(image, view, Resample::kTriangle));
        // Whole-pixel positions, sizes rounded up and the resampler's unshifted centres keep the
        // output within about a pixel of the geometry.
        EXPECT_GE(geometricPsnr(mine, raster, view), 25.0);
    }
}

// Over rows, only the visible part is resampled: a zoomed view of part of the picture gives the
// same rows over the image and over its rows.
TEST_F(ViewPipelines, ZoomedViewIsTheSameOverItsRows)
{
    Raster const raster = smoothRgba(100, 70);
    Image& image = keep(VellTest::imageOf(raster));
    struct Case {
        Point2d origin;
        Vector2d x;
        Vector2d y;
        Size output;
    } const cases[] = {
        {Point2d(-60.0, -45.0), Vector2d(250, 0), Vector2d(0, 175), Size(120, 90)},
        {Point2d(-120.5, -33.25), Vector2d(320, 0), Vector2d(0, 140), Size(64, 48)},
        {Point2d(10.0, 8.0), Vector2d(75, 0), Vector2d(0, 40), Size(50, 30)},
    };
    for (auto filter : {Resample::kNearestNeighbour, Resample::kTriangle, Resample::kLanczos3}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(testing::Message() << "filter " << filter << ", origin " << c.origin.x);
            ImageView view(image, c.output);
            view.setByVectors(c.origin, c.x, c.y);
            std::unique_ptr<RowProviderInterface> overImage(viewed(view, filter));
            ASSERT_NE(overImage, nullptr);
            std::unique_ptr<RowProviderInterface> overRows(
                view.getViewedImageData(VellTest::rowsOf(raster), filter, false, ImageView::kInterpolatedShears));
            ASSERT_NE(overRows, nullptr);
            Bytes const mine = VellTest::pixelsOf(*overImage);
            EXPECT_TRUE(mine == VellTest::pixelsOf(*overRows));
            EXPECT_GE(geometricPsnr(mine, raster, view), 25.0);
        }
    }
}

// Sheared axes (60 and 95 degrees apart), outputs 2 pixels across, a magnification far beyond the
// output along one axis and raw 64-bit data off the axes are the nearest-neighbour inverse map,
// over the image and over rows; at 90.4 degrees the axes count as perpendicular.
TEST_F(ViewPipelines, ShearedAndThinViewsAreTheInverseMap)
{
    Raster const raster = VellTest::positionRaster(RgbModel(32), 80, 60);
    Image& image = keep(VellTest::imageOf(raster));
    ImagePixel const clear = Internal::getRep(&image)->clearColor();
    struct Case {
        char const* what;
        Point2d origin;
        Vector2d x;
        Vector2d y;
        Size output;
    } const cases[] = {
        {"60 degrees apart", Point2d(10.0, 5.0), polar(90, 10), polar(70, 70), Size(120, 100)},
        {"95 degrees apart", Point2d(60.0, 3.0), polar(80, 30), polar(60, 125), Size(110, 100)},
        {"2 x 100", Point2d(0.0, 0.0), Vector2d(80, 0), Vector2d(0, 60), Size(2, 100)},
        {"100 x 1, turned", Point2d(0.0, 0.0), polar(80, 10), polar(60, 100), Size(100, 1)},
        {"a million times across only", Point2d(-31.5e6, 0.0), Vector2d(80e6, 0), Vector2d(0, 60), Size(100, 90)},
        {"a sliver turned by 12.6 degrees", Point2d(0.0, 0.0), polar(1.8e7, -12.6), Vector2d(-0.234, 0), Size(99, 212)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const expected = VellTest::inverseMapped(raster, c.output, c.origin, c.x, c.y,
                                                       VellTest::pixelBytes(clear, 32));
        ImageView view(image, c.output);
        view.setByVectors(c.origin, c.x, c.y);
        std::unique_ptr<RowProviderInterface> rows(viewed(view));
        ASSERT_NE(rows, nullptr);
        EXPECT_NE(dynamic_cast<DeadmanImageRowProvider*>(rows.get()), nullptr);
        EXPECT_TRUE(VellTest::pixelsOf(*rows) == expected);
        std::unique_ptr<RowProviderInterface> fromRows(
            view.getViewedImageData(VellTest::rowsOf(raster), Resample::kTriangle, false, ImageView::kRoundedShears));
        ASSERT_NE(fromRows, nullptr);
        EXPECT_TRUE(VellTest::pixelsOf(*fromRows) == expected);
    }

    for (double apart : {90.6, 90.4}) {
        SCOPED_TRACE(apart);
        ImageView view(image, Size(100, 100));
        // A y axis of 120: at 90.6 degrees its end is 1.26 pixels off the perpendicular.
        view.setByVectors(Point2d(10.0, 0.0), polar(80, 5), polar(120, 5 + apart));
        std::unique_ptr<RowProviderInterface> rows(viewed(view));
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(dynamic_cast<DeadmanImageRowProvider*>(rows.get()) != nullptr, apart > 90.5);
    }

    Raster const data = VellTest::positionRaster(DataModel(DMA::kDataTypeUnsigned, DMA::kBits64, 64), 40, 30);
    Image& plain = keep(VellTest::imageOf(data));
    ImageView raw(plain, Size(50, 50));
    raw.setReturnRawData(true);
    raw.setByVectors(Point2d(20.0, 0.0), polar(40, 30), polar(30, 120));
    std::unique_ptr<RowProviderInterface> rows(viewed(raw));
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(VellTest::pixelsOf(*rows) ==
                VellTest::inverseMapped(data, Size(50, 50), raw.origin(), raw.xAxis(), raw.yAxis(),
                                        VellTest::pixelBytes(Internal::getRep(&plain)->clearColor(), 64)));
}

// Views that show nothing give null; over rows the input stays the caller's, unread.
TEST_F(ViewPipelines, InvisibleViewsGiveNull)
{
    Raster const raster = VellTest::positionRaster(RgbModel(32), 40, 30);
    Image& image = keep(VellTest::imageOf(raster));
    struct Case {
        char const* what;
        Point2d origin;
        Vector2d x;
        Vector2d y;
        Size output;
    } const cases[] = {
        {"right of the output", Point2d(200.0, 0.0), Vector2d(40, 0), Vector2d(0, 30), Size(50, 50)},
        {"above the output", Point2d(0.0, -31.0), Vector2d(40, 0), Vector2d(0, 30), Size(50, 50)},
        {"an axis of length 0", Point2d(0.0, 0.0), Vector2d(0, 0), Vector2d(0, 30), Size(50, 50)},
        {"an axis not a number", Point2d(0.0, 0.0), Vector2d(std::nan(""), 0), Vector2d(0, 30), Size(50, 50)},
        {"an infinite origin", Point2d(-INFINITY, 0.0), Vector2d(40, 0), Vector2d(0, 30), Size(50, 50)},
        {"an empty output", Point2d(0.0, 0.0), Vector2d(40, 0), Vector2d(0, 30), Size(0, 50)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ImageView view(image, c.output);
        view.setByVectors(c.origin, c.x, c.y);
        EXPECT_EQ(viewed(view), nullptr);
        int destroyed = 0;
        auto* input = new VellTest::FakeRows(*raster.model, Size(40, 30), &destroyed);
        EXPECT_EQ(view.getViewedImageData(input, Resample::kTriangle, false, ImageView::kInterpolatedShears), nullptr);
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(input->pulled(), 0);
        delete input;
    }
}

// A region of at most 2 x 2 pixels under the whole output is its first pixel; a tiny image shown
// unmagnified is still placed with the fill around it.
TEST_F(ViewPipelines, TinyRegionsAreConstant)
{
    Raster const raster = VellTest::positionRaster(RgbModel(32), 40, 30);
    Image& image = keep(VellTest::imageOf(raster));
    ImageView view(image, Size(60, 50));
    // 400 times: the output covers about a quarter of pixel (12, 7) and its neighbours.
    view.setByVectors(Point2d(-12.3 * 400, -7.2 * 400), Vector2d(40 * 400, 0), Vector2d(0, 30 * 400));
    Offset at;
    Size size;
    Orientation orientation = kRowsDownLeftToRight;
    ASSERT_TRUE(view.getInputandOrientation(at, size, orientation));
    EXPECT_LE(size.width, 2);
    EXPECT_LE(size.height, 2);
    std::unique_ptr<RowProviderInterface> rows(viewed(view));
    ASSERT_NE(rows, nullptr);
    EXPECT_NE(dynamic_cast<BlankSource*>(rows.get()), nullptr);
    Bytes const pixels = VellTest::pixelsOf(*rows);
    Bytes const first = VellTest::pixelOf(raster, at.x, at.y);
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_TRUE(std::equal(first.begin(), first.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i)));

    Raster const tiny = VellTest::positionRaster(RgbModel(32), 2, 2);
    Image& small = keep(VellTest::imageOf(tiny));
    ImageView shown(small, Size(20, 20));
    shown.moveTo(Point2d(5.0, 6.0));
    shown.setFillColor(rgbaPixel(0xFF00FF00u));
    std::unique_ptr<RowProviderInterface> placed(viewed(shown));
    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(VellTest::pixelsOf(*placed) == centresMapped(tiny, shown, Bytes{0x00, 0xFF, 0x00, 0xFF}));
}

// A palette image turned by a small angle with an RGB fill set: the rotation fills with the
// palette colour nearest the fill.
TEST_F(ViewPipelines, PaletteImagesFillWithTheNearestEntry)
{
    RgbPaletteModel palette(256);
    RgbColor colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = RgbColor(static_cast<std::uint8_t>(i & 0xF0), static_cast<std::uint8_t>((i << 4) & 0xF0), 40);
    palette.setEntries(0, 256, colours);
    Raster raster = VellTest::blankRaster(palette, 60, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            VellTest::put<std::uint8_t>(raster, x, y, static_cast<std::uint8_t>(x + y));
    Image& image = keep(VellTest::imageOf(raster));
    ImageView view(image, Size(70, 60));
    double const s = std::sin(20 * kPi / 180);
    view.setByVectors(Point2d(40 * s, 0.0), polar(60, 20), polar(40, 110));
    view.setFillColor(rgbaPixel(0xFF2A6B93u));
    std::unique_ptr<RowProviderInterface> rows(viewed(view));
    ASSERT_NE(rows, nullptr);
    Bytes const pixels = VellTest::pixelsOf(*rows);
    // The nearest entry of (0x93, 0x6B, 0x2A): (0x90, 0x70, 40).
    EXPECT_EQ(pixels[0], 0x90);
    EXPECT_EQ(pixels[1], 0x70);
    EXPECT_EQ(pixels[2], 40);
}

// The shapes of the pipeline over rows: nothing to do gives the input itself; a shift only an
// alignment; a quarter turn that fills the output only the orientation; a small angle a rotation
// without an orientation; a no-data value the resampler refuses gives null with the input whole;
// raw plain data off the axes goes to the affine path, on them it does not.
TEST_F(ViewPipelines, ShapesOverRows)
{
    Raster const raster = VellTest::positionRaster(RgbModel(32), 100, 50);
    ImagePixel const fill = rgbaPixel(0xFF000000u);
    auto build = [&](VellTest::FakeRows* input, Size output, std::function<void(ImageView&)> set,
                     ImagePixel const* noData = nullptr) {
        ImageView view(Size(100, 50), fill, output);
        set(view);
        return noData != nullptr ? view.getViewedImageData(input, *noData, Resample::kTriangle, false,
                                                           ImageView::kInterpolatedShears)
                                 : view.getViewedImageData(input, Resample::kTriangle, false,
                                                           ImageView::kInterpolatedShears);
    };
    VellTest::FakeRows* input = VellTest::rowsOf(raster);
    std::unique_ptr<RowProviderInterface> same(build(input, Size(100, 50), [](ImageView&) {}));
    EXPECT_EQ(same.get(), input);

    std::unique_ptr<RowProviderInterface> shifted(
        build(VellTest::rowsOf(raster), Size(120, 60), [](ImageView& v) { v.moveTo(Point2d(10.0, 5.0)); }));
    auto* box = dynamic_cast<AlignToBox*>(shifted.get());
    ASSERT_NE(box, nullptr);
    EXPECT_NE(dynamic_cast<VellTest::FakeRows*>(box->input(0)), nullptr);

    std::unique_ptr<RowProviderInterface> turned(build(VellTest::rowsOf(raster), Size(50, 100), [](ImageView& v) {
        v.setRotation(1);
        v.moveTo(Point2d(50.0, 0.0));
    }));
    ASSERT_NE(dynamic_cast<Orient*>(turned.get()), nullptr);

    std::unique_ptr<RowProviderInterface> rotated(
        build(VellTest::rowsOf(raster), Size(120, 90), [](ImageView& v) { v.setRotation(0.3); }));
    RowProviderInterface* stage = rotated.get();
    bool sawRotate = false;
    bool sawOrient = false;
    while (auto* filter = dynamic_cast<ImageFilter*>(stage)) {
        sawRotate = sawRotate || dynamic_cast<Rotate*>(filter) != nullptr;
        sawOrient = sawOrient || dynamic_cast<Orient*>(filter) != nullptr;
        stage = filter->numInputs() > 0 ? filter->input(0) : nullptr;
    }
    EXPECT_TRUE(sawRotate);
    EXPECT_FALSE(sawOrient);

    int destroyed = 0;
    auto* watched = new VellTest::FakeRows(*raster.model, Size(100, 50), &destroyed);
    ImagePixel noData(DMA::kPixel32);
    EXPECT_EQ(build(watched, Size(60, 40), [](ImageView& v) { v.setSize(50, 25); }, &noData), nullptr);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(watched->pulled(), 0);
    // A window of the rows is refused as well, and gives them back whole.
    EXPECT_EQ(build(watched, Size(60, 40),
                    [](ImageView& v) {
                        v.setSize(50, 25);
                        v.moveTo(Point2d(-20.0, -10.0));
                    },
                    &noData),
              nullptr);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(watched->pulled(), 0);
    delete watched;

    Raster const data = VellTest::positionRaster(DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 16), 100, 50);
    for (bool offAxis : {true, false}) {
        std::unique_ptr<RowProviderInterface> raw(build(VellTest::rowsOf(data), Size(120, 120), [offAxis](ImageView& v) {
            v.setReturnRawData(true);
            v.moveTo(Point2d(60.0, 10.0));
            if (offAxis)
                v.setRotation(0.3);
            else
                v.setRotation(1);
        }));
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(dynamic_cast<DeadmanImageRowProvider*>(raw.get()) != nullptr, offAxis);
    }
}

// At an extreme magnification the resampled picture is capped at twice the output's longer side,
// its aspect kept.
TEST_F(ViewPipelines, ExtremeMagnificationKeepsTheAspect)
{
    Raster const raster = smoothRgba(40, 30);
    ImageView view(Size(40, 30), rgbaPixel(0), Size(100, 50));
    // 400 across and 200 down per pixel, the output over pixel (10, 10).
    view.setByVectors(Point2d(-10.25 * 400, -10.25 * 200), Vector2d(40 * 400, 0), Vector2d(0, 30 * 200));
    std::unique_ptr<RowProviderInterface> rows(
        view.getViewedImageData(VellTest::rowsOf(raster), Resample::kTriangle, false, ImageView::kInterpolatedShears));
    ASSERT_NE(rows, nullptr);
    auto* box = dynamic_cast<AlignToBox*>(rows.get());
    ASSERT_NE(box, nullptr);
    Size const capped = box->input(0)->size();
    EXPECT_EQ(capped.width, 200);
    EXPECT_NEAR(static_cast<double>(capped.height) / capped.width, 0.5, 0.01);
    EXPECT_EQ(rows->size(), Size(100, 50));
}

// A file that reads windows at reduced sizes is read at the displayed size: a quarter view of a
// scripted frame is the codec's own sampling of the visible region, no resampler in between.
TEST_F(ViewPipelines, SubSamplingFilesAreReadAtTheDisplayedSize)
{
    std::string const path = dir.file("frames.scr");
    VellTest::ScriptedCodec::writeFile(path, "SCRV pixels");
    VellTest::ScriptedCodec codec{"SCRV", {}};
    VellTest::ScriptedFrame frame = VellTest::frameOf(300, 400, DMA::kRgbGrayModel, DMA::kBits8, 8, 7);
    frame.subSampling = true;
    codec.frames.push_back(frame);
    {
        FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
        Image& image = keep(std::unique_ptr<Image>(new Image(descriptor, DataModel::kTileSizeRecommended)));
        ImageView view(image, Size(100, 75));
        view.scaleBy(0.25);
        Offset at;
        Size size;
        Orientation orientation = kRowsDownLeftToRight;
        ASSERT_TRUE(view.getInputandOrientation(at, size, orientation));
        std::unique_ptr<RowProviderInterface> rows(viewed(view));
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->size(), Size(100, 75));
        DataBuffer buffer(rows->bytesPerRow());
        EXPECT_TRUE(VellTest::pullPixels(*rows, buffer, 8) ==
                    VellTest::expectedWindow(frame, at.y, at.x, size.height, size.width, Size(100, 75)));
        rows.reset();
        images.clear();
    }
    EXPECT_EQ(codec.journal.liveIterators, 0);
}

} // namespace
