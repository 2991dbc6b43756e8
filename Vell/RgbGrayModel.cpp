/*
 * Gives gray pixels their colour models, in 8-bit, 16-bit integer, 16-bit float and 32-bit float
 * form, and the stages that convert rows between gray and other models. A model looks the other
 * model's type up in a conversion list, which answers whether a conversion exists and builds the
 * stage for it. A stage's constructor connects the input, reads what it needs from the source
 * model, such as alphas, palette or channel order, and then announces its output model through
 * setUp. After that getNextRow pulls an input row and converts it, while convert does the same job
 * for a single pixel. The 8-bit model also keeps one alpha per gray level, which the 8-bit stages
 * carry over where the other model has room for it.
 */
#include "Vell/RgbGrayModel.h"

#include "Vell/BitonalModel.h"
#include "Vell/ColorKernels.h"
#include "Vell/ColorMath.h"
#include "Vell/ImagePixel.h"
#include "Vell/PixelRows.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"
#include "Vell/RgbPaletteModel.h"

#include <cstring>

namespace Vell {

using namespace ColorMath;

namespace {

// Guards each access to the 256-entry alpha table, so callers may pass any int.
bool isLevel(int level) { return level >= 0 && level < 256; }

// One stage class serves all three targets; the type given to its constructor selects the branch.
// A new entry here also needs a case in that constructor, in getNextRow and in convert.
constexpr ModelConversion kGrayTo[] = {
    {DataModelAttributes::kRgbModel, &typedConversionStage<ConvertGrayTo>},
    {DataModelAttributes::kRgbPaletteModel, &typedConversionStage<ConvertGrayTo>},
    {DataModelAttributes::kBitonalModel, &typedConversionStage<ConvertGrayTo>},
};

// The opposite direction, keyed by the source's type. ConvertToGray needs a matching case for each
// entry.
constexpr ModelConversion kGrayFrom[] = {
    {DataModelAttributes::kRgbModel, &typedConversionStage<ConvertToGray>},
    {DataModelAttributes::kRgbPaletteModel, &typedConversionStage<ConvertToGray>},
    {DataModelAttributes::kBitonalModel, &typedConversionStage<ConvertToGray>},
};

} // namespace

// ---- RgbGrayModel ------------------------------------------------------------------------------

RgbGrayModel::RgbGrayModel() : RgbModel(kRgbGrayModel, kBits8) { std::memset(mAlpha, 255, sizeof mAlpha); }

// Starts with all levels opaque, whatever type and pixel size are passed on to the base.
RgbGrayModel::RgbGrayModel(DataModelType type, BitsPerPixel bpp) : RgbModel(type, bpp)
{
    std::memset(mAlpha, 255, sizeof mAlpha);
}

// The alpha table has to be copied along with the base, as clone relies on this constructor to
// keep transparent levels.
RgbGrayModel::RgbGrayModel(RgbGrayModel const& other) : RgbModel(other)
{
    std::memcpy(mAlpha, other.mAlpha, sizeof mAlpha);
}

RgbGrayModel::~RgbGrayModel() = default;

DataModelAttributes::DataModelType RgbGrayModel::dataModelType() const { return kRgbGrayModel; }

DataModelAttributes::PixelType RgbGrayModel::pixelType() const { return kPixelGray; }

DataModel* RgbGrayModel::clone() const { return new RgbGrayModel(*this); }

// Asks the same list that getModelConversionTo builds from, so the answer and the stage cannot
// drift apart.
bool RgbGrayModel::canConvertTo(ColorModelInterface const* target) const
{
    return ConversionList(kGrayTo).has(target);
}

RowProviderInterface* RgbGrayModel::getModelConversionTo(ColorModelInterface const* target,
                                                         RowProviderInterface* input) const
{
    return ConversionList(kGrayTo).stage(target, input);
}

// Pairs with getModelConversionFrom in the same way, through the list of sources.
bool RgbGrayModel::canConvertFrom(ColorModelInterface const* source) const
{
    return ConversionList(kGrayFrom).has(source);
}

RowProviderInterface* RgbGrayModel::getModelConversionFrom(ColorModelInterface const* source,
                                                           RowProviderInterface* input) const
{
    return ConversionList(kGrayFrom).stage(source, input);
}

// A level outside 0 to 255 reads as 0, the value of a transparent level, although isTransparent
// answers false for it.
std::uint8_t RgbGrayModel::alpha(int level) const { return isLevel(level) ? mAlpha[level] : 0; }

// Callable on a const model, so a const reference does not protect the alphas from change. Levels
// outside 0 to 255 are ignored.
void RgbGrayModel::setAlpha(int level, std::uint8_t alpha) const
{
    if (isLevel(level))
        mAlpha[level] = alpha;
}

// An alpha from 1 to 254 is neither transparent nor opaque, so a false answer here does not imply
// that isOpaque is true.
bool RgbGrayModel::isTransparent(int level) const { return isLevel(level) && mAlpha[level] == 0; }

void RgbGrayModel::setTransparent(int level) const { setAlpha(level, 0); }

bool RgbGrayModel::isOpaque(int level) const { return isLevel(level) && mAlpha[level] == 255; }

void RgbGrayModel::setOpaque(int level) const { setAlpha(level, 255); }

// ---- Wide gray models --------------------------------------------------------------------------

RgbGrayModel16i::RgbGrayModel16i() = default;
RgbGrayModel16i::~RgbGrayModel16i() = default;

// The way out leads to RGB of the same depth or to 8-bit gray; palette and bitonal rows are not
// direct targets. The array is static so that it still exists after the call returns.
ConversionList RgbGrayModel16i::conversionsTo()
{
    static constexpr ModelConversion list[] = {
        {kRgbModel16i, &typedConversionStage<ConvertGray16iTo>},
        {kRgbGrayModel, &typedConversionStage<ConvertGray16iTo>},
    };
    return list;
}

// RGB of the same depth is the one direct source; 8-bit gray is not widened by this list.
ConversionList RgbGrayModel16i::conversionsFrom()
{
    static constexpr ModelConversion list[] = {
        {kRgbModel16i, &typedConversionStage<ConvertToGray16i>},
    };
    return list;
}

RgbGrayModel16f::RgbGrayModel16f() = default;
RgbGrayModel16f::~RgbGrayModel16f() = default;

// Same shape as the 16-bit integer list, with the half-float RGB model as the wide target.
ConversionList RgbGrayModel16f::conversionsTo()
{
    static constexpr ModelConversion list[] = {
        {kRgbModel16f, &typedConversionStage<ConvertGray16fTo>},
        {kRgbGrayModel, &typedConversionStage<ConvertGray16fTo>},
    };
    return list;
}

ConversionList RgbGrayModel16f::conversionsFrom()
{
    static constexpr ModelConversion list[] = {
        {kRgbModel16f, &typedConversionStage<ConvertToGray16f>},
    };
    return list;
}

RgbGrayModel32f::RgbGrayModel32f() = default;
RgbGrayModel32f::~RgbGrayModel32f() = default;

// The wide target keeps 32-bit float samples; the other reduces them to bytes.
ConversionList RgbGrayModel32f::conversionsTo()
{
    static constexpr ModelConversion list[] = {
        {kRgbModel32f, &typedConversionStage<ConvertGray32fTo>},
        {kRgbGrayModel, &typedConversionStage<ConvertGray32fTo>},
    };
    return list;
}

ConversionList RgbGrayModel32f::conversionsFrom()
{
    static constexpr ModelConversion list[] = {
        {kRgbModel32f, &typedConversionStage<ConvertToGray32f>},
    };
    return list;
}

// ---- ConvertGrayTo -----------------------------------------------------------------------------

ConvertGrayTo::ConvertGrayTo(RowProviderInterface* input, DataModelAttributes::DataModelType target)
    : mTarget(target), mUniformAlpha(false)
{
    // Connecting comes first because the alphas are read from the connected source's model just
    // below.
    connectSource(input, RgbGrayModel());
    auto const& gray = sourceModelAs<RgbGrayModel>(DataModelAttributes::kRgbGrayModel, "ConvertGrayTo");
    bool opaque = true;
    for (std::uint32_t v = 0; v < 256; ++v) {
        std::uint32_t const alpha = gray.alpha(static_cast<int>(v));
        // Puts the level into the three colour bytes and its alpha on top: level 128 gives
        // 0xff808080 when opaque and 0x00808080 when transparent.
        mTable[v] = v | v << 8 | v << 16 | alpha << 24;
        opaque = opaque && alpha == 255;
    }
    // Worked out once here and handed to each row conversion along with the table.
    mUniformAlpha = PixelRows::hasUniformAlpha(mTable);
    switch (target) {
    case DataModelAttributes::kRgbModel:
        // A single level with an alpha other than 255 is enough to make the output 32-bit, even if
        // no pixel uses that level.
        setUp(RgbModel(opaque ? 24 : 32));
        break;
    // Entry v is gray v with its alpha, so an index equals its level. getNextRow and convert
    // depend on this when they pass the byte through.
    case DataModelAttributes::kRgbPaletteModel: {
        RgbColor colours[256];
        for (int v = 0; v < 256; ++v)
            colours[v] = RgbColor::fromWord(mTable[v]);
        setUp(RgbPaletteModel(256, colours));
        break;
    }
    // Two alphas are all a bitonal model takes, so those of black and white are used and the ones
    // of levels 1 to 254 are not carried over.
    case DataModelAttributes::kBitonalModel: {
        BitonalModel bitonal;
        bitonal.setAlpha(0, gray.alpha(0));
        bitonal.setAlpha(1, gray.alpha(255));
        setUp(bitonal);
        break;
    }
    default:
        rejectInput("ConvertGrayTo");
    }
}

ConvertGrayTo::~ConvertGrayTo() = default;

void ConvertGrayTo::getNextRow(DataBuffer& row)
{
    switch (mTarget) {
    case DataModelAttributes::kRgbPaletteModel:
        // Level v is index v: the bytes need no change.
        pullRowInto(row);
        return;
    case DataModelAttributes::kBitonalModel:
        // The output holds one bit per pixel, so a row takes far fewer bytes than the gray row it
        // came from.
        PixelRows::packGrayToBits(pullRow(row), mWidth, row.dataPtr());
        return;
    // Stands for RGB, the remaining target the constructor sets up.
    default:
        PixelRows::grayToRgba(pullRow(row), row.dataPtr(), mWidth, mTable, mUniformAlpha);
        return;
    }
}

// A pixel that is not 8-bit gray is left untouched, so passing one that was converted already does
// no harm to it.
void ConvertGrayTo::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixelGray)
        return;
    unsigned char const level = pixel.data()[0];
    switch (mTarget) {
    case DataModelAttributes::kBitonalModel: {
        // The cut lies in the middle of the range: 127 becomes 0 and 128 becomes 1.
        unsigned char const bit = level > 127 ? 1 : 0;
        setPixelValue(pixel, DataModelAttributes::kPixelBitonal, &bit, 1);
        break;
    }
    case DataModelAttributes::kRgbPaletteModel:
        setPixelValue(pixel, DataModelAttributes::kPixelPaletteIndex, &level, 1);
        break;
    default: {
        unsigned char out[4];
        // Uses the same table as the rows, so a pixel gets the level's alpha too. With three equal
        // colour bytes, channel order makes no difference.
        store32(out, mTable[level]);
        setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
        break;
    }
    }
}

