#ifndef VELL_DATAMODEL_H
#define VELL_DATAMODEL_H

#include <cstdint>

namespace Vell {

// The attributes every pixel layout answers, and the codes the whole library uses to talk
// about layouts. The codes are fixed: codecs, images and filters exchange them.
class DataModelAttributes {
public:
    // Which model a DataModel is.
    enum DataModelType : std::int32_t {
        kPlainDataModel = 0,
        kRgbModel = 1,
        kRgbPaletteModel = 2,
        kRgbGrayModel = 3,
        kBitonalModel = 4,
        kRgbModel5b = 5,
        kRgbModel10 = 6,
        kRgbModel16i = 7,
        kRgbModel16f = 8,
        kRgbModel32f = 9,
        kRgbGrayModel16i = 10,
        kRgbGrayModel16f = 11,
        kRgbGrayModel32f = 12
    };

    // Storage size of one pixel: 1, 8, 16, 32, 64 and 128 bits.
    enum BitsPerPixel : std::int32_t {
        kBits1 = 0,
        kBits8 = 1,
        kBits16 = 2,
        kBits32 = 3,
        kBits64 = 4,
        kBits128 = 5
    };

    // How the bytes of a single pixel value read.
    enum PixelType : std::int32_t {
        kPixel1 = 0,
        kPixel8 = 1,
        kPixel16 = 2,
        kPixel32 = 3,
        kPixel64 = 4,
        kPixel128 = 5,
        kPixelBitonal = 6,
        kPixelGray = 7,
        kPixelPaletteIndex = 8,
        kPixelRgba = 9,
        kPixelUnused = 10,
        kPixelGray16i = 11,
        kPixelGray16f = 12,
        kPixelGray32f = 13
    };

    // The kind of sample.
    enum DataType : std::int32_t {
        kDataTypeNone = 0,
        kDataTypeUnsigned = 3,
        kDataTypeSigned = 4,
        kDataTypeHalf = 5,
        kDataTypeFloat = 6,
        kDataTypeBitFields = 7
    };

    enum ChannelOrder : std::int32_t {
        kNoChannelOrder = 0,
        kRedFirst = 1,
        kBlueFirst = 2
    };

    // Field layouts of 16-bit RGB pixels.
    enum BitFields : std::int32_t {
        kNoBitFields = 0,
        kBitFields555 = 1,
        kBitFields565 = 2
    };

    virtual BitsPerPixel bitsPerPixel() const = 0;
    virtual int bitsUsedPerPixel() const = 0;
    virtual DataModelType dataModelType() const = 0;
    virtual PixelType pixelType() const = 0;
    virtual DataType dataType() const = 0;
    virtual BitFields bitFields() const = 0;
    virtual ChannelOrder channelOrder() const = 0;
    virtual ~DataModelAttributes();

protected:
    DataModelAttributes() = default;
    DataModelAttributes(DataModelAttributes const&) = default;
    DataModelAttributes& operator=(DataModelAttributes const&) = default;
};

// The layout of an image's pixels. Immutable once built; kept by clone().
class DataModel : public DataModelAttributes {
public:
    // Square tiles of side 64 to 1024; 5 and 6 let the image code choose.
    enum TileSize : std::int32_t {
        kTileSize64 = 0,
        kTileSize128 = 1,
        kTileSize256 = 2,
        kTileSize512 = 3,
        kTileSize1024 = 4,
        kTileSizeRecommended = 5,
        kTileSizeAny = 6
    };

    DataModel(DataModelType type, DataType dataType, BitsPerPixel bpp, int bitsUsed);
    DataModel(DataModelType type, DataType dataType, BitsPerPixel bpp);
    DataModel(DataType dataType, BitsPerPixel bpp, int bitsUsed);

    // Refused: models are copied only through clone(). Both throw VELLException*.
    DataModel();
    DataModel& operator=(DataModel const& other);

    BitsPerPixel bitsPerPixel() const override;
    int bitsUsedPerPixel() const override;
    DataModelType dataModelType() const override;
    PixelType pixelType() const override;
    DataType dataType() const override;
    BitFields bitFields() const override;
    ChannelOrder channelOrder() const override;
    ~DataModel() override;

    virtual DataModel* clone() const;
    virtual TileSize defaultTileSize() const;
    virtual bool isCompatibleTileSize(TileSize size) const;
    virtual bool isCompatibleDataSize(BitsPerPixel bpp) const;
    virtual bool operator==(DataModel const& other) const;
    virtual bool operator!=(DataModel const& other) const;

    // Side of a square tile of codes 0 to 4 into both; other codes leave both untouched.
    static void tileSize(TileSize size, int& width, int& height);
    // Bits of a pixel size code; unknown codes count as 8.
    static int bitsPerPixel(BitsPerPixel bpp);
    // Bytes of one row of width pixels, rounded up to a multiple of 8; 0 for unknown codes
    // and widths of 0 or less. Throws VELLException* when the row would not fit in an int.
    static int bytesPerRow(int width, BitsPerPixel bpp);

protected:
    // For subclasses' own copies (clone).
    DataModel(DataModel const& other);

private:
    DataModelType mModelType;
    BitsPerPixel mBitsPerPixel;
    DataType mDataType;
    std::int32_t mBitCount;
    std::int32_t mBitsUsed;
    TileSize mDefaultTileSize;
};

} // namespace Vell

#endif
