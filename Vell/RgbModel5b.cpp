/*
 * Unpacks 16-bit RGB words of 5- and 6-bit fields into gray, 8-bit, half-float or float pixels,
 * and turns bitonal pixels into such words. Rgb5bFilter reads the layout and channel order from
 * the source model once, in its constructor. For each row or pixel, dispatch turns these two
 * run-time values into template arguments, so the loop inside runs for one fixed layout. The
 * unpacking goes through fieldsOf, whose raw fields are then widened to bytes or floats. The
 * bitonal direction needs no arithmetic per pixel, as it picks one of two words prepared in its
 * constructor.
 */
#include "Vell/RgbModel5b.h"

#include "Vell/BitonalModel.h"
#include "Vell/ColorMath.h"
#include "Vell/ImagePixel.h"
#include "Vell/PixelRows.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"

#include <type_traits>

namespace Vell {

using namespace ColorMath;

namespace {

// The fields of one pixel, red and blue found through the channel order (the high field is red
// with order 1, the low one with order 2), and whether the pixel is opaque. Every filter of the
// model reads a pixel this way, so it has one colour whatever converts it.
struct Fields {
    // Raw field values, not yet scaled: red and blue run from 0 to 31, green from 0 to 31 or 63
    // depending on the layout.
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
    bool opaque;
};

// With layout 1 and red first, the word 0x7c00 gives high 31, green 0 and low 0: full red, and not
// opaque because bit 15 is clear. With BlueFirst the same word is full blue.
template <int BitFields, bool BlueFirst>
Fields fieldsOf(std::uint32_t w)
{
    if (BitFields == 1) {
        std::uint32_t const high = (w >> 10) & 31u;
        std::uint32_t const low = w & 31u;
        return {BlueFirst ? low : high, (w >> 5) & 31u, BlueFirst ? high : low, (w & 0x8000u) != 0};
    }
    if (BitFields == 2) {
        // Here the colour fields fill all 16 bits, so no bit is left for alpha and the pixel
        // counts as opaque. The word 0x07e0 gives green 63 and nothing else.
        std::uint32_t const high = (w >> 11) & 31u;
        std::uint32_t const low = w & 31u;
        return {BlueFirst ? low : high, (w >> 5) & 63u, BlueFirst ? high : low, true};
    }
    // Unknown layouts read as opaque black.
    return {0, 0, 0, true};
}

// Layout 0 gets 31 as well; its green is 0, so the divisor just has to be nonzero.
constexpr std::uint32_t greenMax(int bitFields) { return bitFields == 2 ? 63u : 31u; }

// Multiplies before dividing, since a field divided first would drop to 0 for all values below the
// maximum. The division truncates: a 5-bit 16 gives 4080 / 31 = 131, and a 6-bit 32 gives 8160 /
// 63 = 129. The maximum, 31 or 63, gives exactly 255.
template <int BitFields, bool BlueFirst>
void toRgb8(std::uint32_t w, unsigned char* out)
{
    Fields const f = fieldsOf<BitFields, BlueFirst>(w);
    out[0] = static_cast<unsigned char>(f.red * 255u / 31u);
    out[1] = static_cast<unsigned char>(f.green * 255u / greenMax(BitFields));
    out[2] = static_cast<unsigned char>(f.blue * 255u / 31u);
    out[3] = f.opaque ? 255 : 0;
}

// Gray is taken from the widened bytes, not from the raw fields, because green may have a
// different range from red and blue. Alpha is dropped.
template <int BitFields, bool BlueFirst>
unsigned char toGray(std::uint32_t w)
{
    unsigned char rgba[4];
    toRgb8<BitFields, BlueFirst>(w, rgba);
    return grayOf(rgba[0], rgba[1], rgba[2]);
}

// Divides the raw field in float instead of starting from the bytes of toRgb8, so nothing is
// truncated: 16 gives about 0.516, where the byte 131 would give about 0.514. The maximum field
// value gives exactly 1.0.
template <int BitFields, bool BlueFirst>
void toFloats(std::uint32_t w, float* out)
{
    Fields const f = fieldsOf<BitFields, BlueFirst>(w);
    out[0] = static_cast<float>(f.red) / 31.0f;
    out[1] = static_cast<float>(f.green) / static_cast<float>(greenMax(BitFields));
    out[2] = static_cast<float>(f.blue) / 31.0f;
    out[3] = f.opaque ? 1.0f : 0.0f;
}

// The channels come out red first for both orders, as fieldsOf has already sorted them.
template <int BitFields, bool BlueFirst>
void toRgb32f(std::uint32_t w, unsigned char* out)
{
    float f[4];
    toFloats<BitFields, BlueFirst>(w, f);
    for (int c = 0; c < 4; ++c)
        storeFloat(out + 4 * c, f[c]);
}

template <int BitFields, bool BlueFirst>
void toRgb16f(std::uint32_t w, unsigned char* out)
{
    float f[4];
    toFloats<BitFields, BlueFirst>(w, f);
    for (int c = 0; c < 4; ++c)
        store16(out + 2 * c, halfBits(f[c]));
}

// Calls f with the bit fields and channel order as compile-time constants.
template <class F>
void dispatch(int bitFields, int order, F&& f)
{
    // The values travel as types: a callee can use decltype(fields)::value as a template argument,
    // which an int parameter would not allow. f has to accept all five combinations below, because
    // each call is compiled whatever the run-time values are. Exactly one of them runs.
    std::integral_constant<bool, true> blueFirst;
    std::integral_constant<bool, false> redFirst;
    if (bitFields == 1) {
        std::integral_constant<int, 1> fields;
        order == 2 ? f(fields, blueFirst) : f(fields, redFirst);
    } else if (bitFields == 2) {
        std::integral_constant<int, 2> fields;
        order == 2 ? f(fields, blueFirst) : f(fields, redFirst);
    } else {
        // The order makes no difference here, since fieldsOf returns the same black for layout 0
        // either way.
        std::integral_constant<int, 0> fields;
        f(fields, redFirst);
    }
}

} // namespace

// ---- RgbModel5b --------------------------------------------------------------------------------

RgbModel5b::RgbModel5b()
    : ColorModelBase(kDataTypeUnsigned, 16), mBitFields(kBitFields555), mChannelOrder(kRedFirst)
{
}

// The order is checked, while the bit fields are stored as given. The filters read a layout other
// than 1 or 2 as opaque black.
RgbModel5b::RgbModel5b(RgbModelAttributes::Channels, ChannelOrder order, BitFields bitFields)
    : ColorModelBase(kDataTypeUnsigned, 16), mBitFields(bitFields),
      mChannelOrder(checkedChannelOrder(order, "RgbModel5b::constructor invalid channel order"))
{
}

RgbModel5b::~RgbModel5b() = default;

// Differs from the unsigned type handed to the base class, so that a caller can tell that the word
// has to be split by bitFields.
DataModelAttributes::DataType RgbModel5b::dataType() const { return kDataTypeBitFields; }
DataModelAttributes::BitFields RgbModel5b::bitFields() const { return mBitFields; }
DataModelAttributes::ChannelOrder RgbModel5b::channelOrder() const { return mChannelOrder; }

DataModel* RgbModel5b::clone() const
{
    // The constructor ignores its channels argument; the order and the bit fields are what make
    // the copy read pixels the same way. The copy is made with new and handed to the caller.
    return new RgbModel5b(mBitFields == kBitFields555 ? RgbModelAttributes::kRgba : RgbModelAttributes::kRgb,
                          mChannelOrder, mBitFields);
}

// The conversion lists name models by type alone and can't tell the two layouts apart, so a 5-bit
// target is settled here before the base class is asked. A target that reports this type but is no
// RgbModel5b fails the cast and is refused.
bool RgbModel5b::canConvertTo(ColorModelInterface const* target) const
{
    if (dataModelTypeOf(target) == kRgbModel5b) {
        auto const* other = dynamic_cast<RgbModel5b const*>(target);
        return other != nullptr && other->bitFields() == mBitFields;
    }
    return ColorModelBase::canConvertTo(target);
}

ConversionList RgbModel5b::conversionsTo()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &conversionStage<Rgb5bToGray>},
        {kRgbModel, &conversionStage<Rgb5bToRgb8>},
        {kRgbModel16f, &conversionStage<Rgb5bToRgb16f>},
        {kRgbModel32f, &conversionStage<Rgb5bToRgb32f>},
        {kRgbModel5b, nullptr},
    };
    return list;
}

