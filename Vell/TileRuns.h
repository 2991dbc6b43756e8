#ifndef VELL_TILERUNS_H
#define VELL_TILERUNS_H

// What the row composers and decomposers share: where a window's line of pixels meets a line of
// tiles, and the blitter kernels they move pixels with.

#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"

namespace Vell {

// A window's run of `length` pixels from `start` along a line of square tiles of `edge` pixels:
// the tiles it crosses and, for each of them, the part of the tile it covers. Tile k counts
// from the first tile the run touches.
class TileRun {
public:
    TileRun() = default;
    // A run of no pixels crosses no tile. Needs start >= 0 and edge > 0.
    TileRun(int start, int length, int edge);

    // The tile (row or column) of the run's first pixel, and of its last.
    int firstTile() const { return mFirstTile; }
    int lastTile() const { return mFirstTile + mTiles - 1; }
    int tiles() const { return mTiles; }
    // The run's pixels in tile k are from(k) .. to(k) - 1 of the tile.
    int from(int k) const { return k == 0 ? mFirstInTile : 0; }
    int to(int k) const { return k == mTiles - 1 ? mEndInTile : mEdge; }
    int count(int k) const { return to(k) - from(k); }
    // The run's pixels in the tiles before tile k.
    int before(int k) const { return k == 0 ? 0 : k * mEdge - mFirstInTile; }

private:
    int mFirstTile = 0;
    int mTiles = 0;
    int mFirstInTile = 0;
    int mEndInTile = 0;
    int mEdge = 1;
};

// How a job walks a window: `rows` rows of `length` pixels each, one image row apiece (or one
// image column apiece with `columns`), taken in increasing (step 1) or decreasing (step -1)
// order. The rows of one line of tiles (a tile row, or a tile column) form one batch.
struct TileLines {
    TileLines() = default;
    TileLines(Offset const& offset, int length, int rows, bool columns, int step, int edge);

    // The window's run within each line of tiles, and the lines themselves.
    TileRun across;
    TileRun batches;
    // The line, and the image row (or column), of the first row taken.
    int firstLine = 0;
    int firstPosition = 0;
};

// Whether a window of `size` at `offset` lies inside an image of `image` size. Empty windows
// lie inside when their offset does.
bool windowInside(Size const& image, Offset const& offset, Size const& size);
// The same for a window of at least one pixel each way: the windows an image reads out.
bool readableWindow(Size const& image, Offset const& offset, Size const& size);

// The plain stitcher of a pixel width, 128 bits included; null for a code without one.
RowStitcher* newTileStitcher(DataModelAttributes::BitsPerPixel bpp, RowStitcher::Progression progression);
// The splitter of a pixel width, plain or keyed, 128 bits included; null for a code without one.
// A transparent 32-bit splitter with an RGBA key skips pixels of alpha 0.
RowSplitter* newTileSplitter(DataModelAttributes::BitsPerPixel bpp, RowSplitter::Progression progression,
                             bool transparent, ImagePixel const& key);
// How a splitter of that kind counts the source of a reversed run. Plain splitters (and every
// 1-bit one) mirror the whole source row: the source index counts from the row's right end.
// Keyed and blending ones reverse within the run: the source index is the run's left end in
// the row itself.
bool splitterMirrorsRow(DataModelAttributes::BitsPerPixel bpp, bool keyedOrBlending);

} // namespace Vell

#endif
