// One frame of a TIFF read file: a directory, or one sample plane of it, with its own libtiff handle.
#include "VellFormats/TIFF/TiffReadFileFrame.h"

#include "Vell/DataStreamInterface.h"
#include "Vell/FileIdentity.h"
#include "Vell/Locks.h"
#include "Vell/VELLException.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/CorrelationUtils.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Correlation/RasterHeader.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/TIFF/GeoTIFFUtils.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffEncodedRowIterators.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffPixelConverter.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/TIFF/TiffPropertySetIterator.h"
#include "VellFormats/TIFF/TiffReadFile.h"
#include "VellFormats/TIFF/TiffRowIterator.h"
#include "VellFormats/TIFF/TiffRowIterator1Bit.h"
#include "VellFormats/TIFF/TiffRowIterator1BitCCITT.h"
#include "VellFormats/TIFF/TiffRowIteratorUC.h"
#include "VellFormats/TIFF/TiffRowSource.h"
#include "VellFormats/TIFF/TiffScanlineRowIterators.h"
#include "VellFormats/TIFF/TiffStream.h"
#include "VellFormats/TIFF/TiffStrileBound.h"
#include "VellFormats/TIFF/TiffTileRowIterators.h"
#include "VellFormats/VellResourceFinder.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using Attributes = Vell::DataModelAttributes;

// Strips above this are read a scanline at a time where an iterator can.
constexpr std::uint64_t kPiecewiseStrip = 10485760;
// The largest strip a 1-bit directory is decoded in whole.
constexpr std::uint64_t kLargestWholeBilevelStrip = std::uint64_t(1) << 30;

constexpr unsigned short kIstTag = 33535;
// Of the records that the private tag's offset leads to, getIstCorrelation takes the first
// readable one with either of these ids and passes over the others.
constexpr std::uint16_t kRasterHeaderRecord = 14;
constexpr std::uint16_t kImageParametersRecord = 18;

// Resource ids of the byte order texts. The choice depends on whether the file's order differs
// from the host's, not on the order itself.
constexpr unsigned int kSwappedOrderText = 14173;
constexpr unsigned int kHostOrderText = 14174;

// The frame orientation of each Orientation tag value; other values give 0.
constexpr Vell::Orientation kOrientationOfTag[9] = {
    Vell::kRowsDownLeftToRight,       Vell::kRowsDownLeftToRight,    Vell::kRowsDownRightToLeft,
    Vell::kRowsUpRightToLeft,         Vell::kRowsUpLeftToRight,      Vell::kColumnsRightTopToBottom,
    Vell::kColumnsLeftTopToBottom,    Vell::kColumnsLeftBottomToTop, Vell::kColumnsRightBottomToTop};

[[noreturn]] void refuseFrameStream()
{
    throw new Vell::VELLException(Vell::AsciiStringBuffer("Non-seekable streaming interface used"));
}

// The shift works on a promoted int, so the cast has to drop the upper bits: 0x1234 gives 0x123412
// and then 0x3412.
std::uint16_t swapped16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

// Each term moves one byte to its mirrored place: 0x12345678 becomes 0x12, 0x3400, 0x560000 and
// 0x78000000, which join to 0x78563412.
std::uint32_t swapped32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

} // namespace

// The initial values describe a frame that is not open; construct replaces them from the
// directory. When it returns false the object still exists with mOpen false, which getFrame checks
// through isOpen().
TiffReadFileFrame::TiffReadFileFrame(TiffReadFile const* owner, Vell::FileSpecifier const& file,
                                     CorrelationPropertySetIterator* correlations, int index, int directory,
                                     int plane, bool multiPlane, bool lzw)
    : mFileSpecifier(file), mStream(nullptr),
      mCodec(owner != nullptr ? dynamic_cast<TiffFormatCodec const*>(owner->formatCodec()) : nullptr),
      mOwner(owner), mTif(nullptr), mCorrelations(correlations), mIndex(index), mDirectory(directory),
      mPlane(plane), mHeight(0), mWidth(0), mBitsUsed(0), mTileWidth(0), mTileLength(0), mTilesDown(0),
      mTilesAcross(0), mNumPaletteEntries(0), mDataModelType(Attributes::kPlainDataModel),
      mBitsPerPixelCode(Attributes::kBits8), mDataType(Attributes::kDataTypeUnsigned), mCompression(COMPRESSION_NONE),
      mExtraSamples(0), mSampleFormat(SAMPLEFORMAT_UINT), mSamplesPerPixel(1), mBitsPerSample(1), mPhotometric(0),
      mPlanarConfig(PLANARCONFIG_CONTIG), mAlphaSample(-1), mLargestStrip(0), mStripBytes(0), mOrientation(-1),
      mTiled(false), mMinIsWhite(false), mLzw(lzw), mInvertTiles(false), mHugeStrip(false), mMultiPlane(multiPlane),
      mOpen(false)
{
    if (file.type() == Vell::FileSpecifier::kPath)
        mTif = TiffLocal::openRegularFile(Vell::singleByteText(file.string()));
    try {
        mOpen = mTif != nullptr && construct();
    } catch (...) {
        // A side file the system refused raises here: the handle would go with no destructor run.
        XTIFFClose(mTif);
        throw;
    }
}

