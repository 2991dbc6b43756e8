// Tiled row composers: row providers that page a tiled image's tiles in and stitch rows from them.

#include "Vell/TiledRowComposers.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/ImageFilter.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace Vell {

namespace {

// Hands out a window of a tiled image as a sequence of rows, or of columns delivered as rows,
// building each one when it is asked for. getNextRow either composes the row from paged-in tiles
// or copies a column that was stitched ahead into mPairBuffer, then advance moves mPosition by
// mStep. A full grant stays in mBlock while successive rows lie in the same line of tiles, and
// mHeldLine records which line it contains. mPaired names the position waiting in the pair buffer,
// with kNoPair when there is none. A composer whose constructor checks fail delivers nothing.
constexpr int kNoPair = INT_MIN;

// Only the one forward progression of each direction is matched; any other value gives a reversed
// stitcher.
RowStitcher::Progression stitcherProgression(bool columns, RowComposer::RowProgression progression)
{
    if (columns)
        return progression == RowComposer::kColumnsTopToBottom ? RowStitcher::kColumnForward
                                                               : RowStitcher::kColumnReversed;
    return progression == RowComposer::kRowsLeftToRight ? RowStitcher::kRowForward : RowStitcher::kRowReversed;
}

} // namespace

// mSize is in delivered terms: a window 30 wide and 200 high read by columns becomes 30 rows of
// 200 pixels. mRows and mValid are set at the very end, so an early return leaves a composer that
// yields no rows, though size() still gives the requested size.
TiledRowComposer::TiledRowComposer(TiledImage const* image, Size const& size, Offset const& offset, bool columns,
                                   int step, RowComposer::RowProgression progression)
    : mImage(image), mSize(columns ? Size(size.height, size.width) : size), mColumnStitcher(nullptr),
      mBlock(nullptr), mRows(0), mDelivered(0), mPosition(0), mLength(0), mRowBytes(0), mStep(step), mEdge(1),
      mTileBytes(0), mBytesPerTileRow(0), mLine(0), mHeldLine(-1), mPaired(kNoPair), mColumns(columns), mValid(false)
{
    DataModel const* model = image != nullptr ? image->dataModel() : nullptr;
    if (model == nullptr || !image->isValid() || image->tileSize().width <= 0 ||
        !windowInside(image->size(), offset, size))
        return;
    mEdge = image->tileSize().width;
    mTileBytes = image->bytesPerTile();
    mBytesPerTileRow = image->bytesPerTileRow();
    mLength = columns ? size.height : size.width;
    int const rows = columns ? size.width : size.height;
    TileLines const lines(offset, mLength, rows, columns, step, mEdge);
    mAcross = lines.across;
    mBatches = lines.batches;
    mPosition = lines.firstPosition;

    DataModelAttributes::BitsPerPixel const bpp = model->bitsPerPixel();
    mRowBytes = DataModel::bytesPerRow(mLength, bpp);
    mStitcher.reset(newTileStitcher(bpp, stitcherProgression(columns, progression)));
    if (mStitcher == nullptr)
        return;
    if (columns)
        mColumnStitcher = dynamic_cast<ColumnStitcher*>(mStitcher.get());
    // Pairing needs a copier to move the buffered column into the caller's row later. Without one
    // mColumnStitcher is cleared and columns are composed singly.
    if (mColumnStitcher != nullptr) {
        mCopier.reset(newPixelCopier(bpp, false, nullptr));
        if (mCopier != nullptr)
            mPairBuffer.setSize(mRowBytes);
        else
            mColumnStitcher = nullptr;
    }
    reserveBatch(mAcross.tiles());
    mRows = rows;
    mValid = true;
}

TiledRowComposer::~TiledRowComposer() { releaseBlock(); }

Size TiledRowComposer::size() const { return mSize; }

DataModel const* TiledRowComposer::dataModel() const { return mImage != nullptr ? mImage->dataModel() : nullptr; }

