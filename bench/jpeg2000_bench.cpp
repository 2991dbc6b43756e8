// Reading a 10000 x 10000 RGB JPEG 2000 file (lossy and lossless, GDAL's default 1024-pixel
// tiles) whole, as a 2000 x 2000 window and at 1/8 size, beside OpenJPEG decoding it in-process,
// the opj_decompress program and GDAL's JP2OpenJPEG RasterIO, on 1 and 2 decoder threads. Also
// single pixels of the lossless file, each read on its own, and the whole of a lossless
// codestream of the same pixels whose tile-parts are interleaved without their counts (which
// whole-tile decoding cannot follow).
//
// The files are made once in $TMPDIR (or /tmp)/jpeg2000_bench_files and kept for later runs: by
// GDAL, and the interleaved one by opj_compress (-TP R), its tile-parts then put in round-robin
// order with TNsot 0. Every benchmark reports pixels per second and the process's peak RSS so
// far; run one benchmark alone (--benchmark_filter) for a peak RSS of its own.
#include "BenchSession.h"
#include "PeerFiles.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "tests/support/Jpeg2000Files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>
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

// Files: state.range(0).
enum FileKind { kLossy = 0, kLossless = 1, kInterleaved = 2 };

std::string const& fileDirectory()
{
    static std::string const dir = VellBench::keptDirectory("jpeg2000_bench_files");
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

std::uint32_t be32(unsigned char const* at)
{
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// Puts the tile-parts of a codestream in round-robin order (the first of every tile, then the
// second of every tile, ...) with TNsot 0, as tests/data/jpeg2000/interleave_tileparts.py does.
bool interleaveTileParts(std::string const& from, std::string const& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(in);
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && !(bytes[at] == 0xFF && bytes[at + 1] == 0x90))
        at += 2 + ((std::size_t(bytes[at + 2]) << 8) | bytes[at + 3]);
    std::size_t const headerEnd = at;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> parts;
    while (at + 12 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] == 0x90) {
        std::size_t const tile = (std::size_t(bytes[at + 4]) << 8) | bytes[at + 5];
        std::size_t const length = be32(&bytes[at + 6]);
        if (length < 14 || at + length > bytes.size())
            return false;
        if (parts.size() <= tile)
            parts.resize(tile + 1);
        parts[tile].emplace_back(at, length);
        bytes[at + 11] = 0;
        at += length;
    }
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, headerEnd, out) == headerEnd;
    for (std::size_t round = 0, written = 1; written > 0; ++round) {
        written = 0;
        for (auto const& tile : parts)
            if (round < tile.size()) {
                ok = ok && std::fwrite(&bytes[tile[round].first], 1, tile[round].second, out) == tile[round].second;
                ++written;
            }
    }
    ok = ok && std::fwrite(&bytes[at], 1, bytes.size() - at, out) == bytes.size() - at;
    return std::fclose(out) == 0 && ok;
}

// The source as a binary PPM, through opj_compress: 1024-pixel tiles, lossless, a tile-part for
// each resolution; then interleaved.
bool writeInterleaved(std::string const& path)
{
    std::string const ppm = fileDirectory() + "/rgb-interleaved-source.ppm";
    std::string const ordered = fileDirectory() + "/rgb-interleaved-ordered.j2k";
    std::FILE* out = std::fopen(ppm.c_str(), "wb");
    if (out == nullptr)
        return false;
    std::fprintf(out, "P6\n%d %d\n255\n", kSide, kSide);
    VellTest::J2kRaster const& raster = source();
    std::vector<unsigned char> row(static_cast<std::size_t>(kSide) * 3);
    bool ok = true;
    for (int y = 0; y < kSide && ok; ++y) {
        for (int x = 0; x < kSide; ++x)
            for (int b = 0; b < 3; ++b)
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(b)] =
                    static_cast<unsigned char>(raster.at(b, x, y));
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    ok = std::fclose(out) == 0 && ok &&
         std::system(("opj_compress -threads 2 -t 1024,1024 -TP R -i " + ppm + " -o " + ordered + " > /dev/null 2>&1").c_str()) == 0 &&
         interleaveTileParts(ordered, path);
    std::remove(ppm.c_str());
    std::remove(ordered.c_str());
    return ok;
}