ConversionList RgbModel5b::conversionsFrom()
{
    static constexpr ModelConversion list[] = {
        {kBitonalModel, &typedConversionStage<ConvertToRgb5b>},
        {kRgbModel5b, nullptr},
    };
    return list;
}

// ---- Filters out of the 5-bit model -------------------------------------------------------------

Rgb5bFilter::Rgb5bFilter(RowProviderInterface* input, DataModel const& output, char const* name)
    : mChannelOrder(1), mBitFields(1)
{
    // The input is connected first, because the next call looks up the model whose layout is read.
    // Until then the members hold the placeholders 1 and 1.
    connectSource(input, RgbModel5b());
    auto const& model = sourceModelAs<RgbModel5b>(DataModelAttributes::kRgbModel5b, name);
    mChannelOrder = orderCode(model.channelOrder());
    mBitFields = model.bitFields();
    // The derived constructors pass a temporary as output, which is gone once construction ends,
    // so the reference must not be kept.
    setUp(output);
}

Rgb5bFilter::~Rgb5bFilter() = default;

Rgb5bToGray::Rgb5bToGray(RowProviderInterface* input) : Rgb5bFilter(input, RgbGrayModel(), "Rgb5bToGray") {}
Rgb5bToGray::~Rgb5bToGray() = default;

