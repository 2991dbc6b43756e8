// What a strip or tile that a TIFF file leaves out reads as: the file's GDAL no-data value.
#ifndef VELL_VELLFORMATS_TIFF_TIFFMISSINGFILL_H
#define VELL_VELLFORMATS_TIFF_TIFFMISSINGFILL_H

#include <cstdint>
#include <memory>

struct tiff;

// As GDAL reads sparse files: every sample of every plane of a missing strip or tile is the
// directory's no-data text (tag 42113) converted to the sample type as GDAL converts it (integers
// rounded half away from zero and clamped to the type's range, NaN 0; floats rounded to float,
// those within 1e-10 of the largest float taken as it), or 0 without one. Samples of fewer bits
// are clamped to what their bits hold. The fill comes in the form libtiff decodes a strile to:
// whole-byte samples in the machine's byte order, narrower ones packed from the high bit of each
// row.
class TiffMissingFill {
public:
    // Zeros.
    TiffMissingFill() = default;
    // The fill of the handle's current directory.
    explicit TiffMissingFill(tiff* tif);

    // What the rows of a strip or tile of the handle's current directory that its stored bytes
    // cannot reach (TiffStrileBound) read as, as libtiff's decoders would leave them: zero
    // samples; for JPEG, whose decoder takes blocks without data as coded empty, every sample at
    // the middle level, 2^(bits - 1).
    static TiffMissingFill pastData(tiff* tif);

    TiffMissingFill(TiffMissingFill&&) = default;
    TiffMissingFill& operator=(TiffMissingFill&&) = default;

    // The value as GDAL converts it to an 8-bit sample (libtiff's RGBA rows).
    std::uint8_t byteValue() const { return mByte; }

    // Fills `bytes` bytes of stored rows `rowBytes` long (the last one may end early).
    void write(unsigned char* to, std::uint64_t rowBytes, std::uint64_t bytes) const;
    // One stored row of `rowBytes` bytes, the same for every missing strip or tile of the
    // directory: made on first use, never longer than the longest asked for.
    unsigned char const* row(std::uint64_t rowBytes);
    // The start of such a row, `bytes` long (one stored pixel), apart from row()'s: it stays where
    // it is while no more bytes are asked for.
    unsigned char const* pixel(std::uint64_t bytes);

private:
    void writeRow(unsigned char* to, std::uint64_t rowBytes) const;
    // `block` of `size` bytes, made again with the fill when fewer than `bytes`.
    unsigned char const* filled(std::unique_ptr<unsigned char[]>& block, std::uint64_t& size,
                                std::uint64_t bytes) const;

    int mBits = 8;
    std::uint64_t mSample = 0; // the value's low mBits bits, as stored
    std::uint8_t mByte = 0;
    std::uint64_t mRowBytes = 0;
    std::unique_ptr<unsigned char[]> mRow;
    std::uint64_t mPixelBytes = 0;
    std::unique_ptr<unsigned char[]> mPixel;
};

#endif
