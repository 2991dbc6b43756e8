#include "VellFormats/TIFF/TiffRowSource.h"

#include "Vell/DebugOutput.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffStrileBound.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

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

std::uint64_t storedRowBytes(tiff* tif, bool tiled)
{
    return tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
}

// What decoding a strile gave, and the rows of it at the start of the buffer that hold that.
struct Decoded {
    TiffRowSource::Strile got;
    std::uint64_t rows;
};

// After a decode of `bytes` (rows of `rowBytes`) failed, the most rows from the top that libtiff
// decodes, left at the start of the buffer as libtiff leaves a whole decode's (predictor undone,
// samples in the machine's byte order: its post-decode step, which a failed decode skips).
// `first(n)` decodes the first n bytes again and answers whether they decoded. A codec decodes
// from the top and stops where asked, so a decode that gives n rows gives every fewer: halving
// takes about log2 of the rows decodes, each stopping at the damage or sooner. It asks for parts
// only, which libtiff decodes alike (Deflate with zlib, where a whole block goes to libdeflate).
// What failed decodes wrote past the rows found is left.
template <typename First>
std::uint64_t decodableRows(std::uint64_t bytes, std::uint64_t rowBytes, First const& first)
{
    if (rowBytes == 0)
        return 0;
    std::uint64_t good = 0;
    std::uint64_t bad = (bytes + rowBytes - 1) / rowBytes;
    bool holdsGood = true; // the buffer holds the last decode of `good` rows (none, at first)
    while (bad - good > 1) {
        std::uint64_t const middle = good + (bad - good) / 2;
        holdsGood = first(middle * rowBytes);
        (holdsGood ? good : bad) = middle;
    }
    // A failed decode leaves the rows before its damage as its codec gave them, unfinished.
    if (!holdsGood && good > 0 && !first(good * rowBytes))
        return 0;
    return good;
}

