// Affine application against the nearest-neighbour inverse map at every pixel width, over tiled
// images and caller buffers; wide RGB coming out as each model's own conversion; the refusals.
#include "Vell/ApplyAffine.h"
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel10.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"
#include "Vell/RgbModel5b.h"
#include "Vell/RowProviderInterface.h"

#include "TestSupport.h"
#include "ViewFixtures.h"

#include <Imath/half.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::Raster;

namespace {

class Affine : public VellTest::SessionTest {};

using DMA = DataModelAttributes;
using VellTest::kPi;

// The image's corner lands on origin, and each axis is the output vector that the image's whole
// width or height is mapped onto, not a step for one pixel. With a 150 x 130 image, axes of (150,
// 0) and (0, 130) therefore change nothing.
struct Placement {
    Point2d origin;
    Vector2d xAxis;
    Vector2d yAxis;
    char const* what;
};

using VellTest::polar;

// Placements of a 150 x 130 image in a 140 x 120 output.
std::vector<Placement> placements()
{
    // The scales follow from the axis lengths: 255 / 150 and 221 / 130 are both 1.7, and 90 / 150
    // and 78 / 130 are both 0.6. The outside case ends at x = -400 + 150 = -250, left of the
    // output. The last pair has determinant 150 * 30 - 30 * 150 = 0, so no inverse map exists.
    return {
        {Point2d(0.0, 0.0), Vector2d(150, 0), Vector2d(0, 130), "the image itself"},
        {Point2d(10.0, 5.0), polar(120, 10), polar(110, 70), "axes 60 degrees apart"},
        {Point2d(70.0, 2.0), polar(100, 40), polar(90, 135), "axes 95 degrees apart"},
        {Point2d(60.3, -20.7), polar(255, 30), polar(221, 120), "turned by 30 degrees at 1.7"},
        {Point2d(130.0, 110.0), Vector2d(-90, 0), Vector2d(0, -78), "mirrored both ways at 0.6"},
        {Point2d(-400.0, 50.0), Vector2d(150, 0), Vector2d(0, 130), "wholly outside"},
        {Point2d(5.0, 5.0), Vector2d(150, 30), Vector2d(150, 30), "parallel axes"},
    };
}

// An image of the raster's pixels whose clear colour is a byte pattern, in the smallest tiles its
// model takes.
std::unique_ptr<Image> patternedImage(Raster const& raster, ImagePixel& clear)
{
    // The step of 11 makes neighbouring bytes differ (60, 71, 82 and so on, modulo 256), so a fill
    // that swaps channels or repeats a single byte cannot match.
    clear = ImagePixel(raster.model->pixelType());
    for (int i = 0; i < ImagePixel::kValueBytes; ++i)
        clear.data()[i] = static_cast<unsigned char>(0x3C + 11 * i);
    // A one-bit pixel can only be 0 or 1, so the pattern's first byte, 60, is replaced by 1.
    if (raster.model->pixelType() == DMA::kPixelBitonal || raster.model->pixelType() == DMA::kPixel1)
        clear.data()[0] = 1;
    std::unique_ptr<Image> image(new Image(Size(raster.width, raster.height), raster.model.get(), clear,
                                           VellTest::smallestTiles(*raster.model)));
    // The paste covers the image completely, so the clear colour can reach an output only through
    // samples that fall outside the image.
    image->paste(VellTest::rowsOf(raster), Offset(0, 0), false);
    return image;
}

// Every pixel width, every placement: the output is the inverse map exactly, samples outside the
// image (and the not-a-number samples of parallel axes) taking the clear colour.
TEST_F(Affine, EqualsTheInverseMapAtEveryWidth)
{
    // The models step through pixel widths from 1 to 128 bits. The wider ones carry no colour
    // meaning, so the mapping has to move their pixels as plain values.
    std::unique_ptr<DataModel> const models[] = {
        std::unique_ptr<DataModel>(new BitonalModel), std::unique_ptr<DataModel>(new RgbGrayModel),
        std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeSigned, DMA::kBits16, 16)),
        std::unique_ptr<DataModel>(new RgbModel(32)),
        std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits64, 64)),
        std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits128, 128))};
    Size const output(140, 120);
    for (auto const& model : models) {
        // The width selects the raster size here and later how many bytes of the clear colour the
        // reference uses.
        int const bits = DataModel::bitsPerPixel(model->bitsPerPixel());
        SCOPED_TRACE(bits);
        // Bit rows come in tiles of 512 at least: a larger image crosses them too.
        Raster const raster = bits == 1 ? VellTest::positionRaster(*model, 600, 530)
                                        : VellTest::positionRaster(*model, 150, 130);
        ImagePixel clear(model->pixelType());
        // The image receives a plain pointer to the raster's model. The raster is declared first,
        // so it is destroyed after the image.
        std::unique_ptr<Image> const image = patternedImage(raster, clear);
        // The bitonal raster goes through the same placements and is scaled down further: 600
        // pixels across an axis of 150 take every fourth pixel.
        for (Placement const& p : placements()) {
            SCOPED_TRACE(p.what);
            std::unique_ptr<RowProviderInterface> rows(applyAffine(image.get(), output, p.origin, p.xAxis, p.yAxis, true));
            ASSERT_NE(rows, nullptr);
            ASSERT_EQ(rows->size(), output);
            EXPECT_EQ(rows->dataModel()->dataModelType(), model->dataModelType());
            EXPECT_TRUE(VellTest::pixelsOf(*rows) ==
                        VellTest::inverseMapped(raster, output, p.origin, p.xAxis, p.yAxis,
                                                VellTest::pixelBytes(clear, bits)));
        }
    }
}

