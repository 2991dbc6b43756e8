// A colour quantizer by median cut over a histogram of 15-bit colours.
#ifndef VELLFILTERS_MEDIANCUTQUANTIZE_H
#define VELLFILTERS_MEDIANCUTQUANTIZE_H

#include "VellFilters/QuantizeColorInterface.h"

#include "Vell/RgbColor.h"
#include "Vell/RowProviderInterface.h"

#include <cstdint>
#include <memory>

namespace VellFilters {

// One box of the median cut: a run of the colour list, its pixel count, how often its ancestors
// were split, and the range of each channel as its 5-bit field times 8 (0..248).
struct Cube {
    std::int32_t first;
    std::int32_t last;
    // 64 bits: an image can hold more than 2^31 pixels of one colour.
    std::int64_t count;
    std::int32_t level;
    std::int32_t blueMin;
    std::int32_t blueMax;
    std::int32_t greenMin;
    std::int32_t greenMax;
    std::int32_t redMin;
    std::int32_t redMax;
};

// Reads its input whole in the constructor (rows of 32-bit RGBA pixels; alpha is ignored) and
// deletes it. The palette has one entry per box: the count-weighted mean of the box's colours
// (each taken as its 5-bit fields times 8), and white for a box whose mean is 248 in all three
// channels. A colour maps to the box that holds its 15-bit cell; a colour absent from the input
// maps to 0. At most 256 colours: a larger maxColors is taken as 256, one below 1 as 1. An input
// whose rows are not 32 bits a pixel is deleted unread and counts as an input without pixels.
class MedianCutQuantize : public QuantizeColorInterface {
public:
    MedianCutQuantize(Vell::RowProviderInterface* input, int maxColors);
    ~MedianCutQuantize() override;

    MedianCutQuantize(MedianCutQuantize const&) = delete;
    MedianCutQuantize& operator=(MedianCutQuantize const&) = delete;

    unsigned char quantizeColor(Vell::RgbColor colour) const override;
    int numColors() const;
    // Copies numColors() entries to `out`.
    void getColors(Vell::RgbColor* out) const;
    // The number of 15-bit cells mapped to a palette index other than 0.
    int getColorCount() const;
    // The colour (fields times 8, alpha 255) of the first cell mapped to the highest index.
    Vell::RgbColor getModalColor() const;

private:
    void convert(int maxColors);
    void shrink(Cube& box);
    void reorderColors(std::int32_t* colours, int first, int last, int channel);
    void restoreColorOrder(std::int32_t* colours, int first, int last, int channel);
    void quickSort(std::int32_t* colours, int first, int last);
    void makeInverseMap(std::int32_t* table, int boxCount);

    std::int32_t mWidth;
    std::int32_t mHeight;
    // Per 15-bit cell its palette index (0 for cells that did not occur).
    std::unique_ptr<std::int32_t[]> mTable;
    // The cells that occur, reordered box by box while splitting.
    std::unique_ptr<std::int32_t[]> mColorList;
    // Construction only: the pixel count of every cell, and the boxes.
    std::unique_ptr<std::int64_t[]> mCounts;
    std::unique_ptr<Cube[]> mBoxes;
    Vell::RgbColor mPalette[256];
    std::int32_t mBoxCount;
};

} // namespace VellFilters

#endif
