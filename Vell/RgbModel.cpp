/*
 * Implements the 8-bit RGBA color model and the filter stages that turn its rows into 8-bit gray,
 * half-float RGB or float RGB, and bitonal, gray or palette rows into RGBA. The model answers
 * conversion queries from two tables and builds the matching stage from them. A stage connects to
 * its input in its constructor; after that getNextRow pulls an input row and writes the converted
 * one, while convert does the same for one pixel. The stages that read RGB keep a channel order
 * for finding red and blue, whereas ConvertToRgb reduces its source model to a table of 256 colors
 * when it is built.
 */
#include "Vell/RgbModel.h"

#include "Vell/BitonalModel.h"
#include "Vell/ColorKernels.h"
#include "Vell/ColorMath.h"
#include "Vell/ColorModelBase.h"
#include "Vell/ImagePixel.h"
#include "Vell/PixelRows.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"
#include "Vell/RgbPaletteModel.h"

namespace Vell {

using namespace ColorMath;

namespace {

// Looked up by target type. The two float targets are reached straight from 8 bits, without
// passing through another model.
constexpr ModelConversion kRgbTo[] = {
    {DataModelAttributes::kRgbGrayModel, &conversionStage<RgbToGray>},
    {DataModelAttributes::kRgbModel16f, &conversionStage<Rgb8ToRgb16f>},
    {DataModelAttributes::kRgbModel32f, &conversionStage<Rgb8ToRgb32f>},
    {DataModelAttributes::kRgbModel, nullptr},
};

// Looked up by source type. One class serves all three sources, so its factory is the typed one
// and the constructor branches on the source type.
constexpr ModelConversion kRgbFrom[] = {
    {DataModelAttributes::kRgbPaletteModel, &typedConversionStage<ConvertToRgb>},
    {DataModelAttributes::kRgbGrayModel, &typedConversionStage<ConvertToRgb>},
    {DataModelAttributes::kBitonalModel, &typedConversionStage<ConvertToRgb>},
    {DataModelAttributes::kRgbModel, nullptr},
};

// Red and blue byte offsets within a pixel of the given channel order.
template <bool BlueFirst>
struct RgbOffsets {
    // Green is at byte 1 and alpha at byte 3 in both orders, so only red and blue need an offset.
    static constexpr int red = BlueFirst ? 2 : 0;
    static constexpr int blue = BlueFirst ? 0 : 2;
};

// The channel order is a template parameter so that it is tested once per row and not once per
// pixel. The __restrict qualifiers promise that the two buffers do not overlap. The 256-entry half
// table covers every value a byte can have, so the lookups need no range check.
template <bool BlueFirst>
void rgbToHalfRow(unsigned char const* __restrict in, unsigned char* __restrict out, int width,
                  std::uint16_t const* half)
{
    for (int x = 0; x < width; ++x) {
        unsigned char const* const p = in + 4 * x;
        unsigned char* const o = out + 8 * x;
        // Output is red, green, blue, alpha whatever the input order. With BlueFirst, input bytes
        // 10, 20, 30, 255 are stored as the halves of 30, 20, 10, 255.
        store16(o, half[p[RgbOffsets<BlueFirst>::red]]);
        store16(o + 2, half[p[1]]);
        store16(o + 4, half[p[RgbOffsets<BlueFirst>::blue]]);
        store16(o + 6, half[p[3]]);
    }
}

template <bool BlueFirst>
void rgbToFloatRow(unsigned char const* __restrict in, unsigned char* __restrict out, int width)
{
    // Four input bytes become four floats, so pixel x is read at 4 * x and written at 16 * x,
    // again with red first.
    for (int x = 0; x < width; ++x) {
        unsigned char const* const p = in + 4 * x;
        unsigned char* const o = out + 16 * x;
        storeFloat(o, unitFloat(p[RgbOffsets<BlueFirst>::red]));
        storeFloat(o + 4, unitFloat(p[1]));
        storeFloat(o + 8, unitFloat(p[RgbOffsets<BlueFirst>::blue]));
        storeFloat(o + 12, unitFloat(p[3]));
    }
}

} // namespace

// ---- RgbModel ----------------------------------------------------------------------------------

RgbModel::RgbModel() : DataModel(kRgbModel, kDataTypeUnsigned, kBits32, 32), mChannelOrder(kRedFirst) {}

RgbModel::RgbModel(int bitsUsed)
    : DataModel(kRgbModel, kDataTypeUnsigned, kBits32, rgbBitsUsed(bitsUsed, 24, 32)), mChannelOrder(kRedFirst)
{
}

RgbModel::RgbModel(RgbModelAttributes::Channels channels, ChannelOrder order)
    : DataModel(kRgbModel, kDataTypeUnsigned, kBits32, rgbBitsUsed(channels, 24, 32)),
      mChannelOrder(checkedChannelOrder(order, "RgbModel::constructor invalid channel order"))
{
}

RgbModel::RgbModel(DataModelType type, BitsPerPixel bpp)
    : DataModel(type, kDataTypeUnsigned, bpp), mChannelOrder(kRedFirst)
{
}

RgbModel::RgbModel(DataModelType type, BitsPerPixel bpp, int bitsUsed)
    : DataModel(type, kDataTypeUnsigned, bpp, bitsUsed), mChannelOrder(kRedFirst)
{
}

RgbModel::RgbModel(RgbModel const& other) = default;

RgbModel::~RgbModel() = default;

// A fixed answer, independent of the type handed to the protected constructors. A subclass that
// passes another type has to override this, as RgbGrayModel does, along with pixelType and clone.
DataModelAttributes::DataModelType RgbModel::dataModelType() const { return kRgbModel; }

DataModelAttributes::PixelType RgbModel::pixelType() const { return kPixelRgba; }

DataModelAttributes::ChannelOrder RgbModel::channelOrder() const { return mChannelOrder; }

DataModel* RgbModel::clone() const
{
    // This constructor starts with red first, so the channel order has to be copied separately.
    // The caller receives a newly allocated object.
    auto* copy = new RgbModel(bitsUsedPerPixel());
    copy->mChannelOrder = mChannelOrder;
    return copy;
}

bool RgbModel::canConvertTo(ColorModelInterface const* target) const
{
    return ConversionList(kRgbTo).has(target);
}

RowProviderInterface* RgbModel::getModelConversionTo(ColorModelInterface const* target,
                                                     RowProviderInterface* input) const
{
    return ConversionList(kRgbTo).stage(target, input);
}

bool RgbModel::canConvertFrom(ColorModelInterface const* source) const
{
    return ConversionList(kRgbFrom).has(source);
}

RowProviderInterface* RgbModel::getModelConversionFrom(ColorModelInterface const* source,
                                                       RowProviderInterface* input) const
{
    return ConversionList(kRgbFrom).stage(source, input);
}

// Tests the type value, not the class: RgbGrayModel derives from RgbModel, yet its type gives
// false here.
bool RgbModel::isRgb(DataModelType type)
{
    return type == kRgbModel || type == kRgbModel5b || type == kRgbModel16i || type == kRgbModel16f ||
           type == kRgbModel32f;
}

// Returns the input itself when it has no model or is already of type kRgbModel, in whichever
// channel order. Otherwise it returns a new stage if the source model offers one. Failing that,
// the result is null for an RGB type and the unchanged input for any other, so a non-null result
// does not prove that the rows are RGBA.
RowProviderInterface* RgbModel::convertToRgba(RowProviderInterface* input)
{
    if (input == nullptr)
        return nullptr;
    DataModel const* model = input->dataModel();
    if (model == nullptr)
        return input;
    DataModelType const type = model->dataModelType();
    if (type == kRgbModel)
        return input;
    RgbModel const rgba(32);
    // Only the source's own list of targets is asked. A model without the color interface gives
    // null here and falls through to the last line.
    auto const* colors = dynamic_cast<ColorModelInterface const*>(model);
    if (colors != nullptr && colors->canConvertTo(&rgba))
        return colors->getModelConversionTo(&rgba, input);
    return isRgb(type) ? nullptr : input;
}

// ---- RgbToGray ---------------------------------------------------------------------------------

RgbToGray::RgbToGray(RowProviderInterface* input) : mChannelOrder(1)
{
    // Replaces the initial 1; getNextRow and convert both take the value 2 to mean blue first.
    mChannelOrder = connectRgbSource<RgbModel>(input, RgbGrayModel());
}

RgbToGray::~RgbToGray() = default;

void RgbToGray::getNextRow(DataBuffer& row)
{
    ColorKernels::rgbToGrayRow(pullRow(row), row.dataPtr(), mWidth, mChannelOrder == 2);
}

void RgbToGray::convert(ImagePixel& pixel) const
{
    // A pixel of another type is left untouched.
    if (pixel.pixelType() != DataModelAttributes::kPixelRgba)
        return;
    unsigned char const* p = pixel.data();
    bool const blueFirst = mChannelOrder == 2;
    // With order 2, bytes 10, 20, 30 are passed as red 30, green 20, blue 10. Alpha plays no part
    // in the gray level.
    unsigned char const gray = grayOfExtended(p[blueFirst ? 2 : 0], p[1], p[blueFirst ? 0 : 2]);
    setPixelValue(pixel, DataModelAttributes::kPixelGray, &gray, 1);
}

// ---- Rgb8ToRgb16f ------------------------------------------------------------------------------

Rgb8ToRgb16f::Rgb8ToRgb16f(RowProviderInterface* input) : mChannelOrder(1)
{
    // Each byte value is converted to half once here, which leaves only table lookups for the
    // rows.
    for (unsigned c = 0; c < 256; ++c)
        mHalf[c] = halfBits(unitFloat(c));
    mChannelOrder = connectRgbSource<RgbModel>(input, RgbModel16f());
}

Rgb8ToRgb16f::~Rgb8ToRgb16f() = default;

void Rgb8ToRgb16f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    if (mChannelOrder == 2)
        rgbToHalfRow<true>(in, row.dataPtr(), mWidth, mHalf);
    else
        rgbToHalfRow<false>(in, row.dataPtr(), mWidth, mHalf);
}

