// Sample tables, row buffers and span walks that the tone, table and pixel filters share.
#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/StringBuffer.h"

#include <cmath>

namespace VellFilters {

namespace {

// Turns computed values into bytes, runs samples through 256-entry tables in place, and settles
// how a row may be read and how large its buffer must be. grayLevel ends in saturatedRint, so both
// share one clamping and rounding rule. pullRowInto passes its buffer through checkRowBuffer
// before it asks the input for a row, so a buffer that is too small throws before the input is
// asked to write. The one lasting state is the identity table, built on the first call and only
// read from then on.
struct Identity {
    std::uint8_t entries[256];
    Identity()
    {
        for (int i = 0; i < 256; ++i)
            entries[i] = static_cast<std::uint8_t>(i);
    }
};

} // namespace

std::uint8_t const* identityTable()
{
    static Identity const identity;
    return identity.entries;
}

std::uint8_t saturatedRint(double value)
{
    // The negated test also catches NaN, for which this comparison is false; converting NaN to an
    // integer would be undefined.
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return static_cast<std::uint8_t>(std::nearbyint(value));
}

std::uint8_t grayLevel(unsigned red, unsigned green, unsigned blue)
{
    // The half comes on top of the rounding, so levels lean upward: red 1 alone sums to 0.799 and
    // gives 1, and white sums to about 255.5, which saturates at 255.
    double const level = 0.299 * red + 0.5 + 0.587 * green + 0.114 * blue;
    return saturatedRint(level);
}

void mapSamples(unsigned char* samples, int count, std::uint8_t const* table)
{
    // Eight look-ups before their eight stores: the compiler need not reload a sample after a
    // store that might have changed the table, and the look-ups overlap.
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        unsigned char* p = samples + i;
        std::uint8_t const v0 = table[p[0]], v1 = table[p[1]], v2 = table[p[2]], v3 = table[p[3]];
        std::uint8_t const v4 = table[p[4]], v5 = table[p[5]], v6 = table[p[6]], v7 = table[p[7]];
        p[0] = v0;
        p[1] = v1;
        p[2] = v2;
        p[3] = v3;
        p[4] = v4;
        p[5] = v5;
        p[6] = v6;
        p[7] = v7;
    }
    // Takes what the blocks of eight leave, such as the last 3 of 19 samples.
    for (; i < count; ++i)
        samples[i] = table[samples[i]];
}

void mapColours(unsigned char* pixels, int count, std::uint8_t const* red, std::uint8_t const* green,
                std::uint8_t const* blue)
{
    for (int i = 0; i < count; ++i) {
        // Widening before the multiplication keeps the offset in a very long row from overflowing
        // int.
        unsigned char* p = pixels + 4 * static_cast<std::size_t>(i);
        std::uint8_t const r = red[p[0]], g = green[p[1]], b = blue[p[2]];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
}

void mapPixels(unsigned char* pixels, int count, std::uint8_t const* red, std::uint8_t const* green,
               std::uint8_t const* blue, std::uint8_t const* alpha)
{
    for (int i = 0; i < count; ++i) {
        unsigned char* p = pixels + 4 * static_cast<std::size_t>(i);
        std::uint8_t const r = red[p[0]], g = green[p[1]], b = blue[p[2]], a = alpha[p[3]];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
}

Vell::DataModelAttributes::DataModelType rowKind(Vell::DataModel const& model)
{
    using DMA = Vell::DataModelAttributes;
    DMA::DataModelType const type = model.dataModelType();
    DMA::BitsPerPixel needed;
    switch (type) {
    case DMA::kRgbModel:
        needed = DMA::kBits32;
        break;
    case DMA::kRgbGrayModel:
    case DMA::kRgbPaletteModel:
        needed = DMA::kBits8;
        break;
    case DMA::kBitonalModel:
        needed = DMA::kBits1;
        break;
    default:
        return type;
    }
    return model.bitsPerPixel() == needed ? type : DMA::kPlainDataModel;
}

void checkRowBuffer(Vell::DataBuffer const& row, int bytes)
{
    // A null pointer passes when no bytes are needed. The exception is thrown as a pointer, so a
    // handler has to catch it by pointer.
    if (row.numBytes() < bytes || (bytes > 0 && row.dataPtr() == nullptr))
        throw new Vell::ImageFilterException(Vell::AsciiStringBuffer("ImageFilter::getNextRow: row buffer too small"),
                                             Vell::ImageFilterException::kInvalidInput);
}

int inputRowBytes(Vell::RowProviderInterface const& input)
{
    int bytes = input.bytesPerRow();
    if (Vell::DataModel const* model = input.dataModel())
        bytes = std::max(bytes, Vell::DataModel::bytesPerRow(input.size().width, model->bitsPerPixel()));
    return bytes;
}

void pullRowInto(Vell::RowProviderInterface& input, Vell::DataBuffer& row, int ownBytes)
{
    checkRowBuffer(row, std::max(ownBytes, input.bytesPerRow()));
    input.getNextRow(row);
}

} // namespace VellFilters
