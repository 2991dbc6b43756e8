// Writing an 8000 x 8000 RGB image as JPEG 2000 (1024-pixel tiles, 6 resolution levels), lossless
// (rate 1) and at rate 10, beside the opj_compress program and GDAL's JP2OpenJPEG CreateCopy,
// on one encoder thread (and two).
//
// All three read the same binary PPM, made once in $TMPDIR (or /tmp)/jpeg2000_bench_files and
// kept for later runs; ours reads its rows from it as the library holds them (four bytes a
// pixel). Each write runs in a process of its own (forked, or the program), so that its peak RSS
// (peak_rss_MB, from wait4) is its own; base_rss_MB is what the forked process starts with.
// Times are wall times of the whole process; Mpx/s counts source pixels.
#include "BenchRows.h"
#include "BenchSession.h"
#include "PeerFiles.h"
#include "InternalFormats/JPEG2000/Jpeg2000Compression.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/RgbModel.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The expected length of the kept PPM depends on this side, so a new value makes sourceFile()
// rewrite the file, although its name stays rgb-8000.ppm.
int const kSide = 8000;

std::string const& fileDirectory()
{
    static std::string const dir = VellBench::keptDirectory("jpeg2000_bench_files");
    return dir;
}

// A missing file counts as 0 bytes, so this serves both as a size and as a test for existence.
long long sizeOf(std::string const& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// Its length is also the offset of the first pixel in the PPM: 3 + 9 + 5 = 17 bytes for "P6",
// "8000 8000" and "255" with their line ends.
std::string const kHeader = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";

// Terrain-like colour: smooth waves with a little texture, so that lossless coding has work.
std::string const& sourceFile()
{
    // Runs on the first call only. The benchmarks call it before they fork, so making the file is
    // never part of a timed write.
    static std::string const path = [] {
        std::string const file = fileDirectory() + "/rgb-8000.ppm";
        // 17 + 3 * 8000 * 8000 = 192000017 bytes. A file of any other length, such as one left by
        // an interrupted run, is written again from the start.
        long long const bytes = static_cast<long long>(kHeader.size()) + 3LL * kSide * kSide;
        if (sizeOf(file) == bytes)
            return file;
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr)
            std::abort();
        std::fputs(kHeader.c_str(), out);
        std::vector<unsigned char> row(static_cast<std::size_t>(kSide) * 3);
        std::uint32_t noise = 12345;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x)
                for (int b = 0; b < 3; ++b) {
                    // Unsigned arithmetic wraps at 32 bits, and the seed is fixed, so every run
                    // that has to make the file gets the same pixels.
                    noise = noise * 1103515245u + 12345u;
                    // The wave stays within 96 +- 90, that is 6 to 186, and the noise adds 0 to 7.
                    // The sum is at most 193, so the cast to a byte below cannot wrap.
                    double const wave = 96 + 60 * std::sin(x / (180.0 + 40 * b)) * std::cos(y / (230.0 - 30 * b)) +
                                        30 * std::sin((x + 2 * y) / 37.0);
                    row[static_cast<std::size_t>(x) * 3 + b] =
                        static_cast<unsigned char>(std::lround(wave) + ((noise >> 16) & 7));
                }
            if (std::fwrite(row.data(), 1, row.size(), out) != row.size())
                std::abort();
        }
        // Buffered bytes may reach the disk only here, so a full disk can show up at the close
        // rather than in fwrite.
        if (std::fclose(out) != 0)
            std::abort();
        return file;
    }();
    return path;
}

