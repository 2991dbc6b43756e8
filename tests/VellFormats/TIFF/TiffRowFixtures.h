/*
 * Generates repeatable TIFF files through libtiff and reads them back through GDAL for comparison.
 * A FileSpec, usually built by chained Spec calls, describes the layout; sampleOf computes each
 * sample from it, storedBlock packs samples into strip or tile buffers, and writeTiff hands those
 * to libtiff. No sample is kept, because the same spec and position give the same value again.
 * gdalBand supplies reference pixels, while patchTag and cutFile alter a finished file in place.
 * Failures are thrown as std::runtime_error.
 */
#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFROWFIXTURES_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFROWFIXTURES_H

// TIFF files made with libtiff for the row iterators, GDAL's reading of them, and the byte
// surgery (patched tags, cut files) that makes damaged ones.

#include <gdal.h>
#include <cpl_error.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace TiffTest {

// What a generated file holds. Samples are pseudo-random, or smooth for lossy coding, and the
// same for every run.
struct FileSpec {
    int width = 77;
    int height = 53;
    int bits = 8;
    int samples = 1;
    int photometric = PHOTOMETRIC_MINISBLACK;
    int planar = PLANARCONFIG_CONTIG;
    int compression = COMPRESSION_NONE;
    // Used only when tileWidth is 0. The last strip may be shorter: 53 rows in strips of 16 make
    // 16, 16, 16 and 5.
    int rowsPerStrip = 16; // strips
    int tileWidth = 0;     // tiles when not 0
    // Must be above 0 whenever tileWidth is, because writeTiff steps down the image by it.
    int tileLength = 0;
    // Extra samples are also counted in `samples`: RGB with alpha has 4 samples and one entry
    // here.
    std::vector<std::uint16_t> extras;
    int sampleFormat = SAMPLEFORMAT_UINT;
    int fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t group3Options = 0;
    int orientation = ORIENTATION_TOPLEFT;
    bool darkFirstEntry = true; // a 1-bit palette: entry 0 black, entry 1 white; else the reverse
    bool smooth = false;        // runs and gradients instead of noise
    bool ifdFirst = false;      // the directory before the image data, so that cutting the file cuts strips
    // Feeds the noise, the 1-bit runs and the palette colours; the smooth gradients of wider
    // samples do not depend on it.
    std::uint32_t seed = 1;
};

// A file description built up by name.
struct Spec : FileSpec {
    // Spec adds no data members, so copying one into a plain FileSpec loses nothing. Each setter
    // returns the object itself, and a later call overrides an earlier one.
    Spec(int bitsPerSample, int samplesPerPixel, int photometricInterpretation)
    {
        bits = bitsPerSample;
        samples = samplesPerPixel;
        photometric = photometricInterpretation;
    }
    Spec& coded(int c) { compression = c; return *this; }
    Spec& lzw() { return coded(COMPRESSION_LZW); }
    Spec& deflate() { return coded(COMPRESSION_ADOBE_DEFLATE); }
    Spec& packBits() { return coded(COMPRESSION_PACKBITS); }
    // Noise would not survive lossy coding closely enough to compare, so this also switches to
    // smooth samples. Choosing another coding afterwards leaves them smooth.
    Spec& jpeg() { smooth = true; return coded(COMPRESSION_JPEG); }
    Spec& planes() { planar = PLANARCONFIG_SEPARATE; return *this; }
    Spec& strips(int rows) { rowsPerStrip = rows; return *this; }
    Spec& tiles(int w, int l) { tileWidth = w; tileLength = l; return *this; }
    Spec& sized(int w, int h) { width = w; height = h; return *this; }
    Spec& extra(std::vector<std::uint16_t> kinds) { extras = std::move(kinds); return *this; }
    Spec& format(int f) { sampleFormat = f; return *this; }
    Spec& lsbFirst() { fillOrder = FILLORDER_LSB2MSB; return *this; }
    // The options tag is written only for Group 3 coding, so both are set together.
    Spec& g3(std::uint32_t options) { group3Options = options; return coded(COMPRESSION_CCITTFAX3); }
    Spec& lightFirst() { darkFirstEntry = false; return *this; }
    Spec& oriented(int o) { orientation = o; return *this; }
    Spec& runs() { smooth = true; return *this; }
    Spec& directoryFirst() { ifdFirst = true; return *this; }
};

