// libFuzzer target for the resampling factory, the shear and rotation builders and the image
// views: any model, size, kernel, flags and no-data value, optionally turned afterwards; any
// placement of a view; every pipeline it builds is drained.
//
// Run:           scripts/fuzz.sh -t 600 resample_factory
//
// Input: a 13-byte header, then the pixels (repeated to fill the input rows).
//   byte 0: the model, value mod 13: bitonal, gray, gray with a clear level 0, RGB, RGBA, palette,
//           plain 1-, 8-, 16-bit unsigned, 16-bit signed, 32-bit float, 64- and 128-bit data
//   bytes 1, 2: the input width and height, mod 65
//   bytes 3-4, 5-6: the new width and height, little-endian, mod 301
//   byte 7: the kernel, mod 10 (7 to 9 must be refused); its top four bits, when not 0, pick a
//           shear or rotation instead (mod 8): 1 newXShearFilter, 2 newYShearFilter, 3
//           newRotateFilter, 4 TiledYShear, 5 NearestNeighborRotate, 6 OrientedRotate, 7 Rotate;
//           bit 3 asks for rounded shears. Their factor or angle is the float of bytes 9-12 (any
//           float: NaN, infinities and 1e12 too; shear factors between 64 and 1e10 are taken
//           modulo 64), the fill the same bytes as a pixel of the model; the nearest-neighbour
//           rotation also scales by (new width + 1) / 100.
//   byte 8: bit 0 fast, 1 transparency, 2 raw, 3 a no-data value, 4 turn the result with Orient,
//           5 turn it back with ReorientFilter; bits 6-7 and byte 9's low bit: the orientation
//   bytes 9-12: the no-data value's bits (any float: NaN and infinities too); byte 9 also
//           supplies the orientation's top bit
// With the top bit of byte 7 set the request is an image view instead:
//   bytes 0-6 as above (model, input size, output size 0 to 300)
//   byte 7: bits 0-2 the kernel (mod 7), bit 3 rounded shears, bit 4 over rows (else over an image
//           of the rows), bit 5 the queries as well, bit 6 a region of interest
//   byte 8: bit 0 fast, 1 transparency, 2 raw, 3 a no-data value, 4 a fill colour set, 5 scaled
//           placement (bytes 13-36 as 1/64 steps of small integers), 6-7 a quarter turn of the axes
//   bytes 9-12: the fill colour's bytes and the no-data value's bits
//   bytes 13-36: the origin, the x axis and the y axis as six little-endian floats (any float:
//           NaN, infinities and 0 too), or with bit 5 of byte 8 as six 32-bit integers / 64;
//           bytes 37-40 the region of interest (x, y, width, height, a byte each); pixels after.
// A null result leaves the input with the caller, who must still be able to read it; the input
// itself comes back for an unchanged size. A constructor that throws has either left the input
// whole (it is read and deleted) or released it. Every row promised is read into a buffer of
// exactly the row size.

#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/ImageView.h"
#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/NearestNeighborRotate.h"
#include "Vell/Orient.h"
#include "Vell/OrientedRotate.h"
#include "Vell/ReorientFilter.h"
#include "Vell/ResampleFactory.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/Rotate.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/Transforms.h"
#include "Vell/VELLException.h"
#include "Vell/XShearFactory.h"
#include "Vell/YShearBuilders.h"
#include "FuzzRows.h"

#include <cmath>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using DMA = Vell::DataModelAttributes;

std::unique_ptr<Vell::DataModel> modelFor(int code)
{
    using M = std::unique_ptr<Vell::DataModel>;
    switch (code) {
    case 0:
        return M(new Vell::BitonalModel);
    case 1:
        return M(new Vell::RgbGrayModel);
    case 2: {
        auto* gray = new Vell::RgbGrayModel;
        gray->setAlpha(0, 0);
        return M(gray);
    }
    case 3:
        return M(new Vell::RgbModel(24));
    case 4:
        return M(new Vell::RgbModel(32));
    case 5:
        return M(new Vell::RgbPaletteModel(256));
    case 6:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits1, 1));
    case 7:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8));
    case 8:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 11));
    case 9:
        return M(new Vell::DataModel(DMA::kDataTypeSigned, DMA::kBits16, 16));
    case 10:
        return M(new Vell::DataModel(DMA::kDataTypeFloat, DMA::kBits32, 32));
    case 11:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits64, 64));
    default:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits128, 128));
    }
}

