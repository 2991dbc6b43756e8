// The PNG codec's chunk properties and encoder settings.
#include "VellFormats/PNG/PngProperties.h"

#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "VellFormats/PNG/PngLocal.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using Property = Vell::FormatCodecPropertyInterface;
using Attributes = Vell::DataModelAttributes;

// Serves both as the value of a new PngGamma and as the value shown for a file without a gAMA
// chunk.
constexpr double kDefaultGamma = 0.45455;

constexpr unsigned int kTransparencyNameId = 11103;
constexpr unsigned int kDensityNameId = 11107;
constexpr unsigned int kColorNameId = 11135;
constexpr unsigned int kScaleWidthNameId = 11113;
constexpr unsigned int kScaleHeightNameId = 11115;
constexpr unsigned int kScaleUnitNameId = 11121;
// Indexed by libpng's sCAL unit code (0 unknown, 1 metre, 2 radian), because PngScale uses the
// code directly as the selected index. The order matters, not the size of the numbers.
constexpr unsigned int kScaleUnitEntryNameIds[] = {11171, 11117, 11119};
constexpr unsigned int kOffsetXNameId = 11125;
constexpr unsigned int kOffsetYNameId = 11127;
constexpr unsigned int kOffsetUnitNameId = 11129;
// Indexed by libpng's oFFs unit code: 0 for pixels, 1 for micrometres.
constexpr unsigned int kOffsetUnitEntryNameIds[] = {11131, 11133};
// Indexed by the sRGB rendering intent, 0 to 3, which is also the entry's position in PngSRGB.
constexpr unsigned int kIntentNameIds[] = {11159, 11161, 11163, 11165};
constexpr unsigned int kCompressionNameId = 11173;
// Runs parallel to kCompressionLevelNameIds: PngCompressionType finds a level here and uses its
// position to pick the name, so both tables must change together.
constexpr int kCompressionLevels[] = {0, 1, 3, 6, 9};
constexpr unsigned int kCompressionLevelNameIds[] = {11175, 11177, 11179, 11181, 11183};
constexpr int kDefaultCompressionLevel = 6;

// Each identifier's description text follows its name's.
void setTexts(Vell::StringBuffer& name, Vell::StringBuffer& description, unsigned int nameId)
{
    name = PngLocal::text(nameId);
    description = PngLocal::text(nameId + 1);
}

int colorTypeOf(png_struct* png, png_info* info) { return png_get_color_type(png, info); }

int bitDepthOf(png_struct* png, png_info* info) { return png_get_bit_depth(png, info); }

// A sample of the file as the delivered rows show it; -1 for a value the depth cannot hold.
int deliveredSample(unsigned int value, int depth)
{
    // Sixteen-bit samples keep their high byte, so 0xABCD becomes 0xAB. Four-bit and two-bit
    // samples are stretched to 0..255 by 17 and 85, as 15 * 17 and 3 * 85 are both 255. One-bit
    // samples stay 0 or 1, so callers must treat that depth separately.
    switch (depth) {
    case 16:
        return static_cast<int>(value >> 8);
    case 8:
        return value <= 255 ? static_cast<int>(value) : -1;
    case 4:
        return value <= 15 ? static_cast<int>(value * 17) : -1;
    case 2:
        return value <= 3 ? static_cast<int>(value * 85) : -1;
    case 1:
        return value <= 1 ? static_cast<int>(value) : -1;
    default:
        return -1;
    }
}

// An 8-bit level at the depth of the file: the nearest level below 8 bits, every 16-bit value
// whose high byte it is spread evenly.
png_uint_16 fileSample(int level, int depth)
{
    auto const byte = static_cast<unsigned int>(level & 0xFF);
    // Multiplying by 257 repeats the byte in both halves, 0xAB giving 0xABAB, so 255 reaches the
    // full 65535 and deliveredSample gets the same byte back.
    if (depth >= 16)
        return static_cast<png_uint_16>(byte * 257);
    if (depth >= 8)
        return static_cast<png_uint_16>(byte);
    // Adding 127 before the division rounds to the nearest level. At 4 bits `top` is 15, so 200
    // gives (3000 + 127) / 255 = 12, which deliveredSample shows as 204.
    unsigned int const top = (1u << depth) - 1;
    return static_cast<png_uint_16>((byte * top + 127) / 255);
}

// A count of pixels per unit for pHYs: rounded, positive (or zero when `zeroAllowed`) and within
// PNG's 31 bits.
bool physicalCount(double value, bool zeroAllowed, png_uint_32& count)
{
    // The range is tested after rounding, so 0.4 counts as zero. The negated comparison also
    // refuses NaN, for which every ordered comparison is false, and both tests must precede the
    // cast, which is undefined for values out of range.
    double const rounded = std::nearbyint(value);
    if (!(rounded >= (zeroAllowed ? 0.0 : 1.0)) || rounded > 2147483647.0)
        return false;
    count = static_cast<png_uint_32>(rounded);
    return true;
}

} // namespace

