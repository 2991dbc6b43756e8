// Stored rows of a strip directory from whole strips decoded by libtiff, one strip held per plane.
#ifndef VELL_VELLFORMATS_TIFF_TIFFSTRIPSOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFSTRIPSOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

struct tiff;
class TiffDirectoryLayout;

// A strip is decoded when a row of it is first asked for; rows may come in any order. Missing
// and damaged strips read as TiffRowSource says (a missing one takes no buffer: its rows are the
// fill's); so does a strip recorded longer than the file, decoded from the bytes that
// exist. Only the rows a strip's stored bytes can give (TiffStrileBound) are decoded and held: the
// rest are what libtiff would leave there (TiffMissingFill::pastData). Of a strip that fails to
// decode, the rows after those libtiff decodes of it are zeros. Rows of nothing but the fill and those
// are uniform segments.
class TiffStripSource : public TiffRowSource {
public:
    // The planes are the converter's. Refuses tiled directories and a RowsPerStrip of 0
    // (kUnsupportedDataModel).
    TiffStripSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                    char const* who);

    void fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    struct Plane {
        std::uint16_t sample = 0;
        std::uint32_t strip = 0;
        bool loaded = false;
        Block data; // made afresh for each strip decoded
        unsigned char const* rows = nullptr; // the strip's rows
        std::uint64_t stride = 0;            // 0 for a missing strip: its rows are mFill's
        std::uint32_t heldRows = 0;          // rows of `rows`; those after are *past's
        TiffMissingFill* past = nullptr;     // mPast, or mZeros after a failed decode
    };

    void load(Plane& plane, std::uint32_t strip);

    tiff* mTif;
    char const* mWho;
    std::uint32_t mRowsPerStrip;
    std::uint64_t mStripBytes;
    std::uint64_t mRowBytes;
    int mPlaneCount;
    std::uint64_t mPixelBytes; // of one stored pixel
    TiffMissingFill mFill;
    TiffMissingFill mPast;
    TiffMissingFill mZeros;
    Plane mPlanes[TiffPixelConverter::kMaxPlanes];
};

#endif
