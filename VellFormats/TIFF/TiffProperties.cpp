// The TIFF codec's tag properties and their writing into a libtiff directory.
#include "VellFormats/TIFF/TiffProperties.h"

#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/VellResourceFinder.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using Property = Vell::FormatCodecPropertyInterface;

// An id of 0 means that there is no such text; the buffer then keeps what it had.
void loadText(unsigned int id, Vell::StringBuffer& text)
{
    if (id != 0)
        VellResourceFinder::formatLoadString(id, text);
}

void describe(Vell::StringBuffer& name, Vell::StringBuffer& description, unsigned int nameId, unsigned int descriptionId)
{
    loadText(nameId, name);
    loadText(descriptionId, description);
}

// Ties one of the codec's compressions to the code written to the file and to its two display
// texts. Reading goes through fromTiffCode() instead, which also accepts codes not listed here.
struct CompressionRow {
    TiffCompressionType::Compression compression;
    std::uint16_t written;
    unsigned int nameId;
    unsigned int descriptionId;
};

// compressionRow() uses the enumerator's number as the index, so the rows must follow the
// numbering of TiffCompressionType::Compression without gaps.
constexpr CompressionRow kCompressions[] = {
    {TiffCompressionType::kNoCompression, COMPRESSION_NONE, 14107, 14108},
    {TiffCompressionType::kCcittRle, COMPRESSION_CCITTRLE, 14109, 14110},
    {TiffCompressionType::kCcittRleWordAligned, COMPRESSION_CCITTRLE, 14111, 14112},
    {TiffCompressionType::kCcittGroup3, COMPRESSION_CCITTFAX3, 14113, 14114},
    {TiffCompressionType::kCcittGroup4, COMPRESSION_CCITTFAX4, 14115, 14116},
    {TiffCompressionType::kLzw, COMPRESSION_LZW, 14117, 14118},
    {TiffCompressionType::kPackBits, COMPRESSION_PACKBITS, 14119, 14120},
    {TiffCompressionType::kJpeg, COMPRESSION_JPEG, 14123, 14124},
    {TiffCompressionType::kDeflate, COMPRESSION_ADOBE_DEFLATE, 14182, 14183},
};

// A number outside the table gets the first row, no compression, so callers need not test for a
// missing row.
CompressionRow const& compressionRow(TiffCompressionType::Compression compression)
{
    int const index = static_cast<int>(compression);
    if (index < 0 || index >= static_cast<int>(sizeof kCompressions / sizeof kCompressions[0]))
        return kCompressions[0];
    return kCompressions[index];
}

// Describes one text property. A tag of 0 marks a text that has no TIFF field of its own, as for
// the byte order, and makes TiffText::write() refuse it.
struct TextRow {
    TiffFormatCodec::TiffId id;
    std::uint32_t tag;
    unsigned int nameId;
    unsigned int descriptionId;
    unsigned int defaultId;
};

constexpr TextRow kTexts[] = {
    {TiffFormatCodec::kTiffByteOrder, 0, 14171, 14172, 14174},
    {TiffFormatCodec::kTiffArtist, TIFFTAG_ARTIST, 14147, 14148, 14163},
    {TiffFormatCodec::kTiffCopyright, TIFFTAG_COPYRIGHT, 14149, 14150, 14164},
    {TiffFormatCodec::kTiffDateTime, TIFFTAG_DATETIME, 14161, 14162, 14170},
    {TiffFormatCodec::kTiffHostComputer, TIFFTAG_HOSTCOMPUTER, 14151, 14152, 14165},
    {TiffFormatCodec::kTiffImageDescription, TIFFTAG_IMAGEDESCRIPTION, 14153, 14154, 14166},
    {TiffFormatCodec::kTiffMake, TIFFTAG_MAKE, 14155, 14156, 14167},
    {TiffFormatCodec::kTiffModel, TIFFTAG_MODEL, 14157, 14158, 14168},
    {TiffFormatCodec::kTiffSoftware, TIFFTAG_SOFTWARE, 14159, 14160, 14169},
};

TextRow const* textRow(TiffFormatCodec::TiffId id)
{
    for (TextRow const& row : kTexts)
        if (row.id == id)
            return &row;
    return nullptr;
}

