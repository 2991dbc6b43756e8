// Rows whose colours run through key colours placed between positions 0 and 1: the base of the
// linear and rectangular gradients.
#include "VellFilters/Gradient.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/DataBuffer.h"

#include <algorithm>
#include <cmath>

namespace VellFilters {

namespace {

using DMA = Vell::DataModelAttributes;

// Rounded to nearest, ties to even.
double rint(double v) { return std::nearbyint(v); }

unsigned char roundByte(double v) { return static_cast<unsigned char>(std::clamp(rint(v * 255.0), 0.0, 255.0)); }

} // namespace

// Each early return leaves mValid false, which makes rowWanted refuse every row; the key colours
// and positions are then still empty, so the band lookups must not be used. Negative sizes count
// as 0.
Gradient::Gradient(Vell::Size const& size, Vell::DataModel const* model, Gradient::EColorSpace space, int count,
                   Vell::RgbColor const* colours)
    : mRowsRemaining(std::max(size.height, 0)), mWidth(std::max(size.width, 0)), mHeight(std::max(size.height, 0)),
      mBytesPerRow(0), mSpace(space), mCarries{}, mValid(false), mGray(false)
{
    if (model == nullptr)
        return;
    mModel.reset(model->clone());
    DMA::DataModelType const kind = rowKind(*mModel);
    if ((kind != DMA::kRgbModel && kind != DMA::kRgbGrayModel) || space < kRgb || space > kHsvHueUp)
        return;
    mGray = kind == DMA::kRgbGrayModel;
    mBytesPerRow = Vell::DataModel::bytesPerRow(mWidth, mModel->bitsPerPixel());
    if (count < 2 || colours == nullptr)
        mColours = {Vell::RgbColor(255, 255, 255, 255), Vell::RgbColor(0, 0, 0, 255)};
    else
        mColours.assign(colours, colours + count);
    std::size_t const n = mColours.size();
    // mHsv stays empty in kRgb, so the HSV lookups are usable only in the two hue spaces.
    if (space != kRgb) {
        mHsv.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            RgbToHsv(mColours[i], mHsv[i]);
    }
    mPositions.resize(n);
    // At least two colours are present here, so the divisor is at least 1. Summed steps can miss 1
    // by rounding, as ten steps of 0.1 do, so the last position is set exactly.
    double const step = 1.0 / static_cast<double>(n - 1);
    mPositions[0] = 0.0;
    for (std::size_t i = 1; i < n; ++i)
        mPositions[i] = mPositions[i - 1] + step;
    mPositions[n - 1] = 1.0;
    mValid = true;
}

Gradient::~Gradient() = default;

// Works on a copy and moves it in only after the checks, so a refused table leaves the current
// positions as they were.
void Gradient::setTransitionTable(int count, double const* positions)
{
    if (positions == nullptr || count < 2 || static_cast<std::size_t>(count) != mPositions.size())
        return;
    std::vector<double> table(positions, positions + count);
    // The ends are forced before the order is checked: 0.2, 0.5, 0.9 becomes 0, 0.5, 1, while an
    // inner position outside 0 to 1, or an inner NaN, gets the whole table refused.
    table.front() = 0.0;
    table.back() = 1.0;
    // Keys at equal or falling positions would leave a segment of no width.
    for (int i = 1; i < count; ++i)
        if (!(table[static_cast<std::size_t>(i)] > table[static_cast<std::size_t>(i) - 1]))
            return;
    mPositions = std::move(table);
}

int Gradient::rowsRemaining() { return mRowsRemaining; }

Vell::Size Gradient::size() const { return Vell::Size(mWidth, mHeight); }

Vell::DataModel const* Gradient::dataModel() const { return mModel.get(); }

bool Gradient::hasSpanInfo() const { return false; }

bool Gradient::getNextSpan(int& start, int& length)
{
    start = 0;
    length = mWidth;
    return false;
}

void Gradient::restartSpans() {}

int Gradient::numSpans() { return 0; }

int Gradient::bytesPerRow() const { return mBytesPerRow; }

bool Gradient::isValid() const { return mValid; }

// blend and getHsvPixelHue leave remainders here for the next pixel; without zeroing them between
// rows, one row's rounding would shift the start of the next.
void Gradient::resetCarries() { std::fill(std::begin(mCarries), std::end(mCarries), 0.0); }

bool Gradient::rowWanted(Vell::DataBuffer const& row)
{
    return mValid && mRowsRemaining > 0 && row.numBytes() >= mBytesPerRow && row.dataPtr() != nullptr;
}

// Does not stop at 0, so call it once per row and only after rowWanted returned true.
void Gradient::rowDone() { --mRowsRemaining; }

// The segment and fraction mean something only with kBetween. With keys at 0, 0.5 and 1, position
// 0.75 gives segment 1 and fraction 0.5, while 0.5 itself gives segment 0 and fraction 1, so an
// inner key is blended as the end of the segment below it.
Gradient::Place Gradient::locate(GradientInterpolator::EColorBand band, double const& p, int& segment,
                                 double& fraction)
{
    double const at = mInterpolator.interpolate(band, p);
    if (!(at > 0.0))
        return kFirstKey;
    if (at >= 1.0)
        return kLastKey;
    int const last = static_cast<int>(mPositions.size()) - 1;
    for (segment = 0; segment < last; ++segment) {
        double const low = mPositions[static_cast<std::size_t>(segment)];
        double const high = mPositions[static_cast<std::size_t>(segment) + 1];
        if (low < at && at <= high) {
            fraction = (at - low) / (high - low);
            return kBetween;
        }
    }
    return kLastKey;
}

// Rounds upward, so the carry lies between -1 and 0 and pulls the next pixel down. From 10 to 20
// at 0.5 with no carry, v is 15.5, the byte 16 and the carry -0.5; at 0.6 next, v is 16.1, the
// byte 17 and the carry -0.9.
unsigned char Gradient::blend(Carry carry, int a, int b, double fraction)
{
    double const v = std::clamp(a + (b - a + 1) * fraction + mCarries[carry], 0.0, 255.0);
    double const r = std::min(rint(v + 0.5), 255.0);
    mCarries[carry] = v - r;
    return static_cast<unsigned char>(r);
}

// On the first or last key the value is returned as it is and no carry is used or changed. Both
// callables must return the same type, since they feed one deduced return type.
template <class Key, class Between>
auto Gradient::lookup(GradientInterpolator::EColorBand band, double const& p, Key key, Between between)
{
    int segment = 0;
    double fraction = 0.0;
    switch (locate(band, p, segment, fraction)) {
    case kFirstKey:
        return key(0);
    case kLastKey:
        return key(mColours.size() - 1);
    case kBetween:
        break;
    }
    return between(static_cast<std::size_t>(segment), fraction);
}

unsigned char Gradient::getRgbPixelColor(GradientInterpolator::EColorBand band, double const& p)
{
    int const byte = band <= GradientInterpolator::kRed ? 0 : std::min<int>(band, GradientInterpolator::kBlue) - 1;
    auto const key = [&](std::size_t i) { return mColours[i].bytes()[byte]; };
    return lookup(band, p, key, [&](std::size_t i, double fraction) {
        return blend(static_cast<Carry>(kCarryByte0 + byte), key(i), key(i + 1), fraction);
    });
}

// On a gray first or last key this returns kNoHue itself; the saturation at the same p is then 0,
// so HsvToRgb does not use the hue.
std::uint16_t Gradient::getHsvPixelHue(double const& p)
{
    auto const key = [&](std::size_t i) { return mHsv[i].hue; };
    return lookup(GradientInterpolator::kHue, p, key, [&](std::size_t i, double fraction) {
        double h0 = key(i);
        double h1 = key(i + 1);
        double d = 0.0;
        if (h0 == kNoHue && h1 == kNoHue) {
            h0 = h1 = 0.0;
        } else if (h0 == kNoHue || h1 == kNoHue) {
            // A gray end keeps the colour's hue all the way.
            h0 = h1 = std::min(h0, h1);
        } else {
            // Going down from 30 to 350, the difference of 320 becomes -40, so the hue passes
            // through 0; going up from 350 to 30, -320 becomes 40.
            d = h1 - h0;
            if (mSpace == kHsvHueDown && d >= 0.0)
                d = h1 - 360.0 - h0;
            else if (mSpace == kHsvHueUp && d <= 0.0)
                d = h1 + 360.0 - h0;
        }
        double h = h0 + d * fraction + mCarries[kCarryHue];
        if (h < 0.0)
            h += 360.0;
        else if (h >= 360.0)
            h -= 360.0;
        // Can give 360, which HsvToRgb reads as 0.
        double const r = rint(h + 0.5);
        mCarries[kCarryHue] = h - r;
        return static_cast<std::uint16_t>(r);
    });
}

unsigned char Gradient::getHsvPixelSaturation(double const& p)
{
    auto const key = [&](std::size_t i) { return mHsv[i].saturation; };
    return lookup(GradientInterpolator::kSaturation, p, key, [&](std::size_t i, double fraction) {
        return blend(kCarrySaturation, key(i), key(i + 1), fraction);
    });
}

unsigned char Gradient::getHsvPixelValue(double const& p)
{
    auto const key = [&](std::size_t i) { return mHsv[i].value; };
    return lookup(GradientInterpolator::kValue, p, key,
                  [&](std::size_t i, double fraction) { return blend(kCarryValue, key(i), key(i + 1), fraction); });
}

void Gradient::getPixelColor(double const& p, Vell::RgbColor& colour)
{
    if (mSpace == kRgb) {
        // The order in which the arguments are evaluated does not matter, because each band has
        // its own carry.
        colour = Vell::RgbColor(getRgbPixelColor(GradientInterpolator::kRed, p),
                                getRgbPixelColor(GradientInterpolator::kGreen, p),
                                getRgbPixelColor(GradientInterpolator::kBlue, p), 255);
        return;
    }
    SHsvColor hsv;
    hsv.hue = getHsvPixelHue(p);
    hsv.saturation = getHsvPixelSaturation(p);
    hsv.value = getHsvPixelValue(p);
    HsvToRgb(hsv, colour);
    // Needed because HsvToRgb leaves alpha alone when the saturation is 0.
    colour.setAlpha(255);
}

void Gradient::RgbToHsv(Vell::RgbColor const& colour, SHsvColor& hsv)
{
    int const red = colour.red(), green = colour.green(), blue = colour.blue();
    int const high = std::max({red, green, blue});
    int const low = std::min({red, green, blue});
    hsv.value = static_cast<std::uint8_t>(high);
    hsv.saturation = static_cast<std::uint8_t>(high == 0 ? 0 : (high - low) * 255 / high);
    // The saturation is 0 only when all three channels are equal, since a difference of 1 still
    // gives at least 255 / 255 = 1; delta below is therefore not 0.
    if (hsv.saturation == 0) {
        hsv.hue = kNoHue;
        return;
    }
    double const delta = high - low;
    double h;
    if (red == high)
        h = (green - blue) / delta;
    else if (green == high)
        h = (blue - red) / delta + 2.0;
    else
        h = (red - green) / delta + 4.0;
    h *= 60.0;
    if (h < 0.0)
        h += 360.0;
    hsv.hue = static_cast<std::uint16_t>(rint(h));
}

void Gradient::HsvToRgb(SHsvColor const& hsv, Vell::RgbColor& colour)
{
    if (hsv.saturation == 0) {
        colour.setRed(hsv.value);
        colour.setGreen(hsv.value);
        colour.setBlue(hsv.value);
        return;
    }
    // For hue 90 at full saturation and value, the sector is 1 and f is 0.5, so p is 0, q is 0.5
    // and the colour (128, 255, 0). A kNoHue with a saturation above 0 falls in sector 8 and comes
    // out black.
    double const hue = hsv.hue == 360 ? 0.0 : hsv.hue;
    double const sector = std::floor(hue / 60.0);
    int const i = static_cast<int>(sector);
    double const f = hue / 60.0 - sector;
    double const v = hsv.value / 255.0;
    double const s = hsv.saturation / 255.0;
    double const p = (1.0 - s) * v;
    double const q = (1.0 - f * s) * v;
    double const t = (1.0 - (1.0 - f) * s) * v;
    // (red, green, blue) of each sector; any other sector is black.
    double const sectors[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    double const black[3] = {0.0, 0.0, 0.0};
    double const* const rgb = i >= 0 && i < 6 ? sectors[i] : black;
    colour = Vell::RgbColor(roundByte(rgb[0]), roundByte(rgb[1]), roundByte(rgb[2]), 255);
}

} // namespace VellFilters
