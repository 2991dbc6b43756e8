#include "VellFormats/TIFF/TiffRowSource.h"

#include "Vell/DebugOutput.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffLocal.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The bytes strip `strip` decodes to: the last strip of a plane holds only the rows left.
std::uint64_t decodedStripBytes(tiff* tif, std::uint32_t strip)
{
    std::uint32_t height = 0;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    if (rowsPerStrip == 0)
        return 0;
    std::uint32_t const perPlane = height / rowsPerStrip + (height % rowsPerStrip != 0 ? 1 : 0);
    std::uint64_t const first = std::uint64_t(strip % perPlane) * rowsPerStrip;
    std::uint64_t const rows = height - first < rowsPerStrip ? height - first : rowsPerStrip;
    return TIFFVStripSize64(tif, std::uint32_t(rows));
}

tmsize_t decode(tiff* tif, bool tiled, std::uint32_t strile, unsigned char* buffer, std::uint64_t bytes)
{
    return tiled ? TIFFReadEncodedTile(tif, strile, buffer, tmsize_t(bytes))
                 : TIFFReadEncodedStrip(tif, strile, buffer, tmsize_t(bytes));
}

} // namespace

void TiffRowSource::checkBuffer(std::uint64_t count, std::uint64_t bytesEach, char const* who)
{
    if (count != 0 && bytesEach > kMaxBufferBytes / count) {
        char message[200];
        std::snprintf(message, sizeof message, "%s: a buffer of %llu x %llu bytes is too large", who,
                      static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytesEach));
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                             Vell::FormatCodecException::kCorruptImageFile);
    }
}

std::unique_ptr<unsigned char[]> TiffRowSource::allocate(std::uint64_t count, std::uint64_t bytesEach,
                                                         char const* who)
{
    checkBuffer(count, bytesEach, who);
    std::uint64_t const bytes = count * bytesEach;
    return std::unique_ptr<unsigned char[]>(new unsigned char[bytes > 0 ? bytes : 1]);
}

bool TiffRowSource::isMissing(tiff* tif, std::uint32_t strile)
{
    return TIFFGetStrileOffset(tif, strile) == 0 || TIFFGetStrileByteCount(tif, strile) == 0;
}

TiffRowSource::Strile TiffRowSource::readStrile(tiff* tif, std::uint32_t strile, unsigned char* buffer,
                                                std::uint64_t bytes, TiffMissingFill const& fill)
{
    TiffLocal::requireAsOpened(tif);
    bool const tiled = TIFFIsTiled(tif) != 0;
    if (isMissing(tif, strile)) {
        fill.write(buffer, tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif), bytes);
        return Strile::kMissing;
    }
    // libtiff may report a strip whole that its codec did not fill (a Deflate stream that ends
    // early, say), and leaves what it did not decode as it was: decoding over zeros keeps the rows
    // free of stale bytes either way.
    std::memset(buffer, 0, std::size_t(bytes));
    tmsize_t const result = decode(tif, tiled, strile, buffer, bytes);
    // What a changed file gave is not the strile's.
    if (TiffLocal::readsFoundChanged(tif))
        TiffLocal::requireAsOpened(tif);
    if (result >= 0)
        return Strile::kDecoded;
    // The failed decode left what it decoded, zeros after it: that stands unless the strile runs
    // past the end of the file, when the bytes that exist are decoded afresh.
    std::uint64_t const offset = TIFFGetStrileOffset(tif, strile);
    std::uint64_t const recorded = TIFFGetStrileByteCount(tif, strile);
    std::uint64_t const fileBytes = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
    if (offset >= fileBytes || recorded <= fileBytes - offset)
        return Strile::kDamaged;
    std::uint64_t const present = fileBytes - offset;
    if (present > kMaxBufferBytes)
        return Strile::kDamaged;
    std::memset(buffer, 0, std::size_t(bytes));
    std::vector<unsigned char> raw(static_cast<std::size_t>(present));
    tmsize_t const got = tiled ? TIFFReadRawTile(tif, strile, raw.data(), tmsize_t(present))
                               : TIFFReadRawStrip(tif, strile, raw.data(), tmsize_t(present));
    std::uint64_t const decoded = tiled ? bytes : std::min(bytes, decodedStripBytes(tif, strile));
    if (TiffLocal::readsFoundChanged(tif))
        TiffLocal::requireAsOpened(tif);
    if (got > 0 && TIFFReadFromUserBuffer(tif, strile, raw.data(), got, buffer, tmsize_t(decoded)) != 0)
        return Strile::kDecoded;
    return Strile::kDamaged;
}

void TiffRowSource::noteDamaged(tiff* tif, char const* who, std::uint32_t strile)
{
    if (TiffLocal::readsFoundChanged(tif))
        return;
    char const* const name = TIFFFileName(tif);
    char text[600];
    std::snprintf(text, sizeof text, "%s: %s %u of directory %u of \"%s\" does not decode; zeros stand for the rest",
                  who, TIFFIsTiled(tif) ? "tile" : "strip", strile, unsigned(TIFFCurrentDirectory(tif)),
                  name != nullptr ? name : "");
    Vell::tellDebugOutput(text);
}
