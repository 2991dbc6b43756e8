// Tile runs of a window's lines and the kernels of the row composers and decomposers.

#include "Vell/TileRuns.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/OneTwentyEightBitKernels.h"
#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstdint>

namespace Vell {

// A run from 100 of 200 pixels over tiles of 128 ends at pixel 299: it crosses tiles 0 to 2,
// starts at 100 in the first and ends before 44 in the last, so the counts are 28 + 128 + 44 =
// 200.
TileRun::TileRun(int start, int length, int edge) : mEdge(edge)
{
    // The defaults stay in place here: no tiles, so a loop over tiles() does nothing, and
    // lastTile() is -1.
    if (length <= 0 || edge <= 0 || start < 0)
        return;
    // One is taken off before adding, so a run that ends at the largest int does not overflow.
    int const last = start + (length - 1);
    mFirstTile = start / edge;
    mTiles = last / edge - mFirstTile + 1;
    mFirstInTile = start % edge;
    // The end is exclusive. Taking the remainder of the last pixel and then adding one gives the
    // full edge, not 0, when the run stops at a tile border.
    mEndInTile = last % edge + 1;
}

// With `columns` each row lies along an image column, so y places the run within the tiles and x
// counts the lines.
TileLines::TileLines(Offset const& offset, int length, int rows, bool columns, int step, int edge)
{
    int const start = columns ? offset.x : offset.y;
    across = TileRun(columns ? offset.y : offset.x, length, edge);
    batches = TileRun(start, rows, edge);
    firstLine = step > 0 ? batches.firstTile() : batches.lastTile();
    // Rows taken backwards begin at the far end: 5 rows from 10 start at 14.
    firstPosition = step > 0 ? start : start + rows - 1;
}

bool windowInside(Size const& image, Offset const& offset, Size const& size)
{
    if (size.width < 0 || size.height < 0 || offset.x < 0 || offset.y < 0)
        return false;
    // The sums are made in 64 bits, because an offset and a size near the int limit would overflow
    // and pass as inside.
    return static_cast<std::int64_t>(offset.x) + size.width <= image.width &&
           static_cast<std::int64_t>(offset.y) + size.height <= image.height;
}

bool readableWindow(Size const& image, Offset const& offset, Size const& size)
{
    return size.width > 0 && size.height > 0 && windowInside(image, offset, size);
}

// The blitter's factories leave 128-bit stitchers and splitters to be made directly.
RowStitcher* newTileStitcher(DataModelAttributes::BitsPerPixel bpp, RowStitcher::Progression progression)
{
    if (bpp != DataModelAttributes::kBits128)
        return newRowStitcher(bpp, progression, false, nullptr);
    switch (progression) {
    case RowStitcher::kRowForward:
        return new OneTwentyEightBitLeftRightRowStitcher();
    case RowStitcher::kRowReversed:
        return new OneTwentyEightBitRightLeftRowStitcher();
    case RowStitcher::kColumnForward:
    case RowStitcher::kColumnReversed:
        return new OneTwentyEightBitColumnRowStitcher(progression);
    }
    // Reached only by a progression value outside the enumeration.
    return nullptr;
}

RowSplitter* newTileSplitter(DataModelAttributes::BitsPerPixel bpp, RowSplitter::Progression progression,
                             bool transparent, ImagePixel const& key)
{
    bool const column = progression == RowSplitter::kColumnForward || progression == RowSplitter::kColumnReversed;
    // The blitter's 32-bit splitters compare with a key value; RGBA pixels are skipped by their
    // alpha, as the blitter's copiers and stitchers skip them.
    if (bpp == DataModelAttributes::kBits32 && transparent && key.pixelType() == DataModelAttributes::kPixelRgba) {
        using PixelBlit::AlphaCopy;
        using PixelBlit::Reversal;
        if (column)
            return new PixelBlit::ColumnSplitterT<std::uint32_t, AlphaCopy, Reversal::kWithinWindow, RowSplitter>(
                progression);
        return new PixelBlit::RowSplitterT<std::uint32_t, AlphaCopy, Reversal::kWithinWindow>(progression);
    }
    if (bpp != DataModelAttributes::kBits128)
        return newRowSplitter(bpp, progression, transparent, &key);
    if (transparent) {
        if (column)
            return new OneTwentyEightBitTransparentColumnRowSplitter(progression, key);
        return new OneTwentyEightBitTransparentRowSplitter(progression, key);
    }
    if (column)
        return new OneTwentyEightBitColumnRowSplitter(progression);
    return new OneTwentyEightBitRowSplitter(progression);
}

// A 1-bit splitter answers true even when it is keyed; for the other widths the key or blending
// decides.
bool splitterMirrorsRow(DataModelAttributes::BitsPerPixel bpp, bool keyedOrBlending)
{
    return bpp == DataModelAttributes::kBits1 || !keyedOrBlending;
}

} // namespace Vell