// Scrambles a 32-bit number with shifts and odd multipliers, wrapping on overflow. Each step can
// be undone, so different inputs give different results, and neighbouring pixels get unrelated
// values.
inline std::uint32_t mix(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// The raw sample s of pixel (x, y) as the file stores it (float bits for floating point).
inline std::uint32_t sampleOf(FileSpec const& f, int x, int y, int s)
{
    // Smooth 1-bit samples are constant over blocks of 7 x 3 pixels, so runs cross byte borders;
    // the shift by 31 keeps one bit. Other smooth samples rise by 3 a column, 2 a row and 40 a
    // sample: pixel (10, 5), sample 1 gives 30 + 10 + 40 = 80. The mask at the end makes them
    // wrap, so 332 becomes 76 in 8 bits.
    std::uint32_t h;
    if (f.smooth && f.bits == 1)
        h = mix(f.seed * 131u + std::uint32_t(x / 7) * 977u + std::uint32_t(y / 3) * 7919u) >> 31;
    else if (f.smooth)
        h = std::uint32_t(x * 3 + y * 2 + s * 40);
    else
        h = mix(f.seed * 2654435761u ^ (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u) ^
                (std::uint32_t(s) * 83492791u));
    // Gives multiples of 1/16 from -625 to 625, which a float holds exactly, and never a NaN or
    // infinity, so values can be compared bit for bit.
    if (f.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        float const v = float(int(h % 20001u) - 10000) / 16.0f;
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bits;
    }
    // Shifting a 32-bit one by 32 is undefined, so full-width samples skip the mask.
    return f.bits >= 32 ? h : h & ((1u << f.bits) - 1u);
}

// Appends samples to a stored row: 8, 16 and 32 bits in the machine's order, as libtiff takes
// them; other widths packed most significant bit first.
class RowPacker {
public:
    RowPacker(std::vector<std::uint8_t>& out, int bits) : mOut(out), mBits(bits) {}
    void put(std::uint32_t v)
    {
        if (mBits == 8 || mBits == 16 || mBits == 32) {
            std::uint8_t bytes[4];
            if (mBits == 8)
                bytes[0] = std::uint8_t(v);
            else if (mBits == 16) {
                std::uint16_t const w = std::uint16_t(v);
                std::memcpy(bytes, &w, 2);
            } else
                std::memcpy(bytes, &v, 4);
            mOut.insert(mOut.end(), bytes, bytes + mBits / 8);
            return;
        }
        // Two 12-bit samples 0xABC and 0x123 become the bytes AB C1 23: the second starts in the
        // middle of a byte.
        for (int b = mBits - 1; b >= 0; --b) {
            // A new byte starts as zero, so only one bits need setting. After endRow the count is
            // 0 again, so the next bit opens a new byte and the spare low bits of the last one
            // stay zero.
            if (mUsed % 8 == 0)
                mOut.push_back(0);
            if ((v >> b) & 1u)
                mOut.back() = std::uint8_t(mOut.back() | (0x80u >> (mUsed % 8)));
            ++mUsed;
        }
    }
    // Rows start on a byte.
    void endRow() { mUsed = 0; }

private:
    // Borrowed: the vector must outlive the packer, which only appends to it.
    std::vector<std::uint8_t>& mOut;
    int mBits;
    // Bits written since the row began; counted only for the widths packed bit by bit.
    int mUsed = 0;
};

// The handlers are global to the process, so this silences libtiff and GDAL for everything run
// afterwards. Errors then show only in return values, which the callers have to test.
inline void quiet()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    CPLSetErrorHandler(CPLQuietErrorHandler);
}

// Stored rows y0 .. y0 + rows - 1, columns x0 .. x0 + columns - 1 of one plane (or all samples).
inline std::vector<std::uint8_t> storedBlock(FileSpec const& f, int plane, int x0, int y0, int columns, int rows)
{
    std::vector<std::uint8_t> out;
    RowPacker pack(out, f.bits);
    bool const separate = f.planar == PLANARCONFIG_SEPARATE;
    for (int y = y0; y < y0 + rows; ++y) {
        for (int x = x0; x < x0 + columns; ++x) {
            for (int s = 0; s < f.samples; ++s) {
                // With separate planes a row holds just the samples of `plane`; with interleaved
                // ones `plane` is ignored.
                if (separate && s != plane)
                    continue;
                // Edge tiles are full size, so their part outside the image is filled with zeros:
                // for 77 columns and 32-wide tiles, the third tile has zeros in columns 77 to 95.
                bool const inside = x < f.width && y < f.height;
                pack.put(inside ? sampleOf(f, x, y, s) : 0);
            }
        }
        pack.endRow();
    }
    return out;
}

