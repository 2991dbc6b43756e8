/*
 * Hands out the rows of a codec's iterator one at a time, counting down so that reading stops at
 * the last row. The constructor takes the size, begins the iterator and fixes the row byte counts;
 * getNextRow then reads and steps, and the destructor ends the iterator before deleting it. Span
 * calls describe each row as one run over the full width.
 */
#include "Vell/ReadRowProviderImp.h"

#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/DataModel.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLException.h"

#include <algorithm>
#include <cstring>

namespace Vell {

namespace {

int notNegative(int count) { return count > 0 ? count : 0; }

} // namespace

ReadRowProviderImp::ReadRowProviderImp(RowIteratorInterface* rows, DataModel const* model)
    : mRows(rows), mModel(nullptr), mWidth(0), mHeight(0), mBytesPerRow(0), mRowsRemaining(0),
      mIteratorRowBytes(0), mOwnRow()
{
    // Without an iterator all sizes stay 0, but the clone is kept so dataModel() still answers.
    if (mRows == nullptr) {
        mModel = model != nullptr ? model->clone() : nullptr;
        return;
    }
    // The destructor does not run when a constructor throws, so both pointers are released by
    // hand; mModel is still null if clone() threw.
    try {
        mModel = model != nullptr ? model->clone() : nullptr;
        mWidth = notNegative(mRows->numColumns());
        mHeight = notNegative(mRows->numRows());
        mRows->beginReadingRows();
    } catch (...) {
        delete mRows;
        delete mModel;
        throw;
    }
    // From here on the iterator has begun: the destructor must end it.
    try {
        // size() keeps the height read before beginning, while rowsRemaining() counts down from
        // this second reading.
        mRowsRemaining = notNegative(mRows->numRows());
        mBytesPerRow = mModel != nullptr ? DataModel::bytesPerRow(mWidth, mModel->bitsPerPixel()) : 0;
        mIteratorRowBytes = notNegative(mRows->rowBytes());
    } catch (...) {
        mRows->doneReadingRows();
        delete mRows;
        delete mModel;
        throw;
    }
}

ReadRowProviderImp::~ReadRowProviderImp()
{
    delete mModel;
    if (mRows != nullptr) {
        // A destructor cannot pass an exception on; the iterator is deleted all the same.
        try {
            // VELLException is thrown by pointer, so the handler that swallows it must also delete
            // it.
            mRows->doneReadingRows();
        } catch (VELLException* e) {
            delete e;
        } catch (...) {
        }
        delete mRows;
    }
}

void ReadRowProviderImp::getNextRow(DataBuffer& row)
{
    if (mRowsRemaining <= 0 || mRows == nullptr) {
        if (row.dataPtr() != nullptr)
            std::memset(row.dataPtr(), 0, static_cast<std::size_t>(row.numBytes()));
        return;
    }
    // With 128-byte iterator rows, a 128-byte buffer is filled directly, while a 100-byte one gets
    // the first 100 bytes through mOwnRow, which is sized once and reused.
    if (row.numBytes() >= mIteratorRowBytes) {
        mRows->getRow(&row);
    } else {
        // The iterator writes more than the consumer's row holds: a row of our own takes it.
        if (mOwnRow.numBytes() < mIteratorRowBytes)
            mOwnRow.setSize(mIteratorRowBytes);
        mRows->getRow(&mOwnRow);
        if (row.numBytes() > 0)
            memoryCopy(row.dataPtr(), mOwnRow.dataPtr(), row.numBytes());
    }
    // Counting follows the read, so a throwing getRow leaves the count unchanged. Three rows mean
    // three getRow calls but two steps.
    --mRowsRemaining;
    if (mRowsRemaining > 0)
        mRows->incrementRowPointer();
}

int ReadRowProviderImp::rowsRemaining() { return mRowsRemaining; }

Size ReadRowProviderImp::size() const { return Size(mWidth, mHeight); }

DataModel const* ReadRowProviderImp::dataModel() const { return mModel; }

bool ReadRowProviderImp::hasSpanInfo() const { return false; }

// Succeeds on every call and never runs out, so callers must bound their loop by numSpans().
bool ReadRowProviderImp::getNextSpan(int& start, int& length)
{
    start = 0;
    length = mWidth;
    return true;
}

void ReadRowProviderImp::restartSpans() {}

int ReadRowProviderImp::numSpans() { return 1; }

int ReadRowProviderImp::bytesPerRow() const { return mBytesPerRow; }

bool ReadRowProviderImp::isValid() const { return mRows != nullptr && mModel != nullptr; }

} // namespace Vell
