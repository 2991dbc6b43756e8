#ifndef VELL_JOB_H
#define VELL_JOB_H

#include "Vell/TileMemoryBlock.h"

#include <utility>

namespace Vell {

class JobManager;

// A bulk transfer between tiles and rows that takes its tile memory from the job manager.
class Job {
public:
    Job();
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

private:
    JobManager* mJobManager;
    TileMemoryBlock mMemoryBlock;
    void* mGrantedData;
    int mGrantedCount;
    int mJobId;
};

} // namespace Vell

#endif
