// Stored rows of a tiled directory from one row of tiles decoded by libtiff, held per plane.
#ifndef VELL_VELLFORMATS_TIFF_TIFFTILESOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFTILESOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

struct tiff;
class TiffDirectoryLayout;

// A row of tiles is decoded when a row of it is first asked for; a row comes as one segment per
// tile it crosses. Each tile is decoded into a slot of TIFFTileSize bytes, whatever its width,
// made when a tile first needs it; the last row of tiles only as far as the image reaches, so that
// tiles stored only that far decode in full. A tile that dwarfs its part of the image (one of a
// 16384-pixel row over an image 384 wide, say) is refused rather than decoded: a
// FormatCodecException (kCorruptImageFile). A missing tile takes no slot: its rows are one row of
// the fill, as wide as the image holds of a tile. Damaged tiles read as TiffRowSource says.
class TiffTileSource : public TiffRowSource {
public:
    // The planes are the converter's. Refuses strip directories (kUnsupportedDataModel) and slots
    // that would pass kMaxBufferBytes together (kCorruptImageFile).
    TiffTileSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                   char const* who);

    void fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    // Where the rows of one tile of the loaded row lie: its slot's, or the fill's row again and
    // again (a stride of 0).
    struct Slot {
        std::unique_ptr<unsigned char[]> data;
        unsigned char const* rows = nullptr;
        std::uint64_t stride = 0;
    };

    void load(std::uint32_t tileRow);
    // The slot's block, made on first use for tile column t.
    unsigned char* slotData(Slot& slot, std::uint32_t t, std::uint32_t tile);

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
    std::uint64_t mFillRowBytes;  // stored bytes of a tile row inside the image, at most
    std::uint64_t mLastRowBytes;  // of the last tile column's
    std::vector<Slot> mSlots;
};

#endif
