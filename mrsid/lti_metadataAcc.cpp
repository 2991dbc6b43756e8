// Typed access to an image's metadata: values by tag or name, the image's well-known values,
// pixels stored as records, and regions of interest.
#include "mrsid/lti_metadataAcc.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_metadataUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace DororoDire {

namespace {

// Metadata encodings of the pixel sample types; 0 where there is none.
LTIMetadataDataType metadataTypeOf(LTIDataType type)
{
    // INVALID from the default case makes storePixel return LT_STS_NoMetadataEncoding before it
    // allocates or removes anything.
    switch (type) {
    case LTIDataType::Uint8: return LTI_METADATA_DATATYPE_UINT8;
    case LTIDataType::Sint8: return LTI_METADATA_DATATYPE_SINT8;
    case LTIDataType::Uint16: return LTI_METADATA_DATATYPE_UINT16;
    case LTIDataType::Sint16: return LTI_METADATA_DATATYPE_SINT16;
    case LTIDataType::Uint32: return LTI_METADATA_DATATYPE_UINT32;
    case LTIDataType::Sint32: return LTI_METADATA_DATATYPE_SINT32;
    case LTIDataType::Float32: return LTI_METADATA_DATATYPE_FLOAT32;
    case LTIDataType::Float64: return LTI_METADATA_DATATYPE_FLOAT64;
    case LTIDataType::Uint64: return LTI_METADATA_DATATYPE_UINT64;
    case LTIDataType::Sint64: return LTI_METADATA_DATATYPE_SINT64;
    default: return LTI_METADATA_DATATYPE_INVALID;
    }
}

// Pairs a library enum value with the number stored for it in the metadata. codeOf and valueOf
// scan the same rows, so writing and reading cannot disagree. Each value and each code must appear
// once per table, because both scans stop at the first match.
template <typename Enum>
struct CodeRow {
    Enum value;
    unsigned int code;
};

// "IMAGE::DATA_TYPE" and "IMAGE::COLOR_SCHEME" codes: one table each way.
constexpr CodeRow<LTIDataType> kDataTypeCodes[] = {
    {LTIDataType::Uint8, 0},   {LTIDataType::Float32, 1},  {LTIDataType::Uint16, 2},  {LTIDataType::Sint8, 10},
    {LTIDataType::Sint16, 11}, {LTIDataType::Sint32, 12},  {LTIDataType::Sint64, 13}, {LTIDataType::Uint32, 14},
    {LTIDataType::Uint64, 15}, {LTIDataType::Float64, 16},
};

// The codes are part of the stored metadata, so changing one changes the meaning of existing
// records. There are gaps: code 1 has no row, so get_color_scheme answers it with
// LT_STS_NoMetadataEncoding.
constexpr CodeRow<LTIColorSpace> kColorSchemeCodes[] = {
    {LTIColorSpace::RGB, 0},
    {LTIColorSpace::FourColor, 2},
    {LTIColorSpace::Gray, 3},
    {LTIColorSpace::Multiband, 10},
};

// Scans the table for the enum value; N is deduced from the array, so a new row needs no change
// here. For example Sint16 gives 11. When no row matches, code keeps what it held and the result
// is false.
template <typename Enum, std::size_t N>
bool codeOf(CodeRow<Enum> const (&rows)[N], Enum value, unsigned int& code)
{
    for (CodeRow<Enum> const& row : rows)
        if (row.value == value) {
            code = row.code;
            return true;
        }
    return false;
}

// The reverse of codeOf: stored code 11 gives Sint16. A code without a row, such as 5 among the
// data types, returns false and leaves value as the caller had it.
template <typename Enum, std::size_t N>
bool valueOf(CodeRow<Enum> const (&rows)[N], unsigned int code, Enum& value)
{
    for (CodeRow<Enum> const& row : rows)
        if (row.code == code) {
            value = row.value;
            return true;
        }
    return false;
}

// Returns either a literal or the caller's buffer, so the buffer must live as long as the returned
// pointer is used. The longest text, "unknown -2147483648", takes 20 bytes with its terminator and
// fits the 32.
char const* methodText(LTIMetadataAcc::ROIEncodingMethod method, char (&unknown)[32])
{
    switch (method) {
    case LTIMetadataAcc::ROI_WEIGHT: return "weight";
    case LTIMetadataAcc::ROI_SHIFT_INNER: return "shift inner";
    case LTIMetadataAcc::ROI_SHIFT_OUTER: return "shift outer";
    default:
        std::snprintf(unknown, sizeof unknown, "unknown %d", static_cast<int>(method));
        return unknown;
    }
}

// The reverse of methodText for the three named methods, matched exactly and with regard to case.
// Any other text, including the "unknown 7" that methodText can produce, becomes ROI_UNKNOWN; the
// number in it is not recovered.
LTIMetadataAcc::ROIEncodingMethod methodOf(char const* text)
{
    if (std::strcmp(text, "shift inner") == 0)
        return LTIMetadataAcc::ROI_SHIFT_INNER;
    if (std::strcmp(text, "shift outer") == 0)
        return LTIMetadataAcc::ROI_SHIFT_OUTER;
    if (std::strcmp(text, "weight") == 0)
        return LTIMetadataAcc::ROI_WEIGHT;
    return LTIMetadataAcc::ROI_UNKNOWN;
}

// get_roi_indices recognises the records of regions by this prefix, so it must stay equal to the
// start of the format string in RoiName.
constexpr char kRoiPrefix[] = "IMAGE::AOI::";
// sizeof counts the terminating null, hence the subtraction; the result is 12, the offset at which
// the region number starts.
constexpr std::size_t kRoiPrefixLength = sizeof kRoiPrefix - 1;
// The largest value of a 16-bit region number. Loops up to it count in unsigned int, because an
// unsigned short counter would wrap to 0 and never pass the limit.
constexpr unsigned int kMaxRoiIndex = 65535;

// The name of one record of region n.
class RoiName {
public:
    // Region 3 with part "REGION::X" becomes "IMAGE::AOI::3::REGION::X". The longest name built
    // here, a five-digit region with "REGION::VECTOROVERLAY_LAYER", needs 47 bytes including the
    // terminator; a longer part would be cut off at 63 characters.
    RoiName(unsigned short n, char const* part)
    {
        std::snprintf(mText, sizeof mText, "IMAGE::AOI::%d::%s", static_cast<int>(n), part);
    }
    // Points into this object. The calls below use it on a temporary, which lives until the end of
    // the full expression, so the pointer must not be kept beyond that statement.
    char const* c_str() const { return mText; }

private:
    char mText[64];
};

// A missing optional record is no failure.
LT_STATUS optional(LT_STATUS status)
{
    // Turns only LT_STS_MetadataNoRecord into success; a type mismatch or another error still
    // reaches the caller.
    return status == LT_STS_MetadataNoRecord ? LT_STS_Success : status;
}

// Name, comment or URL of a region: null keeps the record, empty removes it.
template <typename Acc>
LT_STATUS setOptionalText(Acc& acc, LTIMetadataDatabase& database, char const* name, char const* text)
{
    // crop_roi depends on this: it passes null for the texts so that rewriting a region's points
    // leaves them in place.
    if (text == nullptr)
        return LT_STS_Success;
    // Removing a text that was not there counts as done, so setting an empty text twice succeeds
    // both times.
    if (*text == '\0')
        return optional(database.remove(name));
    return acc.set_string(name, text);
}

} // namespace

