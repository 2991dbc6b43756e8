#ifndef VELL_BITONALMODEL_H
#define VELL_BITONALMODEL_H

#include "Vell/ConversionFilter.h"
#include "Vell/RgbGrayModel.h"

#include <cstdint>

namespace Vell {

// One bit a pixel, 0 black and 1 white, packed most significant bit first. The alphas of black
// and white are the gray model's alphas of levels 0 and 1.
class BitonalModel : public RgbGrayModel {
public:
    BitonalModel();
    ~BitonalModel() override;

    DataModelType dataModelType() const override;
    PixelType pixelType() const override;
    DataModel* clone() const override;

    bool canConvertTo(ColorModelInterface const* target) const override;
    RowProviderInterface* getModelConversionTo(ColorModelInterface const* target,
                                               RowProviderInterface* input) const override;
    bool canConvertFrom(ColorModelInterface const* source) const override;
    RowProviderInterface* getModelConversionFrom(ColorModelInterface const* source,
                                                 RowProviderInterface* input) const override;
};

// Bitonal rows to 8-bit RGB (1), palette (2) or 8-bit gray (3).
class ConvertBitonalTo : public ConversionFilter {
public:
    ConvertBitonalTo(RowProviderInterface* input, DataModelAttributes::DataModelType target);
    ~ConvertBitonalTo() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mTarget;
    // Black and white with their alphas.
    std::uint32_t mTable[2];
};

// 8-bit gray rows to bitonal: a level above 127 is white.
class GrayToBitonal : public ConversionFilter {
public:
    explicit GrayToBitonal(RowProviderInterface* input);
    ~GrayToBitonal() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;
};

} // namespace Vell

#endif
