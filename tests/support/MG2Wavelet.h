// The forward side of generation-2 MrSID coding for the test encoder: the CDF 9/7 lifting in both
// directions, the subband layout and the weights the decoder applies to each subband.
#ifndef VELL_TESTS_SUPPORT_MG2WAVELET_H
#define VELL_TESTS_SUPPORT_MG2WAVELET_H

// Header-only, so that the benchmark programs can use it without the test library.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace MG2Enc {

// The lifting constants as single-precision values: the decoder's inverse uses exactly these.
constexpr double kAlpha = static_cast<double>(1.5861344f);
constexpr double kBeta = static_cast<double>(0.052980117f);
constexpr double kGamma = static_cast<double>(0.8829111f);
constexpr double kDelta = static_cast<double>(0.44350684f);

// Whole-sample symmetric extension of 0 .. n - 1 (n >= 2).
inline long long mirror(long long i, long long n)
{
    long long const period = 2 * (n - 1);
    i %= period;
    if (i < 0)
        i += period;
    return i < n ? i : period - i;
}

// One lifting step over the samples of one parity of an interleaved signal: x[i] += c (x[i-1] +
// x[i+1]). A lifting step keeps a symmetrically extended signal symmetric, so extending the
// neighbours at each step is the same as extending the input once.
template <typename Access>
void liftStep(long long n, int parity, double c, Access&& x)
{
    for (long long i = parity; i < n; i += 2)
        x(i) += c * (x(mirror(i - 1, n)) + x(mirror(i + 1, n)));
}

// In place on an interleaved signal of n samples (even: low, odd: high); no K scaling, the
// decoder's weights carry it. A signal of one sample is its own low band.
template <typename Access>
void forward97(long long n, Access&& x)
{
    if (n < 2)
        return;
    liftStep(n, 1, -kAlpha, x);
    liftStep(n, 0, -kBeta, x);
    liftStep(n, 1, kGamma, x);
    liftStep(n, 0, kDelta, x);
}

template <typename Access>
void inverse97(long long n, Access&& x)
{
    if (n < 2)
        return;
    liftStep(n, 0, -kDelta, x);
    liftStep(n, 1, -kGamma, x);
    liftStep(n, 0, kBeta, x);
    liftStep(n, 1, kAlpha, x);
}

// A plane of samples, rows `width` apart.
template <typename T>
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<T> v;

    Plane() = default;
    Plane(int w, int h) : width(w), height(h), v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), T(0)) {}
    T* row(int y) { return v.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }
    T const* row(int y) const { return v.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }
    T& at(int x, int y) { return row(y)[x]; }
    T at(int x, int y) const { return row(y)[x]; }
};

// Position and size of a stored subband inside a plane laid out as the forward transform leaves
// it (the coarsest low band at the top left, each level's three detail bands beside and below its
// low band).
struct SubbandPlace {
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
    int level = 0; // 1 the finest
    int kind = 0;  // 0 low band, 1 horizontal high, 2 vertical high, 3 both high
};

// Subband k of an image of the size with `levels` levels, in the stored order: 0 the coarsest low
// band, then per level from the coarsest horizontal high, vertical high, both high.
inline SubbandPlace subbandPlace(int width, int height, int levels, int k)
{
    long long w = width, h = height;
    int const level = k == 0 ? levels : levels - (k - 1) / 3;
    for (int i = 1; i < level; ++i) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    long long const lw = (w + 1) / 2, lh = (h + 1) / 2;
    SubbandPlace p;
    p.level = level;
    if (k == 0) {
        p.width = static_cast<int>(lw);
        p.height = static_cast<int>(lh);
        return p;
    }
    p.kind = (k - 1) % 3 + 1;
    bool const xHigh = p.kind != 2, yHigh = p.kind != 1;
    p.x0 = xHigh ? static_cast<int>(lw) : 0;
    p.y0 = yHigh ? static_cast<int>(lh) : 0;
    p.width = static_cast<int>(xHigh ? w / 2 : lw);
    p.height = static_cast<int>(yHigh ? h / 2 : lh);
    return p;
}

// The weight the decoder gives subband k at scale 0: every step down the tree multiplies by
// 1.14960444 for a low half and 0.8698644206960049 for a high half in each direction, in
// extended precision, stored as a single.
inline float subbandWeight(int levels, int k)
{
    long double const low = static_cast<long double>(1.1496044f);
    long double const high = 0.8698644206960049L;
    SubbandPlace const p = subbandPlace(1, 1, levels, k);
    float weight = 1.0f;
    int const lowSteps = k == 0 ? levels : p.level - 1;
    for (int i = 0; i < lowSteps; ++i)
        weight = static_cast<float>(static_cast<long double>(weight) * low * low);
    if (k != 0) {
        long double const fx = p.kind != 2 ? high : low;
        long double const fy = p.kind != 1 ? high : low;
        weight = static_cast<float>(static_cast<long double>(weight) * fx * fy);
    }
    return weight;
}

// The bin width the decoder applies at scale 0 to a band of file bin width b: b / weight in
// single precision.
inline float effectiveStep(float fileBinWidth, float weight)
{
    float const g = (1.0f / 1.0f) / weight;
    return fileBinWidth * g;
}

