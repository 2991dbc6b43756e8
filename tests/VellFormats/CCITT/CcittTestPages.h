/*
 * Makes repeatable black-and-white pages, turns texts of bits into bytes, and wraps the libtiff
 * calls that write and read TIFF files. The page generators draw into a Page with numbers from a
 * seeded Random, so a given size and seed give the same page each time. The same packed rows go to
 * the coder and to libtiff without conversion, since the files are set up for 0 as white. The
 * libtiff helpers close the file and throw when a strip fails, so a broken reference file cannot
 * pass for a coder result.
 */
#ifndef VELL_TESTS_VELLFORMATS_CCITT_CCITTTESTPAGES_H
#define VELL_TESTS_VELLFORMATS_CCITT_CCITTTESTPAGES_H

// Test pages for the fax coder and the libtiff calls that make and read the reference files.

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace CcittTest {

// A bilevel page, rows packed eight pixels to a byte, first pixel in the top bit, 1 black.
struct Page {
    int width = 0;
    int height = 0;
    // Each row starts on a new byte: 1001 pixels take (1001 + 7) / 8 = 126 bytes, the last 7 bits
    // unused and left at 0.
    int rowBytes = 0;
    std::vector<std::uint8_t> bits;

    Page() = default;
    // `bits` is sized from rowBytes, which works because members are initialised in the order they
    // are declared. rowBytes must stay ahead of it.
    Page(int w, int h) : width(w), height(h), rowBytes((w + 7) / 8), bits(static_cast<std::size_t>(rowBytes) * h, 0) {}

    // No range check here: y must lie between 0 and height - 1.
    std::uint8_t* row(int y) { return bits.data() + static_cast<std::size_t>(y) * rowBytes; }
    std::uint8_t const* row(int y) const { return bits.data() + static_cast<std::size_t>(y) * rowBytes; }
    // Pixels off the page are ignored, which lets the drawing code run over the edges. For x = 10
    // the byte is 1 and the mask 0x80 >> 2 = 0x20.
    void set(int x, int y)
    {
        if (x >= 0 && x < width && y >= 0 && y < height)
            row(y)[x >> 3] = static_cast<std::uint8_t>(row(y)[x >> 3] | (0x80u >> (x & 7)));
    }
    void clear(int x, int y)
    {
        if (x >= 0 && x < width && y >= 0 && y < height)
            row(y)[x >> 3] = static_cast<std::uint8_t>(row(y)[x >> 3] & ~(0x80u >> (x & 7)));
    }
    // x1 and y1 are not included, so a rectangle with x1 <= x0 or y1 <= y0 draws nothing.
    void fill(int x0, int y0, int x1, int y1, bool black)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                black ? set(x, y) : clear(x, y);
    }
    // The page's rows y0 .. y0 + count - 1 as one block.
    std::vector<std::uint8_t> rows(int y0, int count) const
    {
        // A copy, so callers may hand it to interfaces that want writable data. Nothing is
        // clipped: y0 + count must not pass the height, and callers shorten the last strip
        // themselves.
        return std::vector<std::uint8_t>(row(y0), row(y0) + static_cast<std::size_t>(count) * rowBytes);
    }
};

// A xorshift generator on 32 bits. Being written out here, it gives the same pages with any
// standard library. Each page depends on the order and number of draws, so an extra draw changes
// everything drawn after it.
class Random {
public:
    // Multiplying spreads neighbouring seeds apart. The added 1 makes seed 0 start from 1, since a
    // xorshift state of 0 would give zeros for ever.
    explicit Random(std::uint32_t seed) : mState(seed * 2654435761u + 1u) {}
    std::uint32_t next()
    {
        mState ^= mState << 13;
        mState ^= mState >> 17;
        mState ^= mState << 5;
        return mState;
    }
    // n must be at least 1, because the remainder by zero is undefined. The result runs from 0 to
    // n - 1.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    // Both ends are included: between(2, 4) is 2 + below(3), so 2, 3 or 4.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }

private:
    std::uint32_t mState;
};

