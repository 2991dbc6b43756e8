/*
 * Converts between two colour models of four 16-bit words a pixel, one of unsigned integers and
 * one of half floats, and gray, bitonal, 8-bit RGB and 32-bit float pixels. Each model lists its
 * conversions in static tables of filter factories. A filter connects to its input and declares
 * its output model on construction, then serves whole rows through getNextRow and single pixels
 * through convert, with the same arithmetic in both. The integer and the half-float pixel share
 * one size and one pixel type, so the source model, not the pixel, decides which filter applies.
 */
#include "Vell/RgbModel16.h"

#include "Vell/BitonalModel.h"
#include "Vell/ColorMath.h"
#include "Vell/ImagePixel.h"
#include "Vell/PixelRows.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel32f.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <cstring>

namespace Vell {

using namespace ColorMath;

namespace {

// The binary16 pattern of 1.0: sign 0, biased exponent 15, fraction 0. It serves as white and as
// opaque alpha.
std::uint16_t const kHalfOne = 0x3c00;

// The words of a 64-bit pixel, red, green, blue, alpha, through the channel order.
struct Words {
    std::uint16_t red;
    std::uint16_t green;
    std::uint16_t blue;
    std::uint16_t alpha;
};

// Moves bit patterns without reading them as numbers, so it serves integer and half-float pixels
// alike. Only the words at bytes 0 and 4 trade places; green at byte 2 and alpha at byte 6 stay
// put.
inline Words wordsOf(unsigned char const* p, bool blueFirst)
{
    std::uint16_t const first = load16(p);
    std::uint16_t const third = load16(p + 4);
    return {blueFirst ? third : first, load16(p + 2), blueFirst ? first : third, load16(p + 6)};
}

// ((0.114 B + 0.299 R) + 0.5) + 0.587 G in extended precision, rounded, then divided by 257.
inline unsigned char gray16i(unsigned char const* p, bool blueFirst)
{
    Words const w = wordsOf(p, blueFirst);
    long double const g = ((static_cast<long double>(kBlueWeight) * w.blue + static_cast<long double>(kRedWeight) * w.red) +
                           0.5L) +
                          static_cast<long double>(kGreenWeight) * w.green;
    long double const level = roundEven(g);
    // The division truncates, unlike word16ToByte: level 65534 gives 254 here, where rounding
    // would give 255. The cap keeps the level within 16 bits, since white sums to about 65535.5
    // with the added half and can round to 65536.
    return static_cast<unsigned char>(static_cast<std::uint32_t>(level < 65535.0L ? level : 65535.0L) / 257u);
}

// c / 257 rounded to nearest (never a tie).
inline unsigned char word16ToByte(std::uint32_t c) { return static_cast<unsigned char>((c + 128u) / 257u); }

// The byte changes halfway between multiples of 257: word 128 gives 256 / 257 = 0, word 129 gives
// 257 / 257 = 1. The top word 65535 gives 255, so no cap is needed. Alpha is scaled like the
// colours.
inline void rgb16iToRgb8(unsigned char const* p, bool blueFirst, unsigned char* out)
{
    Words const w = wordsOf(p, blueFirst);
    out[0] = word16ToByte(w.red);
    out[1] = word16ToByte(w.green);
    out[2] = word16ToByte(w.blue);
    out[3] = word16ToByte(w.alpha);
}

// y = (0.114 B + 0.299 R) + 0.587 G in extended precision, to single then half precision, then
// scaled to a byte and saturated.
inline unsigned char gray16f(unsigned char const* p, bool blueFirst)
{
    Words const w = wordsOf(p, blueFirst);
    long double const y = (static_cast<long double>(kBlueWeight) * halfToFloat(w.blue) +
                           static_cast<long double>(kRedWeight) * halfToFloat(w.red)) +
                          static_cast<long double>(kGreenWeight) * halfToFloat(w.green);
    // Rounds twice, to single and then to half; going to half in one step could give another
    // pattern for some sums. The pattern itself, not its numeric value, is the table index, so 1.0
    // looks up entry 0x3c00.
    std::uint16_t const yh = halfBits(static_cast<float>(y));
    return halfToByteTable()[yh];
}

// The filter passes in the table it fetched once on construction. Any 16-bit pattern can turn up
// as an index, so the table needs an entry for all 65536.
inline void rgb16fToRgb8(unsigned char const* p, bool blueFirst, std::uint8_t const* bytes, unsigned char* out)
{
    Words const w = wordsOf(p, blueFirst);
    out[0] = bytes[w.red];
    out[1] = bytes[w.green];
    out[2] = bytes[w.blue];
    out[3] = bytes[w.alpha];
}

inline void rgb16fToRgb32f(unsigned char const* p, bool blueFirst, unsigned char* out)
{
    Words const w = wordsOf(p, blueFirst);
    // Each finite binary16 value has an exact single-precision counterpart, so nothing is rounded.
    // Nothing is clamped either: a channel of 2.0 stays 2.0.
    storeFloat(out, halfToFloat(w.red));
    storeFloat(out + 4, halfToFloat(w.green));
    storeFloat(out + 8, halfToFloat(w.blue));
    storeFloat(out + 12, halfToFloat(w.alpha));
}

// One value fills all three colour words, so the pixel reads the same in either channel order. The
// caller supplies both values already encoded, as integers or as half patterns.
inline void setWords(unsigned char* out, std::uint16_t colour, std::uint16_t alpha)
{
    store16(out, colour);
    store16(out + 2, colour);
    store16(out + 4, colour);
    store16(out + 6, alpha);
}

} // namespace

// ---- RgbModel16i -------------------------------------------------------------------------------

RgbModel16i::RgbModel16i() : RgbChannelModel(kDataTypeUnsigned, 48) {}

RgbModel16i::RgbModel16i(int bitsUsed) : RgbChannelModel(kDataTypeUnsigned, bitsUsed) {}

RgbModel16i::RgbModel16i(RgbModelAttributes::Channels channels, ChannelOrder order)
    : RgbChannelModel(kDataTypeUnsigned, channels, order, "RgbModel16i::constructor invalid channel order")
{
}

RgbModel16i::~RgbModel16i() = default;

ConversionList RgbModel16i::conversionsTo()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &conversionStage<Rgb16iToGray>},
        {kRgbModel, &conversionStage<Rgb16iToRgb8>},
        {kRgbModel16i, nullptr},
    };
    return list;
}