Vell::StringBuffer emptyText() { return Vell::AsciiStringBuffer(""); }

// The bytes of a text up to its first zero, or all of them.
std::string textBytes(Vell::StringBuffer const& text)
{
    int const bytes = text.numDataBytes();
    if (bytes <= 0 || text.data() == nullptr)
        return std::string();
    char const* data = reinterpret_cast<char const*>(text.data());
    void const* zero = std::memchr(data, 0, static_cast<std::size_t>(bytes));
    std::size_t const length =
        zero != nullptr ? static_cast<std::size_t>(static_cast<char const*>(zero) - data) : static_cast<std::size_t>(bytes);
    return std::string(data, length);
}

// Texts of different types are unequal even with the same bytes. Bytes after the first zero do not
// count, so a padded buffer equals one without padding.
bool sameText(Vell::StringBuffer const& a, Vell::StringBuffer const& b)
{
    return a.type() == b.type() && textBytes(a) == textBytes(b);
}

// The two valueless alternatives of a choice, at indices 0 and 1.
void offerTwo(Vell::FormatCodecExclusivePropertySetInterface& set, int firstName, int firstDescription, int secondName,
              int secondDescription)
{
    TiffVoidProperty const first(firstName, firstDescription);
    TiffVoidProperty const second(secondName, secondDescription);
    set.setProperty(0, &first);
    set.setProperty(1, &second);
}

template <class T>
T const* partAt(Vell::FormatCodecInclusivePropertySetInterface const& set, int index)
{
    return dynamic_cast<T const*>(set.getProperty(index));
}

} // namespace

// TIFF property face.

TiffProperty::TiffProperty(TiffFormatCodec::TiffId id) : mTiffId(id) {}

TiffProperty::TiffProperty(TiffProperty const& other) = default;

TiffProperty::~TiffProperty() = default;

TiffFormatCodec::TiffId TiffProperty::getTiffId() const { return mTiffId; }

// Compression.

TiffCompressionType::TiffCompressionType(Compression compression)
    : FormatCodecClonableProperty(kCodecSpecific, 0), TiffProperty(TiffFormatCodec::kTiffCompression),
      mCompression(compression)
{
    mUsage = 1;
    mLevel = 1;
    // An unlisted compression gets the texts of no compression, while type() still returns what
    // was passed in.
    CompressionRow const& row = compressionRow(compression);
    describe(mName, mDescription, row.nameId, row.descriptionId);
}

TiffCompressionType::Compression TiffCompressionType::type() const { return mCompression; }

// An alternative writes nothing by itself; TiffCompression::write() sets the field from the
// selected one.
bool TiffCompressionType::write(tiff*) const { return false; }

TiffCompressionType::Compression TiffCompressionType::fromTiffCode(unsigned int code)
{
    switch (code) {
    case COMPRESSION_CCITTRLE:
        return kCcittRle;
    case COMPRESSION_CCITTRLEW:
        return kCcittRleWordAligned;
    case COMPRESSION_CCITTFAX3:
        return kCcittGroup3;
    case COMPRESSION_CCITTFAX4:
        return kCcittGroup4;
    case COMPRESSION_LZW:
        return kLzw;
    case COMPRESSION_PACKBITS:
        return kPackBits;
    case COMPRESSION_JPEG:
        return kJpeg;
    // Both Deflate codes are read as one type, which tiffCode() turns into
    // COMPRESSION_ADOBE_DEFLATE, so the other code is not written back.
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return kDeflate;
    // The result does not tell an unknown code from no compression; a caller that must know has to
    // look at the code itself.
    default:
        return kNoCompression;
    }
}

std::uint16_t TiffCompressionType::tiffCode(Compression compression) { return compressionRow(compression).written; }

