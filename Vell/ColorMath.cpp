/*
 * Fills one shared table for all 65536 half patterns on the first call; later calls only return
 * it.
 */
#include "Vell/ColorMath.h"

namespace Vell {
namespace ColorMath {

namespace {

struct HalfToByte {
    HalfToByte()
    {
        // Negatives and NaN become 0, +infinity 255.
        for (unsigned h = 0; h < 65536; ++h)
            bytes[h] = saturatedByte(static_cast<double>(halfToFloat(static_cast<std::uint16_t>(h))) * 255.0);
    }
    std::uint8_t bytes[65536];
};

} // namespace

std::uint8_t const* halfToByteTable()
{
    static HalfToByte const table;
    return table.bytes;
}

} // namespace ColorMath
} // namespace Vell