// Mix-in.

PngCustomProperty::PngCustomProperty(PngFormatCodec::PngIdentifier id, bool writeBefore)
    : mPngId(id), mWriteBefore(writeBefore)
{
}

PngCustomProperty::PngCustomProperty(PngCustomProperty const& other) = default;

PngCustomProperty::~PngCustomProperty() = default;

// True for gamma, sRGB and gray significant bits, false for the other classes here that use this
// mix-in. PNG wants gAMA, sRGB and sBIT ahead of PLTE, and hIST after it.
bool PngCustomProperty::writeBefore() const { return mWriteBefore; }

// Members of the composite properties.

PngIntegerProperty::PngIntegerProperty(int lower, int upper, int value) : FormatCodecClonableProperty(lower, upper, value)
{
    mUsage = 2;
}

void PngIntegerProperty::setStrings(Vell::StringBuffer const& name, Vell::StringBuffer const& description)
{
    mName = name;
    mDescription = description;
}

PngDoubleProperty::PngDoubleProperty(double const& lower, double const& upper, double const& value)
    : FormatCodecClonableProperty(lower, upper, value)
{
    mUsage = 2;
}

void PngDoubleProperty::setStrings(Vell::StringBuffer const& name, Vell::StringBuffer const& description)
{
    mName = name;
    mDescription = description;
}

PngStringProperty::PngStringProperty(Vell::StringBuffer const& value, int maximumBytes)
    : FormatCodecClonableProperty(value, maximumBytes)
{
    mUsage = 2;
}

void PngStringProperty::setStrings(Vell::StringBuffer const& name, Vell::StringBuffer const& description)
{
    mName = name;
    mDescription = description;
}

PngVoidProperty::PngVoidProperty(Vell::StringBuffer const& name, Vell::StringBuffer const& description)
    : FormatCodecClonableProperty(Property::kCodecSpecific, Property::kDataNone)
{
    mUsage = 1;
    mName = name;
    mDescription = description;
}

PngEnumProperty::PngEnumProperty(int count) : FormatCodecClonableProperty(count) { mUsage = 2; }

PngEnumProperty::PngEnumProperty(int count, Vell::StringBuffer const& name, Vell::StringBuffer const& description)
    : PngEnumProperty(count)
{
    setStrings(name, description);
}

void PngEnumProperty::setStrings(Vell::StringBuffer const& name, Vell::StringBuffer const& description)
{
    mName = name;
    mDescription = description;
}

void PngEnumProperty::createEntry(int index, Vell::StringBuffer const& name, Vell::StringBuffer const& description)
{
    PngVoidProperty const entry(name, description);
    setProperty(index, &entry);
}

// Transparency.

Vell::FormatCodecTransparency::Model PngTransparency::modelOf(int colorType)
{
    // The default covers the colour types with an alpha channel of their own. PNG allows no tRNS
    // chunk beside such a channel, and write accordingly sets nothing for them.
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
        return kGrayAlphas;
    case PNG_COLOR_TYPE_PALETTE:
        return kPaletteAlphas;
    case PNG_COLOR_TYPE_RGB:
        return kKeyColors;
    default:
        return kAlphaChannel;
    }
}

PngTransparency::PngTransparency(int colorType) : FormatCodecClonableProperty(modelOf(colorType))
{
    setTexts(mName, mDescription, kTransparencyNameId);
    mUsage = 2;
    mContextSensitive = true;
}