// Both sources lead to the same filter class, and the typed factory tells it which of the two it
// is reading.
ConversionList RgbModel16i::conversionsFrom()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &typedConversionStage<ConvertToRgb16i>},
        {kBitonalModel, &typedConversionStage<ConvertToRgb16i>},
        {kRgbModel16i, nullptr},
    };
    return list;
}

// ---- RgbModel16f -------------------------------------------------------------------------------

// Half-float samples, except that a model built from a bit count stores unsigned ones.
RgbModel16f::RgbModel16f() : RgbChannelModel(kDataTypeHalf, 64) {}

RgbModel16f::RgbModel16f(int bitsUsed) : RgbChannelModel(kDataTypeUnsigned, bitsUsed) {}

RgbModel16f::RgbModel16f(RgbModelAttributes::Channels channels, ChannelOrder order)
    : RgbChannelModel(kDataTypeHalf, channels, order, "RgbModel16f::constructor invalid channel order")
{
}

RgbModel16f::~RgbModel16f() = default;

// Unlike the integer model, this one also has a stage to 32-bit float. Its own type is listed with
// a null factory.
ConversionList RgbModel16f::conversionsTo()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &conversionStage<Rgb16fToGray>},
        {kRgbModel, &conversionStage<Rgb16fToRgb8>},
        {kRgbModel32f, &conversionStage<Rgb16fToRgb32f>},
        {kRgbModel16f, nullptr},
    };
    return list;
}

ConversionList RgbModel16f::conversionsFrom()
{
    static constexpr ModelConversion list[] = {
        {kRgbGrayModel, &typedConversionStage<ConvertToRgb16f>},
        {kBitonalModel, &typedConversionStage<ConvertToRgb16f>},
        {kRgbModel16f, nullptr},
    };
    return list;
}

// ---- Rgb16iToGray, Rgb16iToRgb8 ----------------------------------------------------------------

Rgb16iToGray::Rgb16iToGray(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel16i>(input, RgbGrayModel());
}

Rgb16iToGray::~Rgb16iToGray() = default;

void Rgb16iToGray::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        out[x] = gray16i(in + 8 * x, blueFirst);
}

