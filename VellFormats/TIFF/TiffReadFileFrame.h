// One frame of a TIFF read file: a directory, or one sample plane of it, with its own libtiff handle.
#ifndef VELLFORMATS_TIFF_TIFFREADFILEFRAME_H
#define VELLFORMATS_TIFF_TIFFREADFILEFRAME_H

#include "Vell/FileSpecifier.h"
#include "Vell/ReadImageFileInterface.h"
#include "VellFormats/TIFF/TiffMissingFill.h"

#include <cstdint>
#include <vector>

struct tiff;
class CorrelationPropertySetIterator;
class TiffFormatCodec;
class TiffIstCorrelation;
class TiffReadFile;

namespace Vell {
class DataStreamInterface;
} // namespace Vell

// The frame derives its pixel layout, palette and access methods from the directory's tags
// once, when it is built; a frame whose handle could not be opened or set on its directory is
// not open (isOpen) and its read file does not hand it out. One thread at a time: building a
// row iterator and reading a stored tile hold the library's process-wide lock, and the GeoTIFF
// queries hold the GeoTIFF lock while they run. An iterator shares the frame's handle and must
// be deleted before the frame.
class TiffReadFileFrame : public Vell::ReadImageFileFrameInterface, public Vell::DirectTileReadInterface {
public:
    // A frame over its own handle on the file; `correlations` stays the owner's.
    TiffReadFileFrame(TiffReadFile const* owner, Vell::FileSpecifier const& file,
                      CorrelationPropertySetIterator* correlations, int index, int directory, int plane,
                      bool multiPlane, bool lzw);
    // A frame over the stream, opened for reading again; a stream that is not seekable throws
    // Vell::VELLException* "Non-seekable streaming interface used".
    TiffReadFileFrame(TiffReadFile const* owner, Vell::DataStreamInterface* stream, int index, int directory,
                      int plane, bool multiPlane, bool lzw);
    ~TiffReadFileFrame() override;

    TiffReadFileFrame(TiffReadFileFrame const&) = delete;
    TiffReadFileFrame& operator=(TiffReadFileFrame const&) = delete;

    bool isOpen() const { return mOpen; }

    bool isSupportedAccessMethod(AccessMethod method) const override;
    int index() const override;
    void dimensions(int& rows, int& columns) const override;
    Vell::DataModelAttributes::DataModelType dataModel() const override;
    Vell::DataModelAttributes::BitsPerPixel bitsPerPixel() const override;
    int bitsUsedPerPixel() const override;
    Vell::DataModelAttributes::DataType dataType() const override;
    Vell::DataModelAttributes::BitFields bitFields() const override;
    // A valid GeoTIFF placement decides (1 an X flip, 2 a Y flip, 3 both, else 0); otherwise the
    // Orientation tag.
    Vell::Orientation dataOrientation() override;
    int numPaletteEntries() override;
    // Entries past the colour map come out black.
    void getPaletteEntries(int count, unsigned char* bytes) override;
    // Null for the layouts no iterator serves (32-bit samples in tiles); iterator constructors
    // refuse directories they cannot serve with a Vell::FormatCodecException*.
    Vell::RowIteratorInterface* getRowIterator() override;
    bool canProvideTileSize(int edge, int* provided) const override;
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    Vell::FormatCodecPropertyInterface*
    getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    // Private tags ("$TIFF_Private_Tag#" and five digits) come from the frame's own directory.
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;
    // The tile edge when tiles are square, else 0.
    int getTileSize(int requestedEdge) override;
    // Whole stored tiles, only where one stored tile is one frame tile (see
    // isSupportedAccessMethod); parts of edge tiles outside the image come out zero. A missing
    // tile reads as the no-data value (TiffMissingFill). A tile that does not decode keeps what
    // decodes, the rest zero samples, and answers false; so does one outside the frame, cleared.
    // A file changed since the frame opened it raises a Vell::FormatCodecException
    // (kCorruptImageFile).
    bool getTileData(unsigned int tileRow, unsigned int tileColumn, unsigned char* buffer) override;

    // The georeference behind private tag 33535 of the frame's directory, new and the caller's;
    // null when there is none.
    TiffIstCorrelation* getIstCorrelation();

private:
    // Reads the directory's attributes; false when the handle cannot be set on the directory or
    // its size cannot be used.
    bool construct();
    bool onDirectory();
    // Whether one stored tile is exactly one tile of the frame's pixels.
    bool storesFrameTiles() const;
    std::uint64_t frameTileRowBytes() const;
    void clearOutsideImage(unsigned char* buffer, unsigned int tileRow, unsigned int tileColumn) const;

    Vell::FileSpecifier mFileSpecifier;
    Vell::DataStreamInterface* mStream;
    TiffFormatCodec const* mCodec;
    TiffReadFile const* mOwner;
    tiff* mTif;
    CorrelationPropertySetIterator* mCorrelations;
    int mIndex;
    int mDirectory;
    int mPlane;
    std::uint32_t mHeight;
    std::uint32_t mWidth;
    int mBitsUsed;
    int mTileWidth;
    int mTileLength;
    int mTilesDown;
    int mTilesAcross;
    int mNumPaletteEntries;
    Vell::DataModelAttributes::DataModelType mDataModelType;
    Vell::DataModelAttributes::BitsPerPixel mBitsPerPixelCode;
    Vell::DataModelAttributes::DataType mDataType;
    // The colour map as red, green and blue runs of mNumPaletteEntries entries; a copy, since
    // libtiff's arrays go when an iterator reads the directory again.
    std::vector<std::uint16_t> mColourMap;
    TiffMissingFill mFill;
    std::uint16_t mCompression;
    std::uint16_t mExtraSamples;
    std::uint16_t mSampleFormat;
    std::uint16_t mSamplesPerPixel;
    std::uint16_t mBitsPerSample;
    std::uint16_t mPhotometric;
    std::uint16_t mPlanarConfig;
    int mAlphaSample;
    // The largest strip in bytes, as decoded or as recorded.
    std::uint64_t mLargestStrip;
    std::uint64_t mStripBytes;
    int mOrientation;   // -1 until asked for
    bool mTiled;
    bool mMinIsWhite;
    bool mLzw;
    bool mInvertTiles;
    bool mHugeStrip;
    bool mMultiPlane;
    bool mOpen;
};

#endif