TiffCompression::TiffCompression(int bitsPerPixel, unsigned short photometric, unsigned short samplesPerPixel,
                                 TiffCompressionType::Compression current, bool, bool lzwEnabled)
    : FormatCodecClonableProperty(), TiffProperty(TiffFormatCodec::kTiffCompression)
{
    using C = TiffCompressionType;
    mIdentifier = kCompression;
    mRequired = true;
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14105, 14106);

    // Appends one alternative and, if it is the current one, selects the index it has just taken.
    // A current compression that is not offered leaves mSelectedIndex as the base class set it.
    auto offer = [&](C::Compression compression) {
        TiffCompressionType const alternative(compression);
        appendProperty(&alternative);
        if (compression == current)
            mSelectedIndex = getNumProperties() - 1;
    };
    // The order of the calls fixes the indices. One bit per pixel with LZW gives none 0, LZW 1,
    // Group 4 at 2, Group 3 at 3, RLE 4, word-aligned RLE 5, PackBits 6 and Deflate 7; without LZW
    // those after it move down by one. That is why selectCompression() searches by type.
    offer(C::kNoCompression);
    if (lzwEnabled)
        offer(C::kLzw);
    if (bitsPerPixel == 1) {
        offer(C::kCcittGroup4);
        offer(C::kCcittGroup3);
        offer(C::kCcittRle);
        offer(C::kCcittRleWordAligned);
        offer(C::kPackBits);
    } else if (bitsPerPixel <= 8) {
        // JPEG is lossy, and a palette index that is off by one may mean an unrelated colour.
        if (photometric != PHOTOMETRIC_PALETTE)
            offer(C::kJpeg);
        offer(C::kPackBits);
    } else if (bitsPerPixel <= 24) {
        // Between 9 and 24 bits, an RGB image with three samples is offered both JPEG and
        // PackBits, while a 16-bit gray one with a single sample gets neither.
        if (photometric == PHOTOMETRIC_RGB)
            offer(C::kJpeg);
        if (samplesPerPixel > 1)
            offer(C::kPackBits);
    } else if (samplesPerPixel > 1) {
        offer(C::kPackBits);
    }
    offer(C::kDeflate);
}

TiffCompressionType::Compression TiffCompression::getCompressionType(int index) const
{
    auto const* alternative = dynamic_cast<TiffCompressionType const*>(getProperty(index));
    return alternative != nullptr ? alternative->type() : TiffCompressionType::kNoCompression;
}

// False means that the compression is not among those offered, and the selection stays as it was.
bool TiffCompression::selectCompression(TiffCompressionType::Compression compression)
{
    for (int i = 0; i < getNumProperties(); ++i) {
        auto const* alternative = dynamic_cast<TiffCompressionType const*>(getProperty(i));
        if (alternative != nullptr && alternative->type() == compression) {
            setSelectedIndex(i);
            return true;
        }
    }
    return false;
}

bool TiffCompression::write(tiff* handle) const
{
    auto const* alternative = dynamic_cast<TiffCompressionType const*>(getProperty(getSelectedIndex()));
    if (handle == nullptr || alternative == nullptr)
        return false;
    // TIFFSetField() takes its values as variadic arguments and reads a 16-bit field as an int,
    // hence the cast.
    return TIFFSetField(handle, TIFFTAG_COMPRESSION, static_cast<int>(TiffCompressionType::tiffCode(alternative->type()))) ==
           1;
}

// Photometric interpretation and fill order.

TiffPhotometricInterpretation::TiffPhotometricInterpretation(Interpretation interpretation)
    : FormatCodecClonableProperty(2), TiffProperty(TiffFormatCodec::kTiffPhotometricInterpretation)
{
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14133, 14134);
    offerTwo(*this, 14135, 14136, 14137, 14138);
    mSelectedIndex = interpretation;
}

// The index doubles as the TIFF code, 0 for PHOTOMETRIC_MINISWHITE and 1 for
// PHOTOMETRIC_MINISBLACK, so write() passes it on unchanged.
int TiffPhotometricInterpretation::photometricInterpretation() const { return getSelectedIndex() != 0 ? 1 : 0; }

bool TiffPhotometricInterpretation::write(tiff* handle) const
{
    return handle != nullptr && TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, photometricInterpretation()) == 1;
}

TiffFillOrder::TiffFillOrder(Order order)
    : FormatCodecClonableProperty(2), TiffProperty(TiffFormatCodec::kTiffFillOrder)
{
    mContextSensitive = true;
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14139, 14140);
    offerTwo(*this, 14141, 14142, 14143, 14144);
    // The order given becomes the default as well as the selection.
    mDefaultIndex = order == kLeastSignificantBitFirst ? 1 : 0;
    mSelectedIndex = mDefaultIndex;
}

int TiffFillOrder::fillOrder() const { return getSelectedIndex() != 0 ? 1 : 0; }