LTIMetadataAcc::LTIMetadataAcc(LTIMetadataDatabase& database)
    : mDatabase(database)
{
}

// Puts the record in place of the one with the same name. Callers construct the new record first,
// so a constructor that throws leaves the old record untouched.
LT_STATUS LTIMetadataAcc::replace(LTIMetadataRecord const& record)
{
    // The status is ignored on purpose: the name may not have a record yet, and the outcome that
    // matters is that of the add.
    mDatabase.remove(record.getTagName());
    return mDatabase.add(record);
}

// Common path of the single-value setters. The record constructor reads the value through its
// address and may throw; the exception is turned into its status here, so the accessors report
// failure by return value alone.
template <typename T>
LT_STATUS LTIMetadataAcc::setScalar(char const* name, LTIMetadataDataType type, T const& value)
{
    try {
        return replace(LTIMetadataRecord(name, type, &value));
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

// Like setScalar, but stores count values as one vector record; values must point to at least that
// many elements.
template <typename T>
LT_STATUS LTIMetadataAcc::setVector(char const* name, LTIMetadataDataType type, T const* values, unsigned int count)
{
    try {
        return replace(LTIMetadataRecord(name, type, values, count));
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

// Common path of the single-value getters. The type must match exactly, with no conversion: a
// Float32 record read as double gives LT_STS_MetadataTypeMismatch. The value is written only on
// success, so a default set beforehand by the caller survives a failure.
template <typename T>
LT_STATUS LTIMetadataAcc::getScalar(char const* name, LTIMetadataDataType type, T& value) const
{
    LTIMetadataRecord const* record = nullptr;
    LT_STATUS const status = mDatabase.get(name, record);
    if (status != LT_STS_Success)
        return status;
    // Null data is treated like a wrong type, so that the copy below has a source to read from.
    void const* data = record->getScalarData();
    if (record->getDataType() != type || data == nullptr)
        return LT_STS_MetadataTypeMismatch;
    // Copies bytes rather than casting the untyped pointer, so the data need not be aligned for T.
    std::memcpy(&value, data, sizeof value);
    return LT_STS_Success;
}

// Hands out a pointer to the record's own values instead of a copy. The pointer must not be used
// after the record has been replaced or removed.
template <typename T>
LT_STATUS LTIMetadataAcc::getVector(char const* name, LTIMetadataDataType type, T const*& values,
                                    unsigned int& count) const
{
    LTIMetadataRecord const* record = nullptr;
    LT_STATUS const status = mDatabase.get(name, record);
    if (status != LT_STS_Success)
        return status;
    if (record->getDataType() != type)
        return LT_STS_MetadataTypeMismatch;
    // A null pointer is passed on with a success status. Callers that index the values, such as
    // get_xy_origin, get_compression_version and get_roi, therefore test for null themselves.
    values = static_cast<T const*>(record->getVectorData(count));
    return LT_STS_Success;
}

// Defines eight methods for one type: set and get, single value and vector, each by tag and by
// name. The tag forms translate the tag to its name first, so both forms reach the same record.
#define DORORODIRE_METADATA_ACCESSORS(suffix, Type, code)                                                      \
    LT_STATUS LTIMetadataAcc::set_##suffix(LTIMetadataTag tag, Type value)                                     \
    {                                                                                                          \
        return setScalar(LTIMetadataUtils::lookupName(tag), code, value);                                      \
    }                                                                                                          \
    LT_STATUS LTIMetadataAcc::set_##suffix(char const* name, Type value)                                       \
    {                                                                                                          \
        return setScalar(name, code, value);                                                                   \
    }                                                                                                          \
    LT_STATUS LTIMetadataAcc::set_##suffix(LTIMetadataTag tag, Type const* values, unsigned int count)         \
    {                                                                                                          \
        return setVector(LTIMetadataUtils::lookupName(tag), code, values, count);                              \
    }                                                                                                          \
    LT_STATUS LTIMetadataAcc::set_##suffix(char const* name, Type const* values, unsigned int count)           \
    {                                                                                                          \
        return setVector(name, code, values, count);                                                           \
    }                                                                                                          \
    LT_STATUS LTIMetadataAcc::get_##suffix(LTIMetadataTag tag, Type& value) const                              \
    {                                                                                                          \
        return getScalar(LTIMetadataUtils::lookupName(tag), code, value);                                      \
    }                                                                                                          \
    LT_STATUS LTIMetadataAcc::get_##suffix(char const* name, Type& value) const                                \
    {                                                                                                          \
        return getScalar(name, code, value);                                                                   \
    }                                                                                                          \
    LT_STATUS LTIMetadataAcc::get_##suffix(LTIMetadataTag tag, Type const*& values, unsigned int& count) const \
    {                                                                                                          \
        return getVector(LTIMetadataUtils::lookupName(tag), code, values, count);                              \
    }                                                                                                          \
    LT_STATUS LTIMetadataAcc::get_##suffix(char const* name, Type const*& values, unsigned int& count) const   \
    {                                                                                                          \
        return getVector(name, code, values, count);                                                           \
    }

// Each line ties a C++ type to one metadata encoding. The two must agree in size, since getScalar
// compares only the encoding and then copies sizeof the C++ type. The first argument is merely the
// method suffix, which is why float and double appear twice.
DORORODIRE_METADATA_ACCESSORS(uint8, unsigned char, LTI_METADATA_DATATYPE_UINT8)
DORORODIRE_METADATA_ACCESSORS(sint8, signed char, LTI_METADATA_DATATYPE_SINT8)
DORORODIRE_METADATA_ACCESSORS(uint16, unsigned short, LTI_METADATA_DATATYPE_UINT16)
DORORODIRE_METADATA_ACCESSORS(sint16, short, LTI_METADATA_DATATYPE_SINT16)
DORORODIRE_METADATA_ACCESSORS(uint32, unsigned int, LTI_METADATA_DATATYPE_UINT32)
DORORODIRE_METADATA_ACCESSORS(sint32, int, LTI_METADATA_DATATYPE_SINT32)
DORORODIRE_METADATA_ACCESSORS(uint64, unsigned long long, LTI_METADATA_DATATYPE_UINT64)
DORORODIRE_METADATA_ACCESSORS(sint64, long long, LTI_METADATA_DATATYPE_SINT64)
DORORODIRE_METADATA_ACCESSORS(float, float, LTI_METADATA_DATATYPE_FLOAT32)
DORORODIRE_METADATA_ACCESSORS(double, double, LTI_METADATA_DATATYPE_FLOAT64)
#undef DORORODIRE_METADATA_ACCESSORS

LT_STATUS LTIMetadataAcc::set_string(LTIMetadataTag tag, char const* text)
{
    return set_string(LTIMetadataUtils::lookupName(tag), text);
}

LT_STATUS LTIMetadataAcc::set_string(char const* name, char const* text)
{
    // Here T is char const*, so the record is given the address of the pointer, not of the
    // characters. This matches get_string, which dereferences the data once to get the text.
    return setScalar(name, LTI_METADATA_DATATYPE_ASCII, text);
}

LT_STATUS LTIMetadataAcc::get_string(LTIMetadataTag tag, char const*& text) const
{
    return get_string(LTIMetadataUtils::lookupName(tag), text);
}

LT_STATUS LTIMetadataAcc::get_string(char const* name, char const*& text) const
{
    LTIMetadataRecord const* record = nullptr;
    LT_STATUS const status = mDatabase.get(name, record);
    if (status != LT_STS_Success)
        return status;
    // A record without values has no first string to dereference, so it is refused together with
    // records of other types.
    if (record->getDataType() != LTI_METADATA_DATATYPE_ASCII || record->getNumValues() == 0)
        return LT_STS_MetadataTypeMismatch;
    unsigned int numDims = 0;
    unsigned int const* dims = nullptr;
    // The data of an ASCII record is an array of string pointers, and the first one is returned;
    // further strings are ignored. The dimensions are fetched only because getArrayData requires
    // them. The text belongs to the record and must not be freed by the caller.
    text = *static_cast<char const* const*>(record->getArrayData(numDims, dims));
    return LT_STS_Success;
}

// This and the following accessors fix both tag and encoding for one well-known value. Reading is
// as strict as getScalar: a width stored by other means as uint16 is reported as a type mismatch,
// not widened.
LT_STATUS LTIMetadataAcc::set_width(unsigned int v) { return set_uint32(LTI_METADATA_TAG_IMAGE__WIDTH, v); }
LT_STATUS LTIMetadataAcc::get_width(unsigned int& v) const { return get_uint32(LTI_METADATA_TAG_IMAGE__WIDTH, v); }
LT_STATUS LTIMetadataAcc::set_height(unsigned int v) { return set_uint32(LTI_METADATA_TAG_IMAGE__HEIGHT, v); }
LT_STATUS LTIMetadataAcc::get_height(unsigned int& v) const { return get_uint32(LTI_METADATA_TAG_IMAGE__HEIGHT, v); }
LT_STATUS LTIMetadataAcc::set_compression_block_size(unsigned int v)
{
    return set_uint32(LTI_METADATA_TAG_IMAGE__COMPRESSION_BLOCK_SIZE, v);
}
LT_STATUS LTIMetadataAcc::get_compression_block_size(unsigned int& v) const
{
    return get_uint32(LTI_METADATA_TAG_IMAGE__COMPRESSION_BLOCK_SIZE, v);
}
LT_STATUS LTIMetadataAcc::set_compression_nlev(unsigned int v)
{
    return set_uint32(LTI_METADATA_TAG_IMAGE__COMPRESSION_NLEV, v);
}
LT_STATUS LTIMetadataAcc::get_compression_nlev(unsigned int& v) const
{
    return get_uint32(LTI_METADATA_TAG_IMAGE__COMPRESSION_NLEV, v);
}
// Writes the horizontal units only. The vertical and Z units, which compare_geo_tags also looks
// at, are separate records and stay as they are.
LT_STATUS LTIMetadataAcc::set_units(unsigned short v) { return set_uint16(LTI_METADATA_TAG_IMAGE__HORIZONTAL_UNITS, v); }
LT_STATUS LTIMetadataAcc::get_units(unsigned short& v) const
{
    return get_uint16(LTI_METADATA_TAG_IMAGE__HORIZONTAL_UNITS, v);
}
LT_STATUS LTIMetadataAcc::set_bits_per_sample(unsigned short v)
{
    return set_uint16(LTI_METADATA_TAG_IMAGE__BITS_PER_SAMPLE, v);
}
LT_STATUS LTIMetadataAcc::get_bits_per_sample(unsigned short& v) const
{
    return get_uint16(LTI_METADATA_TAG_IMAGE__BITS_PER_SAMPLE, v);
}
LT_STATUS LTIMetadataAcc::set_datum(unsigned short v) { return set_uint16(LTI_METADATA_TAG_GEO__HORIZONTAL_DATUM, v); }
LT_STATUS LTIMetadataAcc::get_datum(unsigned short& v) const
{
    return get_uint16(LTI_METADATA_TAG_GEO__HORIZONTAL_DATUM, v);
}
LT_STATUS LTIMetadataAcc::set_pcs(unsigned short v) { return set_uint16(LTI_METADATA_TAG_GEO__ProjectedCSTypeGeoKey, v); }
LT_STATUS LTIMetadataAcc::get_pcs(unsigned short& v) const
{
    return get_uint16(LTI_METADATA_TAG_GEO__ProjectedCSTypeGeoKey, v);
}
LT_STATUS LTIMetadataAcc::set_compression_gamma(float v)
{
    return set_float(LTI_METADATA_TAG_IMAGE__COMPRESSION_GAMMA, v);
}
LT_STATUS LTIMetadataAcc::get_compression_gamma(float& v) const
{
    return get_float(LTI_METADATA_TAG_IMAGE__COMPRESSION_GAMMA, v);
}
LT_STATUS LTIMetadataAcc::set_compression_kweight(float v)
{
    return set_float(LTI_METADATA_TAG_IMAGE__COMPRESSION_KWEIGHT, v);
}
LT_STATUS LTIMetadataAcc::get_compression_kweight(float& v) const
{
    return get_float(LTI_METADATA_TAG_IMAGE__COMPRESSION_KWEIGHT, v);
}
LT_STATUS LTIMetadataAcc::set_compression_weight(float v)
{
    return set_float(LTI_METADATA_TAG_IMAGE__COMPRESSION_WEIGHT, v);
}
LT_STATUS LTIMetadataAcc::get_compression_weight(float& v) const
{
    return get_float(LTI_METADATA_TAG_IMAGE__COMPRESSION_WEIGHT, v);
}
LT_STATUS LTIMetadataAcc::set_target_compression_ratio(float v)
{
    return set_float(LTI_METADATA_TAG_IMAGE__TARGET_COMPRESSION_RATIO, v);
}
LT_STATUS LTIMetadataAcc::get_target_compression_ratio(float& v) const
{
    return get_float(LTI_METADATA_TAG_IMAGE__TARGET_COMPRESSION_RATIO, v);
}
// Stored as a double, which holds whole numbers exactly up to 2^53, far beyond what an unsigned
// int could.
LT_STATUS LTIMetadataAcc::set_input_file_size(double v)
{
    return set_double(LTI_METADATA_TAG_IMAGE__INPUT_FILE_SIZE, v);
}
LT_STATUS LTIMetadataAcc::get_input_file_size(double& v) const
{
    return get_double(LTI_METADATA_TAG_IMAGE__INPUT_FILE_SIZE, v);
}
LT_STATUS LTIMetadataAcc::set_x_res(double v) { return set_double(LTI_METADATA_TAG_IMAGE__X_RESOLUTION, v); }
LT_STATUS LTIMetadataAcc::get_x_res(double& v) const { return get_double(LTI_METADATA_TAG_IMAGE__X_RESOLUTION, v); }
LT_STATUS LTIMetadataAcc::set_y_res(double v) { return set_double(LTI_METADATA_TAG_IMAGE__Y_RESOLUTION, v); }
LT_STATUS LTIMetadataAcc::get_y_res(double& v) const { return get_double(LTI_METADATA_TAG_IMAGE__Y_RESOLUTION, v); }
LT_STATUS LTIMetadataAcc::set_z_res(double v) { return set_double(LTI_METADATA_TAG_IMAGE__Z_RESOLUTION, v); }
LT_STATUS LTIMetadataAcc::get_z_res(double& v) const { return get_double(LTI_METADATA_TAG_IMAGE__Z_RESOLUTION, v); }
LT_STATUS LTIMetadataAcc::set_x_rot(double v) { return set_double(LTI_METADATA_TAG_IMAGE__X_ROTATION, v); }
LT_STATUS LTIMetadataAcc::get_x_rot(double& v) const { return get_double(LTI_METADATA_TAG_IMAGE__X_ROTATION, v); }
LT_STATUS LTIMetadataAcc::set_y_rot(double v) { return set_double(LTI_METADATA_TAG_IMAGE__Y_ROTATION, v); }
LT_STATUS LTIMetadataAcc::get_y_rot(double& v) const { return get_double(LTI_METADATA_TAG_IMAGE__Y_ROTATION, v); }

// Both coordinates go into a single two-value record, so they are replaced together.
LT_STATUS LTIMetadataAcc::set_xy_origin(double x, double y)
{
    double const xy[2] = {x, y};
    return set_double(LTI_METADATA_TAG_IMAGE__XY_ORIGIN, xy, 2);
}

LT_STATUS LTIMetadataAcc::get_xy_origin(double& x, double& y) const
{
    double const* xy = nullptr;
    unsigned int count = 0;
    LT_STATUS const status = get_double(LTI_METADATA_TAG_IMAGE__XY_ORIGIN, xy, count);
    if (status != LT_STS_Success)
        return status;
    // A longer vector is accepted and its first two values are used. The outputs are assigned
    // after this check, so a failure leaves x and y unchanged.
    if (xy == nullptr || count < 2)
        return LT_STS_MetadataTypeMismatch;
    x = xy[0];
    y = xy[1];
    return LT_STS_Success;
}

// Reads three ints from version, so the caller must supply at least that many.
LT_STATUS LTIMetadataAcc::set_compression_version(int const* version)
{
    return set_sint32(LTI_METADATA_TAG_IMAGE__COMPRESSION_VERSION, version, 3);
}

LT_STATUS LTIMetadataAcc::get_compression_version(int const*& version) const
{
    int const* values = nullptr;
    unsigned int count = 0;
    LT_STATUS const status = get_sint32(LTI_METADATA_TAG_IMAGE__COMPRESSION_VERSION, values, count);
    if (status != LT_STS_Success)
        return status;
    // Guarantees that version[0] to version[2] can be read after a success. On failure the
    // caller's pointer is not changed.
    if (values == nullptr || count < 3)
        return LT_STS_MetadataTypeMismatch;
    version = values;
    return LT_STS_Success;
}

LT_STATUS LTIMetadataAcc::set_creation_date(char const* t) { return set_string(LTI_METADATA_TAG_IMAGE__CREATION_DATE, t); }
LT_STATUS LTIMetadataAcc::get_creation_date(char const*& t) const
{
    return get_string(LTI_METADATA_TAG_IMAGE__CREATION_DATE, t);
}
LT_STATUS LTIMetadataAcc::set_input_name(char const* t) { return set_string(LTI_METADATA_TAG_IMAGE__INPUT_NAME, t); }
LT_STATUS LTIMetadataAcc::get_input_name(char const*& t) const { return get_string(LTI_METADATA_TAG_IMAGE__INPUT_NAME, t); }
LT_STATUS LTIMetadataAcc::set_input_format(char const* t) { return set_string(LTI_METADATA_TAG_IMAGE__INPUT_FORMAT, t); }
LT_STATUS LTIMetadataAcc::get_input_format(char const*& t) const
{
    return get_string(LTI_METADATA_TAG_IMAGE__INPUT_FORMAT, t);
}
// The comment of the whole image; the comment of a region is a separate record written by set_roi.
LT_STATUS LTIMetadataAcc::set_comment(char const* t) { return set_string(LTI_METADATA_TAG_ASCII__COMMENT, t); }
LT_STATUS LTIMetadataAcc::get_comment(char const*& t) const { return get_string(LTI_METADATA_TAG_ASCII__COMMENT, t); }
// Stores 0 under the NO_DITHER tag. get_dither returns that record's raw value, so after
// set_dither it yields 0; the sense is that of the negated tag, not of the method name.
LT_STATUS LTIMetadataAcc::set_dither() { return set_uint8(LTI_METADATA_TAG_IMAGE__NO_DITHER, static_cast<unsigned char>(0)); }
LT_STATUS LTIMetadataAcc::get_dither(unsigned char& v) const { return get_uint8(LTI_METADATA_TAG_IMAGE__NO_DITHER, v); }

// Writes five records one after the other and stops at the first failure; those already written
// stay. The Z resolution is not part of it.
LT_STATUS LTIMetadataAcc::set_world_info(double xOrigin, double yOrigin, double xRes, double yRes, double xRot,
                                         double yRot)
{
    LT_STATUS status = set_xy_origin(xOrigin, yOrigin);
    if (status == LT_STS_Success)
        status = set_x_res(xRes);
    if (status == LT_STS_Success)
        status = set_y_res(yRes);
    if (status == LT_STS_Success)
        status = set_x_rot(xRot);
    if (status == LT_STS_Success)
        status = set_y_rot(yRot);
    return status;
}

// All five records are required: a missing rotation fails the call. The outputs are filled in
// order, so those before the failing one have already been overwritten and only a success makes
// the whole set usable.
LT_STATUS LTIMetadataAcc::get_world_info(double& xOrigin, double& yOrigin, double& xRes, double& yRes, double& xRot,
                                         double& yRot) const
{
    LT_STATUS status = get_xy_origin(xOrigin, yOrigin);
    if (status == LT_STS_Success)
        status = get_x_res(xRes);
    if (status == LT_STS_Success)
        status = get_y_res(yRes);
    if (status == LT_STS_Success)
        status = get_x_rot(xRot);
    if (status == LT_STS_Success)
        status = get_y_rot(yRot);
    return status;
}

// Stores the range as a window, its inclusive width, and a level, its midpoint. For 0 to 255 the
// window is 256 and the level 127.5. get_dynamic_range inverts exactly these formulas, so the two
// must change together.
LT_STATUS LTIMetadataAcc::set_dynamic_range(double min, double max)
{
    LT_STATUS const status = set_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW, max - min + 1);
    if (status != LT_STS_Success)
        return status;
    return set_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL, (max + min) / 2);
}

LT_STATUS LTIMetadataAcc::get_dynamic_range(double& min, double& max) const
{
    double window = 0;
    LT_STATUS const windowStatus = get_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW, window);
    if (windowStatus != LT_STS_Success)
        return windowStatus;
    double level = 0;
    LT_STATUS const levelStatus = get_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL, level);
    // Twice the level is max + min, and window - 1 is max - min; their difference is twice min.
    // With window 256 and level 127.5 this gives (255 - 256 + 1) / 2 = 0, and the next line gives
    // 256 + 0 - 1 = 255.
    min = (2 * level - window + 1) / 2;
    max = window + min - 1;
    return levelStatus;
}

