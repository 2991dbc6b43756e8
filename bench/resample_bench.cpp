// Reducing an 8192 x 8192 RGBA image to 2048 x 2048 with the triangle, cubic and Lanczos3
// resamplers and with Scale, beside GDAL's RasterIO with the same resampling from an in-memory
// dataset of the same pixels, in one program on one thread; and Scale at an unchanged width beside
// memcpy. Figures are Mpx/s of input pixels (items per second).
//
// Before the timings (unless RESAMPLE_BENCH_CHECKS=0) it prints the full-size peer checks: the
// PSNR of each kernel's quarter of the structured image against GDAL's, the largest difference on
// a sine, and whether Scale's quarter of an image of 4 x 4 blocks is GDAL's nearest reduction.
// With RESAMPLE_BENCH_DUMP=DIR it also writes the structured image and our quarters (of the whole
// image, and of the image from (4, 4) on) there as raw RGB for bench/resample_peers.sh, which runs
// gdal_translate and vips on them.
//
// Run: resample_bench [--benchmark_...]

#include "Vell/DataBuffer.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowComposer.h"
#include "Vell/Scale.h"
#include "Vell/XResamplers.h"
#include "Vell/YResamplers.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"
#include "tests/support/ResamplePeers.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 8192;
constexpr int kQuarter = kSide / 4;
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kSide) * 4;
constexpr long long kInputPixels = static_cast<long long>(kSide) * kSide;

VellBench::Session& session()
{
    static VellBench::Session made("resample_bench");
    return made;
}

// The structured image as RGBA rows (opaque), and as a GDAL in-memory dataset of four bands.
struct Source {
    Source()
    {
        std::vector<unsigned char> const rgb = VellTest::structuredRgb(kSide);
        rgba.resize(kRowBytes * kSide);
        for (std::size_t i = 0; i < static_cast<std::size_t>(kInputPixels); ++i) {
            std::memcpy(&rgba[4 * i], &rgb[3 * i], 3);
            rgba[4 * i + 3] = 255;
        }
        gdal = VellTest::gdalMemoryImage(rgba, kSide, kSide, 4);
        if (gdal == nullptr)
            std::abort();
    }
    std::vector<unsigned char> rgba;
    GDALDatasetH gdal = nullptr;
};

Source& source()
{
    static Source made;
    return made;
}

Vell::RgbModel const& model()
{
    static Vell::RgbModel const rgba(32);
    return rgba;
}

// The rows of an image in memory, each delivered with one memcpy.
class ImageRows : public VellBench::MemoryRowSource {
public:
    ImageRows(std::vector<unsigned char> const& pixels, Vell::DataModel const& model, int width, int height,
              std::size_t rowBytes)
        : VellBench::MemoryRowSource(model, Vell::Size(width, height)), mPixels(pixels), mRowBytes(rowBytes)
    {
    }

protected:
    unsigned char const* rowBytes(int y) const override
    {
        return mPixels.data() + static_cast<std::size_t>(y) * mRowBytes;
    }

private:
    std::vector<unsigned char> const& mPixels;
    std::size_t mRowBytes;
};

// The same rows behind a row composer, which passes over a row by counting it.
class ComposedImageRows : public ImageRows, public Vell::RowComposer {
public:
    using ImageRows::ImageRows;
    void skipNextRow() override { skip(); }
};

Vell::RowProviderInterface* rgbaRows() { return new ImageRows(source().rgba, model(), kSide, kSide, kRowBytes); }

Vell::RowProviderInterface* reduction(Vell::RowProviderInterface* input, Vell::Resample::FilterTypes type,
                                     int side = kQuarter)
{
    return new Vell::RgbYResampler(new Vell::RgbXResampler(input, side, type, false), side, type, false);
}

// Argument: the filter type.
void BM_Resample(benchmark::State& state)
{
    session();
    source();
    auto const type = static_cast<Vell::Resample::FilterTypes>(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<Vell::RowProviderInterface> rows(reduction(rgbaRows(), type));
        benchmark::DoNotOptimize(VellBench::drain(*rows));
    }
    state.SetItemsProcessed(state.iterations() * kInputPixels);
}

// Argument: 0 a plain source, every row read; 1 a composer, rows no output shows passed over.
void BM_Scale(benchmark::State& state)
{
    session();
    source();
    for (auto _ : state) {
        Vell::RowProviderInterface* input =
            state.range(0) == 0 ? rgbaRows() : new ComposedImageRows(source().rgba, model(), kSide, kSide, kRowBytes);
        Vell::Scale scale(input, Vell::Size(kQuarter, kQuarter));
        benchmark::DoNotOptimize(VellBench::drain(scale));
    }
    state.SetItemsProcessed(state.iterations() * kInputPixels);
}

