/*
 * Lets tests run one body over many row iterator classes and work out the bytes each should
 * deliver. makeIterator turns an enumerator into an object over an open libtiff handle, outputOf
 * gives the kind of row it delivers, and bytesOf the row's length. expectedRows takes pixels of
 * the same file, from GDAL or recomputed, and shapes them by the Expect settings; pixelBytes trims
 * a delivered row so that the two can be compared. A new enumerator must be added to both
 * switches, since outputOf takes an unlisted one for Bilevel and makeIterator returns null for it.
 */
#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFROWITERATORCASES_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFROWITERATORCASES_H

// Every TIFF row iterator class by name, made over a libtiff handle, and the rows it should
// deliver: GDAL's pixels of the same file under the library's row layouts.

#include "TiffRowFixtures.h"

#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/TIFF/TiffEncodedRowIterators.h"
#include "VellFormats/TIFF/TiffRowIterator1Bit.h"
#include "VellFormats/TIFF/TiffRowIterator1BitCCITT.h"
#include "VellFormats/TIFF/TiffRowIteratorUC.h"
#include "VellFormats/TIFF/TiffScanlineRowIterators.h"
#include "VellFormats/TIFF/TiffTileRowIterators.h"

#include <memory>

namespace TiffTest {

enum class It {
    Encoded32,
    EncodedFloat,
    Encoded16,
    Encoded8,
    Scan8,
    Mono8,
    MonoRgb,
    MonoBinary,
    Scan2n4,
    Strip1,
    Ccitt,
    UC32,
    UC16,
    UC8,
    UC1,
    UCFloat,
    Tile32,
    EncodedTile32,
    TileFloat,
    Tile16,
    Tile8,
    Tile2n4,
    Tile1
};

// What an iterator's rows hold.
enum class Out { Bilevel, Gray8, Table8, Sample16, Sample32, Colour };

inline Out outputOf(It it)
{
    switch (it) {
    case It::Encoded32:
    case It::MonoRgb:
    case It::UC32:
    case It::Tile32:
    case It::EncodedTile32:
        return Out::Colour;
    case It::EncodedFloat:
    case It::UCFloat:
    case It::TileFloat:
        return Out::Sample32;
    case It::Encoded16:
    case It::UC16:
    case It::Tile16:
        return Out::Sample16;
    case It::Encoded8:
    case It::Scan8:
    case It::Mono8:
    case It::UC8:
    case It::Tile8:
        return Out::Gray8;
    case It::Scan2n4:
    case It::Tile2n4:
        return Out::Table8;
    // MonoBinary, Strip1, Ccitt, UC1 and Tile1 come here.
    default:
        return Out::Bilevel;
    }
}

// The iterator over directory 0; `band` for band iterators, `bits` for the 2/4-bit ones.
inline std::unique_ptr<Vell::RowIteratorInterface> makeIterator(It it, TIFF* tif, int band, int rows, int columns,
                                                                int bits)
{
    using P = std::unique_ptr<Vell::RowIteratorInterface>;
    // `band` counts from 0, as in expectedRows, which adds 1 for GDAL. Sizes go as rows, then
    // columns, the reverse of the width and height order used for windows.
    switch (it) {
    case It::Encoded32: return P(new TiffEncodedRowIterator32Bit(tif, 0, rows, columns));
    case It::EncodedFloat: return P(new TiffEncodedRowIterator32BitFloat(tif, 0, rows, columns));
    case It::Encoded16: return P(new TiffEncodedRowIterator_16_16Bit(tif, 0, band, rows, columns));
    case It::Encoded8: return P(new TiffEncodedRowIterator_8_8Bit(tif, 0, band, rows, columns));
    case It::Scan8: return P(new TiffRowIterator_8_8Bit(tif, 0, band, rows, columns));
    case It::Mono8: return P(new TiffRowIteratorMono8bit(tif, 0, band, rows, columns));
    case It::MonoRgb: return P(new TiffRowIteratorMonoRgb(tif, 0, rows, columns));
    case It::MonoBinary: return P(new TiffRowIteratorMonoBinary(tif, 0, rows, columns));
    case It::Scan2n4: return P(new TiffRowIterator_2n4_8Bit(tif, 0, rows, columns, bits));
    case It::Strip1: return P(new TiffRowIterator1Bit(tif, 0, rows, columns));
    case It::Ccitt: return P(new TiffRowIterator1BitCCITT(tif, 0, rows, columns));
    case It::UC32: return P(new TiffRowIteratorUC32Bit(tif, 0, rows, columns));
    case It::UC16: return P(new TiffRowIteratorUC16Bit(tif, 0, band, rows, columns));
    case It::UC8: return P(new TiffRowIteratorUC8Bit(tif, 0, band, rows, columns));
    case It::UC1: return P(new TiffRowIteratorUC1Bit(tif, 0, rows, columns));
    case It::UCFloat: return P(new TiffRowIteratorUC32BitFloat(tif, 0, rows, columns));
    case It::Tile32: return P(new TiffTileRowIterator32Bit(tif, 0, rows, columns));
    case It::EncodedTile32: return P(new TiffEncodedTileRowIterator32Bit(tif, 0, rows, columns));
    case It::TileFloat: return P(new TiffTileRowIterator32BitFloat(tif, 0, rows, columns));
    case It::Tile16: return P(new TiffTileRowIterator_16_16Bit(tif, 0, band, rows, columns));
    case It::Tile8: return P(new TiffTileRowIterator_8_8Bit(tif, 0, band, rows, columns));
    case It::Tile2n4: return P(new TiffTileRowIterator_2n4_8Bit(tif, 0, rows, columns, bits));
    case It::Tile1: return P(new TiffTileRowIterator1Bit(tif, 0, rows, columns));
    }
    return nullptr;
}

// How the library's layout turns GDAL's values into the rows an iterator delivers.
struct Expect {
    bool invert = false;  // gray: min-is-white, inverted within the sample's range
    // Compared with the sample value itself, not with a palette colour; black pixels become set
    // bits in the expected row.
    int black = 0;        // 1-bit: the stored value that is black
    bool scaled = true;   // 2/4-bit: gray levels to 0..255 (false: palette indices as they are)
    // Counts from 1 as GDAL does, unlike the `band` arguments, which leaves 0 free to mean no
    // alpha.
    int alphaBand = 0;    // colour: GDAL's band that gives A; 0 for 255
    // Takes effect only for the Bilevel, Gray8 and Table8 kinds; 16-bit, 32-bit and colour rows
    // come from GDAL regardless.
    bool fromSource = false; // take the written samples: GDAL's libtiff misreads the file
};

// These helpers each change one setting from its default; a case that needs two must fill in an
// Expect itself.
inline Expect inverted() { Expect e; e.invert = true; return e; }
inline Expect blackIs(int v) { Expect e; e.black = v; return e; }
inline Expect indices() { Expect e; e.scaled = false; return e; }
inline Expect alphaFrom(int band) { Expect e; e.alphaBand = band; return e; }

inline int bytesOf(Out out, int pixels)
{
    // A row of 77 pixels takes 10 bytes as Bilevel, 77 as Gray8 or Table8, 154 as Sample16 and 308
    // as Sample32 or Colour.
    switch (out) {
    case Out::Bilevel: return (pixels + 7) / 8;
    case Out::Gray8:
    case Out::Table8: return pixels;
    case Out::Sample16: return pixels * 2;
    default: return pixels * 4;
    }
}

// Raw single-band values of the written samples, as GDAL would give them as bytes.
inline std::vector<std::uint8_t> sourceBand(FileSpec const& f, int band, int x0, int y0, int w, int h)
{
    // Here `band` counts from 0. Only the low byte of a sample is kept, so this suits samples of
    // up to 8 bits, and only lossless coding, since nothing is read from the file.
    std::vector<std::uint8_t> out;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            out.push_back(std::uint8_t(sampleOf(f, x, y, band)));
    return out;
}

// The rows of the window (x0, y0, w, h), each bytesOf(out, w) bytes, one after another.
inline std::vector<std::uint8_t> expectedRows(std::string const& path, FileSpec const& f, It it, int band,
                                              Expect const& e, int x0, int y0, int w, int h)
{
    Out const out = outputOf(it);
    std::size_t const n = std::size_t(w) * h;
    std::vector<std::uint8_t> rows;
    // Takes GDAL's band number, from 1, hence the step back for sourceBand.
    auto byteBand = [&](int b) {
        return e.fromSource ? sourceBand(f, b - 1, x0, y0, w, h) : gdalBand(path, b, GDT_Byte, x0, y0, w, h);
    };
    switch (out) {
    case Out::Bilevel: {
        // The first band is always used here; `band` has no effect on 1-bit rows.
        std::vector<std::uint8_t> const v = byteBand(1);
        int const rowBytes = bytesOf(out, w);
        // Pixels go from the high bit down: x = 13 sets 0x80 >> 5 = 0x04 in byte 1. Bits after the
        // last pixel stay zero, which is the form pixelBytes brings delivered rows to. A window's
        // first pixel is always in the top bit, whatever x0 is.
        rows.assign(std::size_t(rowBytes) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (v[std::size_t(y) * w + x] == e.black)
                    rows[std::size_t(y) * rowBytes + x / 8] |= std::uint8_t(0x80u >> (x % 8));
        return rows;
    }
    case Out::Gray8:
    case Out::Table8: {
        rows = byteBand(band + 1);
        int const bits = f.bits < 8 ? f.bits : 8;
        // For 4 bits `top` is 15: level 5 scales to 5 * 255 / 15 = 85 and inverts to 170. Gray8
        // rows are not scaled, so there the same 5 inverts within its own range to 10.
        int const top = (1 << bits) - 1;
        for (std::uint8_t& v : rows) {
            int level = v;
            if (out == Out::Table8 && e.scaled)
                level = level * 255 / top;
            if (e.invert)
                level = (out == Out::Table8 ? 255 : top) - level;
            v = std::uint8_t(level);
        }
        return rows;
    }
    // The signed type is asked for when the file is signed, as GDAL would otherwise clamp negative
    // samples to 0.
    case Out::Sample16:
        return gdalBand(path, band + 1, f.sampleFormat == SAMPLEFORMAT_INT ? GDT_Int16 : GDT_UInt16, x0, y0, w, h);
    // Each sample format is read as its own 32-bit type, so GDAL converts nothing and the bytes
    // can be compared exactly.
    case Out::Sample32:
        return gdalBand(path, band + 1,
                        f.sampleFormat == SAMPLEFORMAT_IEEEFP ? GDT_Float32
                        : f.sampleFormat == SAMPLEFORMAT_INT  ? GDT_Int32
                                                              : GDT_UInt32,
                        x0, y0, w, h);
    case Out::Colour: {
        // The fourth plane stays empty unless alphaBand is set, and is read below only under the
        // same condition. `band` plays no part in colour rows.
        std::vector<std::uint8_t> planes[4];
        for (int c = 0; c < 3; ++c)
            planes[c] = gdalBand(path, c + 1, GDT_Byte, x0, y0, w, h);
        if (e.alphaBand > 0)
            planes[3] = gdalBand(path, e.alphaBand, GDT_Byte, x0, y0, w, h);
        rows.resize(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c)
                rows[4 * i + c] = planes[c][i];
            // Each pixel is R, G, B, A in memory, opaque when the file gives no alpha.
            rows[4 * i + 3] = e.alphaBand > 0 ? planes[3][i] : 255;
        }
        return rows;
    }
    }
    return rows;
}

// The delivered bytes of one row that hold pixels: padding bits after the last 1-bit pixel cleared.
inline std::vector<std::uint8_t> pixelBytes(Out out, Vell::DataBuffer const& row, int pixels)
{
    // The buffer may be longer than the pixels need, and bytes past them are left out. It must
    // hold at least this many.
    int const bytes = bytesOf(out, pixels);
    std::vector<std::uint8_t> v(row.dataPtr(), row.dataPtr() + bytes);
    // With 77 pixels the last byte holds 5: 0xFF00 >> 5 has the low byte 0xF8, which keeps the top
    // five bits. Multiples of 8 have no spare bits, and the test also keeps back() from being
    // called on an empty row.
    if (out == Out::Bilevel && pixels % 8 != 0)
        v.back() = std::uint8_t(v.back() & (0xFF00u >> (pixels % 8)));
    return v;
}

} // namespace TiffTest

#endif
