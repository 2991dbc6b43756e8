// Gives index rows a new palette: the rows pass unchanged, the output model carries the palette.
#ifndef INTERNALFILTERS_SETPALETTE_H
#define INTERNALFILTERS_SETPALETTE_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/RgbPaletteModel.h"

namespace InternalFilters {

// Invalid (and uninitialised) without a palette, and invalid when the input's pixels are not
// the size of the palette's indices.
class SetPalette : public Vell::ImageFilter {
public:
    SetPalette(Vell::RowProviderInterface* input, Vell::RgbPaletteModel const* palette);
    ~SetPalette() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

private:
    bool mValid;
};

} // namespace InternalFilters

#endif
