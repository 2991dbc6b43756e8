// Image views and affine application beside their peers, in the same program:
// - a tenth of a 20,000 x 20,000 RGB TIFF in 256 x 256 uncompressed tiles: the view's pipeline
//   over an image of the file (triangle kernel, with and without the fast path), beside
//   gdal_translate -outsize 10% 10% -r bilinear and vips resize 0.1;
// - an 8192 x 8192 RGB TIFF placed with its y axis leaning 10 degrees: applyAffine over an image of
//   the file, drained, beside gdalwarp -r near of the file under the same sheared geotransform and
//   vips affine [1 tan(10) 0 1] --interpolate nearest.
// The peers run as child processes with one worker thread and write their output into /dev/shm;
// ours opens the file afresh in every iteration. Figures are Mpx/s of input pixels. The 20,000
// pixel file is made once and kept in $TMPDIR/views_bench (or /tmp/views_bench). With
// VIEWS_BENCH_DUMP=<dir> our outputs are also written there as raw RGB (tenth.rgb, 2000 x 2000;
// sheared.rgb, 9637 x 8192) for a look beside the peers' files.
//
// Run: build-rel/bench/views_bench [--benchmark_filter=...]

#include "Vell/ApplyAffine.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/Image.h"
#include "Vell/ImageView.h"
#include "Vell/RowProviderInterface.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"
#include "bench/BenchTiffs.h"
#include "bench/PeerFiles.h"

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kLarge = 20000;
constexpr int kSheared = 8192;
constexpr int kTile = 256;
double const kLean = std::tan(10.0 * 3.14159265358979323846 / 180.0);

VellBench::Session& session()
{
    static VellBench::Session made("views_bench");
    return made;
}

TiffFormatCodec& codec()
{
    static TiffFormatCodec made(3);
    return made;
}

// Smooth colour fields with a little texture, made a tile at a time.
unsigned char sample(int x, int y, int c)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    double const wave = std::sin(x / (90.0 + 30 * c)) * std::cos(y / (70.0 + 20 * c));
    return static_cast<unsigned char>(128 + static_cast<int>(100 * wave) + static_cast<int>(h & 15) - 8);
}

// An uncompressed RGB TIFF of `side` pixels in 256 x 256 tiles; written when missing.
void writeTiff(std::string const& path, int side)
{
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 &&
        existing.st_size > static_cast<long long>(side) * side * 3)
        return;
    VellBench::writeTiledRgbTiff(path, side, kTile, "w8", [](int tx, int ty, unsigned char* tile) {
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x)
                for (int c = 0; c < 3; ++c)
                    tile[(static_cast<std::size_t>(y) * kTile + x) * 3 + c] = sample(tx + x, ty + y, c);
    });
}

std::string const& largeFile()
{
    static std::string const path = [] {
        std::string const p = VellBench::keptDirectory("views_bench") + "/large.tif";
        writeTiff(p, kLarge);
        return p;
    }();
    return path;
}

VellBench::PeerFiles& peerFiles()
{
    static VellBench::PeerFiles made("views_bench");
    return made;
}

std::string const& shearedFile()
{
    static std::string const path = [] {
        std::string const p = peerFiles().path("sheared.tif");
        writeTiff(p, kSheared);
        return p;
    }();
    return path;
}

// Drains the rows, writing them as raw RGB to $VIEWS_BENCH_DUMP/<name> when that is set.
long long drainOrDump(Vell::RowProviderInterface& rows, char const* name)
{
    char const* dir = std::getenv("VIEWS_BENCH_DUMP");
    if (dir == nullptr)
        return VellBench::drain(rows);
    std::FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
    if (f == nullptr)
        std::abort();
    Vell::DataBuffer row(rows.bytesPerRow());
    int const width = rows.size().width;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    for (int y = rows.rowsRemaining(); y > 0; --y) {
        rows.getNextRow(row);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[static_cast<std::size_t>(x) * 3 + c] = row.dataPtr()[4 * x + c];
        std::fwrite(rgb.data(), 1, rgb.size(), f);
    }
    std::fclose(f);
    return 0;
}

Vell::FileSpecifier spec(std::string const& path)
{
    return Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
}

