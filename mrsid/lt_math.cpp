// Resolution levels, projections between levels and floating-point tolerances.
#include "mrsid/lt_math.h"

#include <climits>
#include <cmath>

namespace DororoDire {

namespace {

// Shifting by this many places or more takes any non-zero int32 outside the int32 range, and
// shifting right by it leaves 0 or -1, so larger shifts never need to be carried out.
constexpr int kShiftLimit = 32;

// v * 2^shift exactly for |v| <= 2^31 and shift >= 0, then saturated.
int scaleUp(long long v, long long shift)
{
    if (v == 0)
        return 0;
    if (shift >= kShiftLimit)
        return v > 0 ? INT_MAX : INT_MIN;
    return LTMath::clampToInt32(v * (1LL << shift));
}

} // namespace

double LTMath::magToLevelD(double mag)
{
    static double const log10Of2 = std::log10(2.0);
    return -std::log10(mag) / log10Of2;
}

int LTMath::magToLevel(double mag)
{
    return roundToInt32(magToLevelD(mag));
}

double LTMath::levelToMag(int level)
{
    return 1.0 / std::ldexp(1.0, level);
}

bool LTMath::fequiv(double a, double b, double eps)
{
    return std::fabs(a - b) <= eps;
}

bool LTMath::fequivPerc(double a, double b, double percent)
{
    return fequiv(a, b, std::fabs(a * percent / 100.0));
}

bool LTMath::intersects(double a0, double a1, double b0, double b1)
{
    return !(a0 > b1 || b0 > a1);
}

int LTMath::projectImageDimension(int dim, int level)
{
    long long const magnitude = dim < 0 ? -static_cast<long long>(dim) : dim;
    long long projected;
    if (level > 0) {
        // ((n - 1) >> level) + 1 rounds up; beyond the shift limit any positive n gives 1.
        projected = magnitude == 0 ? 0 : (level >= kShiftLimit ? 1 : ((magnitude - 1) >> level) + 1);
        return static_cast<int>(dim < 0 ? -projected : projected);
    }
    return scaleUp(dim, -static_cast<long long>(level));
}

int LTMath::projectImagePoint(int p, int level)
{
    if (level > 0) {
        // An arithmetic shift is floor division, negative points included.
        long long const shift = level >= kShiftLimit ? kShiftLimit : level;
        return static_cast<int>(static_cast<long long>(p) >> shift);
    }
    return scaleUp(p, -static_cast<long long>(level));
}

bool LTMath::willProjectionOverflow(int v, int level)
{
    if (level >= 0)
        return false;
    long long const magnitude = v < 0 ? -static_cast<long long>(v) : v;
    long long const exponent = 31LL + level;
    // Below exponent 0 the bound is a fraction: every value but 0 reaches it.
    if (exponent < 0)
        return magnitude != 0;
    return magnitude >= (1LL << exponent);
}

bool LTMath::isPowerOfTwo(unsigned int v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

int LTMath::toInt32Saturated(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(v);
}

int LTMath::roundToInt32(double v)
{
    return toInt32Saturated(std::floor(v + 0.5));
}

int LTMath::clampToInt32(long long v)
{
    return v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : static_cast<int>(v));
}

unsigned int LTMath::toUint32Saturated(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= static_cast<double>(UINT_MAX))
        return UINT_MAX;
    return static_cast<unsigned int>(v);
}

} // namespace DororoDire
