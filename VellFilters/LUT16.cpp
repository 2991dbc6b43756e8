// Look-up-table filter for 16-bit samples.
#include "VellFilters/LUT16.h"

#include "Vell/ColorMath.h"

#include <algorithm>
#include <new>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

namespace {

constexpr int kEntries = 65536;

bool sixteenBit(Vell::DataModel const& model) { return model.bitsPerPixel() == DMA::kBits16; }

} // namespace

// No model goes on to setUp here, unlike in the form below.
LUT16::LUT16(Vell::RowProviderInterface* input, unsigned short* table, int count)
{
    setUp(input, nullptr, table, count);
}

LUT16::LUT16(Vell::RowProviderInterface* input, Vell::DataModel const& model, unsigned short* table, int count)
{
    setUp(input, &model, table, count);
}

LUT16::~LUT16() = default;

void LUT16::setUp(Vell::RowProviderInterface* input, Vell::DataModel const* model, unsigned short const* table,
                  int count)
{
    // The table test keeps the copy further down in bounds: a null table passes only when count
    // asks for no entries.
    mValid = connectTableInput(input, model, sixteenBit) && (table != nullptr || count <= 0);
    if (!mValid)
        return;
    // The nothrow form turns a failed allocation into an invalid filter instead of an exception.
    mTable.reset(new (std::nothrow) std::uint16_t[kEntries]);
    if (mTable == nullptr) {
        mValid = false;
        return;
    }
    // A negative count becomes 0 and one of 70000 becomes 65536. With a count of 256, entries 0 to
    // 255 come from the caller and the loop gives entry 256 the value 256, up to 65535.
    int const given = std::clamp(count, 0, kEntries);
    std::copy(table, table + given, mTable.get());
    for (int v = given; v < kEntries; ++v)
        mTable[static_cast<std::size_t>(v)] = static_cast<std::uint16_t>(v);
}

void LUT16::mapRow(unsigned char* row, int width) const
{
    std::uint16_t const* table = mTable.get();
    for (int i = 0; i < width; ++i) {
        unsigned char* sample = row + 2 * static_cast<std::size_t>(i);
        Vell::ColorMath::store16(sample, table[Vell::ColorMath::load16(sample)]);
    }
}

void LUT16::convertColor(Vell::ImagePixel& pixel) const
{
    Vell::ImageFilter::convertColor(pixel);
    // The table stays null when setUp refused the input or got no memory; the pixel then keeps
    // what the base class made of it.
    if (mTable != nullptr && pixel.pixelType() == DMA::kPixel16)
        Vell::ColorMath::store16(pixel.data(), mTable[Vell::ColorMath::load16(pixel.data())]);
}

} // namespace VellFilters