TiffReadFileFrame::TiffReadFileFrame(TiffReadFile const* owner, Vell::DataStreamInterface* stream, int index,
                                     int directory, int plane, bool multiPlane, bool lzw)
    : mFileSpecifier(), mStream(stream),
      mCodec(owner != nullptr ? dynamic_cast<TiffFormatCodec const*>(owner->formatCodec()) : nullptr),
      mOwner(owner), mTif(nullptr), mCorrelations(nullptr), mIndex(index), mDirectory(directory), mPlane(plane),
      mHeight(0), mWidth(0), mBitsUsed(0), mTileWidth(0), mTileLength(0), mTilesDown(0), mTilesAcross(0),
      mNumPaletteEntries(0), mDataModelType(Attributes::kPlainDataModel), mBitsPerPixelCode(Attributes::kBits8),
      mDataType(Attributes::kDataTypeUnsigned), mCompression(COMPRESSION_NONE), mExtraSamples(0),
      mSampleFormat(SAMPLEFORMAT_UINT), mSamplesPerPixel(1), mBitsPerSample(1), mPhotometric(0),
      mPlanarConfig(PLANARCONFIG_CONTIG), mAlphaSample(-1), mLargestStrip(0), mStripBytes(0), mOrientation(-1),
      mTiled(false), mMinIsWhite(false), mLzw(lzw), mInvertTiles(false), mHugeStrip(false), mMultiPlane(multiPlane),
      mOpen(false)
{
    // Refusing here costs nothing: the destructor does not run for a constructor that throws, but
    // no handle has been opened yet.
    auto* seekable = dynamic_cast<Vell::SeekableDataStreamInterface*>(stream);
    if (seekable == nullptr)
        refuseFrameStream();
    stream->open(Vell::DataStreamInterface::kRead);
    mTif = StreamedXTIFF(seekable, "TIFF_STREAM", "r");
    mOpen = mTif != nullptr && construct();
}

TiffReadFileFrame::~TiffReadFileFrame()
{
    // mStream tells which function opened the handle, and so which must close it. The static_cast
    // holds because the constructor threw for a stream that is not seekable.
    if (mStream != nullptr)
        StreamedXTIFFClose(mTif, static_cast<Vell::SeekableDataStreamInterface*>(mStream));
    else if (mTif != nullptr)
        XTIFFClose(mTif);
}

// Methods call this before reading tags, since the handle is shared with the row iterators and may
// have been left on another directory. The directory is read again only when the handle is not
// already on it.
bool TiffReadFileFrame::onDirectory()
{
    return mTif != nullptr && (TIFFCurrentDirectory(mTif) == tdir_t(mDirectory) ||
                               TIFFSetDirectory(mTif, tdir_t(mDirectory)) != 0);
}

