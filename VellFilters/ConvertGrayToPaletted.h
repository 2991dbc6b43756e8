// Turns 8-bit gray rows into 8-bit palette rows over a colour ramp, without dithering.
#ifndef VELLFILTERS_CONVERTGRAYTOPALETTED_H
#define VELLFILTERS_CONVERTGRAYTOPALETTED_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"

#include <cstdint>

namespace VellFilters {

// The palette of `count` entries (at most 256) ramps from `second` (entry 0, opaque) toward
// `first`; the last entry is `first` exactly as given, alpha included. Levels below `low` take
// entry 0, levels above `high` the last entry, the levels between spread evenly over the ramp.
// Input of another model is first converted to 8-bit gray; when no conversion exists the input
// is not connected (the caller keeps it) and the filter is invalid. A count below 1 leaves the
// filter invalid and uninitialised (it keeps the input). Pixels outside the input's spans get the
// key index (0 until a key is set).
class ConvertGrayToPaletted : public Vell::ImageFilter {
public:
    ConvertGrayToPaletted(Vell::RowProviderInterface* input, unsigned char low, unsigned char high,
                          Vell::RgbColor& first, Vell::RgbColor& second, int count);
    ~ConvertGrayToPaletted() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    void convertColor(Vell::ImagePixel& pixel) const override;
    // Byte 0 goes through the gray table and the pixel becomes a palette index.
    void convert(Vell::ImagePixel& pixel) const;

    // Levels below low now give `key`, and levels from low to high whose entry is `key` give
    // `replacement`; the table is rewritten in place, so calls build on each other. The palette
    // model is not changed. Ignored unless both lie in 0..255.
    void setKeyColor(int key, int replacement);

private:
    void buildPalette(Vell::RgbColor const& first, Vell::RgbColor const& second);
    void buildGrayTable();

    Vell::RgbColor mPalette[256];
    std::int32_t mCount;
    Vell::DataBuffer mRow;
    std::int32_t mRowsRemaining;
    std::int32_t mWidth;
    std::int32_t mKeyIndex;
    std::int32_t mReplacementIndex;
    std::uint8_t mLow;
    std::uint8_t mHigh;
    std::uint8_t mGrayTable[256];
    bool mReady;
};

} // namespace VellFilters

#endif
