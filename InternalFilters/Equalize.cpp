// Histogram equalisation: gray levels or colour channels through the cumulative distribution.
#include "InternalFilters/Equalize.h"

#include "VellFilters/CurveTables.h"
#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"

#include <algorithm>
#include <cstring>

namespace InternalFilters {

using DMA = Vell::DataModelAttributes;

namespace {

// Turns a histogram into a 256-entry lookup table of its cumulative distribution and sends pixels
// through it. The constructor builds the table once; rows and single pixels then share it, gray
// samples directly and RGB through curves limited to the chosen channel. Palettes take the same
// route without a filter object, using a temporary table.
void buildTable(int count, unsigned int const* histogram, std::uint8_t* table)
{
    std::memset(table, 0, 256);
    // Bounds the reads and writes to the table's 256 entries; a missing histogram counts as empty.
    int const n = histogram != nullptr ? std::clamp(count, 0, 256) : 0;
    unsigned long long total = 0;
    for (int i = 0; i < n; ++i)
        total += histogram[i];
    if (total == 0)
        return;
    double cumulative = 0.0;
    for (int i = 0; i < n; ++i) {
        // For the histogram {1, 3} the running share is 0.25 and then 1.0, giving entries 64 and
        // 255.
        cumulative = cumulative + static_cast<double>(histogram[i]) / static_cast<double>(total);
        table[i] = VellFilters::saturatedRint(255.0 * cumulative);
    }
    // A nonzero total means n is at least 1, so entry n - 1 exists.
    std::fill(table + n, table + 256, table[n - 1]);
}

} // namespace

Equalize::Equalize(Vell::RowProviderInterface* input, Equalize::Channel channel, int count, unsigned int* histogram)
    : mTable{}, mChannel(channel), mWidth(0), mRowsRemaining(0), mInputType(-1)
{
    // A null histogram passes when count is 0 or less, and the table is then all zeros.
    if (input == nullptr || input->dataModel() == nullptr || (histogram == nullptr && count > 0))
        return;
    DMA::DataModelType const type = VellFilters::rowKind(*input->dataModel());
    if (type != DMA::kRgbGrayModel && type != DMA::kRgbModel)
        return;
    connectInput(input);
    Vell::Size const size = input->size();
    init(size);
    mInputType = type;
    mWidth = std::max(size.width, 0);
    mRowsRemaining = size.height;
    buildTable(count, histogram, mTable);
}

Equalize::~Equalize() = default;

void Equalize::getNextRow(Vell::DataBuffer& row)
{
    // After a refused input there is no input(0) to pull from, so the row is left as it was.
    if (numInputs() == 0 || mRowsRemaining <= 0)
        return;
    VellFilters::pullRowInto(*input(0), row, bytesPerRow());
    if (mInputType == DMA::kRgbGrayModel)
        VellFilters::mapSamples(row.dataPtr(), mWidth, mTable);
    else
        VellFilters::CurveTables::forChannel(mChannel, mTable)
            .applyToColours(mWidth, reinterpret_cast<Vell::RgbColor*>(row.dataPtr()));
    --mRowsRemaining;
}

int Equalize::rowsRemaining() { return mRowsRemaining; }

void Equalize::convertColor(Vell::ImagePixel& pixel) const
{
    // The base conversion has to come first, because the table is applied to its result.
    Vell::ImageFilter::convertColor(pixel);
    if (mInputType == DMA::kRgbGrayModel)
        pixel.data()[0] = mTable[pixel.data()[0]];
    else if (mInputType == DMA::kRgbModel)
        VellFilters::CurveTables::forChannel(mChannel, mTable)
            .applyToColours(1, reinterpret_cast<Vell::RgbColor*>(pixel.data()));
}

void Equalize::equalizePalette(Equalize::Channel channel, int count, unsigned int* histogram, int numColours,
                               Vell::RgbColor* colours)
{
    std::uint8_t table[256];
    buildTable(count, histogram, table);
    VellFilters::CurveTables::forChannel(channel, table).applyToColours(numColours, colours);
}

} // namespace InternalFilters