bool TiffFillOrder::write(tiff* handle) const
{
    // TIFF numbers the fill orders from 1: index 0 becomes FILLORDER_MSB2LSB, which is 1, and
    // index 1 becomes FILLORDER_LSB2MSB, which is 2.
    return handle != nullptr && TIFFSetField(handle, TIFFTAG_FILLORDER, fillOrder() + 1) == 1;
}

// Gray response curve.

TiffGrayResponseCurve::TiffGrayResponseCurve()
    : FormatCodecClonableProperty(kCodecSpecific, 0), TiffProperty(TiffFormatCodec::kTiffGrayResponseCurve),
      mDivisor(1)
{
    mContextSensitive = true;
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14145, 14146);
}

int TiffGrayResponseCurve::responseLevels() const { return static_cast<int>(mLevels.size()); }

// Writes responseLevels() floats, so the caller's array must have room for that many. A stored
// 1500 with a divisor of 1000 comes out as 1.5. The result is the number written, 0 for a null
// array or a zero divisor.
int TiffGrayResponseCurve::getResponseLevels(float* levels) const
{
    if (levels == nullptr || mDivisor == 0)
        return 0;
    for (std::size_t i = 0; i < mLevels.size(); ++i)
        levels[i] = static_cast<float>(mLevels[i]) / static_cast<float>(mDivisor);
    return responseLevels();
}

// Replaces the whole curve; a count of zero or less, or null values, leaves it empty. The divisor
// is taken in either case.
void TiffGrayResponseCurve::setResponseLevels(int count, unsigned short const* values, int divisor)
{
    mLevels.clear();
    if (count > 0 && values != nullptr)
        mLevels.assign(values, values + count);
    mDivisor = divisor;
}

unsigned short TiffGrayResponseCurve::tenthDivisor() const { return static_cast<unsigned short>(mDivisor); }

// The pointer leads into the property's own storage and holds until the next setResponseLevels().
unsigned short const* TiffGrayResponseCurve::unscaledData() const { return mLevels.empty() ? nullptr : mLevels.data(); }

bool TiffGrayResponseCurve::write(tiff* handle) const
{
    if (handle == nullptr || mLevels.empty() || mLevels.size() > 0xFFFFu)
        return false;
    std::uint16_t bits = 1;
    // The sample width is read from the directory, so it has to be set there before this call;
    // TIFF's default of 1 applies otherwise.
    TIFFGetFieldDefaulted(handle, TIFFTAG_BITSPERSAMPLE, &bits);
    // The curve needs an entry for each sample value: 4 bits need 16 of them, 8 bits need 256. The
    // limit of 16 bits is tested first and so bounds the shift.
    if (bits > 16 || mLevels.size() < (std::size_t(1) << bits))
        return false;
    // Units 1 to 5 are tenths to hundred-thousandths.
    constexpr int kDivisors[] = {10, 100, 1000, 10000, 100000};
    // Hundredths are TIFF's default unit and stay when the divisor matches none of the five. A
    // divisor of 1000 gives unit 3.
    std::uint16_t unit = 2;
    for (std::uint16_t code = 1; code <= 5; ++code)
        if (mDivisor == kDivisors[code - 1])
            unit = code;
    return TiffLocal::setFieldItems(handle, TIFFTAG_GRAYRESPONSEUNIT, TIFF_SHORT, 1, &unit) &&
           TiffLocal::setFieldItems(handle, TIFFTAG_GRAYRESPONSECURVE, TIFF_SHORT,
                                    static_cast<std::uint32_t>(mLevels.size()), mLevels.data());
}

// Texts.

TiffText::TiffText(TiffFormatCodec::TiffId id, Vell::StringBuffer const* value)
    : FormatCodecClonableProperty(Vell::StringBuffer(), 4096), TiffProperty(id)
{
    mUsage = id == TiffFormatCodec::kTiffByteOrder ? 1 : 2;
    mLevel = 1;
    if (TextRow const* row = textRow(id)) {
        describe(mName, mDescription, row->nameId, row->descriptionId);
        loadText(row->defaultId, mDefault);
    }
    // A null value stands for the default, which therefore has to be loaded first. A given value
    // is not checked for its type here as it is in setValue(), so write() tests the type itself.
    mValue = value != nullptr ? *value : mDefault;
}

