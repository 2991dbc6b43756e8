// Directly read tiles: each read asks the file's frame for the whole stored tile.

#include "Vell/DirectReadPagingSystem.h"

#include "Vell/DebugOutput.h"

#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/TileGeometry.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace Vell {

namespace {

// Takes only string literals from this code. The exception is thrown as a pointer, so handlers
// catch VELLException* and not a reference.
[[noreturn]] void refuseDirectId(char const* where) { throw new VELLException(AsciiStringBuffer(where)); }

// Serves both getGroupId and the Group constructor, so a descriptor of the wrong kind and an
// unsuitable frame look the same to the caller.
[[noreturn]] void refuseFrame()
{
    throw new FileDescriptorException(AsciiStringBuffer("DirectReadPagingSystem::getGroupId"),
                                      FileDescriptorException::kInvalidDescriptor);
}

} // namespace

// The state of one image. frame points into the body of copy, so it must not be used once copy is
// gone. inUse holds one flag per tile and tilesInUse counts the set flags; the two change together
// under mutex.
class DirectReadPagingSystem::Group {
public:
    Group(FileReadDescriptor const& descriptor, TileGeometry const& tiles, DataModelAttributes::BitsPerPixel bpp)
        : copy(new FileReadDescriptor(descriptor)), frame(nullptr), geometry(tiles)
    {
        // The unchecked cast relies on getGroupId having tested the body's type before it builds a
        // group.
        auto* body = static_cast<FileReadDescriptorImp*>(Internal::getRep(copy.get()));
        ReadImageFileFrameInterface* read = body->fileFrameInterface();
        frame = dynamic_cast<DirectTileReadInterface*>(read);
        // The frame writes whole tiles of its own edge and pixel size: anything else would not fit.
        if (frame == nullptr || !body->isSupportedAccessMethod(FileReadDescriptor::kReadWholeTiles) ||
            frame->getTileSize(geometry.side) != geometry.side || read->bitsPerPixel() != bpp)
            refuseFrame();
        // No tile starts in use, so a new group has a count of zero and stays in the table until a
        // release brings the count back to zero.
        inUse.assign(static_cast<std::size_t>(geometry.numTiles()), 0);
    }

    // Valid ids run from 0 to the number of tiles less one. A tile need not be in use to pass, so
    // reads work without a newBlock before them.
    void check(long long const& block) const
    {
        if (block < 0 || block >= static_cast<long long>(inUse.size()))
            refuseDirectId("DirectReadPagingSystem: no such block");
    }

    // The caller holds the group's mutex, and data has room for a whole tile, also at the image's
    // edges.
    void readTile(long long const& block, unsigned char* data)
    {
        check(block);
        // Undoes the slot formula: with 5 tile columns, block 13 is row 2, column 3.
        auto const row = static_cast<unsigned int>(block / geometry.tileColumns);
        auto const column = static_cast<unsigned int>(block % geometry.tileColumns);
        // The frame leaves a tile it cannot read in full cleared, or zero where it does not
        // decode: the tile is used as it is, and the rest of the image reads on.
        if (!frame->getTileData(row, column, data))
            noteUnreadable(row, column);
    }

    static void noteUnreadable(unsigned int row, unsigned int column)
    {
        char text[160];
        std::snprintf(text, sizeof text,
                      "DirectReadPagingSystem::getBlock: tile %u, %u of the file cannot be read in full", row, column);
        tellDebugOutput(text);
    }

    std::unique_ptr<FileReadDescriptor> copy;
    DirectTileReadInterface* frame;
    TileGeometry geometry;
    std::vector<unsigned char> inUse;
    int tilesInUse = 0;
    std::mutex mutex;
};

DirectReadPagingSystem::DirectReadPagingSystem() : mGroups("DirectReadPagingSystem: no such group") {}

DirectReadPagingSystem::~DirectReadPagingSystem() = default;

long long DirectReadPagingSystem::getGroupId(FileReadDescriptor* descriptor, DataModel::TileSize tileSize,
                                             Size const& imageSize, DataModelAttributes::BitsPerPixel bpp)
{
    // Tested before anything else, as the steps below dereference the descriptor.
    if (descriptor == nullptr)
        refuseDirectId("DirectReadPagingSystem::getGroupId: no descriptor");
    TileGeometry const geometry = TileGeometry::of(tileSize, imageSize, bpp, "DirectReadPagingSystem::getGroupId");
    if (dynamic_cast<FileReadDescriptorImp*>(Internal::getRep(descriptor)) == nullptr)
        refuseFrame();
    // If the constructor refuses the frame, nothing has reached the table yet and the descriptor
    // copy is freed on the way out.
    std::unique_ptr<Group> group(new Group(*descriptor, geometry, bpp));
    return mGroups.add(std::move(group), [this](long long id) { return isInvalidGroupId(id); });
}

int DirectReadPagingSystem::numGroups() const { return mGroups.size(); }

bool DirectReadPagingSystem::isWriteable(long long const&) const { return false; }

long long DirectReadPagingSystem::invalidGroupId() const { return -1; }

