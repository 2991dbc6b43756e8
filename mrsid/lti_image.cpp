// The description of one image of the MrSID decoder.
#include "mrsid/lti_image.h"

#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_utils.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// A new object copied from `from`, or 8.
template <class T>
LT_STATUS copyInto(std::unique_ptr<T>& to, T const& from)
{
    // The copy is complete before the old object is released. A failure therefore keeps the old
    // value, and `from` may be the very object that `to` holds.
    try {
        T* copy = new (std::nothrow) T(from);
        if (copy == nullptr)
            return LT_STS_OutOfMemory;
        to.reset(copy);
        return LT_STS_Success;
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

// Null empties the field and leaves the metadata; a value is copied, then recorded.
template <class T, class Record>
LT_STATUS replaceRecorded(std::unique_ptr<T>& field, T const* value, Record record)
{
    if (value == nullptr) {
        field.reset();
        return LT_STS_Success;
    }
    // The record is made from the new copy, because value may point at the object the field has
    // just released. If recording fails, the field already holds the new value and the failure is
    // returned.
    LT_STATUS const status = copyInto(field, *value);
    return status != LT_STS_Success ? status : record(*field);
}

// Setters that record metadata may meet values that have no metadata code: those pass.
bool failsBeyondEncoding(LT_STATUS status)
{
    return status != LT_STS_Success && status != LT_STS_NoMetadataEncoding;
}

// The number of bits needed to write v.
unsigned char bitsOf(unsigned int v)
{
    // 255 gives 8, 256 gives 9 and 0 gives 0.
    unsigned char bits = 0;
    for (; v != 0; v >>= 1)
        ++bits;
    return bits;
}

// Compares one band's two limits with the ends of its data type. Types not listed, such as Uint32,
// and limits of two different types answer false.
bool isWholeRange(LTISample const& min, LTISample const& max)
{
    if (min.getDataType() != max.getDataType())
        return false;
    switch (min.getDataType()) {
    case LTIDataType::Uint8: return min.getValueUint8() == 0 && max.getValueUint8() == UINT8_MAX;
    case LTIDataType::Sint8: return min.getValueSint8() == INT8_MIN && max.getValueSint8() == INT8_MAX;
    case LTIDataType::Uint16: return min.getValueUint16() == 0 && max.getValueUint16() == UINT16_MAX;
    case LTIDataType::Sint16: return min.getValueSint16() == INT16_MIN && max.getValueSint16() == INT16_MAX;
    case LTIDataType::Float32: return min.getValueFloat32() == FLT_MIN && max.getValueFloat32() == FLT_MAX;
    default: return false;
    }
}

// Band 0 of the sample read as its data type; false for a type outside Uint8 ... Sint64.
bool sampleAsDouble(LTISample const& sample, LTIDataType dataType, double& value)
{
    switch (dataType) {
    case LTIDataType::Uint8: value = sample.getValueUint8(); return true;
    case LTIDataType::Sint8: value = sample.getValueSint8(); return true;
    case LTIDataType::Uint16: value = sample.getValueUint16(); return true;
    case LTIDataType::Sint16: value = sample.getValueSint16(); return true;
    case LTIDataType::Uint32: value = sample.getValueUint32(); return true;
    case LTIDataType::Sint32: value = sample.getValueSint32(); return true;
    case LTIDataType::Float32: value = sample.getValueFloat32(); return true;
    case LTIDataType::Float64: value = sample.getValueFloat64(); return true;
    // A double holds whole numbers exactly up to 2^53, so larger 64-bit samples may be rounded
    // here and in the next case.
    case LTIDataType::Uint64: value = static_cast<double>(sample.getValueUint64()); return true;
    case LTIDataType::Sint64: value = static_cast<double>(sample.getValueSint64()); return true;
    default: return false;
    }
}

// Throws instead of returning a status because it runs in the constructor's initializer list,
// where no status can be handed back.
LTIMetadataDatabase* newDatabase()
{
    auto* database = new (std::nothrow) LTIMetadataDatabase();
    if (database == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return database;
}

} // namespace

// A new image has an empty size and no pixel properties or georeference; the getters answer with
// fixed empty objects until the setters run. Construction throws when the metadata database cannot
// be allocated.
LTIImage::LTIImage()
    : mWidth(0), mHeight(0), mMinMagnification(1.0), mMaxMagnification(1.0), mMetadata(newDatabase()),
      mSelective(true), mGeoCoordImplicit(false)
{
}

LTIImage::~LTIImage() = default;

LT_STATUS LTIImage::initialize()
{
    // Only the metadata records are dropped. Size, pixel properties and the other fields keep
    // their values.
    return mMetadata->removeAll();
}

// Both sides are projected before either output is written, so a failure leaves width and height
// untouched.
LT_STATUS LTIImage::getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const
{
    double w = 0.0;
    double h = 0.0;
    LT_STATUS status = projectDimAtMag(mWidth, mag, w);
    if (status == LT_STS_Success)
        status = projectDimAtMag(mHeight, mag, h);
    if (status != LT_STS_Success)
        return status;
    // A partly covered pixel counts as a whole one: 1001 columns at magnification 0.5 project to
    // 500.5 and give 501. Results too large for 32 bits are held at the largest value.
    width = LTMath::toUint32Saturated(std::ceil(w));
    height = LTMath::toUint32Saturated(std::ceil(h));
    return LT_STS_Success;
}

// Plain scaling without rounding or range check: 400 at magnification 0.25 gives 100.
LT_STATUS LTIImage::projectPointAtMag(double value, double mag, double& out) const
{
    out = value * mag;
    return LT_STS_Success;
}

// The result keeps its fraction; getDimsAtMag does the rounding up.
LT_STATUS LTIImage::projectDimAtMag(double value, double mag, double& out) const
{
    out = value * mag;
    return LT_STS_Success;
}

LTIPixel const& LTIImage::getPixelProps() const
{
    // Before setPixelProps has run, callers get this shared object with 0 bands and invalid types,
    // so the getters below need no null check. The reference to real properties lasts only until
    // they are next replaced.
    static LTIPixel const none(LTIColorSpace::Invalid, 0, LTIDataType::Invalid);
    return mPixelProps ? *mPixelProps : none;
}

unsigned short LTIImage::getNumBands() const
{
    return getPixelProps().getNumBands();
}

LTIColorSpace LTIImage::getColorSpace() const
{
    return getPixelProps().getColorSpace();
}

LTIDataType LTIImage::getDataType() const
{
    return getPixelProps().getDataType();
}

LTIGeoCoord const& LTIImage::getGeoCoord() const
{
    // Stands in while no georeference is set, so getGeoPoint can compute without a null check.
    static LTIGeoCoord const none;
    return mGeoCoord ? *mGeoCoord : none;
}

long long LTIImage::getNominalImageSize() const
{
    // The product of two 32-bit sizes fits in 64 unsigned bits; only the multiplication by the
    // bytes per pixel can overflow.
    unsigned long long const pixels = static_cast<unsigned long long>(mWidth) * mHeight;
    unsigned long long const bytes = getPixelProps().getNumBytes();
    // Dividing the limit avoids the overflowing multiplication, and the test for 0 guards the
    // division. Sizes beyond the signed 64-bit range are reported as LLONG_MAX.
    if (bytes != 0 && pixels > static_cast<unsigned long long>(LLONG_MAX) / bytes)
        return LLONG_MAX;
    return static_cast<long long>(pixels * bytes);
}

// Gives coordinates of pixel centres, not of the image's outer edges. Rotation terms are not used.
// An unlisted position yields 0, 0 and still succeeds.
LT_STATUS LTIImage::getGeoPoint(LTIPosition position, double& x, double& y) const
{
    LTIGeoCoord const& geo = getGeoCoord();
    double const left = geo.getX();
    double const top = geo.getY();
    // The last column is width - 1 steps from the first: with x 500, resolution 2 and width 101,
    // right is 700 and the centre 600. The width becomes a double before 1 is taken off, so a
    // width of 0 gives -1 instead of wrapping.
    double const right = left + (static_cast<double>(mWidth) - 1.0) * geo.getXRes();
    double const bottom = top + (static_cast<double>(mHeight) - 1.0) * geo.getYRes();
    double const centreX = left + 0.5 * (static_cast<double>(mWidth) - 1.0) * geo.getXRes();
    double const centreY = top + 0.5 * (static_cast<double>(mHeight) - 1.0) * geo.getYRes();
    switch (position) {
    case LTI_POSITION_UPPER_LEFT: x = left; y = top; break;
    case LTI_POSITION_UPPER_CENTER: x = centreX; y = top; break;
    case LTI_POSITION_UPPER_RIGHT: x = right; y = top; break;
    case LTI_POSITION_LOWER_LEFT: x = left; y = bottom; break;
    case LTI_POSITION_LOWER_CENTER: x = centreX; y = bottom; break;
    case LTI_POSITION_LOWER_RIGHT: x = right; y = bottom; break;
    case LTI_POSITION_CENTER_LEFT: x = left; y = centreY; break;
    case LTI_POSITION_CENTER: x = centreX; y = centreY; break;
    case LTI_POSITION_CENTER_RIGHT: x = right; y = centreY; break;
    default: x = 0.0; y = 0.0; break;
    }
    return LT_STS_Success;
}

// True only when both limits exist, have the same number of bands, at least one, and every band
// spans its type's whole range.
bool LTIImage::isNaturalDynamicRange() const
{
    if (!mMinDynamicRange || !mMaxDynamicRange)
        return false;
    unsigned short const bands = mMinDynamicRange->getNumBands();
    // Equal band counts make each index below valid in both pixels.
    if (bands == 0 || mMaxDynamicRange->getNumBands() != bands)
        return false;
    for (unsigned short b = 0; b < bands; ++b) {
        if (!isWholeRange(mMinDynamicRange->getSample(b), mMaxDynamicRange->getSample(b)))
            return false;
    }
    return true;
}

// Returns a new pixel that the caller must delete. It throws when there is neither a background
// pixel nor pixel properties to build one from, or when memory runs out.
LTIPixel* LTIImage::createBackgroundPixel() const
{
    if (!mBackgroundPixel && !mPixelProps)
        throw LTUtilException(LT_STS_Failure);
    auto* pixel = new (std::nothrow) LTIPixel(mBackgroundPixel ? *mBackgroundPixel : *mPixelProps);
    if (pixel == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    // Without a set background, the copy has only the layout of the image's pixels, so its values
    // are filled in here: the maximum for FourColor, the minimum for other colour spaces.
    if (!mBackgroundPixel) {
        if (pixel->getColorSpace() == LTIColorSpace::FourColor)
            pixel->setSampleValuesToMax();
        else
            pixel->setSampleValuesToMin();
    }
    return pixel;
}

LT_STATUS LTIImage::setDimensions(unsigned int width, unsigned int height)
{
    // An image without a georeference gets one with unit pixels and y falling downwards. For a
    // height of 100 the top row lies at y 99 and the last row at y 0. A georeference already
    // present is kept.
    if (!mGeoCoord) {
        LT_STATUS const status =
            copyInto(mGeoCoord, LTIGeoCoord(0.0, static_cast<double>(height) - 1.0, 1.0, -1.0, 0.0, 0.0));
        if (status != LT_STS_Success)
            return status;
        // Marks the georeference as made up rather than given. It is not written to the metadata
        // here, unlike one passed to setGeoCoord.
        mGeoCoordImplicit = true;
    }
    // The size is stored before it is recorded, so a metadata failure is returned with the new
    // size already in force.
    mWidth = width;
    mHeight = height;
    LTIMetadataAcc acc(*mMetadata);
    LT_STATUS const status = acc.set_width(width);
    return status != LT_STS_Success ? status : acc.set_height(height);
}

LT_STATUS LTIImage::setPixelProps(LTIPixel const& pixelProps)
{
    LT_STATUS status = copyInto(mPixelProps, pixelProps);
    // Must follow the copy, because the default range is built from the stored properties. A range
    // set earlier is replaced, so setDynamicRange has to be called after this method.
    if (status == LT_STS_Success)
        status = setDefaultDynamicRange();
    if (status != LT_STS_Success)
        return status;
    LTIMetadataAcc acc(*mMetadata);
    status = acc.set_color_scheme(getColorSpace());
    // A colour space or data type without a metadata code is still a valid property, so that one
    // status is let through while others stop the method.
    if (failsBeyondEncoding(status))
        return status;
    status = acc.set_data_type(getDataType());
    if (failsBeyondEncoding(status))
        return status;
    // The record is brought up to date only if it exists and is not created here. A type of 2
    // bytes gives 16.
    if (mMetadata->has(LTI_METADATA_TAG_IMAGE__BITS_PER_SAMPLE)) {
        status = acc.set_bits_per_sample(static_cast<unsigned short>(8 * LTIUtils::getNumBytes(getDataType())));
        if (failsBeyondEncoding(status))
            return status;
    }
    return LT_STS_Success;
}

// As with the other two setters below, a value without a metadata code is not let through as in
// setPixelProps: the status reaches the caller.
LT_STATUS LTIImage::setBackgroundPixel(LTIPixel const* pixel)
{
    return replaceRecorded(mBackgroundPixel, pixel,
                           [this](LTIPixel const& p) { return LTIMetadataAcc(*mMetadata).setBackgroundValue(p); });
}

LT_STATUS LTIImage::setNoDataPixel(LTIPixel const* pixel)
{
    return replaceRecorded(mNoDataPixel, pixel,
                           [this](LTIPixel const& p) { return LTIMetadataAcc(*mMetadata).setNoDataValue(p); });
}

LT_STATUS LTIImage::setPixelLookupTable(LTIPixelLookupTable const* table)
{
    return replaceRecorded(mLookupTable, table, [this](LTIPixelLookupTable const& t) {
        return LTIMetadataAcc(*mMetadata).set_input_lut(t);
    });
}

LT_STATUS LTIImage::setGeoCoord(LTIGeoCoord const& geoCoord)
{
    LT_STATUS const status = copyInto(mGeoCoord, geoCoord);
    if (status != LT_STS_Success)
        return status;
    // A georeference given by the caller counts as explicit, which ends the implicit state left by
    // setDimensions or setDefaultGeoCoord.
    mGeoCoordImplicit = false;
    return mGeoCoord->writeMetadata(*mMetadata);
}

// Uses the height as it is now, so the size has to be set first. No metadata is written.
LT_STATUS LTIImage::setDefaultGeoCoord()
{
    LT_STATUS const status =
        copyInto(mGeoCoord, LTIGeoCoord(0.0, static_cast<double>(mHeight) - 1.0, 1.0, -1.0, 0.0, 0.0));
    if (status == LT_STS_Success)
        mGeoCoordImplicit = true;
    return status;
}

LT_STATUS LTIImage::setDefaultDynamicRange()
{
    // Both limits are built before either field changes, so a failed copy cannot leave a new
    // minimum beside an old maximum.
    std::unique_ptr<LTIPixel> min;
    std::unique_ptr<LTIPixel> max;
    LT_STATUS status = copyInto(min, getPixelProps());
    if (status == LT_STS_Success)
        status = copyInto(max, getPixelProps());
    if (status != LT_STS_Success)
        return status;
    min->setSampleValuesToMin();
    max->setSampleValuesToMax();
    mMinDynamicRange = std::move(min);
    mMaxDynamicRange = std::move(max);
    return LT_STS_Success;
}

// The limits are stored as given, without comparing their bands or types with the image's. The
// metadata is not touched; updateDynamicRangeMetadata does that.
LT_STATUS LTIImage::setDynamicRange(LTIPixel const& min, LTIPixel const& max)
{
    std::unique_ptr<LTIPixel> newMin;
    std::unique_ptr<LTIPixel> newMax;
    LT_STATUS status = copyInto(newMin, min);
    if (status == LT_STS_Success)
        status = copyInto(newMax, max);
    if (status != LT_STS_Success)
        return status;
    mMinDynamicRange = std::move(newMin);
    mMaxDynamicRange = std::move(newMax);
    return LT_STS_Success;
}

LT_STATUS LTIImage::updateDynamicRangeMetadata()
{
    // Band 0 is read below, so each limit needs at least one band.
    if (!mMinDynamicRange || !mMaxDynamicRange || mMinDynamicRange->getNumBands() == 0 ||
        mMaxDynamicRange->getNumBands() == 0)
        return LT_STS_DataTypeNotHandled;
    // The samples are read as the image's data type, not their own, so the limits are expected to
    // have that type. Only band 0 goes into the record; the other bands' limits do not appear
    // there.
    LTIDataType const dataType = getDataType();
    double min = 0.0;
    double max = 0.0;
    if (!sampleAsDouble(mMinDynamicRange->getSample(0), dataType, min) ||
        !sampleAsDouble(mMaxDynamicRange->getSample(0), dataType, max))
        return LT_STS_DataTypeNotHandled;
    return LTIMetadataAcc(*mMetadata).set_dynamic_range(min, max);
}

// The two values are stored without checking their order or sign.
LT_STATUS LTIImage::setMagnification(double minMag, double maxMag)
{
    mMinMagnification = minMag;
    mMaxMagnification = maxMag;
    return LT_STS_Success;
}

LT_STATUS LTIImage::setName(char const* name)
{
    if (name == nullptr) {
        mName.reset();
        return LT_STS_Success;
    }
    std::size_t const length = std::strlen(name);
    // One more character than strlen counts, for the terminating zero. The old name is released
    // only after the copy, so it survives a lack of memory and may itself be the argument.
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr)
        return LT_STS_OutOfMemory;
    std::memcpy(copy, name, length + 1);
    mName.reset(copy);
    return LT_STS_Success;
}

// Copies through the setters and stops at the first failure, leaving the properties copied until
// then in place. The source must have pixel properties and a georeference, or nothing is changed.
LT_STATUS LTIImage::setAllProperties(LTIImage const& other)
{
    if (!other.mPixelProps || !other.mGeoCoord)
        return LT_STS_BadParam;
    // Comes first because it resets the dynamic range to the data type's defaults; after
    // setDynamicRange it would undo the copied range.
    LT_STATUS status = setPixelProps(*other.mPixelProps);
    if (status == LT_STS_Success)
        status = setDimensions(other.mWidth, other.mHeight);
    if (status == LT_STS_Success)
        status = setBackgroundPixel(other.mBackgroundPixel.get());
    if (status == LT_STS_Success)
        status = setNoDataPixel(other.mNoDataPixel.get());
    if (status == LT_STS_Success)
        status = setPixelLookupTable(other.mLookupTable.get());
    // If the source lacks either limit, the default range made by setPixelProps stays.
    if (status == LT_STS_Success && other.mMinDynamicRange && other.mMaxDynamicRange)
        status = setDynamicRange(*other.mMinDynamicRange, *other.mMaxDynamicRange);
    if (status == LT_STS_Success)
        status = setMagnification(other.mMinMagnification, other.mMaxMagnification);
    if (status == LT_STS_Success) {
        status = setGeoCoord(*other.mGeoCoord);
        // setGeoCoord has just marked the georeference as explicit, so the source's flag is put
        // back afterwards.
        if (status == LT_STS_Success)
            mGeoCoordImplicit = other.mGeoCoordImplicit;
    }
    if (status == LT_STS_Success)
        status = setName(other.mName.get());
    // The image's own records are already the other's when both are one image.
    if (status == LT_STS_Success && &other != this) {
        // The setters above have written records of their own. Clearing them first leaves exactly
        // the source's records, including the absence of those it does not have.
        status = mMetadata->removeAll();
        if (status == LT_STS_Success)
            status = mMetadata->add(*other.mMetadata);
    }
    if (status == LT_STS_Success)
        mSelective = other.mSelective;
    return status;
}

// Rewrites the records from the image's fields. The individual statuses are ignored, so a value
// that cannot be recorded does not stop the others, and the method reports success in every case.
LT_STATUS LTIImage::setClassicalMetadata()
{
    LTIMetadataAcc acc(*mMetadata);
    acc.set_width(mWidth);
    acc.set_height(mHeight);
    acc.set_color_scheme(getColorSpace());
    acc.set_data_type(getDataType());
    if (mLookupTable)
        acc.set_input_lut(*mLookupTable);
    updateDynamicRangeMetadata();
    if (mBackgroundPixel)
        acc.setBackgroundValue(*mBackgroundPixel);
    if (mNoDataPixel)
        acc.setNoDataValue(*mNoDataPixel);
    if (mGeoCoord)
        mGeoCoord->writeMetadata(*mMetadata);
    // The input file's size and name are filled in only when missing, so records that came with
    // the image survive, while the ones above are set again each time.
    if (!mMetadata->has(LTI_METADATA_TAG_IMAGE__INPUT_FILE_SIZE))
        acc.set_input_file_size(static_cast<double>(getPhysicalFileSize()));
    if (!mMetadata->has(LTI_METADATA_TAG_IMAGE__INPUT_NAME) && mName)
        acc.set_input_name(mName.get());
    return LT_STS_Success;
}

// Looks for the precision first in the bits per sample, then in the dynamic range window. known
// turns false only when neither source applies; a failed lookup is returned as a status instead.
LT_STATUS LTIImage::precisionFromMetadata(LTIDataType dataType, unsigned char& precision, bool& known) const
{
    known = true;
    LTIMetadataAcc const acc(*mMetadata);
    // For Float32 the bits per sample are passed over, and the window is tried directly.
    if (dataType != LTIDataType::Float32 && mMetadata->has(LTI_METADATA_TAG_IMAGE__BITS_PER_SAMPLE)) {
        unsigned short bits = 0;
        LT_STATUS const status = acc.get_bits_per_sample(bits);
        if (status != LT_STS_Success)
            return status;
        precision = static_cast<unsigned char>(bits & 0xFF);
        return LT_STS_Success;
    }
    // Both records must be present for the range to count, although only the window's width is
    // used.
    if (mMetadata->has(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW) &&
        mMetadata->has(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL)) {
        LTIMetadataRecord const* record = nullptr;
        LT_STATUS status = mMetadata->get(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW, record);
        if (status != LT_STS_Success)
            return status;
        // A window with one value per band gives no single precision, so it is reported under its
        // own status.
        if (!record->isScalar())
            return LT_STS_DynamicRangeNotScalar;
        double window = 0.0;
        status = acc.get_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW, window);
        if (status != LT_STS_Success)
            return status;
        // A window of n values needs the bits of n - 1; 0 wraps to 32 bits.
        unsigned int const values = LTMath::toUint32Saturated(window);
        // A window of 4096 values runs up to 4095 and needs 12 bits; one of 256 needs 8. A single
        // value needs none.
        precision = values == 1 ? 0 : bitsOf(values - 1u);
        return LT_STS_Success;
    }
    known = false;
    return LT_STS_Success;
}

// The variant that reports failures. precision is 0 on failure, because it is cleared before the
// lookup.
LT_STATUS LTIImage::inferPrecisionFromMetadata(LTIDataType dataType, unsigned char& precision) const
{
    precision = 0;
    bool known = false;
    unsigned char found = 0;
    LT_STATUS const status = precisionFromMetadata(dataType, found, known);
    if (status != LT_STS_Success)
        return status;
    // With nothing in the metadata, the full width of the data type is taken: 16 for a type of 2
    // bytes.
    precision = known ? found : static_cast<unsigned char>(8 * LTIUtils::getNumBytes(dataType));
    return LT_STS_Success;
}

// Folds a failed lookup and a missing precision into 0 and does not fall back on the data type. A
// window of one value also gives 0, so the caller cannot tell these cases apart.
unsigned char LTIImage::inferPrecisionFromMetadata2(LTIDataType dataType) const
{
    bool known = false;
    unsigned char precision = 0;
    return precisionFromMetadata(dataType, precision, known) == LT_STS_Success && known ? precision : 0;
}

} // namespace DororoDire
