// Pass-through row filter that adds the samples of the rows flowing through it to histograms.
#include "InternalFilters/CountDataFilter.h"

#include "InternalFilters/SampleCounts.h"
#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"

namespace InternalFilters {

using DMA = Vell::DataModelAttributes;

// Passes rows through unchanged while counting their samples into arrays that the caller owns. The
// constructors differ in the arrays and mode they record; setUp then checks both against the input
// and connects it, and mValid stays false when a check fails. Counting happens inside getNextRow,
// so the histograms cover only the rows drawn so far and the arrays must outlive the drawing.
CountDataFilter::CountDataFilter(Vell::RowProviderInterface* input, unsigned int* gray)
    : mRowsRemaining(0), mValid(false), mMode(kGray), mRed(nullptr), mGreen(nullptr), mBlue(nullptr), mGray(gray)
{
    setUp(input);
}

CountDataFilter::CountDataFilter(Vell::RowProviderInterface* input, unsigned int* red, unsigned int* green,
                                 unsigned int* blue)
    : mRowsRemaining(0), mValid(false), mMode(kColours), mRed(red), mGreen(green), mBlue(blue), mGray(nullptr)
{
    setUp(input);
}

CountDataFilter::CountDataFilter(Vell::RowProviderInterface* input, unsigned int* red, unsigned int* green,
                                 unsigned int* blue, unsigned int* gray)
    : mRowsRemaining(0), mValid(false), mMode(kColoursAndGray), mRed(red), mGreen(green), mBlue(blue), mGray(gray)
{
    setUp(input);
}

CountDataFilter::~CountDataFilter() = default;

void CountDataFilter::setUp(Vell::RowProviderInterface* input)
{
    if (input == nullptr || input->dataModel() == nullptr)
        return;
    bool const gray = mMode == kGray;
    // Gray mode needs only its own array and colour mode the three colour arrays; the combined
    // mode needs all four.
    bool const arrays = gray ? mGray != nullptr
                             : mRed != nullptr && mGreen != nullptr && mBlue != nullptr &&
                                   (mMode == kColours || mGray != nullptr);
    DMA::BitsPerPixel const wanted = gray ? DMA::kBits8 : DMA::kBits32;
    // The checks come before connectInput, so a refused input is never connected.
    if (!arrays || input->dataModel()->bitsPerPixel() != wanted)
        return;
    connectInput(input);
    init(input->size());
    mRowsRemaining = input->size().height;
    mValid = true;
}

void CountDataFilter::getNextRow(Vell::DataBuffer& row)
{
    if (!mValid || mRowsRemaining <= 0)
        return;
    Vell::RowProviderInterface& source = *input(0);
    VellFilters::pullRowInto(source, row, bytesPerRow());
    unsigned char const* samples = row.dataPtr();
    // Only pixels inside the spans the source reports are counted, though the whole row is passed
    // on.
    VellFilters::forEachSpan(source, size().width, [&](int x, int length) {
        if (mMode == kGray)
            countLevels(samples + x, length, mGray);
        else
            countColours(samples + 4 * static_cast<std::size_t>(x), length, mRed, mGreen, mBlue, mGray, false, 0);
    });
    // Counting has run through the source's spans, so they are restarted before the row goes back
    // to the caller.
    source.restartSpans();
    --mRowsRemaining;
}

int CountDataFilter::rowsRemaining() { return mRowsRemaining; }

bool CountDataFilter::isValid() const { return mValid && Vell::ImageFilter::isValid(); }

} // namespace InternalFilters