bool DirectReadPagingSystem::isInvalidGroupId(long long const& group) const { return group == -1; }

// A group needs a descriptor to read from, which these arguments cannot supply, so the answer is
// the invalid id.
long long DirectReadPagingSystem::newGroup(int, int, int) { return -1; }

long long DirectReadPagingSystem::newBlock(long long const& group, int row, int column)
{
    Group& g = mGroups.at(group);
    long long const block = g.geometry.slot(row, column);
    if (block < 0)
        refuseDirectId("DirectReadPagingSystem::newBlock: no such tile");
    std::lock_guard<std::mutex> hold(g.mutex);
    unsigned char& used = g.inUse[static_cast<std::size_t>(block)];
    // Asking twice for the same tile gives the same id and counts it once, so a single deleteBlock
    // releases it.
    if (used == 0) {
        used = 1;
        ++g.tilesInUse;
    }
    return block;
}

void DirectReadPagingSystem::deleteBlock(long long const& group, long long const& block)
{
    Group& g = mGroups.at(group);
    int left = 0;
    {
        std::lock_guard<std::mutex> hold(g.mutex);
        g.check(block);
        unsigned char& used = g.inUse[static_cast<std::size_t>(block)];
        // Releasing an unused tile must not reach the erase below: in a new group the count is
        // already zero, and the group would vanish before its first use.
        if (used == 0)
            return;
        used = 0;
        left = --g.tilesInUse;
    }
    // Done after the lock's scope has ended, since the mutex belongs to the group that is being
    // removed.
    if (left == 0)
        mGroups.erase(group);
}

// Fills blocks row by row: with 3 columns, the id for row 1, column 2 lands in blocks[5].
void DirectReadPagingSystem::newBlocks(long long const& group, int rows, int columns, long long* blocks)
{
    Group& g = mGroups.at(group);
    std::size_t made = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c, ++made) {
            blocks[made] = g.geometry.slot(r, c);
            // All positions are tested before any flag is set, so a grid that is too large throws
            // without marking a tile, though blocks is partly filled by then.
            if (blocks[made] < 0)
                refuseDirectId("DirectReadPagingSystem::newBlock: no such tile");
        }
    std::lock_guard<std::mutex> hold(g.mutex);
    for (std::size_t i = 0; i < made; ++i) {
        unsigned char& used = g.inUse[static_cast<std::size_t>(blocks[i])];
        // Only tiles not yet in use add to the count, which keeps it equal to the number of set
        // flags.
        g.tilesInUse += used == 0 ? 1 : 0;
        used = 1;
    }
}

void DirectReadPagingSystem::deleteBlocks(long long const& group, long long const* blocks, int count)
{
    Group& g = mGroups.at(group);
    bool released = false;
    int left = 0;
    {
        std::lock_guard<std::mutex> hold(g.mutex);
        for (int i = 0; i < count; ++i) {
            // Unlike deleteBlock, a bad id is passed over here, so the other tiles of the list are
            // still released.
            if (blocks[i] < 0 || blocks[i] >= static_cast<long long>(g.inUse.size()))
                continue;
            unsigned char& used = g.inUse[static_cast<std::size_t>(blocks[i])];
            // Remembers whether this call released a tile at all. A list of unused or bad ids, or
            // an empty one, must not remove a group whose count was zero from the start.
            released = released || used != 0;
            g.tilesInUse -= used != 0 ? 1 : 0;
            used = 0;
        }
        left = g.tilesInUse;
    }
    if (released && left == 0)
        mGroups.erase(group);
}

void DirectReadPagingSystem::getBlock(long long const& group, long long const& block, unsigned char* data)
{
    Group& g = mGroups.at(group);
    std::lock_guard<std::mutex> hold(g.mutex);
    g.readTile(block, data);
}

void DirectReadPagingSystem::getBlocks(long long const& group, int count, long long const* blocks, unsigned char* data)
{
    Group& g = mGroups.at(group);
    // One lock covers the whole batch, so other readers of this image wait until it ends. A bad id
    // throws midway, with the tiles before it already in data.
    std::lock_guard<std::mutex> hold(g.mutex);
    // The offset is computed in size_t because count times the tile size can exceed an int. Tile i
    // starts at i * tileBytes.
    std::size_t const tileBytes = static_cast<std::size_t>(g.geometry.tileBytes);
    for (int i = 0; i < count; ++i)
        g.readTile(blocks[i], data + static_cast<std::size_t>(i) * tileBytes);
}

void DirectReadPagingSystem::storeBlock(long long const&, long long const&, unsigned char*) {}

void DirectReadPagingSystem::storeBlocks(long long const&, long long const*, int, unsigned char*) {}

void DirectReadPagingSystem::getDefaultPagerGroupId(long long const&, long long& defaultGroup) { defaultGroup = -1; }

bool DirectReadPagingSystem::moveBlockToDefaultPager(long long const&, long long const&, unsigned char*, long long&)
{
    // The call does not return, which is why the function needs no return value; defaultBlock
    // stays as it was.
    refuseDirectId("DirectReadPagingSystem::moveBlockToDefaultPager: tiles read directly are not kept");
}

} // namespace Vell