// Starts as kAlphaChannel and keeps that model when the file has no tRNS chunk. Otherwise the
// colour type decides how the chunk is read: as one gray key, a list of palette alphas or one RGB
// key.
PngTransparency::PngTransparency(png_struct* png, png_info* info) : FormatCodecClonableProperty(kAlphaChannel)
{
    setTexts(mName, mDescription, kTransparencyNameId);
    mContextSensitive = true;
    png_bytep alphas = nullptr;
    int count = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alphas, &count, &key) == 0)
        return;
    int const depth = bitDepthOf(png, info);
    unsigned char table[kAlphaEntries];
    // Everything starts opaque, so palette entries beyond a short tRNS list stay at 255, as PNG
    // prescribes, and a gray key has to clear just one level.
    std::memset(table, 255, sizeof table);
    switch (colorTypeOf(png, info)) {
    case PNG_COLOR_TYPE_GRAY: {
        mModel = kGrayAlphas;
        // The key is moved to the scale of the delivered rows: at 4 bits a key of 5 makes level 85
        // transparent. At 16 bits only the high byte counts, so 0x12FF makes level 0x12
        // transparent. A missing key, or one the depth cannot hold, clears nothing.
        int const level = key != nullptr ? deliveredSample(key->gray, depth) : -1;
        if (level >= 0)
            table[level] = 0;
        setGrayAlphas(table);
        break;
    }
    case PNG_COLOR_TYPE_PALETTE:
        mModel = kPaletteAlphas;
        // Bounds the copy below to the size of `table`, whatever count libpng reports.
        count = std::clamp(count, 0, kAlphaEntries);
        if (alphas != nullptr)
            std::memcpy(table, alphas, static_cast<std::size_t>(count));
        setPaletteAlphas(table);
        // The chunk's own count, so that writing it again gives the same chunk.
        mKeyCount = count;
        break;
    case PNG_COLOR_TYPE_RGB: {
        mModel = kKeyColors;
        if (key == nullptr)
            break;
        int const samples[3] = {deliveredSample(key->red, depth), deliveredSample(key->green, depth),
                                deliveredSample(key->blue, depth)};
        // A key with a sample beyond the depth can match no pixel, so the property holds zero key
        // colours, and write then refuses it.
        if (samples[0] < 0 || samples[1] < 0 || samples[2] < 0) {
            setKeyColors(0, static_cast<unsigned char const*>(nullptr));
            break;
        }
        unsigned char const bytes[3] = {static_cast<unsigned char>(samples[0]), static_cast<unsigned char>(samples[1]),
                                        static_cast<unsigned char>(samples[2])};
        setKeyColors(1, bytes);
        break;
    }
    default:
        break;
    }
}

// Colour type, depth and palette are read back from `info`, so the header and any PLTE must be set
// there before this is called. The result tells whether a tRNS chunk was set; a model that does
// not suit the file's colour type gives false.
bool PngTransparency::write(png_struct* png, png_info* info) const
{
    int const colorType = colorTypeOf(png, info);
    int const depth = bitDepthOf(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE && mModel == kPaletteAlphas) {
        // The count ends as the smallest of the key count, the bytes held and the palette size,
        // since tRNS may not have more entries than PLTE: 256 alphas with a 16-colour palette
        // write 16.
        int count = std::min(mKeyCount, static_cast<int>(mBytes.size()));
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(png, info, &palette, &entries) != 0)
            count = std::min(count, entries);
        if (count <= 0)
            return false;
        png_set_tRNS(png, info, mBytes.data(), count, nullptr);
        return true;
    }
    if (colorType == PNG_COLOR_TYPE_RGB && mModel == kKeyColors) {
        // Only a key of one 24-bit colour, a byte each for red, green and blue, can be written; of
        // several keys the first is used, as tRNS holds one for an RGB image.
        if (mKeyCount < 1 || mKeyBits != 24 || mBytes.size() < 3)
            return false;
        png_color_16 key{};
        key.red = fileSample(mBytes[0], depth);
        key.green = fileSample(mBytes[1], depth);
        key.blue = fileSample(mBytes[2], depth);
        png_set_tRNS(png, info, nullptr, 1, &key);
        return true;
    }
    // For 1-bit gray the model is not checked, so palette alphas held for a bitonal image can be
    // written as a gray key too.
    if (colorType == PNG_COLOR_TYPE_GRAY && (mModel == kGrayAlphas || depth == 1)) {
        int const count = std::min(mKeyCount, static_cast<int>(mBytes.size()));
        auto const* end = mBytes.data() + std::max(count, 0);
        // A gray tRNS chunk names a single transparent level, so the first alpha of exactly 0 is
        // taken; partial alphas and later zeros are not written. With no zero there is nothing to
        // set.
        auto const* zero = std::find(mBytes.data(), end, 0);
        if (zero == end)
            return false;
        int const level = static_cast<int>(zero - mBytes.data());
        png_color_16 key{};
        // 1-bit levels are read as 0 and 1.
        key.gray = depth == 1 && level <= 1 ? static_cast<png_uint_16>(level) : fileSample(level, depth);
        png_set_tRNS(png, info, nullptr, 1, &key);
        return true;
    }
    return false;
}

// Density.

PngDensity::PngDensity() : FormatCodecClonableProperty(1.0, 1.0, kPerCentimeter)
{
    setTexts(mName, mDescription, kDensityNameId);
    mUsage = 2;
}

// Delegates first, so a file without pHYs keeps the default of 1 by 1 per centimetre. Counts per
// metre are divided by 100, 2835 becoming 28.35 per centimetre; with an unknown unit the two
// numbers only give the pixel's aspect ratio and are stored without units.
PngDensity::PngDensity(png_struct* png, png_info* info) : PngDensity()
{
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) == 0)
        return;
    if (unit == PNG_RESOLUTION_METER) {
        setValues(x / 100.0, y / 100.0);
        setUnits(kPerCentimeter);
    } else {
        setValues(x, y);
        setUnits(kNoUnits);
    }
}

int PngDensity::getCapabilty() const { return 3; }

