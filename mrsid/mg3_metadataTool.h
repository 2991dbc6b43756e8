// Rewrites a whole MG3 file with edited metadata: packets added, modified and removed, every
// other packet copied as it is.
#ifndef DORORODIRE_MG3_METADATATOOL_H
#define DORORODIRE_MG3_METADATATOOL_H

#include "mrsid/mg3_georefData.h"
#include "mrsid/mg3_metadataSupport.h"
#include "mrsid/mg3_types.h"

namespace DororoDire {

// Works on its own copy of the container's database, so the container stays as it was; the
// untouched packets are still read from the container's stream when the file is written. Its
// list starts as the file's metadata packets. One thread at a time.
class MG3MetadataTool : public MG3Tool {
public:
    explicit MG3MetadataTool(MG3Container const& container, LTIProgressDelegate* progress = nullptr,
                             LTIInterruptDelegate* interrupt = nullptr);
    ~MG3MetadataTool() override;
    MG3MetadataTool(MG3MetadataTool const&) = delete;
    MG3MetadataTool& operator=(MG3MetadataTool const&) = delete;

    // 2012 no memory; the copy's and the support's statuses pass. The rest answer 2010 (false
    // for lookup) until it has succeeded.
    LT_STATUS initialize();

    // In the list the edited file will have.
    bool lookup(MG3MetadataDesc const& desc) const;
    // The delegates are the caller's and must live until execute() has written the file.
    LT_STATUS add(MG3MetadataDesc const& desc, MG3MetadataAdderDelegate& adder);
    LT_STATUS modify(MG3MetadataDesc const& desc, MG3MetadataModifierDelegate& modifier);
    LT_STATUS remove(MG3MetadataDesc const& desc);
    // The bytes of the unedited file.
    LT_STATUS extract(MG3MetadataDesc const& desc, LTIOStreamInf& stream) const;
    std::vector<MG3MetadataDesc> const& getList() const;

    // Applies the edits and writes the whole file (identifier and every packet) to the stream;
    // edited packets come after every untouched one, in the order of the requests.
    LT_STATUS execute(LTIOStreamInf& stream);

    // Where the packet's data lies in the container's file: 1 when it is not in the list or its
    // offset and length are not both known and positive.
    LT_STATUS getFileOffset(MG3MetadataDesc const& desc, long long& offset, long long& length) const;

    static LT_STATUS extractGeorefData(MG3Container const& container, unsigned int imageNumber, bool& found,
                                       MG3GeorefData& georef, MG3ColorSpace colorSpace);

private:
    MG3Container const& mContainer;
    MG3PacketDB* mDatabase = nullptr;
    MG3MetadataSupport* mSupport = nullptr;
};

} // namespace DororoDire

#endif
