// Horizontal shears of plain numeric samples, kept in their own type; the fill marks no data.
#ifndef VELL_DATAXSHEAR_H
#define VELL_DATAXSHEAR_H

#include "Vell/XShear.h"

namespace Vell {

// Base of the plain-data horizontal shears: the output keeps the input's model and the fill is
// used as it is. The rounded forms move samples bit for bit; the interpolated forms blend each
// sample with its right-hand neighbour by the row's fraction in the sample's own type. A row with
// a negative fraction is only moved; integer results saturate. A sample equal to the fill is no
// data: it passes unchanged, and a sample whose right-hand neighbour is no data or past the row's
// end keeps its value (it still gives its share to its left).
class DataXShear : public XShear {
public:
    DataXShear();
    ~DataXShear() override;

    // Also refuses, with type kInvalidInput, an input whose samples are not the class's width.
    void construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);

protected:
    // Blends `width` samples at the start of `data` into place at `shift`; `fill` is the no-data
    // value's bytes.
    using Blend = void (*)(unsigned char* data, int width, int shift, double fraction, unsigned char const* fill);

    void shiftBlended(DataBuffer& row, Blend blend);

    // Set by each class before construct.
    int mSampleBytes;
};

class Data16uXShearInterpolated : public DataXShear {
public:
    Data16uXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data16uXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data16uXShearInterpolated() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data16uXShearRounded : public DataXShear {
public:
    Data16uXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data16uXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data16uXShearRounded() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data16sXShearInterpolated : public DataXShear {
public:
    Data16sXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data16sXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data16sXShearInterpolated() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data16sXShearRounded : public DataXShear {
public:
    Data16sXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data16sXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data16sXShearRounded() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data32uXShearInterpolated : public DataXShear {
public:
    Data32uXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data32uXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data32uXShearInterpolated() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data32uXShearRounded : public DataXShear {
public:
    Data32uXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data32uXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data32uXShearRounded() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data32sXShearInterpolated : public DataXShear {
public:
    Data32sXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data32sXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data32sXShearInterpolated() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data32sXShearRounded : public DataXShear {
public:
    Data32sXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data32sXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data32sXShearRounded() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data32fXShearInterpolated : public DataXShear {
public:
    Data32fXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data32fXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data32fXShearInterpolated() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

class Data32fXShearRounded : public DataXShear {
public:
    Data32fXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill);
    Data32fXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows);
    ~Data32fXShearRounded() override;

protected:
    void shiftRow(DataBuffer& row) override;
};

} // namespace Vell

#endif
