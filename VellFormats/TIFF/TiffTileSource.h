// Stored rows of a tiled directory from one row of tiles decoded by libtiff, held per plane.
#ifndef VELL_VELLFORMATS_TIFF_TIFFTILESOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFTILESOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

struct tiff;
class TiffDirectoryLayout;

// A row of tiles is decoded when a row of it is first asked for; a row comes as one segment per
// tile it crosses. Each tile is decoded into a slot of its own column and plane, a fresh block for
// each tile (TiffRowSource::Block), only as far as the image reaches down (tiles stored only that
// far decode in full) and as its stored bytes can give rows (TiffStrileBound): the rows past those
// are what libtiff would leave there (TiffMissingFill::pastData), whatever size the tiles declare. A missing
// tile takes no slot: its rows are the fill's. Damaged tiles read as TiffRowSource says, and as
// strips do: of a tile that fails to decode, the rows after those libtiff decodes of it are zeros. Where
// every plane of a tile's row is the fill or past its bytes the segment is uniform.
class TiffTileSource : public TiffRowSource {
public:
    // The planes are the converter's. Refuses strip directories (kUnsupportedDataModel); slots that
    // would pass kMaxBufferBytes together are refused when they are made (kCorruptImageFile).
    TiffTileSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                   char const* who);

    void fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    // Where the rows of one tile of the loaded row lie: its slot's, or the fill's row again and
    // again (a stride of 0).
    struct Slot {
        Block data;
        std::uint64_t capacity = 0;
        unsigned char const* rows = nullptr;
        std::uint64_t stride = 0;          // 0 for a missing tile: its rows are mFill's
        std::uint32_t heldRows = 0;        // rows of `rows`; those after are *past's
        TiffMissingFill* past = nullptr;   // mPast, or mZeros after a failed decode
    };

    void load(std::uint32_t tileRow);
    // A fresh block of `bytes` zeros for the slot.
    unsigned char* slotData(Slot& slot, std::uint64_t bytes);

    tiff* mTif;
    char const* mWho;
    std::uint32_t mWidth;
    std::uint32_t mHeight;
    std::uint32_t mTileWidth;
    std::uint32_t mTileLength;
    std::uint32_t mTilesAcross;
    std::uint64_t mTileBytes;
    std::uint64_t mTileRowBytes;
    int mPlaneCount;
    std::uint16_t mPlanes[TiffPixelConverter::kMaxPlanes];
    bool mLoaded;
    std::uint32_t mTileRow;
    TiffMissingFill mFill;
    TiffMissingFill mPast;
    TiffMissingFill mZeros;
    std::uint64_t mFillRowBytes; // stored bytes of a tile row inside the image, at most
    std::uint64_t mPixelBytes;   // of one stored pixel
    std::uint64_t mSlotBytes;    // of all slots together
    std::vector<Slot> mSlots;
};

#endif
