#ifndef VELL_IMAGEFILTER_H
#define VELL_IMAGEFILTER_H

#include "Vell/Geometry.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLException.h"

#include <cstdint>

namespace Vell {

class DataModel;
class ImagePixel;

// The errors of the filter family, thrown as heap pointers.
VELL_DECLARE_EXCEPTION(ImageFilterException, kInitNotCalled = 0, kNoValidInputs = 1, kInvalidInput = 2,
                       kTooManyInputs = 3, kInitAlreadyCalled = 4);

// Base of every stage that transforms the rows of upstream stages. It owns its inputs (and so the
// whole chain above it) and the output model; when an input's model differs from the one the
// filter wants, connecting it puts a colour-model conversion in front.
class ImageFilter : public RowProviderInterface {
public:
    ImageFilter();
    ~ImageFilter() override;

    ImageFilter(ImageFilter const&) = delete;
    ImageFilter& operator=(ImageFilter const&) = delete;

    Size size() const override;
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override;
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override;
    int numSpans() override;
    int bytesPerRow() const override;
    bool isValid() const override;

    // Maps a pixel given in the terms of the pipeline's first source into this stage's terms.
    // The base forwards it to the first input that is itself a filter.
    virtual void convertColor(ImagePixel& pixel) const;

    // Appends `input` as it is. False (and nothing appended) only for a null input.
    bool connectInput(RowProviderInterface*& input);
    // Appends `input`, first replacing it by a conversion stage when its model differs from
    // `wanted`; the reference then holds that stage, which owns the input. On failure nothing is
    // appended, `input` is unchanged and still the caller's, and the result is false. When
    // building the conversion stage throws, the stage has released the input and `input` is set
    // to null before the exception goes on.
    bool connectInput(RowProviderInterface*& input, DataModel const& wanted);

    int numInputs() const;
    // The connected stage at `index`; throws type kNoValidInputs when no input is connected.
    RowProviderInterface* input(int index) const;

    // Fixes the output size and a clone of `model`; throws kInitAlreadyCalled on a second call.
    void init(Size const& size, DataModel const& model);
    // For a filter of exactly one input: its model becomes the output model.
    void init(Size const& size);

private:
    // Makes room for one more input.
    void reserveOne();
    void requireInit() const;
    // The single input when it has the filter's output size, else null.
    RowProviderInterface* sameSizeSingleInput() const;

    static constexpr int kInlineInputs = 5;

    RowProviderInterface* mInlineInputs[kInlineInputs];
    RowProviderInterface** mInputs;
    std::int32_t mCapacity;
    std::int32_t mNumInputs;
    DataModel* mOutputModel;
    Size mOutputSize;
};

} // namespace Vell

#endif
