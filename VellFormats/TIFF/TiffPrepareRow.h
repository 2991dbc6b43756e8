// The in-place row conversions of the TIFF writer: the library's row layouts to the samples a directory stores.
#ifndef VELLFORMATS_TIFF_TIFFPREPAREROW_H
#define VELLFORMATS_TIFF_TIFFPREPAREROW_H

#include <cstdint>

// Each converts one row of its width in place; the converted row never grows.
class TiffPrepareRow {
public:
    explicit TiffPrepareRow(int width);
    TiffPrepareRow(TiffPrepareRow const&) = delete;
    TiffPrepareRow& operator=(TiffPrepareRow const&) = delete;
    virtual ~TiffPrepareRow();

    virtual void prepareRow(unsigned char* row) = 0;

protected:
    std::int32_t mWidth;
};

// Four-byte pixels to their first three bytes, packed.
class TiffCompress32to24 : public TiffPrepareRow {
public:
    explicit TiffCompress32to24(int width);
    void prepareRow(unsigned char* row) override;
};

// The low nibble of each byte, two pixels to a byte, the first in the high nibble; an odd last
// pixel leaves the low nibble of its byte 0. Values are not scaled.
class TiffCompress8to4 : public TiffPrepareRow {
public:
    explicit TiffCompress8to4(int width);
    void prepareRow(unsigned char* row) override;

private:
    std::int32_t mPairs;
    bool mOdd;
};

// Swaps the first and third byte of every four-byte pixel.
class TiffRgbatoBgra : public TiffPrepareRow {
public:
    explicit TiffRgbatoBgra(int width);
    void prepareRow(unsigned char* row) override;
};

// Every sample v of `bits` bits (1, 4 or 8) becomes its complement, max - v; the bits past the
// last pixel stay 0. Stores gray rows under the other photometric interpretation.
class TiffInvertRow : public TiffPrepareRow {
public:
    TiffInvertRow(int width, int bits);
    void prepareRow(unsigned char* row) override;

private:
    std::int64_t mBytes;
    unsigned char mLastMask;
};

#endif
