#ifndef VELL_DELAYLOADPAGESYSTEM_H
#define VELL_DELAYLOADPAGESYSTEM_H

// The pager of delay-loaded images: tiles decoded from the image file on first use, optionally
// kept in the default pager.

#include "Vell/DataModel.h"
#include "Vell/PagerGroups.h"
#include "Vell/PagingSystemInterface.h"

namespace Vell {

class FileReadDescriptor;
class Size;

// One group per image, over a copy of the image's descriptor whose frame reads windows. A block
// id is the tile's slot, row x tile columns + column. A caching group keeps every decoded tile in
// a group of the default pager (isWriteable); without caching every read decodes again. Runs of
// adjacent tiles of one tile row are decoded in one pass over their image rows; pixels outside
// the image read as zero. A group goes once none of its slots is in use.
//
// Locks: the group table's short mutex, then a group's mutex, held while the group decodes or moves its
// slots (a codec frame serves one thread at a time); the default pager's own locks inside.
// Bad group or block ids and writes to a group that keeps nothing throw VELLException*; codec
// and default-pager exceptions pass through.
class DelayLoadPageSystem : public FileBackedPagingSystemInterface {
public:
    explicit DelayLoadPageSystem(PagingSystemInterface* defaultPager);
    // Releases the groups still alive (and their descriptor copies), not their default-pager blocks.
    ~DelayLoadPageSystem() override;

    DelayLoadPageSystem(DelayLoadPageSystem const&) = delete;
    DelayLoadPageSystem& operator=(DelayLoadPageSystem const&) = delete;

    // A group for an image of that size in square tiles of the given size and pixel size. Throws
    // FileDescriptorException* (type 3) for a frame that cannot read windows, VELLException* for
    // a size or tile size no grid can have.
    long long getGroupId(FileReadDescriptor* descriptor, DataModel::TileSize tileSize, Size const& imageSize,
                         DataModelAttributes::BitsPerPixel bpp, bool cache);

    bool isWriteable(long long const& group) const override;
    long long invalidGroupId() const override;
    bool isInvalidGroupId(long long const& group) const override;
    // Groups come only from getGroupId: the invalid id.
    long long newGroup(int rows, int columns, int blockBytes) override;
    long long newBlock(long long const& group, int row, int column) override;
    void deleteBlock(long long const& group, long long const& block) override;
    void getBlock(long long const& group, long long const& block, unsigned char* data) override;
    void getBlocks(long long const& group, int count, long long const* blocks, unsigned char* data) override;
    void storeBlock(long long const& group, long long const& block, unsigned char* data) override;
    void storeBlocks(long long const& group, long long const* blocks, int count, unsigned char* data) override;

    bool decodesOnDemand() const override { return true; }
    void getDefaultPagerGroupId(long long const& group, long long& defaultGroup) override;
    bool moveBlockToDefaultPager(long long const& group, long long const& block, unsigned char* data,
                                 long long& defaultBlock) override;

    // Groups alive (for tests and diagnostics).
    int numGroups() const;

private:
    class Group;

    PagingSystemInterface* mDefaultPager;
    PagerGroups<Group> mGroups;
};

} // namespace Vell

#endif
