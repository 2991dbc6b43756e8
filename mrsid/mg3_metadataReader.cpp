// The metadata reader of an MG3 container.
#include "mrsid/mg3_metadataReader.h"

#include <new>

namespace DororoDire {

// Answers queries about a container's metadata by passing them to a support object that it owns
// and that initialize creates. Before that call lookup finds nothing, the list is empty and the
// extract methods return LT_STS_MG3_MissingObject.
MG3MetadataReader::~MG3MetadataReader()
{
    delete mSupport;
}

LT_STATUS MG3MetadataReader::initialize()
{
    delete mSupport;
    // A failed allocation stores null over the pointer just deleted, so the reader falls back to
    // its uninitialized answers.
    mSupport = new (std::nothrow) MG3MetadataSupport(&mContainer);
    if (mSupport == nullptr)
        return LT_STS_MG3_OutOfMemory;
    return mSupport->initialize();
}

bool MG3MetadataReader::lookup(MG3MetadataDesc const& desc) const
{
    return mSupport != nullptr && mSupport->containedInOldList(desc);
}

LT_STATUS MG3MetadataReader::extract(MG3MetadataDesc const& desc, LTIOStreamInf& stream) const
{
    return mSupport != nullptr ? mSupport->extract(desc, stream) : LT_STS_MG3_MissingObject;
}

std::vector<MG3MetadataDesc> const& MG3MetadataReader::getList() const
{
    // The method returns a reference, so the empty list must outlive the call.
    static std::vector<MG3MetadataDesc> const none;
    return mSupport != nullptr ? mSupport->getOldList() : none;
}

LT_STATUS MG3MetadataReader::extractGeorefData(unsigned int imageNumber, bool& found, MG3GeorefData& georef,
                                               MG3ColorSpace colorSpace) const
{
    // Cleared first so that the early return also reports nothing found.
    found = false;
    if (mSupport == nullptr)
        return LT_STS_MG3_MissingObject;
    return mSupport->extractGeorefData(imageNumber, found, georef, colorSpace);
}

} // namespace DororoDire
