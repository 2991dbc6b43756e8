#ifndef VELL_RGBGRAYMODEL_H
#define VELL_RGBGRAYMODEL_H

#include "Vell/ColorModelBase.h"
#include "Vell/ColorModelInterface.h"
#include "Vell/ConversionFilter.h"
#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"

#include <cstdint>

namespace Vell {

// 8-bit gray levels, each level with an alpha of its own (all opaque at first). The hub through
// which bitonal and palette data reach the wider models.
class RgbGrayModel : public RgbModel {
public:
    RgbGrayModel();
    ~RgbGrayModel() override;

    DataModelType dataModelType() const override;
    PixelType pixelType() const override;
    DataModel* clone() const override;

    bool canConvertTo(ColorModelInterface const* target) const override;
    RowProviderInterface* getModelConversionTo(ColorModelInterface const* target,
                                               RowProviderInterface* input) const override;
    bool canConvertFrom(ColorModelInterface const* source) const override;
    RowProviderInterface* getModelConversionFrom(ColorModelInterface const* source,
                                                 RowProviderInterface* input) const override;

    // The alpha table is the model's only mutable state, so it may be set on a const model.
    // Levels outside 0..255 read as alpha 0 and are not set.
    std::uint8_t alpha(int level) const;
    void setAlpha(int level, std::uint8_t alpha) const;
    bool isTransparent(int level) const;
    void setTransparent(int level) const;
    bool isOpaque(int level) const;
    void setOpaque(int level) const;

protected:
    // For subclasses: the bitonal model passes type 4 and 1 bit.
    RgbGrayModel(DataModelType type, BitsPerPixel bpp);
    RgbGrayModel(RgbGrayModel const& other);

private:
    mutable std::uint8_t mAlpha[256];
};

// 16-bit unsigned gray levels.
class RgbGrayModel16i : public WideGrayModel<RgbGrayModel16i, DataModelAttributes::kRgbGrayModel16i,
                                             DataModelAttributes::kBits16, DataModelAttributes::kPixelGray16i> {
public:
    RgbGrayModel16i();
    ~RgbGrayModel16i() override;

private:
    friend ColorModelBase;
    static ConversionList conversionsTo();
    static ConversionList conversionsFrom();
};

// Half-float gray levels, 0.0 black to 1.0 white.
class RgbGrayModel16f : public WideGrayModel<RgbGrayModel16f, DataModelAttributes::kRgbGrayModel16f,
                                             DataModelAttributes::kBits16, DataModelAttributes::kPixelGray16f> {
public:
    RgbGrayModel16f();
    ~RgbGrayModel16f() override;

private:
    friend ColorModelBase;
    static ConversionList conversionsTo();
    static ConversionList conversionsFrom();
};

// 32-bit float gray levels, 0.0 black to 1.0 white.
class RgbGrayModel32f : public WideGrayModel<RgbGrayModel32f, DataModelAttributes::kRgbGrayModel32f,
                                             DataModelAttributes::kBits32, DataModelAttributes::kPixelGray32f> {
public:
    RgbGrayModel32f();
    ~RgbGrayModel32f() override;

private:
    friend ColorModelBase;
    static ConversionList conversionsTo();
    static ConversionList conversionsFrom();
};

// 8-bit gray to RGB (1), palette (2) or bitonal (4).
class ConvertGrayTo : public ConversionFilter {
public:
    ConvertGrayTo(RowProviderInterface* input, DataModelAttributes::DataModelType target);
    ~ConvertGrayTo() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mTarget;
    // Level v as (v, v, v) with the alpha of level v.
    std::uint32_t mTable[256];
    bool mUniformAlpha;
};

// RGB (1), palette (2) or bitonal (4) rows to 8-bit gray.
class ConvertToGray : public ConversionFilter {
public:
    ConvertToGray(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToGray() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mSource;
    // Of an RGB source.
    std::int32_t mChannelOrder;
    // The gray level of each palette index.
    std::uint8_t mLevels[256];
};

// 16-bit gray to 16-bit integer RGB (7) or 8-bit gray (3).
class ConvertGray16iTo : public ConversionFilter {
public:
    ConvertGray16iTo(RowProviderInterface* input, DataModelAttributes::DataModelType target);
    ~ConvertGray16iTo() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mTarget;
};

// 16-bit integer RGB to 16-bit gray by the gray rule.
class ConvertToGray16i : public ConversionFilter {
public:
    ConvertToGray16i(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToGray16i() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    [[maybe_unused]] DataModelAttributes::DataModelType mSource;
    std::int32_t mChannelOrder;
};

// Half-float gray to half-float RGB (8) or 8-bit gray (3).
class ConvertGray16fTo : public ConversionFilter {
public:
    ConvertGray16fTo(RowProviderInterface* input, DataModelAttributes::DataModelType target);
    ~ConvertGray16fTo() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mTarget;
};

// Half-float RGB to half-float gray.
class ConvertToGray16f : public ConversionFilter {
public:
    ConvertToGray16f(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToGray16f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    [[maybe_unused]] DataModelAttributes::DataModelType mSource;
    std::int32_t mChannelOrder;
};

// 32-bit float gray to 32-bit float RGB (9) or 8-bit gray (3).
class ConvertGray32fTo : public ConversionFilter {
public:
    ConvertGray32fTo(RowProviderInterface* input, DataModelAttributes::DataModelType target);
    ~ConvertGray32fTo() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mTarget;
};

// 32-bit float RGB to 32-bit float gray.
class ConvertToGray32f : public ConversionFilter {
public:
    ConvertToGray32f(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToGray32f() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    [[maybe_unused]] DataModelAttributes::DataModelType mSource;
    std::int32_t mChannelOrder;
};

} // namespace Vell

#endif
