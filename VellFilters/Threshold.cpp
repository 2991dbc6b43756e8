// Turns 8-bit gray rows into 1-bit rows: a pixel is set where its level exceeds the threshold.
#include "VellFilters/Threshold.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/BitonalModel.h"
#include "Vell/ConversionFilter.h"
#include "Vell/RgbGrayModel.h"

#include <algorithm>
#include <cstring>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

Threshold::Threshold(Vell::RowProviderInterface* input, unsigned char threshold)
    : mRow(), mInput(nullptr), mWidth(0), mOutputBytes(0), mRowsRemaining(0), mThreshold(threshold),
      mAnyTransparent(false), mTransparent{}, mSets{}
{
    if (input == nullptr || !connectInput(input, Vell::RgbGrayModel()))
        return;
    mInput = input;
    if (auto const* gray = dynamic_cast<Vell::RgbGrayModel const*>(input->dataModel())) {
        for (int v = 0; v < 256; ++v) {
            mTransparent[v] = gray->alpha(v) == 0;
            mAnyTransparent = mAnyTransparent || mTransparent[v];
        }
    }
    for (int v = 0; v < 256; ++v)
        mSets[v] = v > threshold && !mTransparent[v];

    Vell::BitonalModel output;
    output.setAlpha(0, mAnyTransparent ? 0 : 255);
    Vell::Size const size = input->size();
    init(size, output);
    mWidth = std::max(size.width, 0);
    mRowsRemaining = size.height;
    mRow.setSize(inputRowBytes(*input));
    mOutputBytes = bytesPerRow();
}

Threshold::~Threshold() = default;

void Threshold::getNextRow(Vell::DataBuffer& row)
{
    if (mInput == nullptr || mRowsRemaining <= 0)
        return;
    checkRowBuffer(row, mOutputBytes);
    mInput->getNextRow(mRow);
    unsigned char const* in = mRow.dataPtr();
    unsigned char* out = row.dataPtr();
    std::memset(out, 0, static_cast<std::size_t>(mOutputBytes));
    forEachSpan(*this, mWidth, [&](int x, int length) {
        int const end = x + length;
        // Whole bytes of eight pixels where the span covers them, single bits at its ends.
        for (; x < end && (x & 7) != 0; ++x)
            out[x >> 3] |= static_cast<unsigned char>(mSets[in[x]] << (7 - (x & 7)));
        for (; x + 8 <= end; x += 8) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k)
                byte = byte << 1 | static_cast<unsigned>(mSets[in[x + k]]);
            out[x >> 3] = static_cast<unsigned char>(byte);
        }
        for (; x < end; ++x)
            out[x >> 3] |= static_cast<unsigned char>(mSets[in[x]] << (7 - (x & 7)));
    });
    restartSpans();
    --mRowsRemaining;
}

int Threshold::rowsRemaining() { return mRowsRemaining; }

void Threshold::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    if (pixel.pixelType() != DMA::kPixelGray)
        return;
    unsigned char const bit = pixel.data()[0] > mThreshold ? 1 : 0;
    Vell::setPixelValue(pixel, DMA::kPixelBitonal, &bit, 1);
}

} // namespace VellFilters
