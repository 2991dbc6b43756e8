// One metadata value: a name, a value type and a scalar, vector or n-dimensional array of values.
#ifndef DORORODIRE_LTI_METADATARECORD_H
#define DORORODIRE_LTI_METADATARECORD_H

#include "mrsid/lti_metadataTypes.h"

namespace DororoDire {

// Owns copies of its name, dimensions and values (for ASCII, of every string). Values are held in
// native byte order, one after another, the last dimension varying fastest. The number of values
// is the product of the dimensions, 1 when there are none. Constructors throw LTUtilException
// with 8 when memory runs out or the values would not fit in memory, and with 2 for a tag
// without a name, a null name, or null values or dimensions where some are needed. A null string
// among ASCII values is stored as the empty string.
class LTIMetadataRecord {
public:
    // A scalar: one dimension of length 1.
    LTIMetadataRecord(LTIMetadataTag tag, LTIMetadataDataType type, void const* data);
    LTIMetadataRecord(char const* name, LTIMetadataDataType type, void const* data);
    // A vector: one dimension of length count.
    LTIMetadataRecord(LTIMetadataTag tag, LTIMetadataDataType type, void const* data, unsigned int count);
    LTIMetadataRecord(char const* name, LTIMetadataDataType type, void const* data, unsigned int count);
    // An array of the given dimensions.
    LTIMetadataRecord(LTIMetadataTag tag, LTIMetadataDataType type, void const* data, unsigned int numDims,
                      unsigned int const* dims);
    LTIMetadataRecord(char const* name, LTIMetadataDataType type, void const* data, unsigned int numDims,
                      unsigned int const* dims);
    LTIMetadataRecord(LTIMetadataRecord const& other);
    LTIMetadataRecord& operator=(LTIMetadataRecord const&) = delete;
    ~LTIMetadataRecord();

    // The name's table number; 1 for a name outside the table.
    LTIMetadataTag getTag() const;
    char const* getTagName() const { return mName; }
    LTIMetadataDataType getDataType() const { return mType; }
    unsigned int getNumDims() const { return mNumDims; }
    unsigned int const* getDims() const { return mDims; }
    unsigned long long getNumValues() const { return mNumValues; }

    // One dimension of length 1.
    bool isScalar() const;
    // Exactly one dimension.
    bool isVector() const;
    bool isArray() const { return true; }

    // The value when scalar, else null. For ASCII the data is an array of `char const*`.
    void const* getScalarData() const;
    // When a vector: its length into count and the values; otherwise null, count untouched.
    void const* getVectorData(unsigned int& count) const;
    void const* getArrayData(unsigned int& numDims, unsigned int const*& dims) const;

    // Name length + 1, 4 per dimension, 8, and the values' bytes (for ASCII each string's length
    // + 1).
    unsigned long long getApproximateSize() const;

private:
    void init(char const* name, LTIMetadataDataType type, void const* data, unsigned int numDims,
              unsigned int const* dims);
    void release();

    char* mName;
    LTIMetadataDataType mType;
    unsigned int mNumDims;
    unsigned int* mDims;
    unsigned char* mData;
    unsigned long long mNumValues;
};

} // namespace DororoDire

#endif
