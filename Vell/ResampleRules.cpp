// How the resamplers check and connect their input.
#include "Vell/ResampleRules.h"

#include "Vell/BitonalModel.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <memory>

namespace Vell {
namespace ResampleRules {

namespace {

// Throws a pointer to a heap object, so handlers must catch ImageFilterException* and not a
// reference. Being noreturn, it lets the code after each check rely on the condition that was
// tested.
[[noreturn]] void refuseRule(char const* text,
                         ImageFilterException::ExceptionType type = ImageFilterException::kInvalidInput)
{
    throw new ImageFilterException(AsciiStringBuffer(text), type);
}

} // namespace

// The checks run first and the connection last, so a refused argument leaves the input
// unconnected. The kernel sits in a unique_ptr meanwhile, which frees it when a later check
// throws.
Resampler* connectResampled(ImageFilter& filter, RowProviderInterface* input, int newSize, bool alongRows,
                            Resample::FilterTypes type, Layout layout)
{
    if (input == nullptr)
        refuseRule("No valid inputs", ImageFilterException::kNoValidInputs);
    std::unique_ptr<Resampler> kernel(Resampler::create(type));
    if (kernel == nullptr)
        refuseRule("Resampler: filter type outside 1 to 6");
    if (newSize < 1)
        refuseRule("Resampler: new size below 1");
    Size const size = input->size();
    // Just the resampled axis is tested here: a horizontal pass needs a width of at least 1, a
    // vertical pass a height of at least 1.
    if ((alongRows ? size.width : size.height) < 1)
        refuseRule("Resampler: input without samples to resample");
    DataModel const* model = input->dataModel();
    if (model == nullptr)
        refuseRule("Resampler: input without a data model");

    bool connected = false;
    // A layout value without a case leaves connected false and is refused below.
    switch (layout) {
    case kBitonal:
        connected = filter.connectInput(input, BitonalModel());
        break;
    case kGray:
        // Plain bytes that no model converts are gray levels as they are.
        connected = filter.connectInput(input, RgbGrayModel()) ||
                    (model->bitsPerPixel() == DataModelAttributes::kBits8 && filter.connectInput(input));
        break;
    case kData16:
        // The pixel size is compared before connectInput runs, so data of another depth is turned
        // down without being connected.
        connected = model->bitsPerPixel() == DataModelAttributes::kBits16 && filter.connectInput(input);
        break;
    case kFloat32:
        connected = model->bitsPerPixel() == DataModelAttributes::kBits32 && filter.connectInput(input);
        break;
    case kRgba:
        // RGB with or without alpha, in either channel order, is read as it is.
        if (model->dataModelType() == DataModelAttributes::kRgbModel &&
            model->bitsPerPixel() == DataModelAttributes::kBits32)
            connected = filter.connectInput(input);
        else
            connected = filter.connectInput(input, RgbModel());
        break;
    }
    if (!connected)
        refuseRule("Resampler: the input's data model cannot be resampled");
    // Ownership passes to the caller only now that nothing further can throw.
    return kernel.release();
}

// Takes the larger of the reported size and the one computed from width and pixel size; without a
// model the reported size stands alone.
int inputRowBytes(RowProviderInterface const& input)
{
    int bytes = input.bytesPerRow();
    if (DataModel const* model = input.dataModel())
        bytes = std::max(bytes, DataModel::bytesPerRow(input.size().width, model->bitsPerPixel()));
    return bytes;
}

// A row of 0 bytes needs no storage, so a null data pointer passes in that case.
void checkOutputRow(DataBuffer const& row, int bytes)
{
    if (row.numBytes() < bytes || (bytes > 0 && row.dataPtr() == nullptr))
        refuseRule("ImageFilter::getNextRow: row buffer too small");
}

} // namespace ResampleRules
} // namespace Vell
