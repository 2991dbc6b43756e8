#ifndef VELL_BENCH_PLAINFILEBENCH_H
#define VELL_BENCH_PLAINFILEBENCH_H

// What the paging benchmarks share: tile filling and consuming, the plain pwrite/pread side they
// are measured against, and one timing frame that builds a fresh store for every iteration.
//
// Both sides are measured warm: one untimed pass first, and freed memory is kept by malloc for
// reuse, as in a long-running process, so neither pays for first touches of fresh memory (on a
// virtual machine that alone can cost tens of microseconds a page). VELL_BENCH_COLD=1 measures
// cold instead.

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

namespace VellBench {

inline void fillTiles(unsigned char* data, std::size_t bytes, int row)
{
    for (std::size_t i = 0; i < bytes; i += 4096)
        data[i] = static_cast<unsigned char>(row + i / 4096);
}

// What a consumer of the rows does at the least: looks at every byte.
inline std::uint64_t sumWords(unsigned char const* data, std::size_t bytes)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        sum += word;
    }
    return sum;
}

// A new directory under VELL_BENCH_DIR (default /tmp).
inline std::string benchDirectory(std::string const& name)
{
    char const* base = std::getenv("VELL_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// `totalBytes` written and read back with plain pwrite/pread in chunks of `chunkBytes`, on a
// file of its own in `directory`.
class PlainFile {
public:
    PlainFile(std::string const& directory, long long totalBytes, std::size_t chunkBytes)
        : mPath(directory + "/plain"), mTotalBytes(totalBytes), mBuffer(chunkBytes)
    {
        mDescriptor = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0664);
        if (mDescriptor < 0)
            throw std::runtime_error("open failed");
    }
    ~PlainFile()
    {
        ::close(mDescriptor);
        ::unlink(mPath.c_str());
    }
    PlainFile(PlainFile const&) = delete;
    PlainFile& operator=(PlainFile const&) = delete;

    void store()
    {
        std::size_t const chunk = mBuffer.size();
        for (long long offset = 0; offset < mTotalBytes; offset += static_cast<long long>(chunk)) {
            fillTiles(mBuffer.data(), chunk, static_cast<int>(offset >> 20));
            if (::pwrite(mDescriptor, mBuffer.data(), chunk, offset) != static_cast<ssize_t>(chunk))
                throw std::runtime_error("pwrite failed");
        }
    }

    unsigned long long readBack(bool consume = false)
    {
        std::size_t const chunk = mBuffer.size();
        unsigned long long sum = 0;
        for (long long offset = 0; offset < mTotalBytes; offset += static_cast<long long>(chunk)) {
            if (::pread(mDescriptor, mBuffer.data(), chunk, offset) != static_cast<ssize_t>(chunk))
                throw std::runtime_error("pread failed");
            sum += consume ? sumWords(mBuffer.data(), chunk)
                           : mBuffer[static_cast<std::size_t>((offset >> 20) % (chunk >> 12)) * 4096];
        }
        return sum;
    }

private:
    std::string mPath;
    long long mTotalBytes;
    std::vector<unsigned char> mBuffer;
    int mDescriptor = -1;
};

inline bool cold() { return std::getenv("VELL_BENCH_COLD") != nullptr; }

// Tile buffers (rows of many MiB) come from the heap and go back to it rather than to the system.
inline bool keepFreedMemory()
{
    static bool const kept =
        cold() || (::mallopt(M_MMAP_THRESHOLD, 32 << 20) && ::mallopt(M_TRIM_THRESHOLD, 1 << 30));
    return kept;
}

template <class Store>
void warmUp()
{
    keepFreedMemory();
    if (cold())
        return;
    Store target;
    target.store();
    benchmark::DoNotOptimize(target.readBack());
}

inline void setRates(benchmark::State& state, long long bytes)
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

// Store, read back (argument 1: looking at every byte) and both, for one kind of store.
template <class Store>
void storeBench(benchmark::State& state, long long bytes)
{
    timeOnFreshStore<Store>(state, false, bytes, [](Store& target) { target.store(); });
}

template <class Store>
void readBench(benchmark::State& state, long long bytes)
{
    timeOnFreshStore<Store>(state, true, bytes,
                            [&](Store& target) { benchmark::DoNotOptimize(target.readBack(state.range(0) != 0)); });
}

template <class Store>
void roundTripBench(benchmark::State& state, long long bytes)
{
    timeOnFreshStore<Store>(state, false, 2 * bytes, [](Store& target) {
        target.store();
        benchmark::DoNotOptimize(target.readBack());
    });
}

} // namespace VellBench

#endif
