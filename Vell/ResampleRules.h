// The per-sample rules of filtered resampling, shared by the horizontal and vertical resamplers.
#ifndef VELL_RESAMPLERULES_H
#define VELL_RESAMPLERULES_H

#include "Vell/Resampler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vell {

class DataBuffer;
class ImageFilter;
class RowProviderInterface;

namespace ResampleRules {

// The pixel layouts the resamplers read.
enum Layout : std::int32_t {
    kBitonal = 0,
    kGray = 1,
    kData16 = 2,
    kFloat32 = 3,
    kRgba = 4
};

// Checks a resampler's arguments and connects its input to `filter` as the layout reads it: 1-bit
// rows, 8-bit gray and 32-bit RGB(A) through a conversion when the input has another model (8-bit
// data that no model converts is read as gray), 16- and 32-bit data as they are. Answers the
// kernel, owned by the caller. Throws
// ImageFilterException before taking the input, which then stays the caller's: kNoValidInputs for
// a null input; kInvalidInput for a filter type outside 1 to 6, a new size below 1, an input
// without samples along the resampled axis, a pixel size the layout cannot read or a model that
// cannot be converted.
Resampler* connectResampled(ImageFilter& filter, RowProviderInterface* input, int newSize, bool alongRows,
                            Resample::FilterTypes type, Layout layout);

// Bytes one row of `input` needs: what it reports, or more when that is too little for its width.
int inputRowBytes(RowProviderInterface const& input);

// Throws ImageFilterException kInvalidInput when `row` cannot take `bytes`.
void checkOutputRow(DataBuffer const& row, int bytes);

// A sample times a weight is formed in single precision and summed in double precision; every
// rule below sums in list order, so both passes give the same bits.
inline double product(float sample, float weight) { return static_cast<double>(sample * weight); }

// floor(sum) limited to low..top (low >= 0). Sums of integer rules start at 0.5, so halves go up.
inline int floorWithin(double sum, double low, double top)
{
    sum = sum < low ? low : sum;
    sum = sum > top ? top : sum;
    return static_cast<int>(sum);
}

inline float loadFloat(unsigned char const* at)
{
    float value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The contributions of one output sample of a horizontal pass: indices into one input row.
struct ListTaps {
    Contributer const* list;
    int n;
    unsigned char const* row;
    std::size_t pixelBytes;

    int count() const { return n; }
    float weight(int k) const { return list[k].weight; }
    unsigned char const* pixel(int k) const { return row + static_cast<std::size_t>(list[k].index) * pixelBytes; }
};

// The contributions of one output sample of a vertical pass: one column of several rows.
struct ColumnTaps {
    float const* weights;
    unsigned char const* const* rows;
    int n;
    std::size_t offset;

    int count() const { return n; }
    float weight(int k) const { return weights[k]; }
    unsigned char const* pixel(int k) const { return rows[k] + offset; }
};

// Float samples: the weighted sum kept within the smallest and largest contributing sample.
// With a no-data value v: v when every sample is v; when some are, v again if they carry more
// than half the total weight, else the valid samples' sum with v's weight given to the valid
// sample of greatest weight (the first on equal weights), kept within the valid samples.
template <class Taps>
float floatSample(Taps const& taps, bool hasNoData, double noData)
{
    int const n = taps.count();
    if (hasNoData) {
        int missing = 0;
        for (int k = 0; k < n; ++k)
            missing += static_cast<double>(loadFloat(taps.pixel(k))) == noData ? 1 : 0;
        if (missing == n)
            return static_cast<float>(noData);
        if (missing > 0) {
            double missingWeight = 0.0;
            double totalWeight = 0.0;
            double sum = 0.0;
            float low = 0.0f;
            float high = 0.0f;
            float best = 0.0f;
            float bestWeight = 0.0f;
            bool any = false;
            for (int k = 0; k < n; ++k) {
                float const w = taps.weight(k);
                float const s = loadFloat(taps.pixel(k));
                totalWeight += w;
                if (static_cast<double>(s) == noData) {
                    missingWeight += w;
                    continue;
                }
                sum += product(s, w);
                if (!any || s < low)
                    low = s;
                if (!any || s > high)
                    high = s;
                if (!any || w > bestWeight) {
                    best = s;
                    bestWeight = w;
                }
                any = true;
            }
            if (2.0 * missingWeight > totalWeight)
                return static_cast<float>(noData);
            double out = sum + product(best, static_cast<float>(missingWeight));
            out = out < low ? low : out;
            out = out > high ? high : out;
            return static_cast<float>(out);
        }
    }
    float const first = loadFloat(taps.pixel(0));
    double sum = product(first, taps.weight(0));
    float low = first;
    float high = first;
    for (int k = 1; k < n; ++k) {
        float const s = loadFloat(taps.pixel(k));
        sum += product(s, taps.weight(k));
        low = s < low ? s : low;
        high = s > high ? s : high;
    }
    sum = sum < low ? low : sum;
    sum = sum > high ? high : sum;
    return static_cast<float>(sum);
}

// RGBA with binary transparency (alpha 0 transparent, anything else opaque). Opaque
// neighbourhoods are resampled channel by channel; wholly transparent ones give the first pixel
// with alpha 0; in mixed ones each transparent contribution lends its weight to the colour of
// the nearest opaque contribution in list order (the later one on equal distance), and the
// pixel stays transparent (the last transparent pixel, alpha 0) unless the opaque weight wins.
// `nearest` holds room for taps.count() entries.
template <class Taps>
void rgbaTransparentPixel(Taps const& taps, unsigned char* out, int* nearest)
{
    int const n = taps.count();
    int transparent = 0;
    for (int k = 0; k < n; ++k)
        transparent += taps.pixel(k)[3] == 0 ? 1 : 0;
    if (transparent == 0) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.5;
            for (int k = 0; k < n; ++k)
                sum += product(taps.pixel(k)[c], taps.weight(k));
            out[c] = static_cast<unsigned char>(floorWithin(sum, 0.0, 255.0));
        }
        return;
    }
    if (transparent == n) {
        std::memcpy(out, taps.pixel(0), 3);
        out[3] = 0;
        return;
    }
    // nearest[k]: the next opaque contribution after k, or -1.
    int next = -1;
    for (int k = n - 1; k >= 0; --k) {
        nearest[k] = next;
        if (taps.pixel(k)[3] != 0)
            next = k;
    }
    double red = 0.5;
    double green = 0.5;
    double blue = 0.5;
    double opaqueWeight = 0.5;
    double transparentWeight = 0.5;
    unsigned char const* lastTransparent = nullptr;
    int previous = -1;
    for (int k = 0; k < n; ++k) {
        float const w = taps.weight(k);
        unsigned char const* p = taps.pixel(k);
        if (p[3] != 0) {
            red += product(p[0], w);
            green += product(p[1], w);
            blue += product(p[2], w);
            opaqueWeight += w;
            previous = k;
            continue;
        }
        lastTransparent = p;
        transparentWeight += w;
        int const after = nearest[k];
        int donor = after;
        if (previous >= 0 && (after < 0 || k - previous < after - k))
            donor = previous;
        if (donor < 0) {
            opaqueWeight -= w;
            continue;
        }
        unsigned char const* q = taps.pixel(donor);
        red += product(q[0], w);
        green += product(q[1], w);
        blue += product(q[2], w);
    }
    if (transparentWeight >= opaqueWeight) {
        std::memcpy(out, lastTransparent, 3);
        out[3] = 0;
        return;
    }
    out[0] = static_cast<unsigned char>(floorWithin(red, 0.0, 255.0));
    out[1] = static_cast<unsigned char>(floorWithin(green, 0.0, 255.0));
    out[2] = static_cast<unsigned char>(floorWithin(blue, 0.0, 255.0));
    out[3] = 255;
}

} // namespace ResampleRules
} // namespace Vell

#endif
