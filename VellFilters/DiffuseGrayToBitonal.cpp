// Turns 8-bit gray rows into 1-bit rows by serpentine error diffusion.
#include "VellFilters/DiffuseGrayToBitonal.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/BitonalModel.h"
#include "Vell/ConversionFilter.h"
#include "Vell/RgbGrayModel.h"

#include <algorithm>
#include <cstring>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

// Turns each gray row into packed bits, setting a bit where the level plus the error it received
// is 127.5 or less. The constructor settles the input, the transparency table, the output model
// and the error rows; if it leaves early, mErrors stays null and getNextRow does nothing. Each
// getNextRow call clears the next error row, sends the pixels' errors through Diffuse::spread and
// swaps the rows, so a row's leftovers reach the one after it. The parity of mRowsProduced sets
// the scan direction.
DiffuseGrayToBitonal::DiffuseGrayToBitonal(Vell::RowProviderInterface* input)
    : mRow(), mErrors(), mWidth(0), mOutputBytes(0), mHeight(0), mRowsProduced(0), mTransparent{},
      mAnyTransparent(false)
{
    if (input == nullptr || !connectInput(input, Vell::RgbGrayModel()))
        return;
    if (auto const* gray = dynamic_cast<Vell::RgbGrayModel const*>(input->dataModel())) {
        for (int v = 0; v < 256; ++v) {
            mTransparent[v] = gray->alpha(v) == 0;
            mAnyTransparent = mAnyTransparent || mTransparent[v];
        }
    }
    Vell::BitonalModel output;
    output.setAlpha(0, mAnyTransparent ? 0 : 255);
    Vell::Size const size = input->size();
    init(size, output);
    mRow.setSize(inputRowBytes(*input));
    mWidth = std::max(size.width, 0);
    mHeight = std::max(size.height, 0);
    mOutputBytes = bytesPerRow();
    mErrors.reset(new ErrorRows(1, mWidth));
}

DiffuseGrayToBitonal::~DiffuseGrayToBitonal() = default;

void DiffuseGrayToBitonal::getNextRow(Vell::DataBuffer& row)
{
    if (!mErrors || mRowsProduced >= mHeight)
        return;
    checkRowBuffer(row, mOutputBytes);
    // spread adds to the next row, which after a swap still holds errors already spent, so it is
    // cleared first.
    mErrors->clearNext();
    input(0)->getNextRow(mRow);
    unsigned char const* in = mRow.dataPtr();
    unsigned char* out = row.dataPtr();
    // The loop below writes black pixels alone, by OR-ing their bits in, so old buffer contents
    // would show through as black.
    std::memset(out, 0, static_cast<std::size_t>(mOutputBytes));
    float* current = mErrors->current(0);
    float* next = mErrors->next(0);

    bool const leftToRight = (mRowsProduced & 1) == 0;
    int const direction = leftToRight ? 1 : -1;
    int x = leftToRight ? 0 : mWidth - 1;
    // The error each pixel receives from the one before it stays in a register.
    float received = mWidth > 0 ? current[x] : 0.0f;
    for (int n = 0; n < mWidth; ++n, x += direction) {
        unsigned char const level = in[x];
        float error = received;
        // A transparent level stays clear and passes on only what it received.
        if (!mAnyTransparent || !mTransparent[level]) {
            float const value = static_cast<float>(level) + received;
            // Level 100 with 30 received makes 130, turns white and passes on 130 - 255 = -125;
            // with 20 received it makes 120, turns black and passes on 120.
            float const result = static_cast<double>(value) > 127.5 ? 255.0f : 0.0f;
            error = value - result;
            if (result == 0.0f)
                out[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
        }
        received = Diffuse::spread(current, next, x, direction, error, Diffuse::mThreeCoefs[level]);
    }
    mErrors->swap();
    ++mRowsProduced;
}

int DiffuseGrayToBitonal::rowsRemaining() { return mHeight - mRowsProduced; }

void DiffuseGrayToBitonal::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    if (pixel.pixelType() != DMA::kPixelGray)
        return;
    unsigned char const bit = pixel.data()[0] < 128 ? 1 : 0;
    Vell::setPixelValue(pixel, DMA::kPixelBitonal, &bit, 1);
}

} // namespace VellFilters
