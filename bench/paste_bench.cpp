// Pasting an 8192 x 8192 RGBA provider into a tiled image and reading the image back as rows,
// beside memcpy of the same bytes in and out of a plane in memory; and blending the provider into
// the image beside a plain alpha-blend loop written here over the same bytes. The image lives in
// the session's default pager with tiles the library chooses (256 pixels); a grant holds a whole
// line of tiles. Figures are MB/s of image bytes (256 MiB an iteration).
//
// Run: paste_bench [--benchmark_...]

#include "Vell/DataBuffer.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowProviderInterface.h"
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

constexpr int kSide = 8192;
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kSide) * 4;
constexpr long long kTotalBytes = static_cast<long long>(kSide) * static_cast<long long>(kRowBytes);
constexpr int kOpacity = 160;

VellBench::Session& session()
{
    static bool const kept = VellBench::keepFreedMemory();
    (void)kept;
    static VellBench::Session made("paste_bench");
    static bool const limited = (Vell::VELLSession::current().setTileMemoryLimit(128 * 1024), true);
    (void)limited;
    return made;
}

Vell::RgbModel const& model()
{
    static Vell::RgbModel const rgba(32);
    return rgba;
}

// The provider's pixels and a plane of the image's size for the plain loops.
struct Planes {
    Planes() : source(static_cast<std::size_t>(kTotalBytes)), plane(static_cast<std::size_t>(kTotalBytes))
    {
        VellBench::fillPseudoRandom(source);
        VellBench::fillPseudoRandom(plane, 777);
    }
    std::vector<unsigned char> source;
    std::vector<unsigned char> plane;
};

Planes& planes()
{
    static Planes made;
    return made;
}

Vell::TiledImage& image()
{
    static std::unique_ptr<Vell::TiledImage> made;
    VellBench::Session& owner = session();
    if (made == nullptr) {
        made.reset(new Vell::TiledImage);
        owner.endBefore([] { made.reset(); });
        made->construct(Vell::Size(kSide, kSide), &model(), Vell::ImagePixel(model().pixelType()),
                        Vell::DataModel::kTileSizeAny);
        made->paste(new VellBench::ImageRowSource(model(), Vell::Size(kSide, kSide), planes().plane),
                    Vell::Offset(0, 0), false);
    }
    return *made;
}

void readRows(Vell::TiledImage& tiled, Vell::DataBuffer& row)
{
    std::unique_ptr<Vell::RowProviderInterface> rows(tiled.read(Vell::Size(kSide, kSide), Vell::Offset(0, 0)));
    for (int y = 0; y < kSide; ++y) {
        rows->getNextRow(row);
        benchmark::DoNotOptimize(row.dataPtr()[y & 1023]);
    }
}

void setRate(benchmark::State& state) { VellBench::setRates(state, kTotalBytes); }

// The provider pasted at (0, 0) over the image's earlier pixels, then the whole image read back
// as rows.
void BM_PasteThenReadRows(benchmark::State& state)
{
    Vell::TiledImage& tiled = image();
    Vell::DataBuffer row(static_cast<int>(kRowBytes));
    for (auto _ : state) {
        tiled.paste(new VellBench::ImageRowSource(model(), Vell::Size(kSide, kSide), planes().source),
                    Vell::Offset(0, 0), false);
        readRows(tiled, row);
    }
    setRate(state);
}

// The same into a new blank image each time: its tiles need no reading before they are written.
void BM_PasteIntoBlankThenReadRows(benchmark::State& state)
{
    session();
    Vell::DataBuffer row(static_cast<int>(kRowBytes));
    for (auto _ : state) {
        std::unique_ptr<Vell::TiledImage> blank(new Vell::TiledImage);
        blank->construct(Vell::Size(kSide, kSide), &model(), Vell::ImagePixel(model().pixelType()),
                         Vell::DataModel::kTileSizeAny);
        blank->paste(new VellBench::ImageRowSource(model(), Vell::Size(kSide, kSide), planes().source),
                     Vell::Offset(0, 0), false);
        readRows(*blank, row);
        state.PauseTiming();
        blank.reset();
        state.ResumeTiming();
    }
    setRate(state);
}

void BM_Paste(benchmark::State& state)
{
    Vell::TiledImage& tiled = image();
    for (auto _ : state)
        tiled.paste(new VellBench::ImageRowSource(model(), Vell::Size(kSide, kSide), planes().source),
                    Vell::Offset(0, 0), false);
    setRate(state);
}

void BM_ReadRows(benchmark::State& state)
{
    Vell::TiledImage& tiled = image();
    Vell::DataBuffer row(static_cast<int>(kRowBytes));
    for (auto _ : state)
        readRows(tiled, row);
    setRate(state);
}

// The same bytes into the plane a row at a time, then out of it a row at a time.
void BM_MemcpyInThenOut(benchmark::State& state)
{
    Planes& p = planes();
    std::vector<unsigned char> row(kRowBytes);
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y)
            std::memcpy(p.plane.data() + static_cast<std::size_t>(y) * kRowBytes,
                        p.source.data() + static_cast<std::size_t>(y) * kRowBytes, kRowBytes);
        for (int y = 0; y < kSide; ++y) {
            std::memcpy(row.data(), p.plane.data() + static_cast<std::size_t>(y) * kRowBytes, kRowBytes);
            benchmark::DoNotOptimize(row.data());
        }
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_Memcpy(benchmark::State& state)
{
    Planes& p = planes();
    for (auto _ : state) {
        std::memcpy(p.plane.data(), p.source.data(), p.source.size());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_Blend(benchmark::State& state)
{
    Vell::TiledImage& tiled = image();
    for (auto _ : state)
        tiled.blend(new VellBench::ImageRowSource(model(), Vell::Size(kSide, kSide), planes().source),
                    Vell::Offset(0, 0), kOpacity, false);
    setRate(state);
}

// Each colour byte (s c + d (255 - c) + 127) / 255; alpha left as it is.
void BM_PlainAlphaBlend(benchmark::State& state)
{
    Planes& p = planes();
    unsigned const c = kOpacity;
    for (auto _ : state) {
        unsigned char const* s = p.source.data();
        unsigned char* d = p.plane.data();
        std::size_t const n = p.plane.size();
        for (std::size_t i = 0; i < n; i += 4) {
            for (std::size_t b = 0; b < 3; ++b)
                d[i + b] = static_cast<unsigned char>((s[i + b] * c + d[i + b] * (255 - c) + 127) / 255);
        }
        benchmark::ClobberMemory();
    }
    setRate(state);
}

#define VELL_PASTE_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)

VELL_PASTE_BENCH(BM_Memcpy)->Iterations(3);
VELL_PASTE_BENCH(BM_MemcpyInThenOut)->Iterations(3);
VELL_PASTE_BENCH(BM_PasteThenReadRows)->Iterations(2);
VELL_PASTE_BENCH(BM_PasteIntoBlankThenReadRows)->Iterations(2);
VELL_PASTE_BENCH(BM_Paste)->Iterations(2);
VELL_PASTE_BENCH(BM_ReadRows)->Iterations(2);
VELL_PASTE_BENCH(BM_PlainAlphaBlend)->Iterations(2);
VELL_PASTE_BENCH(BM_Blend)->Iterations(2);

} // namespace
