#ifndef VELL_TILEGEOMETRY_H
#define VELL_TILEGEOMETRY_H

// The square-tile layout of an image as the file-backed pagers see it: counts and byte sizes.

#include "Vell/DataModel.h"

namespace Vell {

class Size;

struct TileGeometry {
    // The layout of an image of that size in tiles of the given size code (0 to 4) and pixel
    // size. Throws VELLException* (message `where`) for a size not above 0, a tile size or pixel
    // size without a layout, more than 65,535 tile rows or columns, or a tile beyond an int of bytes.
    static TileGeometry of(DataModel::TileSize tileSize, Size const& imageSize, DataModelAttributes::BitsPerPixel bpp,
                           char const* where);

    int numTiles() const { return tileRows * tileColumns; }
    // The slot of a tile, row x tile columns + column; -1 outside the grid.
    long long slot(int row, int column) const
    {
        if (row < 0 || row >= tileRows || column < 0 || column >= tileColumns)
            return -1;
        return static_cast<long long>(row) * tileColumns + column;
    }

    int side = 0;
    int bitsPerPixel = 0;
    int tileRows = 0;
    int tileColumns = 0;
    int tileRowBytes = 0;
    int tileBytes = 0;
};

} // namespace Vell

#endif