bool TiffText::setValue(Vell::StringBuffer const& value)
{
    if (value.type() != Vell::StringBuffer::kSingleByte)
        return false;
    return FormatCodecStringProperty::setValue(value);
}

bool TiffText::write(tiff* handle) const
{
    std::uint32_t const tag = tagOf(getTiffId());
    if (handle == nullptr || tag == 0 || mValue.type() == Vell::StringBuffer::kWide ||
        mValue.type() == Vell::StringBuffer::kUnicode)
        return false;
    // The field takes a zero-ended string without a count, so the text is cut at its first zero
    // and ended here.
    std::string const text = textBytes(mValue);
    return TIFFSetField(handle, tag, text.c_str()) == 1;
}

std::uint32_t TiffText::tagOf(TiffFormatCodec::TiffId id)
{
    TextRow const* row = textRow(id);
    return row != nullptr ? row->tag : 0;
}

// Sample range.

TiffSampleRange::TiffSampleRange()
    : FormatCodecClonableProperty(2), TiffProperty(TiffFormatCodec::kTiffSampleRange)
{
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14180, 14181);
    TiffIntProperty const minimum(14194, 14195, 0, 65535, 0);
    TiffIntProperty maximum(14196, 14197, 0, 65535, 0);
    maximum.setValue(255);
    // getRange() and setRange() find the parts by position: 0 is the minimum, 1 the maximum.
    appendProperty(&minimum);
    appendProperty(&maximum);
}

bool TiffSampleRange::getRange(unsigned short& minimum, unsigned short& maximum) const
{
    auto const* low = partAt<Vell::FormatCodecIntProperty>(*this, 0);
    auto const* high = partAt<Vell::FormatCodecIntProperty>(*this, 1);
    if (low == nullptr || high == nullptr)
        return false;
    // The parts were built with limits of 0 and 65535, which match the range of the type cast to.
    minimum = static_cast<unsigned short>(low->getValue());
    maximum = static_cast<unsigned short>(high->getValue());
    return true;
}

bool TiffSampleRange::setRange(unsigned short minimum, unsigned short maximum)
{
    auto* low = dynamic_cast<Vell::FormatCodecIntProperty*>(getProperty(0));
    auto* high = dynamic_cast<Vell::FormatCodecIntProperty*>(getProperty(1));
    if (low == nullptr || high == nullptr)
        return false;
    // A refused minimum leaves the maximum alone; a refused maximum leaves the new minimum in
    // place.
    return low->setValue(minimum) && high->setValue(maximum);
}

bool TiffSampleRange::write(tiff* handle) const
{
    unsigned short minimum = 0;
    unsigned short maximum = 0;
    if (handle == nullptr || !getRange(minimum, maximum))
        return false;
    return TIFFSetField(handle, TIFFTAG_MINSAMPLEVALUE, static_cast<int>(minimum)) == 1 &&
           TIFFSetField(handle, TIFFTAG_MAXSAMPLEVALUE, static_cast<int>(maximum)) == 1;
}

// Page information.

TiffPageInformation::TiffPageInformation(Vell::StringBuffer const* documentName, Vell::StringBuffer const* pageName,
                                         int pageNumber, int pageCount, double const* xPosition,
                                         double const* yPosition)
    : FormatCodecClonableProperty(6), TiffProperty(TiffFormatCodec::kTiffPageInformation)
{
    mUsage = 1;
    mLevel = 1;
    describe(mName, mDescription, 14204, 14205);
    TiffStringProperty document(14206, 14207);
    if (documentName != nullptr)
        document.setValue(*documentName);
    TiffStringProperty page(14208, 14209);
    if (pageName != nullptr)
        page.setValue(*pageName);
    TiffIntProperty number(14210, 14211, 0, 32767, 0);
    number.setValue(pageNumber);
    TiffIntProperty count(14217, 14218, 0, 32767, 0);
    count.setValue(pageCount);
    TiffDoubleProperty x(14212, 14213);
    if (xPosition != nullptr)
        x.setValue(*xPosition);
    TiffDoubleProperty y(14214, 14215);
    if (yPosition != nullptr)
        y.setValue(*yPosition);
    // The getters address the parts by this order: document 0, page 1, number 2, count 3, x 4 and
    // y 5. A part inserted between them would shift the rest.
    Property const* const parts[] = {&document, &page, &number, &count, &x, &y};
    for (Property const* part : parts)
        appendProperty(part);
}

