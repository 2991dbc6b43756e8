// Scan-line seed fill: grows a region from a seed and hands its runs to a pixel selector.
#ifndef VELLFILTERS_EXPLODESELECT_H
#define VELLFILTERS_EXPLODESELECT_H

#include "VellFilters/PixelSelectors.h"

#include "Vell/BoundingBox.h"
#include "Vell/Geometry.h"

#include <cstdint>

namespace VellFilters {

class ExplodeSelect {
public:
    enum Direction : std::int32_t { Left = 0, Right = 1, Up = 2, Down = 3 };
    // 1 connects through the eight neighbours; any other value through the four edge neighbours.
    enum Type : std::int32_t { FourWay = 0, EightWay = 1 };

    // The fill stays inside the inclusive bounds. The selector stays the caller's.
    ExplodeSelect(PixelSelectorInterface* selector, Vell::BoundingBox bounds);
    virtual ~ExplodeSelect();

    // Runs stop at the left edges of cells of this size laid from (0, 0); a dimension below 1
    // means one cell across the bounds on that axis.
    void setCellSize(Vell::Size size);
    // False (after flushing the selector) when the seed is outside the bounds or not selectable.
    bool select(Vell::Offset seed, ExplodeSelect::Type type);

    bool isSelected(Vell::Offset p) const;
    bool inBounds(Vell::Offset p, Direction d) const;
    bool inCell(Vell::Offset p, Direction d) const;

private:
    PixelSelectorInterface* mSelector;
    Vell::BoundingBox mBounds;
    Vell::BoundingBox mCell;
};

void setTo(Vell::Offset& p, ExplodeSelect::Direction d);

// Pending work of a fill: the columns left..right of row y, to be scanned one step in `direction`.
struct RowSeed {
    int left;
    int right;
    int y;
    ExplodeSelect::Direction direction;
};

// A last-in first-out store of seeds that grows by 20 at a time.
class SeedStack {
public:
    SeedStack();
    SeedStack(SeedStack const&) = delete;
    SeedStack& operator=(SeedStack const&) = delete;
    ~SeedStack();

    void push(RowSeed const& seed);
    // False, leaving `out` alone, when empty.
    bool pop(RowSeed& out);
    int count() const { return mCount; }
    int capacity() const { return mCapacity; }

private:
    RowSeed* mSeeds;
    int mCount;
    int mCapacity;
};

} // namespace VellFilters

#endif
