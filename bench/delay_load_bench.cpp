// A delay-loaded 8192 x 8192 RGBA image (256 MiB) read in full, tile row by tile row of 32
// tiles of 256 x 256, through the session's delay-load pager and the scripted test codec's window
// reads of an in-memory raster; beside the same bytes copied out of that raster with memcpy in
// the same program: as one flat copy of each band of 256 image rows, and into the tile layout,
// one memcpy per tile row. Also the tile-at-a-time read, without the runs.
//
// Run: delay_load_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// (on a shared machine, interleaved repetitions keep the two sides comparable)

#include "Vell/DataModel.h"
#include "Vell/DelayLoadPageSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLSession.h"
#include "bench/BenchSession.h"
#include "tests/support/ScriptedCodec.h"
// The tests' scripted codec is compiled in: the benchmark reads through the codec the tests use.
#include "tests/support/ScriptedCodec.cpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using DMA = Vell::DataModelAttributes;

constexpr int kSide = 8192;
constexpr int kEdge = 256;
constexpr int kTiles = kSide / kEdge;
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kSide) * 4;
constexpr std::size_t kTileRowBytes = static_cast<std::size_t>(kEdge) * 4;
constexpr std::size_t kTileBytes = kTileRowBytes * kEdge;
constexpr std::size_t kBandBytes = kTileBytes * kTiles;
constexpr std::int64_t kImageBytes = static_cast<std::int64_t>(kBandBytes) * kTiles;

// The codec, a descriptor of its image and an uncached delay-load group over it, for the program.
struct Source {
    Source() : session("delay_load_bench"), codec("SCRA", {frame()})
    {
        std::string const path = session.dir + "/image.scr";
        VellTest::ScriptedCodec::writeFile(path, "SCRA");
        file = std::make_unique<Vell::FileSpecifier>(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
        descriptor = std::make_unique<Vell::FileReadDescriptor>(*file, &codec);
        pager = Vell::VELLSession::current().delayLoadPagingSystem();
        group = pager->getGroupId(descriptor.get(), Vell::DataModel::kTileSize256, Vell::Size(kSide, kSide),
                                  DMA::kBits32, false);
        for (int r = 0; r < kTiles; ++r)
            for (int c = 0; c < kTiles; ++c)
                pager->newBlock(group, r, c);
    }
    ~Source()
    {
        for (long long block = 0; block < static_cast<long long>(kTiles) * kTiles; ++block)
            pager->deleteBlock(group, block);
        std::remove((session.dir + "/image.scr").c_str());
    }

    static VellTest::ScriptedFrame frame()
    {
        VellTest::ScriptedFrame f;
        f.rows = kSide;
        f.columns = kSide;
        f.model = DMA::kRgbModel;
        f.bpp = DMA::kBits32;
        f.bitsUsed = 32;
        f.subRegion = true;
        f.raster.resize(kRowBytes * kSide);
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < f.raster.size(); i += 4) {
            state = state * 1664525u + 1013904223u;
            std::memcpy(&f.raster[i], &state, 4);
        }
        return f;
    }

    VellBench::Session session;
    VellTest::ScriptedCodec codec;
    std::unique_ptr<Vell::FileSpecifier> file;
    std::unique_ptr<Vell::FileReadDescriptor> descriptor;
    Vell::DelayLoadPageSystem* pager = nullptr;
    long long group = 0;
};

Source& source()
{
    static Source made;
    return made;
}

void finish(benchmark::State& state) { state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes); }

// The tile row in pieces of `run` adjacent tiles through the pager.
void readThroughPager(benchmark::State& state, int run)
{
    Source& s = source();
    std::vector<unsigned char> band(kBandBytes);
    std::vector<long long> ids(kTiles);
    for (auto _ : state) {
        for (int r = 0; r < kTiles; ++r) {
            for (int c = 0; c < kTiles; ++c)
                ids[static_cast<std::size_t>(c)] = static_cast<long long>(r) * kTiles + c;
            for (int c = 0; c < kTiles; c += run)
                s.pager->getBlocks(s.group, run, &ids[static_cast<std::size_t>(c)], band.data() + c * kTileBytes);
            benchmark::DoNotOptimize(band.data());
            benchmark::ClobberMemory();
        }
        // The test codec notes every call; the notes are not part of what is measured.
        state.PauseTiming();
        s.codec.journal.clear();
        state.ResumeTiming();
    }
    finish(state);
}

void BM_DelayLoadRead(benchmark::State& state) { readThroughPager(state, kTiles); }
BENCHMARK(BM_DelayLoadRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DelayLoadReadTileByTile(benchmark::State& state) { readThroughPager(state, 1); }
BENCHMARK(BM_DelayLoadReadTileByTile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyBands(benchmark::State& state)
{
    unsigned char const* raster = source().codec.frames[0].raster.data();
    std::vector<unsigned char> band(kBandBytes);
    for (auto _ : state) {
        for (int r = 0; r < kTiles; ++r) {
            std::memcpy(band.data(), raster + static_cast<std::size_t>(r) * kBandBytes, kBandBytes);
            benchmark::DoNotOptimize(band.data());
            benchmark::ClobberMemory();
        }
    }
    finish(state);
}
BENCHMARK(BM_MemcpyBands)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyIntoTiles(benchmark::State& state)
{
    unsigned char const* raster = source().codec.frames[0].raster.data();
    std::vector<unsigned char> band(kBandBytes);
    for (auto _ : state) {
        for (int r = 0; r < kTiles; ++r) {
            for (int y = 0; y < kEdge; ++y) {
                unsigned char const* in = raster + (static_cast<std::size_t>(r) * kEdge + y) * kRowBytes;
                for (int c = 0; c < kTiles; ++c)
                    std::memcpy(band.data() + c * kTileBytes + y * kTileRowBytes, in + c * kTileRowBytes, kTileRowBytes);
            }
            benchmark::DoNotOptimize(band.data());
            benchmark::ClobberMemory();
        }
    }
    finish(state);
}
BENCHMARK(BM_MemcpyIntoTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