std::string const& benchFile(int kind)
{
    static std::string const lossy = fileDirectory() + "/rgb-lossy.jp2";
    static std::string const exact = fileDirectory() + "/rgb-lossless.jp2";
    static std::string const interleaved = fileDirectory() + "/rgb-interleaved.j2k";
    bool const lossless = kind != kLossy;
    if (kind == kInterleaved) {
        if (!exists(interleaved) && !writeInterleaved(interleaved))
            std::abort();
        return interleaved;
    }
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

// The frame of a bench file opened through the codec contract, in the program's one session.
struct OurFrame {
    explicit OurFrame(std::string const& path)
        : session(startSession()), spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath), file(codec.openImage(&spec)),
          frame(file->getFrame(0))
    {
    }

    static bool startSession()
    {
        static VellBench::Session const session("jpeg2000_bench");
        return true;
    }

    bool session;
    Jpeg2000FormatCodec const codec;
    Vell::FileSpecifier const spec;
    std::unique_ptr<Vell::ReadImageFileInterface> file;
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame;
};

// Reads the window's rows with an iterator of its own; the sum of their first bytes.
unsigned int readWindow(Vell::ReadImageFileFrameInterface& frame, Window const& window)
{
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame.getRowIterator());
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
    return sum;
}

// Runs `read`; a codec exception skips the benchmark with its message.
template <class Read>
void orSkip(benchmark::State& state, Read read)
{
    try {
        read();
    } catch (Vell::FormatCodecException* e) {
        state.SkipWithError(reinterpret_cast<char const*>(e->getMessage().data()));
        delete e;
    }
}

// Ours: the codec's rows through the codec contract.
void BM_Ours(benchmark::State& state, Window window)
{
    OurFrame const ours(benchFile(static_cast<int>(state.range(0))));
    setThreads(static_cast<int>(state.range(1)));
    for (auto _ : state)
        orSkip(state, [&] { benchmark::DoNotOptimize(readWindow(*ours.frame, window)); });
    reportRate(state, window);
}

// OpenJPEG's own decode of the area (what opj_decompress does before writing its output).
void BM_OpenJpeg(benchmark::State& state, Window window)
{
    std::string const& path = benchFile(static_cast<int>(state.range(0)));
    setThreads(static_cast<int>(state.range(1)));
    int reduction = 0;
    while (((window.x1 - window.x0) >> (reduction + 1)) >= window.outWidth)
        ++reduction;
    for (auto _ : state) {
        VellTest::J2kDecoded decoded;
        if (!VellTest::decodeOpenJpeg(path, state.range(0) != kInterleaved, reduction, window.x0, window.y0, window.x1,
                                      window.y1, decoded))
            state.SkipWithError("OpenJPEG failed");
        benchmark::DoNotOptimize(decoded.samples.data());
    }
    reportRate(state, window);
}

