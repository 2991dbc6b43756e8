// Reading a 1 GiB file in 64 KiB blocks from the page cache: through the MrSID 64-bit file stream,
// through a sub-stream window over it covering the whole file, and with a plain read(2) loop on
// the same file, in the same run.
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioFile64Stream.h"
#include "mrsid/lt_ioSubStream.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kBlockBytes = 64 * 1024;
// A whole number of both units used below: 1024 chunks of 1 MiB when writing and 16384 blocks of
// 64 KiB when reading, so a partial transfer in the constructor can be treated as failure.
constexpr long long kFileBytes = 1LL << 30;

// The file, laid down once, read once so that it is in the cache, and removed at exit.
class Setup {
public:
    // The first benchmark to call this pays for laying down the file, before its timed loop
    // starts; later ones reuse it. Failure is not thrown but left in ready, which each benchmark
    // checks.
    static Setup& get()
    {
        static Setup setup;
        return setup;
    }

    ~Setup()
    {
        std::error_code ignored;
        // The name is empty when mkdtemp failed, and then there is nothing to remove.
        if (!directory.empty())
            std::filesystem::remove_all(directory, ignored);
    }

    // True only after every write and every warming read moved its full count.
    bool ready = false;
    std::string directory;
    std::string path;

private:
    Setup()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mrsid-stream-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        // Stored before the file is opened, so the destructor also cleans up when a later step
        // fails.
        directory = pattern;
        path = directory + "/big.sid";
        int const fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        if (fd < 0)
            return;
        std::vector<unsigned char> chunk(std::size_t(1) << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<unsigned char>(i * 131 + 7);
        bool written = true;
        // pwrite and pread take explicit offsets, so the descriptor needs no rewind between the
        // two loops. A short count clears written, which ends this loop and skips the next.
        for (long long at = 0; at < kFileBytes && written; at += static_cast<long long>(chunk.size()))
            written = ::pwrite(fd, chunk.data(), chunk.size(), at) == static_cast<ssize_t>(chunk.size());
        std::vector<unsigned char> block(kBlockBytes);
        for (long long at = 0; at < kFileBytes && written; at += kBlockBytes)
            written = ::pread(fd, block.data(), kBlockBytes, at) == static_cast<ssize_t>(kBlockBytes);
        ::close(fd);
        ready = written;
    }
};

void report(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

// Reads the stream from its start to its end; the bytes read.
long long readAll(DororoDire::LTIOStreamInf& stream, unsigned char* block)
{
    // The callers keep one stream open across iterations, and each pass leaves it at its end, so
    // without this seek the second pass would read nothing. The -1 can never equal kFileBytes, so
    // callers report it like a short read.
    if (stream.seek(0, DororoDire::LTIO_SEEK_DIR_BEG) != 0)
        return -1;
    long long total = 0;
    // A read of 0 ends the loop, whether at the end of the file or after a failure; only the
    // caller's comparison of the total tells them apart. A full pass is 16384 blocks and one final
    // read of 0.
    for (unsigned int n; (n = stream.read(block, kBlockBytes)) > 0;)
        total += n;
    return total;
}

void BM_ReadPlain(benchmark::State& state)
{
    Setup& setup = Setup::get();
    // Folds a failed setup into a failed open, so a single test covers both.
    int const fd = setup.ready ? ::open(setup.path.c_str(), O_RDONLY) : -1;
    if (fd < 0) {
        state.SkipWithError("no file");
        return;
    }
    std::vector<unsigned char> block(kBlockBytes);
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        long long total = 0;
        // The count must be signed: read returns -1 on error, which has to end the loop rather
        // than pass as a huge length.
        for (ssize_t n; (n = ::read(fd, block.data(), kBlockBytes)) > 0;)
            total += n;
        if (total != kFileBytes) {
            state.SkipWithError("short read");
            // Leaves the loop rather than the function, so the descriptor is still closed below.
            break;
        }
        benchmark::DoNotOptimize(block.data());
    }
    ::close(fd);
    report(state);
}

void BM_ReadFile64Stream(benchmark::State& state)
{
    Setup& setup = Setup::get();
    DororoDire::LTIOFile64Stream stream;
    // The order matters: the path is only valid when ready is set, and the stream is initialized
    // before it is opened. Opening happens once, outside the timing.
    if (!setup.ready || stream.initialize(setup.path.c_str(), "rb") != 0 || stream.open() != 0) {
        state.SkipWithError("no file");
        return;
    }
    std::vector<unsigned char> block(kBlockBytes);
    for (auto _ : state) {
        if (readAll(stream, block.data()) != kFileBytes) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(block.data());
    }
    report(state);
}

void BM_ReadSubStream(benchmark::State& state)
{
    Setup& setup = Setup::get();
    auto file = std::make_unique<DororoDire::LTIOFile64Stream>();
    DororoDire::LTIOSubStream window;
    // Evaluation stops at the first failure, so release() runs only once the file stream is
    // initialized; before that the unique_ptr still deletes it. After release nothing in this
    // function deletes the stream, and it is handed to the window with the final argument true.
    // Offsets 0 to kFileBytes cover the whole file, so the pass reads the same bytes as the other
    // two.
    if (!setup.ready || file->initialize(setup.path.c_str(), "rb") != 0 ||
        window.initialize(file.release(), 0, kFileBytes, true) != 0 || window.open() != 0) {
        state.SkipWithError("no file");
        return;
    }
    std::vector<unsigned char> block(kBlockBytes);
    for (auto _ : state) {
        if (readAll(window, block.data()) != kFileBytes) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(block.data());
    }
    report(state);
}

} // namespace

// One iteration is one pass over the whole file.
BENCHMARK(BM_ReadPlain)->MinTime(2.0)->Unit(benchmark::kMillisecond);
// A pass over 1 GiB is long, so the minimum of two seconds lets the result average over more
// passes than the library's default would.
BENCHMARK(BM_ReadFile64Stream)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSubStream)->MinTime(2.0)->Unit(benchmark::kMillisecond);