inline void writeTiff(std::string const& path, FileSpec const& f)
{
    quiet();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        throw std::runtime_error("cannot create " + path);
    // TIFFSetField takes variable arguments and cannot convert them, so each value is cast to the
    // exact type libtiff reads for that tag.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(f.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(f.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(f.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(f.samples));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, std::uint16_t(f.sampleFormat));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(f.photometric));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(f.planar));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(f.compression));
    TIFFSetField(tif, TIFFTAG_FILLORDER, std::uint16_t(f.fillOrder));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(f.orientation));
    // The tags of a coding are known to libtiff only once that coding is selected, so these
    // settings must come after TIFFTAG_COMPRESSION.
    if (f.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, f.group3Options);
    // Stored YCbCr other than JPEG is written without subsampling: one Y, Cb and Cr per pixel.
    if (f.photometric == PHOTOMETRIC_YCBCR && f.compression != COMPRESSION_JPEG)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, std::uint16_t(1), std::uint16_t(1));
    // In RGB colour mode libtiff takes RGB samples and makes the stored YCbCr itself, so
    // storedBlock can hand over three full samples a pixel even though the stored chroma is
    // subsampled.
    if (f.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        if (f.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (!f.extras.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(f.extras.size()), f.extras.data());
    // The map is three runs of n entries, all reds, then greens, then blues. With 8 bits n is 256,
    // and the green of entry 5 is at 261.
    std::vector<std::uint16_t> map;
    if (f.photometric == PHOTOMETRIC_PALETTE) {
        std::size_t const n = std::size_t(1) << f.bits;
        map.resize(3 * n);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c)
                map[c * n + i] = std::uint16_t(mix(std::uint32_t(i * 3 + c) + f.seed));
        }
        // A 1-bit palette gets pure black and white in place of mixed colours, so that it is clear
        // which stored value is black.
        if (f.bits == 1) {
            std::uint16_t const first = f.darkFirstEntry ? 0 : 65535;
            for (int c = 0; c < 3; ++c) {
                map[c * n] = first;
                map[c * n + 1] = std::uint16_t(65535 - first);
            }
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    bool const tiled = f.tileWidth > 0;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(f.tileWidth));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(f.tileLength));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(f.rowsPerStrip));
    }
    if (f.ifdFirst) {
        // The order matters. Deferring leaves the offset and byte count arrays out for now, the
        // write check sets up the strips or tiles, and the directory is then written ahead of any
        // image data. Loading it again lets the blocks be appended after it.
        TIFFDeferStrileArrayWriting(tif);
        TIFFWriteCheck(tif, tiled ? 1 : 0, "writeTiff");
        TIFFWriteDirectory(tif);
        TIFFSetDirectory(tif, 0);
    }
    // Interleaved samples are written in one pass, separate planes in one pass for each sample.
    int const planes = f.planar == PLANARCONFIG_SEPARATE ? f.samples : 1;
    // After a failed write `ok` stays false and the short-circuit skips further writes, but the
    // code still reaches TIFFClose before it throws.
    bool ok = true;
    for (int p = 0; p < planes && ok; ++p) {
        if (tiled) {
            for (int y = 0; y < f.height; y += f.tileLength) {
                for (int x = 0; x < f.width; x += f.tileWidth) {
                    std::vector<std::uint8_t> block = storedBlock(f, p, x, y, f.tileWidth, f.tileLength);
                    ok = ok && TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, std::uint32_t(x), std::uint32_t(y), 0,
                                                                         std::uint16_t(p)),
                                                    block.data(), tmsize_t(block.size())) >= 0;
                }
            }
        } else {
            for (int y = 0; y < f.height; y += f.rowsPerStrip) {
                // Strips are not padded as tiles are: the last one holds only the rows left, 53 -
                // 48 = 5 with the defaults.
                int const rows = f.height - y < f.rowsPerStrip ? f.height - y : f.rowsPerStrip;
                std::vector<std::uint8_t> block = storedBlock(f, p, 0, y, f.width, rows);
                ok = ok && TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, std::uint32_t(y), std::uint16_t(p)),
                                                 block.data(), tmsize_t(block.size())) >= 0;
            }
        }
    }
    // The deferred arrays can be filled in only now that every block has its place, and it must
    // happen before the handle is closed.
    if (f.ifdFirst)
        ok = ok && TIFFForceStrileArrayWriting(tif) != 0;
    // For ordinary files this is where the directory is written, after the image data.
    TIFFClose(tif);
    if (!ok)
        throw std::runtime_error("libtiff could not write " + path);
}

