#ifndef VELL_FORMATCODECPROPERTIES_H
#define VELL_FORMATCODECPROPERTIES_H

#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"
#include "Vell/StringBuffer.h"

#include <cstdint>
#include <vector>

namespace Vell {

// A value with a default and inclusive limits, shared by the int and double properties. A value
// is taken only when lower <= value <= upper, so a NaN (which compares false) never is.
template <class T>
struct FormatCodecLimitedValue {
    FormatCodecLimitedValue(T lowerLimit, T upperLimit, T initial)
        : lower(lowerLimit), upper(upperLimit), defaultValue(initial), value(initial)
    {
    }

    bool accepts(T const& candidate) const { return lower <= candidate && candidate <= upper; }

    bool set(T const& candidate)
    {
        if (!accepts(candidate))
            return false;
        value = candidate;
        return true;
    }

    T lower;
    T upper;
    T defaultValue;
    T value;
};

// Ties one frame of a file to another (a reduced resolution, a page, a mask).
class FormatCodecAssociation : public FormatCodecClonableProperty<FormatCodecAssociation> {
public:
    enum AssociationType : std::int32_t {
        kReducedResolution = 0,
        kPage = 1,
        kTransparencyMask = 2,
        kOtherAssociation = 3
    };

    FormatCodecAssociation(AssociationType type, int frameIndex);

    virtual AssociationType getType() const;
    virtual void setType(AssociationType type);
    virtual int associatedTo() const;
    virtual void setAssociatedFrameIndex(int frameIndex);

protected:
    AssociationType mType;
    int mFrameIndex;
};

class FormatCodecBooleanProperty : public FormatCodecClonableProperty<FormatCodecBooleanProperty> {
public:
    // The value is also the default.
    explicit FormatCodecBooleanProperty(bool value);

    void setValue(bool value);
    void getValue(bool& value) const;
    void getDefaultValue(bool& value) const;

protected:
    bool mDefault;
    bool mValue;
};

// A colour a file names (a background, a palette entry); the colour type says which.
class FormatCodecColorProperty : public FormatCodecClonableProperty<FormatCodecColorProperty> {
public:
    enum ColorType : std::int32_t {
        kUnspecifiedColor = 0,
        kForegroundColor = 1,
        kBackgroundColor = 2
    };

    // The colour starts as a zero pixel of pixel type 0.
    explicit FormatCodecColorProperty(ColorType type);

    virtual ImagePixel getColor() const;
    virtual ColorType getType() const;
    virtual bool setColor(ImagePixel color, ColorType type);

protected:
    ImagePixel mColor;
    ColorType mType;
};

// How a file lays its pixels out: tiles, strips, or otherwise. Sizes of -1 mean "not given".
class FormatCodecDataOrganization : public FormatCodecClonableProperty<FormatCodecDataOrganization> {
public:
    enum Organization : std::int32_t {
        kOtherOrganization = 0,
        kTiled = 1,
        kStrips = 2
    };

    explicit FormatCodecDataOrganization(Organization organization);

    virtual Organization getOrganization() const;
    virtual bool setOrganization(Organization organization);
    // Each the set value when above 0, else its default.
    virtual bool getTileDimensions(int& width, int& height) const;
    // Both must be at least 1.
    virtual bool setTileDimensions(int width, int height);
    virtual bool getRowsPerStrip(int& rows) const;
    virtual bool setRowsPerStrip(int rows);
    void setDefaultTileDimensions(int width, int height);
    void setDefaultRowsPerStrip(int rows);

protected:
    int mTileWidth;
    int mDefaultTileWidth;
    int mTileHeight;
    int mDefaultTileHeight;
    int mRowsPerStrip;
    int mDefaultRowsPerStrip;
    Organization mDefaultOrganization;
    Organization mOrganization;
};

// A calendar date of which the day, or the day and month, may be missing.
class FormatCodecDateProperty : public FormatCodecClonableProperty<FormatCodecDateProperty> {
public:
    enum DateType : std::int32_t {
        kYearMonthDay = 0,
        kYearMonth = 1,
        kYearOnly = 2
    };

    FormatCodecDateProperty(int const& year, int const& month, int const& day);
    // The day is -1.
    FormatCodecDateProperty(int const& year, int const& month);
    // Month and day are -1.
    explicit FormatCodecDateProperty(int const& year);

