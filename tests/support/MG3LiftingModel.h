// Whole-image models of the MG3 integer lifting: the test encoder's forward transform and a plain
// inverse, written apart from the decoder's pipe so that the pipe's tests can compare against them.
#ifndef VELL_TESTS_SUPPORT_MG3LIFTINGMODEL_H
#define VELL_TESTS_SUPPORT_MG3LIFTINGMODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MrSidTest {

// One plane of 32-bit coefficients, row-major, no padding.
struct Band {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::int32_t> values;

    Band() = default;
    Band(unsigned w, unsigned h) : width(w), height(h), values(std::size_t(w) * h, 0) {}
    std::int32_t& at(unsigned x, unsigned y) { return values[std::size_t(y) * width + x]; }
    std::int32_t at(unsigned x, unsigned y) const { return values[std::size_t(y) * width + x]; }
    bool operator==(Band const& o) const
    {
        return width == o.width && height == o.height && values == o.values;
    }
};

// c / 4 and e / 2 rounded to the nearest integer, ties to even.
std::int32_t liftRoundQuarter(std::int32_t c);
std::int32_t liftRoundHalf(std::int32_t e);

// One level along one line of n samples spaced `stride` apart. Analysis leaves low samples at
// the even positions and high samples at the odd ones; synthesis undoes it exactly. A line of
// one sample has no high samples and passes unchanged.
void forwardLiftLine(std::int32_t* x, std::size_t n, std::ptrdiff_t stride);
void inverseLiftLine(std::int32_t* x, std::size_t n, std::ptrdiff_t stride);

// Where part of each level's low band goes into that level's LL subband: `share` (0 to 1) of
// the low samples, picked at random, each hand a random part of their value to the LL subband,
// and the coarser levels decompose what is left.
struct LowBandSplit {
    double share = 0.0;
    std::uint64_t seed = 1;
};

// Sizes of the subbands as the decoder numbers them: 0 the coarsest low band; level k (0 the
// coarsest) owns 4k+1 LL, 4k+2 HL (high across x), 4k+3 LH (high across y), 4k+4 HH.
std::vector<Band> emptySubbands(unsigned width, unsigned height, unsigned levels);

// Decomposes a width x height image (row-major) over `levels` levels; returns the 4L+1 subbands.
std::vector<Band> forwardTransform(std::int32_t const* image, unsigned width, unsigned height,
                                   unsigned levels, LowBandSplit const& split = {});

// Synthesises the coarsest `synthLevels` levels (0..levels) of the subbands. Below `levels`
// the result is the complete low band that the next finer level starts from (the coarser
// output plus that level's LL subband); at `levels` it is the image.
Band inverseTransform(std::vector<Band> const& subbands, unsigned width, unsigned height,
                      unsigned levels, unsigned synthLevels);

} // namespace MrSidTest

#endif
