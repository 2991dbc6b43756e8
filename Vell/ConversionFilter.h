#ifndef VELL_CONVERSIONFILTER_H
#define VELL_CONVERSIONFILTER_H

#include "Vell/ColorModelInterface.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"

#include <cstdint>

namespace Vell {

class ImagePixel;

// The model type of a colour model, or -1 for a null model or one that is not a DataModel.
inline int dataModelTypeOf(ColorModelInterface const* model)
{
    auto const* dataModel = dynamic_cast<DataModel const*>(model);
    return dataModel != nullptr ? static_cast<int>(dataModel->dataModelType()) : -1;
}

// The channel order code the RGB filters keep: 2 for blue first, else 1.
inline std::int32_t orderCode(DataModelAttributes::ChannelOrder order)
{
    return order == DataModelAttributes::kBlueFirst ? 2 : 1;
}

// The order code of the input's model when it is a Model; 1 (red first) for any other model.
template <class Model>
std::int32_t channelOrderOf(RowProviderInterface const* input)
{
    auto const* model = dynamic_cast<Model const*>(input->dataModel());
    return model != nullptr ? orderCode(model->channelOrder()) : 1;
}

// Sets a converted pixel: its type, its first `count` value bytes, and zeros after them.
void setPixelValue(ImagePixel& pixel, DataModelAttributes::PixelType type, unsigned char const* bytes, int count);

// The shape every colour-model conversion filter shares: one input, pulled exactly once for
// each row delivered, a buffer for one input row, the row width and the rows still to deliver.
// `convert` turns one pixel of the source model into the output model by the rule of the rows.
class ConversionFilter : public ImageFilter {
public:
    ~ConversionFilter() override;

    int rowsRemaining() override;
    // Lets the stages upstream convert the pixel first, then converts it here.
    void convertColor(ImagePixel& pixel) const override;
    virtual void convert(ImagePixel& pixel) const = 0;

protected:
    ConversionFilter();

    // Connects the input, putting a conversion in front when its model differs from `wanted`.
    // The filter owns the input from here on: when the connection fails the input is released
    // and ImageFilterException "No valid inputs" thrown.
    void connectSource(RowProviderInterface* input, DataModel const& wanted);
    // Connects the input as it is, on the same terms.
    void connectSource(RowProviderInterface* input);
    // For a filter out of an RGB model with a channel order: connects the input wanting a
    // default Source, sets up `output`, and returns the connected input's order code.
    template <class Source>
    std::int32_t connectRgbSource(RowProviderInterface* input, DataModel const& output)
    {
        connectSource(input, Source());
        setUp(output);
        return channelOrderOf<Source>(this->input(0));
    }
    // The connected input's model as a T of the given model type; throws ImageFilterException
    // type kInvalidInput, with the filter's name, when it is not one.
    template <class T>
    T const& sourceModelAs(DataModelAttributes::DataModelType type, char const* filterName) const
    {
        T const* model = dynamic_cast<T const*>(input(0)->dataModel());
        if (model == nullptr || model->dataModelType() != type)
            rejectInput(filterName);
        return *model;
    }
    [[noreturn]] static void rejectInput(char const* filterName);

    // init with the input's size and `output`, then rows, width and the row buffer.
    void setUp(DataModel const& output);

    // Pulls the next input row into the row buffer and returns its bytes, after checking that
    // `out` can hold a row of this filter.
    unsigned char const* pullRow(DataBuffer& out);
    // Pulls the next input row straight into `out`, for rows whose bytes need no change.
    void pullRowInto(DataBuffer& out);

    std::int32_t mRowsRemaining;
    DataBuffer mRow;
    std::int32_t mWidth;

private:
    void checkOutput(DataBuffer const& out) const;
};

} // namespace Vell

#endif