bool PngDensity::write(png_struct* png, png_info* info) const
{
    double x = mX;
    double y = mY;
    int unit = PNG_RESOLUTION_METER;
    // pHYs knows only whole counts per metre or a bare ratio, so the known units are converted to
    // metres: 72 per inch is 72 * 39.37 = 2834.64, written as 2835, and 28.35 per centimetre gives
    // 2835 as well.
    switch (mUnits) {
    case kPerInch:
        x *= 39.37;
        y *= 39.37;
        break;
    case kPerCentimeter:
        x *= 100.0;
        y *= 100.0;
        break;
    default:
        // A ratio is kept with three significant digits; it must be positive to get them.
        if (!(x > 0.0) || !(y > 0.0))
            return false;
        while (x < 1000.0)
            x *= 10.0;
        while (y < 1000.0)
            y *= 10.0;
        unit = PNG_RESOLUTION_UNKNOWN;
        break;
    }
    png_uint_32 xCount = 0;
    png_uint_32 yCount = 0;
    // A density per metre may round to zero and still be written, while both parts of a ratio must
    // be at least 1.
    bool const zeroAllowed = unit == PNG_RESOLUTION_METER;
    if (!physicalCount(x, zeroAllowed, xCount) || !physicalCount(y, zeroAllowed, yCount))
        return false;
    png_set_pHYs(png, info, xCount, yCount, unit);
    return true;
}

// Background.

PngBackground::PngBackground() : FormatCodecClonableProperty(kBackgroundColor)
{
    setTexts(mName, mDescription, kColorNameId);
    mUsage = 2;
    mContextSensitive = true;
}

// A missing chunk, or a sample the depth cannot hold, leaves the colour as the default constructor
// made it.
PngBackground::PngBackground(png_struct* png, png_info* info) : PngBackground()
{
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background) == 0 || background == nullptr)
        return;
    int const depth = bitDepthOf(png, info);
    switch (colorTypeOf(png, info)) {
    case PNG_COLOR_TYPE_GRAY: {
        int const level = deliveredSample(background->gray, depth);
        if (level < 0)
            return;
        // One-bit files give a bitonal pixel of 0 or 1; the other gray depths give a gray pixel of
        // 0 to 255, so a 2-bit 2 becomes 170. write depends on this pixel type to know which scale
        // the value uses.
        Vell::ImagePixel pixel(depth == 1 ? Attributes::kPixelBitonal : Attributes::kPixelGray);
        pixel.data()[0] = static_cast<unsigned char>(level);
        setColor(pixel, kBackgroundColor);
        break;
    }
    case PNG_COLOR_TYPE_PALETTE: {
        Vell::ImagePixel pixel(Attributes::kPixelPaletteIndex);
        // An index is not a brightness, so it is taken over without scaling.
        pixel.data()[0] = background->index;
        setColor(pixel, kBackgroundColor);
        break;
    }
    case PNG_COLOR_TYPE_RGB: {
        int const samples[3] = {deliveredSample(background->red, depth), deliveredSample(background->green, depth),
                                deliveredSample(background->blue, depth)};
        if (samples[0] < 0 || samples[1] < 0 || samples[2] < 0)
            return;
        // Only the first three bytes are set from the file; the fourth is left as the pixel's
        // constructor made it.
        Vell::ImagePixel pixel(Attributes::kPixelRgba);
        for (int i = 0; i < 3; ++i)
            pixel.data()[i] = static_cast<unsigned char>(samples[i]);
        setColor(pixel, kBackgroundColor);
        break;
    }
    default:
        break;
    }
}

// The chunk's layout follows the colour type already set in `info`, so IHDR must come first. The
// stored colour is never converted between kinds: a gray pixel for an RGB image, for example,
// returns false and sets no chunk.
bool PngBackground::write(png_struct* png, png_info* info) const
{
    int const colorType = colorTypeOf(png, info);
    int const depth = bitDepthOf(png, info);
    Attributes::PixelType const type = mColor.pixelType();
    unsigned char const* value = mColor.data();
    png_color_16 background{};
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Gray values are rescaled from 8 bits to the file's depth. A bitonal pixel instead
        // becomes one end of the range: any nonzero value gives 15 at 4 bits and 65535 at 16 bits.
        if (type == Attributes::kPixelGray)
            background.gray = fileSample(value[0], depth);
        else if (type == Attributes::kPixelBitonal)
            background.gray = static_cast<png_uint_16>(value[0] != 0 ? (1u << std::min(depth, 16)) - 1 : 0);
        else
            return false;
    } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
        if (type != Attributes::kPixelPaletteIndex)
            return false;
        background.index = value[0];
    } else if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
        if (type != Attributes::kPixelRgba)
            return false;
        background.red = fileSample(value[0], depth);
        background.green = fileSample(value[1], depth);
        background.blue = fileSample(value[2], depth);
    } else {
        return false;
    }
    png_set_bKGD(png, info, &background);
    return true;
}

