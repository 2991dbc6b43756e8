// Adjusters with input levels and a colour-channel selector, over one 256-entry tone table.
#ifndef INTERNALFILTERS_TONALADJUSTINTERFACE_H
#define INTERNALFILTERS_TONALADJUSTINTERFACE_H

#include "VellFilters/ColorAdjustInterface.h"

#include <cstdint>

namespace InternalFilters {

class TonalAdjustInterface : public VellFilters::ColorAdjustInterface {
public:
    // The colour channel the table maps; gray levels always go through it.
    enum Channel : std::int32_t {
        kRed = 0,
        kGreen = 1,
        kBlue = 2,
        kAll = 3
    };

    ~TonalAdjustInterface() override;

    // Stores the input levels and rebuilds the table.
    virtual void setLevels(int low, int high) = 0;
    virtual void getLevels(int& low, int& high) = 0;
    virtual void setRgbChannel(Channel channel) = 0;
    virtual Channel rgbChannel() const = 0;

protected:
    TonalAdjustInterface() = default;
    TonalAdjustInterface(TonalAdjustInterface const&) = default;
    TonalAdjustInterface& operator=(TonalAdjustInterface const&) = default;
};

// What the gamma, linear and user-table adjusters share: levels, the channel selector, the table
// and how the table is applied. Each subclass builds the table in setupTable().
class TonalTableAdjuster : public TonalAdjustInterface {
public:
    ~TonalTableAdjuster() override;

    void adjustColor(Vell::ImagePixel in, Vell::ImagePixel& out) const override;
    // By the selector: 0, 1 or 2 maps that channel alone, 3 all three, any other value none.
    void adjustColors(int count, Vell::RgbColor* colours) const override;
    void adjustColors(int count, unsigned char* levels) const override;

    void setLevels(int low, int high) override;
    void getLevels(int& low, int& high) override;
    void setRgbChannel(Channel channel) override;
    Channel rgbChannel() const override;

    virtual void setupTable() = 0;
    // Table entry i; 0 for i outside 0..255.
    int functionValue(int i) const;

protected:
    TonalTableAdjuster();
    TonalTableAdjuster(TonalTableAdjuster const&) = default;
    TonalTableAdjuster& operator=(TonalTableAdjuster const&) = default;

    // Levels other than 0 and 255.
    bool levelsAdjusted() const;

    Channel mChannel;
    std::int32_t mLow;
    std::int32_t mHigh;
    std::uint8_t mTable[256];
};

} // namespace InternalFilters

#endif
