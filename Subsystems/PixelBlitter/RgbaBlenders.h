#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_RGBABLENDERS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_RGBABLENDERS_H

#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstdint>

// Blenders lay 32-bit RGBA source pixels over their destination with a fixed opacity c
// (limited to 0..255): each colour byte becomes A[source] + B[destination], limited to 255,
// with A[i] = i * c / 255 and B[i] = i * (255 - c) / 255 rounded, tables built once. The
// destination's alpha byte is left as it is. The transparent forms skip source pixels whose
// alpha byte is 0, whatever key they were given.

namespace PixelBlit {

struct BlendTables {
    explicit BlendTables(int opacity);
    std::uint8_t source[256];
    std::uint8_t destination[256];
};

// The write rule of the blenders.
struct BlendPixel {
    static constexpr bool kBlock = false;
    BlendTables tables;
    bool skipClear;

    void operator()(unsigned char* d, unsigned char const* s) const
    {
        if (skipClear && s[3] == 0)
            return;
        for (int b = 0; b < 3; ++b) {
            int const sum = tables.source[s[b]] + tables.destination[d[b]];
            d[b] = static_cast<unsigned char>(sum > 255 ? 255 : sum);
        }
    }
};

} // namespace PixelBlit

class RgbaBlender : public Vell::PixelCopier {
public:
    explicit RgbaBlender(int opacity);
    ~RgbaBlender() override;
    void copy(unsigned char* destination, int destinationIndex, unsigned char* source, int sourceIndex,
              int count) override;
    // Blends the pixel's colour (bytes 0 to 2) into count pixels; its alpha plays no part.
    void draw(unsigned char* destination, int index, Vell::ImagePixel pixel, int count) override;
    PixelBlit::BlendPixel const& rule() const { return mBlend; }

protected:
    RgbaBlender(int opacity, bool skipClear);

private:
    PixelBlit::BlendPixel mBlend;
};

class RgbaTransparentBlender : public RgbaBlender {
public:
    RgbaTransparentBlender(int opacity, Vell::ImagePixel key);
    ~RgbaTransparentBlender() override;
};

// Progression 0 forward; any other reverses within the window: dst[index + count - 1 - k] is
// blended with src[sourceIndex + k].
class RgbaBlendRowSplitter
    : public PixelBlit::RowSplitterT<std::uint32_t, PixelBlit::BlendPixel, PixelBlit::Reversal::kWithinWindow> {
public:
    RgbaBlendRowSplitter(Vell::RowSplitter::Progression progression, int opacity);
    ~RgbaBlendRowSplitter() override;

protected:
    RgbaBlendRowSplitter(Vell::RowSplitter::Progression progression, int opacity, bool skipClear);
};

class RgbaTransparentBlendRowSplitter : public RgbaBlendRowSplitter {
public:
    RgbaTransparentBlendRowSplitter(Vell::RowSplitter::Progression progression, int opacity, Vell::ImagePixel key);
    ~RgbaTransparentBlendRowSplitter() override;
};

#endif
