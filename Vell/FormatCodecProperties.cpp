/*
 * Holds image metadata as property objects: each constructor hands an identifier and a data kind
 * to the shared base, then getters and setters work on the object's own fields. Several classes
 * keep a default beside the current value, and setting the value leaves that default alone. When a
 * setter refuses its input it answers false and keeps the old state; the string setter's false
 * instead reports that what it stored is empty. The transparency and no-data classes route typed
 * overloads through byte-copying helpers, so the model or data type held decides which overloads
 * succeed. No locking is done here.
 */
#include "Vell/FormatCodecProperties.h"

#include <cstring>
#include <limits>

namespace Vell {

// Association.

FormatCodecAssociation::FormatCodecAssociation(AssociationType type, int frameIndex)
    : FormatCodecClonableProperty(kAssociation, kDataStructured), mType(type), mFrameIndex(frameIndex)
{
    // mLevel is inherited, and C++ does not let a constructor's initializer list name a base
    // class's member, so it is assigned in the body. The other constructors here do the same.
    mLevel = 1;
}

FormatCodecAssociation::AssociationType FormatCodecAssociation::getType() const { return mType; }

void FormatCodecAssociation::setType(AssociationType type) { mType = type; }

int FormatCodecAssociation::associatedTo() const { return mFrameIndex; }

// The index is stored unchecked, negative or not; whether such a frame exists is for the caller to
// know.
void FormatCodecAssociation::setAssociatedFrameIndex(int frameIndex) { mFrameIndex = frameIndex; }

// Boolean.

FormatCodecBooleanProperty::FormatCodecBooleanProperty(bool value)
    : FormatCodecClonableProperty(kCodecSpecific, kDataBoolean), mDefault(value), mValue(value)
{
    mLevel = 1;
}

// Touches only the current value, so getDefaultValue still answers what the constructor was given.
void FormatCodecBooleanProperty::setValue(bool value) { mValue = value; }

void FormatCodecBooleanProperty::getValue(bool& value) const { value = mValue; }

void FormatCodecBooleanProperty::getDefaultValue(bool& value) const { value = mDefault; }

// Colour.

FormatCodecColorProperty::FormatCodecColorProperty(ColorType type)
    : FormatCodecClonableProperty(kColor, kDataStructured), mColor(DataModelAttributes::kPixel1), mType(type)
{
    mLevel = 1;
}

ImagePixel FormatCodecColorProperty::getColor() const { return mColor; }

FormatCodecColorProperty::ColorType FormatCodecColorProperty::getType() const { return mType; }

// Colour and type change together, so a caller who wants a new colour only must pass getType()
// back in. Nothing is refused, and the answer is always true.
bool FormatCodecColorProperty::setColor(ImagePixel color, ColorType type)
{
    mColor = color;
    mType = type;
    return true;
}

// Data organisation.

FormatCodecDataOrganization::FormatCodecDataOrganization(Organization organization)
    : FormatCodecClonableProperty(kDataOrganization, kDataStructured), mTileWidth(-1), mDefaultTileWidth(-1),
      mTileHeight(-1), mDefaultTileHeight(-1), mRowsPerStrip(-1), mDefaultRowsPerStrip(-1),
      mDefaultOrganization(organization), mOrganization(organization)
{
    mLevel = 1;
}

FormatCodecDataOrganization::Organization FormatCodecDataOrganization::getOrganization() const
{
    return mOrganization;
}

bool FormatCodecDataOrganization::setOrganization(Organization organization)
{
    mOrganization = organization;
    return true;
}

// Always answers true, even when neither a size nor a default was given; both results are then -1,
// so callers must test the numbers and not the answer. With a default of 256 by 256 and a set size
// of 64 by 32 the result is 64 by 32.
bool FormatCodecDataOrganization::getTileDimensions(int& width, int& height) const
{
    width = mTileWidth > 0 ? mTileWidth : mDefaultTileWidth;
    height = mTileHeight > 0 ? mTileHeight : mDefaultTileHeight;
    return true;
}

bool FormatCodecDataOrganization::setTileDimensions(int width, int height)
{
    // The pair is taken or refused as a whole: 64 by 0 stores nothing. This keeps
    // getTileDimensions from pairing a set width with a default height.
    if (width < 1 || height < 1)
        return false;
    mTileWidth = width;
    mTileHeight = height;
    return true;
}

// Works as getTileDimensions does: the set value wins, then the default, and -1 with a true answer
// means that neither was given.
bool FormatCodecDataOrganization::getRowsPerStrip(int& rows) const
{
    rows = mRowsPerStrip > 0 ? mRowsPerStrip : mDefaultRowsPerStrip;
    return true;
}

bool FormatCodecDataOrganization::setRowsPerStrip(int rows)
{
    if (rows < 1)
        return false;
    mRowsPerStrip = rows;
    return true;
}

// A pair with either side below 1 is dropped silently and the earlier default stays. A new default
// shows in getTileDimensions only while no explicit size is set.
void FormatCodecDataOrganization::setDefaultTileDimensions(int width, int height)
{
    if (width > 0 && height > 0) {
        mDefaultTileWidth = width;
        mDefaultTileHeight = height;
    }
}

void FormatCodecDataOrganization::setDefaultRowsPerStrip(int rows)
{
    if (rows > 0)
        mDefaultRowsPerStrip = rows;
}

// Date.

FormatCodecDateProperty::FormatCodecDateProperty(int const& year, int const& month, int const& day)
    : FormatCodecClonableProperty(kCodecSpecific, kDataDate), mDateType(kYearOnly), mYear(year), mMonth(month),
      mDay(day)
{
    mLevel = 1;
    // A day of 0 beside a real month means that the day is missing: 1999, 5, 0 becomes kYearMonth,
    // 1999, 5, 12 becomes kYearMonthDay, and 1999, 0, 0 becomes kYearOnly. The numbers themselves
    // are kept as given, so hasMonth() and hasDay() are the tests for what is present.
    if (month > 0)
        mDateType = day == 0 ? kYearMonth : kYearMonthDay;
    else
        mDateType = day > 0 ? kYearMonthDay : kYearOnly;
}

// A month of 0 or below makes this a kYearOnly date, yet month() still returns the number passed
// in; ask hasMonth() before using it.
FormatCodecDateProperty::FormatCodecDateProperty(int const& year, int const& month)
    : FormatCodecClonableProperty(kCodecSpecific, kDataDate), mDateType(month > 0 ? kYearMonth : kYearOnly),
      mYear(year), mMonth(month), mDay(-1)
{
    mLevel = 1;
}

FormatCodecDateProperty::FormatCodecDateProperty(int const& year)
    : FormatCodecClonableProperty(kCodecSpecific, kDataDate), mDateType(kYearOnly), mYear(year), mMonth(-1),
      mDay(-1)
{
    mLevel = 1;
}

// Density.

FormatCodecDensity::FormatCodecDensity(double const& xDefault, double const& yDefault, Units defaultUnits)
    : FormatCodecPropertyInterface(kDensity, kDataStructured), mDefaultX(xDefault), mDefaultY(yDefault),
      mX(xDefault), mY(yDefault), mDefaultUnits(defaultUnits), mUnits(defaultUnits)
{
    mLevel = 1;
}

FormatCodecDensity::FormatCodecDensity(FormatCodecDensity const& other) = default;

FormatCodecDensity::~FormatCodecDensity() = default;

void FormatCodecDensity::getDefaultValue(double& x, double& y) const
{
    x = mDefaultX;
    y = mDefaultY;
}

// Takes any numbers, including zero and negative ones, so code that divides by a density must
// check it first.
bool FormatCodecDensity::setValues(double x, double y)
{
    mX = x;
    mY = y;
    return true;
}

void FormatCodecDensity::getValues(double& x, double& y) const
{
    x = mX;
    y = mY;
}

void FormatCodecDensity::getDefaultUnits(Units& units) const { units = mDefaultUnits; }

void FormatCodecDensity::getUnits(Units& units) const { units = mUnits; }

// Only the label changes; the densities are not converted. A density of 300 per inch switched to
// kPerCentimeter reads as 300 per centimeter until setValues is called with converted numbers.
bool FormatCodecDensity::setUnits(Units units)
{
    mUnits = units;
    return true;
}

// Double.

FormatCodecDoubleProperty::FormatCodecDoubleProperty(double const& lower, double const& upper, double const& value)
    : FormatCodecClonableProperty(kCodecSpecific, kDataDouble), mLimited(lower, upper, value)
{
    mLevel = 1;
}

void FormatCodecDoubleProperty::getDefaultValue(double& value) const { value = mLimited.defaultValue; }

bool FormatCodecDoubleProperty::setValue(double const& value) { return mLimited.set(value); }

void FormatCodecDoubleProperty::getValue(double& value) const { value = mLimited.value; }

void FormatCodecDoubleProperty::getPropertyLimits(double& lower, double& upper) const
{
    lower = mLimited.lower;
    upper = mLimited.upper;
}

// Int.

FormatCodecIntProperty::FormatCodecIntProperty(int lower, int upper, int value)
    : FormatCodecClonableProperty(kCodecSpecific, kDataInt), mLimited(lower, upper, value)
{
    mLevel = 1;
}

void FormatCodecIntProperty::getDefaultValue(int& value) const { value = mLimited.defaultValue; }

int FormatCodecIntProperty::getValue() const { return mLimited.value; }

// Refuses out-of-range values without clamping them, so a caller that ignores the answer goes on
// with the previous value.
bool FormatCodecIntProperty::setValue(int value) { return mLimited.set(value); }

void FormatCodecIntProperty::getPropertyLimits(int& lower, int& upper) const
{
    lower = mLimited.lower;
    upper = mLimited.upper;
}

// String.

FormatCodecStringProperty::FormatCodecStringProperty(StringBuffer const& value, int maximumBytes)
    : FormatCodecClonableProperty(kCodecSpecific, kDataString), mDefault(value), mValue(value),
      mMaximumBytes(maximumBytes), mStringType(0)
{
    mLevel = 1;
}

void FormatCodecStringProperty::getDefaultValue(StringBuffer& value) const { value = mDefault; }

void FormatCodecStringProperty::getValue(StringBuffer& value) const { value = mValue; }

// The value is replaced before the answer is worked out, so false does not mean that the old
// string survived. The length is not compared with mMaximumBytes either.
bool FormatCodecStringProperty::setValue(StringBuffer const& value)
{
    mValue = value;
    return mValue.numDataBytes() > 0;
}

int FormatCodecStringProperty::maximumStringBytes() const { return mMaximumBytes; }

int FormatCodecStringProperty::getStringType() const { return mStringType; }

FormatCodecMultispectralReferenceName::FormatCodecMultispectralReferenceName(StringBuffer const& name)
    : FormatCodecClonableProperty(name, 0)
{
    // The string base's constructor has already run and set kCodecSpecific and level 1, so both
    // are overwritten here. Its maximum length was passed as 0.
    mIdentifier = kMultispectralReferenceName;
    mLevel = 3;
}

// Multispectral band name and bucket.

FormatCodecMultispectralBandName::FormatCodecMultispectralBandName(int bandIndex, FileSpecifier const& file,
                                                                   StringBuffer const& bandName)
    : FormatCodecClonableProperty(kMultispectralBandName, kDataStructured), mBandIndex(bandIndex), mFile(file),
      mBandName(bandName)
{
    mLevel = 1;
}

// The index is returned just as the constructor received it, with no range check, and this class
// has no setter to change it later.
int FormatCodecMultispectralBandName::getBandIndex() const { return mBandIndex; }

void FormatCodecMultispectralBandName::getFile(FileSpecifier& file) const { file = mFile; }

void FormatCodecMultispectralBandName::getBandName(StringBuffer& name) const { name = mBandName; }

FormatCodecMultispectralBucket::FormatCodecMultispectralBucket(int bucketNumber, int bucketCount,
                                                               StringBuffer const& name)
    : FormatCodecClonableProperty(kMultispectralBucket, kDataStructured), mBucketNumber(bucketNumber),
      mBucketCount(bucketCount), mBucketName(name)
{
    mLevel = 2;
}

int FormatCodecMultispectralBucket::getBucketNum() const { return mBucketNumber; }

int FormatCodecMultispectralBucket::getNumBuckets() const { return mBucketCount; }

void FormatCodecMultispectralBucket::getBucketName(StringBuffer& name) const { name = mBucketName; }

// Number and count are set separately and never compared, so a caller changing both passes through
// a moment when they may not fit together.
void FormatCodecMultispectralBucket::setBucketNum(int bucketNumber) { mBucketNumber = bucketNumber; }

void FormatCodecMultispectralBucket::setNumBuckets(int bucketCount) { mBucketCount = bucketCount; }

void FormatCodecMultispectralBucket::setBucketName(StringBuffer const& name) { mBucketName = name; }

// Sample format.

FormatCodecSampleFormatProperty::FormatCodecSampleFormatProperty(SampleFormat format)
    : FormatCodecSampleFormatProperty(format, format)
{
}

// Lets the current format differ from the default from the start; the one-argument constructor
// delegates here with the same format twice.
FormatCodecSampleFormatProperty::FormatCodecSampleFormatProperty(SampleFormat value, SampleFormat defaultValue)
    : FormatCodecClonableProperty(kSampleFormat, kDataStructured), mDefault(defaultValue), mValue(value)
{
    mLevel = 1;
}

void FormatCodecSampleFormatProperty::setValue(SampleFormat format) { mValue = format; }

void FormatCodecSampleFormatProperty::getValue(SampleFormat& format) const { format = mValue; }

FormatCodecSampleFormatProperty::SampleFormat FormatCodecSampleFormatProperty::getValue() const { return mValue; }

void FormatCodecSampleFormatProperty::getDefaultValue(SampleFormat& format) const { format = mDefault; }

// Transparency.

FormatCodecTransparency::FormatCodecTransparency(Model model)
    : FormatCodecClonableProperty(kTransparency, kDataStructured), mModel(model), mKeyCount(0), mKeyBits(0),
      mBytes()
{
    mLevel = 1;
}

FormatCodecTransparency::Model FormatCodecTransparency::getTransparencyModel() const { return mModel; }

// Reports the shared entry count, which storeAlphas sets to 256 as well; it counts key colours
// only under the kKeyColors model.
int FormatCodecTransparency::numKeyColors() const { return mKeyCount; }

int FormatCodecTransparency::keyColorComponentBits() const { return mKeyBits; }

// Replaces the held keys with a raw copy of the caller's array, which must hold count times
// bytesPerKey bytes. Five byte triples, for example, are kept as 15 bytes with a width of 24 bits.
// The false answer comes before anything is cleared, so a wrong model loses nothing.
bool FormatCodecTransparency::storeKeys(int count, void const* keys, int bytesPerKey, int bits)
{
    if (mModel != kKeyColors)
        return false;
    // Old keys go before the input is checked, so an empty or null set is a way to remove them.
    // The new width is recorded even then, which lets the RgbColor getter answer true for an empty
    // set of triples.
    mBytes.clear();
    mKeyBits = bits;
    mKeyCount = 0;
    // A count that is not positive, or one whose bytes cannot be counted in an int, leaves no
    // keys: the count must always describe the bytes held.
    if (count <= 0 || keys == nullptr || count > std::numeric_limits<int>::max() / bytesPerKey)
        return true;
    // The limit above divides rather than multiplies, so the test itself cannot overflow. For
    // triples and a 32-bit int the largest count allowed is 2147483647 / 3 = 715827882.
    auto const* bytes = static_cast<std::uint8_t const*>(keys);
    mBytes.assign(bytes, bytes + static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerKey));
    mKeyCount = count;
    return true;
}

