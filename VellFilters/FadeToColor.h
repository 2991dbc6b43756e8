// Blends every colour of an image toward one target colour by a percentage.
#ifndef VELLFILTERS_FADETOCOLOR_H
#define VELLFILTERS_FADETOCOLOR_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/RgbColor.h"

#include <cstdint>

namespace VellFilters {

// A channel c becomes rint(((100 - p) c + p t) / 100) toward the target's t, saturated to 0..255;
// alpha is kept. RGB rows are faded; a palette image gets faded palette colours and a gray image
// becomes a palette image of its faded levels, both over their unchanged rows. Input of any other
// model leaves the filter invalid and uninitialised.
class FadeToColor : public Vell::ImageFilter {
public:
    FadeToColor(Vell::RowProviderInterface* input, double percent, Vell::RgbColor const& target);
    ~FadeToColor() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

    static void fadeColor(Vell::RgbColor& colour, double percent, Vell::RgbColor const& target);

private:
    bool mValid;
    Vell::RowProviderInterface* mInput;
    std::int32_t mInputType;
    std::int32_t mWidth;
    std::int32_t mRowsRemaining;
    // Each channel value faded, per channel.
    std::uint8_t mFaded[3][256];
};

} // namespace VellFilters

#endif