// A glyph of a few strokes in the cell, in `black` (false inside inverted blocks).
inline void drawGlyph(Page& page, Random& rng, int x, int y, int w, int h, bool black)
{
    // Stroke thickness grows with the height and is at least one pixel: a height of 31 gives 4.
    int const t = h / 9 + 1;
    // The same stroke may be drawn more than once, so a glyph can have fewer visible strokes than
    // this.
    int const strokes = rng.between(2, 4);
    for (int s = 0; s < strokes; ++s) {
        switch (rng.below(6)) {
        case 0: page.fill(x, y, x + t, y + h, black); break;                       // left stem
        case 1: page.fill(x + w - t, y, x + w, y + h, black); break;               // right stem
        case 2: page.fill(x, y, x + w, y + t, black); break;                       // top bar
        case 3: page.fill(x, y + h / 2, x + w, y + h / 2 + t, black); break;       // middle bar
        case 4: page.fill(x, y + h - t, x + w, y + h, black); break;               // bottom bar
        default:                                                                   // diagonal
            // Each row moves the stroke right in proportion, from x towards x + w. With w = 6 and
            // h = 12 it shifts by one pixel every two rows. Near the bottom it can stick out of
            // the cell by up to its thickness.
            for (int i = 0; i < h; ++i)
                page.fill(x + i * w / h, y + i, x + i * w / h + t, y + i + 1, black);
        }
    }
}

// Fills the line with words of one to nine glyphs. The limit x1 is tested before a glyph is drawn,
// so the last one can reach beyond it. h must be at least 1 for the random gap between words.
inline void drawTextLine(Page& page, Random& rng, int x0, int x1, int y, int h, bool black)
{
    int x = x0;
    while (x < x1) {
        int const letters = rng.between(1, 9);
        for (int i = 0; i < letters && x < x1; ++i) {
            // Widths run from 4 to 8 tenths of the height: 8 to 16 pixels for a height of 20.
            int const w = h * rng.between(4, 8) / 10;
            drawGlyph(page, rng, x, y, w, h, black);
            // The extra 1 keeps x moving even for tiny glyphs, so the loop comes to an end.
            x += w + h / 6 + 1;
        }
        x += h / 2 + rng.below(h);
    }
}

// Text lines, rules, boxes, inverted blocks, a table and a dithered picture over white margins.
inline Page makeDocumentPage(int width, int height, std::uint32_t seed)
{
    // Starts all white, and later shapes are drawn over earlier ones. Sizes follow from the page:
    // at 2480 by 3508 the margin is 206, the content starts at row 219, and the line unit below is
    // 42.
    Page page(width, height);
    Random rng(seed);
    int const margin = width / 12;
    int y = height / 16;
    // A black band down the left edge on the first rows: rows that start black.
    page.fill(0, 0, width / 40 + 1, height / 20, true);
    // Each choice moves y down by at least line / 2, which is 2 or more, so the loop ends. A block
    // begun near the end may run further down; the page clips it.
    while (y < height - height / 16) {
        int const line = height / 90 + 4;
        // Values 5 to 11 fall to the default, so 7 of 12 picks are plain text.
        switch (rng.below(12)) {
        case 0: // a rule, sometimes across the whole page
            if (rng.below(2) == 0)
                page.fill(0, y, width, y + rng.between(1, 6), true);
            else
                page.fill(margin, y, width - margin, y + rng.between(1, 4), true);
            y += line / 2;
            break;
        case 1: { // an inverted block with white text
            int const h = line * rng.between(2, 4);
            // The block must be black before the text is drawn, because the text is made by
            // clearing pixels.
            page.fill(margin, y, width - margin, y + h, true);
            drawTextLine(page, rng, margin + line, width - margin - line, y + line / 2, line * 2 / 3, false);
            y += h + line;
            break;
        }
        case 2: { // a table: vertical rules and cells of text
            int const rows = rng.between(2, 5);
            int const columns = rng.between(2, 6);
            int const h = rows * line * 3 / 2;
            // Whole-number division may leave a few pixels over at the right, so the right edge
            // below is computed from columns * cw and not from the page width.
            int const cw = (width - 2 * margin) / columns;
            for (int c = 0; c <= columns; ++c)
                page.fill(margin + c * cw, y, margin + c * cw + 2, y + h, true);
            // One rule more than there are rows. The last, at r = rows, falls exactly on y + h,
            // and the 2 added to the right end closes the corner with the last vertical rule.
            for (int r = 0; r <= rows; ++r)
                page.fill(margin, y + r * line * 3 / 2, margin + columns * cw + 2, y + r * line * 3 / 2 + 2, true);
            // The cell text uses the same expression r * line * 3 / 2 as the rules, so both round
            // alike and the text stays between them. On narrow pages a cell may have no width
            // left, and then nothing is drawn.
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    drawTextLine(page, rng, margin + c * cw + 6, margin + (c + 1) * cw - 6,
                                 y + r * line * 3 / 2 + line / 4, line * 3 / 5, true);
            y += h + line;
            break;
        }
        case 3: { // a dithered picture: many short runs
            int const h = line * rng.between(2, 6);
            int const x0 = margin + rng.below(width / 3);
            int const x1 = x0 + width / 4;
            // The threshold rises from 0 at the left to 10 at the right, so the picture darkens
            // across. As 7 and 11 share no factor, any 11 neighbouring pixels of a row give each
            // remainder once; halfway, with threshold 5, five in 11 are black. About one in 50 of
            // the rest is set at random to break the pattern. With no columns the loop never
            // reaches the division.
            for (int yy = y; yy < y + h && yy < height; ++yy)
                for (int x = x0; x < x1 && x < width; ++x)
                    if (((x * 7 + yy * 3) % 11) < (x - x0) * 11 / (x1 - x0) || rng.below(50) == 0)
                        page.set(x, yy);
            y += h + line;
            break;
        }
        case 4: // blank space
            y += line * rng.between(2, 8);
            break;
        default:
            drawTextLine(page, rng, margin, width - margin, y, line * 3 / 4, true);
            y += line + line / 2;
        }
    }
    // Black to the right edge on the last rows: rows that end black.
    page.fill(width - width / 30 - 1, height - height / 30, width, height, true);
    // The closing block has height / 30 rows, so pages under 30 rows high end without it; the
    // opening band likewise needs 20 rows.
    return page;
}