// Runs once, from the constructors, and settles in turn the pixel format, the bits in use, the
// tile or strip sizes and the side files. Only an unreachable directory or unusable dimensions
// make it fail; later oddities fall back to a plainer format. Each step uses fields set by the
// ones before, so their order matters.
bool TiffReadFileFrame::construct()
{
    if (mDirectory < 0 || !onDirectory())
        return false;
    TiffDirectoryLayout const layout(mTif);
    // Rows and columns are handed out as int by dimensions() and to the row iterators, so larger
    // values are turned away before the casts.
    if (layout.width == 0 || layout.height == 0 || layout.width > INT_MAX || layout.height > INT_MAX)
        return false;
    mHeight = layout.height;
    mWidth = layout.width;
    mSamplesPerPixel = layout.samplesPerPixel;
    mBitsPerSample = layout.bitsPerSample;
    mSampleFormat = layout.sampleFormat;
    mExtraSamples = layout.extraSamples;
    mPhotometric = layout.photometric;
    mPlanarConfig = layout.planarConfig;
    mCompression = layout.compression;
    mTiled = layout.tiled;
    mAlphaSample = layout.alphaSample();
    mFill = TiffMissingFill(mTif);
    mMinIsWhite = false;

    bool const grayDirectory = mPhotometric == PHOTOMETRIC_MINISWHITE || mPhotometric == PHOTOMETRIC_MINISBLACK;
    // The bits of one frame pixel: a gray band counts only its own sample, so three 16-bit gray
    // samples give 16, while three 8-bit colour samples give 24.
    int bits = mPlane > 0 || grayDirectory ? mBitsPerSample : layout.colourSamples() * mBitsPerSample;
    // Colour converted from other spaces comes out as three samples, and an alpha sample makes four.
    bool const convertedColour = mPhotometric == PHOTOMETRIC_SEPARATED || mPhotometric == PHOTOMETRIC_YCBCR ||
                                 mPhotometric == PHOTOMETRIC_LOGL || mPhotometric == PHOTOMETRIC_LOGLUV;
    // The count comes from the converted result, not from what is stored: four 8-bit CMYK samples
    // still give 3 * 8 = 24.
    if (mPlane == 0 && convertedColour)
        bits = 3 * mBitsPerSample;
    // Only an alpha sample widens the pixel. An extra sample of another kind leaves the frame at
    // 24 bits.
    if (mPlane == 0 && !grayDirectory && mExtraSamples > 0 && bits == 24 && mAlphaSample >= 0)
        bits = 32;

    auto plain = [&](int b) {
        mDataModelType = Attributes::kPlainDataModel;
        mBitsPerPixelCode = static_cast<Attributes::BitsPerPixel>(TiffLocal::sizeCode(std::uint64_t(b)));
    };
    // Levels of 2 and 4 bits are presented as 8-bit gray, while mBitsUsed keeps the stored depth
    // so that getRowIterator can choose an unpacking iterator. Other depths become plain data,
    // with 8 bits as the smallest size: 3 bits are sized as 8, and 16 stays 16.
    auto grayRule = [&](int b) {
        if (b == 1) {
            mDataModelType = Attributes::kBitonalModel;
            mBitsPerPixelCode = Attributes::kBits1;
        } else if (b == 2 || b == 4 || b == 8) {
            mDataModelType = Attributes::kRgbGrayModel;
            mBitsPerPixelCode = Attributes::kBits8;
        } else {
            plain(b < 8 ? 8 : b);
        }
    };
    // Both 24 and 32 bits are delivered in 32-bit pixels; anything else, such as 48 bits from
    // three 16-bit samples, is plain data.
    auto rgbRule = [&](int b) {
        if (b == 24 || b == 32) {
            mDataModelType = Attributes::kRgbModel;
            mBitsPerPixelCode = Attributes::kBits32;
        } else {
            plain(b);
        }
    };
    // Only gray directories yield more than one frame, so a later plane is a gray band. Plane 0 of
    // the same directory reaches grayRule through the switch, which keeps all bands in one format.
    if (mPlane > 0) {
        mMinIsWhite = mPhotometric == PHOTOMETRIC_MINISWHITE;
        grayRule(bits);
    } else {
        switch (mPhotometric) {
        case PHOTOMETRIC_MINISWHITE:
            mMinIsWhite = true;
            grayRule(bits);
            break;
        case PHOTOMETRIC_MINISBLACK:
            grayRule(bits);
            break;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_SEPARATED:
        case PHOTOMETRIC_YCBCR:
        case PHOTOMETRIC_LOGL:
        case PHOTOMETRIC_LOGLUV:
            rgbRule(bits);
            break;
        case PHOTOMETRIC_PALETTE: {
            std::uint16_t* red = nullptr;
            std::uint16_t* green = nullptr;
            std::uint16_t* blue = nullptr;
            if (bits > 8) {
                plain(bits);
            } else if (TIFFGetField(mTif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0 || red == nullptr ||
                       green == nullptr || blue == nullptr) {
                // Without a colour map the indices can only be taken as levels.
                grayRule(bits);
            } else {
                // The map is copied because libtiff's arrays last only as long as the directory
                // stays loaded. The copy holds all reds, then all greens, then all blues: 4-bit
                // indices give 16 entries and 48 values, with green starting at 16 and blue at 32.
                // getPaletteEntries depends on this layout.
                int const entries = 1 << bits;
                mNumPaletteEntries = entries;
                mColourMap.assign(red, red + entries);
                mColourMap.insert(mColourMap.end(), green, green + entries);
                mColourMap.insert(mColourMap.end(), blue, blue + entries);
                mBitsPerPixelCode = Attributes::kBits8;
                // A map of two colours makes the frame bitonal, and numPaletteEntries() then
                // reports 0 for it.
                if (entries <= 2) {
                    mDataModelType = Attributes::kBitonalModel;
                    mBitsPerPixelCode = Attributes::kBits1;
                } else {
                    // The map is a gray ramp when every entry has equal components that match its
                    // index, either directly or in the high byte. Entry 5 may be 5 or 0x0505. In a
                    // 16-entry map, a last entry of 65535 has the high byte 255, not 15, so the
                    // frame keeps its palette.
                    bool levels = true;
                    for (int i = 0; i < entries && levels; ++i) {
                        std::uint16_t const r = red[i];
                        levels = r == green[i] && r == blue[i] && (r == i || (r >> 8) == i);
                    }
                    mDataModelType = levels ? Attributes::kRgbGrayModel : Attributes::kRgbPaletteModel;
                }
            }
            break;
        }
        default:
            plain(bits);
            break;
        }
    }
    mBitsUsed = bits;

    std::uint16_t maximum = 0;
    // Single-sample 16-bit data often uses fewer bits than it is stored in, and the maximum sample
    // value narrows the count. For 4095, 1024 and 2048 are too small and 4096 is enough, so
    // mBitsUsed becomes 12. The pixels are still delivered as 16-bit, and without the tag the
    // count stays 16.
    if (mBitsUsed == 16 && mDataModelType == Attributes::kPlainDataModel && mSamplesPerPixel == 1 &&
        mExtraSamples == 0 && mSampleFormat == SAMPLEFORMAT_UINT &&
        TIFFGetField(mTif, TIFFTAG_MAXSAMPLEVALUE, &maximum) != 0) {
        if (maximum <= 256) {
            mBitsUsed = 8;
        } else if (maximum <= 512) {
            mBitsUsed = 9;
        } else {
            mBitsUsed = 16;
            for (int n = 10; n <= 16; ++n) {
                if ((std::uint32_t(1) << n) >= maximum) {
                    mBitsUsed = n;
                    break;
                }
            }
        }
    }

    // Every format other than signed integer and floating point, an undefined one included, is
    // reported as unsigned.
    mDataType = mSampleFormat == SAMPLEFORMAT_INT      ? Attributes::kDataTypeSigned
                : mSampleFormat == SAMPLEFORMAT_IEEEFP ? Attributes::kDataTypeFloat
                                                       : Attributes::kDataTypeUnsigned;

    if (mTiled) {
        // A tile size of zero or beyond int leaves the tile fields at 0, and storesFrameTiles then
        // refuses direct tiles.
        if (layout.tileWidth > 0 && layout.tileLength > 0 && layout.tileWidth <= INT_MAX &&
            layout.tileLength <= INT_MAX) {
            mTileWidth = static_cast<int>(layout.tileWidth);
            mTileLength = static_cast<int>(layout.tileLength);
            // Rounds up so that a partly used last tile counts: 1000 columns in tiles of 256 give
            // (1000 + 255) / 256 = 4. The sum is made in 64 bits so that it cannot wrap.
            mTilesAcross = static_cast<int>((std::uint64_t(mWidth) + layout.tileWidth - 1) / layout.tileWidth);
            mTilesDown = static_cast<int>((std::uint64_t(mHeight) + layout.tileLength - 1) / layout.tileLength);
        }
        // Used only by getTileData, which hands out stored tiles and has to turn the levels over
        // itself.
        mInvertTiles = (mDataModelType == Attributes::kRgbGrayModel && mMinIsWhite) ||
                       (mDataModelType == Attributes::kBitonalModel && layout.invertsBilevel());
    } else {
        // A zero row count is taken as one strip for the whole image, which also keeps the
        // division below from dividing by zero.
        std::uint64_t const rows = layout.rowsPerStrip == 0 ? mHeight : layout.rowsPerStrip;
        // A band of gray samples in the pixel is decoded with all of them.
        std::uint64_t const across =
            grayDirectory && !layout.separatePlanes() ? std::uint64_t(mWidth) * mSamplesPerPixel : mWidth;
        mStripBytes = TiffLocal::timesCapped(TiffLocal::rowBytes(across, mBitsPerPixelCode), rows);
        // These comparisons rest on the numeric order of the tag values: photometric up to 5
        // leaves out YCbCr and later colour spaces, and compression below 5 means none or the fax
        // kinds 2 to 4. getRowIterator uses the flag to choose iterators that do not need the
        // whole strip at once.
        mHugeStrip = mStripBytes > kPiecewiseStrip && mPhotometric <= PHOTOMETRIC_SEPARATED &&
                     (mCompression < COMPRESSION_LZW || mCompression == COMPRESSION_PACKBITS ||
                      mCompression == COMPRESSION_DEFLATE);
        mLargestStrip = mStripBytes;
        // Compressed data can be larger than what it decodes to, so the recorded byte counts may
        // raise the figure. A single-strip image keeps the decoded size.
        if (rows < mHeight) {
            std::uint64_t const strips = (std::uint64_t(mHeight) + rows - 1) / rows;
            std::uint64_t const recorded = TIFFNumberOfStrips(mTif);
            // Bounded by libtiff's own strip count as well, so no index beyond its table is asked
            // for; the first strip with no recorded bytes ends the search.
            for (std::uint64_t s = 0; s < strips && s < recorded; ++s) {
                std::uint64_t const bytes = TIFFGetStrileByteCount(mTif, std::uint32_t(s));
                if (bytes == 0)
                    break;
                if (bytes > mLargestStrip)
                    mLargestStrip = bytes;
            }
        }
    }

    // Side files that need the image size are given it before they are read. closeProperty is
    // called for every entry, including those the cast rejects, so each openProperty has its
    // partner before the list steps on.
    if (mCorrelations != nullptr) {
        for (mCorrelations->start(); !mCorrelations->endOfList(); mCorrelations->step()) {
            auto* side = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(mCorrelations->openProperty());
            if (side != nullptr) {
                side->setImageDimensions(static_cast<int>(mHeight), static_cast<int>(mWidth));
                side->readCorrelation();
            }
            mCorrelations->closeProperty();
        }
    }
    return true;
}

bool TiffReadFileFrame::isSupportedAccessMethod(AccessMethod method) const
{
    if (!mOpen)
        return false;
    // Rows work for any open frame. The other methods need a file: a stream is refused below
    // whatever its layout.
    if (method == kSequentialRows)
        return true;
    if (mStream != nullptr)
        return false;
    switch (method) {
    case kDirectTiles:
        return storesFrameTiles();
    case kSubRegion: {
        // Regions are offered only for uncompressed strips no larger than 10 MiB, counting both
        // the decoded size and the recorded byte counts.
        if (mTiled || mCompression != COMPRESSION_NONE || mLargestStrip > kPiecewiseStrip)
            return false;
        switch (mBitsPerPixelCode) {
        case Attributes::kBits1:
        case Attributes::kBits16:
            return true;
        case Attributes::kBits8:
            // Pixels of 2 or 4 bits are also delivered as 8-bit but are packed in the file, so
            // they are left out here.
            return mBitsUsed == 8;
        case Attributes::kBits32:
            // The 32-bit size is shared by colour and by wide single samples, and only RGB colour
            // qualifies.
            return mSampleFormat != SAMPLEFORMAT_IEEEFP && mPhotometric == PHOTOMETRIC_RGB;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

// Sized by the pixel the frame delivers, not the stored one, so 3-byte colour is measured as the
// 4-byte pixels it is widened to.
std::uint64_t TiffReadFileFrame::frameTileRowBytes() const { return TiffLocal::rowBytes(mTileWidth, mBitsPerPixelCode); }

// Decides whether a stored tile can be handed out after no more than widening or inverting.
// getTileData relies on it for its buffer arithmetic, so accepting another layout here means
// changing that method and clearOutsideImage as well.
bool TiffReadFileFrame::storesFrameTiles() const
{
    // clearOutsideImage uses the tile width as the edge in both directions, so tiles must be
    // square. A band of several would need its samples picked out of the tile.
    if (!mTiled || mTileWidth == 0 || mTileWidth != mTileLength || mMultiPlane)
        return false;
    // With separate planes the samples of one pixel lie in different tiles, and only one tile is
    // read.
    if (mSamplesPerPixel > 1 && mPlanarConfig != PLANARCONFIG_CONTIG)
        return false;
    // CMYK would need a colour conversion. YCbCr passes only as three-sample JPEG, where
    // getTileData has libtiff deliver RGB.
    if (mPhotometric == PHOTOMETRIC_SEPARATED ||
        (mPhotometric == PHOTOMETRIC_YCBCR && (mCompression != COMPRESSION_JPEG || mSamplesPerPixel != 3)))
        return false;
    if (mPhotometric != PHOTOMETRIC_RGB && mPhotometric != PHOTOMETRIC_YCBCR && mSamplesPerPixel != 1)
        return false;
    // A stored row must be the frame's row: whole bytes of 1, 8 or 32-bit pixels, or 3-byte
    // colour that widens to 4.
    std::uint64_t const pixelBits = std::uint64_t(mBitsPerSample) * mSamplesPerPixel;
    switch (mBitsPerPixelCode) {
    case Attributes::kBits1:
        return pixelBits == 1 && mTileWidth % 64 == 0;
    case Attributes::kBits8:
        return pixelBits == 8 && mBitsUsed == 8;
    case Attributes::kBits32:
        if (mDataModelType != Attributes::kRgbModel || mBitsPerSample != 8)
            return false;
        // Four samples fit only when the alpha is the last one, index 3.
        return mSamplesPerPixel == 3 || (mSamplesPerPixel == 4 && mAlphaSample == 3);
    default:
        return false;
    }
}

int TiffReadFileFrame::index() const { return mIndex; }

void TiffReadFileFrame::dimensions(int& rows, int& columns) const
{
    rows = static_cast<int>(mHeight);
    columns = static_cast<int>(mWidth);
}

Vell::DataModelAttributes::DataModelType TiffReadFileFrame::dataModel() const { return mDataModelType; }

Vell::DataModelAttributes::BitsPerPixel TiffReadFileFrame::bitsPerPixel() const { return mBitsPerPixelCode; }

int TiffReadFileFrame::bitsUsedPerPixel() const { return mBitsUsed; }

Vell::DataModelAttributes::DataType TiffReadFileFrame::dataType() const { return mDataType; }

Vell::DataModelAttributes::BitFields TiffReadFileFrame::bitFields() const { return Attributes::kNoBitFields; }

// Georeferencing takes precedence over the Orientation tag, and rows running down from left to
// right are the fallback. The answer is worked out on the first call and kept, the fallback
// included, so later calls do not touch the handle.
Vell::Orientation TiffReadFileFrame::dataOrientation()
{
    if (mOrientation >= 0)
        return static_cast<Vell::Orientation>(mOrientation);
    Vell::Orientation orientation = Vell::kRowsDownLeftToRight;
    if (mOpen && onDirectory()) {
        bool placed = false;
        {
            GeoTIFFUtils geo(mTif, false);
            if (geo.isGeoTIFF() && geo.isValidGeoTiff()) {
                placed = true;
                bool const x = geo.needsXFlip();
                bool const y = geo.needsYFlip();
                // A flip in both axes means rows going up and read right to left; a flip in one
                // changes only that direction.
                orientation = x && y ? Vell::kRowsUpRightToLeft
                              : x    ? Vell::kRowsDownRightToLeft
                              : y    ? Vell::kRowsUpLeftToRight
                                     : Vell::kRowsDownLeftToRight;
            }
        }
        std::uint16_t tag = 0;
        // The bound matches the nine entries of the table, so a larger tag value keeps the
        // default.
        if (!placed && TIFFGetField(mTif, TIFFTAG_ORIENTATION, &tag) != 0 && tag < 9)
            orientation = kOrientationOfTag[tag];
    }
    mOrientation = orientation;
    return orientation;
}

int TiffReadFileFrame::numPaletteEntries() { return mNumPaletteEntries > 2 ? mNumPaletteEntries : 0; }

// Writes `count` red, green and blue triples, so the buffer must hold 3 * count bytes. Entries
// beyond the map are written as black, and a frame without a map gives black throughout.
void TiffReadFileFrame::getPaletteEntries(int count, unsigned char* bytes)
{
    if (count <= 0 || bytes == nullptr)
        return;
    int const entries = mNumPaletteEntries;
    std::uint16_t const* red = mColourMap.data();
    std::uint16_t const* green = red + entries;
    std::uint16_t const* blue = green + entries;
    // One shift is chosen for the whole map, so all entries are scaled alike. With a shift of 8, a
    // stored 65535 becomes 255.
    int const shift = entries > 0 ? TiffLocal::colourMapShift(red, green, blue, entries) : 0;
    for (int i = 0; i < count; ++i) {
        unsigned char* out = bytes + 3 * std::size_t(i);
        if (i < entries) {
            out[0] = static_cast<unsigned char>(red[i] >> shift);
            out[1] = static_cast<unsigned char>(green[i] >> shift);
            out[2] = static_cast<unsigned char>(blue[i] >> shift);
        } else {
            out[0] = out[1] = out[2] = 0;
        }
    }
}

// Picks the iterator by pixel size first, then by tiling, strip size and compression. The new
// iterator is the caller's, but it works on this frame's handle, so it must not be used after the
// frame is gone.
Vell::RowIteratorInterface* TiffReadFileFrame::getRowIterator()
{
    if (!mOpen)
        return nullptr;
    Vell::AutoMutexLocker const lock;
    int const rows = static_cast<int>(mHeight);
    int const columns = static_cast<int>(mWidth);
    bool const uncompressed = mCompression == COMPRESSION_NONE;
    bool const fax = mCompression == COMPRESSION_CCITTRLE || mCompression == COMPRESSION_CCITTFAX3 ||
                     mCompression == COMPRESSION_CCITTFAX4 || mCompression == COMPRESSION_CCITTRLEW;
    switch (mBitsPerPixelCode) {
    case Attributes::kBits32: {
        // Wide samples have to be sorted out first, because the 32-bit size alone does not tell
        // them from colour pixels.
        if (mSampleFormat == SAMPLEFORMAT_IEEEFP || mSampleFormat == SAMPLEFORMAT_INT) {
            // Tiled directories of wide samples get a tile iterator: libtiff reads no scanline
            // or strip of a tiled directory.
            if (mTiled)
                return new TiffTileRowIterator32BitFloat(mTif, mDirectory, rows, columns);
            if (uncompressed)
                return new TiffRowIteratorUC32BitFloat(mTif, mDirectory, rows, columns);
            return new TiffEncodedRowIterator32BitFloat(mTif, mDirectory, rows, columns);
        }
        std::uint16_t photometric = 0;
        if (TIFFGetField(mTif, TIFFTAG_PHOTOMETRIC, &photometric) == 0)
            photometric = 0;
        // The direct tile reader serves only uncompressed RGB. Compressed tiles and other colour
        // spaces go to the encoded one, and so does a directory without a photometric tag, since 0
        // is not RGB.
        if (mTiled) {
            if (photometric == PHOTOMETRIC_RGB && uncompressed)
                return new TiffTileRowIterator32Bit(mTif, mDirectory, rows, columns);
            return new TiffEncodedTileRowIterator32Bit(mTif, mDirectory, rows, columns);
        }
        // Tested before the uncompressed case, so that a huge uncompressed strip is also read
        // piecewise.
        if (mHugeStrip)
            return new TiffRowIteratorMonoRgb(mTif, mDirectory, rows, columns);
        if (photometric == PHOTOMETRIC_RGB && uncompressed)
            return new TiffRowIteratorUC32Bit(mTif, mDirectory, rows, columns);
        return new TiffEncodedRowIterator32Bit(mTif, mDirectory, rows, columns);
    }
    case Attributes::kBits16:
        // The 16-bit and most 8-bit iterators take mPlane, because bands of 8 or 16 bits are the
        // only ones a directory splits into several frames.
        if (mTiled)
            return new TiffTileRowIterator_16_16Bit(mTif, mDirectory, mPlane, rows, columns);
        if (uncompressed)
            return new TiffRowIteratorUC16Bit(mTif, mDirectory, mPlane, rows, columns);
        return new TiffEncodedRowIterator_16_16Bit(mTif, mDirectory, mPlane, rows, columns);
    case Attributes::kBits8:
        if (mBitsUsed == 2 || mBitsUsed == 4) {
            if (mTiled)
                return new TiffTileRowIterator_2n4_8Bit(mTif, mDirectory, rows, columns, mBitsUsed);
            return new TiffRowIterator_2n4_8Bit(mTif, mDirectory, rows, columns, mBitsUsed);
        }
        if (mTiled)
            return new TiffTileRowIterator_8_8Bit(mTif, mDirectory, mPlane, rows, columns);
        // As with colour, the huge strip test comes ahead of the uncompressed one; reversed, large
        // uncompressed strips would never reach the piecewise iterator.
        if (mHugeStrip)
            return new TiffRowIteratorMono8bit(mTif, mDirectory, mPlane, rows, columns);
        if (uncompressed)
            return new TiffRowIteratorUC8Bit(mTif, mDirectory, mPlane, rows, columns);
        return new TiffEncodedRowIterator_8_8Bit(mTif, mDirectory, mPlane, rows, columns);
    case Attributes::kBits1: {
        if (mTiled)
            return new TiffTileRowIterator1Bit(mTif, mDirectory, rows, columns);
        // Here the uncompressed test comes first, so the strip size matters only to compressed
        // 1-bit data.
        if (uncompressed)
            return new TiffRowIteratorUC1Bit(mTif, mDirectory, rows, columns);
        if (mHugeStrip && fax)
            return new TiffRowIterator1BitCCITT(mTif, mDirectory, rows, columns);
        // A missing or oversized row count means the whole image is one strip. Limiting it to the
        // height keeps the size below to rows that exist.
        std::uint32_t stripRows = 0;
        if (TIFFGetField(mTif, TIFFTAG_ROWSPERSTRIP, &stripRows) == 0 || stripRows > mHeight)
            stripRows = mHeight;
        // Up to 1 GiB a strip is decoded in whole. Beyond that, fax data goes to its own iterator
        // and other compressions to the scanline one.
        if (std::uint64_t(TIFFVStripSize64(mTif, stripRows)) <= kLargestWholeBilevelStrip)
            return new TiffRowIterator1Bit(mTif, mDirectory, rows, columns);
        if (fax)
            return new TiffRowIterator1BitCCITT(mTif, mDirectory, rows, columns);
        return new TiffRowIteratorMonoBinary(mTif, mDirectory, rows, columns);
    }
    default:
        return nullptr;
    }
}

bool TiffReadFileFrame::canProvideTileSize(int, int*) const { return mOpen && mTiled; }

// Gathers what the directory says, then the byte order, the georeferencing, the private tag's
// record and the side files, in that order. getProperty returns the first match, so an earlier
// source wins over a later one. A frame that is not open, or cannot reach its directory, gives an
// empty set rather than null.
Vell::FormatCodecPropertySetIterator* TiffReadFileFrame::newPropertySetIterator()
{
    if (!mOpen || !onDirectory())
        return new TiffFormatCodecPropertySetIterator();
    // Held by a unique_ptr until the end, so an exception from a later step does not leak the set.
    std::unique_ptr<TiffFormatCodecPropertySetIterator> set(createTiffIterator(mTif, mLzw, false));

    Vell::StringBuffer order;
    VellResourceFinder::formatLoadString(TIFFIsByteSwapped(mTif) ? kSwappedOrderText : kHostOrderText, order);
    TiffText const byteOrder(TiffFormatCodec::kTiffByteOrder, &order);
    set->appendProperty(&byteOrder);

    {
        std::unique_ptr<GeoTiffCorrelation> const geo(mCodec != nullptr
                                                          ? TiffLocal::createGeoTiffProperty(mTif, *mCodec, false)
                                                          : TiffLocal::createGeoTiffProperty(mTif, false));
        if (geo->isValid())
            set->appendProperty(geo.get());
    }
    std::unique_ptr<TiffIstCorrelation> const ist(getIstCorrelation());
    if (ist != nullptr)
        set->appendProperty(ist.get());

    if (mCorrelations != nullptr) {
        for (mCorrelations->start(); !mCorrelations->endOfList(); mCorrelations->step()) {
            auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(mCorrelations->openProperty());
            // A side file that was found but gave no valid correlation is left out.
            if (correlation != nullptr && correlation->isValid())
                set->appendProperty(correlation);
            mCorrelations->closeProperty();
        }
    }
    return set.release();
}

// Builds the full set on every call, so a caller that wants many properties does better to take
// one set from newPropertySetIterator. The match is cloned because the set is destroyed on return;
// the clone is the caller's.
Vell::FormatCodecPropertyInterface*
TiffReadFileFrame::getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id)
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> const set(newPropertySetIterator());
    for (set->start(); !set->endOfList(); set->step()) {
        Vell::FormatCodecPropertyInterface const* property = set->openProperty();
        if (property != nullptr && property->getIdentifier() == id)
            return property->clone();
    }
    return nullptr;
}

// Private tags are read straight from the directory and never looked up in the set. Other names
// are compared with each property in turn, and the first match is cloned.
Vell::FormatCodecPropertyInterface* TiffReadFileFrame::getProperty(Vell::StringBuffer const& name)
{
    if (TiffPrivateTagHandler::isPrivateTag(name))
        return mOpen && onDirectory() ? TiffPrivateTagHandler::getTag(mTif, name) : nullptr;
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> const set(newPropertySetIterator());
    for (set->start(); !set->endOfList(); set->step()) {
        Vell::FormatCodecPropertyInterface const* property = set->openProperty();
        if (property != nullptr && TiffLocal::isSameString(property->getName(), name))
            return property->clone();
    }
    return nullptr;
}

// One number can describe only a square tile, so other shapes give 0, as does a frame in strips.
int TiffReadFileFrame::getTileSize(int)
{
    return mOpen && mTiled && mTileWidth == mTileLength ? mTileWidth : 0;
}

// Zeroes the part of an edge tile that lies beyond the image. The tile must be one that the image
// reaches, or the unsigned subtractions below would wrap. With 1000 columns and tiles of 256, tile
// column 3 starts at 768, so 232 columns are kept and 24 cleared in each row.
void TiffReadFileFrame::clearOutsideImage(unsigned char* buffer, unsigned int tileRow, unsigned int tileColumn) const
{
    std::uint64_t const edge = std::uint64_t(mTileWidth);
    std::uint64_t const rowBytes = frameTileRowBytes();
    std::uint64_t const top = edge * tileRow;
    std::uint64_t const left = edge * tileColumn;
    std::uint64_t const rows = mHeight - top < edge ? mHeight - top : edge;
    std::uint64_t const columns = mWidth - left < edge ? mWidth - left : edge;
    if (columns < edge) {
        // storesFrameTiles lets through only 1, 8 and 32-bit pixels, so whatever is neither of the
        // first two is 32.
        int const bits = mBitsPerPixelCode == Attributes::kBits1 ? 1 : mBitsPerPixelCode == Attributes::kBits8 ? 8 : 32;
        std::uint64_t const usedBits = columns * std::uint64_t(bits);
        std::uint64_t const firstClear = (usedBits + 7) / 8;
        unsigned const spare = unsigned(usedBits % 8);
        for (std::uint64_t r = 0; r < rows; ++r) {
            unsigned char* row = buffer + r * rowBytes;
            // For 1-bit pixels the last used byte may be shared with the padding. With 235
            // columns, 30 bytes are touched and 3 bits of the last are used; 0xFF00 >> 3 has the
            // low byte 0xE0, which keeps just the top three.
            if (spare != 0)
                row[firstClear - 1] = static_cast<unsigned char>(row[firstClear - 1] & (0xFF00u >> spare));
            std::memset(row + firstClear, 0, std::size_t(rowBytes - firstClear));
        }
    }
    if (rows < edge)
        std::memset(buffer + rows * rowBytes, 0, std::size_t((edge - rows) * rowBytes));
}

// The buffer must hold a full tile in the frame's pixel size, even at the image's edge. True means
// that the whole tile was read. After a false the buffer is zeroed or partly filled, except when
// the first test refuses, which leaves it untouched.
bool TiffReadFileFrame::getTileData(unsigned int tileRow, unsigned int tileColumn, unsigned char* buffer)
{
    if (buffer == nullptr || !storesFrameTiles())
        return false;
    Vell::AutoMutexLocker const lock;
    // Not even the directory is read again from a file found changed; the tile's read examines it.
    TiffLocal::requireNotFoundChanged(mTif);
    std::uint64_t const frameTileBytes = std::uint64_t(mTileWidth) * frameTileRowBytes();
    bool read = tileRow < unsigned(mTilesDown) && tileColumn < unsigned(mTilesAcross) && onDirectory();
    // Asked a second time because onDirectory may just have read from the file.
    TiffLocal::requireNotFoundChanged(mTif);
    // libtiff converts JPEG YCbCr to RGB only in this mode. It has to be set before the tile size
    // is asked for, since the raw mode can give a different size.
    if (read && mPhotometric == PHOTOMETRIC_YCBCR) {
        int mode = JPEGCOLORMODE_RAW;
        if (TIFFGetField(mTif, TIFFTAG_JPEGCOLORMODE, &mode) == 0 || mode != JPEGCOLORMODE_RGB)
            read = TIFFSetField(mTif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 0;
    }
    std::uint64_t const storedBytes = read ? std::uint64_t(TIFFTileSize64(mTif)) : 0;
    // Guards the buffer: the decoded tile must fit in the frame's tile. For 256 by 256 RGB that is
    // 196608 stored bytes against 262144.
    read = read && storedBytes > 0 && storedBytes <= frameTileBytes;
    if (!read) {
        std::memset(buffer, 0, std::size_t(frameTileBytes));
        return false;
    }
    // The last row of tiles only as far as the image reaches: some files store no more of it.
    std::uint32_t const top = std::uint32_t(mTileLength) * tileRow;
    // With 1000 rows and tiles of 256, tile row 3 starts at 768 and only 232 of its rows are asked
    // for.
    std::uint64_t const bytes = mHeight - top < std::uint32_t(mTileLength) ? TIFFVTileSize64(mTif, mHeight - top)
                                                                          : storedBytes;
    // Sample 0 is enough, since storesFrameTiles admits only pixels whose samples lie together in
    // one tile.
    std::uint32_t const tile = TIFFComputeTile(mTif, std::uint32_t(mTileWidth) * tileColumn, top, 0, 0);
    // Only what the tile's bytes can give is decoded; the rows past it read as libtiff leaves them.
    std::uint64_t const tileRowBytes = TIFFTileRowSize64(mTif);
    // A tile the file does not hold has no data to bound the read, so its full size is passed on.
    std::uint64_t const held = TiffRowSource::isMissing(mTif, tile)
                                   ? bytes
                                   : TiffStrileBound::decodableBytes(mTif, tile, bytes, tileRowBytes);
    // Cleared before decoding, so bytes that a damaged tile never delivers read as zero instead of
    // what the caller's buffer held.
    std::memset(buffer, 0, std::size_t(held));
    bool const whole = TiffRowSource::readStrile(mTif, tile, buffer, held, mFill) != TiffRowSource::Strile::kDamaged &&
                       held == bytes;
    if (held < bytes)
        TiffMissingFill::pastData(mTif).write(buffer + held, tileRowBytes, bytes - held);
    // Has to follow the decoding and the filling, which both write 3-byte pixels, and come before
    // clearOutsideImage, which measures rows in 4-byte pixels.
    if (mBitsPerPixelCode == Attributes::kBits32 && mSamplesPerPixel == 3)
        TiffPixelConverter::widenRgbInPlace(buffer, std::size_t(mTileWidth) * std::size_t(mTileLength));
    if (mInvertTiles)
        TiffRowIterator::invert(buffer, static_cast<unsigned int>(frameTileBytes));
    // Comes last because inverting turns over the padding too; this sets it back to zero. It also
    // covers the rows below the image, which were not read.
    clearOutsideImage(buffer, tileRow, tileColumn);
    return whole;
}

// Follows the offset in a private tag to a small directory of records and returns the first usable
// one as a new object for the caller. Null means that there is no such tag or no record that can
// be read.
TiffIstCorrelation* TiffReadFileFrame::getIstCorrelation()
{
    if (!mOpen || mOwner == nullptr || dynamic_cast<TiffFormatCodec const*>(mOwner->formatCodec()) == nullptr ||
        !onDirectory())
        return nullptr;
    Vell::StringBuffer name;
    TiffFormatCodec::getPrivateTagName(kIstTag, name);
    std::unique_ptr<TiffPrivateTag> const tag(TiffPrivateTagHandler::getTag(mTif, name));
    unsigned int offset = 0;
    // The tag is accepted only as a single nonzero LONG; anything else cannot be the offset of the
    // record directory.
    if (tag == nullptr || tag->dataType() != TiffPrivateTag::kTiffLong || tag->numItems() != 1 ||
        !tag->getValue(&offset, sizeof offset) || offset == 0)
        return nullptr;

    bool const swapped = TIFFIsByteSwapped(mTif) != 0;
    // The records are not TIFF directories, so they are read through the handle's own read and
    // seek functions. That works alike for files and streams, but the bytes arrive in the file's
    // order and have to be swapped here.
    TIFFReadWriteProc const readProc = TIFFGetReadProc(mTif);
    TIFFSeekProc const seekProc = TIFFGetSeekProc(mTif);
    thandle_t const client = TIFFClientdata(mTif);
    auto readAt = [&](std::uint64_t at, void* to, tmsize_t bytes) {
        // A short read counts as a failure, so a record cut off by the end of the file is never
        // used.
        return seekProc(client, at, SEEK_SET) == at && readProc(client, to, bytes) == bytes;
    };
    std::uint16_t count = 0;
    if (!readAt(offset, &count, 2))
        return nullptr;
    if (swapped)
        count = swapped16(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char entry[12];
        // Entries of 12 bytes follow the 2-byte count: with the offset at 1000, entry 2 is at 1000
        // + 2 + 24 = 1026. The sum is made in 64 bits so that a large offset cannot wrap. An
        // unreadable entry is skipped.
        if (!readAt(std::uint64_t(offset) + 2 + 12 * std::uint64_t(i), entry, sizeof entry))
            continue;
        std::uint16_t id = 0;
        std::uint32_t at = 0;
        // The id is in bytes 0 and 1 and the record's file offset in bytes 8 to 11. memcpy is used
        // because the byte array need not be aligned for wider types.
        std::memcpy(&id, entry, 2);
        std::memcpy(&at, entry + 8, 4);
        if (swapped) {
            id = swapped16(id);
            at = swapped32(at);
        }
        if (id == kRasterHeaderRecord) {
            raster_header_8 record;
            // When the record itself cannot be read, the loop goes on, so a later entry can still
            // supply one.
            if (readAt(at, &record, sizeof record)) {
                if (swapped)
                    CorrelationUtils::swab_segment(reinterpret_cast<char*>(&record), kRasterHeaderRecord);
                return new TiffIstCorrelation(record);
            }
        } else if (id == kImageParametersRecord) {
            image_parms_8 record;
            if (readAt(at, &record, sizeof record)) {
                if (swapped)
                    CorrelationUtils::swab_segment(reinterpret_cast<char*>(&record), kImageParametersRecord);
                return new TiffIstCorrelation(record);
            }
        }
    }
    return nullptr;
}
