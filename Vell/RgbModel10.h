#ifndef VELL_RGBMODEL10_H
#define VELL_RGBMODEL10_H

#include "Vell/ColorModelBase.h"
#include "Vell/ColorModelInterface.h"
#include "Vell/ConversionFilter.h"
#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"

#include <cstdint>

namespace Vell {

// Three 10-bit channels and a 2-bit alpha in one little-endian 32-bit word: bits 0-9 red (blue
// with channel order 2), 10-19 green, 20-29 blue (red), 30-31 alpha, 3 opaque.
class RgbModel10 : public RgbChannelModel<RgbModel10, DataModelAttributes::kRgbModel10,
                                          DataModelAttributes::kBits32, DataModelAttributes::kPixel32, 30, 32> {
public:
    RgbModel10();
    // 30 or 32 bits used; any other count gives 32.
    explicit RgbModel10(int bitsUsed);
    // Throws VELLException* "RgbModel10::constructor invalid channel order" for an order other
    // than 1 or 2.
    RgbModel10(RgbModelAttributes::Channels channels, DataModelAttributes::ChannelOrder order);
    ~RgbModel10() override;

private:
    friend ColorModelBase;
    static ConversionList conversionsTo();
    static ConversionList conversionsFrom();
};

// 10-bit RGB to 8-bit gray: the gray rule at 10 bits, then brought to 8 bits.
class Rgb10ToGray : public ConversionFilter {
public:
    explicit Rgb10ToGray(RowProviderInterface* input);
    ~Rgb10ToGray() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// 10-bit RGB to 8-bit RGBA.
class Rgb10ToRgb8 : public ConversionFilter {
public:
    explicit Rgb10ToRgb8(RowProviderInterface* input);
    ~Rgb10ToRgb8() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// 10-bit RGB to half-float RGBA.
class Rgb10ToRgb16f : public ConversionFilter {
public:
    explicit Rgb10ToRgb16f(RowProviderInterface* input);
    ~Rgb10ToRgb16f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// 10-bit RGB to 32-bit float RGBA.
class Rgb10ToRgb32f : public ConversionFilter {
public:
    explicit Rgb10ToRgb32f(RowProviderInterface* input);
    ~Rgb10ToRgb32f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    std::int32_t mChannelOrder;
};

// Bitonal (4) or 8-bit gray (3) rows to 10-bit RGB.
class ConvertToRgb10 : public ConversionFilter {
public:
    ConvertToRgb10(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToRgb10() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mSource;
    std::uint32_t mWhite;
    std::uint32_t mBlack;
};

} // namespace Vell

#endif
