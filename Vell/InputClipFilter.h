#ifndef VELL_INPUTCLIPFILTER_H
#define VELL_INPUTCLIPFILTER_H

#include "Vell/BoundingBox.h"
#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"

#include <cstdint>
#include <memory>

namespace Vell {

class PixelCopier;

// Cuts a provider that is to be pasted down to the part that falls inside the target image.
class InputClipFilter : public ImageFilter {
public:
    // `bounds` is the target's pixel box, `box` the place the provider's pixels would cover
    // (inclusive corners). `box` is clipped in place: its top-left corner is the new paste
    // position. Takes `rows`. When the boxes do not meet the filter is not valid and reads
    // nothing; input rows above the target are read and dropped here, rows below never.
    InputClipFilter(BoundingBox const& bounds, RowProviderInterface* rows, BoundingBox& box);
    ~InputClipFilter() override;

    // Whether a provider of that size placed at `at` lies wholly inside the image.
    static bool contained(Size const& image, Size const& provider, Offset const& at);

    // The next visible part of an input row, from pixel 0 of `row`. Whole input rows go straight
    // into `row` when nothing is cut on the left and `row` can hold them.
    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

private:
    DataBuffer mRow;
    std::unique_ptr<PixelCopier> mCopier;
    std::int32_t mRowsDelivered;
    std::int32_t mHeight;
    std::int32_t mSkip;
    std::int32_t mWidth;
    bool mValid;
    // Pixels of an input row from `skip` on that the copy may take, and the input's row bytes.
    std::int32_t mCopyPixels;
    std::int32_t mInputRowBytes;
};

} // namespace Vell

#endif
