// Stored rows of a strip directory read one scanline at a time (TIFFReadScanline), one per plane.
#ifndef VELL_VELLFORMATS_TIFF_TIFFSCANLINESOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFSCANLINESOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

struct tiff;
class TiffDirectoryLayout;

// Holds one scanline per plane. libtiff restarts a compressed strip itself when rows go back, but
// cannot skip forward in one: the rows between are decoded here. Rows after one that failed in a
// compressed strip fail at once, without decoding the strip again.
class TiffScanlineSource : public TiffRowSource {
public:
    // The planes are the converter's. Refuses tiled directories (kUnsupportedDataModel).
    TiffScanlineSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                       char const* who);

    bool fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    bool readRow(std::uint32_t row, unsigned char* direct, std::size_t directBytes, int first, Segment& segment);

    tiff* mTif;
    bool mSequential;
    std::uint32_t mRowsPerStrip;
    bool mHaveRow;
    std::uint32_t mLastRow;
    bool mHaveFailure;
    std::uint32_t mFailedRow;
    int mPlaneCount;
    std::uint16_t mPlanes[TiffPixelConverter::kMaxPlanes];
    std::size_t mScanlineBytes;
    std::unique_ptr<unsigned char[]> mBuffer;
};

#endif
