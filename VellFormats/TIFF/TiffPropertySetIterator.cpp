// The property set of one TIFF directory, built from the tags on a libtiff handle.
#include "VellFormats/TIFF/TiffPropertySetIterator.h"

#include "Vell/DataModel.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/ImagePixel.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffProperties.h"

#include <tiffio.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>

// Turns the tags of a libtiff handle's current directory into a set of codec properties.
// createTiffIterator takes one Directory snapshot of the layout and derived depth, then runs the
// append helpers in a fixed order, and a helper adds nothing when its tags are absent or do not
// apply. When reading, the properties report what the directory stores; with forWriting they are
// mostly defaults and permitted choices for a writer to adjust. The helpers share no state beyond
// the snapshot, the handle and the growing set. Reading leaves the handle's directory as it is,
// but the writing path may make libtiff allocate a write buffer.
TiffFormatCodecPropertySetIterator::TiffFormatCodecPropertySetIterator() = default;

TiffFormatCodecPropertySetIterator::TiffFormatCodecPropertySetIterator(int capacity)
    : FormatCodecPropertySetIterator(capacity)
{
}

TiffFormatCodecPropertySetIterator::TiffFormatCodecPropertySetIterator(TiffFormatCodecPropertySetIterator const& other) =
    default;

TiffFormatCodecPropertySetIterator::~TiffFormatCodecPropertySetIterator() = default;

namespace {

using Organization = Vell::FormatCodecDataOrganization::Organization;
using VoidData = Vell::FormatCodecVoidDataProperty;

// In bytes of uncompressed data, 10 * 1024 * 1024. A directory of exactly this size may still be a
// single strip; one byte more may not.
constexpr long long kLargestSingleStrip = 10485760;

// What the steps below derive from the directory.
struct Directory {
    // Reads the layout first, then derives the depth values from it. Both counts pass through 16
    // signed bits, so a stored 65535 becomes -1 rather than a huge count.
    explicit Directory(tiff* handle) : layout(handle)
    {
        samples = static_cast<std::int16_t>(layout.samplesPerPixel);
        bitsPerSample = static_cast<std::int16_t>(layout.bitsPerSample);
        bool const gray = layout.photometric == PHOTOMETRIC_MINISWHITE || layout.photometric == PHOTOMETRIC_MINISBLACK;
        // Gray counts one sample whatever else is stored. Other layouts leave out the declared
        // extra samples: 8-bit RGB with one extra sample gives 8 * (4 - 1) = 24, while four
        // samples with no extras declared give 32.
        bitsPerPixel = gray ? bitsPerSample : bitsPerSample * (samples - layout.extraSamples);
        // Bilevel requires a gray photometric as well as one bit, so a 1-bit palette image is
        // class 2 and gets no fill order.
        grayClass = !gray ? 2 : bitsPerSample == 1 ? 0 : 1;
    }