// GDAL's reading of a window of one band (1-based) as raw values of `type`.
inline std::vector<std::uint8_t> gdalBand(std::string const& path, int band, GDALDataType type, int x0 = 0,
                                          int y0 = 0, int columns = -1, int rows = -1)
{
    quiet();
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        throw std::runtime_error("GDAL cannot open " + path);
    // The default size is the whole image, so it goes only with x0 and y0 of 0.
    if (columns < 0)
        columns = GDALGetRasterXSize(ds);
    if (rows < 0)
        rows = GDALGetRasterYSize(ds);
    // GDAL converts to `type` and clamps what does not fit: 300 read as GDT_Byte gives 255. For
    // raw values the type must hold the band's full range.
    int const size = GDALGetDataTypeSizeBytes(type);
    std::vector<std::uint8_t> out(std::size_t(columns) * rows * size);
    // Spacings of 0 mean tightly packed values, so rows follow one another without padding.
    CPLErr const err = GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, x0, y0, columns, rows, out.data(), columns,
                                    rows, type, 0, 0);
    // The dataset is closed before the error is looked at, so a failed read does not leave it
    // open.
    GDALClose(ds);
    if (err != CE_None)
        throw std::runtime_error("GDAL cannot read " + path);
    return out;
}

// This counts bands as GDAL sees them: a palette image has one, interleaved RGB three.
inline int gdalBandCount(std::string const& path)
{
    quiet();
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        throw std::runtime_error("GDAL cannot open " + path);
    int const n = GDALGetRasterCount(ds);
    GDALClose(ds);
    return n;
}

// Little-endian classic TIFF: the first directory's entry for `tag` gets `value` (a single SHORT
// or LONG; a SHORT entry becomes LONG for a value past 16 bits).
inline void patchTag(std::string const& path, std::uint16_t tag, std::uint32_t value)
{
    // Opened for update, so the rest of the file stays as it is. Numbers are copied in the
    // machine's order, so the machine has to be little-endian like the file.
    FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr)
        throw std::runtime_error("cannot open " + path);
    auto readAt = [&](long at, void* to, std::size_t n) {
        if (std::fseek(file, at, SEEK_SET) != 0 || std::fread(to, 1, n, file) != n)
            throw std::runtime_error("cannot read " + path);
    };
    std::uint8_t header[8];
    readAt(0, header, 8);
    // BigTIFF has 43 here and other entry sizes, so it is turned away as well.
    if (header[0] != 'I' || header[2] != 42)
        throw std::runtime_error("not a little-endian classic TIFF: " + path);
    std::uint32_t ifd;
    std::memcpy(&ifd, header + 4, 4);
    std::uint16_t count;
    readAt(long(ifd), &count, 2);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t entry[12];
        // Two bytes of count come before entries of 12 bytes. With the directory at 8, entry 3
        // starts at 8 + 2 + 36 = 46: tag at 46, type at 48, count at 50, value at 54.
        long const at = long(ifd) + 2 + 12 * i;
        readAt(at, entry, 12);
        std::uint16_t entryTag;
        std::uint16_t type;
        std::memcpy(&entryTag, entry, 2);
        std::memcpy(&type, entry + 2, 2);
        if (entryTag != tag)
            continue;
        std::uint8_t bytes[4] = {};
        // A SHORT ends at 65535, so a value such as 70000 needs the entry's type rewritten too;
        // its count stays as it was.
        if (type == TIFF_SHORT && value > 0xFFFFu) {
            std::uint16_t const wide = TIFF_LONG;
            std::fseek(file, at + 2, SEEK_SET);
            std::fwrite(&wide, 2, 1, file);
            type = TIFF_LONG;
        }
        // A SHORT takes the first two of the four value bytes; the other two are written as zero.
        if (type == TIFF_SHORT) {
            std::uint16_t const v = std::uint16_t(value);
            std::memcpy(bytes, &v, 2);
        } else {
            std::memcpy(bytes, &value, 4);
        }
        // A single value sits in the entry itself. For an array these four bytes are the offset of
        // the data instead, so patching such a tag would move the pointer, not an element.
        std::fseek(file, at + 8, SEEK_SET);
        std::fwrite(bytes, 1, 4, file);
        std::fclose(file);
        return;
    }
    std::fclose(file);
    throw std::runtime_error("no such tag in " + path);
}

// The directory is not adjusted, so it still names the old offsets and lengths. A size beyond the
// end would lengthen the file with zeros.
inline void cutFile(std::string const& path, std::uint64_t bytes)
{
    if (truncate(path.c_str(), off_t(bytes)) != 0)
        throw std::runtime_error("cannot cut " + path);
}

// Where strip or tile `index` starts and how long it is recorded to be.
inline std::pair<std::uint64_t, std::uint64_t> strileOf(std::string const& path, std::uint32_t index)
{
    quiet();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        throw std::runtime_error("cannot open " + path);
    // These are the directory's numbers, not checked against the file's length, so they can point
    // past the end of a cut file. With separate planes the index runs through all blocks of the
    // first plane, then the next.
    std::pair<std::uint64_t, std::uint64_t> const at{TIFFGetStrileOffset(tif, index), TIFFGetStrileByteCount(tif, index)};
    TIFFClose(tif);
    return at;
}

} // namespace TiffTest

#endif
