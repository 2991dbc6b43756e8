// The three-row window that erosion and dilation of 1-bit rows share, run 64 pixels at a time.
#ifndef INTERNALFILTERS_BITONALNEIGHBOURHOOD_H
#define INTERNALFILTERS_BITONALNEIGHBOURHOOD_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"

#include <cstdint>
#include <vector>

namespace InternalFilters {

class ErodeDilate;

// The eight neighbours of a pixel as mask bits, most significant first: left, below-left, below,
// below-right, right, above-right, above, above-left. The row above the first row is the first
// row itself and the row below the last row the last row itself; columns beyond either side are
// set for erosion and clear for dilation. Input is connected as bitonal rows, with a conversion
// where its model needs one; when there is none the input stays the caller's and the filter is
// invalid.
class BitonalNeighbourhood : public Vell::ImageFilter {
public:
    ~BitonalNeighbourhood() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    // Connected, and the input valid.
    bool isValid() const override;

protected:
    // Erosion keeps a set pixel whose chosen neighbours are all set; dilation sets a pixel any
    // of whose chosen neighbours is set.
    BitonalNeighbourhood(Vell::RowProviderInterface* input, unsigned char mask, bool erode);

private:
    friend class ErodeDilate;

    // Packs the row into slot `slot`, pixel 0 in the top bit of word 1, with a guard word on
    // each side and the bits beyond the width at the edge value.
    void load(unsigned char const* row, int slot);
    std::uint64_t* words(int slot) { return mWords.data() + static_cast<std::size_t>(slot) * (mWordsPerRow + 2); }

    std::int32_t mBytesPerRow;
    std::int32_t mWidth;
    std::int32_t mHeight;
    std::int32_t mRowsProduced;
    std::int32_t mRowsRead;
    unsigned char mMask;
    bool mErode;
    bool mConnected;
    std::size_t mWordsPerRow;
    std::uint64_t mEdge;
    // Three rows of words; which slot holds the row above, the current row and the row below.
    std::vector<std::uint64_t> mWords;
    int mAbove;
    int mCurrent;
    int mBelow;
};

} // namespace InternalFilters

#endif