// `levels` levels of the forward transform in place, rows then columns at each level.
template <typename T>
void forwardTransform(Plane<T>& plane, int levels)
{
    int w = plane.width, h = plane.height;
    std::vector<double> line(static_cast<std::size_t>(std::max(w, h)));
    std::vector<T> scratch;
    for (int level = 0; level < levels; ++level) {
        int const lw = (w + 1) / 2, lh = (h + 1) / 2;
        if (w >= 2)
            for (int y = 0; y < h; ++y) {
                T* r = plane.row(y);
                for (int x = 0; x < w; ++x)
                    line[static_cast<std::size_t>(x)] = static_cast<double>(r[x]);
                forward97(w, [&](long long i) -> double& { return line[static_cast<std::size_t>(i)]; });
                for (int x = 0; x < w; ++x)
                    r[(x & 1) == 0 ? x / 2 : lw + x / 2] = static_cast<T>(line[static_cast<std::size_t>(x)]);
            }
        if (h >= 2) {
            // Whole rows at a time, so the inner loops run along memory.
            auto step = [&](int parity, double c) {
                for (int y = parity; y < h; y += 2) {
                    T* r = plane.row(y);
                    T const* a = plane.row(static_cast<int>(mirror(y - 1, h)));
                    T const* b = plane.row(static_cast<int>(mirror(y + 1, h)));
                    for (int x = 0; x < w; ++x)
                        r[x] = static_cast<T>(static_cast<double>(r[x]) +
                                              c * (static_cast<double>(a[x]) + static_cast<double>(b[x])));
                }
            };
            step(1, -kAlpha);
            step(0, -kBeta);
            step(1, kGamma);
            step(0, kDelta);
            scratch.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
            for (int y = 0; y < h; ++y) {
                int const to = (y & 1) == 0 ? y / 2 : lh + y / 2;
                std::copy(plane.row(y), plane.row(y) + w, scratch.begin() + static_cast<std::ptrdiff_t>(to) * w);
            }
            for (int y = 0; y < h; ++y)
                std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(y) * w,
                          scratch.begin() + static_cast<std::ptrdiff_t>(y + 1) * w, plane.row(y));
        }
        w = lw;
        h = lh;
    }
}

// The inverse of forwardTransform, columns then rows at each level, in double.
inline void inverseTransform(Plane<double>& plane, int levels)
{
    std::vector<int> widths{plane.width}, heights{plane.height};
    for (int level = 0; level < levels; ++level) {
        widths.push_back((widths.back() + 1) / 2);
        heights.push_back((heights.back() + 1) / 2);
    }
    std::vector<double> line(static_cast<std::size_t>(std::max(plane.width, plane.height)));
    for (int level = levels - 1; level >= 0; --level) {
        int const w = widths[static_cast<std::size_t>(level)], h = heights[static_cast<std::size_t>(level)];
        int const lw = (w + 1) / 2, lh = (h + 1) / 2;
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                line[static_cast<std::size_t>(y)] = plane.at(x, (y & 1) == 0 ? y / 2 : lh + y / 2);
            inverse97(h, [&](long long i) -> double& { return line[static_cast<std::size_t>(i)]; });
            for (int y = 0; y < h; ++y)
                plane.at(x, y) = line[static_cast<std::size_t>(y)];
        }
        for (int y = 0; y < h; ++y) {
            double* r = plane.row(y);
            for (int x = 0; x < w; ++x)
                line[static_cast<std::size_t>(x)] = r[(x & 1) == 0 ? x / 2 : lw + x / 2];
            inverse97(w, [&](long long i) -> double& { return line[static_cast<std::size_t>(i)]; });
            std::copy(line.begin(), line.begin() + w, r);
        }
    }
}

// The synthesis function of one coefficient of subband k, away from the edges: the sum of its
// magnitudes (the most one unit of error there can move a pixel; the reflections at the edges only
// fold the function onto itself) and its energy (what uncorrelated errors add per pixel).
struct SynthesisGain {
    double sum = 0.0;
    double energy = 0.0;
};

inline SynthesisGain synthesisGain(int levels, int k)
{
    SubbandPlace const place = subbandPlace(1, 1, levels, k);
    int const size = 64 << place.level;
    auto gain1D = [&](bool high) {
        SynthesisGain most;
        // Two neighbouring coefficients cover both phases.
        for (int phase = 0; phase < 2; ++phase) {
            Plane<double> p(size, 1);
            SubbandPlace const at = subbandPlace(size, 1, place.level, high ? 1 : 0);
            p.at(at.x0 + at.width / 2 + phase, 0) = 1.0;
            // Only the horizontal direction carries anything.
            std::vector<int> widths{size};
            for (int l = 0; l < place.level; ++l)
                widths.push_back((widths.back() + 1) / 2);
            std::vector<double> line(static_cast<std::size_t>(size));
            for (int l = place.level - 1; l >= 0; --l) {
                int const w = widths[static_cast<std::size_t>(l)], lw = (w + 1) / 2;
                for (int x = 0; x < w; ++x)
                    line[static_cast<std::size_t>(x)] = p.at((x & 1) == 0 ? x / 2 : lw + x / 2, 0);
                inverse97(w, [&](long long i) -> double& { return line[static_cast<std::size_t>(i)]; });
                for (int x = 0; x < w; ++x)
                    p.at(x, 0) = line[static_cast<std::size_t>(x)];
            }
            SynthesisGain g;
            for (double const v : p.v) {
                g.sum += std::fabs(v);
                g.energy += v * v;
            }
            most.sum = std::max(most.sum, g.sum);
            most.energy = std::max(most.energy, g.energy);
        }
        return most;
    };
    bool const xHigh = place.kind == 1 || place.kind == 3, yHigh = place.kind == 2 || place.kind == 3;
    SynthesisGain const gx = gain1D(xHigh), gy = gain1D(yHigh);
    return {gx.sum * gy.sum, gx.energy * gy.energy};
}

} // namespace MG2Enc

#endif
