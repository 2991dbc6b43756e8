// Reads the one-pixel GeoTIFF of a GeoJP2 box from memory with libtiff and libgeotiff.
#include "InternalFormats/JPEG2000/Jpeg2000GeoTiff.h"

#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace Jpeg2000GeoTiff {

namespace {

// Takes the origin, cell size and EPSG code out of a small TIFF held in memory. readPlacement
// wraps the bytes in this struct and gives libtiff the callbacks below, which receive it back as
// their handle; reads and seeks share its position. The TIFF tags give the placement, then
// libgeotiff's keys, read through the same open TIFF, give the code and may move the origin by
// half a cell. The struct is a local of readPlacement, so the TIFF must be closed before that
// returns.
struct MemoryFile {
    // Borrowed from the caller's vector, which must stay unchanged while the TIFF is open.
    unsigned char const* bytes;
    std::uint64_t size;
    // May lie beyond size after a seek; readMemory then gives 0 bytes.
    std::uint64_t position;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0 || file->position >= file->size)
        return 0;
    std::uint64_t const available = file->size - file->position;
    // A read across the end is cut short: with size 100 and position 90, a request for 16 bytes
    // gives 10.
    std::uint64_t const n = static_cast<std::uint64_t>(count) < available ? static_cast<std::uint64_t>(count) : available;
    std::memcpy(buffer, file->bytes + file->position, static_cast<std::size_t>(n));
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->size;
    // Offsets are unsigned, so a sum that would wrap round is refused and the position stays as it
    // was.
    if (offset > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    file->position = base + offset;
    return file->position;
}

int closeNothing(thandle_t) { return 0; }

toff_t sizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

// Returning 0 tells libtiff that nothing is mapped, so it goes through readMemory.
int mapNothing(thandle_t, void**, toff_t*) { return 0; }

void unmapNothing(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as handled, which keeps libtiff from passing it to its global
// handlers.
int quietTiff(TIFF*, void*, char const*, char const*, va_list) { return 1; }

void quietGeoTiff(GTIF*, int, char const*, ...) {}

// The values of a variable-count double tag; libgeotiff registers the count as 16 bits, the
// union takes either width.
bool doubles(TIFF* tiff, ttag_t tag, double const*& values, std::uint32_t& count)
{
    union {
        std::uint32_t wide;
        std::uint16_t narrow;
    } n;
    // Cleared first, so that when only 16 bits are written the other two bytes of the count are
    // zero.
    n.wide = 0;
    double* data = nullptr;
    if (TIFFGetField(tiff, tag, &n, &data) != 1 || data == nullptr)
        return false;
    count = n.wide;
    // The array belongs to the TIFF and is valid only until it is closed.
    values = data;
    return true;
}

int shortKey(GTIF* keys, geokey_t key)
{
    unsigned short value = 0;
    // A missing key reads as 0, the same as a key whose value is 0.
    return GTIFKeyGetSHORT(keys, key, &value, 0, 1) == 1 ? value : 0;
}

bool finite(Placement const& p)
{
    return std::isfinite(p.originX) && std::isfinite(p.originY) && std::isfinite(p.cellX) && std::isfinite(p.cellY);
}

} // namespace

bool readPlacement(std::vector<unsigned char> const& bytes, Placement& placement)
{
    static std::once_flag tagsRegistered;
    // Adds the GeoTIFF tags to libtiff for the whole process. It must come before the open, or
    // TIFFGetField would not know the tags asked for below.
    std::call_once(tagsRegistered, [] { XTIFFInitialize(); });

    MemoryFile file{bytes.data(), bytes.size(), 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiff, nullptr);
    // Limits any single allocation by libtiff to 1 MiB, whatever sizes the box's bytes claim.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 1 << 20);
    TIFF* tiff = TIFFClientOpenExt("GeoJP2", "rm", &file, readMemory, writeNothing, seekMemory, closeNothing,
                                   sizeOfMemory, mapNothing, unmapNothing, options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr)
        return false;

    bool placed = false;
    double const* scale = nullptr;
    double const* ties = nullptr;
    double const* matrix = nullptr;
    std::uint32_t scaleCount = 0;
    std::uint32_t tieCount = 0;
    std::uint32_t matrixCount = 0;
    if (doubles(tiff, TIFFTAG_GEOPIXELSCALE, scale, scaleCount) && scaleCount >= 2 &&
        doubles(tiff, TIFFTAG_GEOTIEPOINTS, ties, tieCount) && tieCount >= 6) {
        // A tie point pairs raster position ties[0], ties[1] with map position ties[3], ties[4];
        // the origin is that point carried back to raster 0, 0. With cells of 30 and raster 10, 20
        // tied to 500000, 4000000, the origin is 499700, 4000600. Rows run downwards, hence the
        // negative cellY.
        placement.cellX = scale[0];
        placement.cellY = -scale[1];
        placement.originX = ties[3] - ties[0] * scale[0];
        placement.originY = ties[4] + ties[1] * scale[1];
        placed = true;
    } else if (doubles(tiff, TIFFTAG_GEOTRANSMATRIX, matrix, matrixCount) && matrixCount >= 16) {
        // The matrix is 4 by 4 in row order: 0 and 5 scale columns and rows, 3 and 7 are the
        // offsets.
        placement.cellX = matrix[0];
        placement.cellY = matrix[5];
        placement.originX = matrix[3];
        placement.originY = matrix[7];
        placed = true;
    }

    if (GTIF* keys = GTIFNewEx(tiff, quietGeoTiff, nullptr)) {
        placement.modelType = shortKey(keys, GTModelTypeGeoKey);
        int const code = shortKey(keys, placement.modelType == ModelTypeGeographic ? GeographicTypeGeoKey
                                                                                   : ProjectedCSTypeGeoKey);
        // Missing codes, and those from KvUserDefined upwards, become 0, meaning no EPSG code.
        placement.epsg = code > 0 && code < KvUserDefined ? code : 0;
        if (placed && shortKey(keys, GTRasterTypeGeoKey) == RasterPixelIsPoint) {
            // The origin so far is the centre of the first pixel; half a cell back gives its
            // corner. With cells of 30 and -30, 499700, 4000600 becomes 499685, 4000615.
            placement.originX -= placement.cellX * 0.5;
            placement.originY -= placement.cellY * 0.5;
        }
        GTIFFree(keys);
    }
    TIFFClose(tiff);
    // False can come after modelType and epsg were filled in, so they may have changed even when
    // no placement was found.
    return placed && finite(placement);
}

} // namespace Jpeg2000GeoTiff