// Random pixels: the hardest content for the coder, every run short.
inline Page makeNoisePage(int width, int height, std::uint32_t seed, int blackPercent)
{
    // One draw per pixel in row order. A blackPercent of 0 leaves the page white and 100 makes it
    // all black.
    Page page(width, height);
    Random rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (rng.below(100) < blackPercent)
                page.set(x, y);
    return page;
}

// Packs a text of '0' and '1' (spaces ignored) first bit in the top bit of each byte, the last
// byte filled with zeros.
inline std::vector<std::uint8_t> bytesFromBits(std::string const& text)
{
    std::vector<std::uint8_t> bytes;
    // Counts accepted digits only, so separators in the text do not shift the bits.
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        // A new byte is opened when its first bit arrives, so an empty text gives no bytes and a
        // full last byte gets no extra one. EOL alone, 12 bits, becomes 0x00 0x10.
        if (n % 8 == 0)
            bytes.push_back(0);
        if (c == '1')
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0x80u >> (n % 8)));
        ++n;
    }
    return bytes;
}

// Codes of T.4, as bits.
namespace T4Codes {
// Eleven zeros and a one: valid run codes never produce so many zeros in a row, which lets a
// decoder find the next row by it.
inline std::string const EOL = "000000000001";
// Codes up to 63 are terminating codes; those from 64 on are make-up codes and need a terminating
// code after them.
inline std::string const W0 = "00110101", W1 = "000111", W2 = "0111", W3 = "1000", W4 = "1011", W8 = "10011",
                         W10 = "00111", W16 = "101010", W40 = "00101001", W64 = "11011", W1728 = "010011011",
                         W2560 = "000000011111";
inline std::string const B0 = "0000110111", B2 = "11", B3 = "10", B5 = "0011", B7 = "00011", B8 = "000101",
                         B16 = "0000010111";
// PASS, H and the V codes are the two-dimensional modes. H is followed by two run codes, while a V
// code stands alone.
inline std::string const PASS = "0001", H = "001", V0 = "1", VL1 = "010", VL3 = "0000010", EXT = "0000001";
} // namespace T4Codes

// ------------------------------------------------------------------------------------------
// libtiff

