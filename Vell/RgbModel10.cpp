/*
 * Converts rows and single pixels between the packed 10-bit RGB word and other colour models. The
 * model class publishes two tables that pair a model type with the factory of a filter stage. Each
 * filter connects to its input and declares its output model on construction; getNextRow then
 * pulls a source row and writes it out pixel by pixel, while convert does the same to one
 * ImagePixel. Both go through the same inline helpers, so a row and a lone pixel with equal colour
 * come out alike.
 */
#include "Vell/RgbModel10.h"

#include "Vell/BitonalModel.h"
#include "Vell/ColorMath.h"
#include "Vell/ImagePixel.h"
#include "Vell/PixelRows.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"

namespace Vell {

using namespace ColorMath;

namespace {

// Red, green and blue of a 10-bit pixel through its channel order, and the 2-bit alpha.
struct Channels10 {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
    std::uint32_t alpha;
};

// Only the outer fields trade places; green and alpha stay put. The word 0xC00003FF has 1023 in
// its low field and alpha 3, so it is opaque red with blueFirst false and opaque blue with it
// true.
inline Channels10 channelsOf(std::uint32_t w, bool blueFirst)
{
    std::uint32_t const first = w & 1023u;
    std::uint32_t const third = (w >> 20) & 1023u;
    return {blueFirst ? third : first, (w >> 10) & 1023u, blueFirst ? first : third, w >> 30};
}

inline unsigned char gray10(std::uint32_t w, bool blueFirst)
{
    Channels10 const c = channelsOf(w, blueFirst);
    // Alpha takes no part. Keep the grouping and the extended precision: regrouping floating-point
    // additions can change the last bit and tip a value near a rounding boundary to another level.
    long double const g = (static_cast<long double>(kRedWeight) * c.red + static_cast<long double>(kBlueWeight) * c.blue) +
                          (static_cast<long double>(kGreenWeight) * c.green + 0.5L);
    long double const level = roundEven(g);
    // With the added half, white sums to about 1023.5 and can round to 1024, one past the ten-bit
    // range, so the level is capped before tenBitToByte sees it.
    return tenBitToByte(static_cast<std::uint32_t>(level < 1023.0L ? level : 1023.0L));
}

inline void rgb10ToRgb8(std::uint32_t w, bool blueFirst, unsigned char* out)
{
    Channels10 const c = channelsOf(w, blueFirst);
    out[0] = tenBitToByte(c.red);
    out[1] = tenBitToByte(c.green);
    out[2] = tenBitToByte(c.blue);
    // Spreads the 2-bit alpha evenly over a byte: 0, 1, 2 and 3 become 0, 85, 170 and 255.
    out[3] = static_cast<unsigned char>(85u * c.alpha);
}

// Divides by the largest code and not by 1024, so that 1023 becomes exactly 1.0.
inline float tenBitUnit(std::uint32_t c) { return static_cast<float>(c) / 1023.0f; }
inline float alphaUnit(std::uint32_t a) { return static_cast<float>(a) / 3.0f; }

inline void rgb10ToRgb32f(std::uint32_t w, bool blueFirst, unsigned char* out)
{
    Channels10 const c = channelsOf(w, blueFirst);
    storeFloat(out, tenBitUnit(c.red));
    storeFloat(out + 4, tenBitUnit(c.green));
    storeFloat(out + 8, tenBitUnit(c.blue));
    storeFloat(out + 12, alphaUnit(c.alpha));
}

inline void rgb10ToRgb16f(std::uint32_t w, bool blueFirst, unsigned char* out)
{
    Channels10 const c = channelsOf(w, blueFirst);
    store16(out, halfBits(tenBitUnit(c.red)));
    store16(out + 2, halfBits(tenBitUnit(c.green)));
    store16(out + 4, halfBits(tenBitUnit(c.blue)));
    store16(out + 6, halfBits(alphaUnit(c.alpha)));
}

} // namespace

// ---- RgbModel10 --------------------------------------------------------------------------------

RgbModel10::RgbModel10() : RgbChannelModel(kDataTypeUnsigned, 32) {}

RgbModel10::RgbModel10(int bitsUsed) : RgbChannelModel(kDataTypeUnsigned, bitsUsed) {}

RgbModel10::RgbModel10(RgbModelAttributes::Channels channels, ChannelOrder order)
    : RgbChannelModel(kDataTypeUnsigned, channels, order, "RgbModel10::constructor invalid channel order")
{
}

RgbModel10::~RgbModel10() = default;

// The array has static storage and so outlives the call. The model's own type is listed with a
// null factory, as no filter here converts it to itself.
ConversionList RgbModel10::conversionsTo()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &conversionStage<Rgb10ToGray>},
        {kRgbModel, &conversionStage<Rgb10ToRgb8>},
        {kRgbModel16f, &conversionStage<Rgb10ToRgb16f>},
        {kRgbModel32f, &conversionStage<Rgb10ToRgb32f>},
        {kRgbModel10, nullptr},
    };
    return list;
}

// Gray and bitonal sources share one filter class, which needs the source type as its second
// constructor argument to tell them apart; hence the typed factory.
ConversionList RgbModel10::conversionsFrom()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &typedConversionStage<ConvertToRgb10>},
        {kBitonalModel, &typedConversionStage<ConvertToRgb10>},
        {kRgbModel10, nullptr},
    };
    return list;
}

// ---- Filters out of the 10-bit model ------------------------------------------------------------

Rgb10ToGray::Rgb10ToGray(RowProviderInterface* input) : mChannelOrder(1)
{
    // The initial 1 holds only until connectRgbSource returns the source's channel order. The
    // second argument is the model of the rows this stage puts out.
    mChannelOrder = connectRgbSource<RgbModel10>(input, RgbGrayModel());
}

