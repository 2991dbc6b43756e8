// Turns RGB rows into 8-bit palette rows by serpentine error diffusion toward a nearest-colour
// provider's choices.
#include "VellFilters/DiffuseRgbToPalette.h"

#include "VellFilters/FilterSupport.h"
#include "VellFilters/InverseColormap.h"
#include "VellFilters/PaletteSupport.h"

#include "Vell/ConversionFilter.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

// Maps each RGB pixel to the index a nearest-colour provider picks and carries the difference on
// in three error rows, one per channel. The constructor keeps the palette as colours for the model
// and as floats for the error arithmetic, and builds a provider if none was given. getNextRow
// readies the error rows, pulls the input and sends the whole row, or each span of it, through
// ditherRow to ditherWith; then it swaps the rows and advances the count whose parity turns the
// scan. A null mErrors marks a filter whose construction stopped early.
DiffuseRgbToPalette::DiffuseRgbToPalette(Vell::RowProviderInterface* input, Vell::RgbColor const* palette, int count,
                                         NearestColorProviderInterface const* provider)
    : mProvider(provider), mOwnedProvider(), mCount(usablePaletteCount(palette, count)), mRow(), mErrors(), mWidth(0),
      mHeight(0), mRowsProduced(0), mKeyIndex(0), mReplacementIndex(0), mKeyFlag(false)
{
    copyPalette(mPalette, palette, count);
    // Fills kPaletteSlots rows, not just mCount, because ditherWith looks up the index a provider
    // returns without testing it against the count.
    for (int i = 0; i < kPaletteSlots; ++i)
        for (int k = 0; k < 3; ++k)
            mLevels[i][k] = mPalette[i].bytes()[k];
    if (input == nullptr || !connectInput(input, Vell::RgbModel()) || mCount == 0)
        return;
    mRow.setSize(inputRowBytes(*input));
    Vell::Size const size = input->size();
    init(size, Vell::RgbPaletteModel(mCount, mPalette));
    mWidth = std::max(size.width, 0);
    mHeight = std::max(size.height, 0);
    mErrors.reset(new ErrorRows(3, mWidth));
    if (mProvider == nullptr) {
        mOwnedProvider.reset(new InverseColormap(mPalette, mCount));
        mProvider = mOwnedProvider.get();
    }
}

DiffuseRgbToPalette::~DiffuseRgbToPalette() = default;

void DiffuseRgbToPalette::setPaletteKeyColor(int key, int replacement)
{
    if (key < 0 || key > 255 || replacement < 0 || replacement > 255)
        return;
    mKeyFlag = true;
    mKeyIndex = key;
    mReplacementIndex = replacement;
    if (!mErrors)
        return;
    auto const* model = dynamic_cast<Vell::RgbPaletteModel const*>(dataModel());
    // The model is touched only while the key entry is still opaque, but the indices above are
    // stored in any case, so a later call can change the replacement used for dithering.
    if (model != nullptr && !model->isTransparent(key)) {
        model->setTransparent(key);
        model->setOpaque(replacement);
    }
}

void DiffuseRgbToPalette::ditherRow(Vell::DataBuffer& row, int first, int count)
{
    // Comparing with mWidth - count avoids the overflow that first + count could have; count is
    // already known to be positive here. With a width of 10, a span of 3 pixels from 8 is refused
    // because 8 > 7.
    if (!mErrors || first < 0 || count <= 0 || first > mWidth - count)
        return;
    if (mOwnedProvider)
        ditherWith(*mOwnedProvider, row, first, count);
    else
        ditherWith(*mProvider, row, first, count);
}

