// Rows of the pipeline handed to a codec's writer, with the session's progress reports.

#include "Vell/RowProviderToRowIterator.h"

#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/DataModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLSession.h"

#include <algorithm>

namespace Vell {

RowProviderToRowIterator::RowProviderToRowIterator(RowProviderInterface* rows)
    : mRows(rows), mRow(), mRowBytes(0), mNumRows(0), mNumColumns(0), mCurrentRow(0), mPulled(0),
      mProgress(VELLSession::current().progressCallback()), mReportInterval(1), mCounter(0), mContinue(true)
{
    if (mRows == nullptr)
        return;
    try {
        Size const size = mRows->size();
        mNumColumns = std::max(size.width, 0);
        mNumRows = std::max(size.height, 0);
        DataModel const* model = mRows->dataModel();
        if (model != nullptr) {
            // The padded length is checked to fit an int (it throws otherwise); the packed one is shorter.
            DataModel::bytesPerRow(mNumColumns, model->bitsPerPixel());
            long long const bits = static_cast<long long>(mNumColumns) * DataModel::bitsPerPixel(model->bitsPerPixel());
            mRowBytes = static_cast<std::int32_t>((bits + 7) / 8);
        }
        // The provider writes whole rows of its own length, which may pad beyond the packed row.
        mRow.setSize(std::max(mRows->bytesPerRow(), mRowBytes));
    } catch (...) {
        delete mRows;
        throw;
    }
    mReportInterval = mNumRows < 100 ? 1 : mNumRows / 100;
}

RowProviderToRowIterator::~RowProviderToRowIterator() { delete mRows; }

void RowProviderToRowIterator::pullRow()
{
    if (mRows == nullptr || mPulled >= mNumRows || mRows->rowsRemaining() <= 0)
        return;
    mRows->getNextRow(mRow);
    ++mPulled;
}

void RowProviderToRowIterator::beginReadingRows()
{
    mCurrentRow = 0;
    if (mPulled == 0)
        pullRow();
}

void RowProviderToRowIterator::getRow(DataBuffer* row)
{
    if (row == nullptr || row->dataPtr() == nullptr || mRow.dataPtr() == nullptr)
        return;
    memoryCopy(row->dataPtr(), mRow.dataPtr(), std::min(mRowBytes, row->numBytes()));
}

bool RowProviderToRowIterator::incrementRowPointer()
{
    if (mCurrentRow < mNumRows)
        ++mCurrentRow;
    if (mCurrentRow < mNumRows)
        pullRow();
    if (mProgress != nullptr && ++mCounter > mReportInterval) {
        mContinue = mProgress->reportProgress(mCurrentRow, mNumRows);
        mCounter = 0;
    }
    return mContinue;
}

void RowProviderToRowIterator::doneReadingRows()
{
    delete mRows;
    mRows = nullptr;
}

} // namespace Vell
