/*
 * Turns one stored row into an output row: a TiffRowSource finds the samples and a
 * TiffPixelConverter writes them to the caller's buffer. Construction puts the handle on the
 * directory and checks the size expected of it. One of the read methods must then choose source
 * and converter, takeRowBytes fixes the padded length, and deliver can be called for rows in any
 * order. The segment list is kept as a member and refilled by each fetch.
 */
#include "VellFormats/TIFF/TiffRowReader.h"

#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowPadding.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffRgbaSource.h"
#include "VellFormats/TIFF/TiffScanlineSource.h"
#include "VellFormats/TIFF/TiffStripSource.h"
#include "VellFormats/TIFF/TiffTileSource.h"

#include <tiffio.h>

#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] void throwFormat(Vell::FormatCodecException::ExceptionType type, char const* format, ...)
    __attribute__((format(printf, 2, 3)));

// Throws a pointer to a heap object, as the callers' handlers expect; text beyond the buffer is
// cut off.
void throwFormat(Vell::FormatCodecException::ExceptionType type, char const* format, ...)
{
    char message[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message), type);
}

// The handle has to be on the directory before its layout can be read; from a file that changed
// it would read another file's.
tiff* onDirectory(tiff* tif, int directory, char const* who)
{
    TiffLocal::requireAsOpened(tif);
    if (tif == nullptr || directory < 0 || TIFFSetDirectory(tif, tdir_t(directory)) == 0)
        throwFormat(Vell::FormatCodecException::kInvalidRowIteratorDimensions, "%s: no directory %d", who, directory);
    return tif;
}

} // namespace

TiffRowReader::TiffRowReader(tiff* tif, int directory, int rows, int columns, char const* who)
    : mTif(onDirectory(tif, directory, who)), mDirectory(directory), mWho(who), mLayout(tif),
      mConverter(TiffPixelConverter::raster()), mRowBytes(0)
{
    // The signs are tested before the casts, so a negative count cannot wrap into a large unsigned
    // one that might match.
    if (rows <= 0 || columns <= 0 || std::uint32_t(rows) != mLayout.height || std::uint32_t(columns) != mLayout.width)
        throwFormat(Vell::FormatCodecException::kInvalidRowIteratorDimensions,
                    "%s: %d rows of %d columns asked of a directory of %u rows of %u columns", who, rows, columns,
                    mLayout.height, mLayout.width);
}

void TiffRowReader::read(Storage storage, TiffPixelConverter const& converter)
{
    // Set before the source is built, since the sources below are constructed from mConverter;
    // deliver later converts with the same one.
    mConverter = converter;
    // One handle decodes one strip at a time: scanlines of several compressed planes would start
    // a strip again for every plane of every row.
    if (storage == kScanlines && converter.planeCount() > 1 && mLayout.compression != COMPRESSION_NONE)
        storage = kStrips;
    switch (storage) {
    case kScanlines:
        mSource = std::make_unique<TiffScanlineSource>(mTif, mLayout, mConverter, mWho);
        break;
    case kStrips:
        mSource = std::make_unique<TiffStripSource>(mTif, mLayout, mConverter, mWho);
        break;
    case kTiles:
        mSource = std::make_unique<TiffTileSource>(mTif, mLayout, mConverter, mWho);
        break;
    }
}

// Scanline storage stays with the colour converter even for layouts convertsColour does not
// accept; for strips and tiles those go to libtiff's RGBA conversion, whose output needs the
// raster converter.
void TiffRowReader::readColour(Storage storage)
{
    if (storage == kScanlines || TiffPixelConverter::convertsColour(mLayout))
        read(storage, TiffPixelConverter::colour(mLayout, mWho));
    else
        read(std::make_unique<TiffRgbaSource>(mTif, mLayout, mWho), TiffPixelConverter::raster());
}

void TiffRowReader::read(std::unique_ptr<TiffRowSource> source, TiffPixelConverter const& converter)
{
    mConverter = converter;
    mSource = std::move(source);
}

