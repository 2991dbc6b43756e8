// Mixes the rows of two inputs with a fixed 8-bit weight: a weighted by w, b by 255 - w.
#ifndef VELLFILTERS_BLENDEDCOMBINE_H
#define VELLFILTERS_BLENDEDCOMBINE_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"

#include <cstdint>

namespace VellFilters {

// A sample becomes min(255, rint(a w / 255) + rint(b (255 - w) / 255)). a is first brought to
// b's kind (gray or RGB) when it is bitonal, gray or a palette; b is taken as it is and must then
// have a's layout: 8-bit for gray output, 32-bit RGBA otherwise, where red, green and blue are
// mixed and alpha is a's. The output covers the top-left area common to both. Any other pair
// makes the filter invalid.
class BlendedCombine : public Vell::ImageFilter {
public:
    // Owns both inputs.
    BlendedCombine(Vell::RowProviderInterface* a, Vell::RowProviderInterface* b, unsigned char weight);
    ~BlendedCombine() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

private:
    // Each sample v scaled by w / 255 and by (255 - w) / 255.
    std::uint8_t mScaleA[256];
    std::uint8_t mScaleB[256];
    Vell::DataBuffer mRowA;
    Vell::DataBuffer mRowB;
    std::int32_t mWidth;
    std::int32_t mHeight;
    std::int32_t mRowsRemaining;
    bool mGray;
    bool mValid;
};

} // namespace VellFilters

#endif
