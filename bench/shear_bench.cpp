// Shears by 0.3: the interpolated RGBA horizontal shear and the pipelined gray vertical shear,
// beside memcpy of the same bytes and vips affine with the same matrix (one thread).
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/XShear.h"
#include "Vell/YShear.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"
#include "bench/PeerFiles.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A pass covers 8192 x 2048 pixels: 67,108,864 bytes at 4 bytes a pixel, 16,777,216 at one.
constexpr int kWidth = 8192;
constexpr int kHeight = 2048;
// The vips matrices at the end spell 0.3 out as text, so a change here must be made there too, or
// the sides compare different shears.
constexpr double kShear = 0.3;

VellBench::Session& session()
{
    static VellBench::Session s("shear_bench");
    return s;
}

// Both buffers are static and filled on first use, so the returned reference stays good and later
// calls cost no filling. Any pixelBytes other than 4 selects the gray buffer, whose size the first
// such call fixes.
std::vector<unsigned char> const& image(int pixelBytes)
{
    static std::vector<unsigned char> gray, rgba;
    std::vector<unsigned char>& bytes = pixelBytes == 4 ? rgba : gray;
    if (bytes.empty()) {
        bytes.resize(static_cast<std::size_t>(kWidth) * kHeight * pixelBytes);
        VellBench::fillPseudoRandom(bytes);
    }
    return bytes;
}

// Takes the bytes of one pass, not of the whole run: the counter flag multiplies by the iteration
// count before dividing by the time. A 67,108,864-byte pass taking 10 ms shows as about 6711 MB/s.
void countBytes(benchmark::State& state, std::size_t bytes)
{
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// A plain function pointer takes only lambdas without captures, so each one builds its own fill
// pixel and reads kShear as a constant.
void pullAll(benchmark::State& state, Vell::DataModel const& model, int pixelBytes,
             std::unique_ptr<Vell::RowProviderInterface> (*make)(Vell::RowProviderInterface*, Vell::DataModel const&))
{
    session();
    std::vector<unsigned char> const& bytes = image(pixelBytes);
    for (auto _ : state) {
        // Pulling the rows uses a provider up, so each iteration builds a new chain, and that
        // building is timed too.
        std::unique_ptr<Vell::RowProviderInterface> shear =
            make(new VellBench::ImageRowSource(model, Vell::Size(kWidth, kHeight), bytes), model);
        // Sized by the shear rather than by kWidth, since a sheared row can be wider than its
        // input: 0.3 over 2048 rows shifts by about 614 pixels.
        Vell::DataBuffer row(shear->bytesPerRow());
        while (shear->rowsRemaining() > 0) {
            shear->getNextRow(row);
            benchmark::DoNotOptimize(row.dataPtr());
        }
        benchmark::ClobberMemory();
    }
    // Counts input bytes, as the memcpy and vips cases do, so the rates compare directly.
    countBytes(state, bytes.size());
}

void BM_RgbaXShearInterpolated(benchmark::State& state)
{
    Vell::RgbModel const rgba(32);
    pullAll(state, rgba, 4, [](Vell::RowProviderInterface* input, Vell::DataModel const&) {
        Vell::ImagePixel fill(Vell::DataModelAttributes::kPixelRgba);
        return std::unique_ptr<Vell::RowProviderInterface>(new Vell::RgbXShearInterpolated(input, kShear, fill, true));
    });
}

void BM_GrayYShearInterpolated(benchmark::State& state)
{
    Vell::RgbGrayModel const gray;
    pullAll(state, gray, 1, [](Vell::RowProviderInterface* input, Vell::DataModel const&) {
        Vell::ImagePixel fill(Vell::DataModelAttributes::kPixelGray);
        return std::unique_ptr<Vell::RowProviderInterface>(new Vell::GrayYShearInterpolated(input, kShear, fill));
    });
}

void memcpyRows(benchmark::State& state, int pixelBytes)
{
    std::vector<unsigned char> const& bytes = image(pixelBytes);
    std::size_t const rowBytes = static_cast<std::size_t>(kWidth) * pixelBytes;
    // One row is reused as the target, matching the single row buffer in pullAll.
    std::vector<unsigned char> row(rowBytes);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(row.data(), bytes.data() + y * rowBytes, rowBytes);
            benchmark::DoNotOptimize(row.data());
        }
        benchmark::ClobberMemory();
    }
    countBytes(state, bytes.size());
}

void BM_Memcpy_Rgba(benchmark::State& state) { memcpyRows(state, 4); }
void BM_Memcpy_Gray(benchmark::State& state) { memcpyRows(state, 1); }

struct VipsFiles {
    VipsFiles() : files("shear_bench")
    {
        files.write("gray.raw", image(1));
        files.write("rgba.raw", image(4));
        // The trailing number is the band count. A failed first conversion skips the second and
        // leaves ok false.
        ok = run("vips rawload " + files.path("gray.raw") + " " + files.path("gray.v") + " " + std::to_string(kWidth) +
                 " " + std::to_string(kHeight) + " 1") &&
             run("vips rawload " + files.path("rgba.raw") + " " + files.path("rgba.v") + " " + std::to_string(kWidth) +
                 " " + std::to_string(kHeight) + " 4");
        files.remove("gray.raw");
        files.remove("rgba.raw");
    }
    static bool run(std::string const& command) { return VellBench::PeerFiles::run(command); }

    VellBench::PeerFiles files;
    bool ok = false;
};

// The converted inputs are made once and shared by both cases, so one failed conversion skips
// both. pixelBytes affects only the reported rate and must match the input.
void vipsAffine(benchmark::State& state, char const* input, char const* matrix, int pixelBytes)
{
    static VipsFiles files;
    if (!files.ok) {
        state.SkipWithError("vips is not available");
        return;
    }
    VellBench::PeerFiles::time(state, std::string("vips affine ") + files.files.path(input) + " " +
                                          files.files.path("out.v") + " \"" + matrix + "\"");
    countBytes(state, image(pixelBytes).size());
}

// The matrix gives x' = x + 0.3y, so row 100 moves 30 pixels sideways.
void BM_VipsAffineX_Rgba(benchmark::State& state) { vipsAffine(state, "rgba.v", "1 0.3 0 1", 4); }
// Here y' = 0.3x + y, so column 100 moves 30 rows.
void BM_VipsAffineY_Gray(benchmark::State& state) { vipsAffine(state, "gray.v", "1 0 0.3 1", 1); }

} // namespace

BENCHMARK(BM_Memcpy_Rgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbaXShearInterpolated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsAffineX_Rgba)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Memcpy_Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrayYShearInterpolated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsAffineY_Gray)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
