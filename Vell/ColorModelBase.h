#ifndef VELL_COLORMODELBASE_H
#define VELL_COLORMODELBASE_H

#include "Vell/ColorModelInterface.h"
#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"

#include <cstddef>
#include <new>

namespace Vell {

class RowProviderInterface;

// ---- Conversion lists ---------------------------------------------------------------------------

// Builds the stage of one conversion over `input`, given the model type on the other side; null
// when the stage cannot be allocated.
using MakeConversionStage = RowProviderInterface* (*)(RowProviderInterface* input,
                                                      DataModelAttributes::DataModelType other);

// A stage whose filter takes its input alone...
template <class Filter>
RowProviderInterface* conversionStage(RowProviderInterface* input, DataModelAttributes::DataModelType)
{
    return new (std::nothrow) Filter(input);
}

// ...and one whose filter is also told the model type on the other side.
template <class Filter>
RowProviderInterface* typedConversionStage(RowProviderInterface* input, DataModelAttributes::DataModelType other)
{
    return new (std::nothrow) Filter(input, other);
}

// One conversion of a colour model: the model type on the other side and the stage between
// them, none where the rows need no change.
struct ModelConversion {
    DataModelAttributes::DataModelType other;
    MakeConversionStage stage;
};

// A colour model's conversions one way. canConvertTo/From and getModelConversionTo/From answer
// from the same list, so the two cannot disagree.
class ConversionList {
public:
    template <std::size_t N>
    constexpr ConversionList(ModelConversion const (&entries)[N]) : mEntries(entries), mCount(N)
    {
    }

    // Whether the other model is listed (never a null model or one that is not a DataModel).
    bool has(ColorModelInterface const* other) const;
    // A new stage over `input` for a listed model with a stage; else `input` itself.
    RowProviderInterface* stage(ColorModelInterface const* other, RowProviderInterface* input) const;

private:
    ModelConversion const* find(ColorModelInterface const* other) const;

    ModelConversion const* mEntries;
    std::size_t mCount;
};

// ---- Rules the models share ---------------------------------------------------------------------

// `order` when it is 1 or 2; else throws VELLException* with `message`.
DataModelAttributes::ChannelOrder checkedChannelOrder(DataModelAttributes::ChannelOrder order, char const* message);

// Bits used of an RGB model whose pixel holds rgbBits without alpha and rgbaBits with it: the
// count asked for when it is one of the two, else rgbaBits...
constexpr int rgbBitsUsed(int bitsUsed, int rgbBits, int rgbaBits)
{
    return bitsUsed == rgbBits || bitsUsed == rgbaBits ? bitsUsed : rgbaBits;
}

// ...and from the channels: rgbBits for RGB, rgbaBits for anything else.
constexpr int rgbBitsUsed(RgbModelAttributes::Channels channels, int rgbBits, int rgbaBits)
{
    return channels == RgbModelAttributes::kRgb ? rgbBits : rgbaBits;
}

// ---- Bases of the models beside the 8-bit family ------------------------------------------------

// A colour model deriving from DataModel and ColorModelInterface (in that order) with one model
// type, pixel size and pixel type. Its conversions come from the model's own lists,
// Model::conversionsTo() and Model::conversionsFrom(). Adds no virtual operation of its own.
template <class Model, DataModelAttributes::DataModelType Type, DataModelAttributes::BitsPerPixel Bpp,
          DataModelAttributes::PixelType Pixel>
class ColorModelBase : public DataModel, public ColorModelInterface {
public:
    ~ColorModelBase() override = default;

    DataModelType dataModelType() const override { return Type; }
    PixelType pixelType() const override { return Pixel; }

    bool canConvertTo(ColorModelInterface const* target) const override { return Model::conversionsTo().has(target); }
    RowProviderInterface* getModelConversionTo(ColorModelInterface const* target,
                                               RowProviderInterface* input) const override
    {
        return Model::conversionsTo().stage(target, input);
    }
    bool canConvertFrom(ColorModelInterface const* source) const override
    {
        return Model::conversionsFrom().has(source);
    }
    RowProviderInterface* getModelConversionFrom(ColorModelInterface const* source,
                                                 RowProviderInterface* input) const override
    {
        return Model::conversionsFrom().stage(source, input);
    }

protected:
    ColorModelBase(DataType dataType, int bitsUsed) : DataModel(Type, dataType, Bpp, bitsUsed) {}
    // Every bit of the pixel used.
    explicit ColorModelBase(DataType dataType) : DataModel(Type, dataType, Bpp) {}
};

// The RGB models with a channel order that are not RgbModels (10-bit, 16-bit integer and
// half-float, 32-bit float): a pixel holds RGB in RgbBits or RGBA in RgbaBits, told apart by the
// bits used.
template <class Model, DataModelAttributes::DataModelType Type, DataModelAttributes::BitsPerPixel Bpp,
          DataModelAttributes::PixelType Pixel, int RgbBits, int RgbaBits>
class RgbChannelModel : public ColorModelBase<Model, Type, Bpp, Pixel> {
    using Base = ColorModelBase<Model, Type, Bpp, Pixel>;

public:
    DataModelAttributes::ChannelOrder channelOrder() const override { return mChannelOrder; }

    // Built from its channels (RGBA when more than RgbBits are used) and order.
    DataModel* clone() const override
    {
        return new Model(this->bitsUsedPerPixel() > RgbBits ? RgbModelAttributes::kRgba : RgbModelAttributes::kRgb,
                         mChannelOrder);
    }

protected:
    // Red first, with the bits used by rgbBitsUsed.
    RgbChannelModel(DataModelAttributes::DataType dataType, int bitsUsed)
        : Base(dataType, rgbBitsUsed(bitsUsed, RgbBits, RgbaBits)), mChannelOrder(DataModelAttributes::kRedFirst)
    {
    }

    // Throws VELLException* with `badOrderMessage` for an order other than 1 or 2.
    RgbChannelModel(DataModelAttributes::DataType dataType, RgbModelAttributes::Channels channels,
                    DataModelAttributes::ChannelOrder order, char const* badOrderMessage)
        : Base(dataType, rgbBitsUsed(channels, RgbBits, RgbaBits)),
          mChannelOrder(checkedChannelOrder(order, badOrderMessage))
    {
    }

private:
    DataModelAttributes::ChannelOrder mChannelOrder;
};

// The 16- and 32-bit gray models: unsigned samples filling the pixel, no channel order.
template <class Model, DataModelAttributes::DataModelType Type, DataModelAttributes::BitsPerPixel Bpp,
          DataModelAttributes::PixelType Pixel>
class WideGrayModel : public ColorModelBase<Model, Type, Bpp, Pixel> {
public:
    // A new default model: there is nothing else to copy.
    DataModel* clone() const override { return new Model(); }

protected:
    WideGrayModel() : ColorModelBase<Model, Type, Bpp, Pixel>(DataModelAttributes::kDataTypeUnsigned) {}
};

} // namespace Vell

#endif
