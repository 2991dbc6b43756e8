// Turns RGB or palette rows into 8-bit gray rows by the weights 0.299, 0.587 and 0.114.
#include "VellFilters/ConvertToGray.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include <algorithm>
#include <vector>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

namespace {

// Reduces colours to gray by two routes, chosen in setUp, which both constructors call. RGB rows
// are read into mRow and each pixel sums one entry from each of the three static float tables
// built here; palette rows are mapped in place through mGrayTable, filled once from the palette.
// mPalette records the route for getNextRow, while convert goes by the type of the pixel it is
// given.
constexpr std::array<float, 256> weightTable(double weight)
{
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<float>(weight * i);
    return table;
}

} // namespace

// The three weights add up to 1, so equal red, green and blue keep roughly their own level.
std::array<float, 256> const ConvertToGray::mcaRedTable = weightTable(0.299);
std::array<float, 256> const ConvertToGray::mcaGreenTable = weightTable(0.587);
std::array<float, 256> const ConvertToGray::mcaBlueTable = weightTable(0.114);

ConvertToGray::ConvertToGray(Vell::RowProviderInterface* input) : mRow(), mWidth(0), mRowsRemaining(0), mGrayTable{}, mPalette(false)
{
    bool asRgb = false;
    if (input != nullptr && input->dataModel() != nullptr) {
        DMA::DataModelType const type = rowKind(*input->dataModel());
        // Only RGB and palette rows can be read directly by getNextRow; the other kinds must be
        // connected as RGB.
        asRgb = type != DMA::kRgbModel && type != DMA::kRgbPaletteModel;
    }
    setUp(input, asRgb);
}

ConvertToGray::ConvertToGray(Vell::RowProviderInterface* input, double const&, double const&, double const&)
    : mRow(), mWidth(0), mRowsRemaining(0), mGrayTable{}, mPalette(false)
{
    setUp(input, true);
}

ConvertToGray::~ConvertToGray() = default;

void ConvertToGray::setUp(Vell::RowProviderInterface* input, bool asRgb)
{
    if (input == nullptr || input->dataModel() == nullptr)
        return;
    Vell::Size const size = input->size();
    bool const connected = asRgb ? connectInput(input, Vell::RgbModel()) : connectInput(input);
    // init is called even when connecting failed, so the filter still gets a size and a gray
    // model; mRowsRemaining then stays 0 and no row is produced.
    init(size, Vell::RgbGrayModel());
    if (!connected)
        return;
    mWidth = std::max(size.width, 0);
    mRowsRemaining = size.height;
    auto const* palette = dynamic_cast<Vell::RgbPaletteModel const*>(input->dataModel());
    if (palette != nullptr && rowKind(*palette) == DMA::kRgbPaletteModel) {
        // A one-byte index reaches at most 256 entries. With a shorter palette the remaining table
        // entries stay 0, so indices past its end give black.
        int const count = std::min(palette->numEntries(), 256);
        std::vector<Vell::RgbColor> colours(static_cast<std::size_t>(count));
        palette->getEntries(0, count, colours.data());
        for (int i = 0; i < count; ++i) {
            Vell::RgbColor const& c = colours[static_cast<std::size_t>(i)];
            mGrayTable[i] = grayLevel(c.red(), c.green(), c.blue());
        }
        mPalette = true;
    } else {
        mRow.setSize(inputRowBytes(*input));
    }
}

void ConvertToGray::getNextRow(Vell::DataBuffer& row)
{
    if (numInputs() == 0 || mRowsRemaining <= 0)
        return;
    // An index and a gray level both take one byte, so the palette route can work in the caller's
    // buffer; four-byte RGB pixels need the separate mRow.
    if (mPalette) {
        pullRowInto(*input(0), row, bytesPerRow());
        mapSamples(row.dataPtr(), mWidth, mGrayTable);
    } else {
        checkRowBuffer(row, bytesPerRow());
        input(0)->getNextRow(mRow);
        unsigned char const* in = mRow.dataPtr();
        unsigned char* out = row.dataPtr();
        for (int x = 0; x < mWidth; ++x) {
            unsigned char const* p = in + 4 * static_cast<std::size_t>(x);
            // Adding 0.5 before rounding makes levels lean upward: blue 100 alone gives 11.4, then
            // 11.9, stored as 12. White comes to about 255.5 and is held at 255.
            float const s = mcaRedTable[p[0]] + mcaGreenTable[p[1]] + mcaBlueTable[p[2]];
            out[x] = saturatedRint(static_cast<double>(s) + 0.5);
        }
    }
    --mRowsRemaining;
}

int ConvertToGray::rowsRemaining() { return mRowsRemaining; }

void ConvertToGray::convert(Vell::ImagePixel& pixel) const
{
    unsigned char* value = pixel.data();
    // Pixels of other types keep byte 0 and change only their type.
    if (pixel.pixelType() == DMA::kPixelRgba)
        value[0] = grayLevel(value[0], value[1], value[2]);
    else if (pixel.pixelType() == DMA::kPixelPaletteIndex)
        value[0] = mGrayTable[value[0]];
    pixel.setPixelType(DMA::kPixelGray);
}

void ConvertToGray::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    convert(pixel);
}

} // namespace VellFilters
