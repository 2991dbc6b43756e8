#include "Vell/Job.h"

#include "Vell/PagingSystemInterface.h"

namespace Vell {

Job::Job() : mJobManager(nullptr), mMemoryBlock(), mGrantedData(nullptr), mGrantedCount(0), mJobId(-1) {}

Job::~Job()
{
    if (mJobManager != nullptr)
        mJobManager->unregisterJob(this);
}

TileMemoryBlock* Job::getMemory()
{
    if (mJobManager != nullptr)
        mJobManager->getMemory(this);
    return &mMemoryBlock;
}

void Job::releaseMemory(TileMemoryBlock*)
{
    if (mJobManager != nullptr)
        mJobManager->releaseMemory(this);
}

void Job::setMemory(int count, void* data)
{
    mGrantedData = data;
    mGrantedCount = count;
    mMemoryBlock.tiles = count;
    mMemoryBlock.tileBytes = tileBytes();
    mMemoryBlock.data = data;
}

void Job::memory(int& count, void*& data) const
{
    count = mGrantedCount;
    data = mGrantedData;
}

} // namespace Vell
