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

// What libtiff does to the rows of a whole decode after its codec, and skips for a failed one:
// undoing the predictor (which libtiff runs only once every row decoded) and putting samples
// into the machine's byte order. Without it a failed decode's rows are differences, or samples
// in the file's order.
struct RowFinish {
    std::uint16_t predictor = PREDICTOR_NONE; // 2 or 3, as libtiff undoes it; else none
    bool undoable = true;       // false: libtiff has no undo for it, so nothing of it decodes
    bool swab = false;          // samples in the other byte order
    std::uint64_t sampleBytes = 0;
    std::uint64_t stride = 0;   // samples from one to the one it is differenced against
    std::uint64_t rowBytes = 0; // of the rows the predictor works on
    bool deflate = false;

    bool any() const { return predictor != PREDICTOR_NONE || swab; }
};

RowFinish rowFinish(tiff* tif, bool tiled)
{
    RowFinish f;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    f.rowBytes = tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    f.sampleBytes = bits / 8;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    f.deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    // Only the codecs that take a predictor know the tag.
    std::uint16_t predictor = PREDICTOR_NONE;
    if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor) == 0)
        predictor = PREDICTOR_NONE;
    if (predictor == PREDICTOR_HORIZONTAL || predictor == PREDICTOR_FLOATINGPOINT) {
        f.predictor = predictor;
        f.stride = planar == PLANARCONFIG_CONTIG ? samples : 1;
        bool const horizontal = predictor == PREDICTOR_HORIZONTAL;
        f.undoable = f.rowBytes > 0 && f.stride > 0 &&
                     (horizontal ? bits == 8 || bits == 16 || bits == 32 || bits == 64
                                 : format == SAMPLEFORMAT_IEEEFP &&
                                       (bits == 16 || bits == 24 || bits == 32 || bits == 64)) &&
                     f.rowBytes % (f.sampleBytes * f.stride) == 0;
        // The floating-point predictor's bytes come out in the machine's order.
        f.swab = horizontal && bits > 8 && TIFFIsByteSwapped(tif) != 0;
    } else {
        // The byte-stream codecs leave samples as the file stores them, for libtiff's swap after a
        // whole decode; the others (LERC, PixarLog, LogLuv ...) give them in the machine's order.
        bool const bytes = compression == COMPRESSION_LZW || f.deflate || compression == COMPRESSION_PACKBITS ||
                           compression == COMPRESSION_LZMA || compression == COMPRESSION_ZSTD ||
                           compression == COMPRESSION_NONE;
        f.swab = bytes && TIFFIsByteSwapped(tif) != 0 &&
                 (bits == 16 || bits == 24 || bits == 32 || bits == 64 || bits == 128);
        if (bits == 128)
            f.sampleBytes = 8;
    }
    return f;
}

// Samples of `sampleBytes` bytes into the other byte order, as libtiff swaps them.
void swapSamples(unsigned char* at, std::uint64_t bytes, std::uint64_t sampleBytes)
{
    tmsize_t const n = tmsize_t(bytes / sampleBytes);
    switch (sampleBytes) {
    case 2: TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(at), n); break;
    case 3: TIFFSwabArrayOfTriples(at, n); break;
    case 4: TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t*>(at), n); break;
    case 8: TIFFSwabArrayOfLong8(reinterpret_cast<std::uint64_t*>(at), n); break;
    default: break;
    }
}

// libtiff's horAcc8/16/32/64: each sample plus the one `stride` samples before it, in its row.
template <typename T>
void accumulate(unsigned char* row, std::uint64_t count, std::uint64_t stride)
{
    for (std::uint64_t i = stride; i < count; ++i) {
        T before;
        T sample;
        std::memcpy(&before, row + (i - stride) * sizeof(T), sizeof(T));
        std::memcpy(&sample, row + i * sizeof(T), sizeof(T));
        sample = T(sample + before);
        std::memcpy(row + i * sizeof(T), &sample, sizeof(T));
    }
}

// libtiff's fpAcc: the row's bytes summed as one run, `stride` bytes apart, then the byte planes
// (the most significant bytes of every sample first) put back together in the machine's order.
void accumulateFloats(RowFinish const& f, unsigned char* row, std::vector<unsigned char>& planes)
{
    for (std::uint64_t i = f.stride; i < f.rowBytes; ++i)
        row[i] = static_cast<unsigned char>(row[i] + row[i - f.stride]);
    planes.assign(row, row + f.rowBytes);
    std::uint16_t const one = 1;
    unsigned char low = 0;
    std::memcpy(&low, &one, 1);
    bool const bigEndian = low == 0;
    std::uint64_t const bytes = f.sampleBytes;
    std::uint64_t const count = f.rowBytes / bytes;
    for (std::uint64_t s = 0; s < count; ++s)
        for (std::uint64_t b = 0; b < bytes; ++b)
            row[bytes * s + b] = planes[(bigEndian ? b : bytes - b - 1) * count + s];
}

