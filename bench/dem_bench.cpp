// Parsing every profile of a 1201 x 1201 USGS DEM beside GDAL's USGSDEM driver reading the same file.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "tests/support/GdalDem.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

int const kSide = 1201;

// A one-degree block of 3 arc-second elevations, as the classic USGS DEMs are, written once by GDAL.
struct DemFile {
    DemFile()
    {
        char pattern[] = "/tmp/dem_bench.XXXXXX";
        char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        dir = made;
        path = dir + "/block.dem";
        VellTest::GdalRaster raster;
        raster.width = raster.height = kSide;
        double const transform[6] = {-122.0 - 1 / 2400.0, 1 / 1200.0, 0, 38.0 + 1 / 2400.0, 0, -1 / 1200.0};
        std::copy(transform, transform + 6, raster.geoTransform);
        raster.values.reserve(static_cast<std::size_t>(kSide) * kSide);
        for (int row = 0; row < kSide; ++row)
            for (int column = 0; column < kSide; ++column)
                raster.values.push_back(static_cast<float>((column * 7 + row * 13) % 3000 + (row * column) % 97));
        if (!VellTest::writeGdalDem(path, raster, 4267, false))
            std::abort();
    }
    ~DemFile()
    {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
    std::string path;
};

DemFile const& demFile()
{
    static DemFile const file;
    return file;
}

void BM_DemEveryProfile(benchmark::State& state)
{
    std::string const& path = demFile().path;
    for (auto _ : state) {
        DEMDataSet dataSet(path.c_str(), false);
        double sum = 0;
        for (int p = 0; p < dataSet.numProfiles(); ++p)
            sum += dataSet.getProfile(p)->getElev(0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DemEveryProfile)->Unit(benchmark::kMillisecond);

void BM_GdalUsgsDemRasterIO(benchmark::State& state)
{
    std::string const& path = demFile().path;
    GDALAllRegister();
    std::vector<float> values(static_cast<std::size_t>(kSide) * kSide);
    for (auto _ : state) {
        GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
        if (dataset == nullptr ||
            GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, kSide, kSide, values.data(), kSide, kSide,
                         GDT_Float32, 0, 0) != CE_None)
            state.SkipWithError("GDAL could not read the DEM");
        if (dataset != nullptr)
            GDALClose(dataset);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_GdalUsgsDemRasterIO)->Unit(benchmark::kMillisecond);

} // namespace
