/*
 * Serves image rows from one decoded row of tiles, cutting each request at the tile edges. fetch
 * loads the row of tiles that holds the image row unless it is the one already held, then
 * describes each tile crossed as a segment with one pointer per plane. The slots lie plane by
 * plane, so tile t of plane p is at p * mTilesAcross + t in both load and fetch. The pointers lead
 * into slots or fills that a later fetch may replace.
 */
#include "VellFormats/TIFF/TiffTileSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffStrileBound.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

TiffTileSource::TiffTileSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                               char const* who)
    : mTif(tif), mWho(who), mWidth(layout.width), mHeight(layout.height), mTileWidth(layout.tileWidth),
      mTileLength(layout.tileLength), mTilesAcross(0), mTileBytes(0), mTileRowBytes(0),
      mPlaneCount(converter.planeCount()), mPlanes{}, mLoaded(false), mTileRow(0), mFill(tif),
      mPast(TiffMissingFill::pastData(tif)), mFillRowBytes(0), mPixelBytes(converter.storedBytes(1)), mSlotBytes(0)
{
    // A strip directory or a zero tile dimension leaves both sizes 0, so the check below refuses
    // it before anything divides by the tile width or length.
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
    // Rounded up, and summed in 64 bits so that a width near the 32-bit limit cannot wrap: 1000
    // pixels in tiles of 256 give 1255 / 256 = 4 tiles.
    mTilesAcross = std::uint32_t((std::uint64_t(mWidth) + mTileWidth - 1) / mTileWidth);
    for (int p = 0; p < mPlaneCount; ++p)
        mPlanes[p] = converter.plane(p);
    mSlots.resize(std::size_t(mTilesAcross) * std::size_t(mPlaneCount));
    // A tile may be wider than the image; a fill row need only reach the image's edge.
    mFillRowBytes = converter.storedBytes(std::min(mTileWidth, mWidth));
}

unsigned char* TiffTileSource::slotData(Slot& slot, std::uint64_t bytes)
{
    // The old block leaves the total before the new one is checked. If the check or the allocation
    // throws, the slot counts as empty and the total still matches what is held.
    mSlotBytes -= slot.capacity;
    slot.data.reset();
    slot.capacity = 0;
    checkBuffer(1, mSlotBytes + bytes, mWho);
    slot.data = allocate(1, bytes, mWho);
    slot.capacity = bytes;
    mSlotBytes += bytes;
    return slot.data.get();
}

void TiffTileSource::load(std::uint32_t tileRow)
{
    // A throw part way leaves slots of two tile rows mixed; with this cleared, the next fetch
    // loads them all again.
    mLoaded = false;
    std::uint32_t const y = tileRow * mTileLength;
    // Needs y below the height, as the subtraction is unsigned. In an image 1000 rows high with
    // tiles of 256, the last row of tiles starts at 768 and is sized for 232 rows.
    std::uint64_t const bytes = mHeight - y < mTileLength ? TIFFVTileSize64(mTif, mHeight - y) : mTileBytes;
    for (int p = 0; p < mPlaneCount; ++p) {
        for (std::uint32_t t = 0; t < mTilesAcross; ++t) {
            Slot& slot = mSlots[std::size_t(p) * mTilesAcross + t];
            std::uint32_t const tile = TIFFComputeTile(mTif, t * mTileWidth, y, 0, mPlanes[p]);
            if (isMissingChecked(mTif, tile)) {
                // Its rows are the fill's.
                slot.rows = nullptr;
                slot.stride = 0;
                slot.heldRows = 0;
                continue;
            }
            std::uint64_t const held = TiffStrileBound::decodableBytes(mTif, tile, bytes, mTileRowBytes);
            slot.rows = held > 0 ? slotData(slot, held) : nullptr;
            // Set even when nothing is held: a non-zero stride tells fetch to use the slot's past
            // fill, not the one for missing tiles.
            slot.stride = mTileRowBytes;
            // Read even when its bytes give no rows: a changed file raises rather than give zeros.
            BlockRead const read = readStrile(mTif, tile, slot.data, held, mFill);
            if (read.got == Strile::kDamaged || held < bytes)
                noteDamaged(mTif, mWho, tile);
            // Rows past those that decoded are zeros, however many the tile declares.
            slot.heldRows = held > 0 ? read.decodedRows : 0;
            slot.past = read.got == Strile::kDamaged && held > 0 ? &mZeros : &mPast;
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
    // With tiles of 256, a request for 400 pixels from 200 gives segments of 56, 256 and 88
    // pixels, placed at output pixels 0, 56 and 312.
    for (std::uint64_t t = start / mTileWidth; t < mTilesAcross && t * mTileWidth < end; ++t) {
        std::uint64_t const x0 = t * mTileWidth;
        std::uint64_t const from = x0 > start ? x0 : start;
        // The last tile may reach past the image; its padding columns are cut off here.
        std::uint64_t const tileEnd = x0 + mTileWidth < mWidth ? x0 + mTileWidth : mWidth;
        std::uint64_t const to = tileEnd < end ? tileEnd : end;
        Segment segment;
        segment.outPixel = int(from - start);
        segment.first = int(from - x0);
        segment.count = int(to - from);
        segment.uniform = true;
        for (int p = 0; p < mPlaneCount && segment.uniform; ++p) {
            Slot const& slot = mSlots[std::size_t(p) * mTilesAcross + std::size_t(t)];
            segment.uniform = slot.stride == 0 || inTile >= slot.heldRows;
        }
        // The pointers start at the tile's own left edge, not at the segment's first pixel;
        // segment.first carries that offset. A uniform segment points at one pixel instead.
        for (int p = 0; p < mPlaneCount; ++p) {
            Slot const& slot = mSlots[std::size_t(p) * mTilesAcross + std::size_t(t)];
            TiffMissingFill& fill = slot.stride == 0 ? mFill : *slot.past;
            if (segment.uniform)
                segment.rows[p] = fill.pixel(mPixelBytes);
            else if (slot.stride == 0 || inTile >= slot.heldRows)
                segment.rows[p] = fill.row(mFillRowBytes);
            else
                segment.rows[p] = slot.rows + inTile * slot.stride;
        }
        segments.push_back(segment);
    }
}
