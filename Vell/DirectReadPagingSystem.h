#ifndef VELL_DIRECTREADPAGINGSYSTEM_H
#define VELL_DIRECTREADPAGINGSYSTEM_H

// The pager of images whose file stores whole tiles of the image's tile size: every read goes to the file.

#include "Vell/DataModel.h"
#include "Vell/PagerGroups.h"
#include "Vell/PagingSystemInterface.h"

namespace Vell {

class FileReadDescriptor;
class Size;

// One group per image, over a copy of the image's descriptor; a block id is the tile's slot,
// row x tile columns + column. Nothing is kept and nothing can be written (isWriteable is false,
// stores do nothing). A group goes once none of its tiles is in use.
//
// Locks: the group table's short mutex, then a group's mutex held around the frame's tile reads (a
// codec frame serves one thread at a time). Bad ids throw VELLException*; codec exceptions pass
// through. A tile the frame cannot read in full is what the frame left of it (cleared, or zero
// where it does not decode), told to the run time's debug output: it stops no read.
class DirectReadPagingSystem : public FileBackedPagingSystemInterface {
public:
    DirectReadPagingSystem();
    // Releases the groups still alive and their descriptor copies.
    ~DirectReadPagingSystem() override;

    DirectReadPagingSystem(DirectReadPagingSystem const&) = delete;
    DirectReadPagingSystem& operator=(DirectReadPagingSystem const&) = delete;

    // A group for an image of that size. Throws FileDescriptorException* (type 3) unless the
    // frame hands out whole tiles of exactly that size in that pixel size, VELLException* for a
    // size or tile size no grid can have.
    long long getGroupId(FileReadDescriptor* descriptor, DataModel::TileSize tileSize, Size const& imageSize,
                         DataModelAttributes::BitsPerPixel bpp);

    bool isWriteable(long long const& group) const override;
    long long invalidGroupId() const override;
    bool isInvalidGroupId(long long const& group) const override;
    long long newGroup(int rows, int columns, int blockBytes) override;
    long long newBlock(long long const& group, int row, int column) override;
    void deleteBlock(long long const& group, long long const& block) override;
    void getBlock(long long const& group, long long const& block, unsigned char* data) override;
    void getBlocks(long long const& group, int count, long long const* blocks, unsigned char* data) override;
    void storeBlock(long long const& group, long long const& block, unsigned char* data) override;
    void storeBlocks(long long const& group, long long const* blocks, int count, unsigned char* data) override;

    bool decodesOnDemand() const override { return false; }
    // Such groups keep nothing: the invalid id.
    void getDefaultPagerGroupId(long long const& group, long long& defaultGroup) override;
    // Never asked (the groups are not writeable): throws VELLException*.
    bool moveBlockToDefaultPager(long long const& group, long long const& block, unsigned char* data,
                                 long long& defaultBlock) override;

    // One guard for the whole grid.
    void newBlocks(long long const& group, int rows, int columns, long long* blocks) override;
    void deleteBlocks(long long const& group, long long const* blocks, int count) override;

    int numGroups() const;

private:
    class Group;

    PagerGroups<Group> mGroups;
};

} // namespace Vell

#endif
