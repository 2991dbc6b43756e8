// One metadata value: a name, a value type and a scalar, vector or n-dimensional array of values.
#include "mrsid/lti_metadataRecord.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_metadataUtils.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// Builds each record by deep copy and frees it again as one unit. The tag constructors look up the
// tag's name and delegate to the name constructors; those, like the copy constructor, set the
// pointers to null and leave it to init to check the arguments and copy name, dimensions and
// values. For ASCII the value block is an array of pointers, each to a string of its own, so init
// and release both walk it. When a step fails, init calls release, which works because the members
// start out null and are filled in an order that release can undo.
template <typename T>
T* allocate(unsigned long long count)
{
    // The division keeps count * sizeof(T) from wrapping into a small allocation. A count of 0
    // gives a non-null block of no elements.
    if (count > SIZE_MAX / sizeof(T))
        throw LTUtilException(LT_STS_OutOfMemory);
    T* block = new (std::nothrow) T[static_cast<std::size_t>(count)];
    if (block == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return block;
}

char* copyRecordText(char const* text)
{
    if (text == nullptr)
        text = "";
    std::size_t const size = std::strlen(text) + 1;
    char* copy = allocate<char>(size);
    std::memcpy(copy, text, size);
    return copy;
}

char const* nameOfTag(LTIMetadataTag tag)
{
    // Runs while the argument of the delegated constructor is worked out, so a tag without a name
    // is refused before any member is set.
    char const* name = LTIMetadataUtils::lookupName(tag);
    if (name == nullptr)
        throw LTUtilException(LT_STS_BadParam);
    return name;
}

// The product of the dimensions; LTUtilException with 8 when it leaves 64 bits.
unsigned long long countValues(unsigned int numDims, unsigned int const* dims)
{
    // Zeros are looked for first: they would divide by zero below, and one zero dimension makes
    // the count 0 even when the others overflow. The dimensions 3 and 2 give 6, and none at all
    // give 1.
    for (unsigned int i = 0; i < numDims; ++i)
        if (dims[i] == 0)
            return 0;
    unsigned long long count = 1;
    for (unsigned int i = 0; i < numDims; ++i) {
        if (count > UINT64_MAX / dims[i])
            throw LTUtilException(LT_STS_OutOfMemory);
        count *= dims[i];
    }
    return count;
}

} // namespace

LTIMetadataRecord::LTIMetadataRecord(LTIMetadataTag tag, LTIMetadataDataType type, void const* data)
    : LTIMetadataRecord(nameOfTag(tag), type, data)
{
}

LTIMetadataRecord::LTIMetadataRecord(char const* name, LTIMetadataDataType type, void const* data)
    : mName(nullptr), mType(type), mNumDims(0), mDims(nullptr), mData(nullptr), mNumValues(0)
{
    unsigned int const one = 1;
    // init copies the dimension, so the address of a local is enough.
    init(name, type, data, 1, &one);
}

LTIMetadataRecord::LTIMetadataRecord(LTIMetadataTag tag, LTIMetadataDataType type, void const* data,
                                     unsigned int count)
    : LTIMetadataRecord(nameOfTag(tag), type, data, count)
{
}

LTIMetadataRecord::LTIMetadataRecord(char const* name, LTIMetadataDataType type, void const* data,
                                     unsigned int count)
    : mName(nullptr), mType(type), mNumDims(0), mDims(nullptr), mData(nullptr), mNumValues(0)
{
    init(name, type, data, 1, &count);
}

LTIMetadataRecord::LTIMetadataRecord(LTIMetadataTag tag, LTIMetadataDataType type, void const* data,
                                     unsigned int numDims, unsigned int const* dims)
    : LTIMetadataRecord(nameOfTag(tag), type, data, numDims, dims)
{
}

LTIMetadataRecord::LTIMetadataRecord(char const* name, LTIMetadataDataType type, void const* data,
                                     unsigned int numDims, unsigned int const* dims)
    : mName(nullptr), mType(type), mNumDims(0), mDims(nullptr), mData(nullptr), mNumValues(0)
{
    init(name, type, data, numDims, dims);
}

LTIMetadataRecord::LTIMetadataRecord(LTIMetadataRecord const& other)
    : mName(nullptr), mType(other.mType), mNumDims(0), mDims(nullptr), mData(nullptr), mNumValues(0)
{
    init(other.mName, other.mType, other.mData, other.mNumDims, other.mDims);
}