    TiffDirectoryLayout layout;
    int samples;
    int bitsPerSample;
    int bitsPerPixel;
    int grayClass; // 0 bilevel, 1 gray, 2 anything else
};

// A zero-terminated single-byte text; null texts and texts too long for a buffer give none.
bool singleByteText(char const* text, Vell::StringBuffer& out)
{
    if (text == nullptr)
        return false;
    std::size_t const length = std::strlen(text);
    // The size passed on is an int that includes the closing zero, so the longest accepted text
    // has INT_MAX - 1 characters.
    if (length >= static_cast<std::size_t>(INT_MAX))
        return false;
    out.set(static_cast<int>(length + 1), reinterpret_cast<unsigned char const*>(text), Vell::StringBuffer::kSingleByte);
    return true;
}

// The characters belong to libtiff and are only borrowed here. On failure the output is left
// untouched, which lets callers preset a default.
bool readText(tiff* handle, std::uint32_t tag, Vell::StringBuffer& out)
{
    char* text = nullptr;
    return TIFFGetField(handle, tag, &text) == 1 && singleByteText(text, out);
}

void appendDensity(TiffFormatCodecPropertySetIterator& set, tiff* handle, bool forWriting)
{
    std::uint16_t unit = 0;
    // The defaulted call supplies inches when the tag is absent. The fallback of 0 matches neither
    // unit tested below and so ends up as per inch too.
    if (TIFFGetFieldDefaulted(handle, TIFFTAG_RESOLUTIONUNIT, &unit) != 1)
        unit = 0;
    TiffDensity density(1.0, 1.0, Vell::FormatCodecDensity::kPerInch);
    density.setUnits(unit == RESUNIT_NONE         ? Vell::FormatCodecDensity::kNoUnits
                     : unit == RESUNIT_CENTIMETER ? Vell::FormatCodecDensity::kPerCentimeter
                                                  : Vell::FormatCodecDensity::kPerInch);
    // A reader needs both resolutions; with either one missing no density is appended at all. A
    // writer keeps the 1.0 defaults but takes the directory's unit.
    if (!forWriting) {
        float x = 0.0f;
        float y = 0.0f;
        if (TIFFGetField(handle, TIFFTAG_XRESOLUTION, &x) != 1 || TIFFGetField(handle, TIFFTAG_YRESOLUTION, &y) != 1)
            return;
        density.setValues(x, y);
    }
    set.appendProperty(&density);
}

// For a writer, depth alone decides. For a reader the answer depends on how the fourth sample is
// declared.
bool hasTransparency(Directory const& d, bool forWriting)
{
    if (d.bitsPerPixel < 24)
        return false;
    if (forWriting)
        return true;
    // Three 8-bit colour samples plus one extra. Associated alpha is turned down here, and
    // extraKinds is read only once an extra sample is known to exist.
    if (d.bitsPerPixel == 24 && d.layout.extraSamples == 1)
        return d.layout.extraKinds[0] == EXTRASAMPLE_UNSPECIFIED || d.layout.extraKinds[0] == EXTRASAMPLE_UNASSALPHA;
    return d.samples == 4 && d.layout.photometric == PHOTOMETRIC_RGB;
}

void appendColours(TiffFormatCodecPropertySetIterator& set, tiff* handle, Directory const& d)
{
    if (d.layout.photometric == PHOTOMETRIC_MINISWHITE || d.layout.photometric == PHOTOMETRIC_MINISBLACK) {
        // The cast works because the enumeration uses the TIFF values themselves: 0 for white is
        // zero, 1 for black is zero.
        TiffPhotometricInterpretation const interpretation(
            static_cast<TiffPhotometricInterpretation::Interpretation>(d.layout.photometric));
        set.appendProperty(&interpretation);
        return;
    }
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    // Only a 1-bit palette is reported as colours: its map has exactly two entries, which the loop
    // below relies on.
    if (d.layout.photometric != PHOTOMETRIC_PALETTE || d.bitsPerSample != 1 ||
        TIFFGetField(handle, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr || green == nullptr ||
        blue == nullptr)
        return;
    int const shift = TiffLocal::colourMapShift(red, green, blue, 2);
    Vell::FormatCodecColorProperty colour(Vell::FormatCodecColorProperty::kBackgroundColor);
    Vell::FormatCodecColorProperty::ColorType const types[] = {Vell::FormatCodecColorProperty::kBackgroundColor,
                                                               Vell::FormatCodecColorProperty::kForegroundColor};
    // Map entry 0 is appended as the background colour and entry 1 as the foreground.
    for (int entry = 0; entry < 2; ++entry) {
        Vell::ImagePixel pixel(Vell::DataModelAttributes::kPixelRgba);
        // Map entries are 16 bits wide and the shift brings them down to a byte: with a shift of
        // 8, 65280 becomes 255.
        pixel.data()[0] = static_cast<unsigned char>(red[entry] >> shift);
        pixel.data()[1] = static_cast<unsigned char>(green[entry] >> shift);
        pixel.data()[2] = static_cast<unsigned char>(blue[entry] >> shift);
        pixel.data()[3] = 255;
        colour.setColor(pixel, types[entry]);
        set.appendProperty(&colour);
    }
}

// The rows per strip a writer is offered: strips of about 8 KiB (100 KiB for rows above 8 KiB),
// a single row when that would give fewer than three strips.
int writingRowsPerStrip(long long rowBits, std::uint32_t length)
{
    // Also keeps rowBytes from becoming 0, which would divide by zero below.
    if (rowBits <= 8)
        return 1;
    long long const rowBytes = rowBits / 8;
    // Rows of 3000 bytes give 8192 / 3000 = 2 rows per strip; rows of 10000 bytes give 102400 /
    // 10000 = 10. Rows above 102400 bytes give 0, which the next test must catch before dividing
    // by it.
    long long const candidate = rowBytes <= 8192 ? 8192 / rowBytes : 102400 / rowBytes;
    if (candidate == 0 || length / candidate < 3)
        return 1;
    return static_cast<int>(candidate);
}

// Zero means no preferred size, and the caller then leaves the property's tile size alone. The
// other sides are multiples of 16, as the property's tile rule demands. An 8-bit tile holds 256 *
// 256 = 65536 bytes, a 24-bit one 128 * 128 * 3 = 49152.
int writingTileSide(int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1:
        return 512;
    case 4:
    case 8:
        return 256;
    case 24:
    case 32:
        return 128;
    default:
        return 0;
    }
}

// Settles on an organisation from the tags, then either reports it with its stored dimensions or,
// for a writer, narrows it by size, depth and compression. The allowances set along the way
// restrict what the writer can select later.
void appendOrganization(TiffFormatCodecPropertySetIterator& set, tiff* handle, Directory const& d, bool forWriting)
{
    std::uint32_t const length = d.layout.height;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    std::uint32_t rowsPerStrip = 0;
    // Widened before multiplying, since depth times width can exceed 32 bits.
    long long const rowBits = static_cast<long long>(d.bitsPerPixel) * d.layout.width;
    bool const tiled = TIFFGetField(handle, TIFFTAG_TILEWIDTH, &tileWidth) == 1;
    if (tiled)
        TIFFGetField(handle, TIFFTAG_TILELENGTH, &tileLength);
    Organization organization = Vell::FormatCodecDataOrganization::kOtherOrganization;
    // RowsPerStrip counts as strips only when it is below the image length: with 100 rows, 16 per
    // strip means strips, but 100 per strip is a single strip. A writer with neither layout gets
    // tiles once the image has 256 rows of at least 256 bytes.
    if (tiled)
        organization = Vell::FormatCodecDataOrganization::kTiled;
    else if (TIFFGetField(handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) == 1 && rowsPerStrip > 0 && rowsPerStrip < length)
        organization = Vell::FormatCodecDataOrganization::kStrips;
    else if (forWriting && length >= 256 && rowBits / 8 >= 256)
        organization = Vell::FormatCodecDataOrganization::kTiled;
    TiffDataOrganization property(organization, 16);

    // The base class call is qualified to bypass the override and its multiple-of-16 rule, which
    // would refuse an odd size that a stored directory may have.
    if (!forWriting) {
        // The directory's own tile size, whatever it is.
        if (organization == Vell::FormatCodecDataOrganization::kTiled && tileWidth <= INT_MAX && tileLength <= INT_MAX)
            property.FormatCodecDataOrganization::setTileDimensions(static_cast<int>(tileWidth),
                                                                   static_cast<int>(tileLength));
        else if (organization == Vell::FormatCodecDataOrganization::kStrips)
            property.setRowsPerStrip(static_cast<int>(rowsPerStrip));
        set.appendProperty(&property);
        return;
    }

    int const compression = d.layout.compression;
    // Bilevel data in these compressions skips the single-strip size test and the buffer set-up.
    if (!(d.grayClass == 0 && (compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4 ||
                               compression == COMPRESSION_LZW))) {
        // Rows are rounded up to whole bytes. At 24 bits, 1700 by 2200 pixels make 5100 * 2200 =
        // 11220000 bytes, too many for a single strip.
        long long const rawSize = rowBits > 0 ? (rowBits + 7) / 8 * static_cast<long long>(length) : 0;
        // Stays true when no buffer is needed. Passing a null buffer makes libtiff allocate and
        // own one of the requested size, so this step changes the handle.
        bool reserved = true;
        if (rawSize > kLargestSingleStrip)
            reserved = false;
        // Only a directory that nothing was written to yet may get a new buffer: pending data would be lost.
        else if (TIFFGetMode(handle) != O_RDONLY && TIFFCurrentRow(handle) == static_cast<std::uint32_t>(-1))
            reserved = TIFFWriteBufferSetup(handle, nullptr, static_cast<tmsize_t>(rawSize)) == 1;
        // Strips replace whatever was chosen before, including tiles.
        if (!reserved) {
            property.setOrganizationAllowance(Vell::FormatCodecDataOrganization::kOtherOrganization, false);
            organization = Vell::FormatCodecDataOrganization::kStrips;
        }
    }
    int rows = writingRowsPerStrip(rowBits, length);
    // These depths may not be tiled, so a tiled choice falls back to strips. They are tested
    // before JPEG, whose adjustments therefore do not apply to them.
    if (d.bitsPerPixel == 16 || (d.bitsPerPixel == 32 && d.samples == 1) ||
        (d.bitsPerSample >= 2 && d.bitsPerSample <= 7)) {
        property.setOrganizationAllowance(Vell::FormatCodecDataOrganization::kTiled, false);
        if (organization == Vell::FormatCodecDataOrganization::kTiled)
            organization = Vell::FormatCodecDataOrganization::kStrips;
    } else if (compression == COMPRESSION_JPEG) {
        if (length < 256)
            property.setOrganizationAllowance(Vell::FormatCodecDataOrganization::kStrips, false);
        // JPEG codes blocks of 8 rows, so shorter strips are raised to 8.
        if (rows <= 8)
            rows = 8;
        organization = Vell::FormatCodecDataOrganization::kOtherOrganization;
    }
    // Must follow the allowance calls, because setOrganization refuses an organisation they have
    // ruled out.
    property.setOrganization(organization);
    // Default and current value are set alike, so a writer that changes nothing uses the default.
    property.setDefaultRowsPerStrip(rows);
    property.setRowsPerStrip(rows);
    if (int const side = writingTileSide(d.bitsPerPixel)) {
        property.setDefaultTileDimensions(side, side);
        property.setTileDimensions(side, side);
    }
    set.appendProperty(&property);
}

void appendTexts(TiffFormatCodecPropertySetIterator& set, tiff* handle, bool forWriting)
{
    TiffFormatCodec::TiffId const ids[] = {TiffFormatCodec::kTiffArtist,       TiffFormatCodec::kTiffCopyright,
                                           TiffFormatCodec::kTiffHostComputer, TiffFormatCodec::kTiffImageDescription,
                                           TiffFormatCodec::kTiffMake,         TiffFormatCodec::kTiffModel,
                                           TiffFormatCodec::kTiffSoftware,     TiffFormatCodec::kTiffDateTime};
    for (TiffFormatCodec::TiffId id : ids) {
        // A writer is offered the eight texts without values, even where the directory already
        // holds some; a reader gets only those present.
        if (forWriting) {
            TiffText const text(id, nullptr);
            set.appendProperty(&text);
            continue;
        }
        Vell::StringBuffer value;
        if (readText(handle, TiffText::tagOf(id), value)) {
            TiffText const text(id, &value);
            set.appendProperty(&text);
        }
    }
}

// 1 unsigned integer (also for an absent tag), 2 signed integer, 3 floating point, 4 void.
int sampleFormatCode(tiff* handle)
{
    std::uint16_t format = SAMPLEFORMAT_UINT;
    if (TIFFGetField(handle, TIFFTAG_SAMPLEFORMAT, &format) != 1)
        format = SAMPLEFORMAT_UINT;
    // Codes above 4, such as the complex formats, are returned unchanged, and appendSampleFormat
    // then appends nothing for them.
    return format;
}

void appendSampleFormat(TiffFormatCodecPropertySetIterator& set, int code)
{
    using Format = Vell::FormatCodecSampleFormatProperty;
    Format::SampleFormat format;
    // Void samples are reported as unsigned integers, there being no separate case for them here.
    if (code == SAMPLEFORMAT_UINT || code == SAMPLEFORMAT_VOID)
        format = Format::kUnsignedInteger;
    else if (code == SAMPLEFORMAT_INT)
        format = Format::kSignedInteger;
    else if (code == SAMPLEFORMAT_IEEEFP)
        format = Format::kFloatingPoint;
    else
        return;
    TiffSampleFormatProperty const property(format);
    set.appendProperty(&property);
}

// The no-data text as a value of the directory's sample type; false for unsigned samples and
// for numbers the samples cannot hold.
bool readNoData(tiff* handle, int sampleFormat, int bitsPerSample, TiffVoidDataProperty& property)
{
    double value = 0.0;
    if (!TiffLocal::noDataValue(handle, value))
        return false;
    if (sampleFormat == SAMPLEFORMAT_INT && (bitsPerSample == 16 || bitsPerSample == 32)) {
        // Rounding comes before the range test, so -9999.4 is taken as -9999.
        double const rounded = std::nearbyint(value);
        bool const shortValue = bitsPerSample == 16;
        double const lowest = shortValue ? -32768.0 : -2147483648.0;
        double const highest = shortValue ? 32767.0 : 2147483647.0;
        // Written as a negation so that NaN fails too; converting NaN or an out-of-range number to
        // an integer would be undefined. For 16 bits, -32769 is refused.
        if (!(rounded >= lowest && rounded <= highest))
            return false;
        // The data type is set before the value, and a refusal of either makes the whole read
        // fail.
        if (shortValue)
            return property.setDataType(VoidData::kShortValue) && property.setValue(static_cast<std::int16_t>(rounded));
        return property.setDataType(VoidData::kIntValue) && property.setValue(static_cast<std::int32_t>(rounded));
    }
    // Floating-point samples of any width get a float value, so a number written for 64-bit
    // samples may lose digits.
    if (sampleFormat == SAMPLEFORMAT_IEEEFP)
        return property.setDataType(VoidData::kFloatValue) && property.setValue(static_cast<float>(value));
    return false;
}

void appendPageAndAssociation(TiffFormatCodecPropertySetIterator& set, tiff* handle)
{
    using Association = Vell::FormatCodecAssociation;
    Vell::StringBuffer documentName = Vell::AsciiStringBuffer("");
    Vell::StringBuffer pageName = Vell::AsciiStringBuffer("");
    // -1 is outside the range TiffPageInformation accepts, so a missing page number or count stays
    // at its default of 0.
    int pageNumber = -1;
    int pageCount = -1;
    double x = 0.0;
    double y = 0.0;
    bool found = readText(handle, TIFFTAG_DOCUMENTNAME, documentName);
    // The read stands before the || so that it is not skipped when a document name was found.
    found = readText(handle, TIFFTAG_PAGENAME, pageName) || found;
    std::uint16_t number = 0;
    std::uint16_t count = 0;
    if (TIFFGetField(handle, TIFFTAG_PAGENUMBER, &number, &count) == 1) {
        // Values above 32767 turn negative here (40000 becomes -25536) and are then ignored like a
        // missing number.
        pageNumber = static_cast<std::int16_t>(number);
        pageCount = static_cast<std::int16_t>(count);
        found = true;
    }
    // Names or a page number make a page; a position alone does not.
    if (found) {
        float position = 0.0f;
        if (TIFFGetField(handle, TIFFTAG_XPOSITION, &position) == 1)
            x = position;
        if (TIFFGetField(handle, TIFFTAG_YPOSITION, &position) == 1)
            y = position;
        TiffPageInformation const page(&documentName, &pageName, pageNumber, pageCount, &x, &y);
        set.appendProperty(&page);
    }
    std::uint32_t subfileType = 0;
    if (TIFFGetFieldDefaulted(handle, TIFFTAG_SUBFILETYPE, &subfileType) != 1)
        subfileType = 0;
    Association::AssociationType type;
    // The bits can be combined and the first match wins: 3 (reduced and page) is a reduced
    // resolution, 6 (page and mask) is a page. With none set, page information found above still
    // makes it a page; otherwise no association is appended.
    if (subfileType & FILETYPE_REDUCEDIMAGE)
        type = Association::kReducedResolution;
    else if (subfileType & FILETYPE_PAGE)
        type = Association::kPage;
    else if (subfileType & FILETYPE_MASK)
        type = Association::kTransparencyMask;
    else if (found)
        type = Association::kPage;
    else
        return;
    TiffAssociation const association(type);
    set.appendProperty(&association);
}

} // namespace