LT_STATUS LTIMetadataAcc::set_data_type(LTIDataType type)
{
    unsigned int code = 0;
    // The code is looked up before anything is stored, so a type without a row leaves an existing
    // record alone.
    if (!codeOf(kDataTypeCodes, type, code))
        return LT_STS_NoMetadataEncoding;
    return set_uint32(LTI_METADATA_TAG_IMAGE__DATA_TYPE, code);
}

LT_STATUS LTIMetadataAcc::get_data_type(LTIDataType& type) const
{
    unsigned int code = 0;
    LT_STATUS const status = get_uint32(LTI_METADATA_TAG_IMAGE__DATA_TYPE, code);
    if (status != LT_STS_Success)
        return status;
    // A code unknown to the table is reported as LT_STS_NoMetadataEncoding and leaves type
    // unchanged.
    return valueOf(kDataTypeCodes, code, type) ? LT_STS_Success : LT_STS_NoMetadataEncoding;
}

// Only the four color spaces of the table can be stored; for the others nothing is written.
LT_STATUS LTIMetadataAcc::set_color_scheme(LTIColorSpace colorSpace)
{
    unsigned int code = 0;
    if (!codeOf(kColorSchemeCodes, colorSpace, code))
        return LT_STS_NoMetadataEncoding;
    return set_uint32(LTI_METADATA_TAG_IMAGE__COLOR_SCHEME, code);
}

