// libFuzzer target for the TIFF directory, the GeoTIFF key directory and the GeoTIFF translation.
//
// Run:           scripts/fuzz.sh -t 600 tiffdir
//
// Input: the bytes of a TIFF file. Its first directory is read; whatever was read is written in
// both byte orders and must read back the same; the keys are loaded and saved, the tags
// translated to records and back, and the keys handed to libgeotiff through the key handle.

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_geoTIFFDirectory.h"
#include "mrsid/lti_geoTIFFMetadata.h"
#include "mrsid/lti_ifd.h"
#include "mrsid/lti_metadataDatabase.h"

#include <cpl_conv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace DororoDire;

namespace {

void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "tiffdir_fuzz: %s\n", what);
        std::abort();
    }
}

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

void open(LTIODynamicMemStream& stream)
{
    check(stream.initialize(64, 1.5f) == 0 && stream.open() == 0, "stream");
}

// Entries of known types written in either order read back the same.
void roundTrip(IFD const& ifd, bool bigEndian)
{
    for (unsigned int i = 0; IFD::Entry const* e = ifd.getEntry(i); ++i)
        if (IFD::typeBytes(e->type) == 0)
            return;
    LTIODynamicMemStream out;
    open(out);
    if (ifd.writeFirstIFD(out, bigEndian) != 0)
        return;
    out.seek(0, LTIO_SEEK_DIR_BEG);
    IFD back;
    check(back.readFirstIFD(out) == 0, "written directory does not read back");
    check(back.getNumEntries() == ifd.getNumEntries(), "entry count changed");
    for (unsigned int i = 0; IFD::Entry const* e = ifd.getEntry(i); ++i) {
        IFD::Entry const* b = back.getEntry(i);
        check(b->tag == e->tag && b->type == e->type && b->count == e->count, "entry changed");
        check(e->getDataSize() == 0 || std::memcmp(b->data, e->data, static_cast<std::size_t>(e->getDataSize())) == 0,
              "values changed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static bool const ready = (useGDALData(), true);
    (void)ready;
    if (size > 1u << 20)
        return 0;
    LTIODynamicMemStream stream;
    open(stream);
    if (size > 0)
        stream.write(data, static_cast<unsigned int>(size));
    stream.seek(0, LTIO_SEEK_DIR_BEG);

    IFD ifd;
    ifd.readFirstIFD(stream);
    roundTrip(ifd, false);
    roundTrip(ifd, true);

    GeoTIFFDirectory keys;
    if (keys.load(ifd) == 0) {
        IFD saved;
        check(keys.save(saved) == 0 || keys.getNumKeys() == 0, "loaded keys do not save");
        GeoTIFFDirectory again;
        check(again.load(saved) == 0 && again.getNumKeys() == keys.getNumKeys(), "saved keys do not load");
    }

    LTIMetadataDatabase database;
    LTIGeoTIFFMetadata::loadMetadata(ifd, database);
    IFD tags;
    LTIGeoTIFFMetadata::saveMetadata(database, tags);
    char* wkt = nullptr;
    LTIGeoTIFFMetadata::getWKT(static_cast<IFD const&>(ifd), wkt);
    delete[] wkt;
    return 0;
}
