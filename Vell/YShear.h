// Vertical shears that stream: each column moved down by a displacement that grows across the
// row, holding only the window of input rows that one output row needs.
#ifndef VELL_YSHEAR_H
#define VELL_YSHEAR_H

#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/ScrollingDataBuffer.h"
#include "Vell/ShearInterface.h"

#include <cstdint>
#include <vector>

namespace Vell {

class DataBuffer;
class RowShearer;

// Base of the pipelined vertical shears. With extent = |s| (width - 1) the output has
// ceil(extent) more rows than the input and the window holds ceil(extent) + 1 input rows.
//
// Construction refuses, with ImageFilterException* type kInvalidInput and the input left with
// the caller, a null input or one without rows, a factor that is not finite, a width below 1 or
// above the input's, and an output height or window beyond the int range. A failed connection
// throws type kNoValidInputs and leaves the input with the caller; a fill of the wrong type
// after conversion throws type kInvalidInput and releases the input with the filter.
class YShear : public ImageFilter, public ShearInterface {
public:
    ~YShear() override;

    // Output height minus the rows produced or skipped; negative past the end.
    int rowsRemaining() override;

    // Input position to output position, y counted upward from the last row.
    void transform(Point2d& point) const;
    void transform(Offset& offset) const;

protected:
    YShear();

    void constructBase(RowProviderInterface* input, double const& shear, ImagePixel fill, int width,
                       DataModel const& wanted, DataModelAttributes::PixelType fillType, char const* message);
    // Column i's displacement, 0 to extent.
    double columnDisplacement(int column) const;
    // Scroll, then the next input row or fill into the newest slot.
    void advance();
    // Counts rows skipped after their advances; a negative count throws type kInvalidInput.
    static void checkSkip(int count);
    void addProduced(int count);
    // Refuses an output buffer shorter than a row of `width` pixels.
    void checkOutput(DataBuffer& out, int pixelBytes) const;
    unsigned char const* const* windowRows() const;
    // Each column's window slot; with `weights`, ceil of the displacement and a 256-entry table of
    // its fraction per column, else the displacement rounded (halves up).
    void columnOffsets(std::vector<int>& offsets, std::vector<unsigned char>* weights) const;

    ScrollingDataBuffer mWindow;
    ImagePixel mFill;
    double mShear;
    double mExtent;
    int mReferenceTerm;
    int mRowsProduced;
    int mRowsRead;
    int mWindowRows;
    Size mOutputSize;
    int mWidth;
    int mInputHeight;
    RowProviderInterface* mInput;

private:
    void paintNewest(unsigned char* slot);
    int mPixelBytes;
};

class GrayYShearRounded : public YShear {
public:
    GrayYShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill);
    GrayYShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int width);
    ~GrayYShearRounded() override;

    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int width);
    void getNextRow(DataBuffer& out) override;
    void skipRows(int count) override;

private:
    std::vector<int> mOffsets;
};

class GrayYShearInterpolated : public YShear {
public:
    GrayYShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill);
    GrayYShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int width);
    ~GrayYShearInterpolated() override;

    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int width);
    void getNextRow(DataBuffer& out) override;
    void skipRows(int count) override;

private:
    std::vector<int> mOffsets;
    std::vector<unsigned char> mWeights;
    RowShearer* mShearer;
    unsigned char* mCarries;
};

class RgbYShearRounded : public YShear {
public:
    RgbYShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, bool transparency);
    RgbYShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int width, bool transparency);
    ~RgbYShearRounded() override;

    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int width, bool transparency);
    void getNextRow(DataBuffer& out) override;
    void skipRows(int count) override;

private:
    std::vector<int> mOffsets;
    bool mTransparency;
};

// Alpha blends like the colour bytes when transparency is set; otherwise it is the sample's own.
class RgbYShearInterpolated : public YShear {
public:
    RgbYShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, bool transparency);
    RgbYShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int width,
                          bool transparency);
    ~RgbYShearInterpolated() override;

    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int width, bool transparency);
    void getNextRow(DataBuffer& out) override;
    void skipRows(int count) override;

private:
    std::uint32_t weightedPart(std::uint32_t pixel, unsigned char const* table) const;

    std::vector<int> mOffsets;
    std::vector<unsigned char> mWeights;
    std::vector<std::uint32_t> mCarries;
    bool mTransparency;
};

} // namespace Vell

#endif
