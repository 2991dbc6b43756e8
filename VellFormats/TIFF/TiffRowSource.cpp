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

// Decodes the strile over the zeros in `buffer`. A failed decode leaves what it decoded, zeros
// after it. A strile that runs past the end of the file is decoded from the bytes that exist, and
// only from them: libtiff refuses to read it whole, and a first try would leave for clearing
// whatever it wrote of a strile that may declare far more than the file holds.
TiffRowSource::Strile decodeWhatExists(tiff* tif, bool tiled, std::uint32_t strile, unsigned char* buffer,
                                       std::uint64_t bytes)
{
    std::uint64_t const present = TiffStrileBound::storedBytes(tif, strile);
    if (present >= TIFFGetStrileByteCount(tif, strile))
        return decode(tif, tiled, strile, buffer, bytes) >= 0 ? TiffRowSource::Strile::kDecoded
                                                               : TiffRowSource::Strile::kDamaged;
    if (present == 0 || present > TiffRowSource::kMaxBufferBytes)
        return TiffRowSource::Strile::kDamaged;
    std::vector<unsigned char> raw(static_cast<std::size_t>(present));
    tmsize_t const got = tiled ? TIFFReadRawTile(tif, strile, raw.data(), tmsize_t(present))
                               : TIFFReadRawStrip(tif, strile, raw.data(), tmsize_t(present));
    std::uint64_t const decoded = tiled ? bytes : std::min(bytes, decodedStripBytes(tif, strile));
    if (got > 0 && TIFFReadFromUserBuffer(tif, strile, raw.data(), got, buffer, tmsize_t(decoded)) != 0)
        return TiffRowSource::Strile::kDecoded;
    return TiffRowSource::Strile::kDamaged;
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

std::uint64_t TiffRowSource::writtenBytes(Block const& block, std::uint64_t bytes)
{
    FreeBlock const& mapping = block.get_deleter();
    if (mapping.mapped == 0)
        return bytes;
    static std::size_t const page = std::size_t(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(mapping.mapped / page);
    unsigned char* const base = block.get() - mapping.offset;
    if (::mincore(base, mapping.mapped, resident.data()) != 0)
        return bytes;
    std::size_t last = resident.size();
    while (last > 0 && (resident[last - 1] & 1) == 0)
        --last;
    std::uint64_t const end = std::uint64_t(last) * page;
    return end <= mapping.offset ? 0 : std::min<std::uint64_t>(bytes, end - mapping.offset);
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

TiffRowSource::Strile TiffRowSource::readStrile(tiff* tif, std::uint32_t strile, unsigned char* buffer,
                                                std::uint64_t bytes, TiffMissingFill const& fill)
{
    bool const tiled = TIFFIsTiled(tif) != 0;
    if (isMissingChecked(tif, strile)) {
        fill.write(buffer, tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif), bytes);
        return Strile::kMissing;
    }
    TiffLocal::StrileRead read(tif);
    Strile const got = bytes > 0 ? decodeWhatExists(tif, tiled, strile, buffer, bytes) : Strile::kDamaged;
    // What a changed file gave is not the strile's; nor are zeros read from no file.
    if (!read.finish())
        TiffLocal::requireAsOpened(tif);
    return got;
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
