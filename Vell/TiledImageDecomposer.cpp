// Row decomposers: the tile jobs that write a provider's rows into a tiled image.

#include "Vell/TiledImageDecomposer.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/ClippedDraw.h"
#include "Vell/ImageExceptions.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include <algorithm>
#include <cstddef>

namespace Vell {

namespace {

// Copies a provider's rows into a window of a tiled image, as image rows or as image columns, one
// line of tiles at a time. The constructor works out the tile runs, picks a splitter and registers
// the job, or notes a refusal that decompose throws later. decompose gets one grant of tile memory
// per line and hands it to fullBatch or batchInPieces, which page tiles in, split source rows into
// them and write them back. mTaken, mBlock and mLine carry the state between these steps. Source
// rows are fetched once and in sequence, so both paths must use a row up before fetching the next.
RowSplitter::Progression splitterProgression(bool columns, bool reversed)
{
    if (columns)
        return reversed ? RowSplitter::kColumnReversed : RowSplitter::kColumnForward;
    return reversed ? RowSplitter::kRowReversed : RowSplitter::kRowForward;
}

} // namespace

// A check that fails stores an exception type in mRefusal and returns before the job is
// registered. A refused job has no usable splitter, so it must not get past the first test in
// decompose. mWidth and mRows describe the provider, not the window: in column mode a source row
// of mWidth pixels runs down the image.
TiledImageDecomposer::TiledImageDecomposer(TiledImage* image, RowProviderInterface* provider, Offset const& offset,
                                           bool columns, int step, RowComposer::RowProgression progression,
                                           Writing const& writing)
    : mImage(image), mProvider(provider), mColumnSplitter(nullptr), mProgress(nullptr), mBlock(nullptr),
      mRows(0), mWidth(0), mRowBytes(0), mTaken(0), mPosition(0), mLine(0), mStep(step), mEdge(0),
      mTileBytes(0), mBytesPerTileRow(0), mProgressInterval(1), mProgressCounter(0), mRefusal(-1),
      mColumns(columns), mSpans(false), mSourceWithinRun(false), mGoingOn(true)
{
    if (provider != nullptr) {
        Size const size = provider->size();
        mWidth = std::max(size.width, 0);
        mRows = std::max(size.height, 0);
    }
    DataModel const* model = image != nullptr ? image->dataModel() : nullptr;
    if (model == nullptr || !image->isValid() || image->tileSize().width <= 0) {
        mRefusal = ImageException::kNotConstructed;
        return;
    }
    // The tile width serves as the edge in both directions, so the line arithmetic in this class
    // relies on square tiles.
    mEdge = image->tileSize().width;
    mTileBytes = image->bytesPerTile();
    mBytesPerTileRow = image->bytesPerTileRow();
    // The window is in image terms, so column mode swaps the sides: 30 source rows of 200 pixels
    // cover an area 30 wide and 200 high.
    Size const window = columns ? Size(mRows, mWidth) : Size(mWidth, mRows);
    if (!windowInside(image->size(), offset, window)) {
        mRefusal = ImageException::kRegionOutOfBounds;
        return;
    }
    TileLines const lines(offset, mWidth, mRows, columns, step, mEdge);
    // mAcross cuts one source row into a piece per tile; mBatches counts the lines of tiles that
    // the rows pass through.
    mAcross = lines.across;
    mBatches = lines.batches;
    mLine = lines.firstLine;
    mPosition = lines.firstPosition;

    DataModelAttributes::BitsPerPixel const bpp = model->bitsPerPixel();
    mRowBytes = DataModel::bytesPerRow(mWidth, bpp);
    // Just one progression per direction runs forward. Any other value, even one that belongs to
    // the other direction, counts as reversed.
    bool const reversed =
        columns ? progression != RowComposer::kColumnsTopToBottom : progression != RowComposer::kRowsLeftToRight;
    RowSplitter::Progression const kernelProgression = splitterProgression(columns, reversed);
    RowSplitter* splitter = nullptr;
    if (!writing.blend)
        splitter = newTileSplitter(bpp, kernelProgression, writing.transparent, writing.key);
    else if (bpp == DataModelAttributes::kBits32)
        splitter = newBlendingRowSplitter(kernelProgression, writing.opacity, writing.transparent, &writing.key);
    if (splitter == nullptr) {
        mRefusal = writing.blend ? ImageException::kNotRgbModel : ImageException::kModelMismatch;
        return;
    }
    bool const mirrors = splitterMirrorsRow(bpp, writing.blend || writing.transparent);
    // A kernel that mirrors the row itself takes the offset counted along the destination. Any
    // other reversing kernel needs the offset of the matching source piece, which split counts
    // from the far end of the row.
    mSourceWithinRun = reversed && !mirrors;
    mSpans = provider != nullptr && provider->hasSpanInfo();
    if (mSpans) {
        // The drawer gets a raw pointer to the splitter, so mWrappedSplitter owns it and has to
        // outlive the drawer. mColumnSplitter stays null on this path, which turns pairing off in
        // column mode.
        mWrappedSplitter.reset(splitter);
        mSplitter.reset(columns ? new ClippedColumnDraw(provider, splitter, reversed, mirrors)
                                : new ClippedDraw(provider, splitter, reversed, mirrors));
    } else {
        mSplitter.reset(splitter);
        // The cast gives null for a splitter that cannot write two columns at once; rows then go
        // one at a time.
        if (columns)
            mColumnSplitter = dynamic_cast<ColumnSplitter*>(splitter);
    }

    reserveBatch(mAcross.tiles());
    VELLSession& session = VELLSession::current();
    mProgress = session.progressCallback();
    // The counter must exceed the interval before a report is made, so 250 rows give an interval
    // of 2 and a report on every third pass. A pair of rows counts as one pass.
    mProgressInterval = mRows <= 100 ? 1 : mRows / 100;
    JobManager* manager = session.jobManager();
    setJobManager(manager);
    // Registration comes last, so that the sizes, dimensions and position the job reports about
    // itself are already final.
    manager->registerJob(this);
}

// The span drawer holds raw pointers to both the wrapped splitter and the provider, so it goes
// first and the provider last.
TiledImageDecomposer::~TiledImageDecomposer()
{
    releaseBlock();
    mSplitter.reset();
    mWrappedSplitter.reset();
    delete mProvider;
}

void TiledImageDecomposer::onRow(int& position, int& total) const
{
    position = mPosition;
    total = mRows;
}

void TiledImageDecomposer::refuse(int type) const
{
    throw new ImageException(AsciiStringBuffer("TiledImageDecomposer::doJob"),
                             static_cast<ImageException::ExceptionType>(type));
}

// Walks the lines of tiles in the direction of mStep, with one grant fetched and released per
// line. If an error escapes from a batch, mBlock still holds the grant and the destructor returns
// it.
void TiledImageDecomposer::decompose()
{
    // Type 0 is a real refusal (window outside the image), so -1 marks "none" and the test
    // includes zero.
    if (mRefusal >= 0)
        refuse(mRefusal);
    if (mAcross.tiles() > 0 && mBatches.tiles() > 0) {
        // The buffer must hold both what the provider writes and what the splitter reads at the
        // image's pixel size, so the larger one counts.
        mRow.setSize(std::max(mProvider->bytesPerRow(), mRowBytes));
        // This has to be read before the first progressStep, which reuses mPosition as a row
        // count. With an edge of 64 and a first position of 70, inTile starts at 6 and a forward
        // job puts at most 58 rows in its first line.
        int inTile = mPosition % mEdge;
        for (int batch = 0; batch < mBatches.tiles() && mGoingOn && moreRows(); ++batch) {
            mBlock = getMemory();
            if (mBlock->tiles >= mAcross.tiles())
                fullBatch(inTile);
            else
                batchInPieces(inTile);
            releaseBlock();
            mLine += mStep;
            // Only the first line can be entered midway; later ones start at index 0 going forward
            // or at mEdge - 1 going backward.
            inTile = mStep > 0 ? 0 : mEdge - 1;
        }
    }
    // A provider that ran out early still ends with this full count.
    if (mGoingOn && mProgress != nullptr)
        mProgress->reportProgress(mRows, mRows);
}

// A provider that runs out early ends the job; one that offers more rows than its size is read
// no further than its size.
bool TiledImageDecomposer::moreRows() { return mTaken < mRows && mProvider->rowsRemaining() > 0; }

// Runs before a pass fetches anything, so the reported count covers earlier passes and a stop
// leaves the next source row unread. mGoingOn carries the stop out to the loop in decompose.
bool TiledImageDecomposer::progressStep()
{
    if (mProgress == nullptr)
        return true;
    mPosition = mTaken;
    if (++mProgressCounter > mProgressInterval) {
        mGoingOn = mProgress->reportProgress(mPosition, mRows);
        if (!mGoingOn)
            return false;
        mProgressCounter = 0;
    }
    return true;
}

// Both buffers are filled through here, which keeps mTaken equal to the rows read; moreRows
// depends on that count.
unsigned char* TiledImageDecomposer::fetch(DataBuffer& buffer)
{
    mProvider->getNextRow(buffer);
    ++mTaken;
    return buffer.dataPtr();
}

// Allocated when the first pair turns up, so a job that never pairs does not pay for a second
// buffer.
DataBuffer& TiledImageDecomposer::secondRow()
{
    if (mSecondRow.numBytes() < mRow.numBytes())
        mSecondRow.setSize(mRow.numBytes());
    return mSecondRow;
}

// Pages the line in once, splits every row that lands in it and writes it back once. The page-in
// is needed although the rows overwrite pixels: the window may cover only part of a tile, and the
// rest must survive the write-back.
void TiledImageDecomposer::fullBatch(int& inTile)
{
    int const tiles = mAcross.tiles();
    pageInTiles(mAcross.firstTile(), tiles);
    while (inLine(inTile) && moreRows()) {
        if (!progressStep())
            break;
        unsigned char* row = fetch(mRow);
        unsigned char* second = nullptr;
        // Both rows of a pair must fall in the same line of tiles. With an edge of 64 and step 1,
        // a start at 61 pairs 61 with 62, and 63 goes alone because 64 is outside.
        if (mColumnSplitter != nullptr && moreRows() && inLine(inTile + mStep))
            second = fetch(secondRow());
        prepareRow(row, second, inTile);
        splitPiece(0, tiles, inTile, row, second);
        inTile += second != nullptr ? 2 * mStep : mStep;
    }
    // Also after a stop: the rows split so far are kept.
    writeBack(0, tiles);
}

// Each source row (or pair) pages the batch in piece by piece and writes each piece back.
// Rows pair only without spans, so that a span provider's spans always belong to the row
// being split.
void TiledImageDecomposer::batchInPieces(int& inTile)
{
    int const tiles = mAcross.tiles();
    int const grant = mBlock->tiles;
    // With a grant of zero the piece loop below would never advance.
    if (grant <= 0)
        throw new VELLException(AsciiStringBuffer("TiledImageDecomposer::doJob: no job memory"));
    // Row mode can pair without a ColumnSplitter, because splitPiece writes the second row with a
    // separate call while the same tiles are in memory. That saves a round of paging.
    bool const pairs = mColumns ? mColumnSplitter != nullptr : !mSpans;
    while (inLine(inTile) && moreRows()) {
        // Returning at once loses nothing: earlier passes have written their pieces back and this
        // one has not fetched a row.
        if (!progressStep())
            return;
        unsigned char* row = fetch(mRow);
        unsigned char* second = nullptr;
        if (pairs && moreRows() && inLine(inTile + mStep))
            second = fetch(secondRow());
        prepareRow(row, second, inTile);
        // Five tiles with a grant of 2 give pieces starting at 0, 2 and 4 that hold 2, 2 and 1
        // tiles. Each piece is written back before the next page-in because they share the same
        // slots.
        for (int k0 = 0; k0 < tiles; k0 += grant) {
            int const count = std::min(grant, tiles - k0);
            pageInTiles(mAcross.firstTile() + k0, count);
            splitPiece(k0, count, inTile, row, second);
            writeBack(k0, count);
        }
        inTile += second != nullptr ? 2 * mStep : mStep;
    }
}

// A span drawer reads the row's spans here, once per row.
void TiledImageDecomposer::prepareRow(unsigned char* row, unsigned char* second, int inTile)
{
    mSplitter->setSourceRow(row, mWidth);
    mSplitter->setDestinationIncrement(mEdge, inTile);
    // A column splitter writes both rows in one copy call, so the second is set here; in row mode
    // splitPiece switches the source instead.
    if (second != nullptr && mColumns)
        mColumnSplitter->setAdjacentRow(second, mStep);
}

// In column mode the splitter already has the column inside the tile from setDestinationIncrement,
// so the offset is 0. In row mode the pixel row is reached in bytes: inTile 6 with 256-byte tile
// rows gives 1536.
void TiledImageDecomposer::splitPiece(int k0, int count, int inTile, unsigned char* row, unsigned char* second)
{
    if (mColumns) {
        split(k0, count, 0);
        return;
    }
    std::size_t const rowBytes = static_cast<std::size_t>(mBytesPerTileRow);
    split(k0, count, static_cast<std::size_t>(inTile) * rowBytes);
    if (second == nullptr)
        return;
    mSplitter->setSourceRow(second, mWidth);
    split(k0, count, static_cast<std::size_t>(inTile + mStep) * rowBytes);
    // The next piece of this pass begins with the first row again, so it must be the source once
    // more.
    mSplitter->setSourceRow(row, mWidth);
}

// Tiles k0 .. k0 + count - 1 of the batch sit in slots 0 .. count - 1 of the grant.
void TiledImageDecomposer::split(int k0, int count, std::size_t offset)
{
    auto* const slots = static_cast<unsigned char*>(mBlock->data);
    std::size_t const slotBytes = static_cast<std::size_t>(mTileBytes);
    for (int i = 0; i < count; ++i) {
        int const k = k0 + i;
        int const n = mAcross.count(k);
        int const before = mAcross.before(k);
        // For a width of 80 cut into pieces of 4, 64 and 12, before is 0, 4 and 68. Counted from
        // the far end, the source offsets become 76, 12 and 0, so the first tile receives the last
        // four source pixels.
        mSplitter->copy(slots + static_cast<std::size_t>(i) * slotBytes + offset, mAcross.from(k),
                        mSourceWithinRun ? mWidth - before - n : before, n);
    }
}

// first moves along the batch while mLine stays fixed, so the two trade places as row and column
// in column mode.
void TiledImageDecomposer::pageInTiles(int first, int count)
{
    Job::pageInTiles(*mImage, mColumns ? RowColumn(first, mLine) : RowColumn(mLine, first), mColumns, count);
}

void TiledImageDecomposer::writeBack(int k0, int count)
{
    auto const* data = static_cast<unsigned char const*>(mBlock->data);
    if (mColumns)
        mImage->writeColumnTiles(mLine, mAcross.firstTile() + k0, count, data);
    else
        mImage->writeTiles(mLine, mAcross.firstTile() + k0, count, data);
}

// mBlock is cleared before the call, so an error from releaseMemory cannot lead the destructor to
// release the same grant twice.
void TiledImageDecomposer::releaseBlock()
{
    if (mBlock == nullptr)
        return;
    TileMemoryBlock* block = mBlock;
    mBlock = nullptr;
    releaseMemory(block);
}

// -- the four classes -------------------------------------------------------------------------

TiledImageTopDownRowDecomposer::TiledImageTopDownRowDecomposer(TiledImage* image, RowProviderInterface* provider,
                                                               Offset const& offset,
                                                               RowComposer::RowProgression progression,
                                                               bool transparent, ImagePixel key)
    : TiledImageDecomposer(image, provider, offset, false, 1, progression, Writing{false, 0, transparent, key})
{
}

// Pixel depth is not reported here: an image without 32-bit pixels is noted as a refusal, which
// surfaces when doJob runs.
TiledImageTopDownRowDecomposer::TiledImageTopDownRowDecomposer(TiledImage* image, RowProviderInterface* provider,
                                                               Offset const& offset,
                                                               RowComposer::RowProgression progression, int opacity,
                                                               bool transparent, ImagePixel key)
    : TiledImageDecomposer(image, provider, offset, false, 1, progression, Writing{true, opacity, transparent, key})
{
}

// Leaves the step open so that the bottom-up class can pass -1 and share doJob.
TiledImageTopDownRowDecomposer::TiledImageTopDownRowDecomposer(TiledImage* image, RowProviderInterface* provider,
                                                               Offset const& offset, int step,
                                                               RowComposer::RowProgression progression,
                                                               Writing const& writing)
    : TiledImageDecomposer(image, provider, offset, false, step, progression, writing)
{
}

TiledImageTopDownRowDecomposer::~TiledImageTopDownRowDecomposer() = default;

void TiledImageTopDownRowDecomposer::doJob() { decompose(); }

// Step -1 changes only the order in which image rows are filled; the progression still decides the
// direction of the pixels within each row.
TiledImageBottomUpRowDecomposer::TiledImageBottomUpRowDecomposer(TiledImage* image, RowProviderInterface* provider,
                                                                 Offset const& offset,
                                                                 RowComposer::RowProgression progression,
                                                                 bool transparent, ImagePixel key)
    : TiledImageTopDownRowDecomposer(image, provider, offset, -1, progression, Writing{false, 0, transparent, key})
{
}

TiledImageBottomUpRowDecomposer::~TiledImageBottomUpRowDecomposer() = default;

TiledImageLeftRightColumnDecomposer::TiledImageLeftRightColumnDecomposer(TiledImage* image,
                                                                         RowProviderInterface* provider,
                                                                         Offset const& offset,
                                                                         RowComposer::RowProgression progression,
                                                                         bool transparent, ImagePixel key)
    : TiledImageDecomposer(image, provider, offset, true, 1, progression, Writing{false, 0, transparent, key})
{
}

// Leaves the step open for the right-to-left class, as the row classes do for bottom-up.
TiledImageLeftRightColumnDecomposer::TiledImageLeftRightColumnDecomposer(TiledImage* image,
                                                                         RowProviderInterface* provider,
                                                                         Offset const& offset, int step,
                                                                         RowComposer::RowProgression progression,
                                                                         Writing const& writing)
    : TiledImageDecomposer(image, provider, offset, true, step, progression, writing)
{
}

TiledImageLeftRightColumnDecomposer::~TiledImageLeftRightColumnDecomposer() = default;

void TiledImageLeftRightColumnDecomposer::doJob() { decompose(); }

// Fills the window from its last column back; the direction of the pixels along each column still
// comes from the progression alone.
TiledImageRightLeftColumnDecomposer::TiledImageRightLeftColumnDecomposer(TiledImage* image,
                                                                         RowProviderInterface* provider,
                                                                         Offset const& offset,
                                                                         RowComposer::RowProgression progression,
                                                                         bool transparent, ImagePixel key)
    : TiledImageLeftRightColumnDecomposer(image, provider, offset, -1, progression,
                                          Writing{false, 0, transparent, key})
{
}

TiledImageRightLeftColumnDecomposer::~TiledImageRightLeftColumnDecomposer() = default;

} // namespace Vell
