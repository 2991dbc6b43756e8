/*
 * Turns stored TIFF rows into output pixels by settings fixed once: a factory checks the directory
 * layout, then records the sample width, the stride and offset within a pixel, the planes to read
 * and the table or inversion to apply. The caller passes one row per plane to convert(), which
 * picks a loop by kind and can fill an output row in pieces. finish() comes last and once per row,
 * since complementing twice would restore the stored values. Several loops also run with the
 * output laid over the stored row, so their direction and their order of reads and writes matter.
 */
#include "VellFormats/TIFF/TiffPixelConverter.h"

#include "Subsystems/PixelBlitter/OneBit.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>

namespace {

// Throws a pointer to a heap-allocated exception, so a handler must catch it by pointer.
[[noreturn]] void refuse(char const* who, char const* why)
{
    char message[200];
    // A longer text is cut to 199 characters and its terminating zero.
    std::snprintf(message, sizeof message, "%s: %s", who, why);
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                         Vell::FormatCodecException::kUnsupportedDataModel);
}

// Copies through memcpy because a byte pointer into a row need not be aligned for T.
template <class T>
inline T load(unsigned char const* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store(unsigned char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Moves count samples of T, each `stride` samples apart in src, next to each other into dst.
// Forward, so that dst may be src.
template <class T>
void extractSamples(unsigned char* dst, unsigned char const* src, std::size_t stride, int count)
{
    if (stride == 1) {
        // The two ranges may overlap without starting together, which memmove allows.
        if (dst != src)
            std::memmove(dst, src, std::size_t(count) * sizeof(T));
        return;
    }
    // The write position i * sizeof(T) never passes the read position i * step, so going forward
    // destroys no sample still to be read.
    std::size_t const step = stride * sizeof(T);
    for (int i = 0; i < count; ++i)
        store<T>(dst + std::size_t(i) * sizeof(T), load<T>(src + std::size_t(i) * step));
}

// The n-bit sample (n at most 16) that starts at `bit` of a row, most significant bit first.
// Reads only the bytes that hold it.
inline std::uint32_t sampleAt(unsigned char const* row, std::uint64_t bit, int n)
{
    unsigned char const* p = row + (bit >> 3);
    int const shift = int(bit & 7);
    // Bytes touched by the sample: at most 3, for 16 bits starting at bit 7 of a byte, so v cannot
    // overflow. With bit 13 and n 4, p is row + 1, shift is 5 and two bytes are read; the 16 bits
    // then move right by 16 - 5 - 4 = 7 and the mask keeps 4.
    int const bytes = (shift + n + 7) >> 3;
    std::uint32_t v = 0;
    for (int b = 0; b < bytes; ++b)
        v = (v << 8) | p[b];
    return (v >> (bytes * 8 - shift - n)) & ((1u << n) - 1u);
}

template <class T>
inline void putSample(unsigned char* dst, int i, std::uint32_t v, unsigned char const* table)
{
    // Only byte output looks at the table, so callers unpacking to wider samples may pass null;
    // there the value is zero-extended, not scaled.
    if constexpr (sizeof(T) == 1)
        dst[i] = table[v];
    else
        store<T>(dst + std::size_t(i) * sizeof(T), static_cast<T>(v));
}

// Unpacks count n-bit samples into T (through `table` for bytes). dst may be the packed row
// itself: pixels that take less room stored than unpacked are done from the last backwards,
// the others forwards, so that no sample is overwritten before it is read.
template <class T>
void unpackSamples(unsigned char* dst, unsigned char const* src, std::uint64_t firstBit, std::uint64_t strideBits,
                   int n, int count, unsigned char const* table)
{
    // Two cases for bytes: one 4-bit sample per pixel has a stride of 4 bits, so pixel i grows
    // from byte i / 2 to byte i and must go last to first. Three such samples per pixel have a
    // stride of 12, where each write ends before the next pixel's stored bits begin.
    if (strideBits < 8 * sizeof(T)) {
        for (int i = count - 1; i >= 0; --i)
            putSample<T>(dst, i, sampleAt(src, firstBit + std::uint64_t(i) * strideBits, n), table);
    } else {
        for (int i = 0; i < count; ++i)
            putSample<T>(dst, i, sampleAt(src, firstBit + std::uint64_t(i) * strideBits, n), table);
    }
}

// The __restrict pointers promise that the rows do not overlap; convert() sends a row widened onto
// itself to widenRgbInPlace() instead.
void widenRgb(unsigned char* __restrict dst, unsigned char const* __restrict src, int count)
{
    for (int i = 0; i < count; ++i) {
        dst[4 * i] = src[3 * i];
        dst[4 * i + 1] = src[3 * i + 1];
        dst[4 * i + 2] = src[3 * i + 2];
        dst[4 * i + 3] = 255;
    }
}

// R, G, B and A (255 without `a`) of pixels `stride` bytes apart. Forward: with a stride of 4 or
// more dst may be the source row.
void gatherRgba(unsigned char* dst, unsigned char const* r, unsigned char const* g, unsigned char const* b,
                unsigned char const* a, std::size_t stride, int count)
{
    for (int i = 0; i < count; ++i) {
        std::size_t const s = std::size_t(i) * stride;
        // All four samples are read before the first write, because in place the writes land on
        // this very pixel when the stride is 4.
        unsigned char const pr = r[s];
        unsigned char const pg = g[s];
        unsigned char const pb = b[s];
        unsigned char const pa = a != nullptr ? a[s] : 255;
        dst[4 * i] = pr;
        dst[4 * i + 1] = pg;
        dst[4 * i + 2] = pb;
        dst[4 * i + 3] = pa;
    }
}

// Inks to colour with libtiff's RGBA arithmetic (truncating), A 255.
void cmykToRgba(unsigned char* dst, unsigned char const* c, unsigned char const* m, unsigned char const* y,
                unsigned char const* k, std::size_t stride, int count)
{
    for (int i = 0; i < count; ++i) {
        std::size_t const s = std::size_t(i) * stride;
        // What black leaves of full white, then reduced by each ink: k 55 leaves 200, and c 100
        // makes red 200 * 155 / 255 = 121. The inks are read before anything is written, as dst
        // may be the source row.
        unsigned const white = 255u - k[s];
        unsigned const pc = c[s];
        unsigned const pm = m[s];
        unsigned const py = y[s];
        dst[4 * i] = static_cast<unsigned char>(white * (255u - pc) / 255u);
        dst[4 * i + 1] = static_cast<unsigned char>(white * (255u - pm) / 255u);
        dst[4 * i + 2] = static_cast<unsigned char>(white * (255u - py) / 255u);
        dst[4 * i + 3] = 255;
    }
}

// libtiff packs a raster word as R | G << 8 | B << 16 | A << 24.
void rasterToRgba(unsigned char* dst, unsigned char const* src, int count)
{
    // On a little-endian machine that word already lies in memory as R, G, B, A, so the bytes only
    // need moving; otherwise each word is taken apart.
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        if (dst != src)
            std::memmove(dst, src, std::size_t(count) * 4);
    } else {
        for (int i = 0; i < count; ++i) {
            std::uint32_t const w = load<std::uint32_t>(src + 4 * std::size_t(i));
            dst[4 * i] = static_cast<unsigned char>(TIFFGetR(w));
            dst[4 * i + 1] = static_cast<unsigned char>(TIFFGetG(w));
            dst[4 * i + 2] = static_cast<unsigned char>(TIFFGetB(w));
            dst[4 * i + 3] = static_cast<unsigned char>(TIFFGetA(w));
        }
    }
}

} // namespace

