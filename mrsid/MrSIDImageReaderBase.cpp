// The shared base of the MrSID readers.
#include "mrsid/MrSIDImageReaderBase.h"

#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_doqMetadata.h"
#include "mrsid/lti_geoTIFFMetadata.h"
#include "mrsid/lti_imgMetadata.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/lti_metadataTypes.h"

#include <cstring>
#include <memory>
#include <new>

namespace DororoDire {

// Holds what the MrSID readers share: telling a file's generation, keeping the password delegate,
// and turning metadata records into a colour table, a dynamic range, geographic coordinates and
// default pixels. Data mostly flows from the metadata database into objects for the reader;
// updateGeoMetadata writes the coordinates back. The setup methods clear their results first and
// count an absent record as success, so callers must test the result as well as the status. Tables
// and pixels handed out belong to the caller.
MrSIDImageReaderBase::MrSIDImageReaderBase(bool useWorldFile, MrSIDMemoryUsage memoryUsage,
                                           MrSIDStreamUsage streamUsage)
    : LTIGeoImageReader(useWorldFile), mMemoryUsage(memoryUsage), mStreamUsage(streamUsage)
{
}

MrSIDImageReaderBase::~MrSIDImageReaderBase()
{
    // Only a delegate made by setPassword is owned; one given to setPasswordDelegate stays the
    // caller's and must outlive its use here.
    delete mOwnedDelegate;
}

void MrSIDImageReaderBase::setPasswordDelegate(MrSIDPasswordDelegate* delegate)
{
    // Null just clears this reader's pointer and registers nothing.
    mPasswordDelegate = delegate;
    if (delegate != nullptr)
        delegate->registerProvider();
}

void MrSIDImageReaderBase::setPassword(char const* password)
{
    MrSIDSimplePasswordDelegate* const delegate = new (std::nothrow) MrSIDSimplePasswordDelegate(password);
    if (delegate == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    // The earlier delegate goes only once the new one has taken its place in the registry.
    MrSIDSimplePasswordDelegate* const earlier = mOwnedDelegate;
    mOwnedDelegate = delegate;
    setPasswordDelegate(delegate);
    delete earlier;
}

LT_STATUS MrSIDImageReaderBase::initialize()
{
    return LTIImageStage::initialize();
}

LT_STATUS MrSIDImageReaderBase::getSidVersion(LTIOStreamInf& stream, unsigned char& version)
{
    // Set first, so each failure leaves 0 instead of an old value.
    version = 0;
    unsigned char bytes[8];
    // Reads from the stream's current position, so the caller must pass it standing at the start.
    if (stream.read(bytes, 8) != 8)
        return stream.getLastError();
    // The four letters are followed by the version byte: "msid" and then 1 or 2 gives generation
    // 2, and 3 gives generation 3. The last three bytes read are not looked at here.
    if (std::memcmp(bytes, "msid", 4) != 0)
        return LT_STS_MrSIDNotMrSID;
    if (bytes[4] == 1 || bytes[4] == 2)
        version = 2;
    else if (bytes[4] == 3)
        version = 3;
    else
        return LT_STS_MrSIDNotMrSID;
    // Only a recognized file is rewound; after a refusal the stream stays behind the bytes read.
    return stream.seek(0, LTIO_SEEK_DIR_BEG);
}

LT_STATUS MrSIDImageReaderBase::getSidVersion(LTFileSpec const& file, unsigned char& version)
{
    version = 0;
    LTIOStreamInf* stream = LTIOStreamUtils::openFile64StreamR(file);
    // A file that cannot be opened gets the same status as one that is no MrSID file.
    if (stream == nullptr)
        return LT_STS_MrSIDNotMrSID;
    LT_STATUS const status = getSidVersion(*stream, version);
    LTIOStreamUtils::closeStream(stream);
    return status;
}

namespace {

// Entry i of band b is element b x entries + i.
template <typename T>
void fillTable(LTIPixelLookupTable& table, LTIPixel& entry, T const* values, unsigned bands, unsigned entries,
               void (LTIPixel::*set)(T const*))
{
    // Three slots are enough because setupClutFromMetadata lets only 1 or 3 bands through.
    T sample[3];
    for (unsigned i = 0; i < entries; ++i) {
        // With 3 bands of 256 entries, entry 5 gathers elements 5, 261 and 517. The widening to
        // size_t comes before the multiplication, so a large table does not wrap at 32 bits.
        for (unsigned b = 0; b < bands; ++b)
            sample[b] = values[static_cast<size_t>(b) * entries + i];
        (entry.*set)(sample);
        table.setTableEntry(i, entry);
    }
}

} // namespace

LT_STATUS MrSIDImageReaderBase::setupClutFromMetadata(LTIMetadataDatabase const& db, LTIPixelLookupTable*& table)
{
    table = nullptr;
    // An image without a colour table is no error: success with a null table.
    if (!db.has(LTI_METADATA_TAG_IMAGE__INPUT_LUT))
        return LT_STS_Success;
    LTIMetadataRecord const* record = nullptr;
    LT_STATUS status = db.get(LTI_METADATA_TAG_IMAGE__INPUT_LUT, record);
    if (status != LT_STS_Success)
        return status;
    if (!record->isArray())
        return LT_STS_MrSIDClutNotArray;
    LTIDataType dataType;
    // These three types are the ones fillTable is given a setter for below; others are refused
    // before anything is allocated.
    switch (record->getDataType()) {
    case LTI_METADATA_DATATYPE_UINT8:
        dataType = LTIDataType::Uint8;
        break;
    case LTI_METADATA_DATATYPE_UINT16:
        dataType = LTIDataType::Uint16;
        break;
    case LTI_METADATA_DATATYPE_FLOAT32:
        dataType = LTIDataType::Float32;
        break;
    default:
        return LT_STS_MrSIDBadClut;
    }
    unsigned int numDims = 0;
    unsigned int const* dims = nullptr;
    void const* data = record->getArrayData(numDims, dims);
    // The array must be two-dimensional, bands first and entries second.
    if (numDims != 2 || dims == nullptr || data == nullptr)
        return LT_STS_MrSIDBadClut;
    unsigned const bands = static_cast<unsigned short>(dims[0]);
    unsigned const entries = dims[1];
    // The value count has to be exactly bands times entries, 768 for 3 by 256, because fillTable
    // reads that many without checking again. The product is formed in 64 bits so that it cannot
    // wrap into a false match.
    if ((bands != 1 && bands != 3) || entries == 0 ||
        record->getNumValues() != static_cast<unsigned long long>(bands) * entries)
        return LT_STS_MrSIDBadClut;

    // Both objects are held by smart pointers so that a failed allocation frees what was already
    // made; the table is released to the caller only once it is filled.
    std::unique_ptr<LTIPixelLookupTable> made;
    std::unique_ptr<LTIPixel> entry;
    try {
        LTIPixel const prototype(LTIColorSpace::RGB, static_cast<unsigned short>(bands), dataType);
        made = std::make_unique<LTIPixelLookupTable>(prototype, entries);
        entry = std::make_unique<LTIPixel>(prototype);
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    if (dataType == LTIDataType::Uint8)
        fillTable(*made, *entry, static_cast<unsigned char const*>(data), bands, entries,
                  &LTIPixel::setSampleValuesUint8);
    else if (dataType == LTIDataType::Uint16)
        fillTable(*made, *entry, static_cast<unsigned short const*>(data), bands, entries,
                  &LTIPixel::setSampleValuesUint16);
    else
        fillTable(*made, *entry, static_cast<float const*>(data), bands, entries, &LTIPixel::setSampleValuesFloat32);
    table = made.release();
    return LT_STS_Success;
}

LT_STATUS MrSIDImageReaderBase::setupDynamicRangeFromMetadata(bool& found, double& min, double& max)
{
    found = false;
    LTIMetadataDatabase& db = getMetadataRef();
    // Window and level are useful only as a pair, so one without the other counts as no range at
    // all.
    if (!db.has(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW) || !db.has(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL))
        return LT_STS_Success;
    LT_STATUS const status = LTIMetadataAcc(db).get_dynamic_range(min, max);
    // The caller may use min and max only when this is true.
    found = status == LT_STS_Success;
    return status;
}

namespace {

// The WKT of the first record family that the metadata has and that yields a text; null when
// none does. The caller frees it with delete[].
char* wktFromRecords(LTIMetadataDatabase const& db)
{
    char* wkt = nullptr;
    // The order of the three families is their priority: GeoTIFF, then DOQ, then IMG. A family
    // that is present but yields no text gives way to the next.
    if (LTIGeoTIFFMetadata::hasGeoTIFFTags(db) && LTIGeoTIFFMetadata::getWKT(db, wkt) == LT_STS_Success &&
        wkt != nullptr)
        return wkt;
    // A failed attempt may have left a text behind. It is freed and the pointer reset, so that the
    // next family starts from null and nothing is freed twice.
    delete[] wkt;
    wkt = nullptr;
    if (LTIDOQMetadata::hasDOQTags(db) && LTIDOQMetadata::getWKT(db, wkt) == LT_STS_Success && wkt != nullptr)
        return wkt;
    delete[] wkt;
    wkt = nullptr;
    if (LTIIMGMetadata::hasIMGTags(db) && LTIIMGMetadata::getWKT(db, wkt) == LT_STS_Success && wkt != nullptr)
        return wkt;
    delete[] wkt;
    return nullptr;
}

} // namespace

LT_STATUS MrSIDImageReaderBase::updateGeoCoordFromMetadata()
{
    LTIMetadataDatabase& db = getMetadataRef();
    try {
        // Works on a copy, so a failure while reading leaves the reader's own coordinates
        // unchanged until setGeoCoord.
        LTIGeoCoord geo(getGeoCoord());
        bool found = false;
        LT_STATUS const status = geo.readMetadata(db, found);
        // Metadata without coordinates returns success here and changes nothing.
        if (status != LT_STS_Success || !found)
            return status;
        // A WKT that the coordinates already have takes precedence; the record families are asked
        // only when there is none.
        if (geo.getWKT() == nullptr) {
            std::unique_ptr<char[]> const wkt(wktFromRecords(db));
            if (wkt != nullptr)
                geo.setWKT(wkt.get());
        }
        return setGeoCoord(geo);
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS MrSIDImageReaderBase::updateGeoMetadata()
{
    return getGeoCoord().writeMetadata(getMetadataRef());
}

LT_STATUS MrSIDImageReaderBase::setupDefaultPixelFromMetadata(LTIMetadataDatabase& db, LTIPixel const& prototype,
                                                              LTIPixel*& background, LTIPixel*& noData)
{
    background = nullptr;
    noData = nullptr;
    LTIMetadataAcc const access(db);
    LTIPixel* made[2] = {nullptr, nullptr};
    // Pass 0 makes the background pixel and pass 1 the no-data pixel.
    for (int which = 0; which < 2; ++which) {
        // Copying the prototype gives the pixel its bands and sample types, so the accessor has
        // somewhere to put the values.
        auto* pixel = new (std::nothrow) LTIPixel(prototype);
        if (pixel == nullptr) {
            delete made[0];
            return LT_STS_OutOfMemory;
        }
        pixel->setSampleValuesToMin();
        LT_STATUS const status = which == 0 ? access.getBackgroundValue(*pixel) : access.getNoDataValue(*pixel);
        if (status != LT_STS_Success) {
            // A missing record just leaves this pixel null and the loop goes on. Another error
            // ends the call, and then the background pixel of the first pass has to be freed too.
            delete pixel;
            pixel = nullptr;
            if (status != LT_STS_MetadataNoRecord) {
                delete made[0];
                return status;
            }
        }
        made[which] = pixel;
    }
    // The outputs are set only after both passes, so on failure both stay null and the caller has
    // nothing to free.
    background = made[0];
    noData = made[1];
    return LT_STS_Success;
}

} // namespace DororoDire