// ---- ConvertToGray -----------------------------------------------------------------------------

ConvertToGray::ConvertToGray(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mChannelOrder(1)
{
    // Indices the palette does not fill are opaque black.
    std::memset(mLevels, 0, sizeof mLevels);
    // No model is requested, so the source arrives in its own layout and its channel order or
    // palette can be read below.
    connectSource(input);
    RgbGrayModel output;
    switch (source) {
    case DataModelAttributes::kRgbModel:
        // A code of 2 means blue comes first, which is how getNextRow and convert test it. The
        // output model keeps its opaque alphas here, so alpha stored in RGB pixels is not carried
        // over.
        mChannelOrder = orderCode(sourceModelAs<RgbModel>(source, "ConvertToGray").channelOrder());
        break;
    case DataModelAttributes::kRgbPaletteModel: {
        auto const& palette = sourceModelAs<RgbPaletteModel>(source, "ConvertToGray");
        // The row loop reads one index per byte, so palettes with another index size are refused.
        if (palette.bitsPerPixel() != DataModelAttributes::kBits8)
            rejectInput("ConvertToGray");
        RgbColor entries[256];
        int const n = palette.numEntries();
        palette.getEntries(0, n, entries);
        for (int i = 0; i < n; ++i) {
            mLevels[i] = grayOfExtended(entries[i].red(), entries[i].green(), entries[i].blue());
            // Alpha belongs to the gray level and not to the index. If entries 3 and 7 both come
            // out as level 90, with alphas 0 and 255, the later one wins and level 90 is opaque.
            // Levels that no entry yields stay opaque.
            output.setAlpha(mLevels[i], entries[i].alpha());
        }
        break;
    }
    case DataModelAttributes::kBitonalModel: {
        auto const& bitonal = sourceModelAs<BitonalModel>(source, "ConvertToGray");
        // Bit 0 maps to level 0 and bit 1 to level 255, so their alphas go to those two levels.
        output.setAlpha(0, bitonal.alpha(0));
        output.setAlpha(255, bitonal.alpha(1));
        break;
    }
    default:
        rejectInput("ConvertToGray");
    }
    // Runs after the switch because the alphas must be in the model before it is announced as the
    // output.
    setUp(output);
}

ConvertToGray::~ConvertToGray() = default;

void ConvertToGray::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    switch (mSource) {
    case DataModelAttributes::kRgbModel:
        ColorKernels::rgbToGrayRow(in, out, mWidth, mChannelOrder == 2);
        break;
    // The table covers all 256 byte values, so an index beyond the palette's entries still reads a
    // defined level.
    case DataModelAttributes::kRgbPaletteModel:
        for (int x = 0; x < mWidth; ++x)
            out[x] = mLevels[in[x]];
        break;
    default: {
        // One output byte for each bit value, matching the 0 and 255 that convert assigns.
        unsigned char const black = 0;
        unsigned char const white = 255;
        PixelRows::expandBits<1>(in, mWidth, out, &black, &white);
        break;
    }
    }
}

