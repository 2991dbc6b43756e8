/*
 * Converts rows and single pixels between 16-byte float RGBA and the 8-bit gray, 8-bit RGBA,
 * half-float and bitonal forms. The two conversion lists name the filter for each partner model. A
 * filter's constructor connects the input, takes what it needs from the source model and declares
 * the output model, so this has to be done before rows are pulled. After that getNextRow converts
 * a row and convert a single pixel, both by the same per-pixel helpers or prepared pixels, so the
 * two paths agree.
 */
#include "Vell/RgbModel32f.h"

#include "Vell/BitonalModel.h"
#include "Vell/ColorMath.h"
#include "Vell/ImagePixel.h"
#include "Vell/PixelRows.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel16.h"

#include <cstring>

namespace Vell {

using namespace ColorMath;

namespace {

struct Floats {
    float red;
    float green;
    float blue;
    float alpha;
};

// Green and alpha sit at bytes 4 and 12 in both orders, and just bytes 0 and 8 trade places. With
// blueFirst the float at byte 0 becomes blue and the one at byte 8 red, so the callers can work on
// named channels.
inline Floats floatsOf(unsigned char const* p, bool blueFirst)
{
    float const first = loadFloat(p);
    float const third = loadFloat(p + 8);
    return {blueFirst ? third : first, loadFloat(p + 4), blueFirst ? first : third, loadFloat(p + 12)};
}

// 255 ((0.299 R + 0.587 G) + 0.114 B) in extended precision, saturated and rounded.
inline unsigned char gray32f(unsigned char const* p, bool blueFirst)
{
    Floats const f = floatsOf(p, blueFirst);
    long double const y = (static_cast<long double>(kRedWeight) * f.red + static_cast<long double>(kGreenWeight) * f.green) +
                          static_cast<long double>(kBlueWeight) * f.blue;
    // Alpha plays no part. Scaling the finished sum means a single rounding at the end: red 1.0
    // alone gives about 76.245 and so the byte 76.
    return saturatedByte(255.0L * y);
}

// The product c * 255 is exact in double.
inline unsigned char floatToByte(float c) { return saturatedByte(static_cast<double>(c) * 255.0); }

// Writes red first whatever the input order. Alpha is scaled like a colour; a channel of 1.5 gives
// 382.5 and saturates to 255.
inline void rgb32fToRgb8(unsigned char const* p, bool blueFirst, unsigned char* out)
{
    Floats const f = floatsOf(p, blueFirst);
    out[0] = floatToByte(f.red);
    out[1] = floatToByte(f.green);
    out[2] = floatToByte(f.blue);
    out[3] = floatToByte(f.alpha);
}

// Values go to halfBits as they are, with no clamp to 0.0 to 1.0 here. The output is red first,
// two bytes a channel.
inline void rgb32fToRgb16f(unsigned char const* p, bool blueFirst, unsigned char* out)
{
    Floats const f = floatsOf(p, blueFirst);
    store16(out, halfBits(f.red));
    store16(out + 2, halfBits(f.green));
    store16(out + 4, halfBits(f.blue));
    store16(out + 6, halfBits(f.alpha));
}

// The three colour channels get the same value, so the pixel reads the same with red or blue
// first.
inline void setFloats(unsigned char* out, float colour, float alpha)
{
    storeFloat(out, colour);
    storeFloat(out + 4, colour);
    storeFloat(out + 8, colour);
    storeFloat(out + 12, alpha);
}

} // namespace

// ---- RgbModel32f -------------------------------------------------------------------------------

RgbModel32f::RgbModel32f() : RgbChannelModel(kDataTypeUnsigned, 128) {}

RgbModel32f::RgbModel32f(int bitsUsed) : RgbChannelModel(kDataTypeUnsigned, bitsUsed) {}

RgbModel32f::RgbModel32f(RgbModelAttributes::Channels channels, ChannelOrder order)
    : RgbChannelModel(kDataTypeUnsigned, channels, order, "RgbModel32f::constructor invalid channel order")
{
}

RgbModel32f::~RgbModel32f() = default;

ConversionList RgbModel32f::conversionsTo()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &conversionStage<Rgb32fToGray>},
        {kRgbModel, &conversionStage<Rgb32fToRgb8>},
        {kRgbModel16f, &conversionStage<Rgb32fToRgb16f>},
        {kRgbModel32f, nullptr},
    };
    return list;
}

// ConvertToRgb32f takes the source type as a second constructor argument, so these entries use the
// typed stage where conversionsTo uses the plain one.
ConversionList RgbModel32f::conversionsFrom()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &typedConversionStage<ConvertToRgb32f>},
        {kBitonalModel, &typedConversionStage<ConvertToRgb32f>},
        {kRgbModel32f, nullptr},
    };
    return list;
}

// ---- Filters out of the float model ------------------------------------------------------------

