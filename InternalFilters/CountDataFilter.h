// Pass-through row filter that adds the samples of the rows flowing through it to histograms.
#ifndef INTERNALFILTERS_COUNTDATAFILTER_H
#define INTERNALFILTERS_COUNTDATAFILTER_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"

#include <cstdint>

namespace InternalFilters {

// Counts the pixels inside each row's spans into the caller's 256-entry arrays, which it never
// clears: one gray array over 8-bit input, or red, green and blue (and the gray level when a
// fourth array is given) over 32-bit RGBA input. An input of another pixel size, or a missing
// array, is not taken (it stays the caller's) and the filter stays invalid and uninitialised.
class CountDataFilter : public Vell::ImageFilter {
public:
    CountDataFilter(Vell::RowProviderInterface* input, unsigned int* gray);
    CountDataFilter(Vell::RowProviderInterface* input, unsigned int* red, unsigned int* green, unsigned int* blue);
    CountDataFilter(Vell::RowProviderInterface* input, unsigned int* red, unsigned int* green, unsigned int* blue,
                    unsigned int* gray);
    ~CountDataFilter() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

private:
    enum Mode : std::int32_t {
        kGray = 1,
        kColours = 3,
        kColoursAndGray = 4
    };

    void setUp(Vell::RowProviderInterface* input);

    std::int32_t mRowsRemaining;
    bool mValid;
    Mode mMode;
    unsigned int* mRed;
    unsigned int* mGreen;
    unsigned int* mBlue;
    unsigned int* mGray;
};

} // namespace InternalFilters

#endif