// Spreads the pixel already written at `pixel` over the `count` pixels starting there, for
// segments whose pixels are all alike.
void TiffRowReader::repeatPixel(unsigned char* data, int pixel, int count) const
{
    if (mConverter.kind() == TiffPixelConverter::kBilevel) {
        // Pixels are packed from the high bit down: pixel 5 is read by shifting byte 0 right by 2,
        // and pixel 6 is written with mask 0x02. Bits outside the run keep their values.
        bool const set = ((data[pixel / 8] >> (7 - pixel % 8)) & 1) != 0;
        for (int x = pixel + 1; x < pixel + count; ++x) {
            unsigned char const bit = static_cast<unsigned char>(0x80u >> (x % 8));
            data[x / 8] = static_cast<unsigned char>(set ? data[x / 8] | bit : data[x / 8] & ~bit);
        }
        return;
    }
    // For 5 pixels of 4 bytes the copies are 4, 8 and then the last 4 bytes, making 20. Source and
    // target never overlap, and a count of 1 copies nothing.
    std::size_t const size = std::size_t(mConverter.outputBytes(1));
    std::size_t const bytes = size * std::size_t(count);
    unsigned char* const at = data + size * std::size_t(pixel);
    // Doubling what is written.
    for (std::size_t done = size; done < bytes; done *= 2)
        std::memcpy(at + done, at, done < bytes - done ? done : bytes - done);
}

// Needs the converter to be in place, as it gives the least length a row may have. The upper limit
// keeps the result within the int that rowBytes returns.
int TiffRowReader::takeRowBytes(std::int64_t bytes, int columns)
{
    if (bytes > INT_MAX || bytes < mConverter.outputBytes(columns))
        throwFormat(Vell::FormatCodecException::kInvalidRowIteratorDimensions, "%s: rows of %d columns are too wide",
                    mWho, columns);
    mRowBytes = bytes;
    return int(bytes);
}

// Checks the request, has the source describe the row as segments, converts these into `out` and
// clears what is left of the row.
void TiffRowReader::deliver(Vell::DataBuffer* out, std::int64_t row, int first, int count)
{
    std::int64_t const bytes = mConverter.outputBytes(count);
    if (out == nullptr || out->dataPtr() == nullptr || out->numBytes() < bytes)
        throwFormat(Vell::FormatCodecException::kInvalidParameter, "%s: the row buffer holds fewer than %lld bytes",
                    mWho, static_cast<long long>(bytes));
    // The sum is taken in 64 bits, so a large first and count cannot overflow past the width
    // check.
    if (row < 0 || row >= std::int64_t(mLayout.height) || first < 0 || count < 0 ||
        std::int64_t(first) + count > std::int64_t(mLayout.width))
        throwFormat(Vell::FormatCodecException::kInvalidParameter, "%s: row %lld is outside the directory", mWho,
                    static_cast<long long>(row));
    unsigned char* const data = out->dataPtr();
    if (count > 0) {
        // The source may decode straight into the output buffer only when the span starts at
        // column 0; further in, the stored row's start would not line up with the output.
        unsigned char* const direct = first == 0 ? data : nullptr;
        mSource->fetch(std::uint32_t(row), first, count, direct, std::size_t(out->numBytes()), mSegments);
        // A read that found the file changed gave nothing of it.
        TiffLocal::requireNotFoundChanged(mTif);
        for (TiffRowSource::Segment const& segment : mSegments) {
            // A uniform segment stands for one value: its first pixel is converted once and then
            // repeated across the segment.
            if (segment.uniform) {
                mConverter.convert(data, segment.outPixel, segment.rows, 0, 1);
                repeatPixel(data, segment.outPixel, segment.count);
            } else {
                mConverter.convert(data, segment.outPixel, segment.rows, segment.first, segment.count);
            }
        }
        // The last byte is masked after finish, so the unused bits end as zero whatever finish did
        // to them. For 10 pixels the mask's low byte is 0xC0, which keeps the two pixels in byte
        // 1.
        mConverter.finish(data, count);
        if (mConverter.kind() == TiffPixelConverter::kBilevel && count % 8 != 0)
            data[bytes - 1] = static_cast<unsigned char>(data[bytes - 1] & (0xFF00u >> (count % 8)));
    }
    // Nothing of what the buffer held before may show through.
    Vell::zeroRowPadding(out, bytes, mRowBytes);
}