// Argument: the GDAL resampling (GRIORA_*).
void BM_GdalRasterIO(benchmark::State& state)
{
    source();
    CPLSetConfigOption("GDAL_NUM_THREADS", "1");
    auto const algorithm = static_cast<GDALRIOResampleAlg>(state.range(0));
    for (auto _ : state) {
        std::vector<unsigned char> const out =
            VellTest::gdalRead(source().gdal, 0.0, kSide, kQuarter, kQuarter, algorithm);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kInputPixels);
}

// Scale at the input's width: argument 0 every row (8192 x 8192), 1 a quarter of the rows.
void BM_ScaleSameWidth(benchmark::State& state)
{
    session();
    source();
    int const height = state.range(0) == 0 ? kSide : kQuarter;
    for (auto _ : state) {
        Vell::Scale scale(rgbaRows(), Vell::Size(kSide, height));
        benchmark::DoNotOptimize(VellBench::drain(scale));
    }
    state.SetItemsProcessed(state.iterations() * kInputPixels);
    state.SetBytesProcessed(state.iterations() * kInputPixels * 4);
}

// The plain source alone (one memcpy a row), and one memcpy of the whole image.
void BM_Memcpy(benchmark::State& state)
{
    session();
    source();
    std::vector<unsigned char> target(source().rgba.size());
    for (auto _ : state) {
        if (state.range(0) == 0) {
            std::unique_ptr<Vell::RowProviderInterface> rows(rgbaRows());
            benchmark::DoNotOptimize(VellBench::drain(*rows));
        } else {
            std::memcpy(target.data(), source().rgba.data(), target.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kInputPixels);
    state.SetBytesProcessed(state.iterations() * kInputPixels * 4);
}

#define VELL_RESAMPLE_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)

VELL_RESAMPLE_BENCH(BM_Resample)->Iterations(1)->Arg(1)->Arg(2)->Arg(5);
VELL_RESAMPLE_BENCH(BM_GdalRasterIO)
    ->Iterations(1)
    ->Arg(GRIORA_Bilinear)
    ->Arg(GRIORA_Cubic)
    ->Arg(GRIORA_Lanczos)
    ->Arg(GRIORA_NearestNeighbour);
VELL_RESAMPLE_BENCH(BM_Scale)->Iterations(3)->Arg(0)->Arg(1);
VELL_RESAMPLE_BENCH(BM_ScaleSameWidth)->Iterations(3)->Arg(0)->Arg(1);
VELL_RESAMPLE_BENCH(BM_Memcpy)->Iterations(3)->Arg(0)->Arg(1);

// ---- Full-size peer checks ------------------------------------------------------------------

// The image from (4, 4) on.
class CroppedRows : public ImageRows {
public:
    CroppedRows(std::vector<unsigned char> const& pixels, Vell::DataModel const& model, int width, int height,
                std::size_t rowBytes)
        : ImageRows(pixels, model, width, height, rowBytes), mPixelBytes(rowBytes / static_cast<std::size_t>(kSide))
    {
    }

protected:
    unsigned char const* rowBytes(int y) const override { return ImageRows::rowBytes(y + 4) + 4 * mPixelBytes; }

private:
    std::size_t mPixelBytes;
};

std::vector<unsigned char> rgbOf(std::vector<unsigned char> const& rgba)
{
    std::vector<unsigned char> rgb(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < rgba.size() / 4; ++i)
        std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
    return rgb;
}

std::vector<unsigned char> pixelsOf(Vell::RowProviderInterface& rows, std::size_t pixelBytes)
{
    Vell::Size const size = rows.size();
    std::size_t const bytes = static_cast<std::size_t>(size.width) * pixelBytes;
    std::vector<unsigned char> out(bytes * static_cast<std::size_t>(size.height));
    Vell::DataBuffer row(rows.bytesPerRow());
    for (int y = 0; y < size.height; ++y) {
        rows.getNextRow(row);
        std::memcpy(&out[static_cast<std::size_t>(y) * bytes], row.dataPtr(), bytes);
    }
    return out;
}

void writeRaw(std::string const& path, std::vector<unsigned char> const& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Ours from (4, 4) on, GDAL's window from 2.5: both sample the same places (see the peer tests).
void peerChecks()
{
    session();
    char const* dump = std::getenv("RESAMPLE_BENCH_DUMP");
    int const cropped = kSide - 4;
    int const out = cropped / 4;
    struct Peer {
        Vell::Resample::FilterTypes type;
        GDALRIOResampleAlg gdal;
        char const* name;
    };
    Peer const peers[] = {{Vell::Resample::kTriangle, GRIORA_Bilinear, "triangle/bilinear"},
                          {Vell::Resample::kCubic, GRIORA_Cubic, "cubic/cubic"},
                          {Vell::Resample::kLanczos3, GRIORA_Lanczos, "lanczos3/lanczos"},
                          {Vell::Resample::kBSpline, GRIORA_CubicSpline, "bspline/cubicspline"},
                          {Vell::Resample::kMitchell, GRIORA_Cubic, "mitchell/(cubic)"},
                          {Vell::Resample::kBell, GRIORA_CubicSpline, "bell/(cubicspline)"}};
    std::printf("8192 x 8192 structured RGB to a quarter, PSNR against GDAL RasterIO:\n");
    if (dump != nullptr)
        writeRaw(std::string(dump) + "/structured.rgb", rgbOf(source().rgba));
    for (Peer const& peer : peers) {
        std::unique_ptr<Vell::RowProviderInterface> mine(
            reduction(new CroppedRows(source().rgba, model(), cropped, cropped, kRowBytes), peer.type, out));
        std::vector<unsigned char> const ours = pixelsOf(*mine, 4);
        std::vector<unsigned char> const theirs = VellTest::gdalRead(source().gdal, 2.5, cropped, out, out, peer.gdal);
        std::unique_ptr<Vell::RowProviderInterface> plain(reduction(rgbaRows(), peer.type));
        std::vector<unsigned char> const unaligned = pixelsOf(*plain, 4);
        std::vector<unsigned char> const gdalPlain =
            VellTest::gdalRead(source().gdal, 0.0, kSide, kQuarter, kQuarter, peer.gdal);
        std::printf("  %-22s aligned %.2f dB, unaligned %.2f dB\n", peer.name,
                    VellTest::psnr(ours.data(), theirs.data(), out, out, 4, 3, 2),
                    VellTest::psnr(unaligned.data(), gdalPlain.data(), kQuarter, kQuarter, 4, 3, 2));
        if (dump != nullptr) {
            writeRaw(std::string(dump) + "/quarter-" + std::to_string(peer.type) + ".rgb", rgbOf(unaligned));
            writeRaw(std::string(dump) + "/aligned-" + std::to_string(peer.type) + ".rgb", rgbOf(ours));
        }
    }

    std::vector<unsigned char> const sine = VellTest::sineGray(kSide);
    GDALDatasetH sineImage = VellTest::gdalMemoryImage(sine, kSide, kSide, 1);
    std::printf("8192 x 8192 sine (period 1024, amplitude 100) to a quarter, largest interior difference:\n");
    double const pi = 3.14159265358979323846;
    for (Peer const& peer : peers) {
        std::unique_ptr<Vell::RowProviderInterface> mine(new Vell::GrayYResampler(
            new Vell::GrayXResampler(new CroppedRows(sine, Vell::RgbGrayModel(), cropped, cropped, kSide), out,
                                     peer.type),
            out, peer.type));
        std::vector<unsigned char> const ours = pixelsOf(*mine, 1);
        std::vector<unsigned char> const theirs = VellTest::gdalRead(sineImage, 2.5, cropped, out, out, peer.gdal);
        int exact = 0;
        int apart = 0;
        for (int y = 8; y < out - 8; ++y)
            for (int x = 8; x < out - 8; ++x) {
                std::size_t const at = static_cast<std::size_t>(y) * out + x;
                double const value =
                    128 + 100 * std::sin(2 * pi * (4 * x + 4) / 1024) * std::cos(2 * pi * (4 * y + 4) / 1024);
                exact = std::max(exact, static_cast<int>(std::lround(std::fabs(ours[at] - value))));
                apart = std::max(apart, std::abs(ours[at] - theirs[at]));
            }
        std::printf("  %-22s from the function %d, from GDAL %d\n", peer.name, exact, apart);
    }
    GDALClose(sineImage);

    // 4 x 4 blocks, nearest: Scale against GDAL.
    std::vector<unsigned char> blocks(kRowBytes * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            unsigned const v = static_cast<unsigned>((x / 4) * 2654435761u ^ (y / 4) * 40503u);
            unsigned char* p = &blocks[static_cast<std::size_t>(y) * kRowBytes + 4 * static_cast<std::size_t>(x)];
            p[0] = static_cast<unsigned char>(v);
            p[1] = static_cast<unsigned char>(v >> 8);
            p[2] = static_cast<unsigned char>(v >> 16);
            p[3] = 255;
        }
    GDALDatasetH blockImage = VellTest::gdalMemoryImage(blocks, kSide, kSide, 4);
    std::vector<unsigned char> const theirs =
        VellTest::gdalRead(blockImage, 0.0, kSide, kQuarter, kQuarter, GRIORA_NearestNeighbour);
    GDALClose(blockImage);
    Vell::Scale scale(new ImageRows(blocks, model(), kSide, kSide, kRowBytes), Vell::Size(kQuarter, kQuarter));
    std::vector<unsigned char> const ours = pixelsOf(scale, 4);
    std::printf("8192 x 8192 RGB in 4 x 4 blocks, Scale to a quarter: %s GDAL's nearest reduction\n\n",
                ours == theirs ? "equals" : "DIFFERS FROM");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    char const* checks = std::getenv("RESAMPLE_BENCH_CHECKS");
    if (checks == nullptr || std::string(checks) != "0")
        peerChecks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
