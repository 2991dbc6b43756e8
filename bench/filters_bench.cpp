// Table and tone filters over 8192 x 8192 images held in memory: LUT8 over gray and a gamma
// ColorAdjustFilter over RGBA, beside vips maplut of the same images and tables (one vips thread,
// run as a child process and timed from outside, start-up and tmpfs output included) and beside
// the source alone, which is one memcpy per row. Throughput is in the "MB/s" counter, input bytes.

#include "InternalFilters/GammaAdjuster.h"
#include "VellFilters/ColorAdjustFilter.h"
#include "VellFilters/LUT8.h"

#include "Vell/DataBuffer.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowProviderInterface.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"
#include "bench/PeerFiles.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 8192;
constexpr int kHeight = 8192;
constexpr double kGamma = 2.2;

VellBench::Session& session()
{
    static VellBench::Session s("filters_bench");
    return s;
}

// A whole image of pseudo-random bytes, `bytesPerPixel` a pixel.
std::vector<unsigned char> makeImage(int bytesPerPixel)
{
    std::vector<unsigned char> image(static_cast<std::size_t>(kWidth) * kHeight * static_cast<std::size_t>(bytesPerPixel));
    VellBench::fillPseudoRandom(image);
    return image;
}

std::vector<unsigned char> const& grayImage()
{
    static std::vector<unsigned char> const image = makeImage(1);
    return image;
}

std::vector<unsigned char> const& rgbaImage()
{
    static std::vector<unsigned char> const image = makeImage(4);
    return image;
}

std::vector<unsigned char> const& lut8Table()
{
    static std::vector<unsigned char> const table = [] {
        std::vector<unsigned char> t(256);
        VellBench::fillPseudoRandom(t, 777);
        return t;
    }();
    return table;
}

void countBytes(benchmark::State& state, std::size_t bytes)
{
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Pulls every row of `make(source)`.
template <class Make>
void pullAll(benchmark::State& state, Vell::DataModel const& model, std::vector<unsigned char> const& image, Make make)
{
    session();
    VellBench::pullImageRows(state, model, Vell::Size(kWidth, kHeight), image, make);
}

void BM_Memcpy_Gray(benchmark::State& state)
{
    pullAll(state, Vell::RgbGrayModel(), grayImage(), [](Vell::RowProviderInterface* in) { return in; });
}

void BM_LUT8_Gray(benchmark::State& state)
{
    pullAll(state, Vell::RgbGrayModel(), grayImage(), [](Vell::RowProviderInterface* in) {
        std::vector<unsigned char> table = lut8Table();
        return new VellFilters::LUT8(in, table.data(), 256);
    });
}

void BM_Memcpy_Rgba(benchmark::State& state)
{
    pullAll(state, Vell::RgbModel(), rgbaImage(), [](Vell::RowProviderInterface* in) { return in; });
}

void BM_GammaAdjust_Rgba(benchmark::State& state)
{
    pullAll(state, Vell::RgbModel(), rgbaImage(), [](Vell::RowProviderInterface* in) {
        InternalFilters::GammaAdjuster gamma;
        gamma.setGamma(kGamma);
        return new VellFilters::ColorAdjustFilter(in, gamma);
    });
}

// ---- vips, as a child process over the same images and tables in tmpfs ----

// The images and tables as vips files, made once; removed with the program.
struct VipsFiles {
    VipsFiles() : files("filters_bench")
    {
        files.write("gray.raw", grayImage());
        files.write("rgba.raw", rgbaImage());
        files.write("lut8.raw", lut8Table());
        // The gamma table on red, green and blue, alpha kept: a four-band table.
        InternalFilters::GammaAdjuster gamma;
        gamma.setGamma(kGamma);
        std::vector<unsigned char> lut32;
        for (int i = 0; i < 256; ++i) {
            for (int k = 0; k < 3; ++k)
                lut32.push_back(static_cast<unsigned char>(gamma.functionValue(i)));
            lut32.push_back(static_cast<unsigned char>(i));
        }
        files.write("gamma.raw", lut32);
        ok = run("vips rawload " + path("gray.raw") + " " + path("gray.v") + " 8192 8192 1") &&
             run("vips rawload " + path("rgba.raw") + " " + path("rgba.v") + " 8192 8192 4") &&
             run("vips rawload " + path("lut8.raw") + " " + path("lut8.v") + " 256 1 1") &&
             run("vips rawload " + path("gamma.raw") + " " + path("gamma.v") + " 256 1 4");
        files.remove("gray.raw");
        files.remove("rgba.raw");
    }

    std::string path(char const* name) const { return files.path(name); }
    static bool run(std::string const& command) { return VellBench::PeerFiles::run(command); }

    VellBench::PeerFiles files;
    bool ok = false;
};

VipsFiles& vipsFiles()
{
    static VipsFiles files;
    return files;
}

// Runs "vips <operation> <input> <output> <more>" with the output in tmpfs.
void vips(benchmark::State& state, char const* operation, char const* input, std::string const& more,
          std::size_t bytes)
{
    VipsFiles& files = vipsFiles();
    if (!files.ok) {
        state.SkipWithError("vips is not available");
        return;
    }
    VellBench::PeerFiles::time(state, std::string("vips ") + operation + " " + files.path(input) + " " +
                                          files.path("out.v") + " " + more);
    countBytes(state, bytes);
}

void BM_VipsMaplut_Gray(benchmark::State& state)
{
    vips(state, "maplut", "gray.v", vipsFiles().path("lut8.v"), grayImage().size());
}

// The same child process without the table: start-up, reading and writing alone.
void BM_VipsCopy_Gray(benchmark::State& state) { vips(state, "copy", "gray.v", "", grayImage().size()); }

void BM_VipsMaplut_Rgba(benchmark::State& state)
{
    vips(state, "maplut", "rgba.v", vipsFiles().path("gamma.v"), rgbaImage().size());
}

} // namespace

BENCHMARK(BM_Memcpy_Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LUT8_Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsMaplut_Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsCopy_Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy_Rgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GammaAdjust_Rgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsMaplut_Rgba)->Unit(benchmark::kMillisecond)->UseRealTime();