template <class Provider>
void DiffuseRgbToPalette::ditherWith(Provider const& provider, Vell::DataBuffer& row, int first, int count)
{
    unsigned char const* in = mRow.dataPtr();
    unsigned char* out = row.dataPtr();
    float* current[3] = {mErrors->current(0), mErrors->current(1), mErrors->current(2)};
    float* next[3] = {mErrors->next(0), mErrors->next(1), mErrors->next(2)};
    bool const keyed = mKeyFlag;
    auto const key = static_cast<unsigned char>(mKeyIndex);
    auto const replacement = static_cast<unsigned char>(mReplacementIndex);

    bool const leftToRight = (mRowsProduced & 1) == 0;
    int const d = leftToRight ? 1 : -1;
    int x = leftToRight ? first : first + count - 1;
    // The error each pixel receives from the one before it stays in a register.
    float received[3] = {current[0][x], current[1][x], current[2][x]};
    for (int n = 0; n < count; ++n, x += d) {
        unsigned char const* p = in + 4 * static_cast<std::size_t>(x);
        float errors[3];
        if (keyed && p[3] == 0) {
            // A keyed pixel keeps no colour but still passes on what it received, rounded.
            for (int k = 0; k < 3; ++k)
                errors[k] = static_cast<float>(Diffuse::roundToInt(received[k]));
            out[x] = key;
        } else {
            int values[3];
            for (int k = 0; k < 3; ++k)
                values[k] = Diffuse::roundToInt(static_cast<float>(p[k]) + received[k]);
            unsigned char index = provider.nearestColor(
                Vell::RgbColor(static_cast<std::uint8_t>(std::min(std::max(values[0], 0), 255)),
                               static_cast<std::uint8_t>(std::min(std::max(values[1], 0), 255)),
                               static_cast<std::uint8_t>(std::min(std::max(values[2], 0), 255)), 0));
            // An opaque pixel must not come out as the transparent key. The swap comes before the
            // error is taken, so the error belongs to the entry really written.
            if (keyed && index == key)
                index = replacement;
            out[x] = index;
            // The provider saw the value held to 0..255, but the error keeps negative values down
            // to -255. Level 10 with -40 received gives -30, and against an entry level of 0 the
            // whole -30 passes on; level 250 with 20 received gives 270, is cut to 255, and
            // against 255 passes on nothing.
            for (int k = 0; k < 3; ++k)
                errors[k] = static_cast<float>(std::min(std::max(values[k], -255), 255)) - mLevels[index][k];
        }
        // The coefficients follow the input level of each channel, not the corrected value, so the
        // three channels of one pixel can spread their errors differently.
        for (int k = 0; k < 3; ++k)
            received[k] = Diffuse::spread(current[k], next[k], x, d, errors[k], Diffuse::mThreeCoefs[p[k]]);
    }
}

void DiffuseRgbToPalette::getNextRow(Vell::DataBuffer& row)
{
    if (!mErrors || mRowsProduced >= mHeight)
        return;
    int const outputBytes = bytesPerRow();
    checkRowBuffer(row, outputBytes);
    mErrors->clearNext();
    input(0)->getNextRow(mRow);
    if (!hasSpanInfo()) {
        ditherRow(row, 0, mWidth);
    } else {
        // ditherRow writes just the pixels of its span, so the gaps between spans need their value
        // beforehand.
        std::memset(row.dataPtr(), mKeyIndex, static_cast<std::size_t>(outputBytes));
        forEachSpan(*this, mWidth, [&](int x, int length) { ditherRow(row, x, length); });
        restartSpans();
    }
    mErrors->swap();
    ++mRowsProduced;
}

int DiffuseRgbToPalette::rowsRemaining() { return mHeight - mRowsProduced; }

void DiffuseRgbToPalette::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    // mProvider can be null after a construction that stopped early, and a borrowed one can be set
    // although mErrors is not, so both are tested.
    if (pixel.pixelType() != DMA::kPixelRgba || mProvider == nullptr || !mErrors)
        return;
    unsigned char const* value = pixel.data();
    // Unlike ditherWith, this passes the pixel's own alpha to the provider and applies neither key
    // nor replacement.
    unsigned char const index = mProvider->nearestColor(Vell::RgbColor(value[0], value[1], value[2], value[3]));
    Vell::setPixelValue(pixel, DMA::kPixelPaletteIndex, &index, 1);
}

} // namespace VellFilters