void Rgb16iToGray::convert(ImagePixel& pixel) const
{
    // kPixel64 tells the size of the pixel, not its coding: a half-float pixel has the same type
    // and would be read as integers here. The caller must hand over pixels of this filter's source
    // model; other types are left unchanged.
    if (pixel.pixelType() != DataModelAttributes::kPixel64)
        return;
    unsigned char const level = gray16i(pixel.data(), mChannelOrder == 2);
    setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
}

Rgb16iToRgb8::Rgb16iToRgb8(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel16i>(input, RgbModel());
}

Rgb16iToRgb8::~Rgb16iToRgb8() = default;

void Rgb16iToRgb8::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mChannelOrder == 2) {
        for (int x = 0; x < mWidth; ++x)
            rgb16iToRgb8(in + 8 * x, true, out + 4 * x);
    } else {
        for (int x = 0; x < mWidth; ++x)
            rgb16iToRgb8(in + 8 * x, false, out + 4 * x);
    }
}

void Rgb16iToRgb8::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel64)
        return;
    unsigned char out[4];
    rgb16iToRgb8(pixel.data(), mChannelOrder == 2, out);
    setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
}

// ---- ConvertToRgb16i ---------------------------------------------------------------------------

ConvertToRgb16i::ConvertToRgb16i(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mWhite{}, mBlack{}
{
    connectSource(input);
    if (source == DataModelAttributes::kBitonalModel) {
        auto const& bitonal = sourceModelAs<BitonalModel>(source, "ConvertToRgb16i");
        // Multiplying a byte by 257 repeats it in both halves of the word, so 255 becomes 65535
        // and 128 (0x80) becomes 32896 (0x8080). Sample 1 is white and sample 0 black, each with
        // the alpha its model gives it.
        setWords(mWhite, 65535, static_cast<std::uint16_t>(bitonal.alpha(1) * 257u));
        setWords(mBlack, 0, static_cast<std::uint16_t>(bitonal.alpha(0) * 257u));
    } else if (source == DataModelAttributes::kRgbGrayModel) {
        sourceModelAs<RgbGrayModel>(source, "ConvertToRgb16i");
    } else {
        rejectInput("ConvertToRgb16i");
    }
    // Asks for 64 bits because alpha is written too; the default constructor would declare 48.
    setUp(RgbModel16i(64));
}

ConvertToRgb16i::~ConvertToRgb16i() = default;

void ConvertToRgb16i::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mSource == DataModelAttributes::kBitonalModel) {
        PixelRows::expandBits<8>(in, mWidth, out, mBlack, mWhite);
        return;
    }
    for (int x = 0; x < mWidth; ++x)
        setWords(out + 8 * x, static_cast<std::uint16_t>(in[x] * 257u), 65535);
}

void ConvertToRgb16i::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() == DataModelAttributes::kPixel64)
        return;
    unsigned char const first = pixel.data()[0];
    unsigned char out[8];
    if (mSource == DataModelAttributes::kBitonalModel)
        std::memcpy(out, first != 0 ? mWhite : mBlack, 8);
    else
        setWords(out, static_cast<std::uint16_t>(first * 257u), 65535);
    setPixelValue(pixel, DataModelAttributes::kPixel64, out, 8);
}

// ---- Rgb16fToGray, Rgb16fToRgb8, Rgb16fToRgb32f ------------------------------------------------

Rgb16fToGray::Rgb16fToGray(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel16f>(input, RgbGrayModel());
}

Rgb16fToGray::~Rgb16fToGray() = default;

void Rgb16fToGray::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        out[x] = gray16f(in + 8 * x, blueFirst);
}

void Rgb16fToGray::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel64)
        return;
    unsigned char const level = gray16f(pixel.data(), mChannelOrder == 2);
    setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
}

namespace {

// Hands the pointer back so that the check can sit inside the connectSource call. A null input, a
// null model and a model of another class all end in the throw, since dynamic_cast of a null
// pointer gives null. The exception is thrown as a pointer, so it must be caught as one.
RowProviderInterface* requireHalfFloatInput(RowProviderInterface* input)
{
    if (input == nullptr || dynamic_cast<RgbModel16f const*>(input->dataModel()) == nullptr)
        throw new VELLException(AsciiStringBuffer("RgbModel16f::constructor invalid input"));
    return input;
}

} // namespace