void Rgb5bToGray::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    int const width = mWidth;
    // The loop sits inside the lambda, so the layout is chosen once a row; with dispatch inside
    // the loop the choice would be repeated for each pixel.
    dispatch(mBitFields, mChannelOrder, [&](auto fields, auto blueFirst) {
        for (int x = 0; x < width; ++x)
            out[x] = toGray<decltype(fields)::value, decltype(blueFirst)::value>(load16(in + 2 * x));
    });
}

void Rgb5bToGray::convert(ImagePixel& pixel) const
{
    // load16 reads two bytes as a packed word, so a pixel of another type is left untouched.
    if (pixel.pixelType() != DataModelAttributes::kPixel16)
        return;
    unsigned char level = 0;
    // The word is read before setPixelValue gives the same pixel its new value.
    std::uint32_t const w = load16(pixel.data());
    dispatch(mBitFields, mChannelOrder, [&](auto fields, auto blueFirst) {
        unsigned char rgba[4];
        toRgb8<decltype(fields)::value, decltype(blueFirst)::value>(w, rgba);
        // A single pixel gets its gray from grayOfExtended, while rows go through toGray and
        // grayOf; both start from the same widened bytes.
        level = grayOfExtended(rgba[0], rgba[1], rgba[2]);
    });
    setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
}

Rgb5bToRgb8::Rgb5bToRgb8(RowProviderInterface* input) : Rgb5bFilter(input, RgbModel(), "Rgb5bToRgb8") {}
Rgb5bToRgb8::~Rgb5bToRgb8() = default;

void Rgb5bToRgb8::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    int const width = mWidth;
    dispatch(mBitFields, mChannelOrder, [&](auto fields, auto blueFirst) {
        for (int x = 0; x < width; ++x)
            toRgb8<decltype(fields)::value, decltype(blueFirst)::value>(load16(in + 2 * x), out + 4 * x);
    });
}

void Rgb5bToRgb8::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel16)
        return;
    unsigned char out[4];
    std::uint32_t const w = load16(pixel.data());
    dispatch(mBitFields, mChannelOrder, [&](auto fields, auto blueFirst) {
        toRgb8<decltype(fields)::value, decltype(blueFirst)::value>(w, out);
    });
    setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
}

Rgb5bToRgb16f::Rgb5bToRgb16f(RowProviderInterface* input) : Rgb5bFilter(input, RgbModel16f(), "Rgb5bToRgb16f") {}
Rgb5bToRgb16f::~Rgb5bToRgb16f() = default;

