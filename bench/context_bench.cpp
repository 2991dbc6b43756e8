// Random getPixel and whole-width getRow through an image context over a 16,384 x 16,384 RGBA
// image (1 GiB in the session's default pager, tiles the library chooses: 256 pixels), beside
// the same reads from a flat buffer of the image's bytes in memory: single pixels loaded, and
// rows copied with memcpy. The context caches 16 tiles unless the name says otherwise.
//
// Random pixels are counted in ns per pixel (the "ns/pixel" counter), rows in MB/s of pixels.
//
// Run: context_bench [--benchmark_...]

#include "Vell/Image.h"
#include "Vell/ImageContext.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbModel.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"
#include "bench/PlainFileBench.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 16384;
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kSide) * 4;
constexpr long long kTotalBytes = static_cast<long long>(kSide) * static_cast<long long>(kRowBytes);
constexpr int kPixelsPerPass = 4096;
constexpr int kRowsPerPass = 512;
constexpr int kCacheTiles = 16;

VellBench::Session& session()
{
    static bool const kept = VellBench::keepFreedMemory();
    (void)kept;
    static VellBench::Session made("context_bench");
    return made;
}

Vell::RgbModel const& model()
{
    static Vell::RgbModel const rgba(32);
    return rgba;
}

std::vector<unsigned char>& plane()
{
    static std::vector<unsigned char> made = [] {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(kTotalBytes));
        VellBench::fillPseudoRandom(bytes, 4242);
        return bytes;
    }();
    return made;
}

Vell::Image& image()
{
    // Made after the session, so gone before it.
    session();
    static std::unique_ptr<Vell::Image> made;
    if (made == nullptr) {
        made.reset(new Vell::Image(Vell::Size(kSide, kSide), &model(), Vell::ImagePixel(model().pixelType()),
                                   Vell::DataModel::kTileSizeAny));
        made->paste(new VellBench::ImageRowSource(model(), Vell::Size(kSide, kSide), plane()), Vell::Offset(0, 0),
                    false);
    }
    return *made;
}

// Pixel positions spread over a square of `side` pixels from the origin, the same every run.
std::vector<std::pair<int, int>> const& positions(int side)
{
    static std::vector<std::pair<int, int>> whole;
    static std::vector<std::pair<int, int>> block;
    std::vector<std::pair<int, int>>& made = side == kSide ? whole : block;
    if (made.empty()) {
        std::uint32_t state = 99u + static_cast<std::uint32_t>(side);
        for (int i = 0; i < kPixelsPerPass; ++i) {
            state = state * 1664525u + 1013904223u;
            int const x = static_cast<int>((state >> 8) % static_cast<std::uint32_t>(side));
            state = state * 1664525u + 1013904223u;
            int const y = static_cast<int>((state >> 8) % static_cast<std::uint32_t>(side));
            made.emplace_back(x, y);
        }
    }
    return made;
}

void setPixelRate(benchmark::State& state)
{
    state.counters["ns/pixel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kPixelsPerPass * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void randomPixels(benchmark::State& state, int side)
{
    std::unique_ptr<Vell::ImageContext> context(image().createContext(Vell::ImageContext::kReadOnly, kCacheTiles));
    auto const& at = positions(side);
    for (auto _ : state) {
        unsigned int sum = 0;
        for (auto const& p : at) {
            Vell::ImagePixel const pixel = context->getPixel(p.first, p.second);
            sum += pixel.data()[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    setPixelRate(state);
}

void flatPixels(benchmark::State& state, int side)
{
    unsigned char const* bytes = plane().data();
    auto const& at = positions(side);
    for (auto _ : state) {
        unsigned int sum = 0;
        for (auto const& p : at) {
            std::uint32_t pixel;
            std::memcpy(&pixel, bytes + static_cast<std::size_t>(p.second) * kRowBytes + 4u * p.first, sizeof pixel);
            sum += pixel & 0xFF;
        }
        benchmark::DoNotOptimize(sum);
    }
    setPixelRate(state);
}

// Anywhere in the image: nearly every pixel needs a tile read into the cache.
void BM_RandomGetPixel(benchmark::State& state) { randomPixels(state, kSide); }
void BM_FlatRandomPixel(benchmark::State& state) { flatPixels(state, kSide); }

// Within 4 x 4 tiles, which the cache holds: the cost of the access itself.
void BM_RandomGetPixelInCachedTiles(benchmark::State& state) { randomPixels(state, 1024); }
void BM_FlatRandomPixelInCachedTiles(benchmark::State& state) { flatPixels(state, 1024); }

void setRowRate(benchmark::State& state)
{
    VellBench::setRates(state, static_cast<long long>(kRowsPerPass) * static_cast<long long>(kRowBytes));
}

// Whole rows, one after another, starting on a tile row's first row.
void rows(benchmark::State& state, int cacheTiles)
{
    std::unique_ptr<Vell::ImageContext> context(image().createContext(Vell::ImageContext::kReadOnly, cacheTiles));
    std::vector<unsigned char> row(kRowBytes);
    int first = 0;
    for (auto _ : state) {
        for (int y = first; y < first + kRowsPerPass; ++y) {
            context->getRow(y, 0, kSide, row.data());
            benchmark::DoNotOptimize(row.data());
        }
        first = (first + kRowsPerPass) % kSide;
    }
    setRowRate(state);
}

void BM_GetRow(benchmark::State& state) { rows(state, kCacheTiles); }
// A cache as wide as a row of tiles (64): each tile is read once per 256 rows.
void BM_GetRowCacheRowOfTiles(benchmark::State& state) { rows(state, kSide / 256); }

void BM_MemcpyRows(benchmark::State& state)
{
    unsigned char const* bytes = plane().data();
    std::vector<unsigned char> row(kRowBytes);
    int first = 0;
    for (auto _ : state) {
        for (int y = first; y < first + kRowsPerPass; ++y) {
            std::memcpy(row.data(), bytes + static_cast<std::size_t>(y) * kRowBytes, kRowBytes);
            benchmark::DoNotOptimize(row.data());
        }
        benchmark::ClobberMemory();
        first = (first + kRowsPerPass) % kSide;
    }
    setRowRate(state);
}

#define VELL_CONTEXT_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)

VELL_CONTEXT_BENCH(BM_FlatRandomPixel);
VELL_CONTEXT_BENCH(BM_RandomGetPixel);
VELL_CONTEXT_BENCH(BM_FlatRandomPixelInCachedTiles);
VELL_CONTEXT_BENCH(BM_RandomGetPixelInCachedTiles);
VELL_CONTEXT_BENCH(BM_MemcpyRows);
VELL_CONTEXT_BENCH(BM_GetRowCacheRowOfTiles);
VELL_CONTEXT_BENCH(BM_GetRow)->Iterations(1);

} // namespace
