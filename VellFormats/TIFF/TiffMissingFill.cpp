// What a strip or tile that a TIFF file leaves out reads as: the file's GDAL no-data value.
#include "VellFormats/TIFF/TiffMissingFill.h"

#include "VellFormats/TIFF/TiffLocal.h"

#include <tiffio.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// GDAL's conversion of a double to an integer sample of that range: halves away from zero.
double roundedInto(double value, double lowest, double highest)
{
    if (std::isnan(value))
        return 0.0;
    double const rounded = std::round(value);
    return rounded < lowest ? lowest : rounded > highest ? highest : rounded;
}

// GDAL's float no-data: a value within 1e-10 of the largest float is that float; past it, beyond
// what rounds to it, infinite.
float floatOf(double value)
{
    double const largest = FLT_MAX;
    if (std::fabs(std::fabs(value) - largest) < 1e-10 * largest)
        return value < 0 ? -FLT_MAX : FLT_MAX;
    if (!std::isfinite(value) || std::fabs(value) <= largest)
        return float(value);
    bool const rounds = std::fabs(value) < std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    float const magnitude = rounds ? FLT_MAX : std::numeric_limits<float>::infinity();
    return value < 0 ? -magnitude : magnitude;
}

// The low `bits` bits of `value` as an integer sample of that many bits.
std::uint64_t integerSample(double value, int bits, bool isSigned)
{
    std::uint64_t const mask = bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
    double const span = std::ldexp(1.0, bits);
    if (!isSigned) {
        double const v = roundedInto(value, 0.0, span - 1.0);
        return v >= span - 1.0 ? mask : std::uint64_t(v);
    }
    std::int64_t const top = std::int64_t((std::uint64_t(1) << (bits - 1)) - 1);
    double const v = roundedInto(value, -span / 2, span / 2 - 1.0);
    std::int64_t const s = v >= span / 2 - 1.0 ? top : v <= -span / 2 ? -top - 1 : std::int64_t(v);
    return std::uint64_t(s) & mask;
}

} // namespace

TiffMissingFill::TiffMissingFill(tiff* tif)
{
    std::uint16_t bits = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    mBits = bits >= 1 && bits <= 64 ? bits : 8;
    // Without a text, zeros; an empty one reads as 0, what GDAL, taking it for none, fills with.
    double value = 0.0;
    if (!TiffLocal::noDataValue(tif, value))
        return;
    mByte = std::uint8_t(roundedInto(value, 0.0, 255.0));
    if (format == SAMPLEFORMAT_IEEEFP) {
        if (mBits == 32) {
            float const f = floatOf(value);
            std::uint32_t word;
            std::memcpy(&word, &f, 4);
            mSample = word;
        } else if (mBits == 64) {
            std::memcpy(&mSample, &value, 8);
        }
        // Half floats and others: zeros.
        return;
    }
    mSample = integerSample(value, mBits, format == SAMPLEFORMAT_INT);
}

TiffMissingFill TiffMissingFill::pastData(tiff* tif)
{
    TiffMissingFill fill;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t bits = 8;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (compression == COMPRESSION_JPEG && (bits == 8 || bits == 12)) {
        fill.mBits = bits;
        fill.mSample = std::uint64_t(1) << (bits - 1);
        fill.mByte = 128;
    }
    return fill;
}

void TiffMissingFill::writeRow(unsigned char* to, std::uint64_t rowBytes) const
{
    std::size_t const bytes = std::size_t(rowBytes);
    if (mSample == 0) {
        std::memset(to, 0, bytes);
    } else if (mBits % 8 == 0) {
        std::size_t const n = std::size_t(mBits / 8);
        for (std::size_t i = 0; i < n && i < bytes; ++i)
            to[i] = std::uint8_t(mSample >> (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 8 * i : 8 * (n - 1 - i)));
        // Doubling what is written keeps the pattern whole.
        for (std::size_t done = n; done < bytes; done *= 2)
            std::memcpy(to + done, to, done < bytes - done ? done : bytes - done);
    } else if (8 % mBits == 0) {
        unsigned byte = 0;
        for (int shift = 0; shift < 8; shift += mBits)
            byte |= unsigned(mSample) << shift;
        std::memset(to, int(byte & 0xFFu), bytes);
    } else {
        // Odd widths run across bytes, from each row's first bit; the bits after the last whole
        // sample stay 0.
        std::memset(to, 0, bytes);
        std::uint64_t const samples = rowBytes * 8 / std::uint64_t(mBits);
        for (std::uint64_t i = 0; i < samples; ++i) {
            std::uint64_t const first = i * std::uint64_t(mBits);
            for (int b = 0; b < mBits; ++b) {
                if ((mSample >> (mBits - 1 - b)) & 1u) {
                    std::uint64_t const bit = first + std::uint64_t(b);
                    to[bit / 8] = std::uint8_t(to[bit / 8] | (0x80u >> (bit % 8)));
                }
            }
        }
    }
}

void TiffMissingFill::write(unsigned char* to, std::uint64_t rowBytes, std::uint64_t bytes) const
{
    if (mSample == 0 || rowBytes == 0 || rowBytes >= bytes) {
        writeRow(to, bytes);
        return;
    }
    writeRow(to, rowBytes);
    for (std::uint64_t at = rowBytes; at < bytes; at += rowBytes)
        std::memcpy(to + at, to, std::size_t(bytes - at < rowBytes ? bytes - at : rowBytes));
}

unsigned char const* TiffMissingFill::row(std::uint64_t rowBytes) { return filled(mRow, mRowBytes, rowBytes); }

unsigned char const* TiffMissingFill::pixel(std::uint64_t bytes) { return filled(mPixel, mPixelBytes, bytes); }

unsigned char const* TiffMissingFill::filled(std::unique_ptr<unsigned char[]>& block, std::uint64_t& size,
                                             std::uint64_t bytes) const
{
    if (block == nullptr || size < bytes) {
        block.reset(new unsigned char[bytes > 0 ? bytes : 1]);
        size = bytes;
        writeRow(block.get(), bytes);
    }
    return block.get();
}
