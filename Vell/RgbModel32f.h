#ifndef VELL_RGBMODEL32F_H
#define VELL_RGBMODEL32F_H

#include "Vell/ColorModelBase.h"
#include "Vell/ColorModelInterface.h"
#include "Vell/ConversionFilter.h"
#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"

#include <cstdint>

namespace Vell {

// Four little-endian 32-bit IEEE floats a pixel, nominally 0.0 to 1.0: red, green, blue, alpha
// (blue first with channel order 2); alpha 1.0 is opaque.
class RgbModel32f : public RgbChannelModel<RgbModel32f, DataModelAttributes::kRgbModel32f,
                                          DataModelAttributes::kBits128, DataModelAttributes::kPixel128, 96, 128> {
public:
    RgbModel32f();
    // 96 or 128 bits used; any other count gives 128.
    explicit RgbModel32f(int bitsUsed);
    // Throws VELLException* "RgbModel32f::constructor invalid channel order" for an order other
    // than 1 or 2.
    RgbModel32f(RgbModelAttributes::Channels channels, DataModelAttributes::ChannelOrder order);
    ~RgbModel32f() override;

private:
    friend ColorModelBase;
    static ConversionList conversionsTo();
    static ConversionList conversionsFrom();
};

// 32-bit float RGB to 8-bit gray, saturated to 0..255.
class Rgb32fToGray : public ConversionFilter {
public:
    explicit Rgb32fToGray(RowProviderInterface* input);
    ~Rgb32fToGray() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// 32-bit float RGB to 8-bit RGBA, each channel saturated to 0..255.
class Rgb32fToRgb8 : public ConversionFilter {
public:
    explicit Rgb32fToRgb8(RowProviderInterface* input);
    ~Rgb32fToRgb8() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// 32-bit float RGB to half-float RGB.
class Rgb32fToRgb16f : public ConversionFilter {
public:
    explicit Rgb32fToRgb16f(RowProviderInterface* input);
    ~Rgb32fToRgb16f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// Bitonal (4) or 8-bit gray (3) rows to 32-bit float RGBA.
class ConvertToRgb32f : public ConversionFilter {
public:
    ConvertToRgb32f(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToRgb32f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mSource;
    unsigned char mWhite[16];
    unsigned char mBlack[16];
};

} // namespace Vell

#endif
