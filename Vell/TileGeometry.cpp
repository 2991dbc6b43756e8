// The square-tile layout of an image for the file-backed pagers, checked once.

#include "Vell/TileGeometry.h"

#include "Vell/Geometry.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <climits>

namespace Vell {

// Turns an image size, a tile size code and a pixel size into tile counts and byte sizes, refusing
// layouts whose numbers would not fit. The inputs are checked before the side is looked up and
// divided by, and the results are narrowed to int only once the limits hold.
TileGeometry TileGeometry::of(DataModel::TileSize tileSize, Size const& imageSize, DataModelAttributes::BitsPerPixel bpp,
                              char const* where)
{
    // Grid positions are 16-bit.
    long long const maxTileLines = 65535;
    auto refuse = [where]() { throw new VELLException(AsciiStringBuffer(where)); };
    if (tileSize < DataModel::kTileSize64 || tileSize > DataModel::kTileSize1024 || bpp < DataModelAttributes::kBits1 ||
        bpp > DataModelAttributes::kBits128 || imageSize.width <= 0 || imageSize.height <= 0)
        refuse();
    TileGeometry geometry;
    int height = 0;
    DataModel::tileSize(tileSize, geometry.side, height);
    geometry.bitsPerPixel = DataModel::bitsPerPixel(bpp);
    // Rounds up so that a partial last tile counts: 1000 pixels in tiles of 256 give 1255 / 256 =
    // 4 columns.
    long long const columns = (static_cast<long long>(imageSize.width) + geometry.side - 1) / geometry.side;
    long long const rows = (static_cast<long long>(imageSize.height) + geometry.side - 1) / geometry.side;
    geometry.tileRowBytes = DataModel::bytesPerRow(geometry.side, bpp);
    long long const tileBytes = static_cast<long long>(geometry.tileRowBytes) * geometry.side;
    // Two counts within the line limit can still have too large a product: 50000 x 50000 is
    // 2500000000, above INT_MAX.
    if (columns > maxTileLines || rows > maxTileLines || rows * columns > INT_MAX || tileBytes > INT_MAX)
        refuse();
    geometry.tileColumns = static_cast<int>(columns);
    geometry.tileRows = static_cast<int>(rows);
    geometry.tileBytes = static_cast<int>(tileBytes);
    return geometry;
}

} // namespace Vell
