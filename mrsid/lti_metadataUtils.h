// The table of well-known metadata names and their tag numbers, and the names of value types.
#ifndef DORORODIRE_LTI_METADATAUTILS_H
#define DORORODIRE_LTI_METADATAUTILS_H

#include "mrsid/lti_metadataTypes.h"

namespace DororoDire {

// Names compare byte for byte, case included.
class LTIMetadataUtils {
public:
    // The number of the first row with that name; LTI_METADATA_TAG_NAME_NOT_FOUND (1) for any
    // other name, null included.
    static LTIMetadataTag lookupTag(char const* name);
    // The name of the first row with that number; null when no row has it.
    static char const* lookupName(LTIMetadataTag tag);
    // "UINT8" ... "ASCII"; null for the invalid type and unknown codes.
    static char const* name(LTIMetadataDataType type);
    // Bytes one value of the type takes in a record (a pointer for ASCII); 0 for unknown codes.
    static unsigned int getBytesPerValue(LTIMetadataDataType type);
};

} // namespace DororoDire

#endif
