// Reading a whole 8192 x 8192 RGBA tiled image out as rows (tiled row composers) and writing it
// from rows (row decomposers), straight and transposed, beside memcpy of the same 256 MiB and a
// cache-blocked transpose written here. The image lives in the session's default pager; a grant
// holds a whole line of tiles. Figures are MB/s of pixels delivered (composers) or taken
// (decomposers).
//
// Run: tile_rows_bench [--benchmark_...]

#include "Vell/DataBuffer.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowComposer.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/TiledImage.h"
#include "Vell/TiledImageDecomposer.h"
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
constexpr int kPatternRows = 64;

VellBench::Session& session()
{
    static bool const kept = VellBench::keepFreedMemory();
    (void)kept;
    static VellBench::Session made("tile_rows_bench");
    static bool const limited = (Vell::VELLSession::current().setTileMemoryLimit(128 * 1024), true);
    (void)limited;
    return made;
}

Vell::RgbModel const& model()
{
    static Vell::RgbModel const rgba(32);
    return rgba;
}

// Rows cycling through a few pseudo-random ones.
class PatternRows : public VellBench::MemoryRowSource {
public:
    PatternRows() : VellBench::MemoryRowSource(model(), Vell::Size(kSide, kSide)), mBytes(kRowBytes * kPatternRows)
    {
        VellBench::fillPseudoRandom(mBytes);
    }

protected:
    unsigned char const* rowBytes(int y) const override
    {
        return mBytes.data() + static_cast<std::size_t>(y % kPatternRows) * kRowBytes;
    }

private:
    std::vector<unsigned char> mBytes;
};

// One image per tile size, written once from rows.
Vell::TiledImage& image(Vell::DataModel::TileSize tileSize)
{
    static std::unique_ptr<Vell::TiledImage> images[5];
    VellBench::Session& owner = session();
    std::unique_ptr<Vell::TiledImage>& made = images[tileSize];
    if (made == nullptr) {
        made.reset(new Vell::TiledImage);
        owner.endBefore([&made] { made.reset(); });
        made->construct(Vell::Size(kSide, kSide), &model(), Vell::ImagePixel(model().pixelType()), tileSize);
        Vell::TiledImageTopDownRowDecomposer(made.get(), new PatternRows, Vell::Offset(0, 0),
                                             Vell::RowComposer::kRowsLeftToRight, false,
                                             Vell::ImagePixel(model().pixelType()))
            .doJob();
    }
    return *made;
}

// Argument 0: the tile size code; argument 1: the orientation.
void BM_Compose(benchmark::State& state)
{
    Vell::TiledImage& tiled = image(static_cast<Vell::DataModel::TileSize>(state.range(0)));
    auto const orientation = static_cast<Vell::Orientation>(state.range(1));
    for (auto _ : state) {
        std::unique_ptr<Vell::RowProviderInterface> rows(
            Vell::RowComposer::construct(&tiled, Vell::Size(kSide, kSide), Vell::Offset(0, 0), orientation));
        Vell::DataBuffer row(rows->bytesPerRow());
        for (int y = 0; y < kSide; ++y) {
            rows->getNextRow(row);
            benchmark::DoNotOptimize(row.dataPtr()[y & 1023]);
        }
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// Argument 0: the tile size code; argument 1: 0 rows, 4 columns.
void BM_Decompose(benchmark::State& state)
{
    Vell::TiledImage& tiled = image(static_cast<Vell::DataModel::TileSize>(state.range(0)));
    Vell::ImagePixel const key(model().pixelType());
    for (auto _ : state) {
        if (state.range(1) == 0)
            Vell::TiledImageTopDownRowDecomposer(&tiled, new PatternRows, Vell::Offset(0, 0),
                                                 Vell::RowComposer::kRowsLeftToRight, false, key)
                .doJob();
        else
            Vell::TiledImageLeftRightColumnDecomposer(&tiled, new PatternRows, Vell::Offset(0, 0),
                                                      Vell::RowComposer::kColumnsTopToBottom, false, key)
                .doJob();
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

struct Planes {
    Planes() : source(static_cast<std::size_t>(kTotalBytes)), target(static_cast<std::size_t>(kTotalBytes))
    {
        VellBench::fillPseudoRandom(source);
        std::memset(target.data(), 0, target.size());
    }
    std::vector<unsigned char> source;
    std::vector<unsigned char> target;
};

Planes& planes()
{
    static Planes made;
    return made;
}

void BM_Memcpy(benchmark::State& state)
{
    Planes& p = planes();
    for (auto _ : state) {
        std::memcpy(p.target.data(), p.source.data(), p.source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// 32-bit pixels in blocks of 16 x 16, each block's columns read and its rows written while the
// block sits in the cache (the fastest of the block sizes and loop orders tried here).
void BM_BlockedTranspose(benchmark::State& state)
{
    Planes& p = planes();
    constexpr int kBlock = 16;
    for (auto _ : state) {
        auto const* from = reinterpret_cast<std::uint32_t const*>(p.source.data());
        auto* to = reinterpret_cast<std::uint32_t*>(p.target.data());
        for (int by = 0; by < kSide; by += kBlock)
            for (int bx = 0; bx < kSide; bx += kBlock)
                for (int x = bx; x < bx + kBlock; ++x)
                    for (int y = by; y < by + kBlock; ++y)
                        to[static_cast<std::size_t>(x) * kSide + y] = from[static_cast<std::size_t>(y) * kSide + x];
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

#define VELL_ROWS_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)

VELL_ROWS_BENCH(BM_Memcpy)->Iterations(3);
VELL_ROWS_BENCH(BM_BlockedTranspose)->Iterations(2);
VELL_ROWS_BENCH(BM_Compose)->Iterations(2)->Args({0, 0})->Args({2, 0})->Args({0, 4})->Args({2, 4});
VELL_ROWS_BENCH(BM_Decompose)->Iterations(2)->Args({0, 0})->Args({2, 0})->Args({0, 4})->Args({2, 4});

} // namespace
