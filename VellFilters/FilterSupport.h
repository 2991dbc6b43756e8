// Sample tables, row buffers and span walks that the tone, table and pixel filters share.
#ifndef VELLFILTERS_FILTERSUPPORT_H
#define VELLFILTERS_FILTERSUPPORT_H

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RowProviderInterface.h"

#include <algorithm>
#include <cstdint>

namespace VellFilters {

// ---- Samples ------------------------------------------------------------------------------------

// Entry i is i.
std::uint8_t const* identityTable();

// A computed sample as a byte: NaN gives 0, anything else is saturated to 0..255 and rounded to
// nearest, ties to even.
std::uint8_t saturatedRint(double value);

// The gray level of a colour: rint(0.299 r + 0.5 + 0.587 g + 0.114 b) in double precision, summed
// in that order, at most 255.
std::uint8_t grayLevel(unsigned red, unsigned green, unsigned blue);

// count bytes in place through a 256-entry table.
void mapSamples(unsigned char* samples, int count, std::uint8_t const* table);
// count 32-bit RGBA pixels in place: red, green and blue through their tables, alpha kept.
void mapColours(unsigned char* pixels, int count, std::uint8_t const* red, std::uint8_t const* green,
                std::uint8_t const* blue);
// The same with the alpha byte through a table of its own.
void mapPixels(unsigned char* pixels, int count, std::uint8_t const* red, std::uint8_t const* green,
               std::uint8_t const* blue, std::uint8_t const* alpha);

// ---- Rows ---------------------------------------------------------------------------------------

// The model type of `model` when its pixel size is the one that type's rows are read with (32
// bits for RGB, 8 for gray and palette, 1 for bitonal); else the plain data type (0). A model
// that claims a type with another pixel size is never read as that type.
Vell::DataModelAttributes::DataModelType rowKind(Vell::DataModel const& model);

// Throws ImageFilterException (kInvalidInput) when `row` cannot hold `bytes`: a caller's buffer
// is never written past its end.
void checkRowBuffer(Vell::DataBuffer const& row, int bytes);

// Bytes a buffer needs for one row of `input`: what it reports, or more when that is too little
// for its width in its own layout.
int inputRowBytes(Vell::RowProviderInterface const& input);

// Reads the next row of `input` straight into the caller's `row` after checking that the row can
// hold both the input's row and `ownBytes`.
void pullRowInto(Vell::RowProviderInterface& input, Vell::DataBuffer& row, int ownBytes);

// Calls visit(x, length) for each span of the current row of `source`, cut to 0..width - 1; spans
// that miss the row and spans getNextSpan refuses are skipped. No more spans are asked for than a
// row of `width` pixels can hold, so a source that reports endless spans cannot stall a row.
template <class Visit>
void forEachSpan(Vell::RowProviderInterface& source, int width, Visit&& visit)
{
    if (width <= 0)
        return;
    int const count = std::min(source.numSpans(), width + 1);
    for (int i = 0; i < count; ++i) {
        int x = 0;
        int length = 0;
        if (!source.getNextSpan(x, length))
            continue;
        std::int64_t const begin = std::max<std::int64_t>(x, 0);
        std::int64_t const end = std::min<std::int64_t>(static_cast<std::int64_t>(x) + length, width);
        if (end > begin)
            visit(static_cast<int>(begin), static_cast<int>(end - begin));
    }
}

} // namespace VellFilters

#endif
