#ifndef VELL_TILEDIMAGEDECOMPOSER_H
#define VELL_TILEDIMAGEDECOMPOSER_H

// Tile jobs that write the rows of a row provider into a window of a tiled image.

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/HeapOperators.h"
#include "Vell/ImagePixel.h"
#include "Vell/Job.h"
#include "Vell/RowComposer.h"
#include "Vell/TileRuns.h"

#include <memory>
#include <utility>

namespace Vell {

class ColumnSplitter;
class ProgressCallbackInterface;
class RowProviderInterface;
class RowSplitter;
class TiledImage;

// A decomposer is built (it registers with the session's job manager), run once with doJob and
// destroyed; it owns its provider. The provider's whole output lands in the window at the
// offset; the caller keeps that window inside the image.
//
// It works a batch at a time: the tiles of one tile row (row classes) or tile column (column
// classes) of the window are paged in, every source row that lands in them is split into them,
// and they are written back. A grant smaller than a batch pages the batch in piece by piece for
// each source row, two source rows at a time when two fit in the line of tiles and the provider
// reports no spans. Column splitters that can write a second source row beside the first
// (every plain one but the 1-bit one) take two rows per pass.
//
// The session's progress callback is asked about every hundredth of the rows; false stops the
// job after the rows already split have been written, and the final call is not made.
//
// doJob throws ImageException* when the image is not built (type 5), when the window leaves the
// image (type 0) or when no kernel can write the image's pixels (a blend into an image whose
// pixels are not 32 bits, type 3); then nothing is written. Pager errors pass through.
class TiledImageDecomposer : public Job, public HeapOperators {
public:
    ~TiledImageDecomposer() override;

    // Writes every row of the provider into the image.
    virtual void doJob() = 0;

    int tileBytes() const override { return mTileBytes; }
    // (batches, tiles in one batch).
    std::pair<int, int> jobDimensions() const override { return {mBatches.tiles(), mAcross.tiles()}; }
    int jobTileProgression() const override { return mStep > 0 ? 0 : 1; }
    // Total: the provider's rows. Position: the first pixel row (or column) the rows go to
    // until the job runs; while it runs under a progress callback, the rows taken so far.
    void onRow(int& position, int& total) const override;

protected:
    // How the splitter writes: a plain or keyed copy, or a blend of 32-bit pixels.
    struct Writing {
        bool blend;
        int opacity;
        bool transparent;
        ImagePixel key;
    };

    TiledImageDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset, bool columns,
                         int step, RowComposer::RowProgression progression, Writing const& writing);

    void decompose();

private:
    bool moreRows();
    bool progressStep();
    unsigned char* fetch(DataBuffer& buffer);
    DataBuffer& secondRow();
    bool inLine(int inTile) const { return inTile >= 0 && inTile < mEdge; }
    void fullBatch(int& inTile);
    void batchInPieces(int& inTile);
    void prepareRow(unsigned char* row, unsigned char* second, int inTile);
    void splitPiece(int k0, int count, int inTile, unsigned char* row, unsigned char* second);
    void split(int k0, int count, std::size_t offset);
    // Tiles first .. first + count - 1 of the current line (tile row or tile column) into the grant.
    void pageInTiles(int first, int count);
    void writeBack(int k0, int count);
    void releaseBlock();
    [[noreturn]] void refuse(int type) const;

    TiledImage* mImage;
    RowProviderInterface* mProvider;
    std::unique_ptr<RowSplitter> mWrappedSplitter;
    std::unique_ptr<RowSplitter> mSplitter;
    ColumnSplitter* mColumnSplitter;
    ProgressCallbackInterface* mProgress;
    TileMemoryBlock* mBlock;
    DataBuffer mRow;
    DataBuffer mSecondRow;
    TileRun mAcross;
    TileRun mBatches;
    int mRows;
    int mWidth;
    int mRowBytes;
    int mTaken;
    int mPosition;
    int mLine;
    int mStep;
    int mEdge;
    int mTileBytes;
    int mBytesPerTileRow;
    int mProgressInterval;
    int mProgressCounter;
    int mRefusal;
    bool mColumns;
    bool mSpans;
    bool mSourceWithinRun;
    bool mGoingOn;
};

// Source row k to image row y0 + k; pixel i to column x0 + i (progression 0) or x1 - i.
class TiledImageTopDownRowDecomposer : public TiledImageDecomposer {
public:
    TiledImageTopDownRowDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset,
                                   RowComposer::RowProgression progression, bool transparent, ImagePixel key);
    // Blends 32-bit pixels into the image with the opacity.
    TiledImageTopDownRowDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset,
                                   RowComposer::RowProgression progression, int opacity, bool transparent,
                                   ImagePixel key);
    ~TiledImageTopDownRowDecomposer() override;

    void doJob() override;

protected:
    TiledImageTopDownRowDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset,
                                   int step, RowComposer::RowProgression progression, Writing const& writing);
};

// Source row k to image row y1 - k.
class TiledImageBottomUpRowDecomposer : public TiledImageTopDownRowDecomposer {
public:
    TiledImageBottomUpRowDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset,
                                    RowComposer::RowProgression progression, bool transparent, ImagePixel key);
    ~TiledImageBottomUpRowDecomposer() override;
};

// Source row k to image column x0 + k; pixel i to row y0 + i (progression 2) or y1 - i. The
// window is the provider's size transposed.
class TiledImageLeftRightColumnDecomposer : public TiledImageDecomposer {
public:
    TiledImageLeftRightColumnDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset,
                                        RowComposer::RowProgression progression, bool transparent, ImagePixel key);
    ~TiledImageLeftRightColumnDecomposer() override;

    void doJob() override;

protected:
    TiledImageLeftRightColumnDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset,
                                        int step, RowComposer::RowProgression progression, Writing const& writing);
};

// Source row k to image column x1 - k.
class TiledImageRightLeftColumnDecomposer : public TiledImageLeftRightColumnDecomposer {
public:
    TiledImageRightLeftColumnDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset,
                                        RowComposer::RowProgression progression, bool transparent, ImagePixel key);
    ~TiledImageRightLeftColumnDecomposer() override;
};

} // namespace Vell

#endif