// One whole row, as libtiff finishes it.
void finishRow(RowFinish const& f, unsigned char* row, std::vector<unsigned char>& scratch)
{
    if (f.predictor == PREDICTOR_FLOATINGPOINT) {
        accumulateFloats(f, row, scratch);
        return;
    }
    if (f.swab)
        swapSamples(row, f.rowBytes, f.sampleBytes);
    if (f.predictor != PREDICTOR_HORIZONTAL)
        return;
    std::uint64_t const count = f.rowBytes / f.sampleBytes;
    switch (f.sampleBytes) {
    case 1: accumulate<std::uint8_t>(row, count, f.stride); break;
    case 2: accumulate<std::uint16_t>(row, count, f.stride); break;
    case 4: accumulate<std::uint32_t>(row, count, f.stride); break;
    case 8: accumulate<std::uint64_t>(row, count, f.stride); break;
    default: break;
    }
}

// The end of the last byte of `bytes` at `at` that is not zero; 0 if none is.
std::uint64_t endOfData(unsigned char const* at, std::uint64_t bytes)
{
    for (; bytes % 8 != 0; --bytes)
        if (at[bytes - 1] != 0)
            return bytes;
    for (; bytes >= 8; bytes -= 8) {
        std::uint64_t word;
        std::memcpy(&word, at + bytes - 8, 8);
        if (word != 0)
            break;
    }
    while (bytes > 0 && at[bytes - 1] == 0)
        --bytes;
    return bytes;
}

// After a failed decode into the zeros of `buffer` (of `bytes`, written() of them at most
// written), gives its rows as a whole decode would: the rows it decoded whole finished as libtiff
// finishes them, zeros from there. `again` decodes the first bytes it is given (whole rows, fewer
// than `bytes`) once more over the buffer, as libtiff decodes part of a strile, and answers
// whether they decoded. Without a predictor a row cut short keeps its samples; with one it cannot
// be undone, and is zeros.
template <typename Written, typename Again>
void finishFailedDecode(tiff* tif, bool tiled, std::uint32_t strile, unsigned char* buffer, std::uint64_t bytes,
                        Written const& written, Again const& again)
{
    RowFinish const f = rowFinish(tif, tiled);
    // libtiff decodes a whole Deflate strile with libdeflate, which may write nothing of a block
    // it cannot finish (a stored block cut short, say); a part of one it decodes with zlib, which
    // gives all it can.
    bool const libdeflate =
        f.deflate && bytes > f.rowBytes && bytes == (tiled ? TIFFTileSize64(tif) : decodedStripBytes(tif, strile));
    if ((!f.any() && !libdeflate) || f.rowBytes == 0)
        return;
    // Rows of zeros finish as zeros, decoded or not: only those up to the last byte written matter.
    std::uint64_t end = endOfData(buffer, std::min(written(), bytes));
    if (libdeflate) {
        // All but the last row, then, over zeros again.
        std::memset(buffer, 0, std::size_t(end));
        if (again(bytes - f.rowBytes))
            return;
        end = endOfData(buffer, bytes - f.rowBytes);
    }
    if (!f.any() || end == 0)
        return;
    if (f.predictor == PREDICTOR_NONE) {
        std::uint64_t const samples = (end + f.sampleBytes - 1) / f.sampleBytes * f.sampleBytes;
        swapSamples(buffer, std::min(samples, bytes) / f.sampleBytes * f.sampleBytes, f.sampleBytes);
        return;
    }
    if (!f.undoable) {
        std::memset(buffer, 0, std::size_t(end));
        return;
    }
    std::uint64_t const lastRow = (end - 1) / f.rowBytes;
    std::uint64_t const lastRowEnd = (lastRow + 1) * f.rowBytes;
    std::uint64_t whole = lastRow;
    if (end == lastRowEnd) {
        whole = lastRow + 1;
    } else if (lastRowEnd < bytes && again(lastRowEnd)) {
        // The last row written was whole, its differences ending in zeros: libtiff undid it and
        // every row before it, and the rows after it are zeros.
        return;
    }
    // Decoding again and failing wrote what the decode before it wrote.
    std::memset(buffer + whole * f.rowBytes, 0, std::size_t(end - whole * f.rowBytes));
    std::vector<unsigned char> scratch;
    for (std::uint64_t r = 0; r < whole; ++r)
        finishRow(f, buffer + r * f.rowBytes, scratch);
}