// Only a pixel that is gray already is skipped; the bytes of anything else are read in the
// source's layout, so the caller must pass pixels of the source model.
void ConvertToGray::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() == DataModelAttributes::kPixelGray)
        return;
    unsigned char const* p = pixel.data();
    unsigned char level;
    switch (mSource) {
    case DataModelAttributes::kRgbModel: {
        bool const blueFirst = mChannelOrder == 2;
        // With blue first the bytes are blue, green, red, so red is taken from byte 2 and blue
        // from byte 0. Green is in byte 1 either way.
        level = grayOfExtended(p[blueFirst ? 2 : 0], p[1], p[blueFirst ? 0 : 2]);
        break;
    }
    case DataModelAttributes::kRgbPaletteModel:
        level = mLevels[p[0]];
        break;
    default:
        // Tests for any nonzero value rather than for 1.
        level = p[0] != 0 ? 255 : 0;
        break;
    }
    setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
}

// ---- 16-bit integer gray -----------------------------------------------------------------------

ConvertGray16iTo::ConvertGray16iTo(RowProviderInterface* input, DataModelAttributes::DataModelType target)
    : mTarget(target)
{
    connectSource(input, RgbGrayModel16i());
    // The RGB target is declared with 48 data bits, while its pixels are written 8 bytes apart
    // with a filled alpha word.
    if (target == DataModelAttributes::kRgbModel16i)
        setUp(RgbModel16i(48));
    else if (target == DataModelAttributes::kRgbGrayModel)
        setUp(RgbGrayModel());
    else
        rejectInput("ConvertGray16iTo");
}

