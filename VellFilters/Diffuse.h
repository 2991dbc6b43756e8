// The error-diffusion coefficients and error rows that the dithering filters share.
#ifndef VELLFILTERS_DIFFUSE_H
#define VELLFILTERS_DIFFUSE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace VellFilters {

class Diffuse {
public:
    // Per input level: the weights of the next pixel in scan direction, of the pixel below and
    // one step behind, of the pixel below, and their sum. Row 255 - i equals row i.
    static std::int32_t const mThreeCoefs[256][4];

    // Passes error `e` of pixel x, whose input level chose `coefs`, on in scan direction `d`:
    // a share to x + d of the current row, one to x - d of the next row, and the rest, so that
    // nothing is lost, to x of the next row. The weight of the pixel below is not used. Returns
    // the new error of x + d, so that the next pixel need not read it back.
    static float spread(float* current, float* next, int x, int d, float e, std::int32_t const* coefs)
    {
        float const f = e / static_cast<float>(coefs[3]);
        float const a = static_cast<float>(coefs[0]) * f;
        float const b = static_cast<float>(coefs[1]) * f;
        float const ahead = current[x + d] + a;
        current[x + d] = ahead;
        next[x - d] += b;
        next[x] += e - a - b;
        return ahead;
    }

    // x rounded to the nearest integer, ties to even, in the default rounding mode as nearbyint
    // rounds; for sums far inside the int range. One instruction where SSE has it: compilers turn
    // (int) lrint into a library call.
    static int roundToInt(float x)
    {
#if defined(__SSE__)
        return _mm_cvtss_si32(_mm_set_ss(x));
#else
        return static_cast<int>(std::nearbyint(x));
#endif
    }
};

// The current and next error rows of one or more channels, all in one allocation. Each row holds
// width + 2 floats and is addressed from -1 to width, so the neighbours of the first and the last
// pixel need no test.
class ErrorRows {
public:
    ErrorRows(int channels, int width);

    float* current(int channel) { return mRows.get() + static_cast<std::size_t>(mCurrentBase + channel) * mStride + 1; }
    float* next(int channel) { return mRows.get() + static_cast<std::size_t>(mNextBase + channel) * mStride + 1; }
    // Clears every channel's next row.
    void clearNext();
    // The next rows become the current ones.
    void swap();

private:
    std::unique_ptr<float[]> mRows;
    std::size_t mStride;
    int mChannels;
    int mCurrentBase;
    int mNextBase;
};

} // namespace VellFilters

#endif
