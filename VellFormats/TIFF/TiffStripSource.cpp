/*
 * Answers a request for part of an image row with one pointer per plane to stored bytes, without
 * copying them. The constructor settles the strip and row sizes and refuses layouts where they
 * disagree. fetch works out which strip each plane needs, has load decode it when the plane holds
 * another, and covers the whole request with one segment. The pointers lead into the plane's block
 * or a fill, so they are not to be kept past the next fetch.
 */
#include "VellFormats/TIFF/TiffStripSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffStrileBound.h"

#include <tiffio.h>

#include <cstdio>

TiffStripSource::TiffStripSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                                 char const* who)
    : mTif(tif), mWho(who), mRowsPerStrip(layout.rowsPerStrip), mStripBytes(0), mRowBytes(0),
      mPlaneCount(converter.planeCount()), mPixelBytes(converter.storedBytes(1)), mFill(tif), mPast(TiffMissingFill::pastData(tif))
{
    // A tiled directory leaves both sizes 0 and is refused below. Refusing a RowsPerStrip of 0
    // there also keeps the remainder in fetch from dividing by zero.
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
    for (int p = 0; p < mPlaneCount; ++p)
        mPlanes[p].sample = converter.plane(p);
}

void TiffStripSource::load(Plane& plane, std::uint32_t strip)
{
    // Cleared first: if the decode throws, the half-changed plane is not taken for a loaded one,
    // and the next fetch loads it again.
    plane.loaded = false;
    if (isMissingChecked(mTif, strip)) {
        // Its rows are the fill's.
        plane.rows = nullptr;
        plane.stride = 0;
        plane.heldRows = 0;
    } else {
        std::uint64_t const held = TiffStrileBound::decodableBytes(mTif, strip, mStripBytes, mRowBytes);
        // The old block goes before the new one is made, so the two are not held together.
        plane.data.reset();
        plane.data = allocate(1, held, mWho);
        BlockRead const read = readStrile(mTif, strip, plane.data, held, mFill);
        if (read.got == Strile::kDamaged || held < mStripBytes)
            noteDamaged(mTif, mWho, strip);
        plane.rows = plane.data.get();
        plane.stride = mRowBytes;
        plane.heldRows = read.decodedRows;
        plane.past = read.got == Strile::kDamaged ? &mZeros : &mPast;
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
    // With 16 rows a strip, row 37 is row 5 of its strip; if only rows 0 to 4 are held, it comes
    // from the fill.
    std::uint32_t const inStrip = row % mRowsPerStrip;
    bool uniform = true;
    for (int p = 0; p < mPlaneCount; ++p) {
        Plane& plane = mPlanes[p];
        std::uint32_t const strip = TIFFComputeStrip(mTif, row, plane.sample);
        if (!plane.loaded || plane.strip != strip)
            load(plane, strip);
        uniform = uniform && (plane.stride == 0 || inStrip >= plane.heldRows);
    }
    // Settled over every plane before a pointer is chosen, because a uniform segment points at a
    // single pixel: one plane with decoded bytes makes the others supply a full fill row.
    segment.uniform = uniform;
    for (int p = 0; p < mPlaneCount; ++p) {
        Plane const& plane = mPlanes[p];
        TiffMissingFill& fill = plane.stride == 0 ? mFill : *plane.past;
        if (uniform)
            segment.rows[p] = fill.pixel(mPixelBytes);
        else if (plane.stride == 0 || inStrip >= plane.heldRows)
            segment.rows[p] = fill.row(mRowBytes);
        else
            segment.rows[p] = plane.rows + inStrip * plane.stride;
    }
}