inline void quietLibtiff()
{
    // The handlers belong to the whole process, not to one file. With them off, errors show only
    // in return values, so the helpers check those and throw.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

struct TiffCoding {
    std::uint16_t compression;   // COMPRESSION_CCITTRLE, _CCITTRLEW, _CCITTFAX3 or _CCITTFAX4
    std::uint32_t group3Options; // for COMPRESSION_CCITTFAX3
    std::uint16_t fillOrder;     // FILLORDER_MSB2LSB or FILLORDER_LSB2MSB
};

// Returns an open handle that the caller must close, also on the way to an exception.
inline TIFF* openForWriting(std::string const& path, int width, int height, TiffCoding const& coding, int rowsPerStrip)
{
    quietLibtiff();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        throw std::runtime_error("cannot create " + path);
    // TIFFSetField takes a variable argument list, so values need the exact type libtiff reads;
    // hence the casts.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Zero is white here, the same meaning as in Page, so rows pass through without inverting.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, coding.fillOrder);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The compression comes before the Group 3 options because libtiff knows that tag only once
    // the matching codec is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, coding.compression);
    if (coding.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, coding.group3Options);
    return tif;
}

// Writes the page compressed by libtiff.
inline void writeTiff(std::string const& path, Page const& page, TiffCoding const& coding, int rowsPerStrip)
{
    TIFF* tif = openForWriting(path, page.width, page.height, coding, rowsPerStrip);
    for (int y = 0; y < page.height; y += rowsPerStrip) {
        int const n = page.height - y < rowsPerStrip ? page.height - y : rowsPerStrip;
        // Works on a copy, as libtiff takes a writable buffer and the shared page must stay as it
        // is.
        std::vector<std::uint8_t> strip = page.rows(y, n);
        if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, static_cast<std::uint32_t>(y), 0), strip.data(),
                                  static_cast<tmsize_t>(strip.size())) < 0) {
            TIFFClose(tif);
            throw std::runtime_error("libtiff could not write " + path);
        }
    }
    TIFFClose(tif);
}

// Writes strips coded elsewhere as they are.
inline void writeRawTiff(std::string const& path, int width, int height, TiffCoding const& coding, int rowsPerStrip,
                         std::vector<std::vector<std::uint8_t>> const& strips)
{
    // The strips must already be in the fill order named by `coding`, since raw writing does not
    // convert them. Strip s is taken to hold the rows from s * rowsPerStrip on.
    TIFF* tif = openForWriting(path, width, height, coding, rowsPerStrip);
    for (std::size_t s = 0; s < strips.size(); ++s) {
        std::vector<std::uint8_t> data = strips[s];
        if (TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(s), data.data(), static_cast<tmsize_t>(data.size())) < 0) {
            TIFFClose(tif);
            throw std::runtime_error("libtiff could not write " + path);
        }
    }
    TIFFClose(tif);
}

// The coded strips as stored in the file.
inline std::vector<std::vector<std::uint8_t>> readRawStrips(std::string const& path)
{
    quietLibtiff();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        throw std::runtime_error("cannot open " + path);
    std::vector<std::vector<std::uint8_t>> strips;
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        // libtiff hands out a pointer to its own array of 64-bit sizes. It must not be freed and
        // is valid only while the file is open.
        uint64_t* counts = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(counts[s]));
        // Raw reading neither decodes nor reverses bits, so the data keeps the file's fill order
        // and the decoder must be told which one that is.
        if (TIFFReadRawStrip(tif, s, data.data(), static_cast<tmsize_t>(data.size())) < 0) {
            TIFFClose(tif);
            throw std::runtime_error("libtiff could not read a strip of " + path);
        }
        strips.push_back(std::move(data));
    }
    TIFFClose(tif);
    return strips;
}

// The page as libtiff decodes it.
inline Page readDecoded(std::string const& path)
{
    quietLibtiff();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        throw std::runtime_error("cannot open " + path);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted form yields a value even if the tag is absent, so the loop step is never left
    // at 0.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    Page page(static_cast<int>(width), static_cast<int>(height));
    for (std::uint32_t y = 0; y < height; y += rowsPerStrip) {
        std::uint32_t const n = height - y < rowsPerStrip ? height - y : rowsPerStrip;
        // Decodes straight into the page, whose packed rows have the layout libtiff uses for
        // one-bit, one-sample images. The size is cut for a short last strip, so nothing is
        // written past the page.
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), page.row(static_cast<int>(y)),
                                 static_cast<tmsize_t>(n) * page.rowBytes) < 0) {
            TIFFClose(tif);
            throw std::runtime_error("libtiff could not decode " + path);
        }
    }
    TIFFClose(tif);
    return page;
}

} // namespace CcittTest

#endif
