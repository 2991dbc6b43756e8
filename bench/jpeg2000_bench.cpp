// Reading a 10000 x 10000 RGB JPEG 2000 file (lossy and lossless, GDAL's default 1024-pixel
// tiles) whole, as a 2000 x 2000 window and at 1/8 size, beside OpenJPEG decoding it in-process,
// the opj_decompress program and GDAL's JP2OpenJPEG RasterIO, on 1 and 2 decoder threads.
//
// The files are made once by GDAL in $TMPDIR (or /tmp)/jpeg2000_bench_files and kept for later
// runs. Every benchmark reports pixels per second and the process's peak RSS so far; run one
// benchmark alone (--benchmark_filter) for a peak RSS of its own.
#include "BenchSession.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "tests/support/Jpeg2000Files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int const kSide = 10000;

struct Window {
    int x0, y0, x1, y1;   // reference grid, ends exclusive
    int outWidth, outHeight;
};

Window const kWhole{0, 0, kSide, kSide, kSide, kSide};
Window const kCentre{4100, 4100, 6100, 6100, 2000, 2000};
Window const kEighth{0, 0, kSide, kSide, kSide / 8, kSide / 8};

std::string const& fileDirectory()
{
    static std::string const dir = [] {
        char const* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/jpeg2000_bench_files";
        mkdir(path.c_str(), 0700);
        return path;
    }();
    return dir;
}

bool exists(std::string const& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// Terrain-like colour: smooth waves with a little texture, so that lossless coding has work.
VellTest::J2kRaster const& source()
{
    static VellTest::J2kRaster const raster = [] {
        VellTest::J2kRaster r;
        r.width = r.height = kSide;
        r.bands = 3;
        r.bits = 8;
        r.samples.resize(static_cast<std::size_t>(kSide) * kSide * 3);
        std::uint32_t noise = 12345;
        std::size_t i = 0;
        for (int b = 0; b < 3; ++b)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    noise = noise * 1103515245u + 12345u;
                    double const wave = 96 + 60 * std::sin(x / (180.0 + 40 * b)) * std::cos(y / (230.0 - 30 * b)) +
                                        30 * std::sin((x + 2 * y) / 37.0);
                    r.samples[i++] = static_cast<std::uint16_t>(std::lround(wave) + ((noise >> 16) & 7));
                }
        return r;
    }();
    return raster;
}

std::string const& benchFile(bool lossless)
{
    static std::string const lossy = fileDirectory() + "/rgb-lossy.jp2";
    static std::string const exact = fileDirectory() + "/rgb-lossless.jp2";
    std::string const& path = lossless ? exact : lossy;
    if (!exists(path)) {
        std::vector<std::string> options = {"BLOCKXSIZE=1024", "BLOCKYSIZE=1024"};
        if (lossless) {
            options.push_back("QUALITY=100");
            options.push_back("REVERSIBLE=YES");
        } else {
            options.push_back("QUALITY=10");
        }
        if (!VellTest::writeGdalJp2(path, source(), options))
            std::abort();
    }
    return path;
}

void reportRate(benchmark::State& state, Window const& window)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * window.outWidth * window.outHeight);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void setThreads(int threads)
{
    setenv("OPJ_NUM_THREADS", std::to_string(threads).c_str(), 1);
    CPLSetConfigOption("GDAL_NUM_THREADS", std::to_string(threads).c_str());
}

// Ours: the codec's rows through the codec contract.
void BM_Ours(benchmark::State& state, Window window)
{
    static VellBench::Session const session("jpeg2000_bench");
    std::string const& path = benchFile(state.range(0) != 0);
    setThreads(static_cast<int>(state.range(1)));
    Jpeg2000FormatCodec const codec;
    Vell::FileSpecifier const spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    for (auto _ : state) {
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        auto& sub = dynamic_cast<Vell::SubSamplingRowIteratorInterface&>(*rows);
        if (window.outWidth != window.x1 - window.x0)
            sub.setScaledSize(Vell::Size(window.outWidth, window.outHeight));
        sub.setStart(window.y0, window.x0);
        sub.setEnd(window.y1 - 1, window.x1 - 1);
        rows->beginReadingRows();
        Vell::DataBuffer row(rows->rowBytes());
        unsigned int sum = 0;
        for (int r = rows->numRows(); r > 0; --r) {
            rows->getRow(&row);
            sum += row.dataPtr()[0];
            rows->incrementRowPointer();
        }
        rows->doneReadingRows();
        benchmark::DoNotOptimize(sum);
    }
    reportRate(state, window);
}