bool FormatCodecTransparency::copyKeys(void* keys, int bits) const
{
    // The width must match exactly because the bytes are copied without conversion; keys stored as
    // 16 bits cannot be read as 32. Unlike the RgbColor getter, this answers false when no keys
    // are held.
    if (mModel != kKeyColors || mKeyCount <= 0 || mKeyBits != bits || keys == nullptr)
        return false;
    // Writes the whole store with no knowledge of the destination's size, so the caller must first
    // make room for numKeyColors() keys of this width.
    std::memcpy(keys, mBytes.data(), mBytes.size());
    return true;
}

bool FormatCodecTransparency::getKeyColors(unsigned char* keys) const { return copyKeys(keys, 24); }

bool FormatCodecTransparency::getKeyColors(RgbColor* keys) const
{
    if (mModel != kKeyColors || mKeyBits != 24)
        return false;
    // A null destination matters only when there is something to write; with no keys the loop does
    // not run.
    if (mKeyCount > 0 && keys == nullptr)
        return false;
    for (int i = 0; i < mKeyCount; ++i) {
        // Triples lie back to back, so key 2 occupies bytes 6, 7 and 8.
        std::size_t const at = static_cast<std::size_t>(i) * 3;
        keys[i] = RgbColor(mBytes[at], mBytes[at + 1], mBytes[at + 2], 0);
    }
    return true;
}

