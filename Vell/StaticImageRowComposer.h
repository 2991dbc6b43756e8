#ifndef VELL_STATICIMAGEROWCOMPOSER_H
#define VELL_STATICIMAGEROWCOMPOSER_H

// The row provider over a window of an image held in a caller's buffer.

#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/BoundingBox.h"
#include "Vell/Geometry.h"
#include "Vell/HeapOperators.h"
#include "Vell/Orientation.h"
#include "Vell/RowProviderInterface.h"

#include <memory>

namespace Vell {

class StaticImage;

// Delivers the window's rows (orientations 0 to 3) or columns (4 to 7) in the orientation's
// order, straight from the buffer. An orientation outside 0 to 7, or a window that leaves the
// image, gives a provider of no rows.
class StaticImageRowComposer : public RowProviderInterface, public HeapOperators {
public:
    StaticImageRowComposer(StaticImage const* image, Size const& size, Offset const& offset, Orientation orientation);
    ~StaticImageRowComposer() override;

    StaticImageRowComposer(StaticImageRowComposer const&) = delete;
    StaticImageRowComposer& operator=(StaticImageRowComposer const&) = delete;

    // Does nothing once every row was delivered. Throws ImageFilterException* for a row buffer
    // shorter than bytesPerRow().
    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override { return mRowsToDeliver - mRowsDelivered; }
    Size size() const override { return Size(mOutputWidth, mOutputHeight); }
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override { return false; }
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override {}
    int numSpans() override { return 1; }
    int bytesPerRow() const override { return mBytesPerRow; }
    bool isValid() const override { return mImage != nullptr && mStitcher != nullptr; }

private:
    // A column of a buffer whose stride is no whole number of pixels, one pixel at a time.
    void gatherColumn(unsigned char* out);

    StaticImage const* mImage;
    BoundingBox mWindow;
    int mOutputWidth;
    int mOutputHeight;
    int mRowsToDeliver;
    int mBytesPerRow;
    int mLine;
    int mLineStep;
    int mFirstPixel;
    int mRowStride;
    std::unique_ptr<RowStitcher> mStitcher;
    int mRowsDelivered;
    // Set for columns the stitcher cannot step down (a stride that is no whole number of pixels).
    std::unique_ptr<PixelCopier> mPixelCopier;
    bool mColumns;
    bool mColumnReversed;
};

} // namespace Vell

#endif
