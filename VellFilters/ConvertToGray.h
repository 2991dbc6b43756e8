// Turns RGB or palette rows into 8-bit gray rows by the weights 0.299, 0.587 and 0.114.
#ifndef VELLFILTERS_CONVERTTOGRAY_H
#define VELLFILTERS_CONVERTTOGRAY_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <array>
#include <cstdint>

namespace VellFilters {

// RGBA rows give min(255, rint(s + 0.5)) per pixel, s the single-precision sum of the three
// weight tables; a palette image converts its palette once into a 256-entry gray table. Input of
// any other model is first converted to RGB; when that conversion does not exist the input is
// not connected (the caller keeps it) and the filter is invalid.
class ConvertToGray : public Vell::ImageFilter {
public:
    explicit ConvertToGray(Vell::RowProviderInterface* input);
    // The weights are not used: gray always follows the fixed weights above. The input is
    // connected as RGB, palettes included.
    ConvertToGray(Vell::RowProviderInterface* input, double const& red, double const& green, double const& blue);
    ~ConvertToGray() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    void convertColor(Vell::ImagePixel& pixel) const override;
    // An RGB pixel to its gray level, a palette pixel through the gray table; the pixel leaves
    // as gray (type 7) whatever it was.
    void convert(Vell::ImagePixel& pixel) const;

    // Entry i is the single-precision value of 0.299 i, 0.587 i and 0.114 i.
    static std::array<float, 256> const mcaRedTable;
    static std::array<float, 256> const mcaGreenTable;
    static std::array<float, 256> const mcaBlueTable;

private:
    void setUp(Vell::RowProviderInterface* input, bool asRgb);

    Vell::DataBuffer mRow;
    std::int32_t mWidth;
    std::int32_t mRowsRemaining;
    std::uint8_t mGrayTable[256];
    bool mPalette;
};

} // namespace VellFilters

#endif
