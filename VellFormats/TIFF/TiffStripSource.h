// Stored rows of a strip directory from whole strips decoded by libtiff, one strip held per plane.
#ifndef VELL_VELLFORMATS_TIFF_TIFFSTRIPSOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFSTRIPSOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

struct tiff;
class TiffDirectoryLayout;

// A strip is decoded when a row of it is first asked for; rows may come in any order. Only the
// rows a strip read delivered in full are handed out.
class TiffStripSource : public TiffRowSource {
public:
    // The planes are the converter's. With `repairSingleStrip`, a directory of one compressed strip
    // whose recorded byte count runs past the end of the file is decoded from the bytes that exist.
    // Refuses tiled directories and a RowsPerStrip of 0 (kUnsupportedDataModel).
    TiffStripSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                    bool repairSingleStrip, char const* who);

    bool fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    struct Plane {
        std::uint16_t sample = 0;
        std::uint32_t strip = 0;
        bool loaded = false;
        std::uint32_t validRows = 0;
        std::unique_ptr<unsigned char[]> data;
    };

    void load(Plane& plane, std::uint32_t strip);
    // Rows of `strip` decoded from the bytes the file holds, or 0.
    std::uint32_t decodeShortStrip(Plane& plane, std::uint32_t strip);

    tiff* mTif;
    std::uint32_t mRowsPerStrip;
    std::uint64_t mStripBytes;
    std::uint64_t mRowBytes;
    bool mRepairSingleStrip;
    int mPlaneCount;
    Plane mPlanes[TiffPixelConverter::kMaxPlanes];
};

#endif
