// The translator between plain TIFF tags and image metadata, which translates nothing.
#include "mrsid/lti_tiffMetadata.h"

namespace DororoDire {

LT_STATUS LTITIFFMetadata::loadMetadata(IFD const&, LTIMetadataDatabase&)
{
    return LT_STS_Failure;
}

LT_STATUS LTITIFFMetadata::saveMetadata(LTIMetadataDatabase const&, IFD&)
{
    return LT_STS_Failure;
}

} // namespace DororoDire
