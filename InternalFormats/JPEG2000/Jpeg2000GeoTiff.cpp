// The one-pixel GeoTIFF of a GeoJP2 box, read from and written to memory with libtiff and
// libgeotiff.
#include "InternalFormats/JPEG2000/Jpeg2000GeoTiff.h"

#include "VellFormats/TIFF/GeoTIFFUtils.h"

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

struct MemoryFile {
    unsigned char const* bytes;
    std::uint64_t size;
    std::uint64_t position;
};

// A TIFF being written: the bytes grow as libtiff writes them.
struct GrowingFile {
    std::vector<unsigned char>* bytes;
    std::uint64_t position;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0 || file->position >= file->size)
        return 0;
    std::uint64_t const available = file->size - file->position;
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
    if (offset > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    file->position = base + offset;
    return file->position;
}

int closeNothing(thandle_t) { return 0; }

// A GeoJP2 TIFF is a few hundred bytes: a writer asking for more is refused.
std::uint64_t const kMaxWrittenBytes = 1 << 20;

tmsize_t readWritten(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* file = static_cast<GrowingFile*>(handle);
    MemoryFile view{file->bytes->data(), file->bytes->size(), file->position};
    tmsize_t const n = readMemory(&view, buffer, count);
    file->position = view.position;
    return n;
}

tmsize_t writeGrowing(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* file = static_cast<GrowingFile*>(handle);
    if (count < 0 || file->position > kMaxWrittenBytes || static_cast<std::uint64_t>(count) > kMaxWrittenBytes - file->position)
        return -1;
    std::uint64_t const end = file->position + static_cast<std::uint64_t>(count);
    if (end > file->bytes->size())
        file->bytes->resize(static_cast<std::size_t>(end));
    if (count > 0)
        std::memcpy(file->bytes->data() + file->position, buffer, static_cast<std::size_t>(count));
    file->position = end;
    return count;
}

toff_t seekWritten(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<GrowingFile*>(handle);
    MemoryFile view{file->bytes->data(), file->bytes->size(), file->position};
    toff_t const at = seekMemory(&view, offset, whence);
    if (at != static_cast<toff_t>(-1))
        file->position = view.position;
    return at;
}

toff_t sizeOfWritten(thandle_t handle) { return static_cast<GrowingFile*>(handle)->bytes->size(); }

toff_t sizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

int mapNothing(thandle_t, void**, toff_t*) { return 0; }

void unmapNothing(thandle_t, void*, toff_t) {}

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
    n.wide = 0;
    double* data = nullptr;
    if (TIFFGetField(tiff, tag, &n, &data) != 1 || data == nullptr)
        return false;
    count = n.wide;
    values = data;
    return true;
}

int shortKey(GTIF* keys, geokey_t key)
{
    unsigned short value = 0;
    return GTIFKeyGetSHORT(keys, key, &value, 0, 1) == 1 ? value : 0;
}

bool finite(Placement const& p)
{
    return std::isfinite(p.originX) && std::isfinite(p.originY) && std::isfinite(p.cellX) && std::isfinite(p.cellY);
}

// libtiff knows the GeoTIFF tags once libgeotiff's tag extender is in place.
void registerGeoTiffTags()
{
    static std::once_flag tagsRegistered;
    std::call_once(tagsRegistered, [] { XTIFFInitialize(); });
}

// A quiet libtiff handle over memory; mode "rm" reads `file` (a MemoryFile), "wm" writes it (a
// GrowingFile).
TIFF* openMemoryTiff(char const* mode, void* file)
{
    registerGeoTiffTags();
    bool const writing = mode[0] == 'w';
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiff, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 1 << 20);
    TIFF* tiff = TIFFClientOpenExt("GeoJP2", mode, file, writing ? readWritten : readMemory,
                                   writing ? writeGrowing : writeNothing, writing ? seekWritten : seekMemory,
                                   closeNothing, writing ? sizeOfWritten : sizeOfMemory, mapNothing, unmapNothing,
                                   options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

} // namespace

bool readPlacement(std::vector<unsigned char> const& bytes, Placement& placement)
{
    MemoryFile file{bytes.data(), bytes.size(), 0};
    TIFF* tiff = openMemoryTiff("rm", &file);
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
        placement.cellX = scale[0];
        placement.cellY = -scale[1];
        placement.originX = ties[3] - ties[0] * scale[0];
        placement.originY = ties[4] + ties[1] * scale[1];
        placed = true;
    } else if (doubles(tiff, TIFFTAG_GEOTRANSMATRIX, matrix, matrixCount) && matrixCount >= 16) {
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
        placement.epsg = code > 0 && code < KvUserDefined ? code : 0;
        if (placed && shortKey(keys, GTRasterTypeGeoKey) == RasterPixelIsPoint) {
            placement.originX -= placement.cellX * 0.5;
            placement.originY -= placement.cellY * 0.5;
        }
        GTIFFree(keys);
    }
    TIFFClose(tiff);
    return placed && finite(placement);
}

bool writePlacement(Placement const& placement, double rotation, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (!finite(placement) || !std::isfinite(rotation) ||
        (!GeoTIFFUtils::isGeographicCode(placement.epsg) && !GeoTIFFUtils::isProjectedCode(placement.epsg)))
        return false;
    std::vector<unsigned char> made;
    GrowingFile file{&made, 0};
    TIFF* tiff = openMemoryTiff("wm", &file);
    if (tiff == nullptr)
        return false;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 1) == 1 && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1) == 1 && TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1;
    if (ok) {
        GeoTIFFUtils keys(tiff, false);
        // The keys tie raster (0, 1), the lower-left corner of the one-row raster, to the model.
        double const rowStep = -placement.cellY;
        keys.setResolution(placement.cellX, rowStep);
        keys.setRotation(rotation);
        keys.setHorizontalEpsgCode(placement.epsg);
        keys.setPixelType(Vell::FormatCodecGeoCorrelation::kPixelIsArea);
        keys.setTiePoint(Vell::Point3d(placement.originX + rowStep * std::sin(rotation),
                                       placement.originY - rowStep * std::cos(rotation), 0.0));
        ok = keys.writeTags();
    }
    unsigned char pixel = 0;
    ok = ok && TIFFWriteScanline(tiff, &pixel, 0, 0) == 1 && TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    if (ok)
        bytes.swap(made);
    return ok;
}

} // namespace Jpeg2000GeoTiff
