// Palette quantization of a 2048 x 2048 plasma image held in memory: the median cut then
// ConvertRgbToPaletted or DiffuseRgbToPalette beside tiffmedian -C 256 (plain and -f), and the
// octree the same two ways beside ImageMagick -colors 256 on one thread (+dither and
// -dither FloydSteinberg). The peers run as child processes on the image as a TIFF in tmpfs and are
// timed from outside, TIFF reading and writing included. "Mpx/s" is the rate; "MSE" the mean
// squared error over pixels and channels of the result (peers: of the TIFF they wrote, read back
// through ImageMagick).

#include "VellFilters/ConvertRgbToPaletted.h"
#include "VellFilters/DiffuseRgbToPalette.h"
#include "VellFilters/MedianCutQuantize.h"
#include "VellFilters/OctreeQuantize.h"

#include "Vell/DataBuffer.h"
#include "Vell/RgbModel.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 2048;
constexpr std::size_t kPixels = static_cast<std::size_t>(kSide) * kSide;

VellBench::Session& session()
{
    static VellBench::Session s("palettes_bench");
    return s;
}

// RGBA pixels, top row first, of an image file as ImageMagick reads it (a palette TIFF gives its
// colours); empty when it cannot be read.
std::vector<unsigned char> readImage(std::string const& path)
{
    std::string const raw = path + ".rgb";
    std::vector<unsigned char> pixels;
    if (std::system(("convert-im6.q16 " + path + " -depth 8 rgb:" + raw + " > /dev/null 2>&1").c_str()) != 0)
        return pixels;
    std::vector<unsigned char> rgb(kPixels * 3);
    std::FILE* f = std::fopen(raw.c_str(), "rb");
    bool const whole = f != nullptr && std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size() && std::fgetc(f) == EOF;
    if (f != nullptr)
        std::fclose(f);
    std::remove(raw.c_str());
    if (!whole)
        return pixels;
    pixels.resize(kPixels * 4);
    for (std::size_t i = 0; i < kPixels; ++i) {
        std::memcpy(&pixels[4 * i], &rgb[3 * i], 3);
        pixels[4 * i + 3] = 255;
    }
    return pixels;
}

// The plasma image made by ImageMagick in tmpfs, kept as a TIFF for the peers and in memory.
struct Plasma {
    Plasma()
    {
        std::string pattern = "/dev/shm/palettes_bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        dir = pattern;
        if (run("convert-im6.q16 -seed 1 -size 2048x2048 plasma:fractal -depth 8 " + path("p.tif")))
            pixels = readImage(path("p.tif"));
    }
    ~Plasma()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Plasma(Plasma const&) = delete;
    Plasma& operator=(Plasma const&) = delete;

    std::string path(char const* name) const { return dir + "/" + name; }
    static bool run(std::string const& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

    std::string dir;
    std::vector<unsigned char> pixels;
};

Plasma& plasma()
{
    static Plasma image;
    return image;
}

class PlasmaRows : public VellBench::MemoryRowSource {
public:
    PlasmaRows() : MemoryRowSource(Vell::RgbModel(), Vell::Size(kSide, kSide)) {}

protected:
    unsigned char const* rowBytes(int y) const override
    {
        return plasma().pixels.data() + static_cast<std::size_t>(y) * kSide * 4;
    }
};

// Mean over pixels and red, green and blue of the squared differences from the plasma.
double meanSquaredError(std::vector<unsigned char> const& rgba)
{
    std::vector<unsigned char> const& original = plasma().pixels;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kPixels; ++i)
        for (int k = 0; k < 3; ++k) {
            int const d = static_cast<int>(rgba[4 * i + k]) - original[4 * i + k];
            sum += static_cast<std::uint64_t>(d * d);
        }
    return static_cast<double>(sum) / (3.0 * kPixels);
}

