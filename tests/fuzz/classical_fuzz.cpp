// libFuzzer target for the classical metadata block reader and everything that reads its records.
//
// Run:           scripts/fuzz.sh -t 600 classical
//
// Input: the bytes of a block. The reader gives 0 or 50505; then every typed getter is asked of
// every record, the georeference and the coordinate-system translators read the records, and
// the GeoTIFF translation writes them as a one-pixel TIFF that must read back.

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_doqMetadata.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_geoTIFFMetadata.h"
#include "mrsid/lti_ifd.h"
#include "mrsid/lti_imgMetadata.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataClassicalReader.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_metadataRecord.h"

#include <cpl_conv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace DororoDire;

namespace {

// Aborts rather than returning, so libFuzzer records the input as a crash; `what` tells apart
// checks whose abort calls may share one stack trace.
void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "classical_fuzz: %s\n", what);
        std::abort();
    }
}

// A GDAL_DATA already in the environment wins. Otherwise the folder holding GDAL's header.dxf is
// used: /usr/share/gdal/header.dxf gives /usr/share/gdal. When the file is not found the variable
// stays unset and the run goes on.
void useGDALData()
{
    if (std::getenv("GDAL_DATA") != nullptr)
        return;
    char const* file = CPLFindFile("gdal", "header.dxf");
    if (file == nullptr)
        return;
    std::string const path = file;
    setenv("GDAL_DATA", path.substr(0, path.rfind('/')).c_str(), 1);
}

template <typename T>
void touch(T const* values, unsigned int count)
{
    // Volatile, so the compiler cannot drop reads whose result nobody uses. Each element's first
    // byte is read: three doubles are read at offsets 0, 8 and 16.
    volatile unsigned char sink = 0;
    for (unsigned int i = 0; i < count; ++i)
        sink = sink ^ reinterpret_cast<unsigned char const*>(values + i)[0];
}

// The scalar getter's status is ignored, as a record may be of another type. The array form's
// pointer and count are used only after status 0. The braces let each use declare its own `value`,
// `values` and `count`.
#define ASK(suffix, Type)                                                                                    \
    {                                                                                                        \
        Type value{};                                                                                        \
        acc.get_##suffix(name, value);                                                                       \
        Type const* values = nullptr;                                                                        \
        unsigned int count = 0;                                                                              \
        if (acc.get_##suffix(name, values, count) == 0)                                                      \
            touch(values, count);                                                                            \
    }

void askEverything(LTIMetadataAcc& acc, char const* name)
{
    ASK(uint8, unsigned char)
    ASK(sint8, signed char)
    ASK(uint16, unsigned short)
    ASK(sint16, short)
    ASK(uint32, unsigned int)
    ASK(sint32, int)
    ASK(uint64, unsigned long long)
    ASK(sint64, long long)
    ASK(float, float)
    ASK(double, double)
    char const* text = nullptr;
    // Measuring the text reads up to its terminator, so a sanitizer can catch a string that lacks
    // one.
    if (acc.get_string(name, text) == 0 && text != nullptr)
        touch(text, static_cast<unsigned int>(std::char_traits<char>::length(text)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // A static initialiser runs once per process, so the search for GDAL's data is not repeated
    // for every input.
    static bool const ready = (useGDALData(), true);
    (void)ready;
    // Inputs of up to 1048576 bytes are taken, which also keeps the cast to unsigned int below
    // lossless.
    if (size > 1u << 20)
        return 0;
    LTIODynamicMemStream stream;
    check(stream.initialize(64, 1.5f) == 0 && stream.open() == 0, "stream");
    if (size > 0)
        stream.write(data, static_cast<unsigned int>(size));
    // Writing leaves the position at the end; the reader must start at the first byte.
    stream.seek(0, LTIO_SEEK_DIR_BEG);

    LTIMetadataDatabase database;
    LT_STATUS const status = LTIMetadataClassicalReader(database, stream).read();
    // Status 50505 does not end the run: whatever records the database holds by then go through
    // the same calls as after a full read.
    check(status == 0 || status == 50505, "read gave another status");

    LTIMetadataAcc acc(database);
    for (unsigned int i = 0; i < database.getIndexCount(); ++i) {
        LTIMetadataRecord const* record = nullptr;
        check(database.getDataByIndex(i, record) == 0 && record != nullptr, "record by index");
        std::string const name = record->getTagName();
        check(database.has(name.c_str()), "record not found by its name");
        unsigned int count = 0, numDims = 0;
        unsigned int const* dims = nullptr;
        record->getScalarData();
        record->getVectorData(count);
        record->getArrayData(numDims, dims);
        record->getApproximateSize();
        askEverything(acc, name.c_str());
    }
    // These variables are only places for the getters to write to. A block may lack any of the
    // tags, so no status is checked.
    unsigned int u = 0;
    unsigned short s = 0;
    double x = 0, y = 0;
    acc.get_width(u);
    acc.get_height(u);
    acc.get_units(s);
    acc.get_pcs(s);
    acc.get_datum(s);
    acc.get_xy_origin(x, y);
    acc.get_x_res(x);
    acc.get_y_rot(y);

    LTIGeoCoord geo;
    bool found = false;
    geo.readMetadata(database, found);

    char* wkt = nullptr;
    if (LTIDOQMetadata::hasDOQTags(database))
        LTIDOQMetadata::getWKT(database, wkt);
    delete[] wkt;
    // Without this reset, a block with no IMG tags would have the DOQ string deleted twice.
    // Deleting null does nothing, so neither branch has to run.
    wkt = nullptr;
    if (LTIIMGMetadata::hasIMGTags(database))
        LTIIMGMetadata::getWKT(database, wkt);
    delete[] wkt;

    LTIODynamicMemStream box;
    check(box.initialize(64, 1.5f) == 0 && box.open() == 0, "box stream");
    check(LTIGeoTIFFMetadata::writeMSIBox(database, box) == 0, "one-pixel TIFF not written");
    // The position after writing shows whether anything was written. Success with an empty box is
    // accepted, and only a non-empty one must parse as a TIFF.
    if (box.tell() > 0) {
        box.seek(0, LTIO_SEEK_DIR_BEG);
        IFD ifd;
        check(ifd.readFirstIFD(box) == 0, "one-pixel TIFF does not read back");
        // Tag 273 is StripOffsets, which locates the pixel data.
        check(ifd.findEntry(273) != nullptr, "one-pixel TIFF without its strip");
    }
    return 0;
}
