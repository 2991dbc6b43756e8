// The TIFF codec's properties: the tags of one directory as typed codec properties that can write themselves.
#ifndef VELLFORMATS_TIFF_TIFFPROPERTIES_H
#define VELLFORMATS_TIFF_TIFFPROPERTIES_H

#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/Correlation/RasterHeader.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include <tiffio.h>

#include <cstdint>
#include <vector>

// What lets a property store itself on the directory being written. write() makes its
// TIFFSetField calls in order, stops at the first that fails and answers whether all were made
// and succeeded; one with nothing to set sets nothing and answers false. Nothing throws, and no
// property keeps the handle.
class TiffProperty {
public:
    explicit TiffProperty(TiffFormatCodec::TiffId id);
    TiffProperty(TiffProperty const& other);
    TiffProperty& operator=(TiffProperty const&) = delete;
    virtual ~TiffProperty();

    virtual TiffFormatCodec::TiffId getTiffId() const;
    virtual bool write(tiff* handle) const = 0;

private:
    TiffFormatCodec::TiffId mTiffId;
};

// One compression a writer may choose; it is written through its set.
class TiffCompressionType : public Vell::FormatCodecClonableProperty<TiffCompressionType>, public TiffProperty {
public:
    enum Compression : std::int32_t {
        kNoCompression = 0,
        kCcittRle = 1,
        kCcittRleWordAligned = 2,
        kCcittGroup3 = 3,
        kCcittGroup4 = 4,
        kLzw = 5,
        kPackBits = 6,
        kJpeg = 7,
        kDeflate = 8
    };

    explicit TiffCompressionType(Compression compression);

    Compression type() const;
    // Sets nothing.
    bool write(tiff* handle) const override;

    // The Compression tag value a stored code reads as (unknown codes read as none), and the
    // code a compression is written as (word-aligned run lengths as plain run lengths; values
    // outside the enumeration as none).
    static Compression fromTiffCode(unsigned int code);
    static std::uint16_t tiffCode(Compression compression);

private:
    Compression mCompression;
};

// The compressions offered for one layout, the current one selected.
class TiffCompression
    : public Vell::FormatCodecClonableProperty<TiffCompression, Vell::FormatCodecExclusivePropertySetInterface>,
      public TiffProperty {
public:
    // LZW is offered only when `lzwEnabled`; `forWriting` makes no difference.
    TiffCompression(int bitsPerPixel, unsigned short photometric, unsigned short samplesPerPixel,
                    TiffCompressionType::Compression current, bool forWriting, bool lzwEnabled);

    // kNoCompression for an empty slot or one that holds no compression.
    TiffCompressionType::Compression getCompressionType(int index) const;
    // Selects the first alternative of that compression; false, keeping the selection, when it is not offered.
    bool selectCompression(TiffCompressionType::Compression compression);
    // Compression (259) of the selected alternative.
    bool write(tiff* handle) const override;
};

class TiffPhotometricInterpretation
    : public Vell::FormatCodecClonableProperty<TiffPhotometricInterpretation,
                                               Vell::FormatCodecExclusivePropertySetInterface>,
      public TiffProperty {
public:
    enum Interpretation : std::int32_t {
        kWhiteIsZero = 0,
        kBlackIsZero = 1
    };

    explicit TiffPhotometricInterpretation(Interpretation interpretation);

    // 1 when black is zero is selected, else 0.
    int photometricInterpretation() const;
    // PhotometricInterpretation (262).
    bool write(tiff* handle) const override;
};

class TiffFillOrder
    : public Vell::FormatCodecClonableProperty<TiffFillOrder, Vell::FormatCodecExclusivePropertySetInterface>,
      public TiffProperty {
public:
    enum Order : std::int32_t {
        kMostSignificantBitFirst = 0,
        kLeastSignificantBitFirst = 1
    };

    // The order given is the default and the one selected.
    explicit TiffFillOrder(Order order);

    // 1 when least significant bit first is selected, else 0.
    int fillOrder() const;
    // FillOrder (266): 1 or 2.
    bool write(tiff* handle) const override;
};

// Gray levels as stored and the divisor that scales them (10 for tenths ... 100000).
class TiffGrayResponseCurve : public Vell::FormatCodecClonableProperty<TiffGrayResponseCurve>, public TiffProperty {
public:
    TiffGrayResponseCurve();

