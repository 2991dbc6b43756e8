// Turns the stored samples of a TIFF row into the pixels of the library's row layouts.
#ifndef VELL_VELLFORMATS_TIFF_TIFFPIXELCONVERTER_H
#define VELL_VELLFORMATS_TIFF_TIFFPIXELCONVERTER_H

#include <cstddef>
#include <cstdint>

class TiffDirectoryLayout;

// Output layouts: packed 1-bit pixels (most significant bit first, 1 black); one sample of 8, 16 or
// 32 bits per pixel (16-bit samples in the machine's byte order, as libtiff delivers them); and
// colour pixels of 4 bytes R, G, B, A (A 255 without an alpha sample). The factories check that
// the directory can be served and throw a Vell::FormatCodecException (kUnsupportedDataModel,
// naming `who`) otherwise, so that no stored row can be read beyond its end.
class TiffPixelConverter {
public:
    enum Kind : std::int32_t {
        kBilevel = 0,
        kSample8 = 1,
        kSample16 = 2,
        kSample32 = 3,
        kColour = 4,
        kRaster = 5
    };
    static constexpr int kMaxPlanes = 4;

    // One sample of every pixel: sample `band`, or the band's own plane when planes are separate.
    // Samples narrower than the container are unpacked into it; in 8-bit containers a min-is-white
    // directory is inverted within the sample's range. 32-bit containers take 32-bit samples only.
    static TiffPixelConverter band(TiffDirectoryLayout const& layout, int band, int containerBits, char const* who);
    // A 2- or 4-bit sample per pixel through the display table: palette indices as they are, gray
    // levels scaled to 0..255 (inverted for min-is-white).
    static TiffPixelConverter lookup(TiffDirectoryLayout const& layout, int bits, char const* who);
    // One 1-bit sample per pixel, inverted where the directory needs it for 1 to be black.
    static TiffPixelConverter bilevel(TiffDirectoryLayout const& layout, char const* who);
    // 8-bit RGB with the alpha sample, or 8-bit CMYK converted as libtiff's RGBA interface does.
    static TiffPixelConverter colour(TiffDirectoryLayout const& layout, char const* who);
    // Whether colour() serves the directory.
    static bool convertsColour(TiffDirectoryLayout const& layout);
    // libtiff's RGBA raster words.
    static TiffPixelConverter raster();

    Kind kind() const { return mKind; }
    // The sample planes a stored row is read from: one per entry for separate planes, else plane 0.
    int planeCount() const { return mPlaneCount; }
    std::uint16_t plane(int i) const { return mPlanes[i]; }
    // Bytes of `pixels` output pixels, in 64 bits.
    std::int64_t outputBytes(std::int64_t pixels) const;
    // Bytes that `pixels` stored pixels of one plane take at the least, in 64 bits: a source must
    // hold rows of at least this many (subsampled YCbCr rows, for one, hold fewer).
    std::uint64_t storedBytes(std::uint64_t pixels) const;

    // Output pixels outPixel .. outPixel + count - 1 from stored pixels first .. first + count - 1
    // of `rows` (one row per plane). `out` may be rows[0] itself when first and outPixel are 0.
    void convert(unsigned char* out, int outPixel, unsigned char const* const* rows, int first, int count) const;
    // Applies the inversion rule to output pixels 0 .. count - 1 of a finished row.
    void finish(unsigned char* out, int count) const;

    // Complements `count` bytes.
    static void invertBytes(unsigned char* bytes, std::size_t count);
    // Turns `count` R, G, B pixels at the start of `bytes` into R, G, B, 255 in place.
    static void widenRgbInPlace(unsigned char* bytes, std::size_t count);

private:
    TiffPixelConverter() = default;
    void readPlanes(TiffDirectoryLayout const& layout, int count, int const* samples);

    Kind mKind = kSample8;
    std::int32_t mBits = 8;    // stored bits of one sample
    std::int32_t mStride = 1;  // samples from one pixel to the next in a stored row
    std::int32_t mOffset = 0;  // the wanted sample's index within the pixel
    std::int32_t mAlpha = -1;  // colour: the alpha sample's index, or -1
    bool mInvert = false;      // bilevel and 8-bit samples: complement the finished row
    bool mUseTable = false;    // samples below 8 bits go through mTable
    bool mCmyk = false;
    std::int32_t mPlaneCount = 1;
    std::uint16_t mPlanes[kMaxPlanes] = {0, 0, 0, 0};
    unsigned char mTable[256] = {};
};

#endif