// Gamma.

namespace {

// A free function because its result is needed in PngGamma's initializer list, to construct the
// base with the value.
double fileGamma(png_struct* png, png_info* info)
{
    double gamma = kDefaultGamma;
    if (png_get_gAMA(png, info, &gamma) == 0)
        gamma = kDefaultGamma;
    return gamma;
}

} // namespace

// The lower limit keeps zero and negative gammas out of the range. The description of the other
// constructor's limits is the same, so change both together.
PngGamma::PngGamma() : FormatCodecClonableProperty(1e-7, DBL_MAX, kDefaultGamma), PngCustomProperty(PngFormatCodec::kPngGamma, true)
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngGamma));
    mUsage = 2;
    mContextSensitive = true;
}

PngGamma::PngGamma(png_struct* png, png_info* info)
    : FormatCodecClonableProperty(1e-7, DBL_MAX, fileGamma(png, info)), PngCustomProperty(PngFormatCodec::kPngGamma, true)
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngGamma));
    mUsage = 2;
    mContextSensitive = true;
}

bool PngGamma::write(png_struct* png, png_info* info) const
{
    // libpng stores the value in the chunk as a whole number of 1/100000, so 0.45455 is written as
    // 45455.
    png_set_gAMA(png, info, mLimited.value);
    return true;
}

// Scale.

PngScale::PngScale()
    : FormatCodecClonableProperty(3), PngCustomProperty(PngFormatCodec::kPngPhysicalScale, false)
{
    // Unit 0 is the unknown unit, which write refuses, so a new property produces no chunk until
    // metres or radians are selected.
    build(1.0, 1.0, 0);
}

PngScale::PngScale(png_struct* png, png_info* info)
    : FormatCodecClonableProperty(3), PngCustomProperty(PngFormatCodec::kPngPhysicalScale, false)
{
    int unit = 0;
    double width = 1.0;
    double height = 1.0;
    // All three values are put back when there is no sCAL chunk, so build gets the same arguments
    // as in the default constructor.
    if (png_get_sCAL(png, info, &unit, &width, &height) == 0) {
        unit = 0;
        width = 1.0;
        height = 1.0;
    }
    build(width, height, unit);
}

// Called once from each constructor. The order of the appends is a contract with write, which
// fetches width, height and unit as members 0, 1 and 2.
void PngScale::build(double width, double height, int unit)
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngPhysicalScale));
    mUsage = 2;
    // The lower limit is above zero because sCAL requires both its numbers to be positive.
    PngDoubleProperty widthMember(1e-6, DBL_MAX, width);
    widthMember.setStrings(PngLocal::text(kScaleWidthNameId), PngLocal::text(kScaleWidthNameId + 1));
    appendProperty(&widthMember);
    PngDoubleProperty heightMember(1e-6, DBL_MAX, height);
    heightMember.setStrings(PngLocal::text(kScaleHeightNameId), PngLocal::text(kScaleHeightNameId + 1));
    appendProperty(&heightMember);
    PngEnumProperty unitMember(3, PngLocal::text(kScaleUnitNameId), PngLocal::text(kScaleUnitNameId + 1));
    for (int i = 0; i < 3; ++i)
        unitMember.createEntry(i, PngLocal::text(kScaleUnitEntryNameIds[i]), PngLocal::text(kScaleUnitEntryNameIds[i] + 1));
    unitMember.setSelectedIndex(unit);
    appendProperty(&unitMember);
}

bool PngScale::write(png_struct* png, png_info* info) const
{
    // Members are fetched by position and checked by type; a member that is absent or of another
    // kind makes the cast null, and no chunk is set.
    auto const* width = dynamic_cast<Vell::FormatCodecDoubleProperty const*>(getProperty(0));
    auto const* height = dynamic_cast<Vell::FormatCodecDoubleProperty const*>(getProperty(1));
    auto const* unit = dynamic_cast<Vell::FormatCodecExclusivePropertySetInterface const*>(getProperty(2));
    if (width == nullptr || height == nullptr || unit == nullptr)
        return false;
    // The selected index is itself the libpng unit code. Only metre (1) and radian (2) are legal
    // in an sCAL chunk, so index 0 ends here.
    int const selected = unit->getSelectedIndex();
    if (selected != PNG_SCALE_METER && selected != PNG_SCALE_RADIAN)
        return false;
    double w = 0.0;
    double h = 0.0;
    width->getValue(w);
    height->getValue(h);
    png_set_sCAL(png, info, selected, w, h);
    return true;
}

// Page offset.

