// Buffers shaped as one tile.

#include "Vell/TileDataBuffer.h"

#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <climits>

namespace Vell {

namespace {

// Sizes a byte buffer for one tile and carries the tile's shape along with the bytes. The byte
// count is the number of rows times the padded row width, worked out before the base buffer is
// sized; copying from another tile buffer takes shape and bytes together.
int tileBytes(int rows, int rowBytes)
{
    // Multiplied as long long: 65536 rows of 65536 bytes give 4294967296, which is refused below,
    // where an int product would overflow. Negative rows count as 0.
    long long const bytes = static_cast<long long>(rows < 0 ? 0 : rows) * rowBytes;
    if (bytes > INT_MAX)
        throw new VELLException(AsciiStringBuffer("TileDataBuffer: tile too large"));
    return static_cast<int>(bytes);
}

} // namespace

TileDataBuffer::TileDataBuffer(int rows, int width, DataModelAttributes::BitsPerPixel bpp)
    : DataBuffer(), mBitsPerPixel(bpp), mRows(rows), mWidth(width), mRowBytes(DataModel::bytesPerRow(width, bpp))
{
    DataBuffer::setSize(tileBytes(rows, mRowBytes));
}

TileDataBuffer::TileDataBuffer(TileDataBuffer const& other)
    : DataBuffer(other), HeapOperators(), mBitsPerPixel(other.mBitsPerPixel), mRows(other.mRows),
      mWidth(other.mWidth), mRowBytes(other.mRowBytes)
{
}

TileDataBuffer::~TileDataBuffer() = default;

void TileDataBuffer::getSize(int& rows, int& width) const
{
    rows = mRows;
    width = mWidth;
}

DataBuffer& TileDataBuffer::operator=(DataBuffer const&) { return *this; }

TileDataBuffer& TileDataBuffer::operator=(TileDataBuffer const& other)
{
    if (this == &other)
        return *this;
    // Resized before the shape fields change, so an exception here leaves the old shape in place.
    setSize(other.numBytes());
    if (other.numBytes() > 0)
        memoryCopy(dataPtr(), other.dataPtr(), other.numBytes());
    mRows = other.mRows;
    mWidth = other.mWidth;
    mBitsPerPixel = other.mBitsPerPixel;
    mRowBytes = other.mRowBytes;
    return *this;
}

} // namespace Vell