void Rgb8ToRgb16f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixelRgba)
        return;
    // The pixel's own bytes are the input, so the result is built aside and stored afterwards.
    // Running the row code with width 1 keeps single pixels and rows in agreement.
    unsigned char out[8];
    if (mChannelOrder == 2)
        rgbToHalfRow<true>(pixel.data(), out, 1, mHalf);
    else
        rgbToHalfRow<false>(pixel.data(), out, 1, mHalf);
    setPixelValue(pixel, DataModelAttributes::kPixel64, out, 8);
}

// ---- Rgb8ToRgb32f ------------------------------------------------------------------------------

Rgb8ToRgb32f::Rgb8ToRgb32f(RowProviderInterface* input) : mChannelOrder(1)
{
    for (unsigned c = 0; c < 256; ++c)
        mUnit[c] = unitFloat(c);
    mChannelOrder = connectRgbSource<RgbModel>(input, RgbModel32f());
}

Rgb8ToRgb32f::~Rgb8ToRgb32f() = default;

void Rgb8ToRgb32f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    if (mChannelOrder == 2)
        rgbToFloatRow<true>(in, row.dataPtr(), mWidth);
    else
        rgbToFloatRow<false>(in, row.dataPtr(), mWidth);
}

void Rgb8ToRgb32f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixelRgba)
        return;
    unsigned char out[16];
    if (mChannelOrder == 2)
        rgbToFloatRow<true>(pixel.data(), out, 1);
    else
        rgbToFloatRow<false>(pixel.data(), out, 1);
    setPixelValue(pixel, DataModelAttributes::kPixel128, out, 16);
}

