// The base of the readers that fill a metadata database from a file's own layout.
#ifndef DORORODIRE_LTI_METADATAREADER_H
#define DORORODIRE_LTI_METADATAREADER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_metadataDatabase.h"

namespace DororoDire {

// Fills a database it does not own; records added before a failure stay in it.
class LTIMetadataReader {
public:
    virtual ~LTIMetadataReader();
    LTIMetadataReader(LTIMetadataReader const&) = delete;
    LTIMetadataReader& operator=(LTIMetadataReader const&) = delete;

    virtual LT_STATUS read() = 0;

protected:
    explicit LTIMetadataReader(LTIMetadataDatabase& database);

    LTIMetadataDatabase& mDatabase;
};

} // namespace DororoDire

#endif