ConvertGray16iTo::~ConvertGray16iTo() = default;

namespace {

// The alpha word is written opaque although 48 bits carry data: stages after this one may read it.
void gray16iToRgb(unsigned char const* in, unsigned char* out)
{
    std::uint16_t const g = load16(in);
    store16(out, g);
    store16(out + 2, g);
    store16(out + 4, g);
    store16(out + 6, 65535);
}

} // namespace

void ConvertGray16iTo::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mTarget == DataModelAttributes::kRgbModel16i) {
        // Input samples are 2 bytes apart and output pixels 8, so the row grows fourfold.
        for (int x = 0; x < mWidth; ++x)
            gray16iToRgb(in + 2 * x, out + 8 * x);
    } else {
        // Since 65535 = 255 * 257, full scale maps to exactly 255. The division truncates: 256
        // gives 0, 257 gives 1 and 65534 gives 254.
        for (int x = 0; x < mWidth; ++x)
            out[x] = static_cast<unsigned char>(load16(in + 2 * x) / 257u);
    }
}

void ConvertGray16iTo::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixelGray16i)
        return;
    if (mTarget == DataModelAttributes::kRgbModel16i) {
        unsigned char out[8];
        gray16iToRgb(pixel.data(), out);
        setPixelValue(pixel, DataModelAttributes::kPixel64, out, 8);
    } else {
        // Must stay the same division as in getNextRow, or single pixels and rows would disagree.
        unsigned char const level = static_cast<unsigned char>(load16(pixel.data()) / 257u);
        setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
    }
}

