// The read-only view of an MG3 file's metadata packets that every container keeps, and the
// georeference taken from them.
#ifndef DORORODIRE_MG3_METADATAREADER_H
#define DORORODIRE_MG3_METADATAREADER_H

#include "mrsid/mg3_georefData.h"
#include "mrsid/mg3_metadataSupport.h"

namespace DororoDire {

class MG3MetadataReader {
public:
    explicit MG3MetadataReader(MG3Container const& container) : mContainer(container) {}
    ~MG3MetadataReader();
    MG3MetadataReader(MG3MetadataReader const&) = delete;
    MG3MetadataReader& operator=(MG3MetadataReader const&) = delete;

    // Lists the container's metadata packets, loading them. 2012 no memory.
    LT_STATUS initialize();

    bool lookup(MG3MetadataDesc const& desc) const;
    // The packet's metadata bytes to the stream; 2009 for a packet the file lacks.
    LT_STATUS extract(MG3MetadataDesc const& desc, LTIOStreamInf& stream) const;
    // The file's metadata packets in file order.
    std::vector<MG3MetadataDesc> const& getList() const;
    // The georeference packet (3, 0, imageNumber) read into georef with the image's colour space.
    // found false and 0 without one; 2004 without a temporary stream; the packet's own statuses.
    LT_STATUS extractGeorefData(unsigned int imageNumber, bool& found, MG3GeorefData& georef,
                                MG3ColorSpace colorSpace) const;

private:
    MG3Container const& mContainer;
    MG3MetadataSupport* mSupport = nullptr;
};

} // namespace DororoDire

#endif