PngPageOffset::PngPageOffset()
    : FormatCodecClonableProperty(3), PngCustomProperty(PngFormatCodec::kPngPageOffset, false)
{
    // Unlike a new PngScale, this default can be written: unit 0 is a valid oFFs unit, and the
    // chunk then says 0, 0 in pixels.
    build(0, 0, 0);
}

PngPageOffset::PngPageOffset(png_struct* png, png_info* info)
    : FormatCodecClonableProperty(3), PngCustomProperty(PngFormatCodec::kPngPageOffset, false)
{
    png_int_32 x = 0;
    png_int_32 y = 0;
    int unit = 0;
    if (png_get_oFFs(png, info, &x, &y, &unit) == 0) {
        x = 0;
        y = 0;
        unit = 0;
    }
    build(x, y, unit);
}

// Called once from each constructor. write relies on the order x, y, unit, and on the unit's
// entries standing in the order of libpng's codes.
void PngPageOffset::build(int x, int y, int unit)
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngPageOffset));
    mUsage = 2;
    PngIntegerProperty xMember(0, INT_MAX, x);
    xMember.setStrings(PngLocal::text(kOffsetXNameId), PngLocal::text(kOffsetXNameId + 1));
    appendProperty(&xMember);
    PngIntegerProperty yMember(0, INT_MAX, y);
    yMember.setStrings(PngLocal::text(kOffsetYNameId), PngLocal::text(kOffsetYNameId + 1));
    appendProperty(&yMember);
    PngEnumProperty unitMember(2, PngLocal::text(kOffsetUnitNameId), PngLocal::text(kOffsetUnitNameId + 1));
    for (int i = 0; i < 2; ++i)
        unitMember.createEntry(i, PngLocal::text(kOffsetUnitEntryNameIds[i]), PngLocal::text(kOffsetUnitEntryNameIds[i] + 1));
    unitMember.setSelectedIndex(unit);
    appendProperty(&unitMember);
}

bool PngPageOffset::write(png_struct* png, png_info* info) const
{
    auto const* x = dynamic_cast<Vell::FormatCodecIntProperty const*>(getProperty(0));
    auto const* y = dynamic_cast<Vell::FormatCodecIntProperty const*>(getProperty(1));
    auto const* unit = dynamic_cast<Vell::FormatCodecExclusivePropertySetInterface const*>(getProperty(2));
    if (x == nullptr || y == nullptr || unit == nullptr)
        return false;
    // Any selection other than micrometres, including none, is written as pixels; the unit never
    // stops this chunk from being set.
    int const type = unit->getSelectedIndex() == PNG_OFFSET_MICROMETER ? PNG_OFFSET_MICROMETER : PNG_OFFSET_PIXEL;
    png_set_oFFs(png, info, x->getValue(), y->getValue(), type);
    return true;
}

// sRGB.

PngSRGB::PngSRGB()
    : FormatCodecClonableProperty(4), PngCustomProperty(PngFormatCodec::kPngSrgbIntent, true), mIntent(0)
{
    build();
}

PngSRGB::PngSRGB(png_struct* png, png_info* info)
    : FormatCodecClonableProperty(4), PngCustomProperty(PngFormatCodec::kPngSrgbIntent, true), mIntent(0)
{
    // The four entries must be appended before an intent from the file can be selected among them.
    // Without an sRGB chunk mIntent stays 0, the perceptual intent.
    build();
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0)
        setSelectedIndex(intent);
}

void PngSRGB::build()
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngSrgbIntent));
    mUsage = 2;
    mContextSensitive = true;
    for (int i = 0; i < 4; ++i) {
        PngVoidProperty const entry(PngLocal::text(kIntentNameIds[i]), PngLocal::text(kIntentNameIds[i] + 1));
        appendProperty(&entry);
    }
}

// Keeps mIntent in step with the selection, because write uses mIntent and not the selected index.
// An index outside 0 to 3 leaves the previous intent in force.
void PngSRGB::setSelectedIndex(int index)
{
    FormatCodecExclusivePropertySetInterface::setSelectedIndex(index);
    if (index >= 0 && index < 4)
        mIntent = index;
}

bool PngSRGB::write(png_struct* png, png_info* info) const
{
    // libpng sets the matching gAMA and cHRM values along with the intent, so this touches the
    // same gamma value as PngGamma::write.
    png_set_sRGB_gAMA_and_cHRM(png, info, mIntent);
    return true;
}

// Histogram.

PngHistogram::PngHistogram()
    : FormatCodecClonableProperty(Property::kCodecSpecific, Property::kDataVoid),
      PngCustomProperty(PngFormatCodec::kPngHistogram, false), mEntries()
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngHistogram));
    mUsage = 2;
    mLevel = 1;
    mContextSensitive = true;
}

PngHistogram::PngHistogram(png_struct*, png_info*) : PngHistogram() {}

int PngHistogram::numEntries() const { return static_cast<int>(mEntries.size()); }

