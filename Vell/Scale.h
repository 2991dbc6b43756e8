// Nearest-neighbour scaling of a row provider to a given size, for pixels of 1 to 64 bits.
#ifndef VELL_SCALE_H
#define VELL_SCALE_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/RowPixel.h"

#include <cstdint>
#include <memory>

namespace Vell {

// Output row r shows input row floor((r + 0.5) * inH / outH); columns are picked or replicated
// by RowPixel. A bitonal input losing rows ORs some of the rows it passes over into each output
// row (every one, every second, fifth or tenth as the reduction grows), so thin lines survive.
// Rows no output row shows are skipped without composing when the input is a row composer.
//
// A size with a side of 0 or less, an input without rows or columns, a null input and a width
// change of 128-bit pixels leave the filter unconnected (the input stays the caller's) and not
// valid; reading it throws ImageFilterException kNoValidInputs.
class Scale : public ImageFilter {
public:
    Scale(RowProviderInterface* input, Size const& size);
    ~Scale() override;

    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;

private:
    // The input row output row r shows.
    int sourceRow(int r) const;
    // Reads or skips the input rows up to `source`, ORing it and the merged ones among them into
    // the output row.
    void mergeRows(int source);

    DataBuffer mRow;
    std::unique_ptr<RowPixel> mRowPixel;
    std::unique_ptr<Scaler> mRowScaler;
    std::int32_t mLastRowRead;
    std::int32_t mCurrentRow;
    std::int32_t mOutputHeight;
    std::int32_t mMergeStep;
    bool mRescaleColumns;
    bool mMergeRows;
};

// A new Scale of `input` at `size`, also when the size is unchanged; it owns the input. Null, the
// input still the caller's, when the Scale cannot take it (see above).
RowProviderInterface* newScaleFilter(RowProviderInterface* input, Size const& size);

} // namespace Vell

#endif