// The PPM's rows as the library holds RGB: red, green, blue and an unused byte.
class PpmRows : public VellBench::MemoryRowSource {
public:
    // The row is filled with 255 once. rowBytes() overwrites just the first three bytes of each
    // pixel, so the fourth keeps that value in every row.
    PpmRows(Vell::DataModel const& model, std::string const& path)
        : MemoryRowSource(model, Vell::Size(kSide, kSide)), mFd(::open(path.c_str(), O_RDONLY)),
          mPacked(static_cast<std::size_t>(kSide) * 3), mRow(static_cast<std::size_t>(kSide) * 4, 255)
    {
    }
    ~PpmRows() override { ::close(mFd); }

protected:
    // Returns the object's one row buffer, which the next call overwrites; a caller must be done
    // with a row before asking for another, and two threads cannot share one object.
    unsigned char const* rowBytes(int y) const override
    {
        // Row 1 starts at 17 + 24000 = 24017. Since pread takes the offset with each call, rows
        // may be asked for in any order and more than once.
        off_t const at = static_cast<off_t>(kHeader.size()) + static_cast<off_t>(y) * static_cast<off_t>(mPacked.size());
        // A short read aborts, which in a forked write ends the child by a signal and is reported
        // by runForked() as a failed write. A file that could not be opened ends the same way, at
        // the first row.
        if (::pread(mFd, mPacked.data(), mPacked.size(), at) != static_cast<ssize_t>(mPacked.size()))
            std::abort();
        // Spreads three bytes to four: pixel 2 moves from packed bytes 6 to 8 into row bytes 8 to
        // 10.
        for (int x = 0; x < kSide; ++x) {
            mRow[4 * static_cast<std::size_t>(x)] = mPacked[3 * static_cast<std::size_t>(x)];
            mRow[4 * static_cast<std::size_t>(x) + 1] = mPacked[3 * static_cast<std::size_t>(x) + 1];
            mRow[4 * static_cast<std::size_t>(x) + 2] = mPacked[3 * static_cast<std::size_t>(x) + 2];
        }
        return mRow.data();
    }

private:
    int mFd;
    mutable std::vector<unsigned char> mPacked;
    mutable std::vector<unsigned char> mRow;
};

// The highest RSS this process has reached so far, not its present one. Linux counts ru_maxrss in
// kilobytes, hence the division.
double rssMB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs `work` in a forked process; its wall time, peak RSS and success.
template <class Work>
bool runForked(benchmark::State& state, Work work, double& seconds, double& peakMB)
{
    // The clock starts before the fork and is read after the child is reaped, so starting and
    // ending the process are counted.
    auto const start = std::chrono::steady_clock::now();
    pid_t const child = fork();
    // _exit skips the exit handlers and the stdio flush, so output the benchmark program had
    // buffered before the fork is not printed a second time by the child.
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage;
    // wait4 gives the usage of this one child; RUSAGE_CHILDREN would give the largest peak of all
    // children reaped so far, mixing the benchmarks.
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        state.SkipWithError("cannot run the write");
        return false;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A child ended by a signal has no exit status, so both tests are needed. The caller then
    // reports no figures, though seconds and peakMB are already set.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the write failed");
        return false;
    }
    return true;
}

// Takes the size of the output before removing it, so that the next write starts without an old
// file. At 2 seconds a write, Mpx/s is 64 / 2 = 32.
void report(benchmark::State& state, double seconds, double peakMB, std::string const& output)
{
    state.SetIterationTime(seconds);
    state.counters["peak_rss_MB"] = peakMB;
    state.counters["base_rss_MB"] = rssMB();
    state.counters["file_MB"] = static_cast<double>(sizeOf(output)) / 1e6;
    state.counters["Mpx/s"] = static_cast<double>(kSide) * kSide / 1e6 / seconds;
    std::remove(output.c_str());
}

// The indexes follow the order of the arguments in rates(): rate first, then threads.
int rateOf(benchmark::State const& state) { return static_cast<int>(state.range(0)); }
int threadsOf(benchmark::State const& state) { return static_cast<int>(state.range(1)); }

// Ours: the codec's writer through a file write descriptor.
void BM_Ours(benchmark::State& state)
{
    std::string const& source = sourceFile();
    std::string const output = fileDirectory() + "/ours.jp2";
    // Set before the fork, so the child inherits it and OpenJPEG finds it when it starts.
    setenv("OPJ_NUM_THREADS", std::to_string(threadsOf(state)).c_str(), 1);
    Jpeg2000CompressionType::Compression const compression =
        rateOf(state) == 10 ? Jpeg2000CompressionType::kRatio10 : Jpeg2000CompressionType::kLossless;
    for (auto _ : state) {
        double seconds = 0;
        double peak = 0;
        bool const ran = runForked(state, [&] {
            // The session starts in the child, so each write pays for its own start-up and the
            // parent's memory does not grow from it.
            VellBench::Session const session("jpeg2000_write_bench");
            Jpeg2000FormatCodec const codec;
            Vell::RgbModel const model(24);
            Vell::FileWriteDescriptor descriptor(&codec);
            Jpeg2000Compression const choice(compression);
            // The steps run in this order and stop at the first that fails, which makes the child
            // exit with 1.
            return descriptor.setFileSpecifier(Vell::FileSpecifier(Vell::AsciiStringBuffer(output.c_str()), Vell::FileSpecifier::kPath)) &&
                   descriptor.createImageFrame(model, Vell::Size(kSide, kSide)) && descriptor.setProperty(&choice) &&
                   descriptor.writeImageFrame(new PpmRows(model, source));
        }, seconds, peak);
        if (ran)
            report(state, seconds, peak, output);
    }
}

