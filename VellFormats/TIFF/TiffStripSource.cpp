#include "VellFormats/TIFF/TiffStripSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"

#include <tiffio.h>

#include <cstdio>
#include <vector>

TiffStripSource::TiffStripSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                                 bool repairSingleStrip, char const* who)
    : mTif(tif), mRowsPerStrip(layout.rowsPerStrip), mStripBytes(0), mRowBytes(0),
      mRepairSingleStrip(repairSingleStrip && layout.compression != COMPRESSION_NONE),
      mPlaneCount(converter.planeCount())
{
    if (!layout.tiled) {
        mStripBytes = TIFFStripSize64(tif);
        mRowBytes = TIFFScanlineSize64(tif);
    }
    if (layout.tiled || mRowsPerStrip == 0 || mStripBytes == 0 || mRowBytes < converter.storedBytes(layout.width) ||
        mRowBytes == 0 || mStripBytes < mRowBytes * mRowsPerStrip) {
        char message[200];
        std::snprintf(message, sizeof message, "%s: the directory has no usable strips", who);
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                             Vell::FormatCodecException::kUnsupportedDataModel);
    }
    for (int p = 0; p < mPlaneCount; ++p) {
        mPlanes[p].sample = converter.plane(p);
        mPlanes[p].data = allocate(1, mStripBytes, who);
    }
}

void TiffStripSource::load(Plane& plane, std::uint32_t strip)
{
    plane.strip = strip;
    plane.loaded = true;
    tmsize_t const got = TIFFReadEncodedStrip(mTif, strip, plane.data.get(), tmsize_t(mStripBytes));
    plane.validRows = got > 0 ? std::uint32_t(std::uint64_t(got) / mRowBytes) : 0;
    if (got < 0 && mRepairSingleStrip && TIFFNumberOfStrips(mTif) == 1)
        plane.validRows = decodeShortStrip(plane, strip);
}

std::uint32_t TiffStripSource::decodeShortStrip(Plane& plane, std::uint32_t strip)
{
    std::uint64_t const recorded = TIFFGetStrileByteCount(mTif, strip);
    std::uint64_t const offset = TIFFGetStrileOffset(mTif, strip);
    std::uint64_t const fileBytes = TIFFGetSizeProc(mTif)(TIFFClientdata(mTif));
    if (offset >= fileBytes || recorded <= fileBytes - offset)
        return 0;
    std::uint64_t const present = fileBytes - offset;
    if (present > kMaxBufferBytes)
        return 0;
    std::vector<unsigned char> raw(static_cast<std::size_t>(present));
    tmsize_t const read = TIFFReadRawStrip(mTif, strip, raw.data(), tmsize_t(present));
    if (read <= 0)
        return 0;
    if (TIFFReadFromUserBuffer(mTif, strip, raw.data(), read, plane.data.get(), tmsize_t(mStripBytes)) == 0)
        return 0;
    return mRowsPerStrip;
}

bool TiffStripSource::fetch(std::uint32_t row, int first, int count, unsigned char*, std::size_t,
                            std::vector<Segment>& segments)
{
    segments.resize(1);
    Segment& segment = segments[0];
    segment.outPixel = 0;
    segment.first = first;
    segment.count = count;
    std::uint32_t const inStrip = row % mRowsPerStrip;
    for (int p = 0; p < mPlaneCount; ++p) {
        Plane& plane = mPlanes[p];
        std::uint32_t const strip = TIFFComputeStrip(mTif, row, plane.sample);
        if (!plane.loaded || plane.strip != strip)
            load(plane, strip);
        if (inStrip >= plane.validRows)
            return false;
        segment.rows[p] = plane.data.get() + inStrip * mRowBytes;
    }
    return true;
}
