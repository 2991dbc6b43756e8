#include "VellFormats/TIFF/TiffRgbaSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffStrileBound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// libtiff's raster word of opaque black.
constexpr std::uint32_t kOpaqueBlack = std::uint32_t(255) << 24;

} // namespace

TiffRgbaSource::TiffRgbaSource(tiff* tif, TiffDirectoryLayout const& layout, char const* who)
    : mImage(), mWho(who), mBegun(false), mTiled(layout.tiled), mTileWidth(layout.tileWidth),
      mPlanes(layout.separatePlanes() ? layout.samplesPerPixel : 1), mWidth(layout.width), mHeight(layout.height),
      mBandRows(layout.tiled ? layout.tileLength : layout.rowsPerStrip), mLoaded(false), mBand(0),
      mMissingWord(kOpaqueBlack)
{
    char why[1024] = {};
    if (mBandRows == 0 || (mTiled && mTileWidth == 0) || TIFFRGBAImageOK(tif, why) == 0 ||
        TIFFRGBAImageBegin(&mImage, tif, 1, why) == 0) {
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
    std::uint32_t const level = TiffMissingFill(tif).byteValue();
    // libtiff's words hold R, G, B and A from the low byte up.
    mMissingWord = (level | level << 8 | level << 16) | (mImage.alpha != 0 ? level << 24 : kOpaqueBlack);
}

TiffRgbaSource::~TiffRgbaSource()
{
    if (mBegun)
        TIFFRGBAImageEnd(&mImage);
}

int TiffRgbaSource::presentPlanes(std::uint32_t x, std::uint32_t y) const
{
    int present = 0;
    for (std::uint16_t p = 0; p < mPlanes; ++p)
        present += isMissing(mImage.tif, strileAt(x, y, p)) ? 0 : 1;
    return present;
}

std::uint32_t TiffRgbaSource::strileAt(std::uint32_t x, std::uint32_t y, std::uint16_t plane) const
{
    return mTiled ? TIFFComputeTile(mImage.tif, x, y, 0, plane) : TIFFComputeStrip(mImage.tif, y, plane);
}

bool TiffRgbaSource::withinBounds(std::uint32_t x, std::uint32_t y, std::uint32_t rows) const
{
    tiff* const tif = mImage.tif;
    // What libtiff decodes of each: whole tiles, and strips as far as the image reaches.
    std::uint64_t const bytes = mTiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, rows);
    std::uint64_t const rowBytes = mTiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    // libtiff takes and clears a block of all a strip or tile declares before decoding it: one
    // larger than the band's raster whose compression bounds nothing is tried first.
    bool const tryFirst = bytes > std::uint64_t(mBandRows) * mWidth * 4 && TiffStrileBound::unbounded(tif);
    for (std::uint16_t p = 0; p < mPlanes; ++p) {
        std::uint32_t const strile = strileAt(x, y, p);
        if (!isMissing(tif, strile) && (TiffStrileBound::decodableBytes(tif, strile, bytes, rowBytes) < bytes ||
                                        (tryFirst && !decodesWhole(tif, strile, bytes, mWho))))
            return false;
    }
    return true;
}

bool TiffRgbaSource::convert(std::uint32_t* raster, std::uint32_t x, std::uint32_t y, std::uint32_t columns,
                             std::uint32_t rows, bool stopOnError)
{
    mImage.row_offset = int(y);
    mImage.col_offset = int(x);
    mImage.stoponerr = stopOnError ? 1 : 0;
    return TIFFRGBAImageGet(&mImage, raster, columns, rows) != 0;
}

void TiffRgbaSource::load(std::uint32_t band)
{
    TiffLocal::requireNotFoundChanged(mImage.tif);
    mLoaded = false;
    std::uint32_t const y = band * mBandRows;
    std::uint32_t const rows = mHeight - y < mBandRows ? mHeight - y : mBandRows;
    auto* const raster = reinterpret_cast<std::uint32_t*>(mRaster.get());
    // The band's strips and tiles are examined once together.
    TiffLocal::StrileRead read(mImage.tif);
    bool fits = true;
    for (std::uint32_t x = 0; x < mWidth && fits; x += mTiled ? mTileWidth : mWidth)
        fits = withinBounds(x, y, rows);
    if (!fits || !convert(raster, 0, y, mWidth, rows, true)) {
        std::fill(raster, raster + std::size_t(mWidth) * rows, kOpaqueBlack);
        if (!mTiled)
            salvage(y, rows, 0, mWidth);
        else
            for (std::uint32_t x = 0; x < mWidth; x += mTileWidth)
                salvage(y, rows, x, std::min(mTileWidth, mWidth - x));
    }
    if (!read.finish())
        TiffLocal::requireAsOpened(mImage.tif);
    mLoaded = true;
    mBand = band;
}

void TiffRgbaSource::salvage(std::uint32_t y, std::uint32_t rows, std::uint32_t x0, std::uint32_t columns)
{
    int const present = presentPlanes(x0, y);
    auto* const raster = reinterpret_cast<std::uint32_t*>(mRaster.get());
    if (present == 0) {
        for (std::uint32_t r = 0; r < rows; ++r)
            std::fill_n(raster + std::size_t(r) * mWidth + x0, columns, mMissingWord);
        return;
    }
    // libtiff would decode all that such a strip or tile declares: it stays black.
    if (!withinBounds(x0, y, rows)) {
        noteDamaged(mImage.tif, mWho, strileAt(x0, y, 0));
        return;
    }
    std::uint32_t* piece = raster;
    if (mTiled) {
        mPiece.assign(std::size_t(columns) * rows, kOpaqueBlack);
        piece = mPiece.data();
    }
    // A strip is the whole band, which failed already; one tile of a row may still read.
    if (!mTiled || !convert(piece, x0, y, columns, rows, true)) {
        if (present == mPlanes)
            noteDamaged(mImage.tif, mWho, strileAt(x0, y, 0));
        // Going on past errors, libtiff converts what decodes of the strip or tile with zero
        // samples after it; what it cannot read at all stays black.
        std::fill(piece, piece + std::size_t(columns) * rows, kOpaqueBlack);
        convert(piece, x0, y, columns, rows, false);
    }
    if (mTiled) {
        for (std::uint32_t r = 0; r < rows; ++r)
            std::memcpy(raster + std::size_t(r) * mWidth + x0, piece + std::size_t(r) * columns,
                        std::size_t(columns) * 4);
    }
}

void TiffRgbaSource::fetch(std::uint32_t row, int first, int count, unsigned char*, std::size_t,
                           std::vector<Segment>& segments)
{
    std::uint32_t const band = row / mBandRows;
    if (!mLoaded || mBand != band)
        load(band);
    segments.resize(1);
    Segment& segment = segments[0];
    segment.outPixel = 0;
    segment.first = first;
    segment.count = count;
    segment.rows[0] = mRaster.get() + std::size_t(row - band * mBandRows) * mWidth * 4;
}
