#ifndef VELL_ROWPROVIDERTOROWITERATOR_H
#define VELL_ROWPROVIDERTOROWITERATOR_H

// A row provider of the pipeline presented to a codec's writer as the row iterator it pulls.

#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"

#include <cstdint>

namespace Vell {

class ProgressCallbackInterface;
class RowProviderInterface;

// Owns the provider until the writer calls doneReadingRows (or the iterator goes). Rows are packed
// ((width x bits + 7) / 8 bytes); the provider is never pulled past its height. The session's
// progress callback, when there is one, hears (row, rows) every 1 row under 100 rows, else every
// rows / 100; a false answer makes incrementRowPointer answer false, asking the writer to stop.
class RowProviderToRowIterator : public RowIteratorInterface {
public:
    explicit RowProviderToRowIterator(RowProviderInterface* rows);
    ~RowProviderToRowIterator() override;

    RowProviderToRowIterator(RowProviderToRowIterator const&) = delete;
    RowProviderToRowIterator& operator=(RowProviderToRowIterator const&) = delete;

    int rowBytes() override { return mRowBytes; }
    // Copies the current row, as much of it as `row` holds.
    void getRow(DataBuffer* row) override;
    bool incrementRowPointer() override;
    int numRows() override { return mNumRows; }
    int numColumns() override { return mNumColumns; }
    void beginReadingRows() override;
    void doneReadingRows() override;

private:
    void pullRow();

    RowProviderInterface* mRows;
    DataBuffer mRow;
    std::int32_t mRowBytes;
    std::int32_t mNumRows;
    std::int32_t mNumColumns;
    std::int32_t mCurrentRow;
    // Rows taken from the provider so far.
    std::int32_t mPulled;
    ProgressCallbackInterface* mProgress;
    std::int32_t mReportInterval;
    std::int32_t mCounter;
    bool mContinue;
};

} // namespace Vell

#endif
