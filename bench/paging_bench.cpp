// Storing and reading back 1 GiB of 256 x 256 RGBA tiles through the temporary-file paging
// system (tile jobs with write-behind and read-ahead), beside the same bytes written and read
// with plain 1 MiB pwrite/pread on a file in the same directory.
//
// Both sides are measured warm: one untimed pass first, and freed memory is kept by malloc for
// reuse, as in a long-running process, so neither pays for first touches of fresh memory (on a
// virtual machine that alone can cost tens of microseconds a page). VELL_BENCH_COLD=1 measures
// cold instead.
//
// Run: paging_bench [--benchmark_...]; VELL_BENCH_DIR names the directory (default /tmp).

#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Job.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/StringBuffer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kTileBytes = 256 * 256 * 4;
constexpr int kSide = 64; // 64 x 64 tiles of 256 KiB: 1 GiB
constexpr long long kTotalBytes = static_cast<long long>(kSide) * kSide * kTileBytes;
constexpr std::size_t kPlainChunk = 1 << 20;

std::string benchDirectory()
{
    char const* base = std::getenv("VELL_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vell-paging-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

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

void fillTiles(unsigned char* data, std::size_t bytes, int row)
{
    for (std::size_t i = 0; i < bytes; i += 4096)
        data[i] = static_cast<unsigned char>(row + i / 4096);
}

// What a consumer of the rows does at the least: looks at every byte.
std::uint64_t sumWords(unsigned char const* data, std::size_t bytes)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        sum += word;
    }
    return sum;
}

struct Paging {
    Paging()
        : directory(benchDirectory()), runTime(makeRunTime()),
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
    Plain() : directory(benchDirectory()), path(directory + "/plain"), buffer(kPlainChunk)
    {
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0664);
        if (descriptor < 0)
            throw std::runtime_error("open failed");
    }
    ~Plain()
    {
        ::close(descriptor);
        ::unlink(path.c_str());
        ::rmdir(directory.c_str());
    }

    void store()
    {
        for (long long offset = 0; offset < kTotalBytes; offset += kPlainChunk) {
            fillTiles(buffer.data(), kPlainChunk, static_cast<int>(offset >> 20));
            if (::pwrite(descriptor, buffer.data(), kPlainChunk, offset) != static_cast<ssize_t>(kPlainChunk))
                throw std::runtime_error("pwrite failed");
        }
    }

    unsigned long long readBack(bool consume = false)
    {
        unsigned long long sum = 0;
        for (long long offset = 0; offset < kTotalBytes; offset += kPlainChunk) {
            if (::pread(descriptor, buffer.data(), kPlainChunk, offset) != static_cast<ssize_t>(kPlainChunk))
                throw std::runtime_error("pread failed");
            sum += consume ? sumWords(buffer.data(), kPlainChunk)
                           : buffer[static_cast<std::size_t>((offset >> 20) % 256) * 4096];
        }
        return sum;
    }

    std::string directory;
    std::string path;
    std::vector<unsigned char> buffer;
    int descriptor = -1;
};

bool cold() { return std::getenv("VELL_BENCH_COLD") != nullptr; }

// Tile buffers (16 MiB rows) come from the heap and go back to it rather than to the system.
bool const gKeepFreedMemory = cold() || (::mallopt(M_MMAP_THRESHOLD, 32 << 20) && ::mallopt(M_TRIM_THRESHOLD, 1 << 30));

template <class Store>
void warmUp()
{
    if (cold())
        return;
    Store target;
    target.store();
    benchmark::DoNotOptimize(target.readBack());
}

void setRates(benchmark::State& state, long long bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// Times `pass` on a new Store each iteration; making it (and filling it first, when `filled`)
// and dropping it are not timed.
template <class Store, class Pass>
void timeOnFreshStore(benchmark::State& state, bool filled, long long bytes, Pass pass)
{
    warmUp<Store>();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Store>();
        if (filled)
            target->store();
        state.ResumeTiming();
        pass(*target);
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    setRates(state, bytes);
}

template <class Store>
void storeBench(benchmark::State& state)
{
    timeOnFreshStore<Store>(state, false, kTotalBytes, [](Store& target) { target.store(); });
}

template <class Store>
void readBench(benchmark::State& state)
{
    timeOnFreshStore<Store>(state, true, kTotalBytes,
                            [&](Store& target) { benchmark::DoNotOptimize(target.readBack(state.range(0) != 0)); });
}

template <class Store>
void roundTripBench(benchmark::State& state)
{
    timeOnFreshStore<Store>(state, false, 2 * kTotalBytes, [](Store& target) {
        target.store();
        benchmark::DoNotOptimize(target.readBack());
    });
}

void BM_PagingStore(benchmark::State& state) { storeBench<Paging>(state); }
void BM_PlainStore(benchmark::State& state) { storeBench<Plain>(state); }
// Argument 1: the reader looks at every byte it gets.
void BM_PagingReadBack(benchmark::State& state) { readBench<Paging>(state); }
void BM_PlainReadBack(benchmark::State& state) { readBench<Plain>(state); }
void BM_PagingStoreThenReadBack(benchmark::State& state) { roundTripBench<Paging>(state); }
void BM_PlainStoreThenReadBack(benchmark::State& state) { roundTripBench<Plain>(state); }

#define VELL_PAGING_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)

VELL_PAGING_BENCH(BM_PagingStore);
VELL_PAGING_BENCH(BM_PlainStore);
VELL_PAGING_BENCH(BM_PagingReadBack)->Arg(0)->Arg(1);
VELL_PAGING_BENCH(BM_PlainReadBack)->Arg(0)->Arg(1);
VELL_PAGING_BENCH(BM_PagingStoreThenReadBack);
VELL_PAGING_BENCH(BM_PlainStoreThenReadBack);

} // namespace
