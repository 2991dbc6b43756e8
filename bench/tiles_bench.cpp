// Writing 256 MiB of 256 x 256 RGBA tiles into a tiled image a tile row at a time (tile jobs
// writing through the image's writeTiles) and paging them back in (the jobs' page-in), through
// the session's default pager, beside the same bytes written and read with plain pwrite/pread
// of one tile row at a time on a file in the same swap directory. Both sides are measured warm
// (see PlainFileBench.h).
//
// Run: tiles_bench [--benchmark_...]

#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/Job.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/RgbModel.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"
#include "bench/BenchSession.h"
#include "bench/PlainFileBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kEdge = 256;
constexpr int kTileBytes = kEdge * kEdge * 4;
constexpr int kSide = 32; // 32 x 32 tiles of 256 KiB: 256 MiB
constexpr long long kTotalBytes = static_cast<long long>(kSide) * kSide * kTileBytes;
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kSide) * kTileBytes;

VellBench::Session& session()
{
    static VellBench::Session made("tiles_bench");
    static bool const limited = (Vell::VELLSession::current().setTileMemoryLimit(128 * 1024), true);
    (void)limited;
    return made;
}

// A job over the image's tile rows, a row of tiles at a time.
class RowJob : public Vell::Job {
public:
    explicit RowJob(Vell::TiledImage const& image) : mImage(image)
    {
        reserveBatch(kSide);
        Vell::VELLSession::current().jobManager()->registerJob(this);
    }
    int tileBytes() const override { return mImage.bytesPerTile(); }
    std::pair<int, int> jobDimensions() const override { return {kSide, kSide}; }
    int jobTileProgression() const override { return 0; }
    void onRow(int& position, int& total) const override
    {
        position = 0;
        total = kSide;
    }
    void pageIn(int tileRow, int firstColumn, int count)
    {
        pageInTiles(mImage, Vell::RowColumn(tileRow, firstColumn), false, count);
    }

private:
    Vell::TiledImage const& mImage;
};

struct Tiled {
    // The body lives in the session's memory: the session comes first.
    Tiled() : image((session(), new Vell::TiledImage))
    {
        Vell::RgbModel const model(32);
        image->construct(Vell::Size(kSide * kEdge, kSide * kEdge), &model, Vell::ImagePixel(model.pixelType()),
                         Vell::DataModel::kTileSize256);
    }

    // Each tile row is filled in the job's memory and written with one writeTiles per piece the
    // grant holds (one piece when the budget holds a row).
    void store()
    {
        RowJob job(*image);
        for (int r = 0; r < kSide; ++r) {
            Vell::TileMemoryBlock* block = job.getMemory();
            for (int first = 0; first < kSide; first += block->tiles) {
                int const count = std::min(block->tiles, kSide - first);
                auto* data = static_cast<unsigned char*>(block->data);
                VellBench::fillTiles(data, static_cast<std::size_t>(count) * kTileBytes, r);
                image->writeTiles(r, first, count, data);
            }
            job.releaseMemory(block);
        }
    }

    // With `consume`, every byte is looked at.
    unsigned long long readBack(bool consume = false)
    {
        RowJob job(*image);
        unsigned long long sum = 0;
        for (int r = 0; r < kSide; ++r) {
            Vell::TileMemoryBlock* block = job.getMemory();
            for (int first = 0; first < kSide; first += block->tiles) {
                int const count = std::min(block->tiles, kSide - first);
                job.pageIn(r, first, count);
                auto const* data = static_cast<unsigned char const*>(block->data);
                sum += consume ? VellBench::sumWords(data, static_cast<std::size_t>(count) * kTileBytes)
                               : data[static_cast<std::size_t>(r % count) * 4096];
            }
            job.releaseMemory(block);
        }
        return sum;
    }

    std::unique_ptr<Vell::TiledImage> image;
};

struct Plain {
    Plain() : file(session().dir, kTotalBytes, kRowBytes) {}
    void store() { file.store(); }
    unsigned long long readBack(bool consume = false) { return file.readBack(consume); }

    VellBench::PlainFile file;
};

void BM_TiledStore(benchmark::State& state) { VellBench::storeBench<Tiled>(state, kTotalBytes); }
void BM_PlainStore(benchmark::State& state) { VellBench::storeBench<Plain>(state, kTotalBytes); }
// Argument 1: the reader looks at every byte it gets.
void BM_TiledReadBack(benchmark::State& state) { VellBench::readBench<Tiled>(state, kTotalBytes); }
void BM_PlainReadBack(benchmark::State& state) { VellBench::readBench<Plain>(state, kTotalBytes); }
void BM_TiledStoreThenReadBack(benchmark::State& state) { VellBench::roundTripBench<Tiled>(state, kTotalBytes); }
void BM_PlainStoreThenReadBack(benchmark::State& state) { VellBench::roundTripBench<Plain>(state, kTotalBytes); }

#define VELL_TILES_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)

VELL_TILES_BENCH(BM_TiledStoreThenReadBack);
VELL_TILES_BENCH(BM_PlainStoreThenReadBack);
VELL_TILES_BENCH(BM_TiledStore);
VELL_TILES_BENCH(BM_PlainStore);
VELL_TILES_BENCH(BM_TiledReadBack)->Arg(0)->Arg(1);
VELL_TILES_BENCH(BM_PlainReadBack)->Arg(0)->Arg(1);

} // namespace