// The opj_compress program with the same tiles, levels and wavelet.
void BM_OpjCompress(benchmark::State& state)
{
    if (sizeOf("/usr/bin/opj_compress") == 0) {
        state.SkipWithError("opj_compress is not installed");
        return;
    }
    std::string const& source = sourceFile();
    std::string const output = fileDirectory() + "/opj.jp2";
    // -I selects the irreversible 9/7 wavelet for the lossy rate; without these options the
    // program codes losslessly with the 5/3 wavelet.
    std::string const rate = rateOf(state) == 10 ? " -r 10 -I" : "";
    std::string const command = "/usr/bin/opj_compress -i " + source + " -o " + output + " -t 1024,1024 -n 6" + rate +
                                " -threads " + std::to_string(threadsOf(state)) + " > /dev/null 2>&1";
    for (auto _ : state) {
        double seconds = 0;
        double peak = 0;
        if (runForked(state, [&] {
                // The shell replaces the forked child, so the peak and the time are those of the
                // command. The return is reached only when execl itself fails.
                execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
                return false;
            }, seconds, peak))
            report(state, seconds, peak, output);
    }
}

// GDAL's JP2OpenJPEG driver copying the PPM (read through GDAL's PNM driver).
void BM_GdalCreateCopy(benchmark::State& state)
{
    std::string const& source = sourceFile();
    std::string const output = fileDirectory() + "/gdal.jp2";
    for (auto _ : state) {
        double seconds = 0;
        double peak = 0;
        bool const ran = runForked(state, [&] {
            // Options and drivers are set up in the child, so every copy starts with GDAL
            // unregistered and its block cache empty, and that set-up is part of the time.
            CPLSetConfigOption("GDAL_NUM_THREADS", std::to_string(threadsOf(state)).c_str());
            GDALAllRegister();
            GDALDatasetH input = GDALOpen(source.c_str(), GA_ReadOnly);
            GDALDriverH jp2 = GDALGetDriverByName("JP2OpenJPEG");
            if (input == nullptr || jp2 == nullptr)
                return false;
            // CSLAddString may move the list as it grows, so each result has to replace the
            // pointer; it accepts null as an empty list.
            char** options = nullptr;
            options = CSLAddString(options, "BLOCKXSIZE=1024");
            options = CSLAddString(options, "BLOCKYSIZE=1024");
            options = CSLAddString(options, "RESOLUTIONS=6");
            if (rateOf(state) == 10) {
                options = CSLAddString(options, "QUALITY=10");
            } else {
                options = CSLAddString(options, "QUALITY=100");
                options = CSLAddString(options, "REVERSIBLE=YES");
            }
            GDALDatasetH written = GDALCreateCopy(jp2, output.c_str(), input, FALSE, options, nullptr, nullptr);
            CSLDestroy(options);
            bool const ok = written != nullptr;
            // Closing the data set flushes what is still to be written. It has to happen here,
            // because the child leaves through _exit, which cleans up nothing.
            if (written != nullptr)
                GDALClose(written);
            GDALClose(input);
            return ok;
        }, seconds, peak);
        if (ran)
            report(state, seconds, peak, output);
    }
}

// Four runs for each benchmark: rates 1 and 10, each with 1 and 2 threads. A single iteration
// keeps the counters those of one write, and manual time takes the seconds measured around the
// child.
void rates(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rate", "threads"});
    for (int rate : {1, 10})
        for (int threads : {1, 2})
            b->Args({rate, threads});
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Ours)->Apply(rates);
BENCHMARK(BM_OpjCompress)->Apply(rates);
BENCHMARK(BM_GdalCreateCopy)->Apply(rates);

} // namespace