LT_STATUS LTIMetadataAcc::get_color_scheme(LTIColorSpace& colorSpace) const
{
    unsigned int code = 0;
    LT_STATUS const status = get_uint32(LTI_METADATA_TAG_IMAGE__COLOR_SCHEME, code);
    if (status != LT_STS_Success)
        return status;
    // As in get_data_type, an unlisted code fails and colorSpace keeps its value.
    return valueOf(kColorSchemeCodes, code, colorSpace) ? LT_STS_Success : LT_STS_NoMetadataEncoding;
}

namespace {

// A vector of the pixel's samples under the tag, replacing any record of it.
LT_STATUS storePixel(LTIMetadataDatabase& database, LTIMetadataTag tag, LTIPixel const& pixel)
{
    LTIMetadataDataType const type = metadataTypeOf(pixel.getDataType());
    if (type == LTI_METADATA_DATATYPE_INVALID)
        return LT_STS_NoMetadataEncoding;
    // getPixelData returns memory from new[]; the array form of unique_ptr frees it on every way
    // out, including an exception from the record constructor.
    std::unique_ptr<unsigned char[]> data(getPixelData(pixel));
    if (data == nullptr)
        return LT_STS_OutOfMemory;
    try {
        // One value per band: a three-band Uint16 pixel becomes three values from six packed
        // bytes. The record is built before the old one is removed, so a throw here keeps the old
        // one.
        LTIMetadataRecord const record(tag, type, data.get(), pixel.getNumBands());
        database.remove(tag);
        return database.add(record);
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

} // namespace

// The tag depends on the sample type: Uint8 goes to NO_DATA_VALUE, all others to
// DEFAULT_DATA_VALUE. Despite that tag's name, setNoDataValue uses a different one.
LT_STATUS LTIMetadataAcc::setBackgroundValue(LTIPixel const& pixel)
{
    LTIMetadataTag const tag = pixel.getDataType() == LTIDataType::Uint8 ? LTI_METADATA_TAG_IMAGE__NO_DATA_VALUE
                                                                          : LTI_METADATA_TAG_IMAGE__DEFAULT_DATA_VALUE;
    return storePixel(mDatabase, tag, pixel);
}

// The sample type the pixel already has takes part in the choice of tag, so the pixel must be set
// up with its type and bands before the call.
LT_STATUS LTIMetadataAcc::getBackgroundValue(LTIPixel& pixel) const
{
    // A DEFAULT_DATA_VALUE record wins for every sample type. NO_DATA_VALUE is read only for a
    // Uint8 pixel when no default record exists.
    bool const useDefault =
        mDatabase.has(LTI_METADATA_TAG_IMAGE__DEFAULT_DATA_VALUE) || pixel.getDataType() != LTIDataType::Uint8;
    return readPixel(mDatabase,
                     useDefault ? LTI_METADATA_TAG_IMAGE__DEFAULT_DATA_VALUE : LTI_METADATA_TAG_IMAGE__NO_DATA_VALUE,
                     pixel);
}

// The no-data pixel is kept under TRANSPARENT_DATA_VALUE for all sample types; NO_DATA_VALUE holds
// the Uint8 background.
LT_STATUS LTIMetadataAcc::setNoDataValue(LTIPixel const& pixel)
{
    return storePixel(mDatabase, LTI_METADATA_TAG_IMAGE__TRANSPARENT_DATA_VALUE, pixel);
}

LT_STATUS LTIMetadataAcc::getNoDataValue(LTIPixel& pixel) const
{
    return readPixel(mDatabase, LTI_METADATA_TAG_IMAGE__TRANSPARENT_DATA_VALUE, pixel);
}

LT_STATUS LTIMetadataAcc::set_input_lut(LTIPixelLookupTable const& table)
{
    void const* entries = table.getTableEntries();
    // Only three-band tables of Uint8 entries are stored; a null entry pointer is refused in the
    // same way.
    if (table.getDataType() != LTIDataType::Uint8 || table.getNumBands() != 3 || entries == nullptr)
        return LT_STS_NoMetadataEncoding;
    // Bands are the first dimension and table entries the second: a table of size 256 gives {3,
    // 256}, or 768 one-byte values.
    unsigned int const dims[2] = {table.getNumBands(), table.getTableSize()};
    try {
        return replace(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__INPUT_LUT, LTI_METADATA_DATATYPE_UINT8, entries, 2, dims));
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS LTIMetadataAcc::get_input_lut(LTIPixelLookupTable*&) const
{
    return LT_STS_Failure;
}

// Returns 0 when all thirteen tags are present in both databases with equal type, shape and
// content, otherwise 1; the result gives no ordering. A tag that is absent counts as a difference
// even if neither database has it.
int LTIMetadataAcc::compare_geo_tags(LTIMetadataDatabase const& a, LTIMetadataDatabase const& b)
{
    static LTIMetadataTag const tags[] = {
        LTI_METADATA_TAG_IMAGE__X_RESOLUTION,     LTI_METADATA_TAG_IMAGE__Y_RESOLUTION,
        LTI_METADATA_TAG_IMAGE__Z_RESOLUTION,     LTI_METADATA_TAG_IMAGE__HORIZONTAL_UNITS,
        LTI_METADATA_TAG_IMAGE__VERTICAL_UNITS,   LTI_METADATA_TAG_IMAGE__Z_UNITS,
        LTI_METADATA_TAG_IMAGE__DATA_TYPE,        LTI_METADATA_TAG_IMAGE__BITS_PER_SAMPLE,
        LTI_METADATA_TAG_GEO__HORIZONTAL_DATUM,   LTI_METADATA_TAG_GEO__HORIZONTAL_COORDSYSTEMZONE,
        LTI_METADATA_TAG_GEO__ModelTypeGeoKey,    LTI_METADATA_TAG_GEO__ProjectedCSTypeGeoKey,
        LTI_METADATA_TAG_GEO__PCSCitationGeoKey,
    };
    for (LTIMetadataTag const tag : tags) {
        LTIMetadataRecord const* ra = nullptr;
        LTIMetadataRecord const* rb = nullptr;
        if (a.get(tag, ra) != LT_STS_Success || b.get(tag, rb) != LT_STS_Success)
            return 1;
        // The dimension counts must be equal before the shapes are compared: numDims is filled by
        // both calls below, and std::equal reads that many entries from each side.
        if (ra->getDataType() != rb->getDataType() || ra->getNumDims() != rb->getNumDims())
            return 1;
        unsigned int numDims = 0;
        unsigned int const* dimsA = nullptr;
        unsigned int const* dimsB = nullptr;
        void const* dataA = ra->getArrayData(numDims, dimsA);
        void const* dataB = rb->getArrayData(numDims, dimsB);
        if (!std::equal(dimsA, dimsA + numDims, dimsB))
            return 1;
        // With type and shape equal, the value count of one record holds for the other too.
        unsigned long long const count = ra->getNumValues();
        // The values of an ASCII record are pointers, so the texts must be compared; comparing
        // bytes would compare addresses and find equal texts different.
        if (ra->getDataType() == LTI_METADATA_DATATYPE_ASCII) {
            auto const* textA = static_cast<char const* const*>(dataA);
            auto const* textB = static_cast<char const* const*>(dataB);
            for (unsigned long long i = 0; i < count; ++i)
                if (std::strcmp(textA[i], textB[i]) != 0)
                    return 1;
        } else {
            // Other types are compared bit by bit, without tolerance. For floating point this
            // means that 0.0 and -0.0 differ.
            std::size_t const bytes =
                static_cast<std::size_t>(count * LTIMetadataUtils::getBytesPerValue(ra->getDataType()));
            // Empty records are equal here, and memcmp is kept from being called on data that may
            // be null.
            if (bytes > 0 && std::memcmp(dataA, dataB, bytes) != 0)
                return 1;
        }
    }
    return 0;
}

// Spreads one region over several records named by RoiName and stops at the first failure. The
// points, method and magnification are always rewritten. A null overlay or text leaves its
// existing record alone, which lets a caller change the points without knowing the rest.
LT_STATUS LTIMetadataAcc::set_roi(unsigned short n, double const* xs, double const* ys, unsigned int count,
                                  double magnification, ROIEncodingMethod method, double weight, char const* overlay,
                                  int layer, char const* name, char const* comment, char const* url)
{
    if (count == 0)
        return LT_STS_Failure;
    if (xs == nullptr || ys == nullptr)
        return LT_STS_BadParam;
    // Backing store for an unnamed method's text; it must outlive the set_string call that
    // receives methodText's result.
    char unknown[32];
    LT_STATUS status = set_double(RoiName(n, "REGION::X").c_str(), xs, count);
    if (status == LT_STS_Success)
        status = set_double(RoiName(n, "REGION::Y").c_str(), ys, count);
    if (status == LT_STS_Success)
        status = set_string(RoiName(n, "METHOD").c_str(), methodText(method, unknown));
    if (status == LT_STS_Success)
        status = set_double(RoiName(n, "MAGNIFICATION").c_str(), magnification);
    // The weight has a meaning only for ROI_WEIGHT; get_roi correspondingly requires the record
    // for that method alone.
    if (status == LT_STS_Success && method == ROI_WEIGHT)
        status = set_double(RoiName(n, "WEIGHT").c_str(), weight);
    if (status == LT_STS_Success && overlay != nullptr) {
        status = set_string(RoiName(n, "REGION::VECTOROVERLAY").c_str(), overlay);
        // A layer of -1 stands for none and is not written. Without an overlay the layer is
        // ignored altogether.
        if (status == LT_STS_Success && layer != -1)
            status = set_sint32(RoiName(n, "REGION::VECTOROVERLAY_LAYER").c_str(), layer);
    }
    if (status == LT_STS_Success)
        status = setOptionalText(*this, mDatabase, RoiName(n, "NAME").c_str(), name);
    if (status == LT_STS_Success)
        status = setOptionalText(*this, mDatabase, RoiName(n, "COMMENT").c_str(), comment);
    if (status == LT_STS_Success)
        status = setOptionalText(*this, mDatabase, RoiName(n, "URL").c_str(), url);
    return status;
}

// Stores the scene as four corners in the order upper left, upper right, lower left, lower right,
// not as a walk round the outline. The scene form of get_roi recognises a rectangle by this order.
// A scene from (10, 20) to (30, 50) gives xs {10, 30, 10, 30} and ys {20, 20, 50, 50}.
LT_STATUS LTIMetadataAcc::set_roi(unsigned short n, LTIScene const& scene, ROIEncodingMethod method, double weight,
                                  char const* overlay, int layer, char const* name, char const* comment,
                                  char const* url)
{
    double const xs[4] = {scene.getUpperLeftX(), scene.getUpperRightX(), scene.getLowerLeftX(),
                          scene.getLowerRightX()};
    double const ys[4] = {scene.getUpperLeftY(), scene.getUpperRightY(), scene.getLowerLeftY(),
                          scene.getLowerRightY()};
    return set_roi(n, xs, ys, 4, scene.getMag(), method, weight, overlay, layer, name, comment, url);
}

// Requires the points, method and magnification; the remaining records may be missing. The point
// arrays and texts belong to the records and are valid only until those are replaced. Null for
// overlay, name, comment or url means not wanted. A missing text leaves the caller's pointer as it
// was, so it should be initialised first.
LT_STATUS LTIMetadataAcc::get_roi(unsigned short n, double const*& xs, double const*& ys, unsigned int& count,
                                  double& magnification, ROIEncodingMethod& method, double& weight,
                                  char const** overlay, int& layer, char const** name, char const** comment,
                                  char const** url) const
{
    double const* x = nullptr;
    double const* y = nullptr;
    unsigned int xCount = 0;
    unsigned int yCount = 0;
    LT_STATUS status = get_double(RoiName(n, "REGION::X").c_str(), x, xCount);
    if (status != LT_STS_Success)
        return status;
    status = get_double(RoiName(n, "REGION::Y").c_str(), y, yCount);
    if (status != LT_STS_Success)
        return status;
    // Points are read in pairs up to the shorter record.
    if (x == nullptr || y == nullptr)
        return LT_STS_MetadataTypeMismatch;
    xs = x;
    ys = y;
    count = std::min(xCount, yCount);

    char const* text = nullptr;
    status = get_string(RoiName(n, "METHOD").c_str(), text);
    if (status != LT_STS_Success)
        return status;
    // Text that matches no method is not an error; the region is returned with ROI_UNKNOWN.
    method = methodOf(text);
    magnification = 1.0;
    status = get_double(RoiName(n, "MAGNIFICATION").c_str(), magnification);
    if (status != LT_STS_Success)
        return status;
    weight = 0.0;
    status = get_double(RoiName(n, "WEIGHT").c_str(), weight);
    // For methods other than ROI_WEIGHT a missing weight is accepted and stays 0.0. A weight
    // record that exists but cannot be read as a double fails for every method.
    if (status != LT_STS_Success && (method == ROI_WEIGHT || status != LT_STS_MetadataNoRecord))
        return status;

    if (overlay != nullptr) {
        status = optional(get_string(RoiName(n, "REGION::VECTOROVERLAY").c_str(), *overlay));
        if (status != LT_STS_Success)
            return status;
        // The layer is both input and output: -1 on entry means that it is not wanted. Otherwise
        // it is reset to -1 first, so an overlay without a layer record reports -1 instead of the
        // caller's old value.
        if (layer != -1) {
            layer = -1;
            status = optional(get_sint32(RoiName(n, "REGION::VECTOROVERLAY_LAYER").c_str(), layer));
            if (status != LT_STS_Success)
                return status;
        }
    }
    if (name != nullptr && (status = optional(get_string(RoiName(n, "NAME").c_str(), *name))) != LT_STS_Success)
        return status;
    if (comment != nullptr &&
        (status = optional(get_string(RoiName(n, "COMMENT").c_str(), *comment))) != LT_STS_Success)
        return status;
    if (url != nullptr && (status = optional(get_string(RoiName(n, "URL").c_str(), *url))) != LT_STS_Success)
        return status;
    return LT_STS_Success;
}

// Reads the points through the other overload and reduces them to a scene. For points that are not
// a rectangle in the expected corner order, the scene is their bounding box and the status
// LT_STS_RoiNotRectangle, so that status still comes with a filled scene.
LT_STATUS LTIMetadataAcc::get_roi(unsigned short n, LTIScene& scene, ROIEncodingMethod& method, double& weight,
                                  char const** overlay, int& layer, char const** name, char const** comment,
                                  char const** url) const
{
    double const* xs = nullptr;
    double const* ys = nullptr;
    unsigned int count = 0;
    double magnification = 1.0;
    LT_STATUS const status =
        get_roi(n, xs, ys, count, magnification, method, weight, overlay, layer, name, comment, url);
    if (status != LT_STS_Success)
        return status;
    // Matches the corner order that the scene form of set_roi writes. With xs {10, 30, 10, 30} and
    // ys {20, 20, 50, 50} the scene starts at (10, 20) and is 20 wide and 30 high. The same
    // corners listed round the outline do not match and end up as a bounding box.
    if (count == 4 && xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3]) {
        scene = LTIScene(xs[0], ys[0], xs[1] - xs[0], ys[2] - ys[0], magnification);
        return LT_STS_Success;
    }
    // Without points there is no xs[0] to start the bounding box from, so an empty scene is
    // returned.
    if (count == 0) {
        scene = LTIScene(0, 0, 0, 0, magnification);
        return LT_STS_RoiNotRectangle;
    }
    double minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
    for (unsigned int i = 1; i < count; ++i) {
        minX = std::min(minX, xs[i]);
        maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]);
        maxY = std::max(maxY, ys[i]);
    }
    scene = LTIScene(minX, minY, maxX - minX, maxY - minY, magnification);
    return LT_STS_RoiNotRectangle;
}

