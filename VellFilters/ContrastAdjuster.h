// Contrast: a line through mid-gray whose steepness follows a contrast angle, per channel.
#ifndef VELLFILTERS_CONTRASTADJUSTER_H
#define VELLFILTERS_CONTRASTADJUSTER_H

#include "VellFilters/ColorAdjustInterface.h"
#include "VellFilters/CurveTables.h"

#include <cstdint>

namespace VellFilters {

// Contrast c in -100..100 turns the 45-degree identity line about mid-gray by 45 c / 100 degrees:
// 100 is a hard threshold at 127.5, -100 flat mid-gray. The all-channel contrast, when set, wins
// over the three colour channels; gray levels follow only the all-channel contrast.
class ContrastAdjuster : public ColorAdjustInterface {
public:
    enum Channel : std::int32_t {
        kRed = 0,
        kGreen = 1,
        kBlue = 2,
        kAll = 3
    };

    ContrastAdjuster();
    ~ContrastAdjuster() override;

    void adjustColor(Vell::ImagePixel in, Vell::ImagePixel& out) const override;
    void adjustColors(int count, Vell::RgbColor* colours) const override;
    void adjustColors(int count, unsigned char* levels) const override;
    bool hasAdjustment() const override;
    ColorAdjustInterface* clone() const override;

    // Channels outside 0..3 are ignored; 0 switches the channel off, NaN counts as set.
    void setContrast(Channel channel, double const& contrast);
    double contrast(Channel channel) const;
    // Builds the channel's table for the contrast; returns whether the channel is active.
    bool setupTable(Channel channel, double const& contrast);

private:
    CurveTables curve() const;

    double mContrast[4];
    std::uint8_t mTables[4][256];
    bool mActive[4];
};

} // namespace VellFilters

#endif
