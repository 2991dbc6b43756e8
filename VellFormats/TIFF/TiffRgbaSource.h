// Stored rows of a directory as libtiff's RGBA interface converts them (YCbCr, CMYK, Lab and the
// other colour spaces libtiff knows), a strip or a row of tiles at a time.
#ifndef VELL_VELLFORMATS_TIFF_TIFFRGBASOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFRGBASOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

#include <tiffio.h>

class TiffDirectoryLayout;

// Rows come in stored order, top row first, whatever the Orientation tag says: the frame reports
// the orientation itself. Raster words are libtiff's (TiffPixelConverter::raster). A strip or row
// of tiles that libtiff cannot convert whole is converted a strip or tile at a time: a missing one
// reads as the no-data value in every sample (black without one; opaque unless the directory has
// alpha), a damaged one as libtiff converts what decodes of it with zero samples after. libtiff
// decodes all that a strip or tile declares: one whose stored bytes cannot give that much
// (TiffStrileBound), or one larger than the band's raster of a compression whose bytes bound
// nothing that does not decode whole, is not handed to it, and reads as opaque black. The file is examined once for
// each strip or row of tiles.
class TiffRgbaSource : public TiffRowSource {
public:
    // Refuses a directory libtiff's RGBA interface cannot read (kUnsupportedDataModel).
    TiffRgbaSource(tiff* tif, TiffDirectoryLayout const& layout, char const* who);
    ~TiffRgbaSource() override;
    TiffRgbaSource(TiffRgbaSource const&) = delete;
    TiffRgbaSource& operator=(TiffRgbaSource const&) = delete;

    void fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    void load(std::uint32_t band);
    // Converts the strip, or the tile at column x0 `columns` wide, of a band that failed.
    void salvage(std::uint32_t y, std::uint32_t rows, std::uint32_t x0, std::uint32_t columns);
    // How many sample planes store the strip or tile at (x, y).
    int presentPlanes(std::uint32_t x, std::uint32_t y) const;
    std::uint32_t strileAt(std::uint32_t x, std::uint32_t y, std::uint16_t plane) const;
    // Whether every plane's strip or tile at (x, y), `rows` of it in the image, can give what
    // libtiff decodes of it (some decoded to see).
    bool withinBounds(std::uint32_t x, std::uint32_t y, std::uint32_t rows) const;
    bool convert(std::uint32_t* raster, std::uint32_t x, std::uint32_t y, std::uint32_t columns, std::uint32_t rows,
                 bool stopOnError);

    TIFFRGBAImage mImage;
    char const* mWho;
    bool mBegun;
    bool mTiled;
    std::uint32_t mTileWidth;
    std::uint16_t mPlanes; // sample planes whose striles make one strip or tile
    std::uint32_t mWidth;
    std::uint32_t mHeight;
    std::uint32_t mBandRows; // rows of one strip or one row of tiles
    bool mLoaded;
    std::uint32_t mBand;
    Block mRaster;
    std::vector<std::uint32_t> mPiece; // one tile's raster while salvaging
    std::uint32_t mMissingWord;        // the raster word of a missing strip or tile
};

#endif
