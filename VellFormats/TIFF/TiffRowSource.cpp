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

// Where strip `strip` lies: its plane, its first image row and its rows (the last strip of a plane
// holds only the rows left).
struct StripPlace {
    std::uint16_t sample = 0;
    std::uint32_t first = 0;
    std::uint32_t rows = 0;
};

StripPlace placeOf(tiff* tif, std::uint32_t strip)
{
    std::uint32_t height = 0;
    std::uint32_t rowsPerStrip = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    if (rowsPerStrip == 0)
        return {};
    std::uint32_t const perPlane = height / rowsPerStrip + (height % rowsPerStrip != 0 ? 1 : 0);
    StripPlace place;
    place.sample = std::uint16_t(planar == PLANARCONFIG_SEPARATE ? strip / perPlane : 0);
    place.first = strip % perPlane * rowsPerStrip;
    place.rows = std::min(height - place.first, rowsPerStrip);
    return place;
}

// The bytes strip `strip` decodes to.
std::uint64_t decodedStripBytes(tiff* tif, std::uint32_t strip)
{
    return TIFFVStripSize64(tif, placeOf(tif, strip).rows);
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

thread_local TiffRowSource::DamageAsks tDamageAsks;

// Whether a decode of a damaged block from its top, of `rows` rows, decoded (`decoded`), counted.
bool countedDecode(std::uint64_t rows, bool decoded)
{
    ++tDamageAsks.decodes;
    if (decoded)
        tDamageAsks.decodedRows += rows;
    else
        ++tDamageAsks.failed;
    return decoded;
}

// After a decode of all `rows` rows (of `rowBytes`) of strip `strip`, recorded within the file,
// failed: the most rows from its top that libtiff decodes, into `buffer`. All but the last row are
// asked for at once first (damage at the very end then costs one decode more, in one call); if
// they fail, libtiff's scanline reading decodes a row at a time, each finished as it comes
// (predictor undone, samples in the machine's byte order), so the first row that fails ends the
// run: one pass more, stopping where the decoder meets the damage.
std::uint64_t stripRows(tiff* tif, std::uint32_t strip, unsigned char* buffer, std::uint64_t rows,
                        std::uint64_t rowBytes)
{
    // A decode its codec's set-up refused (a progressive JPEG strip is decoded whole, every scan,
    // there) leaves no strip current: no part of the strip decodes either.
    if (rows < 2 || TIFFCurrentStrip(tif) != strip)
        return 0;
    tmsize_t const allButLast = tmsize_t((rows - 1) * rowBytes);
    if (countedDecode(rows - 1, TIFFReadEncodedStrip(tif, strip, buffer, allButLast) == allButLast))
        return rows - 1;
    // The failed decodes left the decoder past the damage while libtiff stands at the strip's first
    // row: decoding that row alone starts the strip again, its stored bytes read anew.
    if (rows == 2 ||
        !countedDecode(1, TIFFReadEncodedStrip(tif, strip, buffer, tmsize_t(rowBytes)) == tmsize_t(rowBytes)))
        return 0;
    // Scanlines follow on from the row libtiff stands at: the strip's first still, or the next one
    // for codecs that count the rows they give (JPEG).
    StripPlace const place = placeOf(tif, strip);
    std::uint32_t const at = TIFFCurrentRow(tif);
    if (at != place.first && at != place.first + 1)
        return 1;
    for (std::uint64_t i = 1; i < rows; ++i) {
        ++tDamageAsks.scanlines;
        if (TIFFReadScanline(tif, buffer + i * rowBytes, at + std::uint32_t(i - 1), place.sample) != 1)
            return i;
    }
    return rows;
}

// Codecs that decode a whole strip or tile whatever part of it is asked for (before giving its
// first row, or into a block of their own): every ask costs a whole decode.
bool decodesWholeEachAsk(std::uint16_t compression)
{
    return compression == COMPRESSION_WEBP || compression == COMPRESSION_LERC || compression == COMPRESSION_JBIG;
}

// Whether the JPEG stream `bytes` is progressive, by the frame header before its first scan. Its
// markers are found as libjpeg finds them: bytes other than 0xFF before one (which libjpeg warns
// of), a stuffed zero (0xFF 0x00) and fill bytes 0xFF are passed over. libjpeg reads every scan of
// such a stream before it gives a row: when its decode fails, no part of it decodes.
bool progressiveJpeg(unsigned char const* bytes, std::uint64_t size)
{
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    std::uint64_t at = 2;
    for (;;) {
        while (at < size && bytes[at] != 0xFF)
            ++at;
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            return false;
        int const marker = bytes[at++];
        // A stuffed zero, and the markers that have no length.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)
            return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        // Tables, restart interval, line count, application data and comments; libjpeg refuses
        // anything else before a frame header (a scan or the end among them).
        bool const skipped = marker == 0xC4 || marker == 0xCC || (marker >= 0xDB && marker <= 0xDD) ||
                             (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!skipped || size - at < 2)
            return false;
        at += std::max<std::uint64_t>(2, std::uint64_t(bytes[at]) << 8 | bytes[at + 1]);
    }
}

// The bytes libtiff's PackBits decoder gives of the `size` stored bytes when asked for `asked`:
// it stops only where a run's bytes run out, and cuts a run that crosses the end of what it is
// asked for. So a decode of a block's first n rows succeeds when these bytes hold them, and gives
// them as the whole block's decode does; one a row at a time loses step where a run crosses rows
// (which TIFF forbids, and files have). `order` maps a stored byte to the byte libtiff decodes: the
// bytes are read in stored order, and libtiff reverses the bits of a block in the other fill order.
std::uint64_t packBitsBytes(unsigned char const* bytes, std::uint64_t size, std::uint64_t asked,
                            unsigned char const* order)
{
    std::uint64_t at = 0;
    std::uint64_t out = 0;
    while (at < size && out < asked) {
        int const code = static_cast<signed char>(order[bytes[at++]]);
        if (code == -128)
            continue;
        std::uint64_t const run = std::min<std::uint64_t>(std::uint64_t(code < 0 ? 1 - code : code + 1), asked - out);
        std::uint64_t const stored = code < 0 ? 1 : run;
        if (size - at < stored)
            break;
        at += stored;
        out += run;
    }
    return out;
}

// After a decode of all `rows` rows of a strip or tile failed: the most rows from its top that
// `ask(n)` decodes (the first n rows anew, over the buffer, finished by libtiff), as far as about
// two more decodes of it can find. `failing` rows are taken not to decode: all of them, or fewer
// where the stored bytes tell (PackBits). Asks go to all of those but the last (damage at the very
// end), to one row (a block that gives none stops there), then halfway between the most rows that
// decoded and the fewest that did not, or as many as the work left allows. A decode of n rows
// costs n rows' work and stops there; one that fails stops at the damage, so costs no more than
// the fewest rows known to fail; codecs that decode a whole block at each ask cost a block each
// time. An ask is made only when, decoded or failed, the work of every decode so far, the failed
// whole one included, stays within three decodes of the block: that finds the longest run when
// the damage lies in the last row or early enough, and at least half of it otherwise. A failed ask
// leaves its rows unfinished: the rows found are decoded once more, within that.
template <typename Ask>
std::uint64_t askedRows(std::uint64_t rows, std::uint64_t failing, bool wholeEachAsk, Ask const& ask)
{
    std::uint64_t const budget = 3 * rows;
    auto const work = [&](std::uint64_t n) { return wholeEachAsk ? rows : n; };
    std::uint64_t good = 0;
    std::uint64_t bad = failing;
    std::uint64_t decodedWork = 0; // of the asks that decoded
    std::uint64_t failures = 1;    // decodes that failed, each stopping before `bad` rows
    bool holdsGood = true;         // the buffer holds the last decode of `good` rows (none, at first)
    for (int asks = 0; bad - good > 1; ++asks) {
        std::uint64_t n = asks == 0 ? bad - 1 : good == 0 ? 1 : good + (bad - good) / 2;
        // The rows found are decoded again after a failure.
        std::uint64_t const again = good > 0 ? work(good) : 0;
        std::uint64_t const spent = decodedWork + failures * work(bad);
        if (!wholeEachAsk && asks > 0 && good > 0) {
            // Fewer rows cost less either way: as many as the work left allows.
            std::uint64_t const ifDecoded = budget > spent ? budget - spent : 0;
            std::uint64_t const ifFailed = budget > decodedWork + again ? budget - decodedWork - again : 0;
            n = std::min({n, ifDecoded, ifFailed / (failures + 1)});
            if (n <= good)
                break;
        }
        if (spent + work(n) > budget || decodedWork + (failures + 1) * work(n) + again > budget)
            break;
        holdsGood = ask(n);
        if (holdsGood) {
            good = n;
            decodedWork += work(n);
        } else {
            bad = n;
            ++failures;
        }
    }
    if (!holdsGood && good > 0 && !ask(good))
        return 0;
    return good;
}

// Decodes the strile over `buffer`. A strile that runs past the end of the file is decoded from
// the bytes that exist, and only from them: libtiff refuses to read it whole, and a first try
// would leave for clearing whatever it wrote of a strile that may declare far more than the file
// holds. Of one that does not decode whole, the rows libtiff decodes: a strip's through scanline
// reading (stripRows); a tile's, a PackBits strip's and those of a strip past the end of the file
// by asking for fewer rows (askedRows), its stored bytes read once for them.
Decoded decodeWhatExists(tiff* tif, bool tiled, std::uint32_t strile, unsigned char* buffer, std::uint64_t bytes)
{
    using Strile = TiffRowSource::Strile;
    std::uint64_t const rowBytes = storedRowBytes(tif, tiled);
    // libtiff decodes no more of the last strip of a plane than the rows it holds.
    std::uint64_t const decoded = tiled ? bytes : std::min(bytes, decodedStripBytes(tif, strile));
    std::uint64_t const rows = rowBytes > 0 ? decoded / rowBytes : 0;
    std::uint64_t const present = TiffStrileBound::storedBytes(tif, strile);
    bool const within = present >= TIFFGetStrileByteCount(tif, strile);
    std::uint16_t compression = COMPRESSION_NONE;
    if (within) {
        if (decode(tif, tiled, strile, buffer, bytes) >= 0)
            return {Strile::kDecoded, 0};
        ++tDamageAsks.damaged;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        // PackBits is asked for rows as a tile is: its scanlines lose step where a run crosses rows.
        if (!tiled && compression != COMPRESSION_PACKBITS)
            return {Strile::kDamaged, stripRows(tif, strile, buffer, rows, rowBytes)};
    }
    std::vector<unsigned char> raw;
    tmsize_t got = 0;
    if (present > 0 && present <= TiffRowSource::kMaxBufferBytes) {
        raw.resize(static_cast<std::size_t>(present));
        got = tiled ? TIFFReadRawTile(tif, strile, raw.data(), tmsize_t(present))
                    : TIFFReadRawStrip(tif, strile, raw.data(), tmsize_t(present));
    }
    // Codecs that give no stored bytes (old-style JPEG) decode a tile within the file from it anew.
    if (got <= 0 && !within)
        return {Strile::kDamaged, 0};
    auto const ask = [&](std::uint64_t first) {
        if (got <= 0)
            return countedDecode(first, decode(tif, tiled, strile, buffer, first * rowBytes) >= 0);
        return countedDecode(
            first, TIFFReadFromUserBuffer(tif, strile, raw.data(), got, buffer, tmsize_t(first * rowBytes)) != 0);
    };
    if (!within) {
        if (TIFFReadFromUserBuffer(tif, strile, raw.data(), got, buffer, tmsize_t(decoded)) != 0)
            return {Strile::kDecoded, 0};
        ++tDamageAsks.damaged;
        // As for a strip within the file: its codec's set-up refused it.
        if (!tiled && TIFFCurrentStrip(tif) != strile)
            return {Strile::kDamaged, 0};
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    }
    if (rows < 2 ||
        (compression == COMPRESSION_JPEG && got > 0 && progressiveJpeg(raw.data(), std::uint64_t(got))))
        return {Strile::kDamaged, 0};
    // A PackBits decode fails only where its bytes run out: the rows the whole block's decode gives.
    std::uint64_t failing = rows;
    if (compression == COMPRESSION_PACKBITS && got > 0) {
        // libtiff decodes the bits of each byte in its handle's fill order (reversing the block,
        // and restoring it, where the file's differs), so the runs are counted as it sees them.
        std::uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        bool const reversed = (fillOrder == FILLORDER_MSB2LSB) != (TIFFIsMSB2LSB(tif) != 0);
        unsigned char const* const order = TIFFGetBitRevTable(reversed ? 1 : 0);
        failing = std::min(rows, packBitsBytes(raw.data(), std::uint64_t(got), decoded, order) / rowBytes + 1);
    }
    return {Strile::kDamaged, askedRows(rows, failing, decodesWholeEachAsk(compression), ask)};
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

TiffRowSource::DamageAsks& TiffRowSource::damageAsks()
{
    return tDamageAsks;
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
