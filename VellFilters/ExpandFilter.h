// A window of any size placed over the input: the input's pixels where it lies over them, a fill
// pixel elsewhere (a border when the offset is negative, a crop when it is positive).
#ifndef VELLFILTERS_EXPANDFILTER_H
#define VELLFILTERS_EXPANDFILTER_H

#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <cstdint>
#include <memory>

namespace VellFilters {

// Output pixel (x, y) is input pixel (x + offset.x, y + offset.y) where that lies inside the
// input, else the fill pixel; the output has the input's model. Input rows are read once, in
// order, and only those the window shows (the rows above it are read and dropped at
// construction). Offsets of any size are taken.
class ExpandFilter : public Vell::ImageFilter {
public:
    ExpandFilter(Vell::RowProviderInterface* input, Vell::Offset offset, Vell::Size size, Vell::ImagePixel fill);
    ~ExpandFilter() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    // One span over the whole row.
    bool getNextSpan(int& x, int& length) override;
    int numSpans() override;
    bool isValid() const override;

private:
    Vell::Offset mOffset;
    Vell::Size mSize;
    std::int32_t mInputWidth;
    std::int32_t mInputHeight;
    std::int32_t mRowsDelivered;
    std::int32_t mHeight;
    std::int32_t mLeftFill;
    std::int32_t mDestination;
    std::int32_t mSource;
    std::int32_t mCopy;
    std::int32_t mRightStart;
    std::int32_t mRightFill;
    Vell::DataBuffer mRow;
    Vell::ImagePixel mFill;
    std::unique_ptr<Vell::PixelCopier> mCopier;
    Vell::RowProviderInterface* mInput;
};

} // namespace VellFilters

#endif