Rgb32fToGray::Rgb32fToGray(RowProviderInterface* input) : mChannelOrder(1)
{
    // Replaces the 1 from the initialiser with the order of the connected source; getNextRow and
    // convert then need just the test against 2.
    mChannelOrder = connectRgbSource<RgbModel32f>(input, RgbGrayModel());
}

Rgb32fToGray::~Rgb32fToGray() = default;

void Rgb32fToGray::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        out[x] = gray32f(in + 16 * x, blueFirst);
}

void Rgb32fToGray::convert(ImagePixel& pixel) const
{
    // gray32f reads 16 bytes, so a pixel of another type is left untouched.
    if (pixel.pixelType() != DataModelAttributes::kPixel128)
        return;
    unsigned char const level = gray32f(pixel.data(), mChannelOrder == 2);
    setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
}

Rgb32fToRgb8::Rgb32fToRgb8(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel32f>(input, RgbModel(32));
}

Rgb32fToRgb8::~Rgb32fToRgb8() = default;

void Rgb32fToRgb8::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    // The order is tested once a row instead of once a pixel; both loops step 16 bytes in and 4
    // bytes out.
    if (mChannelOrder == 2) {
        for (int x = 0; x < mWidth; ++x)
            rgb32fToRgb8(in + 16 * x, true, out + 4 * x);
    } else {
        for (int x = 0; x < mWidth; ++x)
            rgb32fToRgb8(in + 16 * x, false, out + 4 * x);
    }
}

void Rgb32fToRgb8::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel128)
        return;
    unsigned char out[4];
    rgb32fToRgb8(pixel.data(), mChannelOrder == 2, out);
    setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
}

Rgb32fToRgb16f::Rgb32fToRgb16f(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel32f>(input, RgbModel16f());
}

Rgb32fToRgb16f::~Rgb32fToRgb16f() = default;

void Rgb32fToRgb16f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    // Pixels shrink from 16 to 8 bytes: pixel 3 is read at byte 48 and written at byte 24.
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        rgb32fToRgb16f(in + 16 * x, blueFirst, out + 8 * x);
}

void Rgb32fToRgb16f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel128)
        return;
    unsigned char out[8];
    rgb32fToRgb16f(pixel.data(), mChannelOrder == 2, out);
    setPixelValue(pixel, DataModelAttributes::kPixel64, out, 8);
}

// ---- ConvertToRgb32f ---------------------------------------------------------------------------

ConvertToRgb32f::ConvertToRgb32f(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mWhite{}, mBlack{}
{
    // The input is connected before its model is looked up, and setUp comes last, once the source
    // type has been accepted.
    connectSource(input);
    if (source == DataModelAttributes::kBitonalModel) {
        auto const& bitonal = sourceModelAs<BitonalModel>(source, "ConvertToRgb32f");
        // Bit 1 stands for white and bit 0 for black, each with the alpha the bitonal model gives
        // it. Both pixels are built once here, so rows and single pixels just copy them.
        setFloats(mWhite, 1.0f, unitFloat(bitonal.alpha(1)));
        setFloats(mBlack, 0.0f, unitFloat(bitonal.alpha(0)));
    } else if (source == DataModelAttributes::kRgbGrayModel) {
        // The returned model is not used: gray pixels get alpha 1.0 in getNextRow and convert.
        sourceModelAs<RgbGrayModel>(source, "ConvertToRgb32f");
    } else {
        rejectInput("ConvertToRgb32f");
    }
    setUp(RgbModel32f(RgbModelAttributes::kRgba, DataModelAttributes::kRedFirst));
}

ConvertToRgb32f::~ConvertToRgb32f() = default;

void ConvertToRgb32f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mSource == DataModelAttributes::kBitonalModel) {
        // A bitonal row packs its pixels as bits, so it can't be indexed by x like the gray row
        // below. The black pixel, for a 0 bit, is passed before the white one.
        PixelRows::expandBits<16>(in, mWidth, out, mBlack, mWhite);
        return;
    }
    for (int x = 0; x < mWidth; ++x)
        setFloats(out + 16 * x, unitFloat(in[x]), 1.0f);
}

void ConvertToRgb32f::convert(ImagePixel& pixel) const
{
    // A pixel already in float form is left alone; otherwise a second call would take the first
    // byte of a float for a gray level.
    if (pixel.pixelType() == DataModelAttributes::kPixel128)
        return;
    unsigned char const first = pixel.data()[0];
    unsigned char out[16];
    if (mSource == DataModelAttributes::kBitonalModel)
        std::memcpy(out, first != 0 ? mWhite : mBlack, 16);
    else
        setFloats(out, unitFloat(first), 1.0f);
    setPixelValue(pixel, DataModelAttributes::kPixel128, out, 16);
}

} // namespace Vell