// OpenJPEG's own decode of the area (what opj_decompress does before writing its output).
void BM_OpenJpeg(benchmark::State& state, Window window)
{
    std::string const& path = benchFile(state.range(0) != 0);
    setThreads(static_cast<int>(state.range(1)));
    int reduction = 0;
    while (((window.x1 - window.x0) >> (reduction + 1)) >= window.outWidth)
        ++reduction;
    for (auto _ : state) {
        VellTest::J2kDecoded decoded;
        if (!VellTest::decodeOpenJpeg(path, true, reduction, window.x0, window.y0, window.x1, window.y1, decoded))
            state.SkipWithError("OpenJPEG failed");
        benchmark::DoNotOptimize(decoded.samples.data());
    }
    reportRate(state, window);
}

// The opj_decompress program writing raw samples, where it is installed; wall time.
void BM_OpjDecompress(benchmark::State& state, Window window)
{
    std::string const& path = benchFile(state.range(0) != 0);
    if (!exists("/usr/bin/opj_decompress")) {
        state.SkipWithError("opj_decompress is not installed");
        return;
    }
    int reduction = 0;
    while (((window.x1 - window.x0) >> (reduction + 1)) >= window.outWidth)
        ++reduction;
    std::string const out = fileDirectory() + "/out.raw";
    std::string command = "/usr/bin/opj_decompress -quiet -threads " + std::to_string(state.range(1)) + " -r " +
                          std::to_string(reduction) + " -i " + path + " -o " + out;
    if (window.x0 != 0 || window.x1 != kSide)
        command += " -d " + std::to_string(window.x0) + "," + std::to_string(window.y0) + "," + std::to_string(window.x1) +
                   "," + std::to_string(window.y1);
    command += " > /dev/null 2>&1";
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("opj_decompress failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::remove(out.c_str());
    reportRate(state, window);
}

// GDAL's JP2OpenJPEG driver: RasterIO of pixel-interleaved RGB, a strip of 1024 output rows
// at a time (the whole window when reduced).
void BM_Gdal(benchmark::State& state, Window window)
{
    std::string const& path = benchFile(state.range(0) != 0);
    setThreads(static_cast<int>(state.range(1)));
    GDALAllRegister();
    for (auto _ : state) {
        GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
        if (dataset == nullptr) {
            state.SkipWithError("GDAL cannot open the file");
            break;
        }
        int const strip = window.outWidth == window.x1 - window.x0 ? 1024 : window.outHeight;
        std::vector<unsigned char> buffer(static_cast<std::size_t>(window.outWidth) * strip * 3);
        int bands[3] = {1, 2, 3};
        for (int y = 0; y < window.outHeight; y += strip) {
            int const rows = std::min(strip, window.outHeight - y);
            int const sourceTop = window.y0 + static_cast<int>(static_cast<long long>(y) * (window.y1 - window.y0) / window.outHeight);
            int const sourceRows = static_cast<int>(static_cast<long long>(rows) * (window.y1 - window.y0) / window.outHeight);
            if (GDALDatasetRasterIO(dataset, GF_Read, window.x0, sourceTop, window.x1 - window.x0, sourceRows, buffer.data(),
                                    window.outWidth, rows, GDT_Byte, 3, bands, 3, 3 * window.outWidth, 1) != CE_None)
                state.SkipWithError("GDAL RasterIO failed");
        }
        benchmark::DoNotOptimize(buffer.data());
        GDALClose(dataset);
    }
    reportRate(state, window);
}

void files(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"lossless", "threads"});
    for (int lossless : {0, 1})
        for (int threads : {1, 2})
            b->Args({lossless, threads});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

// In-process runs measure wall time, as the program runs do: the decoder works on threads of its own.
void inProcess(benchmark::internal::Benchmark* b) { files(b->UseRealTime()); }

BENCHMARK_CAPTURE(BM_Ours, whole, kWhole)->Apply(inProcess);
BENCHMARK_CAPTURE(BM_OpenJpeg, whole, kWhole)->Apply(inProcess);
BENCHMARK_CAPTURE(BM_OpjDecompress, whole, kWhole)->Apply(files)->UseManualTime();
BENCHMARK_CAPTURE(BM_Gdal, whole, kWhole)->Apply(inProcess);
BENCHMARK_CAPTURE(BM_Ours, window, kCentre)->Apply(inProcess);
BENCHMARK_CAPTURE(BM_OpenJpeg, window, kCentre)->Apply(inProcess);
BENCHMARK_CAPTURE(BM_OpjDecompress, window, kCentre)->Apply(files)->UseManualTime();
BENCHMARK_CAPTURE(BM_Gdal, window, kCentre)->Apply(inProcess);
BENCHMARK_CAPTURE(BM_Ours, eighth, kEighth)->Apply(inProcess);
BENCHMARK_CAPTURE(BM_OpenJpeg, eighth, kEighth)->Apply(inProcess);
BENCHMARK_CAPTURE(BM_OpjDecompress, eighth, kEighth)->Apply(files)->UseManualTime();
BENCHMARK_CAPTURE(BM_Gdal, eighth, kEighth)->Apply(inProcess);

} // namespace