ConvertToGray16i::ConvertToGray16i(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mChannelOrder(1)
{
    connectSource(input);
    if (source != DataModelAttributes::kRgbModel16i)
        rejectInput("ConvertToGray16i");
    // Read once from the source model; both conversion methods compare it with 2 to find
    // blue-first pixels.
    mChannelOrder = orderCode(sourceModelAs<RgbModel16i>(source, "ConvertToGray16i").channelOrder());
    setUp(RgbGrayModel16i());
}

ConvertToGray16i::~ConvertToGray16i() = default;

namespace {

// Channels lie at bytes 0, 2 and 4, and the alpha word at byte 6 is not read. Just the outer two
// swap between the channel orders.
std::uint16_t gray16OfPixel(unsigned char const* p, bool blueFirst)
{
    unsigned const first = load16(p);
    unsigned const third = load16(p + 4);
    return grayOf16(blueFirst ? third : first, load16(p + 2), blueFirst ? first : third);
}

} // namespace

// Reads 8 bytes and writes 2 for each pixel, whether or not the source's alpha carries data.
void ConvertToGray16i::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        store16(out + 2 * x, gray16OfPixel(in + 8 * x, blueFirst));
}

// Returns early for a pixel that is gray already, whose 2 bytes could not be read as three
// channels.
void ConvertToGray16i::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() == DataModelAttributes::kPixelGray16i)
        return;
    unsigned char out[2];
    store16(out, gray16OfPixel(pixel.data(), mChannelOrder == 2));
    setPixelValue(pixel, DataModelAttributes::kPixelGray16i, out, 2);
}

// ---- 16-bit float gray -------------------------------------------------------------------------

ConvertGray16fTo::ConvertGray16fTo(RowProviderInterface* input, DataModelAttributes::DataModelType target)
    : mTarget(target)
{
    connectSource(input, RgbGrayModel16f());
    if (target == DataModelAttributes::kRgbModel16f)
        setUp(RgbModel16f(48));
    else if (target == DataModelAttributes::kRgbGrayModel)
        setUp(RgbGrayModel());
    else
        rejectInput("ConvertGray16fTo");
}