// The caller owns the returned set, which is empty for a null handle. That test has to stay ahead
// of the Directory, whose constructor reads from the handle.
TiffFormatCodecPropertySetIterator* createTiffIterator(tiff* handle, bool lzwEnabled, bool forWriting)
{
    auto* set = new TiffFormatCodecPropertySetIterator();
    if (handle == nullptr)
        return set;
    Directory const d(handle);

    appendDensity(*set, handle, forWriting);
    if (hasTransparency(d, forWriting)) {
        TiffTransparency const transparency;
        set->appendProperty(&transparency);
    }
    appendColours(*set, handle, d);

    TiffCompression const compression(d.bitsPerPixel, d.layout.photometric, d.layout.samplesPerPixel,
                                      TiffCompressionType::fromTiffCode(d.layout.compression), forWriting, lzwEnabled);
    set->appendProperty(&compression);

    appendOrganization(*set, handle, d, forWriting);
    if (d.grayClass == 0) {
        TiffFillOrder const fillOrder(d.layout.fillOrder == FILLORDER_LSB2MSB ? TiffFillOrder::kLeastSignificantBitFirst
                                                                              : TiffFillOrder::kMostSignificantBitFirst);
        set->appendProperty(&fillOrder);
    }
    appendTexts(*set, handle, forWriting);
    // libtiff drops GrayResponseCurve and GrayResponseUnit when it reads a directory, so only a
    // writer is offered a curve.
    if (d.grayClass == 1 && forWriting) {
        TiffGrayResponseCurve const curve;
        set->appendProperty(&curve);
    }
    std::uint16_t minimum = 0;
    std::uint16_t maximum = 0;
    // The range is appended only when both limits are stored; one alone is ignored.
    if (TIFFGetField(handle, TIFFTAG_MINSAMPLEVALUE, &minimum) == 1 &&
        TIFFGetField(handle, TIFFTAG_MAXSAMPLEVALUE, &maximum) == 1) {
        TiffSampleRange range;
        range.setRange(minimum, maximum);
        set->appendProperty(&range);
    }
    int const sampleFormat = sampleFormatCode(handle);
    appendSampleFormat(*set, sampleFormat);

    TiffVoidDataProperty noData;
    // For a writer the first operand ends the test, so the stored no-data text is not read and the
    // property goes in as constructed.
    if (forWriting || readNoData(handle, sampleFormat, d.bitsPerSample, noData))
        set->appendProperty(&noData);

    // A writer starts with an association that sets no tag, and is offered no page information,
    // which is read only.
    if (forWriting) {
        TiffAssociation const association(Vell::FormatCodecAssociation::kOtherAssociation);
        set->appendProperty(&association);
    } else {
        appendPageAndAssociation(*set, handle);
    }
    return set;
}
