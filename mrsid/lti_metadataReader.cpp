// The base of the readers that fill a metadata database from a file's own layout.
#include "mrsid/lti_metadataReader.h"

namespace DororoDire {

LTIMetadataReader::LTIMetadataReader(LTIMetadataDatabase& database) : mDatabase(database) {}

LTIMetadataReader::~LTIMetadataReader() = default;

} // namespace DororoDire