ConvertGray16fTo::~ConvertGray16fTo() = default;

namespace {

// The bits of 1.0 in half precision: sign 0, exponent field 15, which equals the bias, and a zero
// fraction.
std::uint16_t const kHalfFloatOne = 0x3c00;

// The alpha word is written as half 1.0 (opaque) although 48 bits carry data.
void gray16fToRgb(unsigned char const* in, unsigned char* out)
{
    // The bit pattern is copied without going through float, so the three channels equal the input
    // exactly, infinities and NaNs included.
    std::uint16_t const h = load16(in);
    store16(out, h);
    store16(out + 2, h);
    store16(out + 4, h);
    store16(out + 6, kHalfFloatOne);
}

} // namespace

void ConvertGray16fTo::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mTarget == DataModelAttributes::kRgbModel16f) {
        for (int x = 0; x < mWidth; ++x)
            gray16fToRgb(in + 2 * x, out + 8 * x);
    } else {
        // The table is indexed by the sample's 16 bits directly, which spares converting each half
        // to float.
        std::uint8_t const* bytes = halfToByteTable();
        for (int x = 0; x < mWidth; ++x)
            out[x] = bytes[load16(in + 2 * x)];
    }
}

void ConvertGray16fTo::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixelGray16f)
        return;
    if (mTarget == DataModelAttributes::kRgbModel16f) {
        unsigned char out[8];
        gray16fToRgb(pixel.data(), out);
        setPixelValue(pixel, DataModelAttributes::kPixel64, out, 8);
    } else {
        // A single pixel is computed instead of looked up: 1.0 scales to 255.0. A change to the
        // scaling here has to agree with the table used for rows.
        unsigned char const level = saturatedByte(static_cast<double>(halfToFloat(load16(pixel.data()))) * 255.0);
        setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
    }
}

ConvertToGray16f::ConvertToGray16f(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mChannelOrder(1)
{
    connectSource(input);
    if (source != DataModelAttributes::kRgbModel16f)
        rejectInput("ConvertToGray16f");
    mChannelOrder = orderCode(sourceModelAs<RgbModel16f>(source, "ConvertToGray16f").channelOrder());
    setUp(RgbGrayModel16f());
}

ConvertToGray16f::~ConvertToGray16f() = default;

namespace {

// The weights in single precision, as the half channels are.
std::uint16_t halfGrayOfPixel(unsigned char const* p, bool blueFirst)
{
    // Each half is widened to float before weighting, because the 16-bit patterns cannot be added
    // or multiplied as numbers.
    float const first = halfToFloat(load16(p));
    float const green = halfToFloat(load16(p + 2));
    float const third = halfToFloat(load16(p + 4));
    float const red = blueFirst ? third : first;
    float const blue = blueFirst ? first : third;
    // The weights add up to 1, so a pixel with three equal channels keeps its value up to
    // rounding. Pure red at 1.0 gives 0.299.
    float const y = 0.299f * red + 0.587f * green + 0.114f * blue;
    return halfBits(y);
}

} // namespace

void ConvertToGray16f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    // Goes through the same helper as convert, so rows and single pixels get the same bits.
    for (int x = 0; x < mWidth; ++x)
        store16(out + 2 * x, halfGrayOfPixel(in + 8 * x, blueFirst));
}

void ConvertToGray16f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() == DataModelAttributes::kPixelGray16f)
        return;
    unsigned char out[2];
    store16(out, halfGrayOfPixel(pixel.data(), mChannelOrder == 2));
    setPixelValue(pixel, DataModelAttributes::kPixelGray16f, out, 2);
}

// ---- 32-bit float gray -------------------------------------------------------------------------