// Input rows that tell whether they were released.
class WatchedRows : public FuzzRows {
public:
    WatchedRows(Vell::DataModel const& model, Vell::Size size, std::uint8_t const* data, std::size_t bytes,
                bool& released)
        : FuzzRows(model, size, data, bytes), mReleased(released)
    {
        mReleased = false;
    }
    ~WatchedRows() override { mReleased = true; }

private:
    bool& mReleased;
};

// A stage built by `build` from `input` (a factory's null or a constructor's refusal must leave
// the input whole), drained.
template <class Build>
void transformAndDrain(WatchedRows* input, bool const& released, Build build)
{
    std::unique_ptr<Vell::RowProviderInterface> head;
    try {
        head.reset(build());
    } catch (Vell::VELLException* e) {
        delete e;
        if (!released) {
            std::unique_ptr<Vell::RowProviderInterface> kept(input);
            drainRows(*kept);
        }
        return;
    }
    if (head == nullptr) {
        if (released)
            __builtin_trap();
        std::unique_ptr<Vell::RowProviderInterface> kept(input);
        drainRows(*kept);
        return;
    }
    try {
        drainRows(*head);
    } catch (Vell::VELLException* e) {
        delete e;
    }
}

void shearOrRotate(int mode, Vell::DataModel const& model, Vell::Size in, Vell::Size out, std::uint8_t const* data,
                   std::size_t size)
{
    std::uint8_t const flags = data[8];
    bool const rounded = (data[7] & 8) != 0;
    bool const transparency = (flags & 2) != 0;
    bool const raw = (flags & 4) != 0;
    auto const orientation = static_cast<Vell::Orientation>((flags >> 6 | (data[9] & 1) << 2) & 7);
    float parameter = 0.0f;
    std::memcpy(&parameter, data + 9, sizeof parameter);
    double value = parameter;
    // Shears from 64 to 1e10 are legal and give rows of gigabytes: folded back, so that only the
    // refused extremes stay extreme.
    if (mode != 3 && mode != 5 && mode != 6 && mode != 7 && std::fabs(value) > 64.0 && std::fabs(value) < 1e10)
        value = std::fmod(value, 64.0);
    Vell::ImagePixel fill(model.pixelType());
    std::memcpy(fill.data(), data + 9, 4);
    auto const quality = rounded ? Vell::Shear::kRounded : Vell::Shear::kInterpolated;
    auto const rotation = rounded ? Vell::Rotate::kRounded : Vell::Rotate::kInterpolated;

    bool released = false;
    auto* input = new WatchedRows(model, in, data + 13, size - 13, released);
    switch (mode) {
    case 1:
        transformAndDrain(input, released,
                          [&] { return newXShearFilter(input, value, fill, quality, transparency, raw); });
        break;
    case 2:
        transformAndDrain(input, released,
                          [&] { return Vell::newYShearFilter(input, value, fill, quality, transparency, raw); });
        break;
    case 3:
        transformAndDrain(input, released,
                          [&] { return Vell::newRotateFilter(input, value, fill, quality, transparency, raw); });
        break;
    case 4:
        transformAndDrain(input, released, [&] { return new Vell::TiledYShear(input, value, fill, transparency, raw); });
        break;
    case 5: {
        double const scale = (out.width + 1) / 100.0;
        Vell::Matrix2d map = Vell::Matrix2d::rotation(value, Vell::Point2d(0.0, 0.0));
        map *= Vell::Matrix2d::scaling(scale, Vell::Point2d(0.0, 0.0));
        transformAndDrain(input, released, [&] { return new Vell::NearestNeighborRotate(input, map, fill); });
        break;
    }
    case 6:
        transformAndDrain(input, released, [&] {
            return new Vell::OrientedRotate(input, orientation, value, fill, rotation, transparency, raw);
        });
        break;
    default:
        transformAndDrain(input, released,
                          [&] { return new Vell::Rotate(input, value, fill, rotation, transparency, raw); });
        break;
    }
}

// The six values of the placement from bytes 13 to 36.
void placementOf(std::uint8_t const* data, bool scaled, double (&values)[6])
{
    for (int i = 0; i < 6; ++i) {
        std::uint8_t const* at = data + 13 + 4 * i;
        if (scaled) {
            std::int32_t whole = 0;
            std::memcpy(&whole, at, sizeof whole);
            values[i] = whole / 64.0;
        } else {
            float value = 0.0f;
            std::memcpy(&value, at, sizeof value);
            values[i] = value;
        }
    }
}