void report(benchmark::State& state, double mse)
{
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(kPixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MSE"] = mse;
}

bool havePlasma(benchmark::State& state)
{
    session();
    if (plasma().pixels.empty()) {
        state.SkipWithError("no plasma image: convert-im6.q16 failed");
        return false;
    }
    return true;
}

enum class Quantizer { kMedianCut, kOctree };
enum class Mapping { kConvert, kDiffuse };

// Quantizes the plasma and maps it to the palette; the index rows of the last run are kept.
void quantize(benchmark::State& state, Quantizer kind, Mapping mapping)
{
    if (!havePlasma(state))
        return;
    std::vector<unsigned char> indices(kPixels);
    std::vector<Vell::RgbColor> palette(256);
    for (auto _ : state) {
        std::unique_ptr<VellFilters::QuantizeColorInterface> quantizer;
        int count = 0;
        if (kind == Quantizer::kMedianCut) {
            auto* median = new VellFilters::MedianCutQuantize(new PlasmaRows, 256);
            quantizer.reset(median);
            count = median->numColors();
            median->getColors(palette.data());
        } else {
            auto* octree = new VellFilters::OctreeQuantize(new PlasmaRows, 256);
            quantizer.reset(octree);
            count = octree->numColors();
            octree->getColors(palette.data());
        }
        std::unique_ptr<Vell::ImageFilter> filter;
        if (mapping == Mapping::kConvert)
            filter.reset(new VellFilters::ConvertRgbToPaletted(new PlasmaRows, palette.data(), count, quantizer.get()));
        else
            filter.reset(new VellFilters::DiffuseRgbToPalette(new PlasmaRows, palette.data(), count, nullptr));
        if (!filter->isValid()) {
            state.SkipWithError("filter not valid");
            return;
        }
        Vell::DataBuffer row(filter->bytesPerRow());
        for (int y = 0; y < kSide; ++y) {
            filter->getNextRow(row);
            std::memcpy(indices.data() + static_cast<std::size_t>(y) * kSide, row.dataPtr(), kSide);
        }
        benchmark::ClobberMemory();
    }
    std::vector<unsigned char> rgba(kPixels * 4);
    for (std::size_t i = 0; i < kPixels; ++i)
        std::memcpy(&rgba[4 * i], palette[indices[i]].bytes(), 4);
    report(state, meanSquaredError(rgba));
}

// Runs a peer on the plasma TIFF, writing out.tif; the error is that of what it wrote.
void peer(benchmark::State& state, std::string const& before, std::string const& after)
{
    if (!havePlasma(state))
        return;
    Plasma const& image = plasma();
    std::string const command = before + " " + image.path("p.tif") + " " + after + " " + image.path("out.tif");
    for (auto _ : state) {
        if (!Plasma::run(command)) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
    std::vector<unsigned char> const written = readImage(image.path("out.tif"));
    if (written.empty()) {
        state.SkipWithError("cannot read the peer's output");
        return;
    }
    report(state, meanSquaredError(written));
}

void BM_MedianCut_Convert(benchmark::State& state) { quantize(state, Quantizer::kMedianCut, Mapping::kConvert); }
void BM_MedianCut_Diffuse(benchmark::State& state) { quantize(state, Quantizer::kMedianCut, Mapping::kDiffuse); }
void BM_Tiffmedian(benchmark::State& state) { peer(state, "tiffmedian -C 256", ""); }
void BM_Tiffmedian_FloydSteinberg(benchmark::State& state) { peer(state, "tiffmedian -C 256 -f", ""); }
void BM_Octree_Convert(benchmark::State& state) { quantize(state, Quantizer::kOctree, Mapping::kConvert); }
void BM_Octree_Diffuse(benchmark::State& state) { quantize(state, Quantizer::kOctree, Mapping::kDiffuse); }
void BM_ImageMagick_NoDither(benchmark::State& state)
{
    peer(state, "convert-im6.q16 -limit thread 1", "+dither -colors 256");
}
void BM_ImageMagick_FloydSteinberg(benchmark::State& state)
{
    peer(state, "convert-im6.q16 -limit thread 1", "-dither FloydSteinberg -colors 256");
}

} // namespace

BENCHMARK(BM_MedianCut_Convert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MedianCut_Diffuse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiffmedian)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiffmedian_FloydSteinberg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Octree_Convert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Octree_Diffuse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageMagick_NoDither)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageMagick_FloydSteinberg)->Unit(benchmark::kMillisecond)->UseRealTime();
