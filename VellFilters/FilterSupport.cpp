// Sample tables, row buffers and span walks that the tone, table and pixel filters share.
#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/StringBuffer.h"

#include <cmath>
#include <cstring>

namespace VellFilters {

namespace {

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
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<std::uint8_t>(std::nearbyint(value));
}

std::uint8_t grayLevel(unsigned red, unsigned green, unsigned blue)
{
    double const level = 0.299 * red + 0.5 + 0.587 * green + 0.114 * blue;
    return saturatedRint(level);
}

void mapSamples(unsigned char* samples, int count, std::uint8_t const* table)
{
    // Eight look-ups per pass, the bytes gathered into one word: the loads and stores of the
    // row halve against a byte loop.
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t in;
        std::memcpy(&in, samples + i, sizeof in);
        std::uint64_t out = 0;
        for (int k = 0; k < 8; ++k)
            out |= static_cast<std::uint64_t>(table[(in >> (8 * k)) & 0xff]) << (8 * k);
        std::memcpy(samples + i, &out, sizeof out);
    }
    for (; i < count; ++i)
        samples[i] = table[samples[i]];
}

void mapColours(unsigned char* pixels, int count, std::uint8_t const* red, std::uint8_t const* green,
                std::uint8_t const* blue)
{
    for (int i = 0; i < count; ++i) {
        unsigned char* p = pixels + 4 * static_cast<std::size_t>(i);
        p[0] = red[p[0]];
        p[1] = green[p[1]];
        p[2] = blue[p[2]];
    }
}

void mapPixels(unsigned char* pixels, int count, std::uint8_t const* red, std::uint8_t const* green,
               std::uint8_t const* blue, std::uint8_t const* alpha)
{
    for (int i = 0; i < count; ++i) {
        unsigned char* p = pixels + 4 * static_cast<std::size_t>(i);
        p[0] = red[p[0]];
        p[1] = green[p[1]];
        p[2] = blue[p[2]];
        p[3] = alpha[p[3]];
    }
}

void checkRowBuffer(Vell::DataBuffer const& row, int bytes)
{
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
