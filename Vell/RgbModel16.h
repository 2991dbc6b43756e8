#ifndef VELL_RGBMODEL16_H
#define VELL_RGBMODEL16_H

#include "Vell/ColorModelBase.h"
#include "Vell/ColorModelInterface.h"
#include "Vell/ConversionFilter.h"
#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"

#include <cstdint>

namespace Vell {

// Four little-endian 16-bit unsigned channels a pixel: red, green, blue, alpha (blue first
// with channel order 2); alpha 65535 is opaque. The default is red-green-blue (48 bits used).
class RgbModel16i : public RgbChannelModel<RgbModel16i, DataModelAttributes::kRgbModel16i,
                                           DataModelAttributes::kBits64, DataModelAttributes::kPixel64, 48, 64> {
public:
    RgbModel16i();
    // 48 or 64 bits used; any other count gives 64.
    explicit RgbModel16i(int bitsUsed);
    // Throws VELLException* "RgbModel16i::constructor invalid channel order" for an order other
    // than 1 or 2.
    RgbModel16i(RgbModelAttributes::Channels channels, DataModelAttributes::ChannelOrder order);
    ~RgbModel16i() override;

private:
    friend ColorModelBase;
    static ConversionList conversionsTo();
    static ConversionList conversionsFrom();
};

// Four half-float channels a pixel (binary16 patterns, little-endian), nominally 0.0 to 1.0;
// alpha 1.0 is opaque. The default is red-green-blue-alpha (64 bits used).
class RgbModel16f : public RgbChannelModel<RgbModel16f, DataModelAttributes::kRgbModel16f,
                                           DataModelAttributes::kBits64, DataModelAttributes::kPixel64, 48, 64> {
public:
    RgbModel16f();
    // 48 or 64 bits used (any other count gives 64); stores sample type 3.
    explicit RgbModel16f(int bitsUsed);
    // Throws VELLException* "RgbModel16f::constructor invalid channel order" for an order other
    // than 1 or 2.
    RgbModel16f(RgbModelAttributes::Channels channels, DataModelAttributes::ChannelOrder order);
    ~RgbModel16f() override;

private:
    friend ColorModelBase;
    static ConversionList conversionsTo();
    static ConversionList conversionsFrom();
};

// 16-bit integer RGB to 8-bit gray: the gray rule at 16 bits, then divided by 257.
class Rgb16iToGray : public ConversionFilter {
public:
    explicit Rgb16iToGray(RowProviderInterface* input);
    ~Rgb16iToGray() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// 16-bit integer RGB to 8-bit RGBA: each channel c / 257, rounded.
class Rgb16iToRgb8 : public ConversionFilter {
public:
    explicit Rgb16iToRgb8(RowProviderInterface* input);
    ~Rgb16iToRgb8() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// Bitonal (4) or 8-bit gray (3) rows to 16-bit integer RGBA.
class ConvertToRgb16i : public ConversionFilter {
public:
    ConvertToRgb16i(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToRgb16i() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mSource;
    unsigned char mWhite[8];
    unsigned char mBlack[8];
};

// Half-float RGB to 8-bit gray.
class Rgb16fToGray : public ConversionFilter {
public:
    explicit Rgb16fToGray(RowProviderInterface* input);
    ~Rgb16fToGray() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// Half-float RGB to 8-bit RGB, each channel saturated to 0..255. Takes only an input whose
// model is an RgbModel16f: any other throws VELLException* "RgbModel16f::constructor invalid
// input" and the input stays the caller's.
class Rgb16fToRgb8 : public ConversionFilter {
public:
    explicit Rgb16fToRgb8(RowProviderInterface* input);
    ~Rgb16fToRgb8() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
    std::uint8_t const* mBytes;
};

// Half-float RGB to 32-bit float RGB.
class Rgb16fToRgb32f : public ConversionFilter {
public:
    explicit Rgb16fToRgb32f(RowProviderInterface* input);
    ~Rgb16fToRgb32f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// Bitonal (4) or 8-bit gray (3) rows to half-float RGBA.
class ConvertToRgb16f : public ConversionFilter {
public:
    ConvertToRgb16f(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToRgb16f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mSource;
    unsigned char mWhite[8];
    unsigned char mBlack[8];
    // Gray b as half(b / 255).
    std::uint16_t mLevels[256];
};

} // namespace Vell

#endif
