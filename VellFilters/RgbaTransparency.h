// Sets the alpha of RGBA rows from a list of key colours: keyed pixels transparent, others opaque.
#ifndef VELLFILTERS_RGBATRANSPARENCY_H
#define VELLFILTERS_RGBATRANSPARENCY_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/RgbColor.h"

#include <cstdint>
#include <memory>

namespace VellFilters {

// Input of another model is converted to 32-bit RGBA first; without such a conversion the filter
// has no input and is invalid (the caller keeps the input). A pixel whose red, green and blue
// equal a key's gets alpha 0, every other pixel alpha 255. No keys (a count of 0 or less) makes
// every pixel opaque; a positive count without keys makes the filter invalid.
class RgbaTransparency : public Vell::ImageFilter {
public:
    RgbaTransparency(Vell::RowProviderInterface* input, int count, Vell::RgbColor* keys);
    ~RgbaTransparency() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

private:
    std::int32_t mHeight;
    std::int32_t mWidth;
    std::int32_t mDelivered;
    std::int32_t mNumKeys;
    // Copies of the keys with alpha 0.
    std::unique_ptr<Vell::RgbColor[]> mKeys;
    bool mValid;
};

} // namespace VellFilters

#endif
