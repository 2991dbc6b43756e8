#ifndef VELL_RGBMODEL_H
#define VELL_RGBMODEL_H

#include "Vell/ColorModelInterface.h"
#include "Vell/ConversionFilter.h"
#include "Vell/DataModel.h"
#include "Vell/RgbColor.h"

#include <cstdint>

namespace Vell {

class RgbModelAttributes {
public:
    // Whether the pixel's alpha channel carries data.
    enum Channels : std::int32_t {
        kRgb = 0,
        kRgba = 1
    };
};

// 8-bit RGB: four bytes a pixel, red, green, blue, alpha (channel order 1) or blue, green, red,
// alpha (order 2); alpha 255 is opaque. The hub of the colour models, and the base of the 8-bit
// gray and palette models.
class RgbModel : public DataModel, public ColorModelInterface {
public:
    // 32 bits used, red first.
    RgbModel();
    // 24 or 32 bits used; any other count gives 32.
    explicit RgbModel(int bitsUsed);
    // Throws VELLException* "RgbModel::constructor invalid channel order" for an order other
    // than 1 or 2.
    RgbModel(RgbModelAttributes::Channels channels, DataModelAttributes::ChannelOrder order);
    ~RgbModel() override;

    DataModelType dataModelType() const override;
    PixelType pixelType() const override;
    ChannelOrder channelOrder() const override;
    DataModel* clone() const override;

    bool canConvertTo(ColorModelInterface const* target) const override;
    RowProviderInterface* getModelConversionTo(ColorModelInterface const* target,
                                               RowProviderInterface* input) const override;
    bool canConvertFrom(ColorModelInterface const* source) const override;
    RowProviderInterface* getModelConversionFrom(ColorModelInterface const* source,
                                                 RowProviderInterface* input) const override;

    // RgbModel, RgbModel5b, RgbModel16i, RgbModel16f and RgbModel32f (not the 10-bit model).
    static bool isRgb(DataModelAttributes::DataModelType type);
    // A provider of RgbModel rows for `input`: the input itself when it already is RGB, its own
    // model's conversion to RgbModel(32) when it has one, else the input (null for an RGB model
    // that cannot convert). The result owns `input` when it is a new stage.
    static RowProviderInterface* convertToRgba(RowProviderInterface* input);

protected:
    RgbModel(DataModelType type, BitsPerPixel bpp);
    RgbModel(DataModelType type, BitsPerPixel bpp, int bitsUsed);
    RgbModel(RgbModel const& other);

private:
    ChannelOrder mChannelOrder;
};

// 8-bit RGB to 8-bit gray by the gray rule.
class RgbToGray : public ConversionFilter {
public:
    explicit RgbToGray(RowProviderInterface* input);
    ~RgbToGray() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// 8-bit RGB to half-float RGB: each channel c becomes half(c / 255).
class Rgb8ToRgb16f : public ConversionFilter {
public:
    explicit Rgb8ToRgb16f(RowProviderInterface* input);
    ~Rgb8ToRgb16f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
    std::uint16_t mHalf[256];
};

// 8-bit RGB to 32-bit float RGB: each channel c becomes the float nearest c / 255.
class Rgb8ToRgb32f : public ConversionFilter {
public:
    explicit Rgb8ToRgb32f(RowProviderInterface* input);
    ~Rgb8ToRgb32f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
    float mUnit[256];
};

// Bitonal, 8-bit gray or palette rows (the source type) to 8-bit RGBA through a colour table.
class ConvertToRgb : public ConversionFilter {
public:
    ConvertToRgb(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToRgb() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mSource;
    std::uint32_t mTable[256];
    // A gray source whose levels share one alpha.
    bool mUniformAlpha;
};

} // namespace Vell

#endif
