// Sequential and random 64 KiB transfers over a 1 GiB file: through the Linux run time with 100
// tickets in flight, and through a plain pread/pwrite loop on the same file, in the same run.
// The warm passes move data through the page cache (the run time's per-request cost shows in
// full); the cold reads drop the file from the cache first, so that the disk sets the pace.
#include "Subsystems/RunTime/RunTimeLinux/LinuxRunTime.h"

#include "Vell/FileIOTicket.h"
#include "Vell/FileSpecifier.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kFileBytes = std::size_t(1) << 30;
constexpr std::size_t kBlocks = kFileBytes / kBlockBytes;
constexpr std::size_t kInFlight = 100;

// The file, the run time and the block orders, made once and removed at exit.
class Setup {
public:
    static Setup& get()
    {
        static Setup setup;
        return setup;
    }

    ~Setup()
    {
        if (handle > 0)
            runTime->closeFile(handle);
        runTime.reset();
        if (descriptor >= 0)
            ::close(descriptor);
        std::error_code ignored;
        if (!directory.empty())
            std::filesystem::remove_all(directory, ignored);
    }

    bool ready() const { return descriptor >= 0 && handle > 0; }

    std::string directory;
    std::string path;
    int descriptor = -1;
    int handle = -1;
    std::unique_ptr<LinuxRunTime> runTime;
    std::vector<std::size_t> sequential;
    std::vector<std::size_t> shuffled;

private:
    Setup()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vell-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        directory = pattern;
        path = directory + "/io.bin";

        // The run time creates the file; the plain loop opens the same file read-write.
        runTime.reset(new LinuxRunTime());
        Vell::FileSpecifier spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
        handle = runTime->createFile(&spec);
        descriptor = ::open(path.c_str(), O_RDWR);
        if (!ready())
            return;
        // Lay the whole file down first, so that every pass overwrites or reads existing data.
        std::vector<unsigned char> chunk(std::size_t(1) << 20, 0x5A);
        for (std::size_t at = 0; at < kFileBytes; at += chunk.size()) {
            if (::pwrite(descriptor, chunk.data(), chunk.size(), static_cast<off_t>(at)) !=
                static_cast<ssize_t>(chunk.size())) {
                ::close(descriptor);
                descriptor = -1;
                return;
            }
        }
        for (std::size_t i = 0; i < kBlocks; ++i)
            sequential.push_back(i);
        shuffled = sequential;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
    }
};

// Pushes the file out of the page cache (untimed), so that reads come from the disk.
void dropCache(benchmark::State& state, Setup& setup)
{
    state.PauseTiming();
    ::fdatasync(setup.descriptor);
    ::posix_fadvise(setup.descriptor, 0, 0, POSIX_FADV_DONTNEED);
    state.ResumeTiming();
}

void report(benchmark::State& state)
{
    double const bytes = static_cast<double>(state.iterations()) * static_cast<double>(kFileBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void plainPass(benchmark::State& state, bool writing, bool random, bool cold = false)
{
    Setup& setup = Setup::get();
    if (!setup.ready()) {
        state.SkipWithError("could not lay down the 1 GiB file");
        return;
    }
    std::vector<std::size_t> const& order = random ? setup.shuffled : setup.sequential;
    // The same buffers as the run time's window, used in the same turn, so that both move the
    // same memory.
    std::vector<unsigned char> buffers(kInFlight * kBlockBytes, 0xA5);
    for (auto _ : state) {
        if (cold)
            dropCache(state, setup);
        for (std::size_t i = 0; i < order.size(); ++i) {
            unsigned char* buffer = &buffers[(i % kInFlight) * kBlockBytes];
            off_t const at = static_cast<off_t>(order[i] * kBlockBytes);
            ssize_t const done = writing ? ::pwrite(setup.descriptor, buffer, kBlockBytes, at)
                                         : ::pread(setup.descriptor, buffer, kBlockBytes, at);
            if (done != static_cast<ssize_t>(kBlockBytes)) {
                state.SkipWithError("plain transfer failed");
                return;
            }
        }
        benchmark::DoNotOptimize(buffers.data());
    }
    report(state);
}

void runTimePass(benchmark::State& state, bool writing, bool random, bool cold = false)
{
    Setup& setup = Setup::get();
    if (!setup.ready()) {
        state.SkipWithError("could not lay down the 1 GiB file");
        return;
    }
    std::vector<std::size_t> const& order = random ? setup.shuffled : setup.sequential;
    std::vector<unsigned char> buffers(kInFlight * kBlockBytes, 0xA5);
    std::vector<Vell::FileIOTicket*> tickets(kInFlight, nullptr);
    LinuxRunTime& runTime = *setup.runTime;
    bool failed = false;
    auto finish = [&](std::size_t slot) {
        if (tickets[slot] != nullptr) {
            failed |= !tickets[slot]->redeem(0);
            runTime.releaseIOTicket(tickets[slot]);
            tickets[slot] = nullptr;
        }
    };
    for (auto _ : state) {
        if (cold)
            dropCache(state, setup);
        // A sliding window: the oldest transfer is collected when its slot is needed again.
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::size_t const slot = i % kInFlight;
            finish(slot);
            unsigned char* buffer = &buffers[slot * kBlockBytes];
            long long const at = static_cast<long long>(order[i] * kBlockBytes);
            tickets[slot] = writing ? runTime.writeFile(buffer, kBlockBytes, at, setup.handle)
                                    : runTime.readFile(buffer, kBlockBytes, at, setup.handle);
        }
        for (std::size_t slot = 0; slot < kInFlight; ++slot)
            finish(slot);
        if (failed) {
            state.SkipWithError("run-time transfer failed");
            return;
        }
    }
    report(state);
}

void BM_SequentialWrite_Plain(benchmark::State& state) { plainPass(state, true, false); }
void BM_SequentialWrite_RunTime(benchmark::State& state) { runTimePass(state, true, false); }
void BM_SequentialRead_Plain(benchmark::State& state) { plainPass(state, false, false); }
void BM_SequentialRead_RunTime(benchmark::State& state) { runTimePass(state, false, false); }
void BM_RandomWrite_Plain(benchmark::State& state) { plainPass(state, true, true); }
void BM_RandomWrite_RunTime(benchmark::State& state) { runTimePass(state, true, true); }
void BM_RandomRead_Plain(benchmark::State& state) { plainPass(state, false, true); }
void BM_RandomRead_RunTime(benchmark::State& state) { runTimePass(state, false, true); }
void BM_ColdSequentialRead_Plain(benchmark::State& state) { plainPass(state, false, false, true); }
void BM_ColdSequentialRead_RunTime(benchmark::State& state) { runTimePass(state, false, false, true); }
void BM_ColdRandomRead_Plain(benchmark::State& state) { plainPass(state, false, true, true); }
void BM_ColdRandomRead_RunTime(benchmark::State& state) { runTimePass(state, false, true, true); }

} // namespace

// Each iteration is one pass over the whole file; the transfers run on other threads, so the
// wall clock is what counts.
BENCHMARK(BM_SequentialWrite_Plain)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialWrite_RunTime)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRead_Plain)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRead_RunTime)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomWrite_Plain)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomWrite_RunTime)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomRead_Plain)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomRead_RunTime)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// The same reads with the file dropped from the page cache before each pass.
BENCHMARK(BM_ColdSequentialRead_Plain)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdSequentialRead_RunTime)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdRandomRead_Plain)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdRandomRead_RunTime)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
