// The in-place row conversions of the TIFF writer.
#include "VellFormats/TIFF/TiffPrepareRow.h"

#include <algorithm>

// A negative width counts as 0, which leaves the row loops nothing to do.
TiffPrepareRow::TiffPrepareRow(int width) : mWidth(std::max(width, 0)) {}

TiffPrepareRow::~TiffPrepareRow() = default;

TiffCompress32to24::TiffCompress32to24(int width) : TiffPrepareRow(width) {}

void TiffCompress32to24::prepareRow(unsigned char* row)
{
    // Front to back: every destination lies at or before its source.
    unsigned char* out = row;
    unsigned char const* in = row;
    for (std::int32_t i = 0; i < mWidth; ++i, in += 4, out += 3) {
        unsigned char const r = in[0];
        unsigned char const g = in[1];
        unsigned char const b = in[2];
        out[0] = r;
        out[1] = g;
        out[2] = b;
    }
}

// The base class is initialised first, so both members derive from the clamped mWidth.
TiffCompress8to4::TiffCompress8to4(int width) : TiffPrepareRow(width), mPairs(mWidth / 2), mOdd(mWidth % 2 != 0) {}

void TiffCompress8to4::prepareRow(unsigned char* row)
{
    // Bytes 0x03 and 0x0A become 0x3A. Writing at i never overtakes reading at 2i.
    for (std::int32_t i = 0; i < mPairs; ++i)
        row[i] = static_cast<unsigned char>(((row[2 * i] & 0x0F) << 4) | (row[2 * i + 1] & 0x0F));
    // With width 5, the pixel in byte 4 goes to byte 2.
    if (mOdd)
        row[mPairs] = static_cast<unsigned char>((row[2 * mPairs] & 0x0F) << 4);
}

TiffRgbatoBgra::TiffRgbatoBgra(int width) : TiffPrepareRow(width) {}

void TiffRgbatoBgra::prepareRow(unsigned char* row)
{
    for (std::int32_t i = 0; i < mWidth; ++i, row += 4)
        std::swap(row[0], row[2]);
}

TiffInvertRow::TiffInvertRow(int width, int bits) : TiffPrepareRow(width), mBytes(0), mLastMask(0xFF)
{
    // Widened before multiplying so that a large width cannot overflow. Five 4-bit pixels make 20
    // bits: 3 bytes, 4 spare bits and a last mask of 0xF0.
    std::int64_t const rowBits = static_cast<std::int64_t>(mWidth) * bits;
    mBytes = (rowBits + 7) / 8;
    if (int const spare = static_cast<int>(mBytes * 8 - rowBits))
        mLastMask = static_cast<unsigned char>(0xFF << spare);
}

void TiffInvertRow::prepareRow(unsigned char* row)
{
    for (std::int64_t i = 0; i < mBytes; ++i)
        row[i] = static_cast<unsigned char>(~row[i]);
    // Clears the padding that the complement set; an empty row has no last byte to mask.
    if (mBytes > 0)
        row[mBytes - 1] &= mLastMask;
}
