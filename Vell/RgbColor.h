#ifndef VELL_RGBCOLOR_H
#define VELL_RGBCOLOR_H

#include <cstdint>

namespace Vell {

// A four-byte colour: red, green and blue in bytes 0 to 2, alpha in byte 3 (255 opaque,
// 0 transparent). As one little-endian word it reads alpha << 24 | blue << 16 | green << 8 | red.
class RgbColor {
public:
    // Leaves the four bytes unset: arrays are built this way and then filled.
    RgbColor() = default;
    RgbColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
        : mBytes{red, green, blue, alpha}
    {
    }
    // From the little-endian word form, whatever the host's byte order.
    static RgbColor fromWord(std::uint32_t word)
    {
        return RgbColor(static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                        static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24));
    }

    std::uint32_t word() const
    {
        return static_cast<std::uint32_t>(mBytes[0]) | static_cast<std::uint32_t>(mBytes[1]) << 8 |
               static_cast<std::uint32_t>(mBytes[2]) << 16 | static_cast<std::uint32_t>(mBytes[3]) << 24;
    }

    std::uint8_t red() const { return mBytes[0]; }
    std::uint8_t green() const { return mBytes[1]; }
    std::uint8_t blue() const { return mBytes[2]; }
    std::uint8_t alpha() const { return mBytes[3]; }
    void setRed(std::uint8_t value) { mBytes[0] = value; }
    void setGreen(std::uint8_t value) { mBytes[1] = value; }
    void setBlue(std::uint8_t value) { mBytes[2] = value; }
    void setAlpha(std::uint8_t value) { mBytes[3] = value; }

    // The four bytes in memory order.
    std::uint8_t* bytes() { return mBytes; }
    std::uint8_t const* bytes() const { return mBytes; }

    bool operator==(RgbColor const& other) const { return word() == other.word(); }
    bool operator!=(RgbColor const& other) const { return !(*this == other); }

private:
    std::uint8_t mBytes[4];
};

static_assert(sizeof(RgbColor) == 4, "an RgbColor is four bytes");

} // namespace Vell

#endif
