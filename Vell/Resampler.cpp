// The six kernels and the contributor lists of filtered resampling.
#include "Vell/Resampler.h"

#include <climits>
#include <cmath>

namespace Vell {

namespace {

constexpr double kResamplerPi = 3.14159265358979323846;

// At 0 the quotient would be 0 / 0, so the limit value 1 is returned directly.
double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    double const px = kResamplerPi * x;
    return std::sin(px) / px;
}

// With five samples, -2 becomes 2, 5 becomes 4 and 6 becomes 3. With two samples, -3 reflects to 3
// and is then clamped to 1. The arithmetic is 64-bit so that doubling a large inputSize cannot
// overflow.
int reflected(long long j, int inputSize)
{
    long long m = j;
    if (m < 0)
        m = -m;
    else if (m >= inputSize)
        m = 2LL * inputSize - m - 1;
    // Inputs shorter than the window reflect past the other end; those positions are clamped.
    if (m < 0)
        m = 0;
    else if (m >= inputSize)
        m = inputSize - 1;
    return static_cast<int>(m);
}

// A NaN scale fails the first comparison, so it is refused together with zero, negative and
// infinite ones.
bool usableScale(double scale) { return scale > 0.0 && std::isfinite(scale); }

} // namespace

Resampler::Resampler() : mThreshold(0.0001) {}

Resampler::~Resampler() = default;

double Resampler::threshold() const { return mThreshold; }

double Resampler::support(double scale, int inputSize) const
{
    double const w = width() < inputSize ? width() : static_cast<double>(inputSize);
    return scale >= 1.0 ? w : w / scale;
}

// The left end is one past floor(centre - support), because a sample exactly at the support's edge
// weighs 0. For i = 3, scale 0.5 and support 2 the centre is 6 and the window runs from 5 to 8.
void Resampler::columnWindow(int i, double scale, double support, long long& left, long long& right)
{
    double const centre = i / scale;
    left = static_cast<long long>(std::floor((1.0 - support) + centre));
    right = static_cast<long long>(std::floor(support + centre));
}

int Resampler::contributionsAt(double centre, long long left, long long right, double inverseScale, int inputSize,
                               Contributer* out) const
{
    double const limit = threshold();
    int count = 0;
    // Emptying the window skips a loop that could be very long and whose weights would all be
    // dropped; the fallback below then writes the single entry.
    if (negligible(inverseScale))
        left = right + 1;
    for (long long j = left; j <= right; ++j) {
        double const d = centre - static_cast<double>(j);
        double const weight = inverseScale == 0.0 ? filter(d) : filter(d / inverseScale) / inverseScale;
        // The magnitude is compared so that negative lobes survive. With the triangle at scale 0.5
        // and centre 6, positions 5, 6 and 7 weigh 0.25, 0.5 and 0.25, and 8 weighs 0 and is
        // dropped. Reflection can put one index into a list twice; the entries are not merged.
        if (std::fabs(weight) > limit) {
            out[count].weight = static_cast<float>(weight);
            out[count].index = reflected(j, inputSize);
            ++count;
        }
    }
    if (count == 0) {
        // Every weight fell under the threshold (extreme reductions): the nearest sample stands in.
        out[0].weight = 1.0f;
        out[0].index = reflected(static_cast<long long>(std::floor(centre + 0.5)), inputSize);
        count = 1;
    }
    return count;
}

// The lists point into the contributers array, which must therefore outlive them. Advancing by the
// count actually written keeps the entries packed.
void Resampler::setColumns(double const& scale, int inputSize, int outputSize, ContributerList* lists,
                           Contributer* contributers) const
{
    if (inputSize < 1 || outputSize < 1 || !usableScale(scale))
        return;
    double const s = support(scale, inputSize);
    double const inverseScale = scale < 1.0 ? 1.0 / scale : 0.0;
    Contributer* next = contributers;
    for (int i = 0; i < outputSize; ++i) {
        long long left = 0;
        long long right = 0;
        columnWindow(i, scale, s, left, right);
        int const count = contributionsAt(i / scale, left, right, inverseScale, inputSize, next);
        lists[i].contributers = next;
        lists[i].count = count;
        next += count;
    }
}

// Answers 1 rather than 0 for an empty or skipped window, since contributionsAt still writes its
// fallback entry.
long long Resampler::entriesAt(long long left, long long right, double inverseScale) const
{
    if (negligible(inverseScale) || right < left)
        return 1;
    return right - left + 1;
}