// The opj_decompress program writing raw samples, where it is installed; wall time.
void BM_OpjDecompress(benchmark::State& state, Window window)
{
    std::string const& path = benchFile(static_cast<int>(state.range(0)));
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
    std::string const& path = benchFile(static_cast<int>(state.range(0)));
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

// Single pixels at even rows and columns (where a 1 x 1 window's size at every reduction is 1),
// spread over the tiles; each read on its own, as a host reads a pixel's value.
int const kPixels = 16;

Window pixel(int i)
{
    int const x = 2 * ((i * 7919 + 1234) % (kSide / 2));
    int const y = 2 * ((i * 104729 + 4321) % (kSide / 2));
    return Window{x, y, x + 1, y + 1, 1, 1};
}

void reportPixels(benchmark::State& state)
{
    reportRate(state, Window{0, 0, 1, kPixels, 1, kPixels});
}

// Ours: an iterator of its own for each pixel.
void BM_OursPixels(benchmark::State& state)
{
    OurFrame const ours(benchFile(static_cast<int>(state.range(0))));
    setThreads(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        unsigned int sum = 0;
        orSkip(state, [&] {
            for (int i = 0; i < kPixels; ++i)
                sum += readWindow(*ours.frame, pixel(i));
        });
        benchmark::DoNotOptimize(sum);
    }
    reportPixels(state);
}

// OpenJPEG decoding each pixel's area, a decoder for each.
void BM_OpenJpegPixels(benchmark::State& state)
{
    std::string const& path = benchFile(static_cast<int>(state.range(0)));
    setThreads(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i) {
            Window const one = pixel(i);
            VellTest::J2kDecoded decoded;
            if (!VellTest::decodeOpenJpeg(path, state.range(0) != kInterleaved, 0, one.x0, one.y0, one.x1, one.y1, decoded))
                state.SkipWithError("OpenJPEG failed");
            benchmark::DoNotOptimize(decoded.samples.data());
        }
    }
    reportPixels(state);
}

// GDAL reading each pixel with RasterIO, the data set opened for each (no block cache carried over).
void BM_GdalPixels(benchmark::State& state)
{
    std::string const& path = benchFile(static_cast<int>(state.range(0)));
    setThreads(static_cast<int>(state.range(1)));
    GDALAllRegister();
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i) {
            Window const one = pixel(i);
            GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
            unsigned char rgb[3];
            int bands[3] = {1, 2, 3};
            if (dataset == nullptr || GDALDatasetRasterIO(dataset, GF_Read, one.x0, one.y0, 1, 1, rgb, 1, 1, GDT_Byte, 3, bands,
                                                          3, 3, 1) != CE_None)
                state.SkipWithError("GDAL failed");
            benchmark::DoNotOptimize(rgb);
            if (dataset != nullptr)
                GDALClose(dataset);
        }
    }
    reportPixels(state);
}

void kinds(benchmark::internal::Benchmark* b, std::initializer_list<int> files)
{
    b->ArgNames({"file", "threads"});
    for (int file : files)
        for (int threads : {1, 2})
            b->Args({file, threads});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

// file 0: lossy, 1: lossless.
void files(benchmark::internal::Benchmark* b) { kinds(b, {kLossy, kLossless}); }

// file 2: the lossless pixels as a codestream of interleaved tile-parts.
void interleavedFile(benchmark::internal::Benchmark* b) { kinds(b, {kInterleaved}); }

// In-process runs measure wall time, as the program runs do: the decoder works on threads of its own.
void inProcess(benchmark::internal::Benchmark* b) { files(b->UseRealTime()); }
void interleavedInProcess(benchmark::internal::Benchmark* b) { interleavedFile(b->UseRealTime()); }
void losslessPixels(benchmark::internal::Benchmark* b) { kinds(b->UseRealTime(), {kLossless}); }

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
BENCHMARK(BM_OursPixels)->Apply(losslessPixels);
BENCHMARK(BM_OpenJpegPixels)->Apply(losslessPixels);
BENCHMARK(BM_GdalPixels)->Apply(losslessPixels);
BENCHMARK_CAPTURE(BM_Ours, interleaved, kWhole)->Apply(interleavedInProcess);
BENCHMARK_CAPTURE(BM_OpenJpeg, interleaved, kWhole)->Apply(interleavedInProcess);
BENCHMARK_CAPTURE(BM_OpjDecompress, interleaved, kWhole)->Apply(interleavedFile)->UseManualTime();
BENCHMARK_CAPTURE(BM_Gdal, interleaved, kWhole)->Apply(interleavedInProcess);

} // namespace