    int year() const { return mYear; }
    int month() const { return mMonth; }
    int day() const { return mDay; }
    DateType dateType() const { return mDateType; }
    bool hasDay() const { return mDateType == kYearMonthDay; }
    bool hasMonth() const { return mDateType == kYearMonthDay || mDateType == kYearMonth; }

protected:
    DateType mDateType;
    int mYear;
    int mMonth;
    int mDay;
};

// Pixel density in x and y. Each codec's density says what it can carry (getCapabilty).
class FormatCodecDensity : public FormatCodecPropertyInterface {
public:
    enum Units : std::int32_t {
        kNoUnits = 0,
        kPerCentimeter = 1,
        kPerInch = 2
    };

    // The defaults; the current values and units start equal to them.
    FormatCodecDensity(double const& xDefault, double const& yDefault, Units defaultUnits);
    FormatCodecDensity(FormatCodecDensity const& other);
    ~FormatCodecDensity() override;

    virtual void getDefaultValue(double& x, double& y) const;
    virtual bool setValues(double x, double y);
    virtual void getValues(double& x, double& y) const;
    virtual void getDefaultUnits(Units& units) const;
    virtual void getUnits(Units& units) const;
    virtual bool setUnits(Units units);
    virtual int getCapabilty() const = 0;

protected:
    double mDefaultX;
    double mDefaultY;
    double mX;
    double mY;
    Units mDefaultUnits;
    Units mUnits;
};

class FormatCodecDoubleProperty : public FormatCodecClonableProperty<FormatCodecDoubleProperty> {
public:
    // The value is also the default.
    FormatCodecDoubleProperty(double const& lower, double const& upper, double const& value);

    virtual void getDefaultValue(double& value) const;
    // Only lower <= value <= upper is stored; a NaN never is.
    virtual bool setValue(double const& value);
    virtual void getValue(double& value) const;
    virtual void getPropertyLimits(double& lower, double& upper) const;

protected:
    FormatCodecLimitedValue<double> mLimited;
};

class FormatCodecIntProperty : public FormatCodecClonableProperty<FormatCodecIntProperty> {
public:
    // The value is also the default.
    FormatCodecIntProperty(int lower, int upper, int value);

    virtual void getDefaultValue(int& value) const;
    virtual int getValue() const;
    // Only lower <= value <= upper is stored.
    virtual bool setValue(int value);
    virtual void getPropertyLimits(int& lower, int& upper) const;

protected:
    FormatCodecLimitedValue<int> mLimited;
};

class FormatCodecStringProperty : public FormatCodecClonableProperty<FormatCodecStringProperty> {
public:
    // The string is also the default.
    FormatCodecStringProperty(StringBuffer const& value, int maximumBytes);

    virtual void getDefaultValue(StringBuffer& value) const;
    virtual void getValue(StringBuffer& value) const;
    // Takes any length (the maximum is advice to writers); answers whether the copy holds bytes.
    virtual bool setValue(StringBuffer const& value);
    virtual int maximumStringBytes() const;
    virtual int getStringType() const;

protected:
    StringBuffer mDefault;
    StringBuffer mValue;
    int mMaximumBytes;
    int mStringType;
};

class FormatCodecMultispectralReferenceName
    : public FormatCodecClonableProperty<FormatCodecMultispectralReferenceName, FormatCodecStringProperty> {
public:
    explicit FormatCodecMultispectralReferenceName(StringBuffer const& name);
};

// Where one band of a multispectral image comes from.
class FormatCodecMultispectralBandName : public FormatCodecClonableProperty<FormatCodecMultispectralBandName> {
public:
    FormatCodecMultispectralBandName(int bandIndex, FileSpecifier const& file, StringBuffer const& bandName);

    int getBandIndex() const;
    void getFile(FileSpecifier& file) const;
    void getBandName(StringBuffer& name) const;

protected:
    int mBandIndex;
    FileSpecifier mFile;
    StringBuffer mBandName;
};

class FormatCodecMultispectralBucket : public FormatCodecClonableProperty<FormatCodecMultispectralBucket> {
public:
    FormatCodecMultispectralBucket(int bucketNumber, int bucketCount, StringBuffer const& name);

    int getBucketNum() const;
    int getNumBuckets() const;
    void getBucketName(StringBuffer& name) const;
    void setBucketNum(int bucketNumber);
    void setNumBuckets(int bucketCount);
    void setBucketName(StringBuffer const& name);

protected:
    int mBucketNumber;
    int mBucketCount;
    StringBuffer mBucketName;
};

class FormatCodecSampleFormatProperty : public FormatCodecClonableProperty<FormatCodecSampleFormatProperty> {
public:
    enum SampleFormat : std::int32_t {
        kUnsignedInteger = 0,
        kSignedInteger = 1,
        kFloatingPoint = 2
    };

