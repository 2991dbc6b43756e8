// The negative of an image: RGB channels, every bit of other rows, or the palette's colours.
#include "InternalFilters/Invert.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/RgbColor.h"
#include "Vell/RgbPaletteModel.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace InternalFilters {

using DMA = Vell::DataModelAttributes;

// Picks one of three ways to form a negative when it is built, and getNextRow follows that choice
// for each row. RGB rows have their colour bytes flipped and other rows all their bits, while a
// palette image passes its rows through and publishes a changed palette instead. Single pixels go
// by their own pixel type rather than by the mode.
Invert::Invert(Vell::RowProviderInterface* input)
    : mWidth(0), mRowsRemaining(0), mWordsPerRow(0), mMode(kAllBits)
{
    if (!connectInput(input) || input->dataModel() == nullptr)
        return;
    Vell::Size const size = input->size();
    mWidth = std::max(size.width, 0);
    mRowsRemaining = size.height;
    // The palette is edited in a clone, so the input's own model keeps its colours.
    std::unique_ptr<Vell::DataModel> output(input->dataModel()->clone());
    if (VellFilters::rowKind(*output) == DMA::kRgbModel) {
        mMode = kRgb;
    } else if (auto* palette = dynamic_cast<Vell::RgbPaletteModel*>(output.get())) {
        int const count = palette->numEntries();
        std::vector<Vell::RgbColor> colours(static_cast<std::size_t>(count));
        palette->getEntries(0, count, colours.data());
        for (Vell::RgbColor& c : colours)
            c = Vell::RgbColor(static_cast<std::uint8_t>(~c.red()), static_cast<std::uint8_t>(~c.green()),
                               static_cast<std::uint8_t>(~c.blue()), c.alpha());
        palette->setEntries(0, count, colours.data());
        mMode = kPalette;
    }
    // Publishing the edited model is what makes a palette image negative, since its index rows are
    // not touched.
    init(size, *output);
    // The row size is read after init, which is given the size and model it depends on.
    mWordsPerRow = bytesPerRow() / 4;
}

Invert::~Invert() = default;

void Invert::getNextRow(Vell::DataBuffer& row)
{
    // An input that was not connected leaves the count at 0, so input(0) is not reached.
    if (mRowsRemaining <= 0)
        return;
    VellFilters::pullRowInto(*input(0), row, bytesPerRow());
    unsigned char* bytes = row.dataPtr();
    if (mMode == kRgb) {
        // Steps over whole pixels and leaves byte i + 3, the alpha, alone; a channel of 32 becomes
        // 223.
        for (std::size_t i = 0; i < 4 * static_cast<std::size_t>(mWidth); i += 4) {
            bytes[i] = static_cast<unsigned char>(~bytes[i]);
            bytes[i + 1] = static_cast<unsigned char>(~bytes[i + 1]);
            bytes[i + 2] = static_cast<unsigned char>(~bytes[i + 2]);
        }
    } else if (mMode == kAllBits) {
        // Counts bytes of the whole row rather than pixels, which is why padding bits are flipped
        // too.
        std::size_t const count = static_cast<std::size_t>(mWordsPerRow) * 4;
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>(~bytes[i]);
    }
    --mRowsRemaining;
}

int Invert::rowsRemaining() { return mRowsRemaining; }

void Invert::invertColor(Vell::ImagePixel& pixel)
{
    unsigned char* value = pixel.data();
    switch (pixel.pixelType()) {
    case DMA::kPixelBitonal:
    case DMA::kPixelGray:
        value[0] = static_cast<unsigned char>(~value[0]);
        break;
    case DMA::kPixelRgba:
        for (int k = 0; k < 3; ++k)
            value[k] = static_cast<unsigned char>(~value[k]);
        break;
    default:
        break;
    }
}

void Invert::convertColor(Vell::ImagePixel& pixel) const
{
    // The base conversion may change the pixel, so the complement is applied to its result.
    Vell::ImageFilter::convertColor(pixel);
    invertColor(pixel);
}

} // namespace InternalFilters
