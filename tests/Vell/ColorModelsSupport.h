/*
 * Supplies what the colour model tests share: a factory that turns a model code into its default
 * model, a minimal filter for trying out connections, and helpers that write and read pixel
 * contents. The pixelOf functions fill a pixel from bytes, 16-bit words or floats, and wordAt,
 * word32At and floatAt read samples back by index. None of the pixel helpers checks bounds, so
 * lists and indexes must fit the pixel type.
 */
#ifndef VELL_TESTS_VELL_COLORMODELSSUPPORT_H
#define VELL_TESTS_VELL_COLORMODELSSUPPORT_H

#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel10.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"
#include "Vell/RgbModel5b.h"
#include "Vell/RgbPaletteModel.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace VellTest {

// The default model of each model type code (0 is a plain 8-bit model).
inline std::unique_ptr<Vell::DataModel> defaultModel(int type)
{
    using namespace Vell;
    switch (type) {
    case 1:
        return std::make_unique<RgbModel>();
    case 2:
        return std::make_unique<RgbPaletteModel>(256);
    case 3:
        return std::make_unique<RgbGrayModel>();
    case 4:
        return std::make_unique<BitonalModel>();
    case 5:
        return std::make_unique<RgbModel5b>();
    case 6:
        return std::make_unique<RgbModel10>();
    case 7:
        return std::make_unique<RgbModel16i>();
    case 8:
        return std::make_unique<RgbModel16f>();
    case 9:
        return std::make_unique<RgbModel32f>();
    case 10:
        return std::make_unique<RgbGrayModel16i>();
    case 11:
        return std::make_unique<RgbGrayModel16f>();
    case 12:
        return std::make_unique<RgbGrayModel32f>();
    // Code 0 and any unlisted code end up here.
    default:
        return std::make_unique<DataModel>(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits8, 8);
    }
}

// A filter that only connects inputs, as a consumer of rows would.
class Sink : public Vell::ImageFilter {
public:
    // Both overrides hand straight on to input 0, so they need a connected input.
    void getNextRow(Vell::DataBuffer& row) override { input(0)->getNextRow(row); }
    int rowsRemaining() override { return input(0)->rowsRemaining(); }
};

// A pixel of the given type holding the given bytes.
inline Vell::ImagePixel pixelOf(Vell::DataModelAttributes::PixelType type, std::initializer_list<unsigned char> bytes)
{
    // Bytes past the end of the list keep whatever the pixel's constructor gave them.
    Vell::ImagePixel pixel(type);
    int i = 0;
    for (unsigned char b : bytes)
        pixel.data()[i++] = b;
    return pixel;
}

// Words are stored low byte first on any host, so 0x1234 becomes 0x34, 0x12.
inline Vell::ImagePixel pixelOfWords(Vell::DataModelAttributes::PixelType type, std::initializer_list<std::uint16_t> words)
{
    Vell::ImagePixel pixel(type);
    int i = 0;
    for (std::uint16_t w : words) {
        pixel.data()[i++] = static_cast<unsigned char>(w);
        pixel.data()[i++] = static_cast<unsigned char>(w >> 8);
    }
    return pixel;
}

inline Vell::ImagePixel pixelOfFloats(Vell::DataModelAttributes::PixelType type, std::initializer_list<float> floats)
{
    Vell::ImagePixel pixel(type);
    int i = 0;
    for (float f : floats) {
        // The bytes are copied in the host's own order, and floatAt reads them the same way.
        std::memcpy(pixel.data() + i, &f, 4);
        i += 4;
    }
    return pixel;
}

// The index counts 16-bit samples, so index 1 reads bytes 2 and 3.
inline std::uint16_t wordAt(Vell::ImagePixel const& pixel, int index)
{
    return static_cast<std::uint16_t>(pixel.data()[2 * index] | pixel.data()[2 * index + 1] << 8);
}

inline std::uint32_t word32At(Vell::ImagePixel const& pixel, int index)
{
    unsigned char const* p = pixel.data() + 4 * index;
    // The top byte is made unsigned before shifting, as a value of 0x80 or more would not fit a
    // signed int after a shift by 24.
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

inline float floatAt(Vell::ImagePixel const& pixel, int index)
{
    float f;
    std::memcpy(&f, pixel.data() + 4 * index, 4);
    return f;
}

} // namespace VellTest

#endif
