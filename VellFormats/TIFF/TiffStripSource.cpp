#include "VellFormats/TIFF/TiffStripSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffLocal.h"

#include <tiffio.h>

#include <cstdio>

TiffStripSource::TiffStripSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                                 char const* who)
    : mTif(tif), mWho(who), mRowsPerStrip(layout.rowsPerStrip), mStripBytes(0), mRowBytes(0),
      mPlaneCount(converter.planeCount()), mFill(tif)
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
    checkBuffer(1, mStripBytes, who);
    for (int p = 0; p < mPlaneCount; ++p)
        mPlanes[p].sample = converter.plane(p);
}

void TiffStripSource::load(Plane& plane, std::uint32_t strip)
{
    plane.loaded = false;
    if (isMissing(mTif, strip)) {
        TiffLocal::requireAsOpened(mTif);
        plane.rows = mFill.row(mRowBytes);
        plane.stride = 0;
    } else {
        if (plane.data == nullptr)
            plane.data = allocate(1, mStripBytes, mWho);
        if (readStrile(mTif, strip, plane.data.get(), mStripBytes, mFill) == Strile::kDamaged)
            noteDamaged(mTif, mWho, strip);
        plane.rows = plane.data.get();
        plane.stride = mRowBytes;
    }
    plane.strip = strip;
    plane.loaded = true;
}

void TiffStripSource::fetch(std::uint32_t row, int first, int count, unsigned char*, std::size_t,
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
        segment.rows[p] = plane.rows + inStrip * plane.stride;
    }
}
