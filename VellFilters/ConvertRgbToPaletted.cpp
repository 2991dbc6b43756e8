// Turns RGB rows into 8-bit palette rows through a colour quantizer, without dithering.
#include "VellFilters/ConvertRgbToPaletted.h"

#include "VellFilters/FilterSupport.h"
#include "VellFilters/PaletteSupport.h"

#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include <algorithm>
#include <cstring>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

// Maps RGB rows to palette indices by asking a quantizer for each pixel. The constructor copies
// the palette, connects the input and, if ready holds, calls init and sizes mRow for input rows.
// getNextRow pulls into mRow and lets quantizeSpan write the indices, over the full width or span
// by span. setPaletteKeyColor may be called between rows; it changes how quantizeSpan treats alpha
// 0 and the key index.
ConvertRgbToPaletted::ConvertRgbToPaletted(Vell::RowProviderInterface* input, Vell::RgbColor const* palette, int count,
                                           QuantizeColorInterface const* quantizer)
    : mCount(usablePaletteCount(palette, count)), mQuantizer(quantizer), mRow(), mRowsRemaining(0), mWidth(0),
      mKeyIndex(0), mReplacementIndex(0), mKeyFlag(false), mConnected(false)
{
    copyPalette(mPalette, palette, count);
    if (input == nullptr || !connectInput(input, Vell::RgbModel()))
        return;
    mConnected = true;
    // Returning here leaves mRowsRemaining at 0 and init uncalled.
    if (!ready())
        return;
    Vell::Size const size = input->size();
    init(size, Vell::RgbPaletteModel(mCount, mPalette));
    mRow.setSize(inputRowBytes(*input));
    mRowsRemaining = std::min(input->rowsRemaining(), size.height);
    mWidth = std::max(size.width, 0);
}

ConvertRgbToPaletted::~ConvertRgbToPaletted() = default;

bool ConvertRgbToPaletted::ready() const { return mConnected && mCount > 0 && mQuantizer != nullptr; }

void ConvertRgbToPaletted::setPaletteKeyColor(int key, int replacement)
{
    if (key < 0 || key > 255 || replacement < 0 || replacement > 255)
        return;
    mKeyFlag = true;
    mKeyIndex = key;
    mReplacementIndex = replacement;
    if (!ready())
        return;
    // Both setters can be called on a const model, so the filter's current output model is changed
    // in place rather than replaced.
    if (auto const* model = dynamic_cast<Vell::RgbPaletteModel const*>(dataModel())) {
        model->setTransparent(key);
        model->setOpaque(replacement);
    }
}

void ConvertRgbToPaletted::quantizeSpan(unsigned char const* in, unsigned char* out, int first, int count) const
{
    QuantizeColorInterface const& quantizer = *mQuantizer;
    int const end = first + count;
    // Without a key, pixels of alpha 0 are quantized like the others.
    if (!mKeyFlag) {
        for (int x = first; x < end; ++x) {
            unsigned char const* p = in + 4 * static_cast<std::size_t>(x);
            out[x] = quantizer.quantizeColor(Vell::RgbColor(p[0], p[1], p[2], p[3]));
        }
        return;
    }
    auto const key = static_cast<unsigned char>(mKeyIndex);
    auto const replacement = static_cast<unsigned char>(mReplacementIndex);
    for (int x = first; x < end; ++x) {
        unsigned char const* p = in + 4 * static_cast<std::size_t>(x);
        // Alpha is tested before quantizing, so the key index is kept for transparent pixels
        // unless the replacement equals it. With key 5 and replacement 6, alpha 0 gives 5, a
        // colour quantized to 5 gives 6, and one quantized to 9 stays 9.
        if (p[3] == 0) {
            out[x] = key;
            continue;
        }
        unsigned char const q = quantizer.quantizeColor(Vell::RgbColor(p[0], p[1], p[2], p[3]));
        out[x] = q == key ? replacement : q;
    }
}

void ConvertRgbToPaletted::getNextRow(Vell::DataBuffer& row)
{
    if (!ready() || mRowsRemaining <= 0)
        return;
    int const outputBytes = bytesPerRow();
    checkRowBuffer(row, outputBytes);
    input(0)->getNextRow(mRow);
    unsigned char const* in = mRow.dataPtr();
    unsigned char* out = row.dataPtr();
    if (!hasSpanInfo()) {
        quantizeSpan(in, out, 0, mWidth);
    } else {
        // Pixels that no span covers keep this fill. Overlapping spans do no harm, since
        // quantizeSpan reads from mRow and writes only to the output.
        std::memset(out, mKeyIndex, static_cast<std::size_t>(outputBytes));
        forEachSpan(*this, mWidth, [&](int x, int length) { quantizeSpan(in, out, x, length); });
        restartSpans();
    }
    --mRowsRemaining;
}

int ConvertRgbToPaletted::rowsRemaining() { return mRowsRemaining; }

void ConvertRgbToPaletted::convert(Vell::ImagePixel& pixel) const
{
    // Only the quantizer is needed here, so pixels are converted even when ready is false.
    if (mQuantizer == nullptr)
        return;
    unsigned char* value = pixel.data();
    value[0] = mQuantizer->quantizeColor(Vell::RgbColor(value[0], value[1], value[2], value[3]));
    pixel.setPixelType(DMA::kPixelPaletteIndex);
}

void ConvertRgbToPaletted::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    convert(pixel);
}

} // namespace VellFilters
