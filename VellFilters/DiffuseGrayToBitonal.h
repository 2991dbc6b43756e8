// Turns 8-bit gray rows into 1-bit rows by serpentine error diffusion.
#ifndef VELLFILTERS_DIFFUSEGRAYTOBITONAL_H
#define VELLFILTERS_DIFFUSEGRAYTOBITONAL_H

#include "VellFilters/Diffuse.h"

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <cstdint>

namespace VellFilters {

// A bit is set where the pixel turns black. Rows alternate direction, left to right first, and
// must be read in order, once each. Gray levels that the input's model makes transparent stay
// clear and only pass on the error they received; the output's 0 is then transparent too. Input
// of another model is first converted to 8-bit gray; when no conversion exists the input is not
// connected (the caller keeps it) and the filter is invalid. Spans are not used.
class DiffuseGrayToBitonal : public Vell::ImageFilter {
public:
    explicit DiffuseGrayToBitonal(Vell::RowProviderInterface* input);
    ~DiffuseGrayToBitonal() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    // A gray pixel becomes bitonal: 1 below 128, else 0; no error is passed on.
    void convertColor(Vell::ImagePixel& pixel) const override;

private:
    Vell::DataBuffer mRow;
    std::unique_ptr<ErrorRows> mErrors;
    std::int32_t mWidth;
    std::int32_t mOutputBytes;
    std::int32_t mHeight;
    std::int32_t mRowsProduced;
    bool mTransparent[256];
    bool mAnyTransparent;
};

} // namespace VellFilters

#endif
