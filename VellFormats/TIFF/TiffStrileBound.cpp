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

// The frame header's marker of a JPEG strile: 0 when none shows in its first bytes.
int jpegFrameMarker(tiff* tif, std::uint32_t strile, std::uint64_t stored)
{
    unsigned char head[4096];
    std::uint64_t const offset = TIFFGetStrileOffset(tif, strile);
    tmsize_t const want = tmsize_t(std::min<std::uint64_t>(stored, sizeof head));
    thandle_t const client = TIFFClientdata(tif);
    if (want < 4 || TIFFGetSeekProc(tif)(client, offset, SEEK_SET) != offset)
        return 0;
    tmsize_t const got = TIFFGetReadProc(tif)(client, head, want);
    if (got < 4 || head[0] != 0xFF || head[1] != 0xD8)
        return 0;
    tmsize_t at = 2;
    while (at + 1 < got) {
        if (head[at] != 0xFF)
            return 0;
        int const marker = head[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (at + 3 >= got)
            return 0;
        at += 2 + (tmsize_t(head[at + 2]) << 8 | head[at + 3]);
    }
    return 0;
}

// Sequential and lossless Huffman coding (frame markers C0, C1, C3) take a bit at least for
// every block of a component they code, and a scan may code a single component: a byte codes at
// most 8 blocks of the coarsest one, each 8 x 8 of its samples, which YCbCr sub-sampling spreads
// over up to 32 x 32 pixels. Progressive files can end many blocks with one code, and arithmetic
// coding can code a block in less than a bit: no bound for those.
std::uint64_t jpegRows(tiff* tif, std::uint32_t strile, std::uint64_t stored, std::uint32_t rowsAcross,
                       std::uint64_t rowsAsked)
{
    std::uint16_t photometric = 0;
    std::uint16_t across = 1;
    std::uint16_t down = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
    std::uint64_t const blockWidth = 8 * std::uint64_t(std::clamp<std::uint16_t>(across, 1, 4));
    std::uint64_t const blockHeight = 8 * std::uint64_t(std::clamp<std::uint16_t>(down, 1, 4));
    std::uint64_t const blocksAcross = (std::uint64_t(rowsAcross) + blockWidth - 1) / blockWidth;
    std::uint64_t const blocks = times(8, stored);
    std::uint64_t const rows = times(blockHeight, blocks / std::max<std::uint64_t>(blocksAcross, 1) + 1);
    if (rows >= rowsAsked)
        return kUnbounded;
    switch (jpegFrameMarker(tif, strile, stored)) {
    case 0xC0:
    case 0xC1:
    case 0xC3:
        return rows;
    default:
        return kUnbounded;
    }
}

} // namespace

std::uint64_t storedBytes(tiff* tif, std::uint32_t strile)
{
    std::uint64_t const offset = TIFFGetStrileOffset(tif, strile);
    std::uint64_t const recorded = TIFFGetStrileByteCount(tif, strile);
    std::uint64_t const fileBytes = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
    return offset >= fileBytes ? 0 : std::min(recorded, fileBytes - offset);
}

std::uint64_t decodableBytes(tiff* tif, std::uint32_t strile, std::uint64_t bytes, std::uint64_t rowBytes,
                             std::uint32_t rowsAcross)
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
    } else {
        std::uint64_t const stored = storedBytes(tif, strile);
        limit = byteLimit(compression, stored);
        if (compression == COMPRESSION_JPEG)
            limit.rows = jpegRows(tif, strile, stored, rowsAcross, (bytes + rowBytes - 1) / rowBytes);
    }
    if (limit.bytes >= bytes && limit.rows >= (bytes + rowBytes - 1) / rowBytes)
        return bytes;
    std::uint64_t const rows = std::min(limit.bytes / rowBytes, limit.rows);
    return std::min(bytes, rows * rowBytes);
}

} // namespace TiffStrileBound