// An image over a caller's buffer is sampled in place, and stays unchanged.
TEST_F(Affine, ReadsCallerBuffers)
{
    Raster const raster = VellTest::positionRaster(RgbModel(32), 37, 23);
    Bytes buffer;
    // A row is 37 * 4 = 148 bytes of pixels and 12 of padding, 160 in all, so the stride differs
    // from the packed width and code that ignores it would drift by 12 bytes a row.
    int const stride = 37 * 4 + 12;
    for (int y = 0; y < 23; ++y) {
        buffer.insert(buffer.end(), raster.rows[static_cast<std::size_t>(y)].begin(),
                      raster.rows[static_cast<std::size_t>(y)].begin() + 37 * 4);
        // The padding gets a recognisable value, so reading it as pixels would upset the
        // comparison.
        buffer.insert(buffer.end(), 12, 0xEE);
    }
    Bytes const before = buffer;
    RgbModel model(32);
    Image image(buffer.data(), static_cast<int>(buffer.size()), stride, Size(37, 23), &model);
    // This test sets no clear colour, so the reference has to take the one the image reports.
    ImagePixel const clear = Internal::getRep(&image)->clearColor();
    Point2d const origin(3.5, -4.0);
    Vector2d const xAxis = polar(45, 25);
    Vector2d const yAxis = polar(30, 100);
    std::unique_ptr<RowProviderInterface> rows(applyAffine(&image, Size(50, 40), origin, xAxis, yAxis, false));
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(VellTest::pixelsOf(*rows) ==
                VellTest::inverseMapped(raster, Size(50, 40), origin, xAxis, yAxis, VellTest::pixelBytes(clear, 32)));
    EXPECT_TRUE(buffer == before);
}

