// Nearest-neighbour scaling: row choice, column rescaling and the OR merge of bitonal rows.
#include "Vell/Scale.h"

#include "Vell/DataModel.h"
#include "Vell/ResampleRules.h"
#include "Vell/RowComposer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vell {

// Scales by pulling input rows in order and showing, for each output row, the one sourceRow picks.
// The constructor settles once whether columns are rescaled and whether passed-over rows are
// merged, and getNextRow follows that choice. mLastRowRead, the index of the last input row read
// or skipped, ties the calls together: it only moves forward, so output rows come strictly from
// top to bottom.
Scale::Scale(RowProviderInterface* input, Size const& size)
    : mLastRowRead(-1), mCurrentRow(0), mOutputHeight(0), mMergeStep(0), mRescaleColumns(false), mMergeRows(false)
{
    if (input == nullptr || size.width <= 0 || size.height <= 0)
        return;
    Size const in = input->size();
    DataModel const* model = input->dataModel();
    if (model == nullptr || in.width <= 0 || in.height <= 0)
        return;
    // Made before connectInput, so that a pixel size without a column scaler leaves the input with
    // the caller.
    std::unique_ptr<RowPixel> rowPixel;
    if (in.width != size.width) {
        rowPixel.reset(RowPixel::newRowPixel(model->bitsPerPixel()));
        if (rowPixel == nullptr)
            return;
    }

    connectInput(input);
    init(size);
    mOutputHeight = size.height;
    mRow.setSize(ResampleRules::inputRowBytes(*input));
    if (rowPixel != nullptr) {
        rowPixel->init(in.width, size.width);
        mRowPixel = std::move(rowPixel);
        mRescaleColumns = true;
    }
    mRowScaler.reset(new Scaler);
    mRowScaler->initialize(in.height, size.height, false);

    if (dataModel()->dataModelType() == DataModelAttributes::kBitonalModel &&
        dataModel()->bitsPerPixel() == DataModelAttributes::kBits1 && size.height < in.height) {
        mMergeRows = true;
        int const q = in.height / size.height;
        // The step follows the whole-number reduction q: 150 rows to 100 give q 1 and step 0, 300
        // to 100 give q 3 and step 2, 2000 to 100 give q 20 and step 5.
        mMergeStep = q <= 2 ? q - 1 : q <= 10 ? 2 : q <= 50 ? 5 : 10;
        if (!mRescaleColumns) {
            mRowPixel.reset(new RowPixelOne);
            mRowPixel->init(in.width, size.width);
            mRescaleColumns = true;
        }
    }
}

Scale::~Scale() = default;

int Scale::rowsRemaining() { return std::max(mOutputHeight - mCurrentRow, 0); }

int Scale::sourceRow(int r) const
{
    int const inputRows = mRowScaler->inputCount();
    // Samples at row centres: 10 rows to 4 give 1.25, 3.75, 6.25 and 8.75, so rows 1, 3, 6 and 8.
    // The product is formed in double, beyond the reach of int overflow.
    double const row = std::floor((static_cast<double>(r) + 0.5) * inputRows / mOutputHeight);
    return row < inputRows - 1 ? static_cast<int>(row) : inputRows - 1;
}

void Scale::getNextRow(DataBuffer& row)
{
    RowProviderInterface* source = input(0);
    ResampleRules::checkOutputRow(row, bytesPerRow());
    int const s = sourceRow(mCurrentRow);
    if (mMergeRows) {
        mRowPixel->setRows(mRow.dataPtr(), row.dataPtr());
        mergeRows(s);
        ++mCurrentRow;
        return;
    }
    if (auto* composer = dynamic_cast<RowComposer*>(source)) {
        while (mLastRowRead < s - 1) {
            composer->skipNextRow();
            ++mLastRowRead;
        }
    }
    while (mLastRowRead < s - 1) {
        source->getNextRow(mRow);
        ++mLastRowRead;
    }
    // The next output row must have another source, because mRow stays unfilled here and could not
    // serve a repeat.
    if (!mRescaleColumns && mLastRowRead < s && row.numBytes() >= mRow.numBytes() &&
        (mCurrentRow + 1 >= mOutputHeight || sourceRow(mCurrentRow + 1) != s)) {
        // A row shown once goes straight into the caller's buffer.
        source->getNextRow(row);
        ++mLastRowRead;
        ++mCurrentRow;
        return;
    }
    // When enlarging, a repeated source row is still in mRow and is not read again.
    if (mLastRowRead < s) {
        source->getNextRow(mRow);
        ++mLastRowRead;
    }
    if (mRescaleColumns) {
        mRowPixel->setRows(mRow.dataPtr(), row.dataPtr());
        mRowPixel->scaleRow();
    } else {
        std::memcpy(row.dataPtr(), mRow.dataPtr(), static_cast<std::size_t>(bytesPerRow()));
    }
    ++mCurrentRow;
}

void Scale::mergeRows(int s)
{
    RowProviderInterface* source = input(0);
    auto* composer = dynamic_cast<RowComposer*>(source);
    // Step 0 merges each row up to s: with 100 rows to 60, output row 1 has s 2 and takes in rows
    // 1 and 2.
    if (mMergeStep == 0 || mLastRowRead >= s) {
        bool read = false;
        while (mLastRowRead < s) {
            source->getNextRow(mRow);
            ++mLastRowRead;
            mRowPixel->scaleRow();
            read = true;
        }
        if (!read)
            mRowPixel->scaleRow();
        return;
    }
    if (composer != nullptr) {
        for (int l = mLastRowRead + 1; l < s; ++l) {
            // With step 2, last row 2 and s 7, rows 4 and 6 are merged, 3 and 5 skipped, and 7 is
            // merged after the loop.
            if (l % mMergeStep == 0) {
                source->getNextRow(mRow);
                mRowPixel->scaleRow();
            } else {
                composer->skipNextRow();
            }
            ++mLastRowRead;
        }
        source->getNextRow(mRow);
        ++mLastRowRead;
        mRowPixel->scaleRow();
        return;
    }
    while (mLastRowRead < s) {
        source->getNextRow(mRow);
        ++mLastRowRead;
        if (mLastRowRead < s && mLastRowRead % mMergeStep == 0)
            mRowPixel->scaleRow();
    }
    mRowPixel->scaleRow();
}

RowProviderInterface* newScaleFilter(RowProviderInterface* input, Size const& size)
{
    std::unique_ptr<Scale> scale(new Scale(input, size));
    if (!scale->isValid())
        return nullptr;
    return scale.release();
}

} // namespace Vell