// Stores the scene under the lowest number at which get_roi does not read a region: with regions
// 0, 1 and 3 present it becomes region 2. Every attempt reads the records afresh, so the cost
// grows with the number of regions.
LT_STATUS LTIMetadataAcc::add_roi(unsigned short& n, LTIScene const& scene, ROIEncodingMethod method, double weight,
                                  char const* overlay, int layer, char const* name, char const* comment,
                                  char const* url)
{
    for (unsigned int i = 0; i <= kMaxRoiIndex; ++i) {
        auto const index = static_cast<unsigned short>(i);
        LTIScene existing;
        ROIEncodingMethod existingMethod = ROI_UNKNOWN;
        double existingWeight = 0;
        int existingLayer = -1;
        // The null pointers and the layer of -1 skip the overlay and text records, which do not
        // matter for whether the number is taken.
        LT_STATUS const status = get_roi(index, existing, existingMethod, existingWeight, nullptr, existingLayer,
                                         nullptr, nullptr, nullptr);
        // A region of another shape occupies its number just as a rectangular one does.
        if (status == LT_STS_Success || status == LT_STS_RoiNotRectangle)
            continue;
        // Set before the region is stored, so n has changed even when set_roi then fails.
        n = index;
        return set_roi(index, scene, method, weight, overlay, layer, name, comment, url);
    }
    // Reached only when all 65536 numbers are in use.
    return LT_STS_Failure;
}

