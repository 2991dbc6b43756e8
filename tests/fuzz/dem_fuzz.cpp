// libFuzzer target for the USGS DEM data set.
//
// Build (clang): CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF
//                cmake --build build-fuzz --target dem_fuzz
// Run:           build-fuzz/tests/fuzz/dem_fuzz -max_total_time=600 /tmp/dem-corpus tests/fuzz/corpus/dem
//
// Input: a DEM file. It is read through a memory stream as a data set: the header, every profile
// and its points, the raster size and bounds, both listings, and the data set written back; then
// its records are read backward and the last record is asked for.

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMFileIO.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

std::FILE* sink()
{
    static std::FILE* const file = std::fopen("/dev/null", "w");
    return file;
}

void readDataSet(std::FILE* stream)
{
    DEMDataSet dataSet(stream);
    if (!dataSet.isValid())
        return;
    std::size_t text = dataSet.header()->listing().size();
    for (int p = 0; p < dataSet.numProfiles(); ++p) {
        DEMProfile* profile = dataSet.getProfile(p);
        if (profile == nullptr)
            break;
        text += profile->listing(true).size();
        while (profile->nextPoint())
            text += profile->isVoid() ? 1 : 0;
    }
    int rows = 0, columns = 0;
    dataSet.rasterSize(rows, columns);
    double minX, minY, maxX, maxY;
    dataSet.rasterBounds(minX, minY, maxX, maxY);
    dataSet.reset();
    while (dataSet.nextProfile()) {
    }
    if (sink() != nullptr)
        dataSet.writeToFile(sink());
    if (text == 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (stream == nullptr)
        return 0;
    readDataSet(stream);
    char record[1025];
    for (int i = 0; i < 64 && DEMFileIO::GetDEMRecord(nullptr, stream, record, false, 1024); ++i) {
    }
    DEMFileIO::GetLastDEMRecord(nullptr, stream, record, 1024);
    std::fclose(stream);
    return 0;
}
