// How much a TIFF strip or tile can decode to, judged by its stored bytes and its compression.
#ifndef VELL_VELLFORMATS_TIFF_TIFFSTRILEBOUND_H
#define VELL_VELLFORMATS_TIFF_TIFFSTRILEBOUND_H

#include <cstdint>

struct tiff;

namespace TiffStrileBound {

// The bytes of strip or tile `strile` of the handle's current directory worth decoding, of the
// `bytes` asked for (whole rows of `rowBytes`): all of them, or the whole rows its stored bytes
// can give at most. A compressed strile is taken as the bytes it records, as far as the file
// holds them, times the largest expansion of its compression; an uncompressed one, read from its
// offset whatever it records as libtiff reads it, as the bytes from its offset to the end of the
// file. The rows past these hold nothing any decoder could put there. A compression libtiff has
// no decoder for gives none. Compressions without a known largest expansion (arithmetic-coded or
// progressive JPEG, LZMA, WebP, JBIG, LERC, PixarLog, LogLuv and the rest) are not bounded. A JPEG
// strile whose rows pass the bound of sequential Huffman coding is read up to 4 KiB for its frame
// header.
std::uint64_t decodableBytes(tiff* tif, std::uint32_t strile, std::uint64_t bytes, std::uint64_t rowBytes);

// Whether the compression of the handle's current directory is one libtiff decodes whose stored
// bytes bound nothing: not JPEG, nor one with a known largest expansion.
bool unbounded(tiff* tif);

// The stored bytes of strip or tile `strile` a decoder can take: those it records, as far as the
// file holds them.
std::uint64_t storedBytes(tiff* tif, std::uint32_t strile);

} // namespace TiffStrileBound

#endif
