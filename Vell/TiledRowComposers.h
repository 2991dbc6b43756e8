#ifndef VELL_TILEDROWCOMPOSERS_H
#define VELL_TILEDROWCOMPOSERS_H

// The row providers over a window of a tiled image, in the eight orientations.

#include "Vell/DataBuffer.h"
#include "Vell/Job.h"
#include "Vell/RowComposer.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/TileRuns.h"

#include <memory>
#include <utility>

namespace Vell {

class ColumnStitcher;
class PixelCopier;
class RowStitcher;
class TiledImage;

// A composer is a tile job that registers with the session's job manager on its first
// getNextRow or skipNextRow. It pages in the batch of tiles the next output row crosses (the
// window's part of one tile row, or of one tile column for the column classes), stitches the row
// from it and keeps it until the rows that need it have been delivered; a grant smaller than a
// batch pages each row's tiles in piece by piece and keeps nothing. Skipping a row reads no
// tile. Column classes whose pixels have a column stitcher with a second destination compose two
// neighbouring columns in one pass and hand the second out from a pair buffer.
//
// The window must lie inside the image, which must outlive the composer; a composer over a
// window that leaves the image, an image that is not built or pixels without a kernel is not
// valid and delivers no rows. getNextRow throws ImageFilterException* (kInvalidInput) for a row
// buffer smaller than bytesPerRow(); pager errors pass through. Tiles written to the image
// after their batch was paged in are not seen by the rows taken from that batch.
class TiledRowComposer : public RowComposer, public RowProviderInterface, public Job {
public:
    ~TiledRowComposer() override;

    void skipNextRow() override;

    // After the last row the buffer is left as it is.
    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override { return mRows - mDelivered; }
    Size size() const override;
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override { return false; }
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override {}
    int numSpans() override { return 1; }
    int bytesPerRow() const override { return mRowBytes; }
    bool isValid() const override { return mValid; }

    int tileBytes() const override { return mTileBytes; }
    // (batches, tiles in one batch).
    std::pair<int, int> jobDimensions() const override { return {mBatches.tiles(), mAcross.tiles()}; }
    int jobTileProgression() const override { return mStep > 0 ? 0 : 1; }
    // The image row (or column) of the next output row, and the rows in all.
    void onRow(int& position, int& total) const override;

protected:
    TiledRowComposer(TiledImage const* image, Size const& size, Offset const& offset, bool columns, int step,
                     RowComposer::RowProgression progression);

private:
    void registerOnce();
    void compose(unsigned char* row);
    void composeInPieces(TileMemoryBlock* block);
    void stitch(int k0, int count);
    // Tiles first .. first + count - 1 of the current line (tile row or tile column) into the grant.
    void pageInTiles(int first, int count);
    void advance();
    void releaseBlock();
    int lineOf(int position) const { return position / mEdge; }

    TiledImage const* mImage;
    Size mSize;
    std::unique_ptr<RowStitcher> mStitcher;
    ColumnStitcher* mColumnStitcher;
    std::unique_ptr<PixelCopier> mCopier;
    DataBuffer mPairBuffer;
    TileMemoryBlock* mBlock;
    TileRun mAcross;
    TileRun mBatches;
    int mRows;
    int mDelivered;
    int mPosition;
    int mLength;
    int mRowBytes;
    int mStep;
    int mEdge;
    int mTileBytes;
    int mBytesPerTileRow;
    int mLine;
    int mHeldLine;
    int mPaired;
    bool mColumns;
    bool mValid;
};

// Output row k is image row y0 + k, left to right (progression 0) or right to left.
class TiledRowComposerTopDown : public TiledRowComposer {
public:
    TiledRowComposerTopDown(TiledImage const* image, Size const& size, Offset const& offset,
                            RowComposer::RowProgression progression);
    ~TiledRowComposerTopDown() override;
};

// Output row k is image row y1 - k.
class TiledRowComposerBottomUp : public TiledRowComposer {
public:
    TiledRowComposerBottomUp(TiledImage const* image, Size const& size, Offset const& offset,
                             RowComposer::RowProgression progression);
    ~TiledRowComposerBottomUp() override;
};

// Output row k is image column x0 + k, top to bottom (progression 2) or bottom to top.
class TiledRowComposerLeftRight : public TiledRowComposer {
public:
    TiledRowComposerLeftRight(TiledImage const* image, Size const& size, Offset const& offset,
                              RowComposer::RowProgression progression);
    ~TiledRowComposerLeftRight() override;
};

// Output row k is image column x1 - k.
class TiledRowComposerRightLeft : public TiledRowComposer {
public:
    TiledRowComposerRightLeft(TiledImage const* image, Size const& size, Offset const& offset,
                              RowComposer::RowProgression progression);
    ~TiledRowComposerRightLeft() override;
};

} // namespace Vell

#endif
