// The translation between GeoTIFF georeference (TIFF tags and GeoTIFF keys) and MrSID image metadata.
// libgeotiff's private header defines names of GDAL's own: no GDAL header may join it here.
#include "mrsid/lti_geoTIFFMetadata.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_geoMetadataLock.h"
#include "mrsid/lti_geoMetadataUtils.h"
#include "mrsid/lti_geoTIFFDefinitionHooks.h"
#include "mrsid/lti_geoTIFFDirectory.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataRecord.h"

#include <geotiff/geo_normalize.h>
#include <geotiff/geo_tiffp.h>
#include <geotiff/geotiff.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace DororoDire {

namespace {

unsigned short const kPixelScale = 33550;
unsigned short const kIntergraphMatrix = 33920;
unsigned short const kTiePoints = 33922;
unsigned short const kTransformation = 34264;
unsigned short const kKeyDirectory = 34735;
unsigned short const kDoubleParams = 34736;
unsigned short const kAsciiParams = 34737;

unsigned short const kTiffShort = 3;
unsigned short const kTiffLong = 4;
unsigned short const kTiffRational = 5;
unsigned short const kTiffAscii = 2;
unsigned short const kTiffDouble = 12;

char const kNumPrefix[] = "GEOTIFF_NUM::";
char const kCharPrefix[] = "GEOTIFF_CHAR::";
// sizeof counts the terminating zero, which is taken off so that only the visible characters are
// compared: 13 for this prefix.
std::size_t const kNumPrefixLength = sizeof kNumPrefix - 1;
std::size_t const kCharPrefixLength = sizeof kCharPrefix - 1;

bool startsWith(char const* name, char const* prefix, std::size_t length)
{
    return name != nullptr && std::strncmp(name, prefix, length) == 0;
}

bool isKeyRecordName(char const* name)
{
    return startsWith(name, kNumPrefix, kNumPrefixLength) || startsWith(name, kCharPrefix, kCharPrefixLength);
}

// The TIFF type a tag's values are kept in, 0 for a tag outside the georeference and keys.
unsigned short tiffTypeOf(unsigned short tag)
{
    // Tag 33920 is not listed, so libgeotiff's get and set both answer 0 for it, as for any other
    // tag that falls to the default.
    switch (tag) {
    case kPixelScale:
    case kTiePoints:
    case kTransformation:
    case kDoubleParams:
        return kTiffDouble;
    case kKeyDirectory:
        return kTiffShort;
    case kAsciiParams:
        return kTiffAscii;
    default:
        return 0;
    }
}

// The doubles of an entry when it is a DOUBLE entry of at least `least` values, else null.
double const* doublesOf(IFD const& ifd, unsigned short tag, unsigned int least, unsigned int& count)
{
    // `least` lets a caller index that many values without further tests. `count` is written only
    // on success.
    IFD::Entry const* entry = ifd.findEntry(tag);
    if (entry == nullptr || entry->type != kTiffDouble || entry->count < least || entry->data == nullptr)
        return nullptr;
    count = entry->count;
    return static_cast<double const*>(entry->data);
}

// The raster type key as the records hold it; 1 when absent.
unsigned short rasterType(LTIMetadataDatabase const& database)
{
    // The accessor wants a database it could change. Only getters are called through it here, so
    // the cast does not break the const promise.
    LTIMetadataAcc const acc(const_cast<LTIMetadataDatabase&>(database));
    // 1 means that a pixel is an area, so positions refer to its corner, and this is also the
    // answer when no record can be read.
    unsigned short type = 1;
    unsigned short value = 0;
    if (acc.get_uint16("GEOTIFF_NUM::1025", value) == LT_STS_Success)
        type = value;
    // This is the name loadMetadata gives the key. It is looked up second, so it wins when both
    // names are present.
    if (acc.get_uint16("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", value) == LT_STS_Success)
        type = value;
    return type;
}

void addEntry(IFD& ifd, unsigned short tag, unsigned short type, unsigned int count, void const* data)
{
    ifd.addEntry(new IFD::Entry(tag, type, count, data));
}

// libgeotiff's tag access, over an IFD.
int getField(tiff_t* tif, pinfo_t tag, int* count, void* value)
{
    // `tif` is really the IFD that myGTIFNew gave to libgeotiff, which passes it back untouched.
    // `value` is the address of the library's pointer and is written only when the tag was found.
    void* values = nullptr;
    int const found = LTIGeoTIFFMetadata::myGTIFGetField(*reinterpret_cast<IFD*>(tif), tag, *count, values);
    if (found)
        *static_cast<void**>(value) = values;
    return found;
}

int setField(tiff_t* tif, pinfo_t tag, int count, void* value)
{
    // myGTIFSetField returns a nonzero status when memory runs out, which libgeotiff would take
    // for success. Only an exact 1 is passed on as such.
    return LTIGeoTIFFMetadata::myGTIFSetField(*reinterpret_cast<IFD*>(tif), tag, count, value) == 1 ? 1 : 0;
}

tagtype_t tagType(tiff_t* tif, pinfo_t tag)
{
    return static_cast<tagtype_t>(LTIGeoTIFFMetadata::myGTIFTagType(*reinterpret_cast<IFD*>(tif), tag));
}

// A key directory libgeotiff can read without trusting it: every key inside its parameter
// entry, and no more keys claimed than the entry holds.
bool keyDirectoryReadable(IFD const& ifd)
{
    IFD::Entry const* directory = ifd.findEntry(kKeyDirectory);
    // An IFD without keys is acceptable: putWKT starts from one and fills it.
    if (directory == nullptr)
        return true;
    if (directory->type != kTiffShort || directory->count < 4)
        return false;
    auto const* shorts = static_cast<unsigned short const*>(directory->data);
    // The claim is tested here because GeoTIFFDirectory::load would quietly cut it down, while
    // libgeotiff reads the raw header itself. With 11 shorts there is room for one key, so a claim
    // of 2 is refused.
    if (shorts[3] > directory->count / 4 - 1)
        return false;
    // The keys are loaded only for the checks made on the way and are then dropped. Running out of
    // memory makes the directory count as unreadable too.
    GeoTIFFDirectory keys;
    return keys.load(ifd) == LT_STS_Success;
}

// The 32-bit numerator of a TIFF rational, clamped where the value does not fit.
unsigned int numerator(double v)
{
    // Adding a half and cutting off the fraction rounds halves upwards: 2.5 gives 3.
    double const rounded = std::trunc(v + 0.5);
    // Written as a negation so that NaN, for which every ordered comparison is false, gives 0 as
    // well. Both limits must come before the cast, which is undefined for a double outside the
    // target range.
    if (!(rounded > 0.0))
        return 0;
    if (rounded >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<unsigned int>(rounded);
}

void rational(double v, unsigned int out[2])
{
    // The value and the denominator grow together by 8, a power of two, so the scaling loses no
    // bits. For 30 it stops after 8 steps at 503316480 / 16777216. A value still below 2^28 before
    // its last step ends below 2^31, which fits the numerator. Zero and negative values give 0 /
    // 1, and values from 2^28 up keep the denominator 1.
    double d = 1.0;
    if (v > 0.0 && v < 268435456.0) {
        while (v < 268435456.0 && d < 1073741824.0) {
            v *= 8.0;
            d *= 8.0;
        }
    }
    out[0] = numerator(v);
    out[1] = static_cast<unsigned int>(d);
}

bool position32(LTIOStreamInf& stream, unsigned int& position)
{
    // TIFF offsets have 32 bits, so a stream position that does not fit is reported as a failure,
    // not cut short.
    long long const here = stream.tell();
    if (here < 0 || here > 0xFFFFFFFFll)
        return false;
    position = static_cast<unsigned int>(here);
    return true;
}

LT_STATUS seekTo(LTIOStreamInf& stream, long long position)
{
    if (stream.seek(position, LTIO_SEEK_DIR_BEG) == LT_STS_Success)
        return LT_STS_Success;
    // The stream's own error is preferred. When it reports none, a write error stands in, so that
    // a failed seek never looks like success to the caller.
    LT_STATUS const status = stream.getLastError();
    return status != LT_STS_Success ? status : LT_STS_TiffDirWrite;
}

bool writeLE(LTIOStreamInf& stream, unsigned int value, unsigned int size)
{
    // `size` may be 4 at most. The low byte goes first whatever the host's order: 42 in two bytes
    // is written as 2A 00.
    unsigned char bytes[4];
    for (unsigned int i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return stream.write(bytes, size) == size;
}

LT_STATUS writeEntries(IFD const& ifd, LTIOStreamInf& stream, bool swap)
{
    // The loop ends at the null that getEntry gives past the last entry.
    for (unsigned int i = 0; IFD::Entry const* entry = ifd.getEntry(i); ++i) {
        LT_STATUS const status = entry->writeEntry(stream, swap);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

} // namespace

bool LTIGeoTIFFMetadata::hasGeoTIFFTags(IFD const& ifd)
{
    // Only presence counts, not type or content. Tag 33920 is enough for a yes here, though
    // loadMetadata takes no georeference from it.
    for (unsigned short tag :
         {kPixelScale, kIntergraphMatrix, kTiePoints, kTransformation, kKeyDirectory, kDoubleParams, kAsciiParams})
        if (ifd.findEntry(tag) != nullptr)
            return true;
    return false;
}

bool LTIGeoTIFFMetadata::hasGeoTIFFTags(LTIMetadataDatabase const& database)
{
    for (unsigned int i = 0; i < database.getIndexCount(); ++i) {
        LTIMetadataRecord const* record = nullptr;
        if (database.getDataByIndex(i, record) != LT_STS_Success || record == nullptr)
            return false;
        // Only key records count. A database with just an origin and resolutions gives false.
        if (isKeyRecordName(record->getTagName()))
            return true;
    }
    return false;
}

LT_STATUS LTIGeoTIFFMetadata::removeGeoTIFFTags(LTIMetadataDatabase& database)
{
    // Going from the back means that a removal shifts only records already visited. The test
    // before the decrement also ends the unsigned loop at once for an empty database.
    for (unsigned int i = database.getIndexCount(); i-- > 0;) {
        LTIMetadataRecord const* record = nullptr;
        LT_STATUS status = database.getDataByIndex(i, record);
        if (status != LT_STS_Success)
            return status;
        if (record == nullptr || !isKeyRecordName(record->getTagName()))
            continue;
        // The name dies with the record.
        std::string const name = record->getTagName();
        status = database.remove(name.c_str());
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS LTIGeoTIFFMetadata::loadMetadata(IFD const& ifd, LTIMetadataDatabase& database)
{
    GeoTIFFDirectory keys;
    // A directory that is malformed part way adds nothing: the keys read before the fault go away
    // with the local list, before any record is made.
    LT_STATUS status = keys.load(ifd);
    if (status != LT_STS_Success)
        return status;

    try {
        for (unsigned int i = 0; GeoTIFFDirectory::GeoKey const* key = keys.getGeoKey(i); ++i) {
            if (key->count == 0 || key->data == nullptr)
                continue;
            std::string keyName, valueName;
            {
                // libgeotiff names unknown keys and values in buffers of its own.
                LTIGeoMetadataLock lock;
                // The lock covers only the two name lookups. Both results are copied into strings
                // inside this block, since another thread could overwrite the library's buffers
                // once it ends.
                if (lock.status() != LT_STS_Success)
                    return lock.status();
                char const* name = GTIFKeyName(static_cast<geokey_t>(key->id));
                keyName = name != nullptr ? name : "";
                // Only a single SHORT can be an enumerated code with a name, so the others leave
                // the value name empty.
                if (key->type == kTiffShort && key->count == 1) {
                    unsigned short value = 0;
                    std::memcpy(&value, key->data, sizeof value);
                    char const* text = GTIFValueName(static_cast<geokey_t>(key->id), value);
                    valueName = text != nullptr ? text : "";
                }
            }
            // The 8 covers the longest id, 65535, with five digits, then the second "::" and the
            // terminating zero.
            std::vector<char> recordName(kNumPrefixLength + 8 + keyName.size());
            std::snprintf(recordName.data(), recordName.size(), "GEOTIFF_NUM::%d::%s", key->id, keyName.c_str());
            if (key->type == kTiffAscii) {
                // strnlen stops at the first zero but not beyond the key's own bytes, so a text
                // without a terminator is read no further than its count.
                std::string const text(reinterpret_cast<char const*>(key->data),
                                       strnlen(reinterpret_cast<char const*>(key->data), key->count));
                char const* strings[1] = {text.c_str()};
                status = database.add(LTIMetadataRecord(recordName.data(), LTI_METADATA_DATATYPE_ASCII, strings));
            } else if (key->type == kTiffShort) {
                status = database.add(
                    LTIMetadataRecord(recordName.data(), LTI_METADATA_DATATYPE_UINT16, key->data, key->count));
                // A single SHORT gets a second, readable record. Key 1025 with value 1 gives the
                // number under GEOTIFF_NUM::1025::GTRasterTypeGeoKey and the name of that value
                // under GEOTIFF_CHAR::GTRasterTypeGeoKey.
                if (status == LT_STS_Success && key->count == 1) {
                    std::string const charName = kCharPrefix + keyName;
                    char const* strings[1] = {valueName.c_str()};
                    status = database.add(LTIMetadataRecord(charName.c_str(), LTI_METADATA_DATATYPE_ASCII, strings));
                }
            } else if (key->type == kTiffDouble) {
                status = database.add(
                    LTIMetadataRecord(recordName.data(), LTI_METADATA_DATATYPE_FLOAT64, key->data, key->count));
            }
            if (status != LT_STS_Success)
                return status;
        }
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }

    double x = 0, y = 0, xRes = 0, yRes = 0, xRot = 0, yRot = 0;
    unsigned int count = 0;
    // Two values are enough, as the vertical scale is not used. A scale of zero on either axis
    // falls through to the matrix.
    double const* scale = doublesOf(ifd, kPixelScale, 2, count);
    if (scale != nullptr && scale[0] != 0.0 && scale[1] != 0.0) {
        xRes = scale[0];
        // Rows run downwards while y grows upwards, so the step per row is made negative whatever
        // sign the file has.
        yRes = -std::fabs(scale[1]);
        // A scale without a tie point gives no origin. The load then succeeds with the key records
        // alone.
        double const* tie = doublesOf(ifd, kTiePoints, 6, count);
        if (tie == nullptr)
            return LT_STS_Success;
        // The tie point fixes one pixel position, and this steps back from it to pixel 0,0. With
        // pixel 10,20 at 500,1000 and a scale of 2, x is 500 - 2 * 10 = 480 and y is 1000 + 2 * 20
        // = 1040.
        x = tie[3] - xRes * tie[0];
        y = tie[4] - yRes * tie[1];
    } else {
        double const* m = doublesOf(ifd, kTransformation, 16, count);
        if (m == nullptr || count != 16)
            return LT_STS_Success;
        // The matrix is stored by rows: x = m[0] * column + m[1] * row + m[3], and y likewise from
        // m[4], m[5] and m[7]. The depth terms are ignored.
        xRes = m[0];
        xRot = m[1];
        x = m[3];
        yRot = m[4];
        yRes = m[5];
        y = m[7];
    }
    // From the corner of the upper-left pixel to its centre, along both pixel axes.
    if (rasterType(database) == 1) {
        x += (xRes + xRot) / 2;
        y += (yRot + yRes) / 2;
    }
    char* wkt = nullptr;
    // The status is not needed: on failure `wkt` is null, and the position and resolution are
    // still written.
    getWKT(ifd, wkt);
    status = LTIGeoCoord(x, y, xRes, yRes, xRot, yRot, wkt).writeMetadata(database);
    delete[] wkt;
    return status;
}

LT_STATUS LTIGeoTIFFMetadata::saveMetadata(LTIMetadataDatabase const& database, IFD& ifd)
{
    LTIMetadataAcc const acc(const_cast<LTIMetadataDatabase&>(database));
    try {
        // One of these records is enough to produce a georeference. The missing ones count as 0.
        if (database.has(LTI_METADATA_TAG_IMAGE__XY_ORIGIN) || database.has(LTI_METADATA_TAG_IMAGE__X_RESOLUTION) ||
            database.has(LTI_METADATA_TAG_IMAGE__Y_RESOLUTION) || database.has(LTI_METADATA_TAG_IMAGE__X_ROTATION) ||
            database.has(LTI_METADATA_TAG_IMAGE__Y_ROTATION)) {
            double x = 0, y = 0, xRes = 0, yResRecord = 0, xRot = 0, yRot = 0;
            // Values are set again after a failed read, so nothing the getter may have left in
            // them is used.
            if (acc.get_xy_origin(x, y) != LT_STS_Success)
                x = y = 0;
            if (acc.get_x_res(xRes) != LT_STS_Success)
                xRes = 0;
            if (acc.get_y_res(yResRecord) != LT_STS_Success)
                yResRecord = 0;
            if (acc.get_x_rot(xRot) != LT_STS_Success)
                xRot = 0;
            if (acc.get_y_rot(yRot) != LT_STS_Success)
                yRot = 0;
            // The record holds the resolution with the opposite sign to the step per row: a record
            // of 2 means a step of -2. The matrix needs the step, while the pixel scale below gets
            // the sign turned back.
            double const yRes = -yResRecord;
            // The reverse of the shift in loadMetadata, from the centre of the upper-left pixel
            // back to its corner: 481,1039 becomes 480,1040 for steps of 2 and -2.
            if (rasterType(database) == 1) {
                x -= (xRes + xRot) / 2;
                y -= (yRot + yRes) / 2;
            }
            // A scale and a tie point cannot express rotation, so it needs the full matrix. Just
            // one of the two forms is added.
            if (xRot != 0.0 || yRot != 0.0) {
                double const m[16] = {xRes, xRot, 0, x, yRot, yRes, 0, y, 0, 0, 0, 0, 0, 0, 0, 1};
                addEntry(ifd, kTransformation, kTiffDouble, 16, m);
            } else {
                double const scale[3] = {xRes, -yRes, 0};
                // Pixel 0,0 is tied to x,y, so reading it back needs no offset.
                double const tie[6] = {0, 0, 0, x, y, 0};
                addEntry(ifd, kPixelScale, kTiffDouble, 3, scale);
                addEntry(ifd, kTiePoints, kTiffDouble, 6, tie);
            }
        }

        GeoTIFFDirectory keys;
        for (unsigned int i = 0; i < database.getIndexCount(); ++i) {
            LTIMetadataRecord const* record = nullptr;
            if (database.getDataByIndex(i, record) != LT_STS_Success || record == nullptr)
                continue;
            char const* name = record->getTagName();
            unsigned long id = 0;
            if (startsWith(name, kNumPrefix, kNumPrefixLength)) {
                // The id is the run of digits after the prefix:
                // GEOTIFF_NUM::1025::GTRasterTypeGeoKey gives 1025. Stopping once it passes 65535
                // keeps a long run of digits from overflowing.
                for (char const* p = name + kNumPrefixLength; *p >= '0' && *p <= '9' && id <= 0xFFFFu; ++p)
                    id = id * 10 + static_cast<unsigned long>(*p - '0');
                // Beyond 16 bits it names no key.
                if (id > 0xFFFFu)
                    continue;
            } else if (std::strcmp(name, "GEO::ModelTypeGeoKey") == 0) {
                id = 1024;
            } else if (std::strcmp(name, "GEO::ProjectedCSTypeGeoKey") == 0) {
                id = 3072;
            } else if (std::strcmp(name, "GEO::PCSCitationGeoKey") == 0) {
                id = 3073;
            } else {
                continue;
            }
            unsigned long long const numValues = record->getNumValues();
            void const* values = nullptr;
            unsigned int numDims = 0;
            unsigned int const* dims = nullptr;
            values = record->getArrayData(numDims, dims);
            GeoTIFFDirectory::GeoKey* key = nullptr;
            switch (record->getDataType()) {
            case LTI_METADATA_DATATYPE_UINT16:
                // A key's count has 16 bits. Without this test the cast below would silently store
                // a shortened key.
                if (numValues > 0xFFFFu)
                    return LT_STS_Failure;
                key = new GeoTIFFDirectory::GeoKey(static_cast<unsigned short>(id), kTiffShort,
                                                   static_cast<unsigned short>(numValues), values);
                break;
            case LTI_METADATA_DATATYPE_FLOAT64:
                if (numValues > 0xFFFFu)
                    return LT_STS_Failure;
                key = new GeoTIFFDirectory::GeoKey(static_cast<unsigned short>(id), kTiffDouble,
                                                   static_cast<unsigned short>(numValues), values);
                break;
            case LTI_METADATA_DATATYPE_ASCII: {
                auto const* strings = static_cast<char const* const*>(values);
                // Only the first string of the record is used, and a record without one becomes an
                // empty text.
                char const* text = numValues > 0 && strings[0] != nullptr ? strings[0] : "";
                std::size_t const length = std::strlen(text);
                // The count includes the terminating zero, so the longest text that fits has 65534
                // characters.
                if (length + 1 > 0xFFFFu)
                    return LT_STS_Failure;
                key = new GeoTIFFDirectory::GeoKey(static_cast<unsigned short>(id), kTiffAscii,
                                                   static_cast<unsigned short>(length + 1), text);
                break;
            }
            default:
                // One key record of another data type stops the save before any key is written.
                // Position entries added above stay in the IFD.
                return LT_STS_Failure;
            }
            // The directory takes the key. When two records give the same id, such as
            // GEO::ModelTypeGeoKey and GEOTIFF_NUM::1024, the later one in the database replaces
            // the earlier.
            keys.addGeoKey(key);
        }
        // Keys take precedence: the WKT record below is used only when no record gave a key.
        if (keys.getNumKeys() > 0)
            return keys.save(ifd);
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    char const* wkt = nullptr;
    if (acc.get_string(LTI_METADATA_TAG_IMAGE__WKT, wkt) == LT_STS_Success && wkt != nullptr)
        return putWKT(wkt, ifd);
    return LT_STS_Success;
}

LT_STATUS LTIGeoTIFFMetadata::getWKT(IFD const& ifd, char*& wkt)
{
    wkt = nullptr;
    LT_STATUS status = LTIGeoMetadataUtils::isGDALEnvValid();
    if (status != LT_STS_Success)
        return status;
    LTIGeoMetadataLock lock;
    if (lock.status() != LT_STS_Success)
        return lock.status();
    // Reading keys never sets a field.
    gtiff* handle = myGTIFNew(const_cast<IFD&>(ifd));
    // myGTIFNew also gives null for a key directory that fails its checks, so malformed keys end
    // here as a plain failure.
    if (handle == nullptr)
        return LT_STS_Failure;
    status = LT_STS_Failure;
    GTIFDefn* definition = GTIFAllocDefn();
    if (definition != nullptr && GTIFGetDefn(handle, definition)) {
        char* text = GTIFGetOGISDefn(handle, definition);
        // An empty definition counts as a failure, so on success the caller always has a text of
        // at least one character.
        if (text != nullptr && text[0] != '\0') {
            std::size_t const size = std::strlen(text) + 1;
            // The text belongs to GDAL and is given back below, while the caller frees `wkt` with
            // delete[], hence the copy. The nothrow form keeps an exception from skipping the
            // release of the text, the definition and the handle.
            wkt = new (std::nothrow) char[size];
            if (wkt != nullptr) {
                std::memcpy(wkt, text, size);
                status = LT_STS_Success;
            } else {
                status = LT_STS_OutOfMemory;
            }
        }
        releaseGDALText(text);
    }
    GTIFFreeDefn(definition);
    GTIFFree(handle);
    return status;
}

LT_STATUS LTIGeoTIFFMetadata::getWKT(LTIMetadataDatabase const& database, char*& wkt)
{
    wkt = nullptr;
    IFD ifd;
    // Going through a temporary IFD applies the same precedence as saving: the text is derived
    // from the key records if there are any, otherwise from the stored WKT.
    LT_STATUS const status = saveMetadata(database, ifd);
    if (status != LT_STS_Success)
        return status;
    return getWKT(ifd, wkt);
}

LT_STATUS LTIGeoTIFFMetadata::putWKT(char const* wkt, IFD& ifd)
{
    LT_STATUS const status = LTIGeoMetadataUtils::isGDALEnvValid();
    if (status != LT_STS_Success)
        return status;
    if (wkt == nullptr)
        return LT_STS_Failure;
    LTIGeoMetadataLock lock;
    if (lock.status() != LT_STS_Success)
        return lock.status();
    gtiff* handle = myGTIFNew(ifd);
    if (handle == nullptr)
        return LT_STS_Failure;
    // The first call only sets keys inside the handle. GTIFWriteKeys then sends them to the IFD
    // through setField, so a text that cannot be translated leaves the IFD without new entries.
    bool const done = GTIFSetFromOGISDefn(handle, wkt) != 0 && GTIFWriteKeys(handle) != 0;
    GTIFFree(handle);
    return done ? LT_STS_Success : LT_STS_Failure;
}

LT_STATUS LTIGeoTIFFMetadata::putWKT(char const* wkt, LTIMetadataDatabase& database)
{
    IFD ifd;
    LT_STATUS const status = putWKT(wkt, ifd);
    if (status != LT_STS_Success)
        return status;
    // The temporary IFD holds keys but no scale, tie point or matrix, so loadMetadata adds the key
    // records and returns before it touches origin or resolution.
    return loadMetadata(ifd, database);
}

LT_STATUS LTIGeoTIFFMetadata::writeMSIBox(LTIMetadataDatabase const& database, LTIOStreamInf& stream)
{
    IFD ifd;
    try {
        unsigned short const one = 1;
        unsigned int const stripOffset = 8;
        // The carrier is an image of one pixel: width 256, height 257, no compression in 259 and
        // photometric value 1 in 262.
        for (unsigned short tag : {256, 257, 259, 262})
            addEntry(ifd, tag, kTiffShort, 1, &one);
        // The 8 only holds the place until the pixel's real position is known. The entry must be
        // LONG, because four bytes are copied over it later.
        addEntry(ifd, 273, kTiffLong, 1, &stripOffset);
        addEntry(ifd, 278, kTiffShort, 1, &one);
        addEntry(ifd, 279, kTiffShort, 1, &one);

        LTIMetadataAcc const acc(const_cast<LTIMetadataDatabase&>(database));
        unsigned int fraction[2];
        double res = 1.0;
        if (acc.get_x_res(res) != LT_STS_Success)
            res = 1.0;
        // `fraction` is filled anew for each axis, and a resolution that is missing is written as
        // 1.
        rational(res, fraction);
        addEntry(ifd, 282, kTiffRational, 1, fraction);
        res = 1.0;
        if (acc.get_y_res(res) != LT_STS_Success)
            res = 1.0;
        rational(res, fraction);
        addEntry(ifd, 283, kTiffRational, 1, fraction);

        unsigned short unit = 1;
        if (database.has(LTI_METADATA_TAG_IMAGE__HORIZONTAL_UNITS) ||
            database.has(LTI_METADATA_TAG_IMAGE__VERTICAL_UNITS)) {
            LTIMetadataRecord const* record = nullptr;
            // The horizontal unit wins, and the vertical one is read only when the first cannot be
            // had. After this block `record` has come from a successful get.
            if (database.get(LTI_METADATA_TAG_IMAGE__HORIZONTAL_UNITS, record) != LT_STS_Success) {
                LT_STATUS const status = database.get(LTI_METADATA_TAG_IMAGE__VERTICAL_UNITS, record);
                if (status != LT_STS_Success)
                    return status;
            }
            unsigned int numDims = 0;
            unsigned int const* dims = nullptr;
            void const* value = record->getArrayData(numDims, dims);
            LTIMetadataDataType const type = record->getDataType();
            // The leading 16 bits of the first value; a text or an empty record keeps 1.
            if (record->getNumValues() > 0 && value != nullptr && type != LTI_METADATA_DATATYPE_ASCII) {
                // A one-byte value may be the only byte there is, so copying two would read past
                // it.
                if (type == LTI_METADATA_DATATYPE_UINT8 || type == LTI_METADATA_DATATYPE_SINT8)
                    unit = *static_cast<unsigned char const*>(value);
                else
                    std::memcpy(&unit, value, sizeof unit);
            }
        }
        addEntry(ifd, 296, kTiffShort, 1, &unit);
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    // The count taken here shows whether saveMetadata adds anything. Its status is left aside:
    // what it did add is still written, and when that is nothing the stream is not touched at all.
    unsigned int const baseEntries = ifd.getNumEntries();
    saveMetadata(database, ifd);
    if (ifd.getNumEntries() == baseEntries)
        return LT_STS_Success;

    // The file is always marked "II", little-endian, so a big-endian host has to swap its entries.
    bool const swap = IFD::hostIsBigEndian();
    LT_STATUS const bad = LT_STS_TiffDirWrite;
    // p0 is where the directory's offset goes, p1 the directory, p2 its first entry, p3 the pixel
    // and end the end of the data. In a stream that starts at 0 the first three are 4, 8 and 10.
    unsigned int p0 = 0, p1 = 0, p2 = 0, p3 = 0, end = 0;
    // The || chain fixes the order of the writes and stops at the first that fails. The offset is
    // written as 0 for now and filled in last.
    if (stream.write(reinterpret_cast<unsigned char const*>("II"), 2) != 2 || !writeLE(stream, 42, 2) ||
        !position32(stream, p0) || !writeLE(stream, 0, 4) || !position32(stream, p1) ||
        !writeLE(stream, ifd.getNumEntries(), 2) || !position32(stream, p2))
        return bad;
    LT_STATUS status = writeEntries(ifd, stream, swap);
    if (status != LT_STS_Success)
        return status;
    unsigned char const pixel = 0;
    // The four zero bytes say that no further directory follows. The position is taken just before
    // the pixel is written, so p3 points at it.
    if (!writeLE(stream, 0, 4) || !position32(stream, p3) || stream.write(&pixel, 1) != 1)
        return bad;
    // Tag 273 was added above and nothing since removes it, so the entry is there. Its value is
    // changed in place, before the second pass writes it out.
    IFD::Entry* strip = ifd.findEntry(273);
    std::memcpy(strip->data, &p3, sizeof p3);
    for (unsigned int i = 0; IFD::Entry const* entry = ifd.getEntry(i); ++i) {
        status = entry->writeData(stream, swap);
        if (status != LT_STS_Success)
            return status;
    }
    // The end has to be noted before seeking back, as it is where the stream must be left.
    if (!position32(stream, end))
        return bad;
    // The second pass must start exactly at p2 and write the same entries in the same order, or it
    // would run over the data behind them.
    if ((status = seekTo(stream, p2)) != LT_STS_Success ||
        (status = writeEntries(ifd, stream, swap)) != LT_STS_Success || (status = seekTo(stream, p0)) != LT_STS_Success)
        return status;
    if (!writeLE(stream, p1, 4))
        return bad;
    // Leaving the stream behind the last byte lets the caller go on writing after the box.
    return seekTo(stream, end);
}

gtiff* LTIGeoTIFFMetadata::myGTIFNew(IFD& ifd)
{
    // libgeotiff parses the key directory while it makes the handle, so the check has to come
    // first.
    if (!keyDirectoryReadable(ifd))
        return nullptr;
    TIFFMethod methods;
    methods.get = getField;
    methods.set = setField;
    methods.type = tagType;
    // The handle keeps the address of `ifd` and calls back through it, so the IFD must outlive the
    // handle.
    return GTIFNewWithMethods(&ifd, &methods);
}

int LTIGeoTIFFMetadata::myGTIFGetField(IFD& ifd, unsigned short tag, int& count, void*& values)
{
    IFD::Entry const* entry = ifd.findEntry(tag);
    unsigned short const type = tiffTypeOf(tag);
    // The limit on the count keeps the size below within 32 bits: at most (134217727 + 8) * 8 =
    // 1073741880 bytes.
    if (entry == nullptr || type == 0 || entry->type != type || entry->count == 0 || entry->count > INT_MAX / 16)
        return 0;
    // Zeros past the values, as libgeotiff's own reader leaves them, and a terminator for a text
    // stored without one.
    unsigned int const width = IFD::typeBytes(type);
    // The library frees these values itself, so they must come from its own allocator and not from
    // new.
    auto* copy = static_cast<unsigned char*>(_GTIFcalloc(static_cast<gsize_t>(entry->count + 8) * width));
    if (copy == nullptr)
        return 0;
    std::memcpy(copy, entry->data, static_cast<std::size_t>(entry->count) * width);
    count = static_cast<int>(entry->count);
    values = copy;
    return 1;
}

int LTIGeoTIFFMetadata::myGTIFSetField(IFD& ifd, unsigned short tag, int count, void const* values)
{
    unsigned short const type = tiffTypeOf(tag);
    if (type == 0 || count < 0 || (values == nullptr && count > 0))
        return 0;
    unsigned int n = static_cast<unsigned int>(count);
    // For a text the given count is ignored, and the length up to and including the terminating
    // zero is used instead.
    if (type == kTiffAscii) {
        if (values == nullptr)
            return 0;
        std::size_t const length = std::strlen(static_cast<char const*>(values));
        if (length >= UINT_MAX)
            return 0;
        n = static_cast<unsigned int>(length + 1);
    }
    // This runs as a callback from C code, which an exception must not cross, so both the
    // allocation and grow report failure by value.
    IFD::Entry* entry = new (std::nothrow) IFD::Entry();
    if (entry == nullptr)
        return LT_STS_OutOfMemory;
    entry->tag = tag;
    entry->type = type;
    if (entry->grow(n) != LT_STS_Success) {
        delete entry;
        return LT_STS_OutOfMemory;
    }
    // The count is set only once grow has made the room, and the copy below relies on that room.
    entry->count = n;
    if (n > 0)
        std::memcpy(entry->data, values, static_cast<std::size_t>(n) * IFD::typeBytes(type));
    // The IFD takes the entry, so it must not be deleted after this.
    ifd.addEntry(entry);
    return 1;
}

int LTIGeoTIFFMetadata::myGTIFTagType(IFD&, unsigned short tag)
{
    // libgeotiff uses this answer to learn how the values of a tag are laid out, so it has to
    // agree with the types that get and set use. All three take them from tiffTypeOf.
    switch (tiffTypeOf(tag)) {
    case kTiffDouble:
        return TYPE_DOUBLE;
    case kTiffShort:
        return TYPE_SHORT;
    case kTiffAscii:
        return TYPE_ASCII;
    default:
        return TYPE_UNKNOWN;
    }
}

} // namespace DororoDire
