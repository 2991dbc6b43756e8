#include "VellFormats/TIFF/TiffTileSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"

#include <tiffio.h>

#include <cstdio>

TiffTileSource::TiffTileSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                               char const* who)
    : mTif(tif), mWho(who), mWidth(layout.width), mHeight(layout.height), mTileWidth(layout.tileWidth),
      mTileLength(layout.tileLength), mTilesAcross(0), mTileBytes(0), mTileRowBytes(0),
      mPlaneCount(converter.planeCount()), mPlanes{}, mLoaded(false), mTileRow(0)
{
    if (layout.tiled && mTileWidth > 0 && mTileLength > 0) {
        mTileBytes = TIFFTileSize64(tif);
        mTileRowBytes = TIFFTileRowSize64(tif);
    }
    if (mTileBytes == 0 || mTileRowBytes == 0 || mTileRowBytes < converter.storedBytes(mTileWidth) ||
        mTileBytes < mTileRowBytes * mTileLength) {
        char message[200];
        std::snprintf(message, sizeof message, "%s: the directory has no usable tiles", who);
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                             Vell::FormatCodecException::kUnsupportedDataModel);
    }
    mTilesAcross = std::uint32_t((std::uint64_t(mWidth) + mTileWidth - 1) / mTileWidth);
    for (int p = 0; p < mPlaneCount; ++p)
        mPlanes[p] = converter.plane(p);
    std::uint64_t const slots = std::uint64_t(mTilesAcross) * std::uint64_t(mPlaneCount);
    mData = allocate(slots, mTileBytes, who);
}

void TiffTileSource::load(std::uint32_t tileRow)
{
    mLoaded = true;
    mTileRow = tileRow;
    std::uint32_t const y = tileRow * mTileLength;
    std::uint64_t const bytes = mHeight - y < mTileLength ? TIFFVTileSize64(mTif, mHeight - y) : mTileBytes;
    for (int p = 0; p < mPlaneCount; ++p) {
        for (std::uint32_t t = 0; t < mTilesAcross; ++t) {
            std::size_t const slot = std::size_t(p) * mTilesAcross + t;
            std::uint32_t const tile = TIFFComputeTile(mTif, t * mTileWidth, y, 0, mPlanes[p]);
            if (readStrile(mTif, tile, mData.get() + slot * mTileBytes, bytes) == Strile::kDamaged)
                noteDamaged(mTif, mWho, tile);
        }
    }
}

void TiffTileSource::fetch(std::uint32_t row, int first, int count, unsigned char*, std::size_t,
                           std::vector<Segment>& segments)
{
    std::uint32_t const tileRow = row / mTileLength;
    if (!mLoaded || mTileRow != tileRow)
        load(tileRow);
    std::uint32_t const inTile = row % mTileLength;
    std::uint64_t const start = std::uint64_t(first);
    std::uint64_t const end = start + std::uint64_t(count);
    segments.clear();
    for (std::uint64_t t = start / mTileWidth; t < mTilesAcross && t * mTileWidth < end; ++t) {
        std::uint64_t const x0 = t * mTileWidth;
        std::uint64_t const from = x0 > start ? x0 : start;
        std::uint64_t const tileEnd = x0 + mTileWidth < mWidth ? x0 + mTileWidth : mWidth;
        std::uint64_t const to = tileEnd < end ? tileEnd : end;
        Segment segment;
        segment.outPixel = int(from - start);
        segment.first = int(from - x0);
        segment.count = int(to - from);
        for (int p = 0; p < mPlaneCount; ++p) {
            std::size_t const slot = std::size_t(p) * mTilesAcross + std::size_t(t);
            segment.rows[p] = mData.get() + slot * mTileBytes + inTile * mTileRowBytes;
        }
        segments.push_back(segment);
    }
}
