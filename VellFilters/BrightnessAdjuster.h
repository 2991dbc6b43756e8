// Brightness: a clamped offset per colour channel and one for all channels.
#ifndef VELLFILTERS_BRIGHTNESSADJUSTER_H
#define VELLFILTERS_BRIGHTNESSADJUSTER_H

#include "VellFilters/ColorAdjustInterface.h"
#include "VellFilters/CurveTables.h"

#include <cstdint>

namespace VellFilters {

// A colour channel c becomes clamp(c + offset[c] + offset[all]); a gray level takes the offset
// of all channels alone.
class BrightnessAdjuster : public ColorAdjustInterface {
public:
    enum Channel : std::int32_t {
        kRed = 0,
        kGreen = 1,
        kBlue = 2,
        kAll = 3
    };

    BrightnessAdjuster();
    ~BrightnessAdjuster() override;

    void adjustColor(Vell::ImagePixel in, Vell::ImagePixel& out) const override;
    void adjustColors(int count, Vell::RgbColor* colours) const override;
    void adjustColors(int count, unsigned char* levels) const override;
    bool hasAdjustment() const override;
    ColorAdjustInterface* clone() const override;

    // Channels outside 0..3 are ignored.
    void setBrightness(Channel channel, int offset);
    // 0 for a channel outside 0..3.
    int brightness(Channel channel) const;

private:
    CurveTables curve() const;

    std::int32_t mOffsets[4];
    // Red, green, blue and gray, rebuilt by every setBrightness.
    std::uint8_t mTables[4][256];
};

} // namespace VellFilters

#endif
