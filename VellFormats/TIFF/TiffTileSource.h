// Stored rows of a tiled directory from one row of tiles decoded by libtiff, held per plane.
#ifndef VELL_VELLFORMATS_TIFF_TIFFTILESOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFTILESOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

struct tiff;
class TiffDirectoryLayout;

// A row of tiles is decoded when a row of it is first asked for; a row comes as one segment per
// tile it crosses. Each tile is decoded into a slot of TIFFTileSize bytes, whatever its width; the
// last row of tiles only as far as the image reaches, so that tiles stored only that far decode
// in full. Missing and damaged tiles read as TiffRowSource says.
class TiffTileSource : public TiffRowSource {
public:
    // The planes are the converter's. Refuses strip directories (kUnsupportedDataModel).
    TiffTileSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                   char const* who);

    void fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    void load(std::uint32_t tileRow);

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
    std::unique_ptr<unsigned char[]> mData;
};

#endif
