// A row iterator for writer tests that counts the calls a writer makes and can misbehave.
#ifndef VELL_TESTS_COUNTINGROWS_H
#define VELL_TESTS_COUNTINGROWS_H

#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace VellTest {

// Rows of `rowBytes` bytes, zeros unless a fill function writes row `row` into the first `count`
// bytes. A hostile one reports another row size once begun, throws at row `failingRow`, or asks
// the writer to stop at its `stopAt`-th step.
class CountingRows : public Vell::RowIteratorInterface {
public:
    using Fill = std::function<void(int row, unsigned char* bytes, int count)>;

    CountingRows(int columns, int rows, int rowBytes, Fill fill = nullptr)
        : mColumns(columns), mRows(rows), mRowBytes(rowBytes), mFill(std::move(fill))
    {
    }
    int rowBytes() override { return begun > 0 && rowBytesOnceBegun >= 0 ? rowBytesOnceBegun : mRowBytes; }
    void getRow(Vell::DataBuffer* row) override
    {
        if (gets == failingRow)
            throw new Vell::FileIOException(Vell::AsciiStringBuffer("source gone"), Vell::FileIOException::kUnused0);
        int const count = std::min(rowBytes(), row->numBytes());
        if (mFill)
            mFill(gets, row->dataPtr(), count);
        else
            std::memset(row->dataPtr(), 0, static_cast<std::size_t>(std::max(count, 0)));
        ++gets;
    }
    bool incrementRowPointer() override { return ++increments != stopAt; }
    int numRows() override { return mRows; }
    int numColumns() override { return mColumns; }
    void beginReadingRows() override { ++begun; }
    void doneReadingRows() override { ++done; }

    int begun = 0;
    int done = 0;
    int gets = 0;
    int increments = 0;
    int rowBytesOnceBegun = -1;
    int failingRow = -1;
    int stopAt = -1;

private:
    int mColumns;
    int mRows;
    int mRowBytes;
    Fill mFill;
};

} // namespace VellTest

#endif
