// The mosaic filter over 16 uncompressed 1024 x 1024 RGB GeoTIFF tiles (a 4096 x 4096 mosaic; test
// stages read the tiles with libtiff) read whole at magnification 1 and 0.25, beside GDAL's
// RasterIO of the tiles' VRT to the same size (nearest neighbour, one thread).
#include "mrsid/lti_mosaicFilter.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "tests/support/TestStageManager.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTile = 1024;
constexpr int kTiles = 4;
constexpr int kSide = kTile * kTiles;

// Everything the two benchmarks read lives in one temporary directory owned by this object:
// sixteen tiles, listed row by row in tiles, and the VRT that joins them. The constructor aborts
// the program if the directory cannot be made or a row cannot be written, so no benchmark runs on
// half a mosaic.
struct Files {
    Files()
    {
        GDALAllRegister();
        CPLSetConfigOption("GDAL_NUM_THREADS", "1");
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string; afterwards pattern holds the real directory name.
        std::string pattern = (std::filesystem::temp_directory_path() / "vell-mosaic-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        dir = pattern;
        GDALDriverH drv = GDALGetDriverByName("GTiff");
        std::vector<unsigned char> row(static_cast<std::size_t>(kTile) * 3);
        for (int ty = 0; ty < kTiles; ++ty)
            for (int tx = 0; tx < kTiles; ++tx) {
                std::string const path = dir + "/t" + std::to_string(ty) + std::to_string(tx) + ".tif";
                char const* options[] = {"INTERLEAVE=PIXEL", nullptr};
                GDALDatasetH ds = GDALCreate(drv, path.c_str(), kTile, kTile, 3, GDT_Byte, const_cast<char**>(options));
                // With a pixel size of 1, stepping the origin by kTile units makes neighbours abut
                // without gap or overlap. Tile tx = 1, ty = 2 starts at 501024, 4197952; northings
                // fall as ty grows because the row step is -1.
                double gt[6] = {500000.0 + tx * kTile, 1, 0, 4200000.0 - ty * kTile, 0, -1};
                GDALSetGeoTransform(ds, gt);
                for (int y = 0; y < kTile; ++y) {
                    for (int x = 0; x < kTile; ++x)
                        for (int b = 0; b < 3; ++b)
                            row[static_cast<std::size_t>(x) * 3 + b] =
                                static_cast<unsigned char>((x + tx * kTile) * 3 + (y + ty * kTile) * 5 + b * 70);
                    int bands[3] = {1, 2, 3};
                    // Pixel spacing 3 and band spacing 1 describe the interleaved row; line
                    // spacing 0 leaves the default, as a single line is written.
                    if (GDALDatasetRasterIO(ds, GF_Write, 0, y, kTile, 1, row.data(), kTile, 1, GDT_Byte, 3, bands,
                                            3, 0, 1) != CE_None)
                        std::abort();
                }
                // Closing flushes the tile to disk, which must happen before the VRT is built from
                // it and libtiff opens it.
                GDALClose(ds);
                tiles.push_back(path);
            }
        // These pointers borrow from the strings in tiles, so they are collected only once that
        // vector has stopped growing.
        std::vector<char const*> names;
        for (auto const& t : tiles)
            names.push_back(t.c_str());
        vrt = dir + "/tiles.vrt";
        int err = 0;
        GDALDatasetH v = GDALBuildVRT(vrt.c_str(), static_cast<int>(names.size()), nullptr, names.data(), nullptr, &err);
        // The VRT file is complete on disk only after this close; BM_GdalVrtRasterIO opens it by
        // name.
        GDALClose(v);
    }
    ~Files()
    {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters in a destructor
        // that runs at program exit.
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::vector<std::string> tiles;
    std::string vrt;
};

Files& files()
{
    static Files f;
    return f;
}

void BM_MosaicRead(benchmark::State& state)
{
    Files& f = files();
    double const mag = 1.0 / static_cast<double>(state.range(0));
    std::vector<VellTest::TestStageManager::Factory> factories;
    // The tile info is built once per tile here, outside the timed loop, and captured by value
    // with the path, so the factory does not depend on this loop's variables.
    for (auto const& t : f.tiles)
        factories.push_back([t, info = VellTest::GeoTiffTileInfo(t)]() -> DororoDire::LTIImageStage* {
            auto* reader = new VellTest::GeoTiffTileReader(t, 0.25, info);
            reader->initialize();
            return reader;
        });
    // Declared before the filter, which is given its address, so that it is destroyed after it.
    VellTest::TestStageManager manager(std::move(factories));
    DororoDire::LTIMosaicFilter mosaic(&manager, nullptr, false, false, false);
    if (mosaic.initialize() != 0) {
        state.SkipWithError("mosaic initialize failed");
        return;
    }
    // The scene is given in pixels of the magnified image: argument 4 means magnification 0.25 and
    // a scene of 1024 x 1024, not 4096 x 4096.
    int const side = static_cast<int>(kSide * mag);
    DororoDire::LTISceneBuffer buffer(mosaic.getPixelProps(), side, side, nullptr);
    DororoDire::LTIScene const scene(0, 0, side, side, mag);
    for (auto _ : state) {
        if (mosaic.read(scene, buffer) != 0)
            state.SkipWithError("mosaic read failed");
        benchmark::DoNotOptimize(buffer.getTotalBandData(0));
    }
    // Counts output bytes, 48 MiB at full size and 3 MiB at a quarter. The cast comes first
    // because 48 MiB times 43 iterations would already overflow an int.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * 3);
}
BENCHMARK(BM_MosaicRead)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GdalVrtRasterIO(benchmark::State& state)
{
    Files& f = files();
    int const side = kSide / static_cast<int>(state.range(0));
    std::vector<unsigned char> out(static_cast<std::size_t>(side) * side * 3);
    for (auto _ : state) {
        // A fresh dataset each time, so the block cache of the last read does not serve this one.
        GDALDatasetH ds = GDALOpen(f.vrt.c_str(), GA_ReadOnly);
        // A null band list takes the first three bands, and zero spacings pack the result as whole
        // planes one after another, which is why out holds side * side * 3 bytes.
        if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, kSide, kSide, out.data(), side, side, GDT_Byte, 3, nullptr, 0, 0,
                                0) != CE_None)
            state.SkipWithError("GDAL read failed");
        GDALClose(ds);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * 3);
}
BENCHMARK(BM_GdalVrtRasterIO)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
