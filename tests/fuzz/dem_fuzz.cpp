// libFuzzer target for the USGS DEM data set and the DEM codec.
//
// Run:           scripts/fuzz.sh -t 600 dem
//
// Input: a DEM file. It is read through a memory stream as a data set: the header, every profile
// and its points, the raster size and bounds, both listings, and the data set written back; then
// its records are read backward and the last record is asked for. Written to a file, it is then
// opened through the codec: every row of both frames and their property sets, and every row of a
// shaded view of it (its interpretation and coloration chosen by the input's size). Rows go into
// buffers of at most 64 KiB, which also checks that rows never run past a buffer. A file whose
// profiles contradict it may be refused with a FormatCodecException of type 8; nothing else may
// come out.

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMFileIO.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/DEM/DemVizRowIterator.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "tests/fuzz/FuzzDirectory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

int const kLargestRow = 64 * 1024;

// Every row, each into a buffer no larger than 64 KiB.
void readRows(Vell::RowIteratorInterface& rows)
{
    int const bytes = std::max(1, std::min(rows.rowBytes(), kLargestRow));
    Vell::DataBuffer buffer(bytes);
    rows.beginReadingRows();
    int const count = rows.numRows();
    for (int r = 0; r < count; ++r) {
        rows.getRow(&buffer);
        if (r + 1 < count)
            rows.incrementRowPointer();
    }
    rows.doneReadingRows();
}

void readThroughCodec(std::uint8_t const* data, std::size_t size)
{
    std::string const path = fuzzSession("dem-fuzz").write("input.dem", data, size);

    static DemFormatCodec const codec;
    Vell::FileSpecifier const spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&spec));
    if (open == nullptr)
        std::abort();
    for (int index = 0; index < open->numFrames(); ++index) {
        try {
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(index));
            if (frame == nullptr)
                continue;
            std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
            std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
            if (rows != nullptr)
                readRows(*rows);
        } catch (Vell::FormatCodecException* e) {
            bool const corrupt = e->getExceptionType() == Vell::FormatCodecException::kCorruptImageFile;
            delete e;
            if (!corrupt)
                std::abort();
        }
    }

    DEMDataSet dataSet(path.c_str(), false);
    int rasterRows = 0, profiles = 0;
    if (!dataSet.rasterSize(rasterRows, profiles))
        return;
    DemVizRowIterator view(&dataSet, profiles, rasterRows);
    view.setShading(true);
    view.setExaggeration(static_cast<float>(size % 7));
    view.setDataInterp(static_cast<int>(size % 3));
    view.setColoration(static_cast<int>(size / 3 % 3));
    readRows(view);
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
    readThroughCodec(data, size);
    return 0;
}
