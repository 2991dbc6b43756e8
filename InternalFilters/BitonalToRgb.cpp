// Paints 1-bit rows in two colours as 32-bit RGBA rows.
#include "InternalFilters/BitonalToRgb.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/BitonalModel.h"
#include "Vell/ColorMath.h"
#include "Vell/ConversionFilter.h"
#include "Vell/RgbModel.h"

#include <algorithm>

namespace InternalFilters {

using DMA = Vell::DataModelAttributes;

// Expands each 1-bit row into 4-byte pixels of one of two colours. The constructor connects the
// input and sizes mRow, which getNextRow fills with packed bits before writing the colours to the
// caller's buffer. convertColor applies the same choice to a single pixel.
BitonalToRgb::BitonalToRgb(Vell::RowProviderInterface* input, Vell::RgbColor zero, Vell::RgbColor one)
    : mRow(), mWidth(0), mRowsRemaining(0), mZero(zero), mOne(one)
{
    if (input == nullptr || !connectInput(input, Vell::BitonalModel()))
        return;
    Vell::Size const size = input->size();
    init(size, Vell::RgbModel(32));
    mWidth = std::max(size.width, 0);
    mRowsRemaining = size.height;
    mRow.setSize(VellFilters::inputRowBytes(*input));
}

BitonalToRgb::~BitonalToRgb() = default;

void BitonalToRgb::getNextRow(Vell::DataBuffer& row)
{
    if (numInputs() == 0 || mRowsRemaining <= 0)
        return;
    VellFilters::checkRowBuffer(row, bytesPerRow());
    --mRowsRemaining;
    input(0)->getNextRow(mRow);
    unsigned char const* in = mRow.dataPtr();
    unsigned char* out = row.dataPtr();
    std::uint32_t const zero = mZero.word();
    // flip holds the bits in which the colours differ. 0u - bit is either 0 or all ones, so the
    // XOR gives zero or one without a branch.
    std::uint32_t const flip = zero ^ mOne.word();
    for (int x = 0; x < mWidth; ++x) {
        // Pixel 0 is the top bit of byte 0; pixel 10 is read from byte 1, shifted right by 5.
        std::uint32_t const bit = (in[x >> 3] >> (7 - (x & 7))) & 1u;
        Vell::ColorMath::store32(out + 4 * static_cast<std::size_t>(x), zero ^ (flip & (0u - bit)));
    }
}

int BitonalToRgb::rowsRemaining() { return mRowsRemaining; }

void BitonalToRgb::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    // Only a pixel that is bitonal after the base conversion is painted; others keep what that
    // gave them.
    if (pixel.pixelType() != DMA::kPixelBitonal)
        return;
    Vell::RgbColor const colour = pixel.data()[0] != 0 ? mOne : mZero;
    Vell::setPixelValue(pixel, DMA::kPixelRgba, colour.bytes(), 4);
}

} // namespace InternalFilters
