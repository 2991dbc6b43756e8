// One-pass histograms of a whole row source: 8-bit samples, or the channels and gray of RGBA.
#include "InternalFilters/CountDataUsage.h"

#include "InternalFilters/SampleCounts.h"
#include "VellFilters/FilterSupport.h"
#include "VellFilters/PromoteDataModel.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace InternalFilters {

using DMA = Vell::DataModelAttributes;

namespace {

// Both tallies follow one path: the input is checked while it still belongs to the caller, then a
// unique_ptr takes it, and countRows hands over rows whose spans are added to the caller's arrays.
// The pixel total is kept in 64 bits along the way and narrowed to int at the end.
void clearCounts(unsigned int* counts) { std::fill(counts, counts + 256, 0u); }

// Limits the total instead of letting it wrap: 3,000,000,000 counted pixels are reported as
// 2,147,483,647.
int cappedTotal(long long total) { return static_cast<int>(std::min<long long>(total, INT_MAX)); }

} // namespace

void CountDataUsage::data8Usage(Vell::RowProviderInterface* input, unsigned int* counts, int& total,
                                Vell::ProgressCallbackInterface* progress)
{
    if (counts == nullptr)
        return;
    clearCounts(counts);
    // By now the array is zeroed, so a refused input still leaves cleared counts, while total
    // keeps its old value.
    if (input == nullptr || input->dataModel() == nullptr || input->dataModel()->bitsPerPixel() != DMA::kBits8)
        return;
    // Ownership starts after the last refusal; from here the input is deleted on return.
    std::unique_ptr<Vell::RowProviderInterface> source(input);
    int const width = source->size().width;
    Vell::DataBuffer row(VellFilters::inputRowBytes(*source));
    long long counted = 0;
    countRows(*source, row, progress, [&](unsigned char const* samples) {
        VellFilters::forEachSpan(*source, width, [&](int x, int length) {
            countLevels(samples + x, length, counts);
            counted += length;
        });
    });
    total = cappedTotal(counted);
}

void CountDataUsage::rgbaChannelUsage(Vell::RowProviderInterface* input, unsigned int* red, unsigned int* green,
                                      unsigned int* blue, unsigned int* gray, bool skip, Vell::RgbColor key,
                                      int& total, Vell::ProgressCallbackInterface* progress)
{
    total = 0;
    if (input == nullptr || input->dataModel() == nullptr || red == nullptr || green == nullptr || blue == nullptr ||
        gray == nullptr)
        return;
    DMA::DataModelType const type = VellFilters::rowKind(*input->dataModel());
    if (type != DMA::kRgbModel && type != DMA::kRgbPaletteModel)
        return;
    std::unique_ptr<Vell::RowProviderInterface> source(input);
    if (type == DMA::kRgbPaletteModel) {
        Vell::RgbModel const rgb;
        source.reset(new VellFilters::PromoteDataModel(source.release(), &rgb));
    }
    // Clearing waits until the model is accepted, so a refused input leaves the caller's arrays
    // alone.
    for (unsigned int* counts : {red, green, blue, gray})
        clearCounts(counts);
    if (!source->isValid())
        return;
    int const width = source->size().width;
    Vell::DataBuffer row(VellFilters::inputRowBytes(*source));
    // The key is compared as one 32-bit word, so its alpha byte has to match as well.
    std::uint32_t const keyWord = key.word();
    long long counted = 0;
    countRows(*source, row, progress, [&](unsigned char const* pixels) {
        VellFilters::forEachSpan(*source, width, [&](int x, int length) {
            // Pixels take four bytes, so a span at x = 10 starts at byte 40.
            counted += countColours(pixels + 4 * static_cast<std::size_t>(x), length, red, green, blue, gray, skip,
                                    keyWord);
        });
    });
    total = cappedTotal(counted);
}

} // namespace InternalFilters