// Repeats the window arithmetic of setColumns, so a change to one must be made in both or the
// array may come out too small. Positions are counted before the threshold drops any.
long long Resampler::contributionsBound(double scale, int inputSize, int outputSize) const
{
    if (inputSize < 1 || outputSize < 1 || !usableScale(scale))
        return 0;
    double const s = support(scale, inputSize);
    double const inverseScale = scale < 1.0 ? 1.0 / scale : 0.0;
    long long total = 0;
    for (int i = 0; i < outputSize; ++i) {
        long long left = 0;
        long long right = 0;
        columnWindow(i, scale, s, left, right);
        total += entriesAt(left, right, inverseScale);
    }
    return total;
}

// At the threshold of 0.0001, reductions by 10000 or more qualify. An inverseScale of 0 means no
// reduction and never does.
bool Resampler::negligible(double inverseScale) const
{
    // No kernel here exceeds 1 in magnitude, so a stretched weight is at most 1 / inverseScale.
    return inverseScale != 0.0 && 1.0 / inverseScale <= threshold();
}

Resampler* Resampler::create(Resample::FilterTypes type)
{
    switch (type) {
    case Resample::kTriangle:
        return new TriangleResampler;
    case Resample::kCubic:
        return new CubicResampler;
    case Resample::kBell:
        return new BellResampler;
    case Resample::kBSpline:
        return new BSplineResampler;
    case Resample::kLanczos3:
        return new Lanczos3Resampler;
    case Resample::kMitchell:
        return new MitchellResampler;
    default:
        return nullptr;
    }
}

// Each kernel compares |t| against its pieces' ends, so a NaN argument falls through to 0.

double TriangleResampler::width() const { return 1.0; }

double TriangleResampler::filter(double t) const
{
    double const a = std::fabs(t);
    if (a < 1.0)
        return 1.0 - a;
    return 0.0;
}

double CubicResampler::width() const { return 1.0; }

// Falls from 1 at the centre through 0.5 at distance 0.5 to 0 at 1, without negative values.
double CubicResampler::filter(double t) const
{
    double const a = std::fabs(t);
    if (a < 1.0)
        return 2.0 * a * a * a - 3.0 * a * a + 1.0;
    return 0.0;
}

double BellResampler::width() const { return 1.5; }

// The two pieces meet at 0.5, where both give 0.5.
double BellResampler::filter(double t) const
{
    double const a = std::fabs(t);
    if (a < 0.5)
        return 0.75 - a * a;
    if (a < 1.5)
        return 0.5 * (a - 1.5) * (a - 1.5);
    return 0.0;
}

double BSplineResampler::width() const { return 2.0; }

// Whole distances 0 and 1 give 2/3 and 1/6, so this kernel smooths even when the size stays the
// same.
double BSplineResampler::filter(double t) const
{
    double const a = std::fabs(t);
    if (a < 1.0)
        return 0.5 * a * a * a - a * a + 2.0 / 3.0;
    if (a < 2.0)
        return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
    return 0.0;
}

double Lanczos3Resampler::width() const { return 3.0; }

// Negative between 1 and 2, so a weighted sum can leave the range of its samples and needs
// limiting afterwards.
double Lanczos3Resampler::filter(double t) const
{
    double const a = std::fabs(t);
    if (a < 3.0)
        return sinc(a) * sinc(a / 3.0);
    return 0.0;
}

double MitchellResampler::width() const { return 2.0; }

// Gives 8/9 at the centre and 1/18 at distance 1, where the pieces meet; the outer piece dips
// below 0.
double MitchellResampler::filter(double t) const
{
    double const a = std::fabs(t);
    if (a < 1.0)
        return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
    if (a < 2.0)
        return (-(7.0 / 3.0) * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
    return 0.0;
}

// Halving 100 samples to 50 with a half-width of 3 gives 1 + 6 * 2 = 13. Without reduction, the
// half-width 1.5 rounds to 2 and gives 5.
int ResampleFilter::minimumInputWidth(int inputLength, int outputLength, Resample::FilterTypes type)
{
    double w = 3.0;
    if (type == Resample::kTriangle || type == Resample::kCubic)
        w = 1.0;
    else if (type == Resample::kBell)
        w = 1.5;
    else if (type == Resample::kBSpline || type == Resample::kMitchell)
        w = 2.0;
    double const ratio = static_cast<double>(outputLength) / static_cast<double>(inputLength);
    if (std::isnan(ratio) || ratio >= 1.0)
        return 2 * static_cast<int>(std::nearbyint(w)) + 1;
    if (!(ratio > 0.0))
        return INT_MAX;
    double const needed = std::nearbyint(1.0 + (w / ratio) * 2.0);
    // The limit is tested while the value is still a double, because converting one beyond the int
    // range is undefined.
    return needed >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(needed);
}

} // namespace Vell
