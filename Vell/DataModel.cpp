/*
 * Describes a pixel layout through fixed codes and computes tile and row sizes from them. The
 * constructors store the codes and derive the bit count and default tile size from the storage
 * size alone. Derived models override the virtual answers they refine, while the static size
 * functions work on a bare code without a model. Refused construction or assignment and oversized
 * rows throw VELLException pointers, to be caught by pointer.
 */
#include "Vell/DataModel.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <climits>
#include <cstdint>

namespace Vell {

namespace {

// Default tiles take from 32 KB to 256 KB: 512 by 512 at 1 bit is 32,768 bytes, and 256 by 256 at
// 32 bits is 262,144.
DataModel::TileSize defaultTileSizeOf(DataModelAttributes::BitsPerPixel bpp)
{
    switch (bpp) {
    case DataModelAttributes::kBits1:
        return DataModel::kTileSize512;
    case DataModelAttributes::kBits8:
    case DataModelAttributes::kBits16:
    case DataModelAttributes::kBits32:
        return DataModel::kTileSize256;
    case DataModelAttributes::kBits64:
        return DataModel::kTileSize128;
    default:
        // No tile size suits 128-bit pixels; the smallest keeps any accidental tile small.
        return DataModel::kTileSize64;
    }
}

[[noreturn]] void refuseModel() { throw new VELLException(AsciiStringBuffer("Unsupported Constructor")); }

} // namespace

DataModelAttributes::~DataModelAttributes() = default;

// bitsUsed is stored unchecked and may be below the storage size, as with 24 used bits in a 32-bit
// pixel.
DataModel::DataModel(DataModelType type, DataType dataType, BitsPerPixel bpp, int bitsUsed)
    : mModelType(type), mBitsPerPixel(bpp), mDataType(dataType), mBitCount(bitsPerPixel(bpp)), mBitsUsed(bitsUsed),
      mDefaultTileSize(defaultTileSizeOf(bpp))
{
}

DataModel::DataModel(DataModelType type, DataType dataType, BitsPerPixel bpp)
    : DataModel(type, dataType, bpp, bitsPerPixel(bpp))
{
}

DataModel::DataModel(DataType dataType, BitsPerPixel bpp, int bitsUsed)
    : DataModel(kPlainDataModel, dataType, bpp, bitsUsed)
{
}

DataModel::DataModel()
    : mModelType(kPlainDataModel), mBitsPerPixel(kBits8), mDataType(kDataTypeNone), mBitCount(8), mBitsUsed(8),
      mDefaultTileSize(kTileSize256)
{
    refuseModel();
}

DataModel::DataModel(DataModel const& other) = default;

DataModel& DataModel::operator=(DataModel const&) { refuseModel(); }

DataModel::~DataModel() = default;

DataModelAttributes::BitsPerPixel DataModel::bitsPerPixel() const { return mBitsPerPixel; }

int DataModel::bitsUsedPerPixel() const { return mBitsUsed; }

DataModelAttributes::DataModelType DataModel::dataModelType() const { return mModelType; }

DataModelAttributes::PixelType DataModel::pixelType() const
{
    switch (mBitsPerPixel) {
    case kBits1:
        return kPixel1;
    case kBits8:
        return kPixel8;
    case kBits16:
        return kPixel16;
    case kBits32:
        return kPixel32;
    case kBits64:
        return kPixel64;
    case kBits128:
        return kPixel128;
    }
    return kPixel8;
}

DataModelAttributes::DataType DataModel::dataType() const { return mDataType; }

DataModelAttributes::BitFields DataModel::bitFields() const { return kNoBitFields; }

DataModelAttributes::ChannelOrder DataModel::channelOrder() const { return kNoChannelOrder; }

// Makes a plain DataModel, so a derived model must override this to keep its own type. The caller
// owns the result.
DataModel* DataModel::clone() const { return new DataModel(mModelType, mDataType, mBitsPerPixel, mBitsUsed); }

DataModel::TileSize DataModel::defaultTileSize() const { return mDefaultTileSize; }

bool DataModel::isCompatibleTileSize(TileSize size) const
{
    // The range tests rely on the size codes rising with the side. Codes 5 and 6 lie above each
    // range and are refused, and 128-bit pixels accept no size.
    switch (mBitsPerPixel) {
    case kBits1:
        return size == kTileSize512 || size == kTileSize1024;
    case kBits8:
        return size >= kTileSize128 && size <= kTileSize1024;
    case kBits16:
        return size >= kTileSize128 && size <= kTileSize512;
    case kBits32:
        return size >= kTileSize64 && size <= kTileSize1024;
    case kBits64:
        return size >= kTileSize64 && size <= kTileSize256;
    default:
        return false;
    }
}

bool DataModel::isCompatibleDataSize(BitsPerPixel bpp) const { return bpp == mBitsPerPixel; }

bool DataModel::operator==(DataModel const& other) const
{
    // Sample type, bit fields and channel order are not compared, so models differing only in
    // these count as equal here.
    return mModelType == other.mModelType && mBitsPerPixel == other.mBitsPerPixel && mBitsUsed == other.mBitsUsed;
}

bool DataModel::operator!=(DataModel const& other) const { return !(*this == other); }

void DataModel::tileSize(TileSize size, int& width, int& height)
{
    if (size < kTileSize64 || size > kTileSize1024)
        return;
    // Code 2 gives 64 << 2 = 256. The check above keeps codes 5 and 6, which name no side, from
    // giving 2048 and 4096.
    int const side = 64 << size;
    width = side;
    height = side;
}

int DataModel::bitsPerPixel(BitsPerPixel bpp)
{
    switch (bpp) {
    case kBits1:
        return 1;
    case kBits8:
        return 8;
    case kBits16:
        return 16;
    case kBits32:
        return 32;
    case kBits64:
        return 64;
    case kBits128:
        return 128;
    }
    return 8;
}

int DataModel::bytesPerRow(int width, BitsPerPixel bpp)
{
    if (width <= 0)
        return 0;
    // 64 bits hold the product even for the largest int width at 16 bytes a pixel, so the limit
    // check below sees the true size.
    std::int64_t bytes;
    switch (bpp) {
    case kBits1:
        // 100 pixels give 107 / 8 = 13 bytes, which the rounding below raises to 16.
        bytes = (static_cast<std::int64_t>(width) + 7) / 8;
        break;
    case kBits8:
    case kBits16:
    case kBits32:
    case kBits64:
    case kBits128:
        bytes = static_cast<std::int64_t>(width) * (bitsPerPixel(bpp) / 8);
        break;
    default:
        return 0;
    }
    // Rounding comes before the limit check because it can itself pass INT_MAX: 2,147,483,647
    // pixels of 8 bits become 2,147,483,648 bytes and throw.
    bytes = (bytes + 7) & ~static_cast<std::int64_t>(7);
    if (bytes > INT_MAX)
        throw new VELLException(AsciiStringBuffer("DataModel::bytesPerRow: row too large"));
    return static_cast<int>(bytes);
}

} // namespace Vell
