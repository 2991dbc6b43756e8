// Scan-line seed fill: grows a region from a seed and hands its runs to a pixel selector.
#include "VellFilters/ExplodeSelect.h"

#include <algorithm>
#include <climits>

namespace VellFilters {

// Fills a connected region run by run, with the pending work on a heap-held stack instead of in
// recursion. select marks the run through the seed, pushes its neighbouring rows, then pops seeds
// one at a time, steps in their direction and marks the runs it meets there, pushing new seeds
// from each. This needs a selector whose isSelected turns false for pixels already given to
// setSelected, or a region around a hole would be walked again and again. Both outcomes of select
// flush the selector once.
SeedStack::SeedStack() : mSeeds(nullptr), mCount(0), mCapacity(0) {}

SeedStack::~SeedStack() { delete[] mSeeds; }

void SeedStack::push(RowSeed const& seed)
{
    if (mCount == mCapacity) {
        // The new array is allocated before the old one is released, so a failed allocation leaves
        // the stack as it was. On the first push there is nothing to copy, and deleting the null
        // pointer does nothing.
        auto* grown = new RowSeed[static_cast<std::size_t>(mCapacity) + 20];
        std::copy(mSeeds, mSeeds + mCount, grown);
        delete[] mSeeds;
        mSeeds = grown;
        mCapacity += 20;
    }
    mSeeds[mCount++] = seed;
}

bool SeedStack::pop(RowSeed& out)
{
    if (mCount == 0)
        return false;
    out = mSeeds[--mCount];
    return true;
}

void setTo(Vell::Offset& p, ExplodeSelect::Direction d)
{
    switch (d) {
    case ExplodeSelect::Left:
        --p.x;
        break;
    case ExplodeSelect::Right:
        ++p.x;
        break;
    case ExplodeSelect::Up:
        --p.y;
        break;
    case ExplodeSelect::Down:
        ++p.y;
        break;
    }
}

ExplodeSelect::ExplodeSelect(PixelSelectorInterface* selector, Vell::BoundingBox bounds)
    : mSelector(selector), mBounds(bounds), mCell(0, 0, bounds.maxX, bounds.maxY)
{
}

ExplodeSelect::~ExplodeSelect() = default;

void ExplodeSelect::setCellSize(Vell::Size size) { mCell = Vell::BoundingBox(0, 0, size.width, size.height); }

bool ExplodeSelect::isSelected(Vell::Offset p) const { return mSelector->isSelected(p.x, p.y); }

bool ExplodeSelect::inBounds(Vell::Offset p, Direction d) const
{
    // Widened so that a step from the largest or smallest int cannot overflow before it is
    // compared.
    long long x = p.x;
    long long y = p.y;
    switch (d) {
    case Left:
        --x;
        break;
    case Right:
        ++x;
        break;
    case Up:
        --y;
        break;
    case Down:
        ++y;
        break;
    default:
        return false;
    }
    return x >= mBounds.minX && x <= mBounds.maxX && y >= mBounds.minY && y <= mBounds.maxY;
}

bool ExplodeSelect::inCell(Vell::Offset p, Direction d) const
{
    if (!inBounds(p, d))
        return false;
    long long const cw = mCell.maxX;
    long long const ch = mCell.maxY;
    // With cells 10 wide, a step left from column 10 gives 0 - 1 and leaves the cell, while one
    // from column 11 gives 0 and stays. A step right from column 9 gives 10, which still counts as
    // inside.
    switch (d) {
    case Left:
        return cw < 1 || p.x % cw - 1 >= 0;
    case Right:
        return cw < 1 || p.x % cw + 1 <= cw;
    case Up:
        return ch < 1 || p.y % ch - 1 >= 0;
    case Down:
        return ch < 1 || p.y % ch + 1 <= ch;
    }
    return false;
}

bool ExplodeSelect::select(Vell::Offset seed, ExplodeSelect::Type type)
{
    PixelSelectorInterface& selector = *mSelector;
    bool const inside = seed.x >= mBounds.minX && seed.x <= mBounds.maxX && seed.y >= mBounds.minY &&
                        seed.y <= mBounds.maxY;
    if (!inside || !selector.isSelected(seed.x, seed.y)) {
        selector.flush();
        return false;
    }
    bool const diagonal = type == EightWay;
    SeedStack stack;
    int const y = seed.y;
    int xl = seed.x;
    int xr = seed.x;
    while (inCell(Vell::Offset(xl, y), Left) && selector.isSelected(xl - 1, y))
        --xl;
    while (inCell(Vell::Offset(xr, y), Right) && selector.isSelected(xr + 1, y))
        ++xr;
    // The run stopped at a cell edge with bounds still to the left, so the region may go on there;
    // a one-column seed resumes the search in the next cell.
    if (!inCell(Vell::Offset(xl, y), Left) && inBounds(Vell::Offset(xl, y), Left))
        stack.push(RowSeed{xl, xl, y, Left});
    if (!inCell(Vell::Offset(xr, y), Right) && inBounds(Vell::Offset(xr, y), Right))
        stack.push(RowSeed{xr, xr, y, Right});
    selector.setSelected(y, xl, xr - xl + 1);
    // Under eight-way connection a run over columns 5..8 touches 4..9 in the rows beside it. The
    // widening follows setSelected, so the extra columns are searched but not marked.
    if (diagonal) {
        if (inBounds(Vell::Offset(xl, y), Left))
            --xl;
        if (inBounds(Vell::Offset(xr, y), Right))
            ++xr;
    }
    // seed.x is known to lie inside the bounds, so this tests the row alone.
    if (inBounds(Vell::Offset(seed.x, y), Down))
        stack.push(RowSeed{xl, xr, y, Down});
    if (inBounds(Vell::Offset(seed.x, y), Up))
        stack.push(RowSeed{xl, xr, y, Up});

    RowSeed work{};
    while (stack.pop(work)) {
        int const sl = work.left;
        int const sr = work.right;
        Vell::Offset p(sl, work.y);
        setTo(p, work.direction);
        int const py = p.y;
        // If the first column is not selectable, the search moves right toward the first one that
        // is. Otherwise the run may begin left of the parent's columns and is followed back to its
        // start.
        if (!selector.isSelected(p.x, py)) {
            while (p.x <= sr && inCell(p, Right) && !selector.isSelected(p.x + 1, py))
                ++p.x;
            if (!inCell(p, Right) && inBounds(p, Right))
                stack.push(RowSeed{p.x, p.x, py, Right});
        } else {
            while (inCell(p, Left) && selector.isSelected(p.x - 1, py))
                --p.x;
            if (!inCell(p, Left) && inBounds(p, Left))
                stack.push(RowSeed{p.x, p.x, py, Left});
        }
        // 64-bit so that a run ending at the last int column stops the loop.
        for (long long cx = p.x; cx <= sr; ++cx) {
            int x = static_cast<int>(cx);
            if (!selector.isSelected(x, py))
                continue;
            int s = x;
            // Only the right side needs following: a run starts either where the walk to the left
            // stopped or after a column that was not selectable.
            while (inCell(Vell::Offset(x, py), Right) && selector.isSelected(x + 1, py))
                ++x;
            if (!inCell(Vell::Offset(x, py), Right) && inBounds(Vell::Offset(x, py), Right))
                stack.push(RowSeed{x, x, py, Right});
            selector.setSelected(py, s, x - s + 1);
            // Jumps past the run just marked. It uses the true end, taken before the diagonal
            // widening, and a run reaching beyond sr ends the loop.
            cx = x;
            int e = x;
            if (diagonal) {
                if (inBounds(Vell::Offset(s, py), Left))
                    --s;
                if (inBounds(Vell::Offset(e, py), Right))
                    ++e;
            }
            // The parts of the run beyond the parent's columns, whose other side nobody scanned.
            for (Direction d : {Down, Up}) {
                if (!inBounds(Vell::Offset(s, py), d))
                    continue;
                // Onward goes the whole run, back only what the parent did not cover. If a parent
                // over 4..8 was scanned downward and the run found is 2..11, Down gets 2..11 while
                // Up gets 2..3 and 9..11.
                if (work.direction == d) {
                    stack.push(RowSeed{s, e, py, d});
                } else {
                    // Compared in 64 bits so that sl - 1 is formed as an int only when it fits.
                    if (static_cast<long long>(s) <= static_cast<long long>(sl) - 1)
                        stack.push(RowSeed{s, sl - 1, py, d});
                    if (static_cast<long long>(sr) + 1 <= e)
                        stack.push(RowSeed{sr + 1, e, py, d});
                }
            }
        }
    }
    selector.flush();
    return true;
}

} // namespace VellFilters
