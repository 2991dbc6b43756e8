/*
 * Feeds rows and single pixels from one input stage to a colour-model conversion. A derived filter
 * calls connectSource first and then setUp, which reads the connected input's size and model.
 * After that, pullRow or pullRowInto takes one input row for each row delivered and counts
 * mRowsRemaining down. Failures found here are thrown as ImageFilterException pointers, so
 * handlers must catch by pointer.
 */
#include "Vell/ConversionFilter.h"

#include "Vell/ImagePixel.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <cstring>

namespace Vell {

void setPixelValue(ImagePixel& pixel, DataModelAttributes::PixelType type, unsigned char const* bytes, int count)
{
    // The value is built in a local first, so bytes may point into the pixel itself. count must
    // not exceed kValueBytes.
    unsigned char value[ImagePixel::kValueBytes] = {};
    std::memcpy(value, bytes, static_cast<std::size_t>(count));
    std::memcpy(pixel.data(), value, sizeof value);
    pixel.setPixelType(type);
}

ConversionFilter::ConversionFilter() : mRowsRemaining(0), mRow(), mWidth(0) {}

ConversionFilter::~ConversionFilter() = default;

int ConversionFilter::rowsRemaining() { return mRowsRemaining; }

void ConversionFilter::convertColor(ImagePixel& pixel) const
{
    ImageFilter::convertColor(pixel);
    convert(pixel);
}

namespace {

// Nobody else holds the input of a failed connection: release it rather than leak it.
[[noreturn]] void releaseAndFail(RowProviderInterface* input)
{
    delete input;
    throw new ImageFilterException(AsciiStringBuffer("No valid inputs"), ImageFilterException::kNoValidInputs);
}

} // namespace

void ConversionFilter::connectSource(RowProviderInterface* input, DataModel const& wanted)
{
    // connectInput gets a copy of the pointer, so input still names the caller's stage if it has
    // to be deleted.
    RowProviderInterface* connected = input;
    if (!connectInput(connected, wanted))
        releaseAndFail(input);
}

void ConversionFilter::connectSource(RowProviderInterface* input)
{
    RowProviderInterface* connected = input;
    if (!connectInput(connected))
        releaseAndFail(input);
}

void ConversionFilter::rejectInput(char const* filterName)
{
    throw new ImageFilterException(AsciiStringBuffer(filterName), ImageFilterException::kInvalidInput);
}

void ConversionFilter::setUp(DataModel const& output)
{
    RowProviderInterface* source = input(0);
    Size const size = source->size();
    init(size, output);
    mWidth = std::max(size.width, 0);
    mRowsRemaining = size.height;
    // Room for the whole width in the input's layout, even if the input under-reports its rows.
    DataModel const* model = source->dataModel();
    // Five pixels of 32 bits take 20 bytes, 24 after rounding, so an input reporting 20 still gets
    // 24. Without a model the reported size stands.
    int bytes = source->bytesPerRow();
    if (model != nullptr)
        bytes = std::max(bytes, DataModel::bytesPerRow(mWidth, model->bitsPerPixel()));
    mRow.setSize(bytes);
}

void ConversionFilter::checkOutput(DataBuffer const& out) const
{
    if (out.numBytes() < bytesPerRow() || (bytesPerRow() > 0 && out.dataPtr() == nullptr))
        throw new ImageFilterException(AsciiStringBuffer("ImageFilter::getNextRow: row buffer too small"),
                                       ImageFilterException::kInvalidInput);
}

unsigned char const* ConversionFilter::pullRow(DataBuffer& out)
{
    // Checking first means that a buffer too small costs no input row, and counting last leaves
    // the count unchanged when the input throws.
    checkOutput(out);
    input(0)->getNextRow(mRow);
    --mRowsRemaining;
    return mRow.dataPtr();
}

void ConversionFilter::pullRowInto(DataBuffer& out)
{
    // The check uses this filter's row length, so the input's rows must be no longer than that.
    checkOutput(out);
    input(0)->getNextRow(out);
    --mRowsRemaining;
}

} // namespace Vell
