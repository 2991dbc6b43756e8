#include "VellFormats/TIFF/TiffTileSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffLocal.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

namespace {

// A tile is refused when its decoded bytes pass both: many times what the image holds of it, and
// more than any sensible tile of a small image.
constexpr std::uint64_t kDwarfingFactor = 16;
constexpr std::uint64_t kDwarfingFloor = std::uint64_t(64) << 20;

} // namespace

TiffTileSource::TiffTileSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                               char const* who)
    : mTif(tif), mWho(who), mWidth(layout.width), mHeight(layout.height), mTileWidth(layout.tileWidth),
      mTileLength(layout.tileLength), mTilesAcross(0), mTileBytes(0), mTileRowBytes(0),
      mPlaneCount(converter.planeCount()), mPlanes{}, mLoaded(false), mTileRow(0), mFill(tif), mFillRowBytes(0),
      mLastRowBytes(0)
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
    checkBuffer(slots, mTileBytes, who);
    mSlots.resize(std::size_t(slots));
    mFillRowBytes = converter.storedBytes(std::min(mTileWidth, mWidth));
    mLastRowBytes = converter.storedBytes(mWidth - (mTilesAcross - 1) * mTileWidth);
}

unsigned char* TiffTileSource::slotData(Slot& slot, std::uint32_t t, std::uint32_t tile)
{
    if (slot.data != nullptr)
        return slot.data.get();
    std::uint64_t const inside =
        (t + 1 < mTilesAcross ? mFillRowBytes : mLastRowBytes) * std::min(mTileLength, mHeight);
    if (mTileBytes > kDwarfingFloor && mTileBytes / kDwarfingFactor > inside) {
        char message[300];
        std::snprintf(message, sizeof message, "%s: tile %u decodes to %llu bytes, of which the image holds %llu",
                      mWho, tile, static_cast<unsigned long long>(mTileBytes),
                      static_cast<unsigned long long>(inside));
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                             Vell::FormatCodecException::kCorruptImageFile);
    }
    slot.data = allocate(1, mTileBytes, mWho);
    return slot.data.get();
}

void TiffTileSource::load(std::uint32_t tileRow)
{
    // Even a row of missing tiles reads only the file the directory came from.
    TiffLocal::requireAsOpened(mTif);
    mLoaded = false;
    std::uint32_t const y = tileRow * mTileLength;
    std::uint64_t const bytes = mHeight - y < mTileLength ? TIFFVTileSize64(mTif, mHeight - y) : mTileBytes;
    for (int p = 0; p < mPlaneCount; ++p) {
        for (std::uint32_t t = 0; t < mTilesAcross; ++t) {
            Slot& slot = mSlots[std::size_t(p) * mTilesAcross + t];
            std::uint32_t const tile = TIFFComputeTile(mTif, t * mTileWidth, y, 0, mPlanes[p]);
            if (isMissing(mTif, tile)) {
                slot.rows = mFill.row(mFillRowBytes);
                slot.stride = 0;
                continue;
            }
            unsigned char* const data = slotData(slot, t, tile);
            if (readStrile(mTif, tile, data, bytes, mFill) == Strile::kDamaged)
                noteDamaged(mTif, mWho, tile);
            slot.rows = data;
            slot.stride = mTileRowBytes;
        }
    }
    mLoaded = true;
    mTileRow = tileRow;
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
            Slot const& slot = mSlots[std::size_t(p) * mTilesAcross + std::size_t(t)];
            segment.rows[p] = slot.rows + inTile * slot.stride;
        }
        segments.push_back(segment);
    }
}