namespace {

// The text is handed out even when the result is false. True means that it differs from its
// default, so a name equal to the default text counts as not given.
bool pageText(Vell::FormatCodecInclusivePropertySetInterface const& set, int index, Vell::StringBuffer& out)
{
    auto const* text = partAt<TiffStringProperty>(set, index);
    if (text == nullptr)
        return false;
    Vell::StringBuffer value;
    Vell::StringBuffer defaultValue;
    text->getValue(value);
    text->getDefaultValue(defaultValue);
    out = value;
    return !sameText(value, defaultValue);
}

} // namespace

bool TiffPageInformation::getDocumentName(Vell::StringBuffer& name) const { return pageText(*this, 0, name); }

bool TiffPageInformation::getPageName(Vell::StringBuffer& name) const { return pageText(*this, 1, name); }

// The number is assigned whenever the part exists. False can also mean that it has its default
// value, so a page number set to that value cannot be told from one not set.
bool TiffPageInformation::getPageNumber(int& number) const
{
    auto const* part = partAt<Vell::FormatCodecIntProperty>(*this, 2);
    if (part == nullptr)
        return false;
    int defaultValue = 0;
    part->getDefaultValue(defaultValue);
    number = part->getValue();
    return number != defaultValue;
}

// True if at least one coordinate differs from its default. Both are looked up either way, and a
// missing part leaves its output alone.
bool TiffPageInformation::getPosition(double& x, double& y) const
{
    bool differs = false;
    auto position = [&](int index, double& out) {
        auto const* part = partAt<TiffDoubleProperty>(*this, index);
        if (part == nullptr)
            return;
        double defaultValue = 0.0;
        part->getDefaultValue(defaultValue);
        part->getValue(out);
        // A NaN equals nothing, so it counts as differing.
        if (!(out == defaultValue))
            differs = true;
    };
    position(4, x);
    position(5, y);
    return differs;
}

bool TiffPageInformation::write(tiff*) const { return false; }

// Density, association, transparency.

TiffDensity::TiffDensity(double const& defaultX, double const& defaultY, Vell::FormatCodecDensity::Units defaultUnits)
    : FormatCodecClonableProperty(defaultX, defaultY, defaultUnits), TiffProperty(TiffFormatCodec::kTiffNoId)
{
    mRequired = true;
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14127, 14128);
}

int TiffDensity::getCapabilty() const { return 3; }

bool TiffDensity::write(tiff* handle) const
{
    if (handle == nullptr)
        return false;
    // Units other than these two become RESUNIT_NONE, with which the two resolutions express just
    // the pixel's aspect ratio.
    int const unit = mUnits == kPerInch ? RESUNIT_INCH : mUnits == kPerCentimeter ? RESUNIT_CENTIMETER : RESUNIT_NONE;
    // The chain stops at the first field refused, and those set before it stay in the directory.
    return TIFFSetField(handle, TIFFTAG_XRESOLUTION, mX) == 1 && TIFFSetField(handle, TIFFTAG_YRESOLUTION, mY) == 1 &&
           TIFFSetField(handle, TIFFTAG_RESOLUTIONUNIT, unit) == 1;
}

TiffAssociation::TiffAssociation(Vell::FormatCodecAssociation::AssociationType type)
    : FormatCodecClonableProperty(type, 0), TiffProperty(TiffFormatCodec::kTiffNoId)
{
    mContextSensitive = true;
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14129, 14130);
}

bool TiffAssociation::write(tiff* handle) const
{
    // kReducedResolution is the one association written as a field; the others return false and
    // leave the directory unchanged.
    if (handle == nullptr || mType != kReducedResolution)
        return false;
    return TIFFSetField(handle, TIFFTAG_SUBFILETYPE, std::uint32_t{FILETYPE_REDUCEDIMAGE}) == 1;
}

TiffTransparency::TiffTransparency()
    : FormatCodecClonableProperty(kAlphaChannel), TiffProperty(TiffFormatCodec::kTiffNoId)
{
    mContextSensitive = true;
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14131, 14132);
}

