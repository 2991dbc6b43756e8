// Writing a 1201 x 1201 float raster as a USGS DEM beside GDAL's USGSDEM CreateCopy of the same
// raster, georeference and system.
#include "InternalFormats/DEM/DemCorrelation.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/DEM/DemWriteFile.h"
#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"
#include "bench/BenchSession.h"

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <cpl_conv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times two ways of writing the same in-memory grid: the codec pulls rows from a RasterRows, while
// GDAL copies a dataset already filled from elevations(). The constants here place both rasters on
// the same ground, though the codec is given the south-west corner with positive steps and GDAL
// the north-west corner with a negative row step. Each iteration writes its output path again, and
// the file is removed after the loop.
int const kSide = 1201;
double const kStep = 1 / 1200.0;
// Half a step outside the first sample, whose centre is then at -122; kNorth does the same for 38.
double const kWest = -122.0 - kStep / 2;
double const kNorth = 38.0 + kStep / 2;

VellBench::Session& session()
{
    static VellBench::Session made("dem_write_bench");
    return made;
}

// A one-degree block of 3 arc-second elevations, the first row the northernmost.
std::vector<float> const& elevations()
{
    // Built once on first call and then shared by both benchmarks. The added quarter gives every
    // sample a fraction, so row 1, column 2 holds 29.25.
    static std::vector<float> const values = [] {
        std::vector<float> made;
        made.reserve(static_cast<std::size_t>(kSide) * kSide);
        for (int row = 0; row < kSide; ++row)
            for (int column = 0; column < kSide; ++column)
                made.push_back(static_cast<float>((column * 7 + row * 13) % 3000 + (row * column) % 97) + 0.25f);
        return made;
    }();
    return values;
}

// The raster's rows, straight from memory.
class RasterRows : public Vell::RowIteratorInterface {
public:
    int rowBytes() override { return kSide * static_cast<int>(sizeof(float)); }
    // Copies the current row without moving on, so a second call gives the same row. The buffer
    // must hold rowBytes(), 4804 bytes.
    void getRow(Vell::DataBuffer* row) override
    {
        std::memcpy(row->dataPtr(), &elevations()[static_cast<std::size_t>(mRow) * kSide], kSide * sizeof(float));
    }
    // The result is true even after the last row, so a caller has to stop by numRows(); at mRow =
    // 1201 there is no row left to copy.
    bool incrementRowPointer() override
    {
        ++mRow;
        return true;
    }
    int numRows() override { return kSide; }
    int numColumns() override { return kSide; }
    // Rewinds, so the same object can be read again from the north.
    void beginReadingRows() override { mRow = 0; }
    void doneReadingRows() override {}

private:
    int mRow = 0;
};

std::string outputPath(char const* name) { return session().dir + "/" + name; }

void BM_DemWriteOurs(benchmark::State& state)
{
    session();
    DemFormatCodec const codec;
    DemCorrelation correlation;
    // The south edge lies 1201 whole cells below kNorth: 38 + 1/2400 - 1201/1200 = 37 - 1/2400,
    // half a step south of the last row's centres.
    correlation.setInsertionPoint(Vell::Point3d(kWest, kNorth - kSide * kStep, 0.0));
    correlation.setResolution(Vell::Vector2d(kStep, kStep));
    correlation.setResolutionUnits(Vell::FormatCodecCorrelation::kDegrees);
    correlation.setHorizontalEPSGCode(4267);
    correlation.setGeoDescription(Vell::AsciiStringBuffer("dem_write_bench"));
    std::string const path = outputPath("ours.dem");
    for (auto _ : state) {
        std::unique_ptr<Vell::WriteImageFileInterface> file(codec.writeImage());
        file->setFileName(Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath));
        std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(file->newWriteImageFileFrameInterface());
        frame->setDataModel(Vell::DataModelAttributes::kPlainDataModel);
        frame->setDimensions(kSide, kSide);
        // One 32-bit sample per pixel, matching the floats that RasterRows hands over.
        frame->setBitsPerPixel(32);
        frame->setBitsUsedPerPixel(32);
        frame->setProperty(&correlation);
        RasterRows rows;
        // The frame and the rows are only lent to the call: the unique_ptr keeps the frame, and
        // `rows` lives on the stack until the iteration ends.
        if (!file->writeImageFileFrame(frame.get(), &rows))
            state.SkipWithError("the DEM was not written");
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DemWriteOurs)->Unit(benchmark::kMillisecond);

void BM_DemWriteGdalCreateCopy(benchmark::State& state)
{
    session();
    GDALAllRegister();
    GDALDriverH dem = GDALGetDriverByName("USGSDEM");
    GDALDatasetH source = GDALCreate(GDALGetDriverByName("MEM"), "", kSide, kSide, 1, GDT_Float32, nullptr);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    char* wkt = nullptr;
    OSRImportFromEPSG(srs, 4267);
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(source, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    // North-west corner first, with a negative row step because the rows run southward.
    double transform[6] = {kWest, kStep, 0, kNorth, 0, -kStep};
    GDALSetGeoTransform(source, transform);
    // GDALRasterIO takes one non-const pointer for both directions; with GF_Write it only reads
    // from it, so the shared elevations stay unchanged.
    if (GDALRasterIO(GDALGetRasterBand(source, 1), GF_Write, 0, 0, kSide, kSide, const_cast<float*>(elevations().data()),
                     kSide, kSide, GDT_Float32, 0, 0) != CE_None)
        state.SkipWithError("GDAL could not hold the raster");
    std::string const path = outputPath("gdal.dem");
    for (auto _ : state) {
        // FALSE asks for a non-strict copy, which lets the driver go ahead where the format cannot
        // hold the source exactly. Closing the result belongs in the timing, as GDAL may still
        // have data to flush.
        GDALDatasetH written = GDALCreateCopy(dem, path.c_str(), source, FALSE, nullptr, nullptr, nullptr);
        if (written == nullptr)
            state.SkipWithError("GDAL did not write the DEM");
        else
            GDALClose(written);
    }
    GDALClose(source);
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DemWriteGdalCreateCopy)->Unit(benchmark::kMillisecond);

} // namespace
