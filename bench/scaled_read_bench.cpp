// A quarter of the 8192 x 8192 structured RGB image stored as an uncompressed tiled TIFF: the
// pipeline a scaled read builds (Scale for nearest neighbour, the resampling factory on its fast
// path for the triangle, cubic and Lanczos3 kernels) over the file's rows read through libtiff,
// beside gdal_translate -outsize 25% 25% -r near|bilinear|cubic|lanczos and vips resize 0.25 on
// the same file, each run as a child process with one worker thread. Figures are Mpx/s of input
// pixels (items per second). The file lives in /dev/shm.
//
// Run: scaled_read_bench [--benchmark_...]

#include "Vell/DataBuffer.h"
#include "Vell/ResampleFactory.h"
#include "Vell/RgbModel.h"
#include "Vell/Scale.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"
#include "bench/BenchTiffs.h"
#include "bench/PeerFiles.h"
#include "tests/support/ResamplePeers.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 8192;
constexpr int kTile = 256;
constexpr long long kInputPixels = static_cast<long long>(kSide) * kSide;

VellBench::Session& session()
{
    static VellBench::Session made("scaled_read_bench");
    return made;
}

// The structured image written once as an uncompressed RGB TIFF in 256 x 256 tiles.
struct StoredImage {
    StoredImage() : files("scaled_read_bench"), path(files.path("structured.tif"))
    {
        std::vector<unsigned char> const rgb = VellTest::structuredRgb(kSide);
        VellBench::writeTiledRgbTiff(path, kSide, kTile, "w", [&rgb](int tx, int ty, unsigned char* tile) {
            for (int y = 0; y < kTile; ++y)
                std::memcpy(tile + static_cast<std::size_t>(y) * kTile * 3,
                            &rgb[(static_cast<std::size_t>(ty + y) * kSide + tx) * 3], static_cast<std::size_t>(kTile) * 3);
        });
    }

    VellBench::PeerFiles files;
    std::string path;
};

StoredImage& stored()
{
    static StoredImage made;
    return made;
}

// The file's rows as 32-bit RGB, one line of tiles decoded at a time.
class TiledTiffRows : public Vell::RowProviderInterface {
public:
    explicit TiledTiffRows(std::string const& path)
        : mTiff(TIFFOpen(path.c_str(), "r")), mModel(24), mTile(static_cast<std::size_t>(TIFFTileSize(mTiff))),
          mLine(static_cast<std::size_t>(kSide) * kTile * 3)
    {
    }
    ~TiledTiffRows() override { TIFFClose(mTiff); }

    void getNextRow(Vell::DataBuffer& row) override
    {
        int const inTile = mNext % kTile;
        if (inTile == 0)
            readLine(mNext);
        unsigned char const* from = &mLine[static_cast<std::size_t>(inTile) * kSide * 3];
        unsigned char* to = row.dataPtr();
        for (int x = 0; x < kSide; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
        ++mNext;
    }
    int rowsRemaining() override { return kSide - mNext; }
    Vell::Size size() const override { return Vell::Size(kSide, kSide); }
    Vell::DataModel const* dataModel() const override { return &mModel; }
    bool hasSpanInfo() const override { return false; }
    bool getNextSpan(int& start, int& length) override
    {
        start = 0;
        length = kSide;
        return true;
    }
    void restartSpans() override {}
    int numSpans() override { return 1; }
    int bytesPerRow() const override { return kSide * 4; }
    bool isValid() const override { return mTiff != nullptr; }

private:
    void readLine(int top)
    {
        for (int tx = 0; tx < kSide; tx += kTile) {
            if (TIFFReadTile(mTiff, mTile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(top), 0,
                             0) < 0)
                std::abort();
            for (int y = 0; y < kTile; ++y)
                std::memcpy(&mLine[(static_cast<std::size_t>(y) * kSide + tx) * 3],
                            &mTile[static_cast<std::size_t>(y) * kTile * 3], static_cast<std::size_t>(kTile) * 3);
        }
    }

    TIFF* mTiff;
    Vell::RgbModel mModel;
    std::vector<unsigned char> mTile;
    std::vector<unsigned char> mLine;
    int mNext = 0;
};

// Argument: the filter type (0 nearest neighbour).
void BM_ScaledRead(benchmark::State& state)
{
    session();
    std::string const& path = stored().path;
    auto const type = static_cast<Vell::Resample::FilterTypes>(state.range(0));
    Vell::Size const quarter(kSide / 4, kSide / 4);
    for (auto _ : state) {
        auto* rows = new TiledTiffRows(path);
        std::unique_ptr<Vell::RowProviderInterface> scaled(
            type == Vell::Resample::kNearestNeighbour ? Vell::newScaleFilter(rows, quarter)
                                                      : newResampleFilter(rows, quarter, type, true, false, false, nullptr));
        if (scaled == nullptr) {
            delete rows;
            state.SkipWithError("no pipeline");
            return;
        }
        benchmark::DoNotOptimize(VellBench::drain(*scaled));
    }
    state.SetItemsProcessed(state.iterations() * kInputPixels);
}

// Argument: 0 near, 1 bilinear, 2 cubic, 3 lanczos.
void BM_GdalTranslate(benchmark::State& state)
{
    static char const* const methods[] = {"near", "bilinear", "cubic", "lanczos"};
    StoredImage const& image = stored();
    std::string const out = image.files.path("gdal.tif");
    VellBench::PeerFiles::time(state, std::string("GDAL_NUM_THREADS=1 gdal_translate -q -outsize 25% 25% -r ") +
                                          methods[state.range(0)] + " " + image.path + " " + out);
    image.files.remove("gdal.tif");
    state.SetItemsProcessed(state.iterations() * kInputPixels);
}

void BM_VipsResize(benchmark::State& state)
{
    StoredImage const& image = stored();
    std::string const out = image.files.path("vips.v");
    VellBench::PeerFiles::time(state, "vips resize " + image.path + " " + out + " 0.25");
    image.files.remove("vips.v");
    state.SetItemsProcessed(state.iterations() * kInputPixels);
}

#define VELL_SCALED_READ_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)

VELL_SCALED_READ_BENCH(BM_ScaledRead)->Arg(0)->Arg(1)->Arg(2)->Arg(5);
VELL_SCALED_READ_BENCH(BM_GdalTranslate)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
VELL_SCALED_READ_BENCH(BM_VipsResize);

} // namespace