bool TiffTransparency::write(tiff* handle) const
{
    return handle != nullptr && TIFFSetField(handle, TIFFTAG_SAMPLESPERPIXEL, 4) == 1;
}

// Data organisation.

TiffDataOrganization::TiffDataOrganization(Organization organization, int tileMultiple)
    : FormatCodecClonableProperty(organization), TiffProperty(TiffFormatCodec::kTiffNoId), mTileMultiple(tileMultiple),
      mTilesAllowed(true), mStripsAllowed(true), mSingleStripAllowed(true)
{
    mRequired = true;
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14125, 14126);
}

// kOtherOrganization stands for a single strip. Withdrawing a permission affects later
// setOrganization() calls; an organization already chosen is kept.
void TiffDataOrganization::setOrganizationAllowance(Organization organization, bool allowed)
{
    if (organization == kOtherOrganization)
        mSingleStripAllowed = allowed;
    else if (organization == kTiled)
        mTilesAllowed = allowed;
    else if (organization == kStrips)
        mStripsAllowed = allowed;
}

bool TiffDataOrganization::setOrganization(Organization organization)
{
    bool const allowed = (organization == kOtherOrganization && mSingleStripAllowed) ||
                         (organization == kTiled && mTilesAllowed) || (organization == kStrips && mStripsAllowed);
    return allowed && FormatCodecDataOrganization::setOrganization(organization);
}

bool TiffDataOrganization::setTileDimensions(int width, int height)
{
    // With a multiple of 16, a side of 256 passes and one of 250, remainder 10, fails. A multiple
    // of zero or less switches the test off, which also keeps the remainder from dividing by zero.
    auto const fits = [this](int side) { return side > 0 && (mTileMultiple <= 0 || side % mTileMultiple == 0); };
    if (!fits(width) || !fits(height))
        return false;
    return FormatCodecDataOrganization::setTileDimensions(width, height);
}

bool TiffDataOrganization::write(tiff* handle) const
{
    if (handle == nullptr)
        return false;
    // Compression and image length are read back from the directory, so both have to be set there
    // before this call for the strip height to take them into account.
    std::uint16_t compression = COMPRESSION_NONE;
    if (TIFFGetFieldDefaulted(handle, TIFFTAG_COMPRESSION, &compression) != 1)
        compression = COMPRESSION_NONE;
    std::uint32_t length = 0;
    TIFFGetFieldDefaulted(handle, TIFFTAG_IMAGELENGTH, &length);

    if (mOrganization == kTiled) {
        int width = mTileWidth;
        int height = mTileHeight;
        // Width and height are replaced as a pair: 512 by 0 with defaults of 256 becomes 256 by
        // 256, not 512 by 256.
        if (width <= 0 || height <= 0) {
            width = mDefaultTileWidth;
            height = mDefaultTileHeight;
        }
        if (width <= 0 || height <= 0)
            return false;
        return TIFFSetField(handle, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(width)) == 1 &&
               TIFFSetField(handle, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(height)) == 1;
    }
    // libtiff offers no way back from tiles within one directory; strips set now would be
    // written as tiles.
    if (TIFFIsTiled(handle))
        return false;
    // One strip of the full image is the starting point and stays for organizations other than
    // kStrips. The signed 64-bit type holds both the unsigned 32-bit length and a negative
    // setting.
    long long rows = length;
    if (mOrganization == kStrips) {
        // For an image of 1000 rows, a setting of 1200 gives 1000, 0 gives the default or, without
        // one, 1000, and 64 gives 64. With JPEG a setting of 5 gives 8, since JPEG codes blocks of
        // 8 rows. The length is compared first, so an image no taller than the setting gets one
        // strip even with JPEG.
        long long const current = mRowsPerStrip;
        if (current >= static_cast<long long>(length))
            rows = length;
        else if (current <= 0)
            rows = mDefaultRowsPerStrip > 0 ? mDefaultRowsPerStrip : static_cast<long long>(length);
        else if (compression == COMPRESSION_JPEG && current <= 8)
            rows = 8;
        else
            rows = current;
    }
    return TIFFSetField(handle, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows)) == 1;
}

// Sample format.