// Separate planes give one row per wanted sample, in the order of `samples`, with neighbouring
// pixels one sample apart. Interleaved samples share a single row, so `samples` is ignored and the
// pixel's sample count becomes the stride. `count` must not exceed kMaxPlanes.
void TiffPixelConverter::readPlanes(TiffDirectoryLayout const& layout, int count, int const* samples)
{
    if (layout.separatePlanes()) {
        mPlaneCount = count;
        for (int i = 0; i < count; ++i)
            mPlanes[i] = static_cast<std::uint16_t>(samples[i]);
        mStride = 1;
    } else {
        mPlaneCount = 1;
        mStride = layout.samplesPerPixel;
    }
}

TiffPixelConverter TiffPixelConverter::band(TiffDirectoryLayout const& layout, int band, int containerBits,
                                            char const* who)
{
    int const bits = layout.bitsPerSample;
    if (band < 0 || band >= layout.samplesPerPixel)
        refuse(who, "no such band");
    // 32-bit samples are copied whole, with no unpacking path, hence the exact match; the narrower
    // limits also keep sampleAt() within its 16 bits.
    if (bits < 1 || bits > containerBits || (containerBits == 32 && bits != 32))
        refuse(who, "samples do not fit the row layout");
    TiffPixelConverter c;
    c.mKind = containerBits == 8 ? kSample8 : containerBits == 16 ? kSample16 : kSample32;
    c.mBits = bits;
    c.readPlanes(layout, 1, &band);
    // A separate plane holds nothing but this band, so its sample is at index 0 there.
    c.mOffset = layout.separatePlanes() ? 0 : band;
    if (c.mKind == kSample8) {
        // Below 8 bits the table inverts within the sample's own range: a 4-bit 3 becomes 12,
        // where a byte complement would give 252. Full 8-bit samples have the byte's range, so
        // finish() can complement them.
        bool const minIsWhite = layout.photometric == PHOTOMETRIC_MINISWHITE;
        if (bits < 8) {
            int const top = (1 << bits) - 1;
            c.mUseTable = true;
            for (int v = 0; v <= top; ++v)
                c.mTable[v] = static_cast<unsigned char>(minIsWhite ? top - v : v);
        } else {
            c.mInvert = minIsWhite;
        }
    }
    return c;
}