void Rgb5bToRgb16f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    int const width = mWidth;
    // Two bytes in and eight out: pixel 3 is read at byte 6 and written at byte 24.
    dispatch(mBitFields, mChannelOrder, [&](auto fields, auto blueFirst) {
        for (int x = 0; x < width; ++x)
            toRgb16f<decltype(fields)::value, decltype(blueFirst)::value>(load16(in + 2 * x), out + 8 * x);
    });
}

void Rgb5bToRgb16f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel16)
        return;
    unsigned char out[8];
    std::uint32_t const w = load16(pixel.data());
    dispatch(mBitFields, mChannelOrder, [&](auto fields, auto blueFirst) {
        toRgb16f<decltype(fields)::value, decltype(blueFirst)::value>(w, out);
    });
    setPixelValue(pixel, DataModelAttributes::kPixel64, out, 8);
}

Rgb5bToRgb32f::Rgb5bToRgb32f(RowProviderInterface* input) : Rgb5bFilter(input, RgbModel32f(), "Rgb5bToRgb32f") {}
Rgb5bToRgb32f::~Rgb5bToRgb32f() = default;

void Rgb5bToRgb32f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    int const width = mWidth;
    dispatch(mBitFields, mChannelOrder, [&](auto fields, auto blueFirst) {
        for (int x = 0; x < width; ++x)
            toRgb32f<decltype(fields)::value, decltype(blueFirst)::value>(load16(in + 2 * x), out + 16 * x);
    });
}

void Rgb5bToRgb32f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel16)
        return;
    unsigned char out[16];
    std::uint32_t const w = load16(pixel.data());
    dispatch(mBitFields, mChannelOrder, [&](auto fields, auto blueFirst) {
        toRgb32f<decltype(fields)::value, decltype(blueFirst)::value>(w, out);
    });
    setPixelValue(pixel, DataModelAttributes::kPixel128, out, 16);
}

// ---- ConvertToRgb5b ----------------------------------------------------------------------------

ConvertToRgb5b::ConvertToRgb5b(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mWhite(0x7fff), mBlack(0)
{
    connectSource(input);
    // Rows are expanded bit by bit, so a source of any other type is rejected.
    if (source != DataModelAttributes::kBitonalModel)
        rejectInput("ConvertToRgb5b");
    auto const& bitonal = sourceModelAs<BitonalModel>(source, "ConvertToRgb5b");
    // The alpha bit is set unless the colour is fully transparent.
    if (bitonal.alpha(0) != 0)
        mBlack = 0x8000;
    // One bit holds the alpha, so any alpha from 1 to 255 counts as opaque: 0x7fff becomes 0xffff.
    // The cast is needed because the OR is computed as int.
    if (bitonal.alpha(1) != 0)
        mWhite = static_cast<std::uint16_t>(mWhite | 0x8000);
    // Blue first changes nothing in the two words, since black and white have equal red and blue
    // fields.
    setUp(RgbModel5b(RgbModelAttributes::kRgba, DataModelAttributes::kBlueFirst, DataModelAttributes::kBitFields555));
}

ConvertToRgb5b::~ConvertToRgb5b() = default;

void ConvertToRgb5b::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char black[2];
    unsigned char white[2];
    // expandBits copies bytes, so both words are first laid out by store16, the same way convert
    // stores its pixel.
    store16(black, mBlack);
    store16(white, mWhite);
    PixelRows::expandBits<2>(in, mWidth, row.dataPtr(), black, white);
}

void ConvertToRgb5b::convert(ImagePixel& pixel) const
{
    // A pixel that is already a 16-bit word is left alone; its first byte would otherwise be read
    // as a bitonal value.
    if (pixel.pixelType() == DataModelAttributes::kPixel16)
        return;
    unsigned char out[2];
    // Any nonzero first byte counts as white.
    store16(out, pixel.data()[0] != 0 ? mWhite : mBlack);
    setPixelValue(pixel, DataModelAttributes::kPixel16, out, 2);
}

} // namespace Vell
