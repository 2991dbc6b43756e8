// Turns RGB rows into 8-bit palette rows by serpentine error diffusion toward a nearest-colour
// provider's choices.
#ifndef VELLFILTERS_DIFFUSERGBTOPALETTE_H
#define VELLFILTERS_DIFFUSERGBTOPALETTE_H

#include "VellFilters/Diffuse.h"
#include "VellFilters/NearestColorProviderInterface.h"

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"

#include <cstdint>
#include <memory>

namespace VellFilters {

class InverseColormap;

// The output model is a palette of the given colours (at most 256). Without a provider the filter
// builds an InverseColormap over its copy of them and deletes it with itself; a given provider is
// borrowed and must outlive the filter, and an index it answers past the count is measured against
// opaque black. Rows alternate direction, left to right first, and must be read in order, once
// each. Input of another model is first converted to 32-bit RGB; when no conversion exists the
// input is not connected (the caller keeps it) and the filter is invalid. Without colours or with
// a count below 1 the filter takes the input but stays invalid and uninitialised. Pixels outside
// the input's spans get the key index (0 until a key is set) and neither take nor pass on error.
class DiffuseRgbToPalette : public Vell::ImageFilter {
public:
    DiffuseRgbToPalette(Vell::RowProviderInterface* input, Vell::RgbColor const* palette, int count,
                        NearestColorProviderInterface const* provider);
    ~DiffuseRgbToPalette() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    // An RGB pixel becomes the provider's nearest entry; no error is passed on.
    void convertColor(Vell::ImagePixel& pixel) const override;

    // From the next row on, pixels of alpha 0 give `key` (and pass on the error they received),
    // and pixels whose nearest entry is `key` give `replacement`, their error measured against
    // it. Unless entry key is already transparent in the output model, it is made transparent
    // and entry replacement opaque. Ignored unless both lie in 0..255.
    void setPaletteKeyColor(int key, int replacement);

private:
    // Dithers pixels first .. first + count - 1 of the current row into `row`, in this row's scan
    // direction.
    void ditherRow(Vell::DataBuffer& row, int first, int count);
    // The same through a provider of a known type, so that its answers can be inlined.
    template <class Provider>
    void ditherWith(Provider const& provider, Vell::DataBuffer& row, int first, int count);

    NearestColorProviderInterface const* mProvider;
    std::unique_ptr<InverseColormap> mOwnedProvider;
    Vell::RgbColor mPalette[256];
    // The colour bytes of the palette as floats, for the errors.
    float mLevels[256][3];
    std::int32_t mCount;
    Vell::DataBuffer mRow;
    std::unique_ptr<ErrorRows> mErrors;
    std::int32_t mWidth;
    std::int32_t mHeight;
    std::int32_t mRowsProduced;
    std::int32_t mKeyIndex;
    std::int32_t mReplacementIndex;
    bool mKeyFlag;
};

} // namespace VellFilters

#endif
