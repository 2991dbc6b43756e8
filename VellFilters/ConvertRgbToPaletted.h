// Turns RGB rows into 8-bit palette rows through a colour quantizer, without dithering.
#ifndef VELLFILTERS_CONVERTRGBTOPALETTED_H
#define VELLFILTERS_CONVERTRGBTOPALETTED_H

#include "VellFilters/QuantizeColorInterface.h"

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"

#include <cstdint>

namespace VellFilters {

// The output model is a palette of the given colours (at most 256); the quantizer is borrowed and
// must outlive the filter. Input of another model is first converted to 32-bit RGB; when no
// conversion exists the input is not connected (the caller keeps it) and the filter is invalid.
// Without a quantizer, without colours or with a count below 1 the filter takes the input but
// stays invalid and uninitialised. Pixels outside the input's spans get the key index (0 until a
// key is set).
class ConvertRgbToPaletted : public Vell::ImageFilter {
public:
    ConvertRgbToPaletted(Vell::RowProviderInterface* input, Vell::RgbColor const* palette, int count,
                         QuantizeColorInterface const* quantizer);
    ~ConvertRgbToPaletted() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    void convertColor(Vell::ImagePixel& pixel) const override;
    // Byte 0 becomes the quantizer's index of bytes 0-3 taken as a colour, and the pixel a palette
    // index; the key plays no part.
    void convert(Vell::ImagePixel& pixel) const;

    // From the next row on, pixels of alpha 0 give `key`, and pixels quantized to `key` give
    // `replacement`; the output model marks key transparent and replacement opaque. Ignored
    // unless both lie in 0..255.
    void setPaletteKeyColor(int key, int replacement);

private:
    // Connected and initialised: the arguments were usable.
    bool ready() const;
    void quantizeSpan(unsigned char const* in, unsigned char* out, int first, int count) const;

    Vell::RgbColor mPalette[256];
    std::int32_t mCount;
    QuantizeColorInterface const* mQuantizer;
    Vell::DataBuffer mRow;
    std::int32_t mRowsRemaining;
    std::int32_t mWidth;
    std::int32_t mKeyIndex;
    std::int32_t mReplacementIndex;
    bool mKeyFlag;
    bool mConnected;
};

} // namespace VellFilters

#endif