Rgb16fToRgb8::Rgb16fToRgb8(RowProviderInterface* input) : mChannelOrder(1), mBytes(halfToByteTable())
{
    // Checked before the input is taken over: a refused input stays the caller's.
    connectSource(requireHalfFloatInput(input));
    DataModel const* model = input->dataModel();
    // Carries over whether the source has alpha: 64 bits used gives kRgba, 48 gives kRgb. The
    // output is red first for either source order, because rgb16fToRgb8 writes red, green, blue.
    setUp(RgbModel(model->bitsUsedPerPixel() > 48 ? RgbModelAttributes::kRgba : RgbModelAttributes::kRgb,
                   DataModelAttributes::kRedFirst));
    mChannelOrder = channelOrderOf<RgbModel16f>(input);
}

Rgb16fToRgb8::~Rgb16fToRgb8() = default;

void Rgb16fToRgb8::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    // The fourth byte is written from the source's alpha word even when the output model was
    // declared kRgb.
    for (int x = 0; x < mWidth; ++x)
        rgb16fToRgb8(in + 8 * x, blueFirst, mBytes, out + 4 * x);
}

void Rgb16fToRgb8::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel64)
        return;
    unsigned char out[4];
    rgb16fToRgb8(pixel.data(), mChannelOrder == 2, mBytes, out);
    setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
}

Rgb16fToRgb32f::Rgb16fToRgb32f(RowProviderInterface* input) : mChannelOrder(1)
{
    mChannelOrder = connectRgbSource<RgbModel16f>(input, RgbModel32f());
}

Rgb16fToRgb32f::~Rgb16fToRgb32f() = default;

void Rgb16fToRgb32f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        rgb16fToRgb32f(in + 8 * x, blueFirst, out + 16 * x);
}

void Rgb16fToRgb32f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixel64)
        return;
    unsigned char out[16];
    rgb16fToRgb32f(pixel.data(), mChannelOrder == 2, out);
    setPixelValue(pixel, DataModelAttributes::kPixel128, out, 16);
}

// ---- ConvertToRgb16f ---------------------------------------------------------------------------

ConvertToRgb16f::ConvertToRgb16f(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mWhite{}, mBlack{}
{
    // Filled before the source type is looked at, so a bitonal filter has the table too, although
    // only gray pixels use it. Level 0 gives 0, 51 gives 0.2 as 0x3266, and 255 gives kHalfOne.
    for (unsigned b = 0; b < 256; ++b)
        mLevels[b] = halfBits(unitFloat(b));
    connectSource(input);
    if (source == DataModelAttributes::kBitonalModel) {
        auto const& bitonal = sourceModelAs<BitonalModel>(source, "ConvertToRgb16f");
        // Only alpha needs converting, since the colours are the patterns of 1.0 and 0.0. Alpha
        // 255 becomes kHalfOne and 128 becomes 0x3804, about 0.502.
        setWords(mWhite, kHalfOne, halfBits(unitFloat(bitonal.alpha(1))));
        setWords(mBlack, 0, halfBits(unitFloat(bitonal.alpha(0))));
    } else if (source == DataModelAttributes::kRgbGrayModel) {
        sourceModelAs<RgbGrayModel>(source, "ConvertToRgb16f");
    } else {
        rejectInput("ConvertToRgb16f");
    }
    RgbModel16f output(64);
    setUp(output);
}

ConvertToRgb16f::~ConvertToRgb16f() = default;

void ConvertToRgb16f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mSource == DataModelAttributes::kBitonalModel) {
        PixelRows::expandBits<8>(in, mWidth, out, mBlack, mWhite);
        return;
    }
    // Each gray byte grows to eight bytes, with alpha set to opaque because nothing is read from
    // the gray model's own alpha.
    for (int x = 0; x < mWidth; ++x)
        setWords(out + 8 * x, mLevels[in[x]], kHalfOne);
}

void ConvertToRgb16f::convert(ImagePixel& pixel) const
{
    // A pixel that already has 64 bits is skipped; any other is read from its first byte, as a
    // gray level or, for a bitonal source, as white when non-zero.
    if (pixel.pixelType() == DataModelAttributes::kPixel64)
        return;
    unsigned char const first = pixel.data()[0];
    unsigned char out[8];
    if (mSource == DataModelAttributes::kBitonalModel)
        std::memcpy(out, first != 0 ? mWhite : mBlack, 8);
    else
        setWords(out, mLevels[first], kHalfOne);
    setPixelValue(pixel, DataModelAttributes::kPixel64, out, 8);
}

} // namespace Vell
