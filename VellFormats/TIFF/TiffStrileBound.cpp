#include "VellFormats/TIFF/TiffStrileBound.h"

#include "VellFormats/TIFF/TiffLocal.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

namespace TiffStrileBound {

namespace {

constexpr std::uint64_t kUnbounded = ~std::uint64_t(0);

std::uint64_t times(std::uint64_t a, std::uint64_t b) { return TiffLocal::timesCapped(a, b); }

std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return b > kUnbounded - a ? kUnbounded : a + b; }

// What `stored` bytes of a compression can decode to at most: bytes, and rows for the codecs
// that code rows; kUnbounded where a compression gives no limit.
struct Limit {
    std::uint64_t bytes = kUnbounded;
    std::uint64_t rows = kUnbounded;
};

// Largest expansions of the byte-stream codecs, each from its format:
// - PackBits: two bytes (a run header and its byte) give at most 128 bytes;
// - Deflate: the longest match, 258 bytes, takes a length code and a distance code of at least
//   one bit each: 1032 bytes a byte (zlib's own figure);
// - LZW: a code of b bits (9 to 12) names an entry below 2^b, whose string is at most 2^b - 257
//   bytes long (entries start at 258, each one byte longer than an earlier one at most): at most
//   3839 bytes for 12 bits, 320 bytes a bit, 2560 a byte;
// - Zstandard: a block gives at most 128 KiB, and the cheapest, a run block, takes 4 bytes;
// - ThunderScan: a byte gives a run of at most 63 4-bit pixels.
Limit byteLimit(std::uint16_t compression, std::uint64_t stored)
{
    Limit limit;
    switch (compression) {
    case COMPRESSION_PACKBITS:
        limit.bytes = times(64, plus(stored, 1));
        break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        limit.bytes = times(1032, stored);
        break;
    case COMPRESSION_LZW:
        limit.bytes = times(2560, stored);
        break;
    case COMPRESSION_ZSTD:
        limit.bytes = times(32768, stored);
        break;
    case COMPRESSION_THUNDERSCAN:
        // And every row takes a byte at least.
        limit.bytes = times(32, stored);
        limit.rows = stored;
        break;
    case COMPRESSION_NEXT:
        // Every row starts with a byte that says how it is coded.
        limit.rows = stored;
        break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        // A row takes one bit at least: a two-dimensional row like the one above it is one
        // vertical code.
        limit.rows = plus(times(8, stored), 1);
        break;
    default:
        break;
    }
    return limit;
}

// Sequential and lossless Huffman coding (frame markers C0, C1 and C3) take a bit at least for
// every block of a component they code, and a scan may code a single component: `blocks` blocks
// give at most as many rows as the component whose blocks cover the most of them, by its sampling
// factors and the stream's own width (which may be narrower than the strip or tile). Progressive
// files can end many blocks with one code, and arithmetic coding can code a block in less than a
// bit: no bound for those, nor for a frame header not in the strile's first 4 KiB.
std::uint64_t jpegRows(tiff* tif, std::uint32_t strile, std::uint64_t stored, std::uint64_t blocks)
{
    unsigned char head[4096];
    std::uint64_t const offset = TIFFGetStrileOffset(tif, strile);
    tmsize_t const want = tmsize_t(std::min<std::uint64_t>(stored, sizeof head));
    thandle_t const client = TIFFClientdata(tif);
    if (want < 4 || TIFFGetSeekProc(tif)(client, offset, SEEK_SET) != offset)
        return kUnbounded;
    tmsize_t const got = TIFFGetReadProc(tif)(client, head, want);
    if (got < 4 || head[0] != 0xFF || head[1] != 0xD8)
        return kUnbounded;
    tmsize_t at = 2;
    while (at + 1 < got && head[at] == 0xFF) {
        int const marker = head[at + 1];
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if ((marker != 0xC0 && marker != 0xC1 && marker != 0xC3) || at + 10 > got)
                return kUnbounded;
            std::uint64_t const width = std::uint64_t(head[at + 7]) << 8 | head[at + 8];
            int const components = head[at + 9];
            if (components == 0 || at + 10 + 3 * components > got)
                return kUnbounded;
            unsigned char const* const factors = head + at + 10;
            std::uint64_t hMax = 1;
            std::uint64_t vMax = 1;
            for (int c = 0; c < components; ++c) {
                hMax = std::max<std::uint64_t>(hMax, factors[3 * c + 1] >> 4);
                vMax = std::max<std::uint64_t>(vMax, factors[3 * c + 1] & 15);
            }
            std::uint64_t rows = 0;
            for (int c = 0; c < components; ++c) {
                std::uint64_t const h = factors[3 * c + 1] >> 4;
                std::uint64_t const v = factors[3 * c + 1] & 15;
                // libjpeg takes factors of 1 to 4 only.
                if (h == 0 || v == 0 || h > 4 || v > 4)
                    return kUnbounded;
                std::uint64_t const samplesAcross = (width * h + hMax - 1) / hMax;
                std::uint64_t const blocksAcross = std::max<std::uint64_t>((samplesAcross + 7) / 8, 1);
                std::uint64_t const blockRows = (8 * vMax + v - 1) / v;
                rows = std::max(rows, times(blockRows, blocks / blocksAcross + 1));
            }
            return rows;
        }
        if (at + 3 >= got)
            return kUnbounded;
        at += 2 + (tmsize_t(head[at + 2]) << 8 | head[at + 3]);
    }
    return kUnbounded;
}

