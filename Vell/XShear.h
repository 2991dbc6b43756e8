// Horizontal shear stages: each row moved right by a shift that grows with the row number.
#ifndef VELL_XSHEAR_H
#define VELL_XSHEAR_H

#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/ShearInterface.h"

namespace Vell {

class DataBuffer;
class RowShearer;

// floor(d + 0.5) limited to the int range; not-a-number gives the lowest int.
int shearShift(double displacement);

// The output size of a horizontal shear of `input` by `shear` (the width saturates at the int
// range).
Size xShearOutput(Size input, double const& shear);

// Base of the horizontal shears. Row y moves by floor(s * t + 0.5) pixels with t = y for s >= 0
// and t = y - (H - 1) for s < 0, so no shift is negative; uncovered pixels get the fill.
// Rows are produced in place in the consumer's buffer, which must hold bytesPerRow() bytes.
//
// Construction refuses, with ImageFilterException* type kInvalidInput and the input left with
// the caller, a null input or one without pixels, a factor that is not finite, a row count below
// 1 and an output row beyond the int range. A failed connection throws type kNoValidInputs and
// leaves the input with the caller; any later exception releases it with the filter.
class XShear : public ImageFilter, public ShearInterface {
public:
    ~XShear() override;

    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    // The next row produced is the input's next row, shifted as the row `count` further on;
    // the input skips nothing. A negative count throws type kInvalidInput.
    void skipRows(int count) override;

    // Input position to output position (whole-pixel shift only).
    void transform(Offset& offset) const;
    void transform(Point2d& point) const;

protected:
    XShear();

    // `wanted` null keeps the input's own model.
    void constructBase(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                       DataModel const* wanted);
    virtual void shiftRow(DataBuffer& row) = 0;

    // The displacement of the row being produced, its whole-pixel shift and the fraction
    // shift - displacement.
    int rowShift(double& fraction) const;
    // Moves the input's row, at the start of `data`, to `shift` and paints the rest with the fill.
    void plainShift(unsigned char* data, int shift, int pixelBytes) const;
    // One row by the plain shift.
    void shiftRounded(DataBuffer& row, int pixelBytes);
    // One row blended through `shearer` with a table of the row's fraction when that moves a level
    // (255 f >= 1), else by the plain shift.
    void shiftThroughShearer(DataBuffer& row, RowShearer* shearer, unsigned char* weights, int pixelBytes);
    // Paints `count` pixels from pixel `first` with the fill.
    void paintFill(unsigned char* data, int first, int count, int pixelBytes) const;

    double mShear;
    ImagePixel mFill;
    int mRowsRemaining;
    Size mOutputSize;
    Size mInputSize;
    RowProviderInterface* mInput;
    int mRowBase;

private:
    long long rowTerm(long long y) const;
    // Set by getNextRow for shiftRow: the row term of the row being produced.
    long long mCurrentTerm;
};

// 8-bit gray rows moved by whole pixels.
class GrayXShearRounded : public XShear {
public:
    GrayXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill);
    GrayXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~GrayXShearRounded() override;

    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);

protected:
    void shiftRow(DataBuffer& row) override;
};

// 8-bit gray rows placed at their real displacement: each pixel blended with its right-hand
// neighbour by the row's fraction when that moves a level (255 f >= 1).
class GrayXShearInterpolated : public XShear {
public:
    GrayXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill);
    GrayXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~GrayXShearInterpolated() override;

    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);

protected:
    void shiftRow(DataBuffer& row) override;

private:
    unsigned char mWeights[256];
    RowShearer* mShearer;
};

// 32-bit RGBA rows moved by whole pixels.
class RgbXShearRounded : public XShear {
public:
    RgbXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, bool transparency);
    RgbXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                     bool transparency);
    ~RgbXShearRounded() override;

    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                   bool transparency);

protected:
    void shiftRow(DataBuffer& row) override;

private:
    bool mTransparency;
};

// 32-bit RGBA rows at their real displacement; alpha blends like the colour bytes.
class RgbXShearInterpolated : public XShear {
public:
    RgbXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, bool transparency);
    RgbXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                          bool transparency);
    ~RgbXShearInterpolated() override;

    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                   bool transparency);

protected:
    void shiftRow(DataBuffer& row) override;

private:
    unsigned char mWeights[256];
    RowShearer* mShearer;
    bool mTransparency;
};

} // namespace Vell

#endif