ConvertGray32fTo::ConvertGray32fTo(RowProviderInterface* input, DataModelAttributes::DataModelType target)
    : mTarget(target)
{
    connectSource(input, RgbGrayModel32f());
    // 96 data bits are declared, yet a pixel occupies 16 bytes, the last 4 holding an alpha of
    // 1.0.
    if (target == DataModelAttributes::kRgbModel32f)
        setUp(RgbModel32f(96));
    else if (target == DataModelAttributes::kRgbGrayModel)
        setUp(RgbGrayModel());
    else
        rejectInput("ConvertGray32fTo");
}

ConvertGray32fTo::~ConvertGray32fTo() = default;

namespace {

// The sample moves as an integer word, which keeps its exact bits in all three channels; the
// fourth is set to 1.0, meaning opaque.
void gray32fToRgb(unsigned char const* in, unsigned char* out)
{
    std::uint32_t const f = load32(in);
    store32(out, f);
    store32(out + 4, f);
    store32(out + 8, f);
    storeFloat(out + 12, 1.0f);
}

// Shared by getNextRow and convert so that both reduce a sample alike. The scaling is done in
// double, and 1.0 maps to 255.0 before it becomes a byte.
unsigned char gray32fToByte(unsigned char const* in)
{
    return saturatedByte(static_cast<double>(loadFloat(in)) * 255.0);
}

} // namespace

void ConvertGray32fTo::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mTarget == DataModelAttributes::kRgbModel32f) {
        // Samples lie 4 bytes apart in the input and 16 in the output.
        for (int x = 0; x < mWidth; ++x)
            gray32fToRgb(in + 4 * x, out + 16 * x);
    } else {
        for (int x = 0; x < mWidth; ++x)
            out[x] = gray32fToByte(in + 4 * x);
    }
}

// Pixels of any other type than 32-bit float gray pass through unchanged.
void ConvertGray32fTo::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixelGray32f)
        return;
    if (mTarget == DataModelAttributes::kRgbModel32f) {
        unsigned char out[16];
        gray32fToRgb(pixel.data(), out);
        setPixelValue(pixel, DataModelAttributes::kPixel128, out, 16);
    } else {
        unsigned char const level = gray32fToByte(pixel.data());
        setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
    }
}

ConvertToGray32f::ConvertToGray32f(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source), mChannelOrder(1)
{
    connectSource(input);
    if (source != DataModelAttributes::kRgbModel32f)
        rejectInput("ConvertToGray32f");
    // Needed before the first row: the pixels do not tell whether red or blue comes first.
    mChannelOrder = orderCode(sourceModelAs<RgbModel32f>(source, "ConvertToGray32f").channelOrder());
    setUp(RgbGrayModel32f());
}

ConvertToGray32f::~ConvertToGray32f() = default;

namespace {

// Formed in double and rounded once to single precision.
float floatGrayOfPixel(unsigned char const* p, bool blueFirst)
{
    // Channels are 4 bytes apart, and the alpha at byte 12 takes no part in the result.
    double const first = loadFloat(p);
    double const green = loadFloat(p + 4);
    double const third = loadFloat(p + 8);
    double const red = blueFirst ? third : first;
    double const blue = blueFirst ? first : third;
    return static_cast<float>(kRedWeight * red + kGreenWeight * green + kBlueWeight * blue);
}

} // namespace

// The output row takes a quarter of the input's bytes, one float for four.
void ConvertToGray32f::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    bool const blueFirst = mChannelOrder == 2;
    for (int x = 0; x < mWidth; ++x)
        storeFloat(out + 4 * x, floatGrayOfPixel(in + 16 * x, blueFirst));
}

void ConvertToGray32f::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() == DataModelAttributes::kPixelGray32f)
        return;
    // The result is built in a local buffer because the pixel's own bytes are the input;
    // setPixelValue then replaces value and type together.
    unsigned char out[4];
    storeFloat(out, floatGrayOfPixel(pixel.data(), mChannelOrder == 2));
    setPixelValue(pixel, DataModelAttributes::kPixelGray32f, out, 4);
}

} // namespace Vell
