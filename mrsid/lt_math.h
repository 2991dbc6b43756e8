// Resolution levels, projections between levels and floating-point tolerances.
#ifndef DORORODIRE_LT_MATH_H
#define DORORODIRE_LT_MATH_H

namespace DororoDire {

// A level counts halvings: level 0 is magnification 1, level 1 is 0.5, level -1 is 2.
// Every conversion to an integer saturates at the ends of the int32 range (NaN gives 0), so no
// scene, magnification or level a caller passes can overflow.
class LTMath {
public:
    // -log10(mag) / log10(2): unrounded.
    static double magToLevelD(double mag);
    // magToLevelD rounded half up.
    static int magToLevel(double mag);
    // 1 / 2^level.
    static double levelToMag(int level);

    static bool fequiv(double a, double b, double eps);
    static bool fequivPerc(double a, double b, double percent);
    // Whether the closed intervals [a0, a1] and [b0, b1] meet.
    static bool intersects(double a0, double a1, double b0, double b1);

    // ceil(dim / 2^level) for level > 0, dim * 2^-level otherwise, symmetric about 0.
    static int projectImageDimension(int dim, int level);
    // floor(p / 2^level) for level > 0, p * 2^-level otherwise.
    static int projectImagePoint(int p, int level);
    // Whether a projection to a negative level leaves the int32 range: |v| >= 2^(31 + level).
    static bool willProjectionOverflow(int v, int level);
    static bool isPowerOfTwo(unsigned int v);

    // Truncates toward zero, saturating; NaN gives 0.
    static int toInt32Saturated(double v);
    // floor(v + 0.5), saturating; NaN gives 0.
    static int roundToInt32(double v);
    static int clampToInt32(long long v);
    // Truncates toward zero into 0 ... 2^32 - 1, saturating; NaN gives 0.
    static unsigned int toUint32Saturated(double v);
};

} // namespace DororoDire

#endif
