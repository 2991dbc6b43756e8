// The front's entry points: GetImage hits (an image the pool holds) at 1 and 8 threads, and
// opening a 1 GiB tiled GeoTIFF through GetImage and reading its first 256 x 256 window, beside
// GDAL's GDALOpen and RasterIO of the same window, in one program. Every open starts afresh: the
// library's image is unloaded at its release and GDAL's dataset closed (the file itself stays in
// the page cache for both).
//
// The front reads its configuration beside the library: the program writes one there for its
// run (FIFO 8, no time-out, direct load and delay load on) and puts back what was there before.
// The GeoTIFF is made once in $TMPDIR/front_bench (about 1 GiB) and kept for later runs.
//
// Run: build-rel/bench/front_bench --benchmark_repetitions=3

#include "bench/BenchTiffs.h"
#include "bench/PeerFiles.h"

#include "Vell/DataBuffer.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StringBuffer.h"
#include "platform/ZebException.h"
#include "src/Session/BinReloc.h"
#include "src/Session/ZebVELLApplication.h"
#include "src/Session/ZebVELLSession.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kSide = 18944; // 74 tiles of 256: 3 x 18944^2 bytes, just over 1 GiB
constexpr int kTile = 256;

std::string const& imageFile()
{
    static std::string const path = [] {
        std::string const file = VellBench::keptDirectory("front_bench") + "/big-1GiB.tif";
        struct stat status;
        if (stat(file.c_str(), &status) == 0 && status.st_size > (1LL << 30))
            return file;
        GDALDatasetH ds = VellBench::createUtmGeoTiff(
            file, kSide, {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "PHOTOMETRIC=RGB"});
        std::vector<std::uint8_t> rows(std::size_t(kSide) * kTile * 3);
        for (int y0 = 0; y0 < kSide; y0 += kTile) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                rows[i] = std::uint8_t(i * 7 + std::size_t(y0) * 3 + i / 4099);
            if (GDALDatasetRasterIO(ds, GF_Write, 0, y0, kSide, kTile, rows.data(), kSide, kTile, GDT_Byte, 3, nullptr,
                                    3, kSide * 3, 1) != CE_None)
                std::abort();
        }
        GDALClose(ds);
        return file;
    }();
    return path;
}

// The front started over a configuration of the program's own, shut down at exit.
class Front {
public:
    Front()
    {
        char* located = br_locate(reinterpret_cast<void*>(&ZebVELLApplication::GetConfigurationFileName));
        std::string library = located != nullptr ? located : "";
        std::free(located);
        mConfiguration = library.substr(0, library.rfind('/') + 1) + "ZebVELLConfiguration.xml";
        std::ifstream before(mConfiguration, std::ios::binary);
        mHadOne = before.good();
        if (mHadOne)
            mBefore.assign(std::istreambuf_iterator<char>(before), std::istreambuf_iterator<char>());
        mSwap = VellBench::keptDirectory("front_bench");
        std::ofstream(mConfiguration, std::ios::binary | std::ios::trunc)
            << "<VellSessionConfiguration><ImageCacheStrategy>FIFO</ImageCacheStrategy>"
               "<ImageCacheSize>8</ImageCacheSize><ImageCacheTimeout>-1</ImageCacheTimeout>"
               "<DisableDirectLoad>false</DisableDirectLoad><DelayLoadBehaviour>Enable</DelayLoadBehaviour>"
               "<SwapFileDirectories>"
            << mSwap << "/</SwapFileDirectories></VellSessionConfiguration>";
        try {
            ZebVELLSession::InitializeVellSession();
        } catch (ZebException* e) {
            std::fprintf(stderr, "front_bench: start-up failed: %s\n", e->GetMessage().GetNarrow().c_str());
            e->Release();
            std::abort();
        }
    }
    ~Front()
    {
        ZebVELLApplication::ExitApplication();
        if (mHadOne)
            std::ofstream(mConfiguration, std::ios::binary | std::ios::trunc) << mBefore;
        else
            std::remove(mConfiguration.c_str());
    }

private:
    std::string mConfiguration;
    std::string mBefore;
    std::string mSwap;
    bool mHadOne = false;
};

Front& front()
{
    static Front f;
    return f;
}

Vell::FileSpecifier spec(std::string const& path)
{
    return Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
}

// The pool holds the image throughout (one use taken here), so every GetImage is a hit.
void BM_GetImageHit(benchmark::State& state)
{
    static Vell::FileReadDescriptor* held = nullptr;
    static Vell::Image* image = nullptr;
    if (state.thread_index() == 0) {
        front();
        held = new Vell::FileReadDescriptor(spec(imageFile()));
        image = ZebVELLSession::GetImage(held);
    }
    Vell::FileReadDescriptor descriptor(spec(imageFile()));
    for (auto _ : state) {
        Vell::Image* hit = ZebVELLSession::GetImage(&descriptor);
        if (hit != image) {
            state.SkipWithError("not a hit");
            break;
        }
        ZebVELLSession::ReleaseImage(hit, false);
    }
    if (state.thread_index() == 0) {
        ZebVELLSession::ReleaseImage(image, true);
        delete held;
    }
}

// A window's rows, read through the image as the host's provider reads them.
bool readWindow(Vell::Image* image, std::vector<unsigned char>& pixels)
{
    Vell::ImageRep* body = Vell::Internal::getRep(image);
    std::unique_ptr<Vell::RowProviderInterface> rows(body->read(Vell::Size(kTile, kTile), Vell::Offset(0, 0)));
    Vell::DataBuffer row(rows->bytesPerRow());
    std::size_t const bytes = std::size_t(rows->bytesPerRow());
    pixels.resize(bytes * kTile);
    for (int y = 0; y < kTile; ++y) {
        rows->getNextRow(row);
        std::copy(row.dataPtr(), row.dataPtr() + bytes, pixels.data() + bytes * std::size_t(y));
    }
    return true;
}

void BM_FrontOpenAndFirstWindow(benchmark::State& state)
{
    front();
    std::string const& path = imageFile();
    std::vector<unsigned char> pixels;
    for (auto _ : state) {
        try {
            Vell::FileReadDescriptor descriptor(spec(path));
            Vell::Image* image = ZebVELLSession::GetImage(&descriptor);
            readWindow(image, pixels);
            ZebVELLSession::ReleaseImage(image, true);
        } catch (ZebException* e) {
            e->Release();
            state.SkipWithError("the front failed");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_GdalOpenAndFirstWindow(benchmark::State& state)
{
    std::string const& path = imageFile();
    GDALAllRegister();
    std::vector<unsigned char> pixels(std::size_t(kTile) * kTile * 3);
    int bands[3] = {1, 2, 3};
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        if (ds == nullptr || GDALDatasetRasterIO(ds, GF_Read, 0, 0, kTile, kTile, pixels.data(), kTile, kTile, GDT_Byte,
                                                 3, bands, 3, kTile * 3, 1) != CE_None) {
            state.SkipWithError("GDAL failed");
            return;
        }
        GDALClose(ds);
        benchmark::DoNotOptimize(pixels.data());
    }
}

} // namespace

BENCHMARK(BM_GetImageHit)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontOpenAndFirstWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GdalOpenAndFirstWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();