    virtual int responseLevels() const;
    // Writes every level divided by the divisor; answers how many (none without a divisor).
    virtual int getResponseLevels(float* levels) const;
    // A count below 1 or no values leaves the curve empty.
    virtual void setResponseLevels(int count, unsigned short const* values, int divisor);
    virtual unsigned short tenthDivisor() const;
    // The stored levels, still the curve's; null when there are none.
    virtual unsigned short const* unscaledData() const;
    // GrayResponseUnit (290) and GrayResponseCurve (291). An empty curve, or one with fewer levels
    // than the directory's BitsPerSample calls for, sets nothing. A divisor that is no power of
    // ten from 10 to 100000 is written as hundredths, the unit TIFF readers assume.
    bool write(tiff* handle) const override;

private:
    std::vector<unsigned short> mLevels;
    int mDivisor;
};

// One of the directory's texts, by its id (artist, copyright, date, host, description, make,
// model, software; the byte order is described but never written).
class TiffText
    : public Vell::FormatCodecClonableProperty<TiffText, Vell::FormatCodecStringProperty>, public TiffProperty {
public:
    // Without a value the text is its default.
    TiffText(TiffFormatCodec::TiffId id, Vell::StringBuffer const* value);

    // Single-byte texts only.
    bool setValue(Vell::StringBuffer const& value) override;
    // The text tag of the id, with the bytes up to the first zero; wide texts are not written.
    bool write(tiff* handle) const override;

    // The tag a text id is stored in; 0 for ids without one.
    static std::uint32_t tagOf(TiffFormatCodec::TiffId id);
};

class TiffSampleRange
    : public Vell::FormatCodecClonableProperty<TiffSampleRange, Vell::FormatCodecInclusivePropertySetInterface>,
      public TiffProperty {
public:
    // Minimum 0 and maximum 255.
    TiffSampleRange();

    virtual bool getRange(unsigned short& minimum, unsigned short& maximum) const;
    virtual bool setRange(unsigned short minimum, unsigned short maximum);
    // MinSampleValue (280) and MaxSampleValue (281).
    bool write(tiff* handle) const override;
};

// Where a page belongs: document and page names, page number and count, position. Read only.
class TiffPageInformation
    : public Vell::FormatCodecClonableProperty<TiffPageInformation, Vell::FormatCodecInclusivePropertySetInterface>,
      public TiffProperty {
public:
    // Null texts or positions, numbers outside 0 to 32767 and positions outside 0 to the
    // largest double keep their defaults (empty, 0, 0.0).
    TiffPageInformation(Vell::StringBuffer const* documentName, Vell::StringBuffer const* pageName, int pageNumber,
                        int pageCount, double const* xPosition, double const* yPosition);

    // Each copies its value out and answers whether it differs from the default; false,
    // leaving the output, when the part is missing.
    virtual bool getDocumentName(Vell::StringBuffer& name) const;
    virtual bool getPageName(Vell::StringBuffer& name) const;
    virtual bool getPageNumber(int& number) const;
    virtual bool getPosition(double& x, double& y) const;
    // Sets nothing.
    bool write(tiff* handle) const override;
};

class TiffDensity : public Vell::FormatCodecClonableProperty<TiffDensity, Vell::FormatCodecDensity>,
                    public TiffProperty {
public:
    TiffDensity(double const& defaultX, double const& defaultY, Vell::FormatCodecDensity::Units defaultUnits);

    // Densities in both directions and their units.
    int getCapabilty() const override;
    // XResolution (282), YResolution (283), ResolutionUnit (296).
    bool write(tiff* handle) const override;
};

class TiffAssociation : public Vell::FormatCodecClonableProperty<TiffAssociation, Vell::FormatCodecAssociation>,
                        public TiffProperty {
public:
    explicit TiffAssociation(Vell::FormatCodecAssociation::AssociationType type);

    // NewSubfileType (254) 1 for a reduced resolution; other types set nothing.
    bool write(tiff* handle) const override;
};

class TiffTransparency : public Vell::FormatCodecClonableProperty<TiffTransparency, Vell::FormatCodecTransparency>,
                         public TiffProperty {
public:
    // An alpha channel.
    TiffTransparency();

    // SamplesPerPixel (277) 4.
    bool write(tiff* handle) const override;
};

