// Reading a 1201 x 1201 USGS DEM beside GDAL's USGSDEM driver reading the same file: every profile
// parsed, and frame 0 opened and read whole through the codec and through a file read descriptor.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/RowProviderInterface.h"
#include "bench/BenchSession.h"
#include "tests/support/GdalDem.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Times five ways of reading one generated elevation file: profile by profile through DEMDataSet,
// three times through DemFormatCodec, and once through GDAL. All of them use the file behind
// demFile(), which is written on first use and deleted at exit, and every iteration opens it
// again. The codec runs differ in what supplies the rows and where a row lands: profiles run south
// to north, so one run turns them to get the array layout GDAL fills.
int const kSide = 1201;

// A one-degree block of 3 arc-second elevations, as the classic USGS DEMs are, written once by GDAL.
struct DemFile {
    DemFile()
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/dem_bench.XXXXXX";
        char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        dir = made;
        path = dir + "/block.dem";
        VellTest::GdalRaster raster;
        raster.width = raster.height = kSide;
        // The origin is the outer corner of the first cell, half a step (1/2400) beyond its
        // centre. Centres therefore fall on -122 and 38, and the last column's on -122 + 1200/1200
        // = -121, which is why one degree takes 1201 samples.
        double const transform[6] = {-122.0 - 1 / 2400.0, 1 / 1200.0, 0, 38.0 + 1 / 2400.0, 0, -1 / 1200.0};
        std::copy(transform, transform + 6, raster.geoTransform);
        raster.values.reserve(static_cast<std::size_t>(kSide) * kSide);
        // Whole numbers no higher than 2999 + 96 = 3095, the same on every run: row 1, column 2
        // gives 14 + 13 plus 2, so 29.
        for (int row = 0; row < kSide; ++row)
            for (int column = 0; column < kSide; ++column)
                raster.values.push_back(static_cast<float>((column * 7 + row * 13) % 3000 + (row * column) % 97));
        if (!VellTest::writeGdalDem(path, raster, 4267, false))
            std::abort();
    }
    // The file goes first, since rmdir removes only an empty directory.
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
    // Fetched before the loop, so that writing the DEM, if this is its first use, stays out of the
    // timing.
    std::string const& path = demFile().path;
    for (auto _ : state) {
        DEMDataSet dataSet(path.c_str(), false);
        double sum = 0;
        // One elevation from each profile goes into the sum, which gives DoNotOptimize a result
        // that depends on all the profiles.
        for (int p = 0; p < dataSet.numProfiles(); ++p)
            sum += dataSet.getProfile(p)->getElev(0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DemEveryProfile)->Unit(benchmark::kMillisecond);

VellBench::Session& session()
{
    static VellBench::Session made("dem_bench");
    return made;
}

Vell::FileSpecifier demSpecifier()
{
    return Vell::FileSpecifier(Vell::AsciiStringBuffer(demFile().path.c_str()), Vell::FileSpecifier::kPath);
}

// Opens the file through the codec and hands every row of frame 0 (one profile each, from the
// south) to `take` with its index.
template <class Take>
void readFrame0(DemFormatCodec const& codec, Take take)
{
    Vell::FileSpecifier const file = demSpecifier();
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&file));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(0));
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    // One buffer serves all the rows, so `take` must copy what it wants before it returns.
    Vell::DataBuffer row(rows->rowBytes());
    rows->beginReadingRows();
    // The count is kSide and not the iterator's own, so the frame must have at least 1201 rows,
    // each of 1201 floats.
    for (int p = 0; p < kSide; ++p) {
        rows->getRow(&row);
        rows->incrementRowPointer();
        take(p, reinterpret_cast<float const*>(row.dataPtr()));
    }
    rows->doneReadingRows();
}

// Open, frame 0, and every row from the codec's own iterator.
void BM_DemCodecFrame0(benchmark::State& state)
{
    session();
    DemFormatCodec const codec;
    std::vector<float> values(static_cast<std::size_t>(kSide) * kSide);
    for (auto _ : state) {
        readFrame0(codec, [&](int p, float const* column) {
            // Profile p starts at p * 1201, so profile 2 begins at 2402. The array stays in file
            // order, with each profile contiguous.
            std::memcpy(&values[static_cast<std::size_t>(p) * kSide], column, kSide * sizeof(float));
        });
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DemCodecFrame0)->Unit(benchmark::kMillisecond);

// The same turned north-up into one float raster, the layout GDAL's RasterIO fills.
void BM_DemCodecFrame0NorthUp(benchmark::State& state)
{
    session();
    DemFormatCodec const codec;
    std::vector<float> values(static_cast<std::size_t>(kSide) * kSide);
    for (auto _ : state) {
        readFrame0(codec, [&](int p, float const* column) {
            // Profile p becomes column p, and sample i, counted from the south, goes to row 1200 -
            // i. The first sample of profile 0 lands at 1200 * 1201 = 1441200, the start of the
            // bottom row. Successive samples are a whole row apart, so this cannot be one memcpy.
            for (int i = 0; i < kSide; ++i)
                values[static_cast<std::size_t>(kSide - 1 - i) * kSide + static_cast<std::size_t>(p)] = column[i];
        });
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DemCodecFrame0NorthUp)->Unit(benchmark::kMillisecond);

// Through a file read descriptor's whole read, as an image's rows reach their consumer.
void BM_DemDescriptorFrame0(benchmark::State& state)
{
    session();
    DemFormatCodec const codec;
    Vell::FileSpecifier const file = demSpecifier();
    std::vector<float> values(static_cast<std::size_t>(kSide) * kSide);
    for (auto _ : state) {
        Vell::FileReadDescriptor descriptor(file, static_cast<Vell::ImageFormatCodec const*>(&codec));
        std::unique_ptr<Vell::RowProviderInterface> rows(descriptor.read());
        Vell::DataBuffer row(rows->bytesPerRow());
        // The provider decides when to stop, and getNextRow both fetches and advances; p only
        // picks the destination. `values` has room for kSide rows, so the provider must not supply
        // more.
        for (int p = 0; rows->rowsRemaining() > 0; ++p) {
            rows->getNextRow(row);
            std::memcpy(&values[static_cast<std::size_t>(p) * kSide], row.dataPtr(), kSide * sizeof(float));
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DemDescriptorFrame0)->Unit(benchmark::kMillisecond);

void BM_GdalUsgsDemRasterIO(benchmark::State& state)
{
    std::string const& path = demFile().path;
    GDALAllRegister();
    std::vector<float> values(static_cast<std::size_t>(kSide) * kSide);
    for (auto _ : state) {
        GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
        // The null test comes first so that a failed open never reaches GDALGetRasterBand. The two
        // zeros at the end ask for packed floats, row after row from the north.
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