    // The format is also the default.
    explicit FormatCodecSampleFormatProperty(SampleFormat format);
    FormatCodecSampleFormatProperty(SampleFormat value, SampleFormat defaultValue);

    void setValue(SampleFormat format);
    void getValue(SampleFormat& format) const;
    SampleFormat getValue() const;
    void getDefaultValue(SampleFormat& format) const;

protected:
    SampleFormat mDefault;
    SampleFormat mValue;
};

// Which pixels are transparent: alphas per palette entry or gray level, or key colours.
class FormatCodecTransparency : public FormatCodecClonableProperty<FormatCodecTransparency> {
public:
    enum Model : std::int32_t {
        kAlphaChannel = 0,
        kPaletteAlphas = 1,
        kGrayAlphas = 2,
        kKeyColors = 3
    };

    static constexpr int kAlphaEntries = 256;

    explicit FormatCodecTransparency(Model model);

    virtual Model getTransparencyModel() const;
    virtual int numKeyColors() const;
    // Width of one stored key in bits: 24 for byte triples, else 16, 32 or 64; 0 before any.
    virtual int keyColorComponentBits() const;
    // Copy out every key; true only for key colours held in the getter's width.
    virtual bool getKeyColors(unsigned char* keys) const;
    // Byte triples as colours with a zero fourth byte; true also when there are none.
    virtual bool getKeyColors(RgbColor* keys) const;
    virtual bool getKeyColors(unsigned short* keys) const;
    virtual bool getKeyColors(unsigned int* keys) const;
    virtual bool getKeyColors(unsigned long long* keys) const;
    // Key colours only: replaces any held keys. Bytes come as triples, three per key.
    // A count below 1 or no keys leaves none. Answers whether the model takes keys.
    virtual bool setKeyColors(int count, unsigned char const* keys);
    virtual bool setKeyColors(int count, unsigned short const* keys);
    virtual bool setKeyColors(int count, unsigned int const* keys);
    virtual bool setKeyColors(int count, unsigned long long const* keys);
    // 256 alphas, for the matching model only.
    virtual bool getPaletteAlphas(unsigned char* alphas) const;
    virtual bool setPaletteAlphas(unsigned char const* alphas);
    virtual bool getGrayAlphas(unsigned char* alphas) const;
    virtual bool setGrayAlphas(unsigned char const* alphas);

protected:
    bool storeKeys(int count, void const* keys, int bytesPerKey, int bits);
    bool copyKeys(void* keys, int bits) const;
    bool storeAlphas(Model model, unsigned char const* alphas);
    bool copyAlphas(Model model, unsigned char* alphas) const;

    Model mModel;
    int mKeyCount;
    int mKeyBits;
    std::vector<std::uint8_t> mBytes;
};

// The value that marks pixels without data, as a short, int, float or double.
class FormatCodecVoidDataProperty : public FormatCodecClonableProperty<FormatCodecVoidDataProperty> {
public:
    enum DataType : std::int32_t {
        kNoValue = 0,
        kShortValue = 1,
        kIntValue = 2,
        kFloatValue = 3,
        kDoubleValue = 4
    };

    FormatCodecVoidDataProperty();

    virtual bool setDataType(DataType type);
    DataType dataType() const;

    // Each answers false and does nothing unless the value type matches.
    bool getValue(std::int16_t& value) const;
    bool getValue(std::int32_t& value) const;
    bool getValue(float& value) const;
    bool getValue(double& value) const;
    bool setValue(std::int16_t value);
    bool setValue(std::int32_t value);
    bool setValue(float value);
    bool setValue(double value);

protected:
    bool load(DataType type, void* value, std::size_t bytes) const;
    bool store(DataType type, void const* value, std::size_t bytes);

    DataType mValueType;
    unsigned char mValue[8];
};

// Base of the codecs' thumbnail descriptions.
class FormatCodecThumbnailInfo : public FormatCodecPropertyInterface {
public:
    FormatCodecThumbnailInfo();
    FormatCodecThumbnailInfo(FormatCodecThumbnailInfo const& other);
    ~FormatCodecThumbnailInfo() override;

    bool isRequired() const override;
    void getThumbnailSizes(Size const& smallest, Size const& preferred, Size const& largest);
    bool dataModelMustMatch() const;
};

} // namespace Vell

#endif