// Argument: 1 for the fast path.
void BM_ViewTenth(benchmark::State& state)
{
    session();
    std::string const& path = largeFile();
    for (auto _ : state) {
        Vell::FileReadDescriptor descriptor(spec(path), &codec());
        Vell::Image const image(descriptor, Vell::DataModel::kTileSizeRecommended);
        Vell::ImageView view(image, Vell::Size(kLarge / 10, kLarge / 10));
        view.scaleBy(0.1);
        std::unique_ptr<Vell::RowProviderInterface> rows(
            view.getViewedImageData(Vell::Resample::kTriangle, state.range(0) != 0, Vell::ImageView::kInterpolatedShears));
        if (rows == nullptr || rows->size() != Vell::Size(kLarge / 10, kLarge / 10)) {
            state.SkipWithError("no view");
            return;
        }
        benchmark::DoNotOptimize(drainOrDump(*rows, "tenth.rgb"));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kLarge) * kLarge);
}

void BM_GdalTranslateTenth(benchmark::State& state)
{
    std::string const& path = largeFile();
    std::string const out = peerFiles().path("tenth.tif");
    VellBench::PeerFiles::time(state, "GDAL_NUM_THREADS=1 gdal_translate -q -outsize 10% 10% -r bilinear " + path +
                                          " " + out);
    peerFiles().remove("tenth.tif");
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kLarge) * kLarge);
}

void BM_VipsResizeTenth(benchmark::State& state)
{
    std::string const& path = largeFile();
    std::string const out = peerFiles().path("tenth.v");
    VellBench::PeerFiles::time(state, "vips resize " + path + " " + out + " 0.1");
    peerFiles().remove("tenth.v");
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kLarge) * kLarge);
}

// The y axis leaning 10 degrees: the output is the sheared image's bounding box.
void BM_ApplyAffineSheared(benchmark::State& state)
{
    session();
    std::string const& path = shearedFile();
    double const lean = kSheared * kLean;
    Vell::Size const output(kSheared + static_cast<int>(std::ceil(lean)), kSheared);
    for (auto _ : state) {
        Vell::FileReadDescriptor descriptor(spec(path), &codec());
        Vell::Image const image(descriptor, Vell::DataModel::kTileSizeRecommended);
        std::unique_ptr<Vell::RowProviderInterface> rows(Vell::applyAffine(
            &image, output, Vell::Point2d(0.0, 0.0), Vell::Vector2d(kSheared, 0.0), Vell::Vector2d(lean, kSheared), false));
        if (rows == nullptr) {
            state.SkipWithError("no output");
            return;
        }
        benchmark::DoNotOptimize(drainOrDump(*rows, "sheared.rgb"));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSheared) * kSheared);
}

// The file under a geotransform whose rows lean as ours do, warped north-up at the same resolution.
void BM_GdalwarpSheared(benchmark::State& state)
{
    std::string const& path = shearedFile();
    std::string const vrt = peerFiles().path("sheared.vrt");
    std::string const out = peerFiles().path("warped.tif");
    GDALAllRegister();
    GDALDatasetH source = GDALOpen(path.c_str(), GA_ReadOnly);
    GDALDatasetH leaning =
        source != nullptr ? GDALCreateCopy(GDALGetDriverByName("VRT"), vrt.c_str(), source, FALSE, nullptr, nullptr, nullptr)
                          : nullptr;
    if (leaning == nullptr) {
        state.SkipWithError("no VRT");
        return;
    }
    double transform[6] = {0.0, 1.0, kLean, 0.0, 0.0, -1.0};
    GDALSetGeoTransform(leaning, transform);
    GDALSetProjection(leaning, "EPSG:3857");
    GDALClose(leaning);
    GDALClose(source);
    VellBench::PeerFiles::time(state, "GDAL_NUM_THREADS=1 gdalwarp -q -overwrite -r near -tr 1 1 " + vrt + " " + out);
    peerFiles().remove("warped.tif");
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSheared) * kSheared);
}

void BM_VipsAffineSheared(benchmark::State& state)
{
    std::string const& path = shearedFile();
    std::string const out = peerFiles().path("affine.v");
    char matrix[128];
    std::snprintf(matrix, sizeof matrix, "\"1 %.17g 0 1\"", kLean);
    VellBench::PeerFiles::time(state, "vips affine " + path + " " + out + " " + matrix + " --interpolate nearest");
    peerFiles().remove("affine.v");
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSheared) * kSheared);
}

} // namespace

BENCHMARK(BM_ViewTenth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GdalTranslateTenth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_VipsResizeTenth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ApplyAffineSheared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GdalwarpSheared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VipsAffineSheared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