// Each call reports the whole row as a single span and changes no state.
bool TiledRowComposer::getNextSpan(int& start, int& length)
{
    start = 0;
    length = mLength;
    return true;
}

void TiledRowComposer::onRow(int& position, int& total) const
{
    position = mPosition;
    total = mRows;
}

// The job manager pointer doubles as the "already registered" flag. Registration waits for the
// first row call, so a composer that is never read never registers.
void TiledRowComposer::registerOnce()
{
    if (jobManager() != nullptr)
        return;
    JobManager* manager = VELLSession::current().jobManager();
    setJobManager(manager);
    manager->registerJob(this);
}

void TiledRowComposer::getNextRow(DataBuffer& row)
{
    if (!mValid)
        return;
    registerOnce();
    // Past the last row the caller's buffer is left as it was.
    if (mDelivered >= mRows) {
        releaseBlock();
        return;
    }
    // Checked before anything moves on, so after this error the same row can be asked for again
    // with a larger buffer.
    if (mRowBytes > 0 && (row.numBytes() < mRowBytes || row.dataPtr() == nullptr))
        throw new ImageFilterException(AsciiStringBuffer("RowComposer::getNextRow: row buffer too small"),
                                       ImageFilterException::kInvalidInput);
    // The previous call already stitched this column, so no tiles are needed. A pair is always
    // used up or dropped by the very next call.
    if (mPaired == mPosition) {
        mCopier->copy(row.dataPtr(), 0, mPairBuffer.dataPtr(), 0, mLength);
        mPaired = kNoPair;
    } else if (mLength > 0) {
        // Reached only for rows with pixels; zero-length rows are counted by advance without
        // paging.
        compose(row.dataPtr());
    }
    advance();
}

void TiledRowComposer::skipNextRow()
{
    if (!mValid)
        return;
    registerOnce();
    if (mDelivered >= mRows) {
        releaseBlock();
        return;
    }
    // The waiting column is the one being skipped, so it is dropped. Skipping itself never pages
    // tiles in.
    if (mPaired == mPosition)
        mPaired = kNoPair;
    advance();
}

// The neighbouring column goes to the pair buffer when it lies in the same tile and the window.
void TiledRowComposer::compose(unsigned char* row)
{
    mLine = lineOf(mPosition);
    int const inTile = mPosition % mEdge;
    mStitcher->setDestination(row, 0, mLength);
    mStitcher->setSourceIncrement(mBytesPerTileRow, inTile);
    // With an edge of 64 and step 1, column 62 of a tile pairs with 63, but a start at 63 goes
    // alone. With step -1, column 0 goes alone.
    bool const pairs = mColumnStitcher != nullptr && mDelivered + 1 < mRows && inTile + mStep >= 0 &&
                       inTile + mStep < mEdge;
    if (pairs)
        mColumnStitcher->setAdjacentDestination(mPairBuffer.dataPtr(), mStep);
    int const tiles = mAcross.tiles();
    if (mBlock == nullptr) {
        TileMemoryBlock* block = getMemory();
        // On a short grant composeInPieces does the whole row and releases the block, so mBlock is
        // null again and the code below is passed over.
        if (block->tiles < tiles)
            composeInPieces(block);
        else
            mBlock = block;
    }
    if (mBlock != nullptr) {
        if (mHeldLine != mLine) {
            // The mark is cleared while paging, so an error there does not leave the block
            // labelled with a line it does not fully hold.
            mHeldLine = -1;
            pageInTiles(mAcross.firstTile(), tiles);
            mHeldLine = mLine;
        }
        stitch(0, tiles);
    }
    // Set after the stitching, so the pair buffer is announced only once it is filled.
    if (pairs)
        mPaired = mPosition + mStep;
}

