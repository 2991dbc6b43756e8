// Turns 8-bit gray rows into 8-bit palette rows over a colour ramp, without dithering.
#include "VellFilters/ConvertGrayToPaletted.h"

#include "VellFilters/FilterSupport.h"
#include "VellFilters/PaletteSupport.h"

#include "Vell/RgbGrayModel.h"
#include "Vell/RgbPaletteModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

// Converts gray levels to palette indices through one 256-entry table. The constructor builds the
// palette, passes it to init as the output model, fills mGrayTable and sets mReady last;
// getNextRow and convert do nothing without that flag. setKeyColor rewrites the same table, so it
// affects rows and pixels converted afterwards. Rows are mapped in place when there are no spans
// and by way of mRow when there are.
ConvertGrayToPaletted::ConvertGrayToPaletted(Vell::RowProviderInterface* input, unsigned char low, unsigned char high,
                                             Vell::RgbColor& first, Vell::RgbColor& second, int count)
    : mPalette{}, mCount(count < 1 ? 0 : std::min(count, kPaletteSlots)), mRow(), mRowsRemaining(0), mWidth(0),
      mKeyIndex(0), mReplacementIndex(0), mLow(low), mHigh(high), mGrayTable{}, mReady(false)
{
    copyPalette(mPalette, nullptr, 0);
    if (input == nullptr || !connectInput(input, Vell::RgbGrayModel()) || mCount == 0)
        return;
    buildPalette(first, second);
    Vell::Size const size = input->size();
    init(size, Vell::RgbPaletteModel(mCount, mPalette));
    mRow.setSize(inputRowBytes(*input));
    mRowsRemaining = std::min(input->rowsRemaining(), size.height);
    mWidth = std::max(size.width, 0);
    buildGrayTable();
    mReady = true;
}

ConvertGrayToPaletted::~ConvertGrayToPaletted() = default;

void ConvertGrayToPaletted::buildPalette(Vell::RgbColor const& first, Vell::RgbColor const& second)
{
    int const n = mCount;
    for (int i = 0; i + 1 < n; ++i) {
        std::uint8_t entry[3];
        for (int k = 0; k < 3; ++k) {
            int const s = second.bytes()[k];
            int const f = first.bytes()[k];
            // With n = 4, a second colour sample of 255 and a first of 0, the step is 64 i, giving
            // 255, 191 and 127; the last entry is set after the loop.
            double const step = std::nearbyint(static_cast<double>(i) * (s - f + 1) / n);
            // The ramp can step one below 0 toward a first colour of 0; it stays at 0 rather than
            // wrapping to 255.
            entry[k] = static_cast<std::uint8_t>(std::min(std::max(s - step, 0.0), 255.0));
        }
        mPalette[i] = Vell::RgbColor(entry[0], entry[1], entry[2], 255);
    }
    // With a count of 1 the loop never runs and this is the whole palette, so n must be at least
    // 1.
    mPalette[n - 1] = first;
}

void ConvertGrayToPaletted::buildGrayTable()
{
    int const n = mCount;
    // When mHigh is below mLow, each level falls under one of the two outer cases and the scale
    // goes unused; the test keeps the divisor from reaching 0. With n = 4 and the range 0..255 the
    // scale is 1/64: level 100 gives 1.56, rounded to 2, and level 255 gives 3.98, rounded to 4
    // and capped at 3.
    double const scale = mHigh >= mLow ? static_cast<double>(n) / (mHigh - mLow + 1) : 0.0;
    for (int g = 0; g < 256; ++g) {
        if (g < mLow)
            mGrayTable[g] = 0;
        else if (g > mHigh)
            mGrayTable[g] = static_cast<std::uint8_t>(n - 1);
        else
            mGrayTable[g] =
                static_cast<std::uint8_t>(std::min(std::nearbyint((g - mLow) * scale), static_cast<double>(n - 1)));
    }
}

void ConvertGrayToPaletted::setKeyColor(int key, int replacement)
{
    if (key < 0 || key > 255 || replacement < 0 || replacement > 255)
        return;
    mKeyIndex = key;
    mReplacementIndex = replacement;
    for (int g = 0; g < 256; ++g) {
        // Levels above mHigh are left alone, even where their entry equals the key.
        if (g < mLow)
            mGrayTable[g] = static_cast<std::uint8_t>(key);
        else if (g <= mHigh && mGrayTable[g] == key)
            mGrayTable[g] = static_cast<std::uint8_t>(replacement);
    }
}

void ConvertGrayToPaletted::getNextRow(Vell::DataBuffer& row)
{
    if (!mReady || mRowsRemaining <= 0)
        return;
    Vell::RowProviderInterface& source = *input(0);
    if (!hasSpanInfo()) {
        // Gray levels and indices both take one byte, so the caller's buffer can hold the input
        // row and be mapped where it lies.
        pullRowInto(source, row, bytesPerRow());
        mapSamples(row.dataPtr(), mWidth, mGrayTable);
    } else {
        // Through a row of its own: spans may overlap, and no level may pass the table twice.
        int const outputBytes = bytesPerRow();
        checkRowBuffer(row, outputBytes);
        source.getNextRow(mRow);
        unsigned char const* in = mRow.dataPtr();
        unsigned char* out = row.dataPtr();
        // The fill must come before the spans, which overwrite it; it covers the whole output row,
        // including bytes beyond the width.
        std::memset(out, mKeyIndex, static_cast<std::size_t>(outputBytes));
        forEachSpan(*this, mWidth, [&](int x, int length) {
            for (int end = x + length; x < end; ++x)
                out[x] = mGrayTable[in[x]];
        });
        restartSpans();
    }
    --mRowsRemaining;
}

int ConvertGrayToPaletted::rowsRemaining() { return mRowsRemaining; }

void ConvertGrayToPaletted::convert(Vell::ImagePixel& pixel) const
{
    if (!mReady)
        return;
    pixel.data()[0] = mGrayTable[pixel.data()[0]];
    pixel.setPixelType(DMA::kPixelPaletteIndex);
}

void ConvertGrayToPaletted::convertColor(Vell::ImagePixel& pixel) const
{
    // The base conversion runs first, so the table sees the pixel as that step leaves it.
    Vell::ImageFilter::convertColor(pixel);
    convert(pixel);
}

} // namespace VellFilters