void PngHistogram::setHistogram(int count, unsigned short const* values)
{
    if (values == nullptr)
        return;
    std::copy_n(values, std::clamp(count, 0, numEntries()), mEntries.begin());
}

void PngHistogram::getHistogram(int count, unsigned short* values) const
{
    if (values == nullptr)
        return;
    // The caller's array needs room for the smaller of `count` and numEntries(); a negative count
    // is clamped to 0 and copies nothing.
    std::copy_n(mEntries.begin(), std::clamp(count, 0, numEntries()), values);
}

// The palette must already be set in `info`, since its size decides how much libpng reads. With 16
// colours a table of 10 entries is refused, and of a table of 256 the first 16 are used.
bool PngHistogram::write(png_struct* png, png_info* info) const
{
    png_colorp palette = nullptr;
    int entries = 0;
    // libpng copies one entry per palette colour from what it is given.
    if (mEntries.empty() || png_get_PLTE(png, info, &palette, &entries) == 0 || entries <= 0 ||
        static_cast<int>(mEntries.size()) < entries)
        return false;
    png_set_hIST(png, info, mEntries.data());
    return true;
}

// Gray significant bits.

namespace {

// Without an sBIT chunk, depths below 8 stand for themselves and 8 or 16 give 0. Like fileGamma it
// is a free function because the base is constructed from its result.
int significantBits(png_struct* png, png_info* info)
{
    png_color_8p bits = nullptr;
    if (png_get_sBIT(png, info, &bits) != 0 && bits != nullptr)
        return bits->gray;
    int const depth = bitDepthOf(png, info);
    return depth < 8 ? depth : 0;
}

} // namespace

PngGraySignificantBits::PngGraySignificantBits()
    : FormatCodecClonableProperty(0, 16, 8), PngCustomProperty(PngFormatCodec::kPngGraySignificantBits, true)
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngGraySignificantBits));
    mUsage = 2;
    mContextSensitive = true;
}

PngGraySignificantBits::PngGraySignificantBits(png_struct* png, png_info* info)
    : FormatCodecClonableProperty(0, 16, significantBits(png, info)),
      PngCustomProperty(PngFormatCodec::kPngGraySignificantBits, true)
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngGraySignificantBits));
    mUsage = 2;
    mContextSensitive = true;
}

bool PngGraySignificantBits::write(png_struct* png, png_info* info) const
{
    // Counts of 2 and 4 set no chunk. A 4-bit file without sBIT, for instance, gets the value 4
    // from significantBits, so writing it again adds no sBIT.
    int const bits = getValue();
    if (bits == 2 || bits == 4)
        return false;
    png_color_8 significant{};
    significant.gray = static_cast<png_byte>(bits);
    png_set_sBIT(png, info, &significant);
    return true;
}

// Texts.

char const* const PngText::mcpKeywords[10] = {"Title",    "Author",     "Description", "Copyright", "Creation Time",
                                              "Software", "Disclaimer", "Warning",     "Source",    "Comment"};

PngText::PngText(Keyword keyword, Vell::StringBuffer const& value, int maximumBytes)
    : FormatCodecClonableProperty(value, maximumBytes), PngCustomProperty(idOf(keyword), false), mKeyword(keyword)
{
    setTexts(mName, mDescription, PngLocal::nameId(idOf(keyword)));
    mUsage = 2;
}

// Null for a value outside the enumeration, which write and getKeyword test before using the
// result.
char const* PngText::getString(Keyword keyword)
{
    return keyword >= kTitle && keyword <= kComment ? mcpKeywords[keyword] : nullptr;
}

// Title is mapped on its own; the others are shifted by their distance from Author, so Author to
// Comment must stand in the same order in both enumerations. Anything out of range falls back to
// the title's identifier.
PngFormatCodec::PngIdentifier PngText::idOf(Keyword keyword)
{
    if (keyword > kTitle && keyword <= kComment)
        return static_cast<PngFormatCodec::PngIdentifier>(PngFormatCodec::kPngAuthor + keyword - kAuthor);
    return PngFormatCodec::kPngTitle;
}

// The inverse of idOf for the text identifiers. Every other identifier also gives kTitle, so the
// result alone does not show that an identifier belongs to a text.
PngText::Keyword PngText::keywordOf(PngFormatCodec::PngIdentifier id)
{
    if (id >= PngFormatCodec::kPngAuthor && id <= PngFormatCodec::kPngComment)
        return static_cast<Keyword>(kAuthor + id - PngFormatCodec::kPngAuthor);
    return kTitle;
}

void PngText::getKeyword(Vell::StringBuffer& keyword) const
{
    keyword = Vell::AsciiStringBuffer(getString(mKeyword) != nullptr ? getString(mKeyword) : "");
}