// Whether a JPEG strile of `stored` bytes may give fewer than `rows` rows, were its frame header
// the strip's or tile's own: only then is the header read.
bool jpegMayFallShort(tiff* tif, std::uint64_t stored, std::uint64_t rows)
{
    std::uint32_t width = 0;
    std::uint16_t photometric = 0;
    std::uint16_t across = 1;
    std::uint16_t down = 1;
    TIFFGetField(tif, TIFFIsTiled(tif) ? TIFFTAG_TILEWIDTH : TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
    std::uint64_t const blockWidth = 8 * std::uint64_t(std::clamp<std::uint16_t>(across, 1, 4));
    std::uint64_t const blockHeight = 8 * std::uint64_t(std::clamp<std::uint16_t>(down, 1, 4));
    std::uint64_t const blocksAcross = std::max<std::uint64_t>((width + blockWidth - 1) / blockWidth, 1);
    return times(blockHeight, times(8, stored) / blocksAcross + 1) < rows;
}

} // namespace

bool unbounded(tiff* tif)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE || compression == COMPRESSION_JPEG || TIFFIsCODECConfigured(compression) == 0)
        return false;
    Limit const limit = byteLimit(compression, 0);
    return limit.bytes == kUnbounded && limit.rows == kUnbounded;
}

std::uint64_t storedBytes(tiff* tif, std::uint32_t strile)
{
    std::uint64_t const offset = TIFFGetStrileOffset(tif, strile);
    std::uint64_t const recorded = TIFFGetStrileByteCount(tif, strile);
    std::uint64_t const fileBytes = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
    return offset >= fileBytes ? 0 : std::min(recorded, fileBytes - offset);
}

std::uint64_t decodableBytes(tiff* tif, std::uint32_t strile, std::uint64_t bytes, std::uint64_t rowBytes)
{
    if (rowBytes == 0 || bytes == 0)
        return bytes;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    Limit limit;
    if (compression == COMPRESSION_NONE) {
        std::uint64_t const offset = TIFFGetStrileOffset(tif, strile);
        std::uint64_t const fileBytes = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
        limit.bytes = offset >= fileBytes ? 0 : fileBytes - offset;
    } else if (TIFFIsCODECConfigured(compression) == 0) {
        // libtiff has no decoder for it: nothing of it decodes.
        limit.bytes = 0;
    } else {
        std::uint64_t const stored = storedBytes(tif, strile);
        limit = byteLimit(compression, stored);
        if (compression == COMPRESSION_JPEG && jpegMayFallShort(tif, stored, (bytes + rowBytes - 1) / rowBytes))
            limit.rows = jpegRows(tif, strile, stored, times(8, stored));
    }
    if (limit.bytes >= bytes && limit.rows >= (bytes + rowBytes - 1) / rowBytes)
        return bytes;
    std::uint64_t const rows = std::min(limit.bytes / rowBytes, limit.rows);
    return std::min(bytes, rows * rowBytes);
}

} // namespace TiffStrileBound
