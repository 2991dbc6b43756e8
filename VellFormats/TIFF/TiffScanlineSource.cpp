#include "VellFormats/TIFF/TiffScanlineSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"

#include <tiffio.h>

#include <cstdio>

TiffScanlineSource::TiffScanlineSource(tiff* tif, TiffDirectoryLayout const& layout,
                                       TiffPixelConverter const& converter, char const* who)
    : mTif(tif), mSequential(layout.compression != COMPRESSION_NONE), mRowsPerStrip(layout.rowsPerStrip),
      mHaveRow(false), mLastRow(0), mHaveFailure(false), mFailedRow(0), mPlaneCount(converter.planeCount()), mPlanes{}, mScanlineBytes(0)
{
    std::uint64_t const scanline = layout.tiled ? 0 : TIFFScanlineSize64(tif);
    if (scanline == 0 || mRowsPerStrip == 0 || scanline < converter.storedBytes(layout.width)) {
        char message[200];
        std::snprintf(message, sizeof message, "%s: the directory has no scanlines", who);
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                             Vell::FormatCodecException::kUnsupportedDataModel);
    }
    for (int p = 0; p < mPlaneCount; ++p)
        mPlanes[p] = converter.plane(p);
    mScanlineBytes = std::size_t(scanline);
    mBuffer = allocate(std::uint64_t(mPlaneCount), scanline, who);
}

bool TiffScanlineSource::fetch(std::uint32_t row, int first, int count, unsigned char* direct,
                               std::size_t directBytes, std::vector<Segment>& segments)
{
    segments.resize(1);
    Segment& segment = segments[0];
    segment.outPixel = 0;
    segment.first = first;
    segment.count = count;
    if (mSequential) {
        std::uint32_t const stripStart = row - row % mRowsPerStrip;
        if (mHaveFailure && mFailedRow >= stripStart && mFailedRow <= row)
            return false;
        std::uint32_t next = mHaveRow && mLastRow >= stripStart && mLastRow < row ? mLastRow + 1 : stripStart;
        for (; next < row; ++next) {
            if (!readRow(next, nullptr, 0, 0, segment))
                return false;
        }
    }
    return readRow(row, direct, directBytes, first, segment);
}

bool TiffScanlineSource::readRow(std::uint32_t row, unsigned char* direct, std::size_t directBytes, int first,
                                 Segment& segment)
{
    mHaveRow = false;
    bool const straight = direct != nullptr && mPlaneCount == 1 && first == 0 && directBytes >= mScanlineBytes;
    for (int p = 0; p < mPlaneCount; ++p) {
        unsigned char* const line = straight ? direct : mBuffer.get() + std::size_t(p) * mScanlineBytes;
        // The buffer holds a whole scanline: libtiff writes exactly TIFFScanlineSize bytes.
        if (TIFFReadScanline(mTif, line, row, mPlanes[p]) < 1) {
            mHaveFailure = true;
            mFailedRow = row;
            return false;
        }
        segment.rows[p] = line;
    }
    mHaveRow = true;
    mLastRow = row;
    return true;
}
