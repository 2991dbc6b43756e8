// The dead-zone scalar quantiser of generation-2 MrSID subbands and its subtractive dither.
#include "mrsid/mg2_quantizer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace DororoDire {

namespace {

// A struct can be returned by value from a constexpr function, which a bare array cannot.
struct DitherTable {
    float values[128][128];
};

// splitmix64 from a fixed seed; each value is a whole number of millionths in [-0.25, 0.25).
constexpr DitherTable makeDitherTable()
{
    DitherTable table{};
    std::uint64_t state = 0x4D4732444954ull;
    for (auto& row : table.values)
        for (float& value : row) {
            state += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            // The remainder runs from 0 to 499999, so millionths runs from -250000 to 249999 and
            // 0.25 itself is not reached.
            long long const millionths = static_cast<long long>((z >> 11) % 500000u) - 250000;
            value = static_cast<float>(static_cast<double>(millionths) / 1000000.0);
        }
    double const known[3][8] = {
        {-0.164586, 0.124951, -0.201814, 0.185233, 0.038652, 0.1429, 0.096097, -0.065617},
        {0.178876, 0.144467, 0.039238, -0.200255, 0.164084, 0.123598, 0.204186, 0.006071},
        {0.035851, 0.037129, -0.017784, -0.189573, -0.131908, 0.249304, 0.02861, 0.18189},
    };
    // These overwrite generated values after the generator has stepped through the whole table, so
    // the other entries do not depend on them.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 8; ++c)
            table.values[r][c] = static_cast<float>(known[r][c]);
    return table;
}

constexpr DitherTable kDitherTable = makeDitherTable();

// The format's constant, as a single.
constexpr float kDeadZone = 0.44f;

bool isEmptyQuantizer(LTIGeomRect<int, true> const& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

std::size_t rectWidth(LTIGeomRect<int, true> const& r)
{
    // Both corners are inclusive, so 3 to 5 counts 3 samples. Widening before the subtraction
    // keeps 0 to INT_MAX from overflowing an int.
    return isEmptyQuantizer(r) ? 0 : static_cast<std::size_t>(static_cast<long long>(r.x1) - r.x0 + 1);
}

std::size_t rectHeight(LTIGeomRect<int, true> const& r)
{
    return isEmptyQuantizer(r) ? 0 : static_cast<std::size_t>(static_cast<long long>(r.y1) - r.y0 + 1);
}

} // namespace

float const (&dither_table)[128][128] = kDitherTable.values;

// Only the pointer to the offset bytes is kept and they are read at each dithering, so they must
// outlive the quantiser.
MG2ScalarQuantizer::MG2ScalarQuantizer(LTIGeomRect<int, true> const& rect, unsigned char const* ditherOffsets)
    : mRect(rect), mDitherOffsets(ditherOffsets), mCount(rectWidth(rect) * rectHeight(rect))
{
}

float MG2ScalarQuantizer::reconstruct(int a, float binWidth)
{
    // Zero needs its own case, as either formula would move it off zero. With b = 2, index 1 gives
    // 2 x 0.56 + 1 = 2.12, index 2 gives 4.12 and index -1 gives -2.12.
    if (a == 0)
        return 0.0f;
    long double const b = binWidth;
    long double const h = 0.5L * b;
    long double const d = kDeadZone;
    return static_cast<float>(a > 0 ? b * (a - d) + h : b * (a + d) - h);
}

template <typename Index>
void MG2ScalarQuantizer::decodeInto(float* out, std::size_t outStride, Index const* indices, float binWidth) const
{
    std::size_t const width = rectWidth(mRect);
    std::size_t const height = rectHeight(mRect);
    if (binWidth == 0.0f) {
        for (std::size_t y = 0; y < height; ++y)
            std::memset(out + y * outStride, 0, width * sizeof(float));
        return;
    }
    // Small indices are looked up and the rest computed by the same function, so the table's size
    // affects speed but not results.
    float table[91];
    for (int a = -45; a <= 45; ++a)
        table[a + 45] = reconstruct(a, binWidth);
    for (std::size_t y = 0; y < height; ++y) {
        Index const* in = indices + y * width;
        float* row = out + y * outStride;
        for (std::size_t x = 0; x < width; ++x) {
            // Byte copies, as out may be the indices' own memory.
            Index a;
            std::memcpy(&a, in + x, sizeof a);
            // Adding as unsigned lets one comparison reject both sides: -46 wraps to a huge slot,
            // and an index near INT_MAX cannot cause signed overflow.
            unsigned int const slot = static_cast<unsigned int>(static_cast<int>(a)) + 45u;
            float const v = slot <= 90u ? table[slot] : reconstruct(a, binWidth);
            std::memcpy(row + x, &v, sizeof v);
        }
    }
    // The negative scale takes away what encode added with a positive one.
    if (mDitherOffsets != nullptr)
        ditherRows(out, outStride, -binWidth);
}

void MG2ScalarQuantizer::decode(float* out, int* indices, float binWidth) const
{
    decodeInto(out, rectWidth(mRect), indices, binWidth);
}

void MG2ScalarQuantizer::decode(float* out, short* indices, float binWidth) const
{
    std::size_t const width = rectWidth(mRect);
    // Shorts are narrower than floats: walking backwards keeps an in-place decode from
    // overwriting indices it still needs.
    if (static_cast<void*>(out) == static_cast<void*>(indices)) {
        float table[91];
        for (int a = -45; a <= 45; ++a)
            table[a + 45] = reconstruct(a, binWidth);
        // Float i fills bytes 4i to 4i + 3, while the shorts still to be read end before byte 2i.
        // For i = 3 that is a write to bytes 12 to 15 with bytes 0 to 5 unread.
        for (std::size_t i = mCount; i-- > 0;) {
            short a;
            std::memcpy(&a, reinterpret_cast<unsigned char const*>(indices) + i * sizeof(short), sizeof a);
            unsigned int const slot = static_cast<unsigned int>(a + 45);
            // The explicit zero matches the memset of the other path; the formula would give -0.0
            // for negative indices.
            float const v = binWidth == 0.0f ? 0.0f : slot <= 90u ? table[slot] : reconstruct(a, binWidth);
            std::memcpy(reinterpret_cast<unsigned char*>(out) + i * sizeof(float), &v, sizeof v);
        }
        if (mDitherOffsets != nullptr && binWidth != 0.0f)
            ditherRows(out, width, -binWidth);
        return;
    }
    decodeInto(out, width, indices, binWidth);
}

// Decoding in place through this call needs outStride equal to the rectangle's width; a wider
// stride would write over indices not yet read.
void MG2ScalarQuantizer::decodeRows(float* out, std::size_t outStride, int const* indices, float binWidth) const
{
    decodeInto(out, outStride, indices, binWidth);
}

void MG2ScalarQuantizer::dither(float* values, float scale) const { ditherRows(values, rectWidth(mRect), scale); }

void MG2ScalarQuantizer::ditherRows(float* values, std::size_t stride, float scale) const
{
    if (mDitherOffsets == nullptr || isEmptyQuantizer(mRect))
        return;
    std::size_t const width = rectWidth(mRect);
    std::size_t const height = rectHeight(mRect);
    // Rows and columns wrap around the table independently; subband coordinates are never
    // negative, and the masks keep hostile ones inside the table all the same.
    unsigned int const firstColumn = (static_cast<unsigned int>(mDitherOffsets[0]) + static_cast<unsigned int>(mRect.x0)) & 127u;
    unsigned int row = (static_cast<unsigned int>(mDitherOffsets[1]) + static_cast<unsigned int>(mRect.y0)) & 127u;
    double const s = scale;
    for (std::size_t y = 0; y < height; ++y, row = (row + 1) & 127u) {
        float const* table = dither_table[row];
        float* v = values + y * stride;
        unsigned int column = firstColumn;
        for (std::size_t x = 0; x < width; ++x) {
            v[x] = static_cast<float>(v[x] + s * table[column]);
            column = (column + 1) & 127u;
        }
    }
}

void MG2ScalarQuantizer::encode(short* indices, float* values, float binWidth) const
{
    // Returning here avoids a division by zero and leaves the values undithered.
    if (binWidth == 0.0f) {
        std::memset(indices, 0, mCount * sizeof(short));
        return;
    }
    if (mDitherOffsets != nullptr)
        dither(values, binWidth);
    long double const b = binWidth;
    long double const h = 0.5L * b;
    for (std::size_t i = 0; i < mCount; ++i) {
        long double const v = values[i];
        long double q;
        // The zero bin is open at both ends. With b = 2, 0.9 gives 0, 1 and 2.9 give 1, 3 gives 2
        // and -1 gives -1.
        if (v <= -h)
            q = std::trunc((h + v) / b) - 1;
        else if (v < h)
            q = 0;
        else
            q = std::trunc((v - h) / b) + 1;
        // The negated comparison is also true for NaN, which becomes -32768; converting NaN or an
        // out-of-range value to short would be undefined.
        if (!(q >= -32768))
            q = -32768;
        if (!(q <= 32767))
            q = 32767;
        indices[i] = static_cast<short>(q);
    }
}

} // namespace DororoDire
