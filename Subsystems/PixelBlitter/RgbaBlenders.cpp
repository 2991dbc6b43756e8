/*
 * Mixes 32-bit pixels into a destination at a fixed opacity. The opacity is turned once into two
 * lookup tables, one share for the source and one for the destination, which the copier and the
 * row splitter carry inside their write rule. Copies go through moveRun with that rule, while draw
 * applies the tables itself.
 */
#include "Subsystems/PixelBlitter/RgbaBlenders.h"

namespace PixelBlit {

BlendTables::BlendTables(int opacity)
{
    int const c = opacity < 0 ? 0 : (opacity > 255 ? 255 : opacity);
    // i * share / 255 rounded to nearest; the exact quotient is never a half.
    for (int i = 0; i < 256; ++i) {
        // Adding 255, half of 510, does the rounding: at opacity 128 a byte of 200 gives 51455 /
        // 510 = 100. A source share is at most c and a destination share at most 255 - c.
        source[i] = static_cast<std::uint8_t>((2 * i * c + 255) / 510);
        destination[i] = static_cast<std::uint8_t>((2 * i * (255 - c) + 255) / 510);
    }
}

} // namespace PixelBlit

RgbaBlender::RgbaBlender(int opacity) : RgbaBlender(opacity, false) {}

RgbaBlender::RgbaBlender(int opacity, bool skipClear) : mBlend{PixelBlit::BlendTables(opacity), skipClear} {}

RgbaBlender::~RgbaBlender() = default;

void RgbaBlender::copy(unsigned char* destination, int destinationIndex, unsigned char* source, int sourceIndex,
                       int count)
{
    PixelBlit::moveRun<4>(destination + PixelBlit::at(destinationIndex, 4), 1, source + PixelBlit::at(sourceIndex, 4),
                          1, count, mBlend);
}

void RgbaBlender::draw(unsigned char* destination, int index, Vell::ImagePixel pixel, int count)
{
    if (count <= 0)
        return;
    // The colour is constant over the run, so its shares are looked up once. At opacity 128,
    // colour 200 over 50 gives 100 + 25 = 125. The fourth byte of each destination pixel is left
    // alone.
    int colour[3];
    for (int b = 0; b < 3; ++b)
        colour[b] = mBlend.tables.source[pixel.data()[b]];
    unsigned char* d = destination + PixelBlit::at(index, 4);
    for (int k = 0; k < count; ++k, d += 4) {
        for (int b = 0; b < 3; ++b) {
            int const sum = colour[b] + mBlend.tables.destination[d[b]];
            d[b] = static_cast<unsigned char>(sum > 255 ? 255 : sum);
        }
    }
}

// The pixel argument has no effect; only the skipClear flag differs from the plain blender.
RgbaTransparentBlender::RgbaTransparentBlender(int opacity, Vell::ImagePixel) : RgbaBlender(opacity, true) {}

RgbaTransparentBlender::~RgbaTransparentBlender() = default;

RgbaBlendRowSplitter::RgbaBlendRowSplitter(Vell::RowSplitter::Progression progression, int opacity)
    : RgbaBlendRowSplitter(progression, opacity, false)
{
}

RgbaBlendRowSplitter::RgbaBlendRowSplitter(Vell::RowSplitter::Progression progression, int opacity, bool skipClear)
    : PixelBlit::RowSplitterT<std::uint32_t, PixelBlit::BlendPixel, PixelBlit::Reversal::kWithinWindow>(
          progression, PixelBlit::BlendPixel{PixelBlit::BlendTables(opacity), skipClear})
{
}

RgbaBlendRowSplitter::~RgbaBlendRowSplitter() = default;

RgbaTransparentBlendRowSplitter::RgbaTransparentBlendRowSplitter(Vell::RowSplitter::Progression progression,
                                                                 int opacity, Vell::ImagePixel)
    : RgbaBlendRowSplitter(progression, opacity, true)
{
}

RgbaTransparentBlendRowSplitter::~RgbaTransparentBlendRowSplitter() = default;