LTIMetadataRecord::~LTIMetadataRecord()
{
    release();
}

void LTIMetadataRecord::init(char const* name, LTIMetadataDataType type, void const* data, unsigned int numDims,
                             unsigned int const* dims)
{
    if (name == nullptr || (numDims > 0 && dims == nullptr))
        throw LTUtilException(LT_STS_BadParam);
    unsigned long long const numValues = countValues(numDims, dims);
    unsigned int const bytesPerValue = LTIMetadataUtils::getBytesPerValue(type);
    // An unknown type takes 0 bytes a value, so it passes without data; its value count is kept
    // but no values are copied.
    if (numValues > 0 && bytesPerValue > 0 && data == nullptr)
        throw LTUtilException(LT_STS_BadParam);
    // numValues * bytesPerValue is used as a size below and must not wrap; a size of 0 is replaced
    // by 1 to avoid dividing by zero.
    if (numValues > SIZE_MAX / (bytesPerValue == 0 ? 1 : bytesPerValue))
        throw LTUtilException(LT_STS_OutOfMemory);
    try {
        mName = copyRecordText(name);
        mDims = allocate<unsigned int>(numDims);
        if (numDims > 0)
            std::memcpy(mDims, dims, numDims * sizeof(unsigned int));
        mNumDims = numDims;
        mType = type;
        mData = allocate<unsigned char>(numValues * bytesPerValue);
        // Set once the block exists and before the strings are copied, since release uses it to
        // know how many pointers to free.
        mNumValues = numValues;
        if (type == LTI_METADATA_DATATYPE_ASCII) {
            // Null entries first, so a failure part way frees only what was copied.
            auto** strings = reinterpret_cast<char**>(mData);
            for (unsigned long long i = 0; i < numValues; ++i)
                strings[i] = nullptr;
            auto const* source = static_cast<char const* const*>(data);
            for (unsigned long long i = 0; i < numValues; ++i)
                strings[i] = copyRecordText(source[i]);
        } else if (numValues * bytesPerValue > 0) {
            std::memcpy(mData, data, static_cast<std::size_t>(numValues * bytesPerValue));
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the partial record is freed here.
        release();
        throw;
    }
}

void LTIMetadataRecord::release()
{
    // The strings go before the array that points to them. mType is left as it is; the null mData
    // makes a second call do nothing.
    if (mType == LTI_METADATA_DATATYPE_ASCII && mData != nullptr) {
        auto** strings = reinterpret_cast<char**>(mData);
        for (unsigned long long i = 0; i < mNumValues; ++i)
            delete[] strings[i];
    }
    delete[] mData;
    delete[] mDims;
    delete[] mName;
    mData = nullptr;
    mDims = nullptr;
    mName = nullptr;
    mNumValues = 0;
    mNumDims = 0;
}

LTIMetadataTag LTIMetadataRecord::getTag() const
{
    return LTIMetadataUtils::lookupTag(mName);
}

bool LTIMetadataRecord::isScalar() const
{
    // A record without dimensions holds one value but is not scalar under this test.
    return mNumDims == 1 && mDims[0] == 1;
}

bool LTIMetadataRecord::isVector() const
{
    return mNumDims == 1;
}

void const* LTIMetadataRecord::getScalarData() const
{
    return isScalar() ? mData : nullptr;
}

void const* LTIMetadataRecord::getVectorData(unsigned int& count) const
{
    if (!isVector())
        return nullptr;
    count = mDims[0];
    return mData;
}

void const* LTIMetadataRecord::getArrayData(unsigned int& numDims, unsigned int const*& dims) const
{
    numDims = mNumDims;
    dims = mDims;
    return mData;
}

unsigned long long LTIMetadataRecord::getApproximateSize() const
{
    // A scalar UINT32 named IMAGE::WIDTH counts 13 + 4 + 8 + 4 = 29 bytes.
    unsigned long long size = std::strlen(mName) + 1 + 4ull * mNumDims + 8;
    if (mType == LTI_METADATA_DATATYPE_ASCII) {
        auto const* const* strings = reinterpret_cast<char const* const*>(mData);
        for (unsigned long long i = 0; i < mNumValues; ++i)
            size += std::strlen(strings[i]) + 1;
    } else {
        size += mNumValues * LTIMetadataUtils::getBytesPerValue(mType);
    }
    return size;
}

} // namespace DororoDire