// Single strip, tiles or strips, with what the directory allows and the tile size rule.
class TiffDataOrganization
    : public Vell::FormatCodecClonableProperty<TiffDataOrganization, Vell::FormatCodecDataOrganization>,
      public TiffProperty {
public:
    // Every organisation allowed; tile widths must be multiples of `tileMultiple`.
    TiffDataOrganization(Organization organization, int tileMultiple);

    // Refuses an organisation that is not allowed or unknown.
    bool setOrganization(Organization organization) override;
    // Both sides positive multiples of the tile multiple (libtiff writes no other tiles).
    bool setTileDimensions(int width, int height) override;
    // RowsPerStrip (278), or TileWidth (322) and TileLength (323). A strip layout cannot follow
    // tiles set earlier on the same directory: libtiff keeps the directory tiled.
    bool write(tiff* handle) const override;

    // Organisations other than 0, 1 and 2 are ignored.
    void setOrganizationAllowance(Organization organization, bool allowed);

private:
    int mTileMultiple;
    bool mTilesAllowed;
    bool mStripsAllowed;
    bool mSingleStripAllowed;
};

class TiffSampleFormatProperty
    : public Vell::FormatCodecClonableProperty<TiffSampleFormatProperty, Vell::FormatCodecSampleFormatProperty> {
public:
    explicit TiffSampleFormatProperty(Vell::FormatCodecSampleFormatProperty::SampleFormat format);

    // SampleFormat (339).
    virtual bool write(tiff* handle) const;
};

// A valueless alternative of an exclusive set.
class TiffVoidProperty : public Vell::FormatCodecClonableProperty<TiffVoidProperty> {
public:
    TiffVoidProperty(int nameId, int descriptionId);
};

class TiffIntProperty : public Vell::FormatCodecClonableProperty<TiffIntProperty, Vell::FormatCodecIntProperty> {
public:
    // `value` is value and default.
    TiffIntProperty(unsigned nameId, unsigned descriptionId, int lower, int upper, int value);
};

class TiffStringProperty
    : public Vell::FormatCodecClonableProperty<TiffStringProperty, Vell::FormatCodecStringProperty> {
public:
    // An empty single-byte text as default and value, at most 1024 bytes.
    TiffStringProperty(unsigned nameId, unsigned descriptionId);

    void setMaxStringBytes(int bytes);
    // The default only.
    void setDefaultValue(Vell::StringBuffer value);
};

class TiffDoubleProperty
    : public Vell::FormatCodecClonableProperty<TiffDoubleProperty, Vell::FormatCodecDoubleProperty> {
public:
    // Limits 0.0 and the largest double, value and default 0.0.
    TiffDoubleProperty(unsigned nameId, unsigned descriptionId);

    void setLimits(double lower, double upper);
    // The default only.
    void setDefaultValue(double value);
};

// The georeference a raster-header record behind the private tag 33535 holds.
class TiffIstCorrelation
    : public Vell::FormatCodecClonableProperty<TiffIstCorrelation, Vell::FormatCodecCorrelation> {
public:
    explicit TiffIstCorrelation(raster_header_8 const& header);
    explicit TiffIstCorrelation(image_parms_8 const& parameters);

    // Valid only when every value read is finite; a fourth value of 0 stands for 1.
    void initializeFromIP(image_parms_8 const& parameters);
};

// One custom tag of a directory: its number, TIFF data type, item count and value bytes, as
// libtiff hands them over (rationals as floats; no byte order is changed).
class TiffPrivateTag : public Vell::FormatCodecClonableProperty<TiffPrivateTag>, public TiffProperty {
public:
    enum TiffDataType : std::int32_t {
        kTiffByte = 1,
        kTiffAscii = 2,
        kTiffShort = 3,
        kTiffLong = 4,
        kTiffRational = 5,
        kTiffSByte = 6,
        kTiffUndefined = 7,
        kTiffSShort = 8,
        kTiffSLong = 9,
        kTiffSRational = 10,
        kTiffFloat = 11,
        kTiffDouble = 12
    };

    TiffPrivateTag(unsigned short tag, TiffDataType type);

    unsigned short tagId() const;
    TiffDataType dataType() const;
    unsigned long numItems() const;
    // Whether the tag holds a value of numDataBytes() bytes.
    bool isValid() const;
    // Items times the bytes of one item of the data type (0 for types outside 1 to 12).
    unsigned long numDataBytes() const;
    // Bytes of one item of a data type; 0 for types outside 1 to 12.
    static unsigned int bytesPerItem(int type);

