#include "VellFormats/TIFF/TiffRgbaSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"

#include <cstdio>
#include <cstring>

TiffRgbaSource::TiffRgbaSource(tiff* tif, TiffDirectoryLayout const& layout, char const* who)
    : mImage(), mBegun(false), mWidth(layout.width), mHeight(layout.height),
      mBandRows(layout.tiled ? layout.tileLength : layout.rowsPerStrip), mLoaded(false), mBand(0), mBandRead(false)
{
    char why[1024] = {};
    if (mBandRows == 0 || TIFFRGBAImageOK(tif, why) == 0 || TIFFRGBAImageBegin(&mImage, tif, 1, why) == 0) {
        char message[1200];
        std::snprintf(message, sizeof message, "%s: libtiff cannot convert the directory to RGBA (%s)", who, why);
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                             Vell::FormatCodecException::kUnsupportedDataModel);
    }
    mBegun = true;
    // Stored order: no flips.
    mImage.orientation = ORIENTATION_TOPLEFT;
    mImage.req_orientation = ORIENTATION_TOPLEFT;
    if (mBandRows > mHeight)
        mBandRows = mHeight;
    mRaster = allocate(std::uint64_t(mBandRows) * mWidth, 4, who);
}

TiffRgbaSource::~TiffRgbaSource()
{
    if (mBegun)
        TIFFRGBAImageEnd(&mImage);
}

bool TiffRgbaSource::fetch(std::uint32_t row, int first, int count, unsigned char*, std::size_t,
                           std::vector<Segment>& segments)
{
    std::uint32_t const band = row / mBandRows;
    std::uint32_t const y = band * mBandRows;
    if (!mLoaded || mBand != band) {
        mLoaded = true;
        mBand = band;
        std::uint32_t const rows = mHeight - y < mBandRows ? mHeight - y : mBandRows;
        mImage.row_offset = int(y);
        mImage.col_offset = 0;
        mBandRead = TIFFRGBAImageGet(&mImage, reinterpret_cast<std::uint32_t*>(mRaster.get()), mWidth, rows) != 0;
    }
    if (!mBandRead)
        return false;
    segments.resize(1);
    Segment& segment = segments[0];
    segment.outPixel = 0;
    segment.first = first;
    segment.count = count;
    segment.rows[0] = mRaster.get() + std::size_t(row - y) * mWidth * 4;
    return true;
}