// Decodes the strile over `buffer`. A strile that runs past the end of the file is decoded from
// the bytes that exist, and only from them: libtiff refuses to read it whole, and a first try
// would leave for clearing whatever it wrote of a strile that may declare far more than the file
// holds.
Decoded decodeWhatExists(tiff* tif, bool tiled, std::uint32_t strile, unsigned char* buffer, std::uint64_t bytes)
{
    using Strile = TiffRowSource::Strile;
    std::uint64_t const rowBytes = storedRowBytes(tif, tiled);
    // libtiff decodes no more of the last strip of a plane than the rows it holds.
    std::uint64_t const decoded = tiled ? bytes : std::min(bytes, decodedStripBytes(tif, strile));
    std::uint64_t const present = TiffStrileBound::storedBytes(tif, strile);
    if (present >= TIFFGetStrileByteCount(tif, strile)) {
        if (decode(tif, tiled, strile, buffer, bytes) >= 0)
            return {Strile::kDecoded, 0};
        return {Strile::kDamaged, decodableRows(decoded, rowBytes, [&](std::uint64_t first) {
                    return decode(tif, tiled, strile, buffer, first) >= 0;
                })};
    }
    if (present == 0 || present > TiffRowSource::kMaxBufferBytes)
        return {Strile::kDamaged, 0};
    std::vector<unsigned char> raw(static_cast<std::size_t>(present));
    tmsize_t const got = tiled ? TIFFReadRawTile(tif, strile, raw.data(), tmsize_t(present))
                               : TIFFReadRawStrip(tif, strile, raw.data(), tmsize_t(present));
    if (got <= 0)
        return {Strile::kDamaged, 0};
    if (TIFFReadFromUserBuffer(tif, strile, raw.data(), got, buffer, tmsize_t(decoded)) != 0)
        return {Strile::kDecoded, 0};
    return {Strile::kDamaged, decodableRows(decoded, rowBytes, [&](std::uint64_t first) {
                return TIFFReadFromUserBuffer(tif, strile, raw.data(), got, buffer, tmsize_t(first)) != 0;
            })};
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

void TiffRowSource::FreeBlock::operator()(unsigned char* block) const
{
    if (mapped == 0)
        std::free(block);
    else
        ::munmap(block - offset, mapped);
}

TiffRowSource::Block TiffRowSource::allocate(std::uint64_t count, std::uint64_t bytesEach, char const* who)
{
    checkBuffer(count, bytesEach, who);
    std::uint64_t const bytes = count * bytesEach;
    if (bytes >= kMappedBytes) {
        // The heap maps such blocks afresh too; mapping them here, the block's end against a
        // page no one may touch, costs a sanitized build no shadow for the pages never written.
        static std::size_t const page = std::size_t(::sysconf(_SC_PAGESIZE));
        std::size_t const pages = (std::size_t(bytes) + page - 1) / page * page;
        void* const at = ::mmap(nullptr, pages + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            throw std::bad_alloc();
        auto* const base = static_cast<unsigned char*>(at);
        ::mprotect(base + pages, page, PROT_NONE);
        std::size_t const offset = pages - std::size_t(bytes);
        return Block(base + offset, FreeBlock{pages + page, offset});
    }
    Block block(static_cast<unsigned char*>(std::calloc(bytes > 0 ? std::size_t(bytes) : 1, 1)));
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

bool TiffRowSource::decodesWhole(tiff* tif, std::uint32_t strile, std::uint64_t bytes, char const* who)
{
    Block const block = allocate(1, bytes, who);
    return decode(tif, TIFFIsTiled(tif) != 0, strile, block.get(), bytes) >= 0;
}

bool TiffRowSource::isMissing(tiff* tif, std::uint32_t strile)
{
    return TIFFGetStrileOffset(tif, strile) == 0 || TIFFGetStrileByteCount(tif, strile) == 0;
}

bool TiffRowSource::isMissingChecked(tiff* tif, std::uint32_t strile)
{
    if (!isMissing(tif, strile))
        return false;
    TiffLocal::requireAsOpened(tif);
    return true;
}

namespace {

// The strile over `buffer`, and the rows it holds: all of them unless it is damaged.
Decoded readInto(tiff* tif, std::uint32_t strile, unsigned char* buffer, std::uint64_t bytes,
                 TiffMissingFill const& fill)
{
    bool const tiled = TIFFIsTiled(tif) != 0;
    std::uint64_t const rowBytes = storedRowBytes(tif, tiled);
    std::uint64_t const rows = rowBytes > 0 ? bytes / rowBytes : 0;
    if (TiffRowSource::isMissingChecked(tif, strile)) {
        fill.write(buffer, rowBytes, bytes);
        return {TiffRowSource::Strile::kMissing, rows};
    }
    TiffLocal::StrileRead read(tif);
    Decoded got = bytes > 0 ? decodeWhatExists(tif, tiled, strile, buffer, bytes)
                            : Decoded{TiffRowSource::Strile::kDamaged, 0};
    if (got.got != TiffRowSource::Strile::kDamaged)
        got.rows = rows;
    // What a changed file gave is not the strile's; nor are zeros read from no file.
    if (!read.finish())
        TiffLocal::requireAsOpened(tif);
    return got;
}

} // namespace

TiffRowSource::Strile TiffRowSource::readStrile(tiff* tif, std::uint32_t strile, unsigned char* buffer,
                                                std::uint64_t bytes, TiffMissingFill const& fill)
{
    Decoded const got = readInto(tif, strile, buffer, bytes, fill);
    if (got.got == Strile::kDamaged) {
        // The failed decodes wrote past the rows that decoded.
        std::uint64_t const held = got.rows * storedRowBytes(tif, TIFFIsTiled(tif) != 0);
        if (held < bytes)
            std::memset(buffer + held, 0, std::size_t(bytes - held));
    }
    return got.got;
}

TiffRowSource::BlockRead TiffRowSource::readStrile(tiff* tif, std::uint32_t strile, Block const& block,
                                                   std::uint64_t bytes, TiffMissingFill const& fill)
{
    Decoded const got = readInto(tif, strile, block.get(), bytes, fill);
    return {got.got, std::uint32_t(got.rows)};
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