// RGB of more than 8 bits a channel comes out as 8-bit RGBA exactly as its model converts it:
// saturated (1.5 gives 255, -0.2 gives 0), not-a-number 0, 65535 255, each channel in its place.
TEST_F(Affine, WideRgbComesOutAsItsModelConvertsIt)
{
    // 2e9 is beyond the range of a half and turns into infinity there, so the 16-bit float models
    // also meet an infinite channel.
    float const floats[] = {1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f, 0.0f, 0.5f, 2e9f};
    std::unique_ptr<DataModel> const models[] = {
        std::unique_ptr<DataModel>(new RgbModel16i(64)),
        std::unique_ptr<DataModel>(new RgbModel16i(RgbModelAttributes::kRgb, DMA::kBlueFirst)),
        std::unique_ptr<DataModel>(new RgbModel16f(64)),
        std::unique_ptr<DataModel>(new RgbModel16f(RgbModelAttributes::kRgba, DMA::kBlueFirst)),
        std::unique_ptr<DataModel>(new RgbModel32f(128)),
        std::unique_ptr<DataModel>(new RgbModel32f(RgbModelAttributes::kRgba, DMA::kBlueFirst)),
        std::unique_ptr<DataModel>(new RgbModel10(32)),
        std::unique_ptr<DataModel>(new RgbModel5b(RgbModelAttributes::kRgb, DMA::kRedFirst, DMA::kBitFields555)),
        std::unique_ptr<DataModel>(new RgbModel5b(RgbModelAttributes::kRgb, DMA::kBlueFirst, DMA::kBitFields565))};
    for (auto const& model : models) {
        // The type alone does not tell the models apart, since several appear in both channel
        // orders, so the order is added as the last digit.
        SCOPED_TRACE(model->dataModelType() * 10 + model->channelOrder());
        Raster raster = VellTest::positionRaster(*model, 20, 9);
        DMA::DataModelType const type = model->dataModelType();
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 20; ++x) {
                // A row of 20 pixels runs through all eight values, and each row starts three
                // further on, so neighbours differ both ways. Pixel (0, 1) has i = 3 and gets
                // 0.25, 1.0, 0.0 and, for the fourth channel, 2e9 from index 7.
                int const i = (x + 3 * y) % 8;
                if (type == DMA::kRgbModel32f) {
                    float const px[4] = {floats[i], floats[(i + 1) % 8], floats[(i + 2) % 8], floats[(i + 4) % 8]};
                    std::memcpy(raster.rows[static_cast<std::size_t>(y)].data() + 16 * x, px, 16);
                } else if (type == DMA::kRgbModel16f) {
                    std::uint16_t const px[4] = {half(floats[i]).bits(), half(floats[(i + 1) % 8]).bits(),
                                                 half(floats[(i + 2) % 8]).bits(), half(floats[(i + 4) % 8]).bits()};
                    std::memcpy(raster.rows[static_cast<std::size_t>(y)].data() + 8 * x, px, 8);
                } else if (type == DMA::kRgbModel16i && i == 0) {
                    // Only every eighth pixel is overwritten, with both ends of the range and a
                    // value near its middle. The others keep the raster's own pattern, as do all
                    // pixels of the 10-bit and 5-bit models.
                    std::uint16_t const px[4] = {65535, 0, 32768, 65535};
                    std::memcpy(raster.rows[static_cast<std::size_t>(y)].data() + 8 * x, px, 8);
                }
            }
        std::unique_ptr<Image> const image = VellTest::imageOf(raster);
        Point2d const origin(2.0, 1.0);
        Vector2d const xAxis = polar(23, 8);
        Vector2d const yAxis = polar(11, 97);
        std::unique_ptr<RowProviderInterface> rows(applyAffine(image.get(), Size(26, 14), origin, xAxis, yAxis, false));
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->dataModel()->dataModelType(), DMA::kRgbModel);

        // The model's own conversion of the samples the inverse map picks, the clear colour outside.
        Bytes const clear = VellTest::pixelBytes(Internal::getRep(image.get())->clearColor(), VellTest::pixelBits(raster));
        // The reference samples in the source format and converts afterwards. Nearest-neighbour
        // sampling picks whole pixels without blending them, so the order of the two steps cannot
        // change the result.
        Bytes const picked = VellTest::inverseMapped(raster, Size(26, 14), origin, xAxis, yAxis, clear);
        Raster sampled = VellTest::blankRaster(*model, 26, 14);
        std::size_t const pixelBytes = clear.size();
        // The picked pixels are packed without padding, while the raster has rows of its own, so
        // they are copied row by row. With 16-byte pixels, row 2 starts at byte 2 * 26 * 16 = 832.
        for (int y = 0; y < 14; ++y)
            std::memcpy(sampled.rows[static_cast<std::size_t>(y)].data(), picked.data() + y * 26 * pixelBytes,
                        26 * pixelBytes);
        std::unique_ptr<RowProviderInterface> converted(RgbModel::convertToRgba(VellTest::rowsOf(sampled)));
        ASSERT_NE(converted, nullptr);
        Bytes const mine = VellTest::pixelsOf(*rows);
        EXPECT_TRUE(mine == VellTest::pixelsOf(*converted));

        // These expected bytes are written out by hand, so this check does not depend on
        // convertToRgba as the comparison above does. It is limited to red-first models because
        // the same four floats would mean other channels in blue-first order.
        if ((type == DMA::kRgbModel32f || type == DMA::kRgbModel16f) && model->channelOrder() == DMA::kRedFirst) {
            // Image pixel (0, 0) holds 1.5, -0.2, NaN and alpha 1.0.
            std::unique_ptr<RowProviderInterface> straight(
                applyAffine(image.get(), Size(20, 9), Point2d(0, 0), Vector2d(20, 0), Vector2d(0, 9), false));
            Bytes const same = VellTest::pixelsOf(*straight);
            EXPECT_EQ(same[0], 255);
            EXPECT_EQ(same[1], 0);
            EXPECT_EQ(same[2], 0);
            EXPECT_EQ(same[3], 255);
        }
    }
}

// A refusal is a null result, not an exception. Each call differs from a usable one in a single
// argument: no image, a zero width, a negative height, or a default-constructed image.
TEST_F(Affine, Refusals)
{
    Raster const raster = VellTest::positionRaster(RgbGrayModel(), 8, 8);
    std::unique_ptr<Image> const image = VellTest::imageOf(raster);
    Vector2d const x(8, 0);
    Vector2d const y(0, 8);
    EXPECT_EQ(applyAffine(nullptr, Size(4, 4), Point2d(0, 0), x, y, false), nullptr);
    EXPECT_EQ(applyAffine(image.get(), Size(0, 4), Point2d(0, 0), x, y, false), nullptr);
    EXPECT_EQ(applyAffine(image.get(), Size(4, -1), Point2d(0, 0), x, y, false), nullptr);
    Image empty;
    EXPECT_EQ(applyAffine(&empty, Size(4, 4), Point2d(0, 0), x, y, false), nullptr);
}

} // namespace
