// Turns 8-bit gray rows into 1-bit rows: a pixel is set where its level exceeds the threshold.
#ifndef VELLFILTERS_THRESHOLD_H
#define VELLFILTERS_THRESHOLD_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <cstdint>

namespace VellFilters {

// Input of another model is first converted to 8-bit gray; without such a conversion the filter
// has no input and stays uninitialised (the caller keeps the input). Only pixels inside the row's
// spans can be set, and gray levels that the input's model makes transparent never are; the
// output's 0 is then transparent too.
class Threshold : public Vell::ImageFilter {
public:
    Threshold(Vell::RowProviderInterface* input, unsigned char threshold);
    ~Threshold() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    void convertColor(Vell::ImagePixel& pixel) const override;

private:
    Vell::DataBuffer mRow;
    Vell::RowProviderInterface* mInput;
    std::int32_t mWidth;
    std::int32_t mOutputBytes;
    std::int32_t mRowsRemaining;
    unsigned char mThreshold;
    bool mAnyTransparent;
    bool mTransparent[256];
    // Whether a level sets its bit: above the threshold and not transparent.
    bool mSets[256];
};

} // namespace VellFilters

#endif
