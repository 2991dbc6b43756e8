// A window of a provider placed in a box of a fixed size, the rest of the box filled.
#ifndef VELL_ALIGNTOBOX_H
#define VELL_ALIGNTOBOX_H

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <memory>

namespace Vell {

class PixelCopier;

// Output pixel (c, r) of the box shows input pixel (c + offset.x, r + offset.y); pixels the input
// does not cover are the fill. Crops, pads or both. A palette input under an RGB fill is brought to
// 32-bit RGB so that the fill can be drawn; otherwise the rows keep the input's model. Input rows
// above a positive offset are read and dropped by the constructor (at most the input's rows);
// rows past the input's last are fill and read nothing.
//
// A null input, or one without a model, leaves the filter without input and not valid; a
// conversion that cannot be connected throws ImageFilterException* "No valid inputs" and leaves
// the input with the caller. A box side below 0 counts as 0.
class AlignToBox : public ImageFilter {
public:
    AlignToBox(RowProviderInterface* input, Offset const& offset, Size const& box, ImagePixel fill);
    ~AlignToBox() override;

    // A buffer shorter than a row throws ImageFilterException* type kInvalidInput; past the box's
    // last row the buffer is left untouched.
    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    // One span: the whole row.
    bool getNextSpan(int& start, int& length) override;
    int numSpans() override;

private:
    Offset mOffset;
    Size mBox;
    int mInputWidth;
    int mInputHeight;
    int mRowsProduced;
    int mBoxHeight;
    int mLeftFill;
    int mDestinationStart;
    int mSourceStart;
    int mCopyLength;
    int mRightStart;
    int mRightFill;
    DataBuffer mRow;
    ImagePixel mFill;
    std::unique_ptr<PixelCopier> mCopier;
    RowProviderInterface* mInput;
};

} // namespace Vell

#endif
