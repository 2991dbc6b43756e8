#ifndef VELL_RGBMODEL5B_H
#define VELL_RGBMODEL5B_H

#include "Vell/ColorModelBase.h"
#include "Vell/ColorModelInterface.h"
#include "Vell/ConversionFilter.h"
#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"

#include <cstdint>

namespace Vell {

// 16-bit RGB pixels of 5- and 6-bit fields, one little-endian word a pixel. Bit fields 1: three
// 5-bit fields in bits 10-14, 5-9 and 0-4 and an alpha bit 15 (set: opaque); bit fields 2: 5, 6
// and 5 bits in 11-15, 5-10 and 0-4. The middle field is green; with channel order 1 the high
// field is red, with order 2 the low one.
class RgbModel5b : public ColorModelBase<RgbModel5b, DataModelAttributes::kRgbModel5b, DataModelAttributes::kBits16,
                                         DataModelAttributes::kPixel16> {
public:
    // Bit fields 1, channel order 1.
    RgbModel5b();
    // The channels are not used. Throws VELLException* "RgbModel5b::constructor invalid channel
    // order" for an order other than 1 or 2.
    RgbModel5b(RgbModelAttributes::Channels channels, DataModelAttributes::ChannelOrder order,
               DataModelAttributes::BitFields bitFields);
    ~RgbModel5b() override;

    DataType dataType() const override;
    BitFields bitFields() const override;
    ChannelOrder channelOrder() const override;
    DataModel* clone() const override;

    // Another 5-bit model only of the same bit fields.
    bool canConvertTo(ColorModelInterface const* target) const override;

private:
    friend ColorModelBase;
    static ConversionList conversionsTo();
    static ConversionList conversionsFrom();

    BitFields mBitFields;
    ChannelOrder mChannelOrder;
};

// The common part of the four filters out of the 5-bit model.
class Rgb5bFilter : public ConversionFilter {
public:
    ~Rgb5bFilter() override;

protected:
    Rgb5bFilter(RowProviderInterface* input, DataModel const& output, char const* name);

    std::int32_t mChannelOrder;
    std::int32_t mBitFields;
};

// 5-bit RGB to 8-bit gray by the gray rule on the channels widened to 8 bits.
class Rgb5bToGray : public Rgb5bFilter {
public:
    explicit Rgb5bToGray(RowProviderInterface* input);
    ~Rgb5bToGray() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;
};

// 5-bit RGB to 8-bit RGBA.
class Rgb5bToRgb8 : public Rgb5bFilter {
public:
    explicit Rgb5bToRgb8(RowProviderInterface* input);
    ~Rgb5bToRgb8() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;
};

// 5-bit RGB to half-float RGBA.
class Rgb5bToRgb16f : public Rgb5bFilter {
public:
    explicit Rgb5bToRgb16f(RowProviderInterface* input);
    ~Rgb5bToRgb16f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;
};

// 5-bit RGB to 32-bit float RGBA.
class Rgb5bToRgb32f : public Rgb5bFilter {
public:
    explicit Rgb5bToRgb32f(RowProviderInterface* input);
    ~Rgb5bToRgb32f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;
};

// Bitonal rows to 5-bit RGB (channel order 2, bit fields 1).
class ConvertToRgb5b : public ConversionFilter {
public:
    ConvertToRgb5b(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToRgb5b() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    [[maybe_unused]] DataModelAttributes::DataModelType mSource;
    std::uint16_t mWhite;
    std::uint16_t mBlack;
};

} // namespace Vell

#endif