// ---- ConvertToRgb ------------------------------------------------------------------------------

ConvertToRgb::ConvertToRgb(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mUniformAlpha(false)
{
    // Indices the source does not fill read as opaque black.
    for (std::uint32_t& entry : mTable)
        entry = 0xff000000u;
    // Must come before the switch, which reads the source model.
    connectSource(input);
    switch (source) {
    case DataModelAttributes::kBitonalModel: {
        auto const& bitonal = sourceModelAs<BitonalModel>(source, "ConvertToRgb");
        // The cast to unsigned comes before the shift because an alpha of 128 or more would reach
        // the sign bit of an int. With alpha 255 the two entries are 0xff000000 and 0xffffffff.
        mTable[0] = static_cast<std::uint32_t>(bitonal.alpha(0)) << 24;
        mTable[1] = static_cast<std::uint32_t>(bitonal.alpha(1)) << 24 | 0xffffffu;
        break;
    }
    case DataModelAttributes::kRgbGrayModel: {
        auto const& gray = sourceModelAs<RgbGrayModel>(source, "ConvertToRgb");
        // Level 0x80 with alpha 255 becomes 0xff808080. The alphas are copied now, so a later
        // setAlpha on the gray model does not change this stage.
        for (std::uint32_t i = 0; i < 256; ++i)
            mTable[i] = i | i << 8 | i << 16 | static_cast<std::uint32_t>(gray.alpha(static_cast<int>(i))) << 24;
        // Set for gray only. A palette color need not equal its index, so palette rows must keep
        // the flag false and go through the table.
        mUniformAlpha = PixelRows::hasUniformAlpha(mTable);
        break;
    }
    case DataModelAttributes::kRgbPaletteModel: {
        auto const& palette = sourceModelAs<RgbPaletteModel>(source, "ConvertToRgb");
        // The row and pixel code take one whole byte as an index, so palettes of another depth are
        // rejected.
        if (palette.bitsPerPixel() != DataModelAttributes::kBits8)
            rejectInput("ConvertToRgb");
        RgbColor entries[256];
        // Both entries and mTable hold 256 colors, so the count must not exceed that.
        int const n = palette.numEntries();
        palette.getEntries(0, n, entries);
        for (int i = 0; i < n; ++i)
            mTable[i] = entries[i].word();
        break;
    }
    default:
        rejectInput("ConvertToRgb");
    }
    setUp(RgbModel(32));
}

ConvertToRgb::~ConvertToRgb() = default;

void ConvertToRgb::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    // Bitonal input is packed in bits and uses just two table entries, which are turned into bytes
    // once per row.
    if (mSource == DataModelAttributes::kBitonalModel) {
        unsigned char black[4];
        unsigned char white[4];
        store32(black, mTable[0]);
        store32(white, mTable[1]);
        PixelRows::expandBits<4>(in, mWidth, out, black, white);
        return;
    }
    // A palette table is looked up; for gray the uniform-alpha case is computed.
    PixelRows::grayToRgba(in, out, mWidth, mTable, mUniformAlpha);
}

void ConvertToRgb::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() == DataModelAttributes::kPixelRgba)
        return;
    unsigned index = pixel.data()[0];
    // A bitonal pixel may hold any nonzero byte for white. Without this step 0xff would read entry
    // 255, which is still opaque black, instead of entry 1.
    if (mSource == DataModelAttributes::kBitonalModel)
        index = index != 0 ? 1 : 0;
    unsigned char out[4];
    store32(out, mTable[index]);
    setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
}

} // namespace Vell