TiffSampleFormatProperty::TiffSampleFormatProperty(Vell::FormatCodecSampleFormatProperty::SampleFormat format)
    : FormatCodecClonableProperty(format)
{
    mUsage = 2;
    mLevel = 1;
    describe(mName, mDescription, 14201, 14202);
}

bool TiffSampleFormatProperty::write(tiff* handle) const
{
    if (handle == nullptr)
        return false;
    // A format that is none of these three is written as SAMPLEFORMAT_VOID, TIFF's code for
    // untyped data.
    int const code = mValue == kUnsignedInteger ? SAMPLEFORMAT_UINT
                     : mValue == kSignedInteger ? SAMPLEFORMAT_INT
                     : mValue == kFloatingPoint ? SAMPLEFORMAT_IEEEFP
                                                : SAMPLEFORMAT_VOID;
    return TIFFSetField(handle, TIFFTAG_SAMPLEFORMAT, code) == 1;
}

// Helper properties.

TiffVoidProperty::TiffVoidProperty(int nameId, int descriptionId) : FormatCodecClonableProperty(kCodecSpecific, 0)
{
    mUsage = 1;
    mLevel = 1;
    describe(mName, mDescription, static_cast<unsigned int>(nameId), static_cast<unsigned int>(descriptionId));
}

TiffIntProperty::TiffIntProperty(unsigned nameId, unsigned descriptionId, int lower, int upper, int value)
    : FormatCodecClonableProperty(lower, upper, value)
{
    describe(mName, mDescription, nameId, descriptionId);
}

TiffStringProperty::TiffStringProperty(unsigned nameId, unsigned descriptionId)
    : FormatCodecClonableProperty(emptyText(), 1024)
{
    describe(mName, mDescription, nameId, descriptionId);
}

// Changes the limit alone; a value already held is not shortened here.
void TiffStringProperty::setMaxStringBytes(int bytes) { mMaximumBytes = bytes; }

// The current value stays, but code that compares with the default, such as pageText(), sees the
// new one.
void TiffStringProperty::setDefaultValue(Vell::StringBuffer value) { mDefault = value; }

// The limits start at 0 and the largest double, so negative values lie outside them until
// setLimits() moves the lower one.
TiffDoubleProperty::TiffDoubleProperty(unsigned nameId, unsigned descriptionId)
    : FormatCodecClonableProperty(0.0, std::numeric_limits<double>::max(), 0.0)
{
    describe(mName, mDescription, nameId, descriptionId);
}

// Neither the current value nor the default is compared with the new limits here.
void TiffDoubleProperty::setLimits(double lower, double upper)
{
    mLimited.lower = lower;
    mLimited.upper = upper;
}

void TiffDoubleProperty::setDefaultValue(double value) { mLimited.defaultValue = value; }

// Correlation of the raster-header record.

TiffIstCorrelation::TiffIstCorrelation(raster_header_8 const& header) : TiffIstCorrelation(header.parms) {}

TiffIstCorrelation::TiffIstCorrelation(image_parms_8 const& parameters) { initializeFromIP(parameters); }

// Fills the correlation from the record's parameters for both constructors. Unusable numbers are
// stored all the same and flagged through mValid, so that has to be looked at before they are
// used.
void TiffIstCorrelation::initializeFromIP(image_parms_8 const& parameters)
{
    // A zero would make the division below infinite; 1.0 in its place gives a resolution of 1. An
    // inverse of 300 gives about 0.00333.
    double const inverse = parameters.inverseResolution == 0.0 ? 1.0 : parameters.inverseResolution;
    double const resolution = 1.0 / inverse;
    mResolutionUnits = kInches;
    mInsertionPoint = Vell::Point3d(parameters.insertionX, parameters.insertionY, 0.0);
    mScale = Vell::Vector2d(parameters.scale, parameters.scale);
    mResolution = Vell::Vector2d(resolution, resolution);
    // A NaN in any of the four inputs, or an infinite insertion point or scale, makes the result
    // invalid, and so does an inverse so small that dividing by it overflows.
    mValid = std::isfinite(parameters.insertionX) && std::isfinite(parameters.insertionY) &&
             std::isfinite(parameters.scale) && std::isfinite(resolution);
    describe(mName, mDescription, 14199, 14200);
    mUsage = 1;
    mLevel = 1;
}