TiffPixelConverter TiffPixelConverter::lookup(TiffDirectoryLayout const& layout, int bits, char const* who)
{
    if ((bits != 2 && bits != 4) || bits != layout.bitsPerSample)
        refuse(who, "samples are not of 2 or 4 bits");
    TiffPixelConverter c;
    c.mKind = kSample8;
    c.mBits = bits;
    // Only the first sample of each pixel is shown; further ones are stepped over by the stride.
    int const first = 0;
    c.readPlanes(layout, 1, &first);
    c.mUseTable = true;
    int const top = (1 << bits) - 1;
    bool const palette = layout.photometric == PHOTOMETRIC_PALETTE;
    bool const minIsWhite = layout.photometric == PHOTOMETRIC_MINISWHITE;
    for (int v = 0; v <= top; ++v) {
        // Exact for 2 and 4 bits: 255 is a multiple of 3 and of 15.
        int const level = palette ? v : v * 255 / top;
        // A 2-bit gray 1 becomes 85, or 170 when min is white; a 4-bit 1 becomes 17 or 238.
        c.mTable[v] = static_cast<unsigned char>(minIsWhite ? 255 - level : level);
    }
    return c;
}

TiffPixelConverter TiffPixelConverter::bilevel(TiffDirectoryLayout const& layout, char const* who)
{
    if (layout.bitsPerSample != 1 || layout.samplesPerPixel != 1)
        refuse(who, "not one 1-bit sample per pixel");
    TiffPixelConverter c;
    c.mKind = kBilevel;
    c.mBits = 1;
    // convert() copies the bits as stored; the complement is left to finish().
    c.mInvert = layout.invertsBilevel();
    return c;
}

namespace {

bool isRgb(TiffDirectoryLayout const& layout)
{
    return layout.photometric == PHOTOMETRIC_RGB && layout.colourSamples() >= 3;
}

bool isCmyk(TiffDirectoryLayout const& layout)
{
    return layout.photometric == PHOTOMETRIC_SEPARATED && layout.inkSet == INKSET_CMYK && layout.colourSamples() == 4;
}

} // namespace

bool TiffPixelConverter::convertsColour(TiffDirectoryLayout const& layout)
{
    return layout.bitsPerSample == 8 && (isRgb(layout) || isCmyk(layout));
}

TiffPixelConverter TiffPixelConverter::colour(TiffDirectoryLayout const& layout, char const* who)
{
    if (!convertsColour(layout))
        refuse(who, "not 8-bit RGB or CMYK with its samples in the pixel");
    TiffPixelConverter c;
    c.mKind = kColour;
    c.mBits = 8;
    if (isRgb(layout)) {
        c.mAlpha = layout.alphaSample();
        // Without alpha the last entry is -1, and the count of 3 passed below keeps it from being
        // stored as a plane number.
        int const samples[4] = {0, 1, 2, c.mAlpha};
        c.readPlanes(layout, c.mAlpha >= 0 ? 4 : 3, samples);
    } else {
        c.mCmyk = true;
        int const samples[4] = {0, 1, 2, 3};
        c.readPlanes(layout, 4, samples);
    }
    return c;
}

TiffPixelConverter TiffPixelConverter::raster()
{
    TiffPixelConverter c;
    c.mKind = kRaster;
    c.mBits = 32;
    return c;
}

// Packed pixels round up to whole bytes, so 9 bilevel pixels take 2.
std::int64_t TiffPixelConverter::outputBytes(std::int64_t pixels) const
{
    switch (mKind) {
    case kBilevel:
        return (pixels + 7) / 8;
    case kSample8:
        return pixels;
    case kSample16:
        return pixels * 2;
    default:
        return pixels * 4;
    }
}

std::uint64_t TiffPixelConverter::storedBytes(std::uint64_t pixels) const
{
    if (mKind == kRaster)
        return pixels * 4;
    // Rounds the row's bits up: 5 pixels of three 4-bit samples are 60 bits, hence 8 bytes.
    return (pixels * std::uint64_t(mStride) * std::uint64_t(mBits) + 7) / 8;
}

