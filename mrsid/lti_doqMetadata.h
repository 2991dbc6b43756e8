// The coordinate system of the georeference tags of a USGS DOQ header, as WKT.
#ifndef DORORODIRE_LTI_DOQMETADATA_H
#define DORORODIRE_LTI_DOQMETADATA_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_metadataDatabase.h"

namespace DororoDire {

// The tags are "GEO::ProjectedCSTypeGeoKey" (an EPSG code), "GEO::HORIZONTAL_DATUM" and
// "IMAGE::HORIZONTAL_UNITS", each a 16-bit number. WKT as LTIGeoMetadataUtils hands it out.
class LTIDOQMetadata {
public:
    // Any of the three tags present.
    static bool hasDOQTags(LTIMetadataDatabase const& database);
    // Those present, in the order above; the first failure is returned.
    static LT_STATUS removeDOQTags(LTIMetadataDatabase& database);
    // All three must be readable: the first that is not gives its status and no WKT.
    static LT_STATUS getWKT(LTIMetadataDatabase const& database, char*& wkt);
    // The WKT of EPSG code pcs (51305 when GDAL has none, 51306 without GDAL's data); the datum
    // and units are accepted and not used.
    static LT_STATUS getWKT(unsigned short pcs, unsigned short datum, unsigned short units, char*& wkt);
};

} // namespace DororoDire

#endif
