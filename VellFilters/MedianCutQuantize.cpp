// A colour quantizer by median cut over a histogram of 15-bit colours.
#include "VellFilters/MedianCutQuantize.h"

#include "VellFilters/PaletteSupport.h"

#include <algorithm>
#include <cmath>

namespace VellFilters {

namespace {

// One cell for each combination of three 5-bit fields, 32 x 32 x 32.
constexpr int kCells = 32768;
// Keeps palette indices within the unsigned char that quantizeColor returns.
constexpr int kMaxBoxes = 256;
// A box split this often is not split again.
constexpr int kLevelLimit = 255;

// Red needs no mask because a cell stays below 32768. Cell 1091 is 1024 + 64 + 3: red 1, green 2,
// blue 3.
constexpr int redField(int cell) { return cell >> 10; }
constexpr int greenField(int cell) { return (cell >> 5) & 31; }
constexpr int blueField(int cell) { return cell & 31; }

} // namespace

MedianCutQuantize::MedianCutQuantize(Vell::RowProviderInterface* input, int maxColors)
    : mWidth(0), mHeight(0), mTable(new std::int32_t[kCells]()), mColorList(new std::int32_t[kCells]()),
      mCounts(new std::int64_t[kCells]()), mBoxes(), mBoxCount(0)
{
    copyPalette(mPalette, nullptr, 0);
    // The size is read before the rows are consumed, since the input does not outlive that call.
    if (input != nullptr && hasRgbRows(*input)) {
        Vell::Size const size = input->size();
        mWidth = std::max(size.width, 0);
        mHeight = std::max(size.height, 0);
    }
    std::int64_t* counts = mCounts.get();
    consumeRgbRows(input, [counts](unsigned char const* row, int width) {
        for (int x = 0; x < width; ++x) {
            unsigned char const* p = row + 4 * static_cast<std::size_t>(x);
            ++counts[colourCell(p[0], p[1], p[2])];
        }
    });
    // Needs the finished histogram, which can be released only afterwards because makeInverseMap
    // still weights its means with it.
    convert(maxColors);
    mCounts.reset();
}

MedianCutQuantize::~MedianCutQuantize() = default;

void MedianCutQuantize::convert(int maxColors)
{
    // There is no lower clamp: with 1 or less the splitting loop is never entered and the single
    // starting box remains.
    maxColors = std::min(maxColors, kMaxBoxes);
    std::int64_t const* counts = mCounts.get();
    std::int32_t* list = mColorList.get();

    int colours = 0;
    std::int64_t total = 0;
    for (int cell = 0; cell < kCells; ++cell) {
        if (counts[cell] != 0) {
            list[colours++] = cell;
            total += counts[cell];
        }
    }
    mBoxes.reset(new Cube[kMaxBoxes]);
    Cube* boxes = mBoxes.get();
    boxes[0] = Cube{0, colours - 1, total, 0, 0, 0, 0, 0, 0, 0};
    shrink(boxes[0]);
    mBoxCount = 1;

    while (mBoxCount < maxColors) {
        // The least split box of more than one colour, the earliest of equals.
        int chosen = -1;
        // Picking by level, not by size or count, splits generation by generation. For four
        // colours box 0 is split first, then box 0 again, then box 1, leaving four boxes of level
        // 2.
        for (int i = 0; i < mBoxCount; ++i) {
            Cube const& box = boxes[i];
            if (box.first != box.last && box.level < kLevelLimit && (chosen < 0 || box.level < boxes[chosen].level))
                chosen = i;
        }
        // Every box is down to one colour or at the level limit, so the palette can end up smaller
        // than maxColors: three distinct colours give at most three boxes.
        if (chosen < 0)
            break;
        Cube const box = boxes[chosen];

        // The widest channel; red before green before blue on equal widths.
        int channel = 0;
        int widest = box.redMax - box.redMin;
        if (box.greenMax - box.greenMin > widest) {
            channel = 1;
            widest = box.greenMax - box.greenMin;
        }
        if (box.blueMax - box.blueMin > widest)
            channel = 2;

        // The three calls belong together in this order. Between the first and the last the list
        // holds sort keys, not cells, and must not be used to index the counts.
        reorderColors(list, box.first, box.last, channel);
        quickSort(list, box.first, box.last);
        restoreColorOrder(list, box.first, box.last, channel);

        // The lower half ends before the colour at which the running count reaches half.
        std::int64_t const half = box.count / 2;
        std::int64_t sum = 0;
        int k = box.first;
        // The colour that lifts the sum to half or beyond goes to the lower box: counts 3, 3, 2
        // have half 4 and split into 6 and 2. Stopping at box.last leaves the upper box at least
        // one colour.
        while (k < box.last && sum < half)
            sum += counts[list[k++]];

        // The lower box replaces its parent and the upper one is appended, so the boxes keep
        // dividing the list into runs that do not overlap. The zero ranges are placeholders until
        // shrink fills them.
        Cube lower{box.first, k - 1, sum, box.level + 1, 0, 0, 0, 0, 0, 0};
        Cube upper{k, box.last, box.count - sum, box.level + 1, 0, 0, 0, 0, 0, 0};
        shrink(lower);
        shrink(upper);
        boxes[chosen] = lower;
        boxes[mBoxCount++] = upper;
    }

    makeInverseMap(mTable.get(), mBoxCount);
    mBoxes.reset();
}

// Fits the ranges to the colours really in the run, which the choice of the widest channel relies
// on. Green fields 3 and 10 give 24 and 80, a width of 56; a single colour has width 0.
void MedianCutQuantize::shrink(Cube& box)
{
    int lo[3] = {255, 255, 255};
    int hi[3] = {0, 0, 0};
    std::int32_t const* list = mColorList.get();
    for (int i = box.first; i <= box.last; ++i) {
        int const cell = list[i];
        int const fields[3] = {redField(cell) * 8, greenField(cell) * 8, blueField(cell) * 8};
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], fields[c]);
            hi[c] = std::max(hi[c], fields[c]);
        }
    }
    box.redMin = lo[0];
    box.redMax = hi[0];
    box.greenMin = lo[1];
    box.greenMax = hi[1];
    box.blueMin = lo[2];
    box.blueMax = hi[2];
}