void TiffPixelConverter::convert(unsigned char* out, int outPixel, unsigned char const* const* rows, int first,
                                 int count) const
{
    if (count <= 0)
        return;
    std::size_t const stride = std::size_t(mStride);
    // Counted in samples, not bytes: pixel 10 of a 4-sample row with offset 2 gives 42, which is
    // byte 84 for 16-bit samples and bit 504 for 12-bit ones.
    std::size_t const sample = std::size_t(first) * stride + std::size_t(mOffset);
    switch (mKind) {
    case kBilevel:
        // With the same row and both positions 0 the bits are already where they belong.
        if (out != rows[0] || first != 0 || outPixel != 0)
            OneBit::copy(out, outPixel, rows[0], first, count);
        return;
    case kSample8:
        if (mUseTable)
            unpackSamples<std::uint8_t>(out + outPixel, rows[0], std::uint64_t(sample) * mBits,
                                        std::uint64_t(stride) * mBits, mBits, count, mTable);
        else
            extractSamples<std::uint8_t>(out + outPixel, rows[0] + sample, stride, count);
        return;
    case kSample16:
        if (mBits != 16)
            unpackSamples<std::uint16_t>(out + std::size_t(outPixel) * 2, rows[0], std::uint64_t(sample) * mBits,
                                         std::uint64_t(stride) * mBits, mBits, count, nullptr);
        else
            extractSamples<std::uint16_t>(out + std::size_t(outPixel) * 2, rows[0] + sample * 2, stride, count);
        return;
    case kSample32:
        extractSamples<std::uint32_t>(out + std::size_t(outPixel) * 4, rows[0] + sample * 4, stride, count);
        return;
    case kRaster:
        rasterToRgba(out + std::size_t(outPixel) * 4, rows[0] + std::size_t(first) * 4, count);
        return;
    case kColour:
        break;
    }

    unsigned char* const dst = out + std::size_t(outPixel) * 4;
    unsigned char const* c[4];
    if (mPlaneCount > 1) {
        for (int i = 0; i < mPlaneCount; ++i)
            c[i] = rows[i] + first;
        // A null alpha pointer makes gatherRgba() write 255.
        if (mPlaneCount == 3)
            c[3] = nullptr;
    } else {
        unsigned char const* const pixel = rows[0] + std::size_t(first) * stride;
        // Three-byte pixels grow, so a forward loop in place would put pixel 0's alpha over pixel
        // 1's red.
        if (!mCmyk && stride == 3) {
            if (dst == pixel)
                widenRgbInPlace(dst, std::size_t(count));
            else
                widenRgb(dst, pixel, count);
            return;
        }
        // Stored pixels already have the output layout.
        if (!mCmyk && stride == 4 && mAlpha == 3) {
            if (dst != pixel)
                std::memmove(dst, pixel, std::size_t(count) * 4);
            return;
        }
        for (int i = 0; i < 3; ++i)
            c[i] = pixel + i;
        c[3] = mCmyk ? pixel + 3 : mAlpha >= 0 ? pixel + mAlpha : nullptr;
    }
    if (mCmyk)
        cmykToRgba(dst, c[0], c[1], c[2], c[3], mPlaneCount > 1 ? 1 : stride, count);
    else
        gatherRgba(dst, c[0], c[1], c[2], c[3], mPlaneCount > 1 ? 1 : stride, count);
}

// Covers the row from its first byte, so it must follow the last convert() call. Whole bytes are
// complemented: for 10 bilevel pixels that is 2 bytes, including the 6 bits past the last pixel.
void TiffPixelConverter::finish(unsigned char* out, int count) const
{
    if (!mInvert || count <= 0)
        return;
    invertBytes(out, std::size_t(outputBytes(count)));
}

void TiffPixelConverter::invertBytes(unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(~bytes[i]);
}

// From the last pixel backwards, a word at a time: pixel i is read from 3i .. 3i + 3 (the byte
// after it is inside the widened row and masked away) and written at 4i, past every pixel not yet
// read.
void TiffPixelConverter::widenRgbInPlace(unsigned char* bytes, std::size_t count)
{
    // Building the masks from bytes puts alpha in the fourth byte in either byte order.
    static constexpr unsigned char kColourBytes[4] = {255, 255, 255, 0};
    static constexpr unsigned char kOpaqueBytes[4] = {0, 0, 0, 255};
    std::uint32_t colour;
    std::uint32_t opaque;
    std::memcpy(&colour, kColourBytes, sizeof colour);
    std::memcpy(&opaque, kOpaqueBytes, sizeof opaque);
    // `bytes` must have room for 4 * count bytes. Pixel 1 is read from bytes 3 to 6 and written to
    // 4 to 7, leaving pixel 0 intact.
    for (std::size_t i = count; i-- > 0;) {
        std::uint32_t pixel;
        std::memcpy(&pixel, bytes + 3 * i, sizeof pixel);
        pixel = (pixel & colour) | opaque;
        std::memcpy(bytes + 4 * i, &pixel, sizeof pixel);
    }
}
