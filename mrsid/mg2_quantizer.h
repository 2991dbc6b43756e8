// The dead-zone scalar quantiser of generation-2 MrSID subbands and its subtractive dither.
#ifndef DORORODIRE_MG2_QUANTIZER_H
#define DORORODIRE_MG2_QUANTIZER_H

#include "mrsid/lti_geometry.h"

#include <cstddef>

namespace DororoDire {

// 128 rows of 128 values in [-0.25, 0.25) with six decimals, the first row index first. The
// first eight values of rows 0 to 2 are those of the format's own table; the rest come from a
// fixed generator (see the source), so dithered files written elsewhere decode with up to a
// quarter bin width of difference in their dithered band.
extern float const (&dither_table)[128][128];

// Works on the samples of one rectangle of a subband, row-major. The two dither offset bytes
// (column, then row) stay the caller's; without offsets there is no dither.
class MG2ScalarQuantizer {
public:
    MG2ScalarQuantizer(LTIGeomRect<int, true> const& rect, unsigned char const* ditherOffsets);

    // Index a becomes 0 for a = 0, b (a - 0.44) + b / 2 for a > 0 and b (a + 0.44) - b / 2 for
    // a < 0, then the dither is taken away; a bin width of 0 gives zeros. `out` may be the
    // memory of `indices`.
    void decode(float* out, int* indices, float binWidth) const;
    void decode(float* out, short* indices, float binWidth) const;
    // The same into rows of a larger plane, `outStride` floats apart.
    void decodeRows(float* out, std::size_t outStride, int const* indices, float binWidth) const;
    // values[i] += scale x the dither value of sample i.
    void dither(float* values, float scale) const;
    // The inverse of decode; dithers `values` in place first.
    void encode(short* indices, float* values, float binWidth) const;

    std::size_t getCount() const { return mCount; }

    // The value that decode gives index a, without dither.
    static float reconstruct(int a, float binWidth);

private:
    template <typename Index>
    void decodeInto(float* out, std::size_t outStride, Index const* indices, float binWidth) const;
    void ditherRows(float* values, std::size_t stride, float scale) const;

    LTIGeomRect<int, true> mRect;
    unsigned char const* mDitherOffsets;
    std::size_t mCount;
};

} // namespace DororoDire

#endif