// Limits the points of each region to the scene and makes them relative to its upper left corner.
// Regions are visited from 0 upwards, and the first number that get_roi cannot read ends the walk
// with success, so regions are expected to be numbered without gaps.
LT_STATUS LTIMetadataAcc::crop_roi(LTIScene const& scene)
{
    double const left = scene.getUpperLeftX();
    double const top = scene.getUpperLeftY();
    double const right = scene.getLowerRightX();
    double const bottom = scene.getLowerRightY();
    // Limits v to the range and shifts it so that low becomes 0. With low 100 and high 300, 50
    // gives 0, 250 gives 150 and 400 gives 200. It needs low <= high, which for y means that the
    // scene's top value must not exceed its bottom value.
    auto clamp = [](double v, double low, double high) { return v < low ? 0.0 : v > high ? high - low : v - low; };
    for (unsigned int i = 0; i <= kMaxRoiIndex; ++i) {
        auto const n = static_cast<unsigned short>(i);
        double const* xs = nullptr;
        double const* ys = nullptr;
        unsigned int count = 0;
        double magnification = 1.0;
        ROIEncodingMethod method = ROI_UNKNOWN;
        double weight = 0;
        int layer = -1;
        if (get_roi(n, xs, ys, count, magnification, method, weight, nullptr, layer, nullptr, nullptr, nullptr) !=
            LT_STS_Success)
            return LT_STS_Success;
        // The new points are built in separate arrays, since xs and ys are read-only views of the
        // stored ones; nothrow lets a lack of memory come back as a status.
        std::unique_ptr<double[]> newXs(new (std::nothrow) double[count]);
        std::unique_ptr<double[]> newYs(new (std::nothrow) double[count]);
        if (newXs == nullptr || newYs == nullptr)
            return LT_STS_OutOfMemory;
        bool changed = false;
        for (unsigned int k = 0; k < count; ++k) {
            newXs[k] = clamp(xs[k], left, right);
            newYs[k] = clamp(ys[k], top, bottom);
            changed = changed || newXs[k] != xs[k] || newYs[k] != ys[k];
        }
        // A region whose points all keep their values is not rewritten. That takes more than lying
        // inside the scene: any non-zero shift by the scene's origin changes them too.
        if (changed) {
            // xs and ys point into the records that the store replaces.
            LT_STATUS const status = set_roi(n, newXs.get(), newYs.get(), count, magnification, method, weight,
                                             nullptr, -1, nullptr, nullptr, nullptr);
            if (status != LT_STS_Success)
                return status;
        }
    }
    return LT_STS_Success;
}

