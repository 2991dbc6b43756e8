// Placing rows under an affine map by nearest-neighbour sampling along 16.16 fixed-point walks.
#ifndef VELL_NEARESTNEIGHBORROTATE_H
#define VELL_NEARESTNEIGHBORROTATE_H

#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/RowProviderInterface.h"

#include <memory>

namespace Vell {

class DataBuffer;
class DirectTileContextImp;
class PixelCopier;
class TiledImage;

// The input under `inputToOutput` (typically a rotation), shifted so the mapped outer corners
// start at 0; the output holds the box of the rounded mapped corners (w + 1 by h + 1 for the
// identity). The constructor copies the input whole into a temporary tiled image (the paste
// consumes it). Each output row is the straight line through that image that the map's inverse
// gives, walked in 16.16 fixed point from its rounded first point; its samples outside the image,
// and rows whose line misses it, are the fill. Pixels of 1 to 64 bits.
//
// Refused, with ImageFilterException* and the input still the caller's: a null input (type
// kNoValidInputs); an input without pixels, 128-bit pixels, a map with non-finite or singular
// results, an output beyond the int range, or a fill that is not a pixel of the input's model
// (type kInvalidInput). Errors of the temporary image and its context pass through.
class NearestNeighborRotate : public RowProviderInterface {
public:
    NearestNeighborRotate(RowProviderInterface* input, Matrix2d const& inputToOutput, ImagePixel fill);
    ~NearestNeighborRotate() override;

    NearestNeighborRotate(NearestNeighborRotate const&) = delete;
    NearestNeighborRotate& operator=(NearestNeighborRotate const&) = delete;

    // Past the last row the buffer is left untouched; a buffer shorter than a row throws
    // ImageFilterException* type kInvalidInput.
    void getNextRow(DataBuffer& out) override;
    int rowsRemaining() override;
    Size size() const override;
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override;
    bool getNextSpan(int& start, int& end) override;
    void restartSpans() override;
    int numSpans() override;
    int bytesPerRow() const override;
    bool isValid() const override;

    // An input pixel to the output pixel: the inverse walk map, halves rounded up, within the int
    // range.
    void rotate(Offset& offset) const;

    // The walk of the current row over first column to last column, the rest painted with the fill.
    void getOneBitRows(DataBuffer& out) const;
    void getEightBitRows(DataBuffer& out) const;
    void getSixteenBitRows(DataBuffer& out) const;
    void getThirtyTwoBitRows(DataBuffer& out) const;
    void getSixtyFourBitRows(DataBuffer& out) const;
    // Clips the segment from `start` to `end` to the image (Cohen-Sutherland) and sets the first
    // and last columns whose samples fall inside, with the walk's starting point and fractions at
    // the first; false when no sample does.
    bool clipLine(Offset& start, Offset& end);

private:
    // The sample of column k of the current row: its pixel position.
    long long sampleX(long long k) const;
    long long sampleY(long long k) const;
    bool inside(long long k) const;
    template <class Pixel, class Get>
    void walk(unsigned char* out, Get get) const;
    void paintOutside(unsigned char* out) const;

    std::unique_ptr<TiledImage> mImage;
    std::unique_ptr<DirectTileContextImp> mContext;
    int mLastColumn;
    int mLastRow;
    int mStepX;
    int mStepY;
    int mFractionX;
    int mFractionY;
    int mSourceX;
    int mSourceY;
    int mSignX;
    int mSignY;
    int mFirstColumn;
    int mLastOutputColumn;
    Matrix2d mOutputToInput;
    Size mOutputSize;
    int mCurrentRow;
    int mBytesPerRow;
    ImagePixel mFill;
    std::unique_ptr<PixelCopier> mCopier;
    // The row's first sample before clipping, from which columns are counted.
    int mRowX;
    int mRowY;
};

} // namespace Vell

#endif
