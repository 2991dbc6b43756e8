/*
 * Collects and owns the row providers that feed an image operation, and answers questions about
 * the size, model and spans of its result. Inputs are connected first, converted to a wanted data
 * model where asked; init then fixes the output size and model, once. Until then size, dataModel
 * and bytesPerRow throw. Span calls go to a lone input of the output's size, and otherwise each
 * row counts as one full span.
 */
#include "Vell/ImageFilter.h"

#include "Vell/ColorModelInterface.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/StringBuffer.h"

namespace Vell {

VELL_DEFINE_EXCEPTION(ImageFilterException)

RowProviderInterface::~RowProviderInterface() = default;

namespace {

[[noreturn]] void fail(char const* text, ImageFilterException::ExceptionType type)
{
    throw new ImageFilterException(AsciiStringBuffer(text), type);
}

} // namespace

ImageFilter::ImageFilter()
    : mInlineInputs{}, mInputs(mInlineInputs), mCapacity(kInlineInputs), mNumInputs(0), mOutputModel(nullptr),
      mOutputSize(0, 0)
{
}

ImageFilter::~ImageFilter()
{
    for (int i = 0; i < mNumInputs; ++i)
        delete mInputs[i];
    if (mInputs != mInlineInputs)
        delete[] mInputs;
    delete mOutputModel;
}

// Makes sure one slot is free without counting it as used. With capacity 5 and five inputs, the
// next call moves the list to a heap array of ten; the allocation comes first, so if it throws the
// list is unchanged.
void ImageFilter::reserveOne()
{
    if (mNumInputs == mCapacity) {
        // Grow by five; the inline storage is not reused once left.
        RowProviderInterface** grown = new RowProviderInterface*[mCapacity + kInlineInputs];
        for (int i = 0; i < mNumInputs; ++i)
            grown[i] = mInputs[i];
        if (mInputs != mInlineInputs)
            delete[] mInputs;
        mInputs = grown;
        mCapacity += kInlineInputs;
    }
}

bool ImageFilter::connectInput(RowProviderInterface*& input)
{
    if (input == nullptr)
        return false;
    reserveOne();
    mInputs[mNumInputs++] = input;
    return true;
}

// True means the filter owns the input or its conversion stage; false leaves the input with the
// caller. After a throw, a null input has been released, while one still set remains the caller's.
bool ImageFilter::connectInput(RowProviderInterface*& input, DataModel const& wanted)
{
    if (input == nullptr)
        return false;
    DataModel const* source = input->dataModel();
    if (source == nullptr)
        return false;
    // Room first, so that nothing can fail once a conversion stage owns the input.
    reserveOne();
    if (!(wanted != *source)) {
        mInputs[mNumInputs++] = input;
        return true;
    }
    // Conversion is tried only when both models offer ColorModelInterface; any other unequal pair
    // is refused.
    auto const* sourceColors = dynamic_cast<ColorModelInterface const*>(source);
    auto const* wantedColors = dynamic_cast<ColorModelInterface const*>(&wanted);
    if (sourceColors == nullptr || wantedColors == nullptr)
        return false;

    RowProviderInterface* stage = nullptr;
    try {
        // The source is asked first: its own conversion wins where both sides offer one.
        if (sourceColors->canConvertTo(wantedColors))
            stage = sourceColors->getModelConversionTo(wantedColors, input);
        else if (wantedColors->canConvertFrom(sourceColors))
            stage = wantedColors->getModelConversionFrom(sourceColors, input);
        else
            return false;
    } catch (...) {
        // A conversion stage that fails to build has released the input it was given.
        input = nullptr;
        throw;
    }
    // No memory for the stage: the input was not taken over.
    if (stage == nullptr)
        return false;
    mInputs[mNumInputs++] = stage;
    // The caller's pointer now names the connected stage, which has taken over the original input.
    input = stage;
    return true;
}

int ImageFilter::numInputs() const { return mNumInputs; }

RowProviderInterface* ImageFilter::input(int index) const
{
    if (mNumInputs == 0)
        fail("No valid inputs", ImageFilterException::kNoValidInputs);
    if (index < 0 || index >= mNumInputs)
        fail("No valid inputs", ImageFilterException::kNoValidInputs);
    return mInputs[index];
}

// A set output model marks the filter as initialised. The clone is made before the size is stored,
// so if cloning throws, both stay as they were and init can be called again.
void ImageFilter::init(Size const& size, DataModel const& model)
{
    if (mOutputModel != nullptr)
        fail("Init has already been called", ImageFilterException::kInitAlreadyCalled);
    mOutputModel = model.clone();
    mOutputSize = size;
}

// Takes the model from the input, so exactly one must be connected beforehand.
void ImageFilter::init(Size const& size)
{
    if (mOutputModel != nullptr)
        fail("Init has already been called", ImageFilterException::kInitAlreadyCalled);
    if (mNumInputs == 0)
        fail("No valid inputs", ImageFilterException::kNoValidInputs);
    if (mNumInputs > 1)
        fail("Too many connected inputs", ImageFilterException::kTooManyInputs);
    DataModel const* model = mInputs[0]->dataModel();
    if (model == nullptr)
        fail("No valid inputs", ImageFilterException::kNoValidInputs);
    mOutputModel = model->clone();
    mOutputSize = size;
}

void ImageFilter::requireInit() const
{
    if (mOutputModel == nullptr)
        fail("Init has not been called", ImageFilterException::kInitNotCalled);
}

Size ImageFilter::size() const
{
    requireInit();
    return mOutputSize;
}

DataModel const* ImageFilter::dataModel() const
{
    requireInit();
    return mOutputModel;
}

int ImageFilter::bytesPerRow() const
{
    requireInit();
    return DataModel::bytesPerRow(mOutputSize.width, mOutputModel->bitsPerPixel());
}

// Reports false before init instead of throwing as size() does.
bool ImageFilter::isValid() const
{
    if (mNumInputs == 0 || mOutputModel == nullptr)
        return false;
    for (int i = 0; i < mNumInputs; ++i) {
        if (!mInputs[i]->isValid())
            return false;
    }
    return true;
}

// Spans of an input with another size would not describe the output's rows, so null sends the
// callers to their fallback answers.
RowProviderInterface* ImageFilter::sameSizeSingleInput() const
{
    if (mNumInputs != 1)
        return nullptr;
    return mInputs[0]->size() == mOutputSize ? mInputs[0] : nullptr;
}

bool ImageFilter::hasSpanInfo() const
{
    RowProviderInterface* single = sameSizeSingleInput();
    return single != nullptr && single->hasSpanInfo();
}

// The fallback keeps no position: for a width of 100 each call returns start 0 and length 100.
bool ImageFilter::getNextSpan(int& start, int& length)
{
    if (RowProviderInterface* single = sameSizeSingleInput())
        return single->getNextSpan(start, length);
    start = 0;
    length = mOutputSize.width;
    return true;
}

int ImageFilter::numSpans()
{
    if (RowProviderInterface* single = sameSizeSingleInput())
        return single->numSpans();
    return 1;
}

void ImageFilter::restartSpans()
{
    if (mNumInputs == 1)
        mInputs[0]->restartSpans();
}

// Passes the pixel to the first input that is itself a filter and stops there; with none, the
// pixel is left unchanged.
void ImageFilter::convertColor(ImagePixel& pixel) const
{
    for (int i = 0; i < mNumInputs; ++i) {
        if (auto const* upstream = dynamic_cast<ImageFilter const*>(mInputs[i])) {
            upstream->convertColor(pixel);
            return;
        }
    }
}

} // namespace Vell
