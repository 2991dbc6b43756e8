// A nearest-colour provider that answers from a 32 x 32 x 32 inverse colour map built once.
#ifndef VELLFILTERS_INVERSECOLORMAP_H
#define VELLFILTERS_INVERSECOLORMAP_H

#include "VellFilters/NearestColorProviderInterface.h"
#include "VellFilters/PaletteSupport.h"

#include "Vell/RgbColor.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace VellFilters {

// Every colour gets the entry nearest to the centre of its 15-bit cell (8 c + 4 in each channel,
// c the top five bits), the lowest index on equal distances; that can differ from the entry
// nearest to the colour itself. The map is built by scanning outward from each entry's own cell
// and stopping where the entry stops winning cells. Keeps a copy of at most 256 colours; without
// colours (a null array or a count below 1) every answer is 0.
class InverseColormap : public NearestColorProviderInterface {
public:
    InverseColormap(Vell::RgbColor* colours, int count);
    ~InverseColormap() override;

    InverseColormap(InverseColormap const&) = delete;
    InverseColormap& operator=(InverseColormap const&) = delete;

    // Final and inline: a caller that holds an InverseColormap looks up without a virtual call.
    unsigned char nearestColor(Vell::RgbColor colour) const final
    {
        return mMap[static_cast<std::size_t>(colourCell(colour))];
    }
    unsigned char indexClosestTo(unsigned char index) const override;

    int getNumColors() const;
    // The provider's own copy of the palette, valid while the provider lives.
    Vell::RgbColor const* getColors() const;

    static constexpr int kCellsPerChannel = 32;
    static constexpr int kCellWidth = 8;
    static constexpr int kCellWidthSquared = kCellWidth * kCellWidth;
    static constexpr int kIncrementStep = 2 * kCellWidthSquared;

private:
    // The three nested scans that give the current entry every cell it is strictly nearer to
    // than the entries before it; each answers whether it changed a cell.
    bool redLoop();
    bool greenLoop(bool first);
    bool blueLoop(bool first);

    std::unique_ptr<std::uint8_t[]> mMap;
    Vell::RgbColor mPalette[256];
    std::int32_t mNumColors;

    // Construction only. Cells are offsets into the map and the distance buffer; a distance is
    // the squared distance of the current entry to a cell's centre.
    std::uint32_t* mDistances;
    std::uint8_t mCurrent;
    std::int32_t mCentre[3];
    std::int32_t mCentreCell;
    std::int32_t mCentreDistance;
    std::int32_t mCentreIncrement[3];
    std::int32_t mRedCell;
    std::int32_t mRedDistance;
    std::int32_t mGreenHere;
    std::int32_t mGreenIncrement;
    std::int32_t mGreenCell;
    std::int32_t mGreenDistance;
    std::int32_t mBlueHere;
    std::int32_t mBlueIncrement;
    // The least excess of the current entry's distance over the stored one in the last row, and
    // in the last slice, that changed nothing: how far the entry is from winning anywhere there.
    std::int32_t mRowSlack;
    std::int32_t mSliceSlack;
    // The slack that proves a row or a slice holds no point the current entry wins.
    std::int32_t mRowMargin;
    std::int32_t mSliceMargin;
};

} // namespace VellFilters

#endif
