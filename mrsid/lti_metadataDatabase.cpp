// The metadata of an image: named records in the order they were added, no two of one name.
#include "mrsid/lti_metadataDatabase.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_metadataUtils.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace DororoDire {

// Keeps owned copies of records behind a vector of pointers and finds them by comparing names from
// the front. The tag overloads turn the tag into its table name and go through the name versions,
// so both end in find, where a result equal to the record count means not found. Adding looks for
// a duplicate before it copies; remove, removeAll and the destructor free the copies. Sorting
// moves pointers alone, so records handed out earlier stay valid while their indexes change.
bool CmpMetadataRecord::operator()(LTIMetadataRecord const* a, LTIMetadataRecord const* b) const
{
    return std::strcmp(a->getTagName(), b->getTagName()) < 0;
}

LTIMetadataDatabase::LTIMetadataDatabase() = default;

LTIMetadataDatabase::LTIMetadataDatabase(LTIMetadataDatabase const& other)
{
    // The destructor does not run for an object whose constructor throws, so records copied before
    // the failure are freed here first.
    LT_STATUS const status = add(other);
    if (status != LT_STS_Success) {
        removeAll();
        throw LTUtilException(status);
    }
}

LTIMetadataDatabase::~LTIMetadataDatabase()
{
    removeAll();
}

std::size_t LTIMetadataDatabase::find(char const* name) const
{
    // strcmp must not be given null. A tag without a table name arrives here as null and so counts
    // as not found.
    if (name == nullptr)
        return mRecords.size();
    for (std::size_t i = 0; i < mRecords.size(); ++i)
        if (std::strcmp(mRecords[i]->getTagName(), name) == 0)
            return i;
    return mRecords.size();
}

bool LTIMetadataDatabase::has(char const* name) const
{
    return find(name) < mRecords.size();
}

bool LTIMetadataDatabase::has(LTIMetadataTag tag) const
{
    return has(LTIMetadataUtils::lookupName(tag));
}

LT_STATUS LTIMetadataDatabase::get(char const* name, LTIMetadataRecord const*& record) const
{
    record = nullptr;
    std::size_t const i = find(name);
    if (i == mRecords.size())
        return LT_STS_MetadataNoRecord;
    record = mRecords[i];
    return LT_STS_Success;
}

LT_STATUS LTIMetadataDatabase::get(LTIMetadataTag tag, LTIMetadataRecord const*& record) const
{
    return get(LTIMetadataUtils::lookupName(tag), record);
}

unsigned int LTIMetadataDatabase::getIndexCount() const
{
    return static_cast<unsigned int>(mRecords.size());
}

LT_STATUS LTIMetadataDatabase::getDataByIndex(unsigned int index, LTIMetadataRecord const*& record) const
{
    record = nullptr;
    if (index >= mRecords.size())
        return LT_STS_MetadataNoRecord;
    record = mRecords[index];
    return LT_STS_Success;
}

LT_STATUS LTIMetadataDatabase::add(LTIMetadataRecord const& record)
{
    if (has(record.getTagName()))
        return LT_STS_MetadataDuplicate;
    try {
        // Room first, so a copy that cannot be stored is never made.
        mRecords.reserve(mRecords.size() + 1);
        auto* copy = new (std::nothrow) LTIMetadataRecord(record);
        if (copy == nullptr)
            return LT_STS_OutOfMemory;
        // The reserved slot means this cannot throw, so the copy cannot be lost between its
        // creation and its storage.
        mRecords.push_back(copy);
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

LT_STATUS LTIMetadataDatabase::add(LTIMetadataDatabase const& other)
{
    unsigned int const count = other.getIndexCount();
    // The first pass checks every name before anything is added. Adding a non-empty database to
    // itself therefore fails as a duplicate.
    for (unsigned int i = 0; i < count; ++i) {
        LTIMetadataRecord const* record = nullptr;
        LT_STATUS const status = other.getDataByIndex(i, record);
        if (status != LT_STS_Success)
            return status;
        if (record == nullptr)
            return LT_STS_MetadataAddNoRecord;
        if (has(record->getTagName()))
            return LT_STS_MetadataDuplicate;
    }
    for (unsigned int i = 0; i < count; ++i) {
        // The names in other are distinct, so what can still fail here is making a copy; the
        // records added before that stay.
        LT_STATUS const status = add(*other.mRecords[i]);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS LTIMetadataDatabase::remove(char const* name)
{
    std::size_t const i = find(name);
    if (i == mRecords.size())
        return LT_STS_MetadataNoRecord;
    // name may point into the record being deleted, so it is not read after this line.
    delete mRecords[i];
    mRecords.erase(mRecords.begin() + static_cast<std::ptrdiff_t>(i));
    return LT_STS_Success;
}

LT_STATUS LTIMetadataDatabase::remove(LTIMetadataTag tag)
{
    return remove(LTIMetadataUtils::lookupName(tag));
}

LT_STATUS LTIMetadataDatabase::removeAll()
{
    while (!mRecords.empty()) {
        delete mRecords.back();
        mRecords.pop_back();
    }
    return LT_STS_Success;
}

void LTIMetadataDatabase::sort()
{
    std::stable_sort(mRecords.begin(), mRecords.end(), CmpMetadataRecord());
}

unsigned long long LTIMetadataDatabase::getApproximateSize() const
{
    unsigned long long size = 0;
    for (LTIMetadataRecord const* record : mRecords)
        size += record->getApproximateSize();
    return size;
}

} // namespace DororoDire