// Sort keys put the split channel's field first: green, red, blue for green and blue, red, green
// for blue; red splits sort by the cell itself.
void MedianCutQuantize::reorderColors(std::int32_t* colours, int first, int last, int channel)
{
    // Cell 1091 (red 1, green 2, blue 3) becomes 2083 for a green split and 3106 for a blue one.
    for (int i = first; i <= last; ++i) {
        int const cell = colours[i];
        if (channel == 1)
            colours[i] = greenField(cell) << 10 | redField(cell) << 5 | blueField(cell);
        else if (channel == 2)
            colours[i] = blueField(cell) << 10 | redField(cell) << 5 | greenField(cell);
    }
}

void MedianCutQuantize::restoreColorOrder(std::int32_t* colours, int first, int last, int channel)
{
    // Must undo reorderColors for the same channel: key 3106 has top 3, middle 1 and bottom 2,
    // which goes back to 1091.
    for (int i = first; i <= last; ++i) {
        int const key = colours[i];
        int const top = key >> 10, middle = (key >> 5) & 31, bottom = key & 31;
        if (channel == 1)
            colours[i] = middle << 10 | top << 5 | bottom;
        else if (channel == 2)
            colours[i] = middle << 10 | bottom << 5 | top;
    }
}

void MedianCutQuantize::quickSort(std::int32_t* colours, int first, int last)
{
    // Here last is inclusive, while std::sort wants the end one past it.
    if (first < last)
        std::sort(colours + first, colours + last + 1);
}

void MedianCutQuantize::makeInverseMap(std::int32_t* table, int boxCount)
{
    std::int64_t const* counts = mCounts.get();
    std::int32_t const* list = mColorList.get();
    Cube const* boxes = mBoxes.get();
    for (int i = 0; i < boxCount; ++i) {
        Cube const& box = boxes[i];
        // Avoids dividing by a zero count below.
        if (box.count == 0) {
            mPalette[i] = Vell::RgbColor(0, 0, 0, 255);
            continue;
        }
        std::uint64_t sums[3] = {0, 0, 0};
        for (int p = box.first; p <= box.last; ++p) {
            int const cell = list[p];
            std::uint64_t const n = static_cast<std::uint64_t>(counts[cell]);
            sums[0] += n * static_cast<std::uint64_t>(redField(cell) * 8);
            sums[1] += n * static_cast<std::uint64_t>(greenField(cell) * 8);
            sums[2] += n * static_cast<std::uint64_t>(blueField(cell) * 8);
        }
        std::uint8_t mean[3];
        // No mean can exceed 248, so the cast to a byte loses nothing. In the default rounding
        // mode ties go to the even number: 2.5 becomes 2.
        for (int c = 0; c < 3; ++c)
            mean[c] = static_cast<std::uint8_t>(
                std::nearbyint(static_cast<double>(sums[c]) / static_cast<double>(box.count)));
        // Fields times 8 cannot reach 255: a box of the top cells stands for white.
        if (mean[0] == 248 && mean[1] == 248 && mean[2] == 248)
            mPalette[i] = Vell::RgbColor(255, 255, 255, 255);
        else
            mPalette[i] = Vell::RgbColor(mean[0], mean[1], mean[2], 255);
    }
    // Each listed cell lies in one box only, so no index is overwritten; cells outside the list
    // keep their initial 0.
    for (int i = 0; i < boxCount; ++i)
        for (int p = boxes[i].first; p <= boxes[i].last; ++p)
            table[list[p]] = i;
}

unsigned char MedianCutQuantize::quantizeColor(Vell::RgbColor colour) const
{
    return static_cast<unsigned char>(mTable[static_cast<std::size_t>(colourCell(colour))] & 0xff);
}

int MedianCutQuantize::numColors() const { return mBoxCount; }

void MedianCutQuantize::getColors(Vell::RgbColor* out) const
{
    // The caller's array must have room for numColors() entries; null is ignored.
    if (out != nullptr)
        std::copy(mPalette, mPalette + mBoxCount, out);
}

int MedianCutQuantize::getColorCount() const
{
    return static_cast<int>(std::count_if(mTable.get(), mTable.get() + kCells, [](std::int32_t v) { return v > 0; }));
}

Vell::RgbColor MedianCutQuantize::getModalColor() const
{
    std::int32_t const* table = mTable.get();
    // The first maximum wins, so a table of zeros yields cell 0, which is black.
    int const modal = static_cast<int>(std::max_element(table, table + kCells) - table);
    return Vell::RgbColor(static_cast<std::uint8_t>(redField(modal) * 8),
                          static_cast<std::uint8_t>(greenField(modal) * 8),
                          static_cast<std::uint8_t>(blueField(modal) * 8), 255);
}

} // namespace VellFilters