void view(Vell::DataModel const& model, Vell::Size in, Vell::Size out, std::uint8_t const* data, std::size_t size)
{
    if (size < 41)
        return;
    std::uint8_t const mode = data[7];
    std::uint8_t const flags = data[8];
    auto const type = static_cast<Vell::Resample::FilterTypes>((mode & 7) % 7);
    auto const method = (mode & 8) != 0 ? Vell::ImageView::kRoundedShears : Vell::ImageView::kInterpolatedShears;
    bool const fast = (flags & 1) != 0;
    double values[6];
    placementOf(data, (flags & 32) != 0, values);
    Vell::ImagePixel fill(model.pixelType());
    std::memcpy(fill.data(), data + 9, 4);
    Vell::ImagePixel noData(Vell::DataModelAttributes::kPixel32);
    std::memcpy(noData.data(), data + 9, 4);
    auto place = [&](Vell::ImageView& v) {
        v.setByVectors(Vell::Point2d(values[0], values[1]), Vell::Vector2d(values[2], values[3]),
                       Vell::Vector2d(values[4], values[5]));
        if ((flags >> 6) != 0)
            v.rotateBy(static_cast<int>(flags >> 6));
        v.setTransparency((flags & 2) != 0);
        v.setReturnRawData((flags & 4) != 0);
        if ((flags & 16) != 0)
            v.setFillColor(fill);
        if ((mode & 64) != 0)
            v.setRegionOfInterest(Vell::Size(data[39], data[40]), Vell::Offset(data[37], data[38]));
    };
    bool released = false;
    auto* input = new WatchedRows(model, in, data + 41, size - 41, released);
    if ((mode & 16) != 0) {
        Vell::ImageView v(in, fill, out);
        place(v);
        transformAndDrain(input, released, [&] {
            return (flags & 8) != 0 ? v.getViewedImageData(input, noData, type, fast, method)
                                    : v.getViewedImageData(input, type, fast, method);
        });
        return;
    }
    std::unique_ptr<Vell::Image> image;
    try {
        image.reset(new Vell::Image(input, Vell::DataModel::kTileSizeRecommended));
    } catch (Vell::VELLException* e) {
        delete e;
        if (!released)
            delete input;
        return;
    }
    Vell::ImageView v(*image, out);
    place(v);
    if ((mode & 32) != 0) {
        Vell::Size shown;
        Vell::Offset at;
        Vell::Orientation orientation = Vell::kRowsDownLeftToRight;
        v.imageInView(shown, at);
        v.getInputandOrientation(at, shown, orientation);
    }
    try {
        std::unique_ptr<Vell::RowProviderInterface> head(
            (flags & 8) != 0 ? v.getViewedImageData(noData, type, fast, method) : v.getViewedImageData(type, fast, method));
        if (head != nullptr) {
            if (head->size() != out)
                __builtin_trap();
            drainRows(*head);
        }
    } catch (Vell::VELLException* e) {
        delete e;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 13)
        return 0;
    fuzzSession("resample-factory-fuzz");
    std::unique_ptr<Vell::DataModel> model = modelFor(data[0] % 13);
    Vell::Size const in(data[1] % 65, data[2] % 65);
    Vell::Size const out((data[3] | data[4] << 8) % 301, (data[5] | data[6] << 8) % 301);
    auto const type = static_cast<Vell::Resample::FilterTypes>(data[7] % 10);
    std::uint8_t const flags = data[8];
    auto const orientation = static_cast<Vell::Orientation>((flags >> 6 | (data[9] & 1) << 2) & 7);
    float noData = 0.0f;
    std::memcpy(&noData, data + 9, sizeof noData);

    if ((data[7] & 0x80) != 0) {
        view(*model, in, out, data, size);
        return 0;
    }
    if ((data[7] >> 4) % 8 != 0) {
        shearOrRotate((data[7] >> 4) % 8, *model, in, out, data, size);
        return 0;
    }
    auto* input = new FuzzRows(*model, in, data + 13, size - 13);
    try {
        std::unique_ptr<Vell::RowProviderInterface> head(newResampleFilter(
            input, out, type, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0 ? &noData : nullptr));
        if (head == nullptr) {
            // Still the caller's, and whole.
            std::unique_ptr<Vell::RowProviderInterface> kept(input);
            drainRows(*kept);
            return 0;
        }
        if (head.get() != input && head->size() != out)
            __builtin_trap();
        if ((flags & 16) != 0 && head->isValid() && head->size().width > 0 && head->size().height > 0) {
            head.reset(new Vell::Orient(head.release(), orientation));
            if ((flags & 32) != 0)
                head.reset(new Vell::ReorientFilter(head.release(), orientation));
        }
        drainRows(*head);
    } catch (Vell::VELLException* e) {
        delete e;
    }
    return 0;
}