// Returns the distinct region numbers in the order in which the database first lists them,
// unsorted: records of regions 5, 2, 5 give {5, 2}. The array comes from new[] and passes to the
// caller, who releases it with delete[]. Without regions the result is null, 0 and success.
LT_STATUS LTIMetadataAcc::get_roi_indices(unsigned short*& indices, unsigned int& count) const
{
    indices = nullptr;
    count = 0;
    unsigned int const records = mDatabase.getIndexCount();
    // The number of each record of a region, -1 for the others.
    std::unique_ptr<long[]> numbers(new (std::nothrow) long[records == 0 ? 1 : records]);
    if (numbers == nullptr)
        return LT_STS_RoiIndicesMemory;
    long largest = -1;
    for (unsigned int i = 0; i < records; ++i) {
        // Set before the tests, so that a record skipped by either continue below is already
        // marked as not belonging to a region.
        numbers[i] = -1;
        LTIMetadataRecord const* record = nullptr;
        if (mDatabase.getDataByIndex(i, record) != LT_STS_Success ||
            std::strncmp(record->getTagName(), kRoiPrefix, kRoiPrefixLength) != 0)
            continue;
        // A name without a number there counts as region 0.
        long const number = std::strtol(record->getTagName() + kRoiPrefixLength, nullptr, 10);
        // Keeps the number within unsigned short for the cast below, and bounds the size of the
        // seen array; a name with 70000 is skipped.
        if (number < 0 || number > static_cast<long>(kMaxRoiIndex))
            continue;
        numbers[i] = number;
        largest = std::max(largest, number);
    }
    // Without any region there is nothing to allocate, and the outputs already hold null and 0.
    if (largest < 0)
        return LT_STS_Success;
    // One flag for each number from 0 to largest, hence the + 1; the trailing parentheses set them
    // all to false.
    std::unique_ptr<bool[]> seen(new (std::nothrow) bool[static_cast<std::size_t>(largest) + 1]());
    if (seen == nullptr)
        return LT_STS_RoiIndicesMemory;
    unsigned int distinct = 0;
    // A region has several records, so its number recurs. This first pass only counts distinct
    // numbers, to size the array exactly.
    for (unsigned int i = 0; i < records; ++i)
        if (numbers[i] >= 0 && !seen[numbers[i]]) {
            seen[numbers[i]] = true;
            ++distinct;
        }
    auto* list = new (std::nothrow) unsigned short[distinct];
    if (list == nullptr)
        return LT_STS_RoiIndicesMemory;
    // The flags are cleared so that the second pass accepts the same first occurrences as the
    // counting pass; k therefore ends at distinct and every slot of the list is filled.
    std::fill(seen.get(), seen.get() + largest + 1, false);
    unsigned int k = 0;
    for (unsigned int i = 0; i < records; ++i)
        if (numbers[i] >= 0 && !seen[numbers[i]]) {
            seen[numbers[i]] = true;
            list[k++] = static_cast<unsigned short>(numbers[i]);
        }
    // The outputs are assigned only once everything has succeeded; each failure above leaves them
    // at null and 0.
    indices = list;
    count = distinct;
    return LT_STS_Success;
}

