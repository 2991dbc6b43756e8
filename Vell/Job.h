#ifndef VELL_JOB_H
#define VELL_JOB_H

// The base of tile jobs: bulk transfers between tiles and rows under the job manager's budget.

#include "Vell/Geometry.h"
#include "Vell/TileMemoryBlock.h"

#include <utility>
#include <vector>

namespace Vell {

class JobManager;
class Tile;
class TiledImage;

// A job registers with the job manager, which then sets its manager and id, and asks it for
// memory a batch of tiles at a time (a tile row or a tile column of its window). The grant may
// hold fewer tiles than a batch; the job then works through the batch in pieces.
class Job {
public:
    Job();
    // Unregisters from the job manager when it has one (which frees what the job still holds).
    virtual ~Job();

    Job(Job const&) = delete;
    Job& operator=(Job const&) = delete;

    // Bytes of one tile of the job's image.
    virtual int tileBytes() const = 0;
    // First: the number of batches (tile rows or columns) the job walks; second: tiles in one batch.
    virtual std::pair<int, int> jobDimensions() const = 0;
    // 0 when the batches are walked in increasing order, 1 when decreasing.
    virtual int jobTileProgression() const = 0;
    virtual void onRow(int& position, int& total) const = 0;

    // Asks the job manager for memory (it answers through setMemory) and returns the block.
    TileMemoryBlock* getMemory();
    void releaseMemory(TileMemoryBlock* block);
    // Called by the job manager with a grant.
    void setMemory(int count, void* data);
    void memory(int& count, void*& data) const;

    JobManager* jobManager() const { return mJobManager; }
    void setJobManager(JobManager* manager) { mJobManager = manager; }
    int jobId() const { return mJobId; }
    void setJobId(int id) { mJobId = id; }

protected:
    // Sizes the page-in lists for batches of that many tiles (they grow later if needed).
    void reserveBatch(int tiles);
    // Reads `count` tiles of one line of the image into the memory block, tile k into slot k:
    // along tile row first.row from first.column, or down tile column first.column from
    // first.row when `down`. Blank tiles get the clear colour and reach no pager; each run of
    // tiles of one pager and group is read with one getBlocks. The tiles are read-locked while
    // they are read. Throws VELLException* when the grant holds fewer tiles than asked or tiles of
    // another size than the image's, or the line leaves the grid.
    void pageInTiles(TiledImage const& image, RowColumn const& first, bool down, int count);

private:
    JobManager* mJobManager;
    TileMemoryBlock mMemoryBlock;
    void* mGrantedData;
    int mGrantedCount;
    int mJobId;
    std::vector<long long> mBlockIds;
    std::vector<Tile*> mTiles;
};

} // namespace Vell

#endif