// The stitcher's destination carries the row on from piece to piece; nothing is kept.
void TiledRowComposer::composeInPieces(TileMemoryBlock* block)
{
    // Storing the block first lets the destructor return it if paging throws.
    mBlock = block;
    mHeldLine = -1;
    int const grant = block->tiles;
    // A grant of zero would keep the loop below from advancing.
    if (grant <= 0)
        throw new VELLException(AsciiStringBuffer("RowComposer::getNextRow: no job memory"));
    int const tiles = mAcross.tiles();
    for (int k0 = 0; k0 < tiles; k0 += grant) {
        int const count = std::min(grant, tiles - k0);
        pageInTiles(mAcross.firstTile() + k0, count);
        stitch(k0, count);
    }
    releaseBlock();
}

// Tiles k0 .. k0 + count - 1 of the batch sit in slots 0 .. count - 1 of the grant.
void TiledRowComposer::stitch(int k0, int count)
{
    auto* const slots = static_cast<unsigned char*>(mBlock->data);
    std::size_t const slotBytes = static_cast<std::size_t>(mTileBytes);
    for (int i = 0; i < count; ++i) {
        int const k = k0 + i;
        // The source is the start of the slot, because setSourceIncrement has already fixed the
        // line inside the tile. For a run from pixel 60 to 139 with an edge of 64, the pieces
        // start at 60, 0 and 0 and hold 4, 64 and 12 pixels.
        mStitcher->blit(slots + static_cast<std::size_t>(i) * slotBytes, mAcross.from(k), mAcross.count(k));
    }
}

void TiledRowComposer::pageInTiles(int first, int count)
{
    Job::pageInTiles(*mImage, mColumns ? RowColumn(first, mLine) : RowColumn(mLine, first), mColumns, count);
}

// The batch goes as soon as the composer leaves its line of tiles.
void TiledRowComposer::advance()
{
    mPosition += mStep;
    ++mDelivered;
    // The row count is tested first because after the last row mPosition lies outside the window;
    // with step -1 it can be -1.
    if (mBlock != nullptr && (mDelivered >= mRows || lineOf(mPosition) != mHeldLine))
        releaseBlock();
}

// Resetting mHeldLine with the block makes compose page tiles into the next grant instead of
// taking its contents as ready.
void TiledRowComposer::releaseBlock()
{
    if (mBlock == nullptr)
        return;
    TileMemoryBlock* block = mBlock;
    mBlock = nullptr;
    mHeldLine = -1;
    releaseMemory(block);
}

TiledRowComposerTopDown::TiledRowComposerTopDown(TiledImage const* image, Size const& size, Offset const& offset,
                                                 RowComposer::RowProgression progression)
    : TiledRowComposer(image, size, offset, false, 1, progression)
{
}
TiledRowComposerTopDown::~TiledRowComposerTopDown() = default;

// Step -1 delivers the window's last image row first; pixel order within a row depends on the
// progression alone.
TiledRowComposerBottomUp::TiledRowComposerBottomUp(TiledImage const* image, Size const& size, Offset const& offset,
                                                   RowComposer::RowProgression progression)
    : TiledRowComposer(image, size, offset, false, -1, progression)
{
}
TiledRowComposerBottomUp::~TiledRowComposerBottomUp() = default;

// Each delivered row is one image column, and columns that share a tile may be stitched in pairs.
TiledRowComposerLeftRight::TiledRowComposerLeftRight(TiledImage const* image, Size const& size, Offset const& offset,
                                                     RowComposer::RowProgression progression)
    : TiledRowComposer(image, size, offset, true, 1, progression)
{
}
TiledRowComposerLeftRight::~TiledRowComposerLeftRight() = default;

// Delivers the last column first, so a pair here is a column and its left neighbour.
TiledRowComposerRightLeft::TiledRowComposerRightLeft(TiledImage const* image, Size const& size, Offset const& offset,
                                                     RowComposer::RowProgression progression)
    : TiledRowComposer(image, size, offset, true, -1, progression)
{
}
TiledRowComposerRightLeft::~TiledRowComposerRightLeft() = default;

} // namespace Vell
