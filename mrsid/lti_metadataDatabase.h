// The metadata of an image: named records in the order they were added, no two of one name.
#ifndef DORORODIRE_LTI_METADATADATABASE_H
#define DORORODIRE_LTI_METADATADATABASE_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/lti_metadataTypes.h"

#include <vector>

namespace DororoDire {

// A tag stands for its table name; a tag without a name finds nothing. Records handed out stay
// valid until they are removed or the database is destroyed. Look-ups are linear scans. Used by
// one thread at a time.
class LTIMetadataDatabase {
public:
    LTIMetadataDatabase();
    // Copies every record of the other database. Throws LTUtilException with 8 when memory runs out.
    LTIMetadataDatabase(LTIMetadataDatabase const& other);
    LTIMetadataDatabase& operator=(LTIMetadataDatabase const&) = delete;
    virtual ~LTIMetadataDatabase();

    // False for null.
    bool has(char const* name) const;
    bool has(LTIMetadataTag tag) const;
    // 50503 and null when there is no such record.
    LT_STATUS get(char const* name, LTIMetadataRecord const*& record) const;
    LT_STATUS get(LTIMetadataTag tag, LTIMetadataRecord const*& record) const;
    unsigned int getIndexCount() const;
    LT_STATUS getDataByIndex(unsigned int index, LTIMetadataRecord const*& record) const;

    // Appends a copy; 50504 when the name exists (the existing record stays), 8 without memory.
    LT_STATUS add(LTIMetadataRecord const& record);
    // Adds copies of all records of `other` in its order, or none when one name already exists
    // here (50504).
    LT_STATUS add(LTIMetadataDatabase const& other);
    // 50503 when there is no such record; the others keep their order.
    LT_STATUS remove(char const* name);
    LT_STATUS remove(LTIMetadataTag tag);
    LT_STATUS removeAll();
    // Orders the records by name, byte for byte.
    void sort();
    unsigned long long getApproximateSize() const;

private:
    // Index of the named record, or the count when there is none.
    std::size_t find(char const* name) const;

    std::vector<LTIMetadataRecord*> mRecords;
};

// The ordering of sort: a before b when strcmp of their names is below 0.
struct CmpMetadataRecord {
    bool operator()(LTIMetadataRecord const* a, LTIMetadataRecord const* b) const;
};

} // namespace DororoDire

#endif