bool FormatCodecTransparency::getKeyColors(unsigned short* keys) const { return copyKeys(keys, 16); }

bool FormatCodecTransparency::getKeyColors(unsigned int* keys) const { return copyKeys(keys, 32); }

bool FormatCodecTransparency::getKeyColors(unsigned long long* keys) const { return copyKeys(keys, 64); }

bool FormatCodecTransparency::setKeyColors(int count, unsigned char const* keys) { return storeKeys(count, keys, 3, 24); }

bool FormatCodecTransparency::setKeyColors(int count, unsigned short const* keys)
{
    return storeKeys(count, keys, sizeof(unsigned short), 16);
}

bool FormatCodecTransparency::setKeyColors(int count, unsigned int const* keys)
{
    return storeKeys(count, keys, sizeof(unsigned int), 32);
}

bool FormatCodecTransparency::setKeyColors(int count, unsigned long long const* keys)
{
    return storeKeys(count, keys, sizeof(unsigned long long), 64);
}

// The model is fixed by the constructor, and only the setter for that model gets past this test.
// The source must hold all 256 entries, since no length is passed and that many are read.
bool FormatCodecTransparency::storeAlphas(Model model, unsigned char const* alphas)
{
    if (mModel != model || alphas == nullptr)
        return false;
    mBytes.assign(alphas, alphas + kAlphaEntries);
    mKeyCount = kAlphaEntries;
    return true;
}

