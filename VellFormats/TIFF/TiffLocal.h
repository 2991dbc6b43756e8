// Helpers shared by the TIFF codec's classes: property names, the GeoTIFF property, opening files.
#ifndef VELLFORMATS_TIFF_TIFFLOCAL_H
#define VELLFORMATS_TIFF_TIFFLOCAL_H

#include "Vell/StringBuffer.h"
#include "VellFormats/TIFF/GeoTiffCorrelation.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Vell {
class ImageFormatCodec;
} // namespace Vell

namespace TiffLocal {

// Loads the name of a codec property into `name`; false, leaving it, for ids without a name.
bool getPropertyName(TiffFormatCodec::TiffId id, Vell::StringBuffer& name);
// Whether `id` has a name and it is `name`.
bool isPropertyName(TiffFormatCodec::TiffId id, Vell::StringBuffer const& name);
// Same character type, byte count and bytes.
bool isSameString(Vell::StringBuffer const& a, Vell::StringBuffer const& b);

// The GeoTIFF georeference of the handle's directory, new and the caller's; with a TIFF codec,
// its EPSG-table directory decides where units come from.
GeoTiffCorrelation* createGeoTiffProperty(tiff* handle, Vell::ImageFormatCodec const& codec, bool forWriting);
GeoTiffCorrelation* createGeoTiffProperty(tiff* handle, bool forWriting);

// libtiff's mode for every handle that reads: strips as the file has them, not cut into virtual
// strips ("c"), and read, never memory-mapped ("m"), so that a file cut short under an open
// handle gives read errors rather than a signal.
constexpr char kReadMode[] = "rcm";

// A libtiff handle with the GeoTIFF tags known, reading `path` in kReadMode; null unless it names
// a regular file libtiff accepts (a pipe or a device would block or never end). The handle reads
// through its own descriptor: a file removed or renamed over goes on reading as it was. The file's
// identity (Vell::FileStamp: device, inode, size, modification time) is examined after every
// read, or once for a whole StrileRead; once it differs from the one at opening, every read of the
// handle fails, so that no byte of another file's is taken, and requireAsOpened raises. What
// leaves the identity alone (mode, owner, attributes, access time, links, a rename) is no change.
tiff* openRegularFile(std::string const& path);

// Throws a Vell::FormatCodecException* (kCorruptImageFile) naming the file when the file under a
// handle of openRegularFile is no longer the one it opened, examining it now; other handles pass.
void requireAsOpened(tiff* handle);
// The same, from what reads found (without examining the file now).
void requireNotFoundChanged(tiff* handle);
// Whether a read of such a handle found its file changed (without examining the file now).
bool readsFoundChanged(tiff* handle);

// The reading of one strip or tile, however many reads of the file it takes, with one
// examination of the file: while one lives, reads of the handle do not examine the file, and
// finish() examines it once if any of them read it (answering whether it did), then raises as
// requireNotFoundChanged does. Left without finish() (an exception), it examines the file as
// finish() would, without raising. Other handles pass.
class StrileRead {
public:
    explicit StrileRead(tiff* handle);
    ~StrileRead();
    StrileRead(StrileRead const&) = delete;
    StrileRead& operator=(StrileRead const&) = delete;

    bool finish();

private:
    tiff* mHandle;
    void* mFile;
};

// Visits directories 0, 1, 2 ... of the handle in file order, reading each one once, until
// `visit` answers false, libtiff cannot read the next directory (a loop, damage, the end), or
// kMaxDirectories were visited; answers how many were visited.
constexpr int kMaxDirectories = 65535;
int forEachDirectory(tiff* handle, std::function<bool(int directory)> const& visit);

// The GDAL no-data text (tag 42113) of the handle's directory, read as atof reads it in the "C"
// conventions; false, leaving `value`, when the directory has none.
bool noDataValue(tiff* handle, double& value);

// The library's pixel-size code (0 to 4: 1, 8, 16, 32, 64 bits) that holds `bits` bits.
int sizeCode(std::uint64_t bits);
// Bytes of a row of `width` pixels of a size code, padded to 8 bytes as the library's rows are;
// in 64 bits, so that no width from a file overflows.
std::uint64_t rowBytes(std::uint64_t width, int sizeCode);

// a x b, or the largest 64-bit value where that does not fit.
std::uint64_t timesCapped(std::uint64_t a, std::uint64_t b);

// Sets `count` items of TIFF type `type` (rationals as floats; text zero-terminated within
// them) on the field `tag`, in the form libtiff takes that field's values; false, setting
// nothing, when the field is unknown, of another type, or its form cannot take that count.
bool setFieldItems(tiff* handle, std::uint32_t tag, int type, std::uint32_t count, void const* items);

// Colour maps whose values all fit in 8 bits are taken as they are, others by their high
// bytes: the shift that brings `entries` entries of a map to 8 bits.
int colourMapShift(std::uint16_t const* red, std::uint16_t const* green, std::uint16_t const* blue, int entries);

} // namespace TiffLocal

#endif
