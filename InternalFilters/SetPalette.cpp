// Gives index rows a new palette: the rows pass unchanged, the output model carries the palette.
#include "InternalFilters/SetPalette.h"

#include "VellFilters/FilterSupport.h"

namespace InternalFilters {

SetPalette::SetPalette(Vell::RowProviderInterface* input, Vell::RgbPaletteModel const* palette) : mValid(false)
{
    if (!connectInput(input) || palette == nullptr)
        return;
    init(input->size(), *palette);
    Vell::DataModel const* model = input->dataModel();
    mValid = model != nullptr && model->bitsPerPixel() == palette->bitsPerPixel();
}

SetPalette::~SetPalette() = default;

void SetPalette::getNextRow(Vell::DataBuffer& row)
{
    if (mValid)
        VellFilters::pullRowInto(*input(0), row, bytesPerRow());
}

int SetPalette::rowsRemaining() { return numInputs() > 0 ? input(0)->rowsRemaining() : 0; }

bool SetPalette::isValid() const { return mValid && Vell::ImageFilter::isValid(); }

} // namespace InternalFilters
