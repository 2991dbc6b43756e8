// Stored rows of a directory as libtiff's RGBA interface converts them (YCbCr, CMYK, Lab and the
// other colour spaces libtiff knows), a strip or a row of tiles at a time.
#ifndef VELL_VELLFORMATS_TIFF_TIFFRGBASOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFRGBASOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

#include <tiffio.h>

class TiffDirectoryLayout;

// Rows come in stored order, top row first, whatever the Orientation tag says: the frame reports
// the orientation itself. Raster words are libtiff's (TiffPixelConverter::raster).
class TiffRgbaSource : public TiffRowSource {
public:
    // Refuses a directory libtiff's RGBA interface cannot read (kUnsupportedDataModel).
    TiffRgbaSource(tiff* tif, TiffDirectoryLayout const& layout, char const* who);
    ~TiffRgbaSource() override;
    TiffRgbaSource(TiffRgbaSource const&) = delete;
    TiffRgbaSource& operator=(TiffRgbaSource const&) = delete;

    bool fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    TIFFRGBAImage mImage;
    bool mBegun;
    std::uint32_t mWidth;
    std::uint32_t mHeight;
    std::uint32_t mBandRows; // rows of one strip or one row of tiles
    bool mLoaded;
    std::uint32_t mBand;
    bool mBandRead;
    std::unique_ptr<unsigned char[]> mRaster;
};

#endif
