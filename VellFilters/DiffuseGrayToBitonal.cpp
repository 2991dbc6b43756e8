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

void DiffuseGrayToBitonal::distributeError(int x, double const& error, unsigned char level, int direction)
{
    Diffuse::spread(mErrors->current(0), mErrors->next(0), x, direction, static_cast<float>(error),
                    Diffuse::mThreeCoefs[level]);
}

void DiffuseGrayToBitonal::getNextRow(Vell::DataBuffer& row)
{
    if (!mErrors || mRowsProduced >= mHeight)
        return;
    checkRowBuffer(row, mOutputBytes);
    mErrors->clearNext();
    input(0)->getNextRow(mRow);
    unsigned char const* in = mRow.dataPtr();
    unsigned char* out = row.dataPtr();
    std::memset(out, 0, static_cast<std::size_t>(mOutputBytes));
    float const* current = mErrors->current(0);

    bool const leftToRight = (mRowsProduced & 1) == 0;
    int const direction = leftToRight ? 1 : -1;
    int x = leftToRight ? 0 : mWidth - 1;
    for (int n = 0; n < mWidth; ++n, x += direction) {
        unsigned char const level = in[x];
        if (mAnyTransparent && mTransparent[level]) {
            distributeError(x, current[x], level, direction);
            continue;
        }
        float const value = static_cast<float>(level) + current[x];
        float const result = static_cast<double>(value) > 127.5 ? 255.0f : 0.0f;
        distributeError(x, value - result, level, direction);
        if (result == 0.0f)
            out[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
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