// Fills a pixel from the vector record under the tag, band by band. The pixel's own type and band
// count decide how the bytes are read, so it must be set up beforehand.
LT_STATUS readPixel(LTIMetadataDatabase const& database, LTIMetadataTag tag, LTIPixel& pixel)
{
    LTIMetadataRecord const* record = nullptr;
    LT_STATUS const status = database.get(tag, record);
    if (status != LT_STS_Success)
        return status;
    unsigned int count = 0;
    void const* data = record->getVectorData(count);
    if (data == nullptr)
        return LT_STS_MetadataPixelNotVector;
    unsigned short const bands = pixel.getNumBands();
    // With fewer values than bands the pixel is left as it was and the status is success; surplus
    // values are ignored.
    if (count < bands)
        return LT_STS_Success;
    // Only these five sample types are filled in; for others the pixel stays unchanged and the
    // status is success.
    switch (pixel.getDataType()) {
    case LTIDataType::Uint8:
    case LTIDataType::Sint8:
    case LTIDataType::Uint16:
    case LTIDataType::Sint16:
    case LTIDataType::Float32: break;
    default: return LT_STS_Success;
    }
    // The width of the first sample is used for all bands. A three-band Uint16 pixel needs 6
    // bytes, so a record of three Uint8 values, 3 bytes, is refused below. The sizes are
    // multiplied in 64 bits so that a large count cannot wrap round and pass the test.
    unsigned int const width = pixel.getSample(0).getNumBytes();
    // Values are read in the pixel's own width; a record of narrower values does not hold them.
    if (record->getDataType() == LTI_METADATA_DATATYPE_ASCII ||
        static_cast<unsigned long long>(count) * LTIMetadataUtils::getBytesPerValue(record->getDataType()) <
            static_cast<unsigned long long>(bands) * width)
        return LT_STS_MetadataTypeMismatch;
    auto const* bytes = static_cast<unsigned char const*>(data);
    // Band b starts at byte b x width: for two-byte samples, band 2 is read from byte 4. The test
    // above ensures that the last band ends within the record.
    for (unsigned short b = 0; b < bands; ++b)
        pixel.setSampleValueAddr(b, bytes + static_cast<std::size_t>(b) * width);
    return LT_STS_Success;
}

// Packs the samples of all bands one after the other, without padding, as storePixel needs for a
// vector record. The caller owns the result and releases it with delete[]; null means that memory
// ran out.
unsigned char* getPixelData(LTIPixel const& pixel)
{
    auto* data = new (std::nothrow) unsigned char[pixel.getNumBytes()];
    if (data == nullptr)
        return nullptr;
    // A separate write position, because data must keep pointing to the start for the return. The
    // loop relies on getNumBytes being at least the sum of the sample sizes: three Uint16 bands go
    // to offsets 0, 2 and 4 and need 6 bytes.
    unsigned char* at = data;
    for (unsigned short b = 0; b < pixel.getNumBands(); ++b) {
        unsigned int const bytes = pixel.getSample(b).getNumBytes();
        std::memcpy(at, pixel.getSampleValueAddr(b), bytes);
        at += bytes;
    }
    return data;
}

} // namespace DororoDire
