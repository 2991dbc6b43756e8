// The reconstruction kernels of filtered resampling and the contributor lists they build.
#ifndef VELL_RESAMPLER_H
#define VELL_RESAMPLER_H

#include "Vell/Resample.h"

#include <cstdint>

namespace Vell {

// One input sample's share of an output sample.
struct Contributer {
    float weight;
    std::int32_t index;
};

// The contributions of one output index. The lists of a whole row point into one array, packed
// back to back in output order.
struct ContributerList {
    Contributer* contributers;
    std::int32_t count;
};

// A separable kernel. An output index i sits at input coordinate i / scale (no half-pixel shift);
// when reducing, the kernel is stretched by 1 / scale and its values scaled by scale. Weights at
// or below the threshold are dropped and the rest are not normalised.
class Resampler {
public:
    Resampler();
    virtual ~Resampler();

    Resampler(Resampler const&) = delete;
    Resampler& operator=(Resampler const&) = delete;

    // Half-width of the kernel's support.
    virtual double width() const = 0;
    // The kernel at distance t; 0 outside the support and for NaN.
    virtual double filter(double t) const = 0;
    // Fills outputSize lists and the contributions they point to. scale is outputSize /
    // inputSize and both sizes are at least 1 (nothing is written otherwise); the contribution
    // array must hold contributionsBound(scale, inputSize, outputSize) entries.
    virtual void setColumns(double const& scale, int inputSize, int outputSize, ContributerList* lists,
                            Contributer* contributers) const;
    virtual double threshold() const;

    // The contributions of one output index centred at `centre`, over the input positions
    // left..right; support is the (stretched) half-width and inverseScale is 1 / scale when
    // reducing, 0 when not. Positions outside the input are reflected once (about the first
    // sample, which is not repeated, and about the end, whose last sample is) and clamped when
    // still outside. A list that would be empty takes the input sample nearest the centre with
    // weight 1. Writes at most max(1, right - left + 1) entries; answers how many it wrote.
    int contributionsAt(double centre, long long left, long long right, double inverseScale, int inputSize,
                        Contributer* out) const;

    // Entries contributionsAt writes at most for the window left..right.
    long long entriesAt(long long left, long long right, double inverseScale) const;
    // Entries setColumns writes at most for these sizes; 0 when a size is below 1.
    long long contributionsBound(double scale, int inputSize, int outputSize) const;
    // min(width(), inputSize), stretched by 1 / scale when reducing.
    double support(double scale, int inputSize) const;

    // A new kernel for types 1 to 6, null for any other value.
    static Resampler* create(Resample::FilterTypes type);

private:
    // True when a reduction by 1 / inverseScale leaves no weight above the threshold.
    bool negligible(double inverseScale) const;
    // The window of output index i in setColumns' arithmetic.
    static void columnWindow(int i, double scale, double support, long long& left, long long& right);

    double mThreshold;
};

class TriangleResampler : public Resampler {
public:
    double width() const override;
    double filter(double t) const override;
};

class CubicResampler : public Resampler {
public:
    double width() const override;
    double filter(double t) const override;
};

// The quadratic B-spline.
class BellResampler : public Resampler {
public:
    double width() const override;
    double filter(double t) const override;
};

class BSplineResampler : public Resampler {
public:
    double width() const override;
    double filter(double t) const override;
};

class Lanczos3Resampler : public Resampler {
public:
    double width() const override;
    double filter(double t) const override;
};

// Mitchell-Netravali with B = C = 1/3.
class MitchellResampler : public Resampler {
public:
    double width() const override;
    double filter(double t) const override;
};

class ResampleFilter {
public:
    // The most contributions one output index can need when inputLength samples become
    // outputLength: 2 round(w) + 1 when not reducing (a NaN ratio counts as not reducing), else
    // round(2w / ratio + 1), ties to even, w being the kernel's half-width (3 for types outside
    // 1 to 6). Saturates at the largest int, which a zero or negative ratio gives.
    static int minimumInputWidth(int inputLength, int outputLength, Resample::FilterTypes type);
};

} // namespace Vell

#endif
