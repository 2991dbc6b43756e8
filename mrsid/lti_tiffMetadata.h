// The translator between plain TIFF tags and image metadata, which translates nothing.
#ifndef DORORODIRE_LTI_TIFFMETADATA_H
#define DORORODIRE_LTI_TIFFMETADATA_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_ifd.h"
#include "mrsid/lti_metadataDatabase.h"

namespace DororoDire {

// Both directions answer 1 and change nothing: only GeoTIFF tags are translated
// (LTIGeoTIFFMetadata).
class LTITIFFMetadata {
public:
    static LT_STATUS loadMetadata(IFD const& ifd, LTIMetadataDatabase& database);
    static LT_STATUS saveMetadata(LTIMetadataDatabase const& database, IFD& ifd);
};

} // namespace DororoDire

#endif