Rgb10ToGray::~Rgb10ToGray() = default;

void Rgb10ToGray::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        out[x] = gray10(load32(in + 4 * x), blueFirst);
}

void Rgb10ToGray::convert(ImagePixel& pixel) const
{
    // A pixel of another type is left as it is, so one that is already gray is not misread as a
    // 10-bit word.
    if (pixel.pixelType() != DataModelAttributes::kPixel32)
        return;
    unsigned char const level = gray10(load32(pixel.data()), mChannelOrder == 2);
    setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
}

Rgb10ToRgb8::Rgb10ToRgb8(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel10>(input, RgbModel());
}

Rgb10ToRgb8::~Rgb10ToRgb8() = default;

void Rgb10ToRgb8::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mChannelOrder == 2) {
        for (int x = 0; x < mWidth; ++x)
            rgb10ToRgb8(load32(in + 4 * x), true, out + 4 * x);
    } else {
        for (int x = 0; x < mWidth; ++x)
            rgb10ToRgb8(load32(in + 4 * x), false, out + 4 * x);
    }
}

void Rgb10ToRgb8::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel32)
        return;
    unsigned char out[4];
    rgb10ToRgb8(load32(pixel.data()), mChannelOrder == 2, out);
    setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
}

Rgb10ToRgb16f::Rgb10ToRgb16f(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel10>(input, RgbModel16f());
}

Rgb10ToRgb16f::~Rgb10ToRgb16f() = default;

void Rgb10ToRgb16f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        rgb10ToRgb16f(load32(in + 4 * x), blueFirst, out + 8 * x);
}

void Rgb10ToRgb16f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel32)
        return;
    unsigned char out[8];
    rgb10ToRgb16f(load32(pixel.data()), mChannelOrder == 2, out);
    setPixelValue(pixel, DataModelAttributes::kPixel64, out, 8);
}

Rgb10ToRgb32f::Rgb10ToRgb32f(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel10>(input, RgbModel32f());
}

Rgb10ToRgb32f::~Rgb10ToRgb32f() = default;

void Rgb10ToRgb32f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mChannelOrder == 2) {
        for (int x = 0; x < mWidth; ++x)
            rgb10ToRgb32f(load32(in + 4 * x), true, out + 16 * x);
    } else {
        for (int x = 0; x < mWidth; ++x)
            rgb10ToRgb32f(load32(in + 4 * x), false, out + 16 * x);
    }
}

void Rgb10ToRgb32f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel32)
        return;
    unsigned char out[16];
    rgb10ToRgb32f(load32(pixel.data()), mChannelOrder == 2, out);
    setPixelValue(pixel, DataModelAttributes::kPixel128, out, 16);
}

// ---- ConvertToRgb10 ----------------------------------------------------------------------------

namespace {

// Gray b as the top ten bits of b * 257 in all three fields, opaque.
inline std::uint32_t grayToRgb10(std::uint32_t b)
{
    // For b 255 this is 65535 >> 6 = 1023, for b 128 it is 32896 >> 6 = 514. A byte cannot give
    // more than 1023, so the three fields never run into each other.
    std::uint32_t const g10 = (b * 257u) >> 6;
    return g10 | g10 << 10 | g10 << 20 | 3u << 30;
}

} // namespace

ConvertToRgb10::ConvertToRgb10(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mWhite(0x3fffffffu), mBlack(0)
{
    // Must come before sourceModelAs, which is not handed the input and works on the connected
    // source.
    connectSource(input);
    if (source == DataModelAttributes::kBitonalModel) {
        auto const& bitonal = sourceModelAs<BitonalModel>(source, "ConvertToRgb10");
        // mWhite starts with all 30 colour bits set and mBlack with none, both with alpha 0, so
        // OR-ing in the top two bits of the model's alpha completes each word: 255 gives 3, 128
        // gives 2, 63 gives 0.
        mWhite |= static_cast<std::uint32_t>(bitonal.alpha(1) >> 6) << 30;
        mBlack |= static_cast<std::uint32_t>(bitonal.alpha(0) >> 6) << 30;
    } else if (source == DataModelAttributes::kRgbGrayModel) {
        sourceModelAs<RgbGrayModel>(source, "ConvertToRgb10");
    } else {
        rejectInput("ConvertToRgb10");
    }
    setUp(RgbModel10(32));
}

ConvertToRgb10::~ConvertToRgb10() = default;

void ConvertToRgb10::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mSource == DataModelAttributes::kBitonalModel) {
        unsigned char black[4];
        unsigned char white[4];
        store32(black, mBlack);
        store32(white, mWhite);
        PixelRows::expandBits<4>(in, mWidth, out, black, white);
        return;
    }
    for (int x = 0; x < mWidth; ++x)
        store32(out + 4 * x, grayToRgb10(in[x]));
}

void ConvertToRgb10::convert(ImagePixel& pixel) const
{
    // The test is the reverse of the one in the filters above: only a pixel that already has 32
    // bits is skipped, and any other is read from its first byte.
    if (pixel.pixelType() == DataModelAttributes::kPixel32)
        return;
    unsigned char const first = pixel.data()[0];
    std::uint32_t value;
    // A lone bitonal pixel is taken as a whole byte, any non-zero value being white, whereas a row
    // goes through expandBits.
    if (mSource == DataModelAttributes::kBitonalModel)
        value = first != 0 ? mWhite : mBlack;
    else
        value = grayToRgb10(first);
    unsigned char out[4];
    store32(out, value);
    setPixelValue(pixel, DataModelAttributes::kPixel32, out, 4);
}

} // namespace Vell