bool PngText::write(png_struct* png, png_info* info) const
{
    char const* keyword = getString(mKeyword);
    // Text of any other buffer type is refused, not converted, because the bytes are handed to
    // libpng as they are.
    if (keyword == nullptr || mValue.type() != Vell::StringBuffer::kSingleByte)
        return false;
    auto const* bytes = reinterpret_cast<char const*>(mValue.data());
    std::size_t const count = bytes != nullptr ? static_cast<std::size_t>(std::max(mValue.numDataBytes(), 0)) : 0u;
    // strnlen stops at the first zero byte or after `count` bytes, whichever comes first, so the
    // data need not be terminated. A null buffer gives an empty text, which is still set.
    std::string text(bytes != nullptr ? bytes : "", strnlen(bytes != nullptr ? bytes : "", count));
    std::string key(keyword);
    png_text entry{};
    entry.compression = PNG_TEXT_COMPRESSION_zTXt;
    // png_text wants pointers to non-const characters, hence the string copies. They may go out of
    // scope on return because png_set_text makes its own copy.
    entry.key = key.data();
    entry.text = text.data();
    entry.text_length = text.size();
    png_set_text(png, info, &entry, 1);
    return true;
}

// Compression.

PngCompressionType::PngCompressionType(int level)
    : FormatCodecClonableProperty(Property::kCodecSpecific, Property::kDataNone), mZlibLevel(level)
{
    // A level without a name of its own, such as 5, is shown with the name for level 6, while
    // mZlibLevel keeps the 5 it was given.
    auto const* found = std::find(std::begin(kCompressionLevels), std::end(kCompressionLevels), level);
    if (found == std::end(kCompressionLevels))
        found = std::find(std::begin(kCompressionLevels), std::end(kCompressionLevels), kDefaultCompressionLevel);
    setTexts(mName, mDescription, kCompressionLevelNameIds[found - std::begin(kCompressionLevels)]);
    mUsage = 3;
    mLevel = 1;
}

PngCompression::PngCompression(int level) : FormatCodecClonableProperty(5)
{
    mIdentifier = Property::kCompression;
    setTexts(mName, mDescription, kCompressionNameId);
    mUsage = 3;
    for (int compression : kCompressionLevels) {
        PngCompressionType const entry(compression);
        appendProperty(&entry);
    }
    // The default level is selected first just to record its position in mDefaultIndex; the
    // requested level follows. If that level is not in the list, selectCompression changes nothing
    // and level 6 remains selected.
    selectCompression(kDefaultCompressionLevel);
    mDefaultIndex = mSelectedIndex;
    selectCompression(level);
}

// Searches by zlib level, not by position: level 9 is found at index 4. On false the earlier
// selection stands.
bool PngCompression::selectCompression(int level)
{
    for (int i = 0; i < getNumProperties(); ++i) {
        auto const* entry = dynamic_cast<PngCompressionType const*>(getProperty(i));
        if (entry != nullptr && entry->type() == level) {
            setSelectedIndex(i);
            return true;
        }
    }
    return false;
}

// An index without a PngCompressionType behind it, such as that of an empty selection, gives level
// 6, so write has a usable level in every case.
int PngCompression::getCompressionType(int index) const
{
    auto const* entry = dynamic_cast<PngCompressionType const*>(getProperty(index));
    return entry != nullptr ? entry->type() : kDefaultCompressionLevel;
}

bool PngCompression::write(png_struct* png, png_info*) const
{
    png_set_compression_level(png, getCompressionType(getSelectedIndex()));
    // The level has been applied to the writer by now; false only reflects that no chunk was set
    // in `info`, which is what true means in the other write methods.
    return false;
}

// Interlacing.

PngInterlacing::PngInterlacing()
    : FormatCodecClonableProperty(false), PngCustomProperty(PngFormatCodec::kPngInterlacing, false)
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngInterlacing));
    mUsage = 2;
    mContextSensitive = true;
}

PngInterlacing::PngInterlacing(png_struct* png, png_info* info)
    : FormatCodecClonableProperty(png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7),
      PngCustomProperty(PngFormatCodec::kPngInterlacing, false)
{
    setTexts(mName, mDescription, PngLocal::nameId(PngFormatCodec::kPngInterlacing));
    mUsage = 2;
    mContextSensitive = true;
}

// Works by setting the header again, so IHDR must already be in `info` and must not have been
// written out yet. A false value leaves the header alone and does not turn off interlacing set
// earlier.
bool PngInterlacing::write(png_struct* png, png_info* info) const
{
    if (!mValue)
        return false;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    int compression = 0;
    int filter = 0;
    if (png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, &compression, &filter) == 0)
        return false;
    // Everything but the interlace method is passed back as it was read, because png_set_IHDR
    // replaces the whole header.
    png_set_IHDR(png, info, width, height, depth, colorType, PNG_INTERLACE_ADAM7, compression, filter);
    return true;
}