// Decodes the strile over the zeros in `buffer`, of which a decode that fails writes written()
// bytes at most. A failed decode leaves the rows it decoded whole, finished as libtiff finishes
// a whole decode's, zeros after them. A strile that runs past the end of the file is decoded from
// the bytes that exist, and only from them: libtiff refuses to read it whole, and a first try
// would leave for clearing whatever it wrote of a strile that may declare far more than the file
// holds.
template <typename Written>
TiffRowSource::Strile decodeWhatExists(tiff* tif, bool tiled, std::uint32_t strile, unsigned char* buffer,
                                       std::uint64_t bytes, Written const& written)
{
    std::uint64_t const present = TiffStrileBound::storedBytes(tif, strile);
    if (present >= TIFFGetStrileByteCount(tif, strile)) {
        if (decode(tif, tiled, strile, buffer, bytes) >= 0)
            return TiffRowSource::Strile::kDecoded;
        finishFailedDecode(tif, tiled, strile, buffer, bytes, written, [&](std::uint64_t first) {
            return decode(tif, tiled, strile, buffer, first) >= 0;
        });
        return TiffRowSource::Strile::kDamaged;
    }
    if (present == 0 || present > TiffRowSource::kMaxBufferBytes)
        return TiffRowSource::Strile::kDamaged;
    std::vector<unsigned char> raw(static_cast<std::size_t>(present));
    tmsize_t const got = tiled ? TIFFReadRawTile(tif, strile, raw.data(), tmsize_t(present))
                               : TIFFReadRawStrip(tif, strile, raw.data(), tmsize_t(present));
    if (got <= 0)
        return TiffRowSource::Strile::kDamaged;
    std::uint64_t const decoded = tiled ? bytes : std::min(bytes, decodedStripBytes(tif, strile));
    if (TIFFReadFromUserBuffer(tif, strile, raw.data(), got, buffer, tmsize_t(decoded)) != 0)
        return TiffRowSource::Strile::kDecoded;
    finishFailedDecode(tif, tiled, strile, buffer, decoded, written, [&](std::uint64_t first) {
        return TIFFReadFromUserBuffer(tif, strile, raw.data(), got, buffer, tmsize_t(first)) != 0;
    });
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

namespace {

template <typename Written>
TiffRowSource::Strile readInto(tiff* tif, std::uint32_t strile, unsigned char* buffer, std::uint64_t bytes,
                               TiffMissingFill const& fill, Written const& written)
{
    bool const tiled = TIFFIsTiled(tif) != 0;
    if (TiffRowSource::isMissingChecked(tif, strile)) {
        fill.write(buffer, tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif), bytes);
        return TiffRowSource::Strile::kMissing;
    }
    TiffLocal::StrileRead read(tif);
    TiffRowSource::Strile const got = bytes > 0 ? decodeWhatExists(tif, tiled, strile, buffer, bytes, written)
                                                : TiffRowSource::Strile::kDamaged;
    // What a changed file gave is not the strile's; nor are zeros read from no file.
    if (!read.finish())
        TiffLocal::requireAsOpened(tif);
    return got;
}

} // namespace

TiffRowSource::Strile TiffRowSource::readStrile(tiff* tif, std::uint32_t strile, unsigned char* buffer,
                                                std::uint64_t bytes, TiffMissingFill const& fill)
{
    return readInto(tif, strile, buffer, bytes, fill, [bytes] { return bytes; });
}

TiffRowSource::Strile TiffRowSource::readStrile(tiff* tif, std::uint32_t strile, Block const& block,
                                                std::uint64_t bytes, TiffMissingFill const& fill)
{
    return readInto(tif, strile, block.get(), bytes, fill, [&] { return writtenBytes(block, bytes); });
}

std::uint32_t TiffRowSource::decodedRows(Strile got, Block const& block, std::uint64_t bytes, std::uint64_t rowBytes)
{
    std::uint64_t rows = bytes / rowBytes;
    if (got == Strile::kDamaged)
        rows = std::min(rows, (writtenBytes(block, bytes) + rowBytes - 1) / rowBytes);
    return std::uint32_t(rows);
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