bool FormatCodecTransparency::copyAlphas(Model model, unsigned char* alphas) const
{
    if (mModel != model)
        return false;
    // Before any alphas are set the store is empty: the answer is still true, but the caller's
    // buffer is left untouched. Filling the buffer beforehand gives those entries a known value.
    if (!mBytes.empty()) {
        if (alphas == nullptr)
            return false;
        std::memcpy(alphas, mBytes.data(), mBytes.size());
    }
    return true;
}

bool FormatCodecTransparency::getPaletteAlphas(unsigned char* alphas) const { return copyAlphas(kPaletteAlphas, alphas); }

bool FormatCodecTransparency::setPaletteAlphas(unsigned char const* alphas) { return storeAlphas(kPaletteAlphas, alphas); }

bool FormatCodecTransparency::getGrayAlphas(unsigned char* alphas) const { return copyAlphas(kGrayAlphas, alphas); }

bool FormatCodecTransparency::setGrayAlphas(unsigned char const* alphas) { return storeAlphas(kGrayAlphas, alphas); }

// No-data value.

FormatCodecVoidDataProperty::FormatCodecVoidDataProperty()
    : FormatCodecClonableProperty(kVoidData, kDataVoid), mValueType(kNoValue), mValue{}
{
    mUsage = 2;
    mLevel = 1;
}

