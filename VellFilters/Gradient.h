// Rows whose colours run through key colours placed between positions 0 and 1: the base of the
// linear and rectangular gradients.
#ifndef VELLFILTERS_GRADIENT_H
#define VELLFILTERS_GRADIENT_H

#include "VellFilters/GradientInterpolator.h"

#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/RgbColor.h"
#include "Vell/RowProviderInterface.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VellFilters {

// A row source (not a filter) of 8-bit gray or 32-bit RGB rows. Between two key colours each
// band runs as a + (b - a + 1) f, the fraction lost to rounding carried to the next pixel of the
// row; RGB pixels are opaque. In HSV the hue turns down (kHsvHueDown) or up (kHsvHueUp) from one
// key to the next, a full turn between equal hues; a key without hue (a gray) takes the other
// key's hue. A gradient over any other model, or of an unknown colour space, is invalid and
// produces nothing.
class Gradient : public Vell::RowProviderInterface {
public:
    enum EColorSpace : std::int32_t {
        kRgb = 0,
        kHsvHueDown = 1,
        kHsvHueUp = 2
    };

    // Hue in degrees 0 to 359, kNoHue for a gray; saturation and value 0 to 255.
    struct SHsvColor {
        std::uint16_t hue;
        std::uint8_t saturation;
        std::uint8_t value;
    };
    static constexpr std::uint16_t kNoHue = 500;

    // Fewer than two colours, or none given, mean opaque white to opaque black. The key colours
    // sit at equal steps from 0 to 1.
    Gradient(Vell::Size const& size, Vell::DataModel const* model, Gradient::EColorSpace space, int count,
             Vell::RgbColor const* colours);
    ~Gradient() override;

    Gradient(Gradient const&) = delete;
    Gradient& operator=(Gradient const&) = delete;

    // Places the key colours at `positions` (the first taken as 0, the last as 1). Ignored unless
    // the count is the number of key colours and the positions increase.
    void setTransitionTable(int count, double const* positions);

    int rowsRemaining() override;
    Vell::Size size() const override;
    Vell::DataModel const* dataModel() const override;
    bool hasSpanInfo() const override;
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override;
    int numSpans() override;
    int bytesPerRow() const override;
    bool isValid() const override;

    // Byte 0 red, 1 green, 2 blue. Hue rounded to nearest, ties to even, 360 kept.
    static void RgbToHsv(Vell::RgbColor const& colour, SHsvColor& hsv);
    // Bytes 0 to 2 from the HSV colour, alpha 255; a saturation of 0 sets the three bytes to the
    // value and keeps alpha.
    static void HsvToRgb(SHsvColor const& hsv, Vell::RgbColor& colour);

protected:
    enum Carry {
        kCarryByte0 = 0,
        kCarryByte1 = 1,
        kCarryByte2 = 2,
        kCarryHue = 3,
        kCarrySaturation = 4,
        kCarryValue = 5
    };

    // Band lookups at position p; each uses and updates its band's carry.
    unsigned char getRgbPixelColor(GradientInterpolator::EColorBand band, double const& p);
    std::uint16_t getHsvPixelHue(double const& p);
    unsigned char getHsvPixelSaturation(double const& p);
    unsigned char getHsvPixelValue(double const& p);
    // The colour at p in the gradient's space, opaque.
    void getPixelColor(double const& p, Vell::RgbColor& colour);

    void resetCarries();
    // False when nothing may be written: invalid, no rows left, or a buffer shorter than a row.
    bool rowWanted(Vell::DataBuffer const& row);
    // Counts a delivered row.
    void rowDone();
    bool gray() const { return mGray; }
    std::int32_t width() const { return mWidth; }
    std::int32_t height() const { return mHeight; }

private:
    enum Place {
        kFirstKey,
        kLastKey,
        kBetween
    };
    // Where the band's position (after the interpolator, clamped to 0..1) falls: on the first or
    // the last key colour, or between keys `segment` and `segment` + 1 at `fraction`.
    Place locate(GradientInterpolator::EColorBand band, double const& p, int& segment, double& fraction);
    // a + (b - a + 1) f plus the carry, as a byte; the carry keeps what rounding lost.
    unsigned char blend(Carry carry, int a, int b, double fraction);
    // A band's value at p: key(i) on a key colour, between(i, fraction) between keys i and i + 1.
    template <class Key, class Between>
    auto lookup(GradientInterpolator::EColorBand band, double const& p, Key key, Between between);

    std::int32_t mRowsRemaining;
    std::int32_t mWidth;
    std::int32_t mHeight;
    std::unique_ptr<Vell::DataModel> mModel;
    std::int32_t mBytesPerRow;
    EColorSpace mSpace;
    GradientInterpolator mInterpolator;
    std::vector<Vell::RgbColor> mColours;
    std::vector<SHsvColor> mHsv;
    std::vector<double> mPositions;
    double mCarries[6];
    bool mValid;
    bool mGray;
};

} // namespace VellFilters

#endif
