// The coordinate system of the georeference tags of a USGS DOQ header, as WKT.
#include "mrsid/lti_doqMetadata.h"

#include "mrsid/lti_geoMetadataLock.h"
#include "mrsid/lti_geoMetadataUtils.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataTypes.h"

#include <ogr_srs_api.h>


namespace DororoDire {

namespace {

// Finds, removes and reads three georeference tags in a metadata database and turns the EPSG code
// among them into WKT. The database form of getWKT reads the three numbers through an accessor and
// passes them to the numeric form, which works with GDAL under the geo metadata lock. This table
// drives both the presence test and the removal, and its order is the order of removal.
LTIMetadataTag const kDOQTags[] = {LTI_METADATA_TAG_GEO__ProjectedCSTypeGeoKey, LTI_METADATA_TAG_GEO__HORIZONTAL_DATUM,
                                   LTI_METADATA_TAG_IMAGE__HORIZONTAL_UNITS};

} // namespace

bool LTIDOQMetadata::hasDOQTags(LTIMetadataDatabase const& database)
{
    for (LTIMetadataTag tag : kDOQTags)
        if (database.has(tag))
            return true;
    return false;
}

LT_STATUS LTIDOQMetadata::removeDOQTags(LTIMetadataDatabase& database)
{
    for (LTIMetadataTag tag : kDOQTags) {
        if (!database.has(tag))
            continue;
        // Tags removed before a failure stay removed; a repeated call skips them as absent.
        LT_STATUS const status = database.remove(tag);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS LTIDOQMetadata::getWKT(LTIMetadataDatabase const& database, char*& wkt)
{
    // Cleared first, so that an early return leaves the caller null and not a stale pointer.
    wkt = nullptr;
    // The accessor only reads here.
    LTIMetadataAcc const acc(const_cast<LTIMetadataDatabase&>(database));
    unsigned short pcs = 0, datum = 0, units = 0;
    LT_STATUS status = acc.get_pcs(pcs);
    if (status == LT_STS_Success)
        status = acc.get_datum(datum);
    if (status == LT_STS_Success)
        status = acc.get_units(units);
    if (status != LT_STS_Success)
        return status;
    return getWKT(pcs, datum, units, wkt);
}

LT_STATUS LTIDOQMetadata::getWKT(unsigned short pcs, unsigned short, unsigned short, char*& wkt)
{
    wkt = nullptr;
    LT_STATUS status = LTIGeoMetadataUtils::isGDALEnvValid();
    if (status != LT_STS_Success)
        return status;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    if (srs == nullptr)
        return LT_STS_OutOfMemory;
    // Stands unless the code is both imported and validated, so a code that GDAL refuses ends with
    // this status.
    status = LT_STS_DOQNoWKT;
    {
        LTIGeoMetadataLock lock;
        if (lock.status() != LT_STS_Success) {
            status = lock.status();
        } else if (OSRImportFromEPSG(srs, pcs) == OGRERR_NONE && OSRValidate(srs) == OGRERR_NONE) {
            status = exportWKTCopy(srs, wkt, LT_STS_DOQNoWKT);
        }
        // Also runs when the lock was not obtained, and while the lock object still lives.
        OSRDestroySpatialReference(srs);
    }
    return status;
}

} // namespace DororoDire
