// Storing and reading back 1 GiB of 256 x 256 RGBA tiles through the temporary-file paging
// system (tile jobs with write-behind and read-ahead), beside the same bytes written and read
// with plain 1 MiB pwrite/pread on a file in the same directory. Both sides are measured warm
// (see PlainFileBench.h).
//
// Run: paging_bench [--benchmark_...]; VELL_BENCH_DIR names the directory (default /tmp).

#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Job.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/StringBuffer.h"
#include "bench/PlainFileBench.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using VellBench::fillTiles;
using VellBench::sumWords;

constexpr int kTileBytes = 256 * 256 * 4;
constexpr int kSide = 64; // 64 x 64 tiles of 256 KiB: 1 GiB
constexpr long long kTotalBytes = static_cast<long long>(kSide) * kSide * kTileBytes;
constexpr std::size_t kPlainChunk = 1 << 20;

// A job that walks the tile rows of the image and holds one row of tiles.
class RowJob : public Vell::Job {
public:
    int tileBytes() const override { return kTileBytes; }
    std::pair<int, int> jobDimensions() const override { return {kSide, kSide}; }
    int jobTileProgression() const override { return 0; }
    void onRow(int& position, int& total) const override
    {
        position = 0;
        total = kSide;
    }
    unsigned char* data() const
    {
        int count = 0;
        void* block = nullptr;
        memory(count, block);
        return static_cast<unsigned char*>(block);
    }
};

struct Paging {
    Paging()
        : directory(VellBench::benchDirectory("vell-paging-bench")), runTime(makeRunTime()),
          manager(std::make_unique<Vell::TemporaryPagingAndJobManager>(runTime))
    {
        std::string path = directory + "/swap";
        Vell::FileSpecifier spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
        int index = -1;
        if (!manager->addVolume(spec, kTotalBytes + (64 << 20), index))
            throw std::runtime_error("no paging volume");
        manager->setMemoryLimit(512 * 1024);
        group = manager->newGroup(kSide, kSide, kTileBytes);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                ids.push_back(manager->newBlock(group, r, c));
    }
    ~Paging()
    {
        manager.reset(); // closes and deletes the volume file
        destroyRunTime(runTime);
        ::rmdir(directory.c_str());
    }

    void store()
    {
        RowJob job;
        manager->registerJob(&job);
        for (int r = 0; r < kSide; ++r) {
            job.getMemory();
            fillTiles(job.data(), static_cast<std::size_t>(kSide) * kTileBytes, r);
            manager->storeBlocks(group, &ids[static_cast<std::size_t>(r) * kSide], kSide, job.data());
        }
    }

    // With `consume`, every byte is looked at while the next row is read ahead.
    unsigned long long readBack(bool consume = false)
    {
        RowJob job;
        manager->registerJob(&job);
        job.getMemory();
        unsigned long long sum = 0;
        for (int r = 0; r < kSide; ++r) {
            manager->getBlocks(group, kSide, &ids[static_cast<std::size_t>(r) * kSide], job.data());
            sum += consume ? sumWords(job.data(), static_cast<std::size_t>(kSide) * kTileBytes)
                           : job.data()[static_cast<std::size_t>(r) * 4096];
        }
        return sum;
    }

    std::string directory;
    Vell::RunTimeInterface* runTime;
    std::unique_ptr<Vell::TemporaryPagingAndJobManager> manager;
    long long group = -1;
    std::vector<long long> ids;
};

struct Plain {
    Plain() : directory(VellBench::benchDirectory("vell-paging-bench")), file(directory, kTotalBytes, kPlainChunk) {}
    ~Plain() { ::rmdir(directory.c_str()); }
    void store() { file.store(); }
    unsigned long long readBack(bool consume = false) { return file.readBack(consume); }

    std::string directory;
    VellBench::PlainFile file;
};

void BM_PagingStore(benchmark::State& state) { VellBench::storeBench<Paging>(state, kTotalBytes); }
void BM_PlainStore(benchmark::State& state) { VellBench::storeBench<Plain>(state, kTotalBytes); }
// Argument 1: the reader looks at every byte it gets.
void BM_PagingReadBack(benchmark::State& state) { VellBench::readBench<Paging>(state, kTotalBytes); }
void BM_PlainReadBack(benchmark::State& state) { VellBench::readBench<Plain>(state, kTotalBytes); }
void BM_PagingStoreThenReadBack(benchmark::State& state) { VellBench::roundTripBench<Paging>(state, kTotalBytes); }
void BM_PlainStoreThenReadBack(benchmark::State& state) { VellBench::roundTripBench<Plain>(state, kTotalBytes); }

#define VELL_PAGING_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)

VELL_PAGING_BENCH(BM_PagingStore);
VELL_PAGING_BENCH(BM_PlainStore);
VELL_PAGING_BENCH(BM_PagingReadBack)->Arg(0)->Arg(1);
VELL_PAGING_BENCH(BM_PlainReadBack)->Arg(0)->Arg(1);
VELL_PAGING_BENCH(BM_PagingStoreThenReadBack);
VELL_PAGING_BENCH(BM_PlainStoreThenReadBack);

} // namespace