    // `count` items of an element type as wide as one item of the tag's data type (LONG and
    // SLONG take the 32-bit types), its bytes as they are; 64-bit longs go to LONG and SLONG tags
    // each narrowed into its item, and to DOUBLE tags as they are. False, keeping the old value,
    // for another width, a long that does not fit the tag's items, no values, or a count beyond
    // 32 bits.
    bool setValue(unsigned char const* values, unsigned long count);
    bool setValue(char const* values, unsigned long count);
    bool setValue(unsigned short const* values, unsigned long count);
    bool setValue(short const* values, unsigned long count);
    bool setValue(unsigned int const* values, unsigned long count);
    bool setValue(int const* values, unsigned long count);
    bool setValue(unsigned long const* values, unsigned long count);
    bool setValue(long const* values, unsigned long count);
    bool setValue(float const* values, unsigned long count);
    bool setValue(double const* values, unsigned long count);
    // Replaces the value bytes with a copy of `n` bytes; false (no value left) for none.
    bool storeValue(void const* bytes, unsigned long n);

    // Copy the value into a buffer of `size` bytes, at most numDataBytes(); 64-bit longs take
    // LONG and SLONG items widened, as many whole items as the buffer holds, and DOUBLE items'
    // bytes as they are. False, copying nothing, without a value or buffer, for an element type
    // of another width, or for a negative SLONG item asked for as unsigned long.
    bool getValue(unsigned char* buffer, unsigned long size) const;
    bool getValue(char* buffer, unsigned long size) const;
    bool getValue(unsigned short* buffer, unsigned long size) const;
    bool getValue(short* buffer, unsigned long size) const;
    bool getValue(unsigned int* buffer, unsigned long size) const;
    bool getValue(int* buffer, unsigned long size) const;
    bool getValue(unsigned long* buffer, unsigned long size) const;
    bool getValue(long* buffer, unsigned long size) const;
    bool getValue(float* buffer, unsigned long size) const;
    bool getValue(double* buffer, unsigned long size) const;
    // Copies at most `n` value bytes; false without a value or buffer.
    bool retrieveValue(void* buffer, unsigned long n) const;

    // Sets the tag on the directory, registering it with the handle when libtiff does not know
    // it yet. Refused: tags libtiff keeps itself (ImageWidth, codec tags ...), a tag known with
    // another data type or count than the value's, and a tag without a whole value.
    bool write(tiff* handle) const override;

private:
    template <class T>
    bool setItems(T const* values, unsigned long count);
    template <class T>
    bool getItems(T* buffer, unsigned long size) const;

    unsigned short mTag;
    TiffDataType mDataType;
    std::uint32_t mNumItems;
    std::vector<unsigned char> mBytes;
};

// libtiff's view of one custom tag: its field description, item count and items.
struct TiffTagValue {
    TIFFField const* field;
    std::uint32_t count;
    void const* value;
};

// Names of private tags ("$TIFF_Private_Tag#" and five digits) and reading them.
class TiffPrivateTagHandler {
public:
    static void getPrivateTagName(unsigned short tag, Vell::StringBuffer& name);
    // Single-byte, the prefix, then exactly five characters read as a number above 0.
    static bool isPrivateTag(Vell::StringBuffer const& name);
    // The number a private-tag name names, kept in 16 bits; 0 for other names.
    static unsigned short tagId(Vell::StringBuffer const& name);

    // New tags the caller owns, with the custom tag's value in the handle's current directory,
    // or in the first directory of the file at `path`; null for a tag the directory lacks, one
    // libtiff keeps itself, or one of a type outside 1 to 12.
    static TiffPrivateTag* getTag(tiff* handle, Vell::StringBuffer const& name);
    static TiffPrivateTag* getTag(Vell::StringBuffer const& path, Vell::StringBuffer const& name);
    // Null for a field type outside 1 to 12, or no items.
    static TiffPrivateTag* createTag(TiffTagValue const& value);
};

// The value that marks pixels without data, stored as "%f" text in the private tag 42113.
class TiffVoidDataProperty
    : public Vell::FormatCodecClonableProperty<TiffVoidDataProperty, Vell::FormatCodecVoidDataProperty> {
public:
    TiffVoidDataProperty();

    // Short, int and float only.
    bool setDataType(DataType type) override;
    virtual bool write(tiff* handle) const;

    static constexpr unsigned short kTag = 42113;
};

#endif