// Must come before setValue, because a new property holds kNoValue and no typed overload matches
// that. The stored bytes are not converted when the type changes, so set the value again
// afterwards.
bool FormatCodecVoidDataProperty::setDataType(DataType type)
{
    mValueType = type;
    return true;
}

FormatCodecVoidDataProperty::DataType FormatCodecVoidDataProperty::dataType() const { return mValueType; }

bool FormatCodecVoidDataProperty::load(DataType type, void* value, std::size_t bytes) const
{
    if (mValueType != type)
        return false;
    // Copying bytes avoids any alignment demand on the buffer. Its 8 bytes are enough for the
    // widest type, the double, and the overloads pass the size of their own argument.
    std::memcpy(value, mValue, bytes);
    return true;
}

bool FormatCodecVoidDataProperty::store(DataType type, void const* value, std::size_t bytes)
{
    if (mValueType != type)
        return false;
    std::memcpy(mValue, value, bytes);
    return true;
}

bool FormatCodecVoidDataProperty::getValue(std::int16_t& value) const { return load(kShortValue, &value, sizeof value); }

bool FormatCodecVoidDataProperty::getValue(std::int32_t& value) const { return load(kIntValue, &value, sizeof value); }

bool FormatCodecVoidDataProperty::getValue(float& value) const { return load(kFloatValue, &value, sizeof value); }

bool FormatCodecVoidDataProperty::getValue(double& value) const { return load(kDoubleValue, &value, sizeof value); }

// The argument's C++ type picks the overload, and it must agree with the type set earlier. A plain
// -9999 is an int, so with kShortValue it is refused unless cast to std::int16_t.
bool FormatCodecVoidDataProperty::setValue(std::int16_t value) { return store(kShortValue, &value, sizeof value); }

bool FormatCodecVoidDataProperty::setValue(std::int32_t value) { return store(kIntValue, &value, sizeof value); }

bool FormatCodecVoidDataProperty::setValue(float value) { return store(kFloatValue, &value, sizeof value); }

bool FormatCodecVoidDataProperty::setValue(double value) { return store(kDoubleValue, &value, sizeof value); }

// Thumbnail description.

FormatCodecThumbnailInfo::FormatCodecThumbnailInfo() : FormatCodecPropertyInterface(kCodecSpecific, kDataStructured)
{
    mUsage = 2;
    mLevel = 1;
}

FormatCodecThumbnailInfo::FormatCodecThumbnailInfo(FormatCodecThumbnailInfo const& other) = default;

FormatCodecThumbnailInfo::~FormatCodecThumbnailInfo() = default;

// The base answer; being virtual, it can be replaced by a codec's own description.
bool FormatCodecThumbnailInfo::isRequired() const { return false; }

void FormatCodecThumbnailInfo::getThumbnailSizes(Size const&, Size const&, Size const&) {}

bool FormatCodecThumbnailInfo::dataModelMustMatch() const { return false; }

} // namespace Vell
