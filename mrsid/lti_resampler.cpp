// Nearest-neighbour, bilinear and bicubic resampling of scene buffers.
#include "mrsid/lti_resampler.h"

#include "mrsid/lti_navigator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace {

using DororoDire::LT_STATUS;
using DororoDire::LTIDataType;
using DororoDire::LTIGeomRect;
using DororoDire::LTIResampleMethod;
using DororoDire::LTISceneBuffer;

// A truncated position as a source index of a row of n samples; NaN and everything left of the
// row give 0, so no position reaches outside it.
template <typename F>
inline unsigned int clampIndex(F t, unsigned int n)
{
    // The negated comparison is what catches NaN, since NaN > 0 is false. Callers must pass n of
    // at least 1, because n - 1 wraps for 0.
    if (!(t > F(0)))
        return 0;
    // Compared before the conversion, because converting a floating value beyond the range of
    // unsigned int is undefined.
    if (t >= F(n - 1))
        return n - 1;
    return static_cast<unsigned int>(t);
}

// A source row of the kernel: truncated row position t plus k, clamped to [lo, hi].
inline int clampRow(float t, int k, int lo, int hi)
{
    // The sum is formed in double because a large float would swallow k: 16777216 + 1 stays
    // 16777216 in float.
    double const v = static_cast<double>(t) + k;
    // NaN also ends up here. For t = 0 and k = -1 with lo = 0 the result is 0, so the kernel sees
    // the edge row again. The caller guarantees lo <= hi.
    if (!(v > lo))
        return lo;
    if (v >= hi)
        return hi;
    return static_cast<int>(v);
}

} // namespace

// One instance per sample type T, computing in U; bicubic results are clamped to [mLower,
// mUpper], and bilinear results of integer types to the same range (extrapolation at negative
// fractions could leave it, and converting such a value is undefined).
template <typename T, typename U>
class LTIRowResamplerImp final : public DororoDire::LTIRowResampler {
public:
    // Both bounds must be exactly representable in U and convertible to T, since clamped casts
    // them back to T.
    LTIRowResamplerImp(U lower, U upper) : mLower(lower), mUpper(upper) {}

    // The unnamed first parameter is the row fraction, which this kernel has no use for. Positions
    // are truncated, not rounded: xStart 0 and xStep 0.5 visit 0, 0.5, 1, 1.5 and copy source
    // samples 0, 0, 1, 1.
    void nearestNeighbor(float, unsigned int count, void* out, float xStart, float xStep, unsigned int srcLen,
                         void const* row0) const override
    {
        // An empty row has no sample to clamp to, and out is left untouched.
        if (srcLen == 0)
            return;
        T* o = static_cast<T*>(out);
        T const* r = static_cast<T const*>(row0);
        // Adding a float step repeatedly in long double gathers less rounding error along a wide
        // row than a float sum would.
        long double x = xStart;
        for (unsigned int i = 0; i < count; ++i, x += xStep)
            o[i] = r[clampIndex(std::trunc(x), srcLen)];
    }

    // Blends two neighbours in each row by f, then the two row results by yf. With 10, 20 above,
    // 30, 40 below, f = 0.25 and yf = 0.5, the rows give 12.5 and 32.5 and the result is 22.5,
    // which an integer type stores as 22.
    void biLinear(float yFrac, unsigned int count, void* out, float xStart, float xStep, unsigned int srcLen,
                  void const* row0, void const* row1) const override
    {
        if (srcLen == 0)
            return;
        T* o = static_cast<T*>(out);
        T const* r0 = static_cast<T const*>(row0);
        T const* r1 = static_cast<T const*>(row1);
        U const yf = static_cast<U>(yFrac);
        U const one = 1;
        long double x = xStart;
        for (unsigned int i = 0; i < count; ++i, x += xStep) {
            long double const t = std::trunc(x);
            // Truncation goes toward zero, so f is negative left of the row. At x = -0.25 the
            // indices are 0 and 1 and f is -0.25, giving 1.25 times the first sample minus 0.25
            // times the second.
            U const f = static_cast<U>(x - t);
            unsigned int const a = clampIndex(t, srcLen);
            // Past the last sample both indices are srcLen - 1, so the weights, which add up to 1,
            // reproduce the edge sample.
            unsigned int const c = clampIndex(t + 1, srcLen);
            U const v = (static_cast<U>(r0[a]) * (one - f) + f * static_cast<U>(r0[c])) * (one - yf) +
                        yf * ((one - f) * static_cast<U>(r1[a]) + f * static_cast<U>(r1[c]));
            // Floating types skip the clamp, so infinities and NaN pass through, unlike in
            // biCubic.
            o[i] = std::numeric_limits<T>::is_integer ? clamped(v) : static_cast<T>(v);
        }
    }

    void biCubic(float yFrac, unsigned int count, void* out, float xStart, float xStep, unsigned int srcLen,
                 void const* row0, void const* row1, void const* row2, void const* row3) const override
    {
        if (srcLen == 0)
            return;
        T* o = static_cast<T*>(out);
        // Ordered from top to bottom; rows[1] is the row under the output position, and yf
        // measures the way from it to rows[2].
        T const* rows[4] = {static_cast<T const*>(row0), static_cast<T const*>(row1), static_cast<T const*>(row2),
                            static_cast<T const*>(row3)};
        U const yf = static_cast<U>(yFrac);
        float x = xStart;
        for (unsigned int i = 0; i < count; ++i, x += xStep) {
            float const t = std::trunc(x);
            U const f = static_cast<U>(x - t);
            // Each of the four columns is clamped separately, so edge samples repeat. With srcLen
            // 5 and t = 4 the columns are 3, 4, 4, 4.
            unsigned int const i0 = clampIndex(t - 1.0f, srcLen);
            unsigned int const i1 = clampIndex(t, srcLen);
            unsigned int const i2 = clampIndex(t + 1.0f, srcLen);
            unsigned int const i3 = clampIndex(t + 2.0f, srcLen);
            // Separable filter: the four rows are first reduced horizontally to one value each,
            // kept unclamped in U, and then combined vertically.
            U r[4];
            for (int k = 0; k < 4; ++k)
                r[k] = cubic(static_cast<U>(rows[k][i0]), static_cast<U>(rows[k][i1]), static_cast<U>(rows[k][i2]),
                             static_cast<U>(rows[k][i3]), f);
            // Only the final value is clamped, because the cubic can overshoot its inputs.
            o[i] = clamped(cubic(r[0], r[1], r[2], r[3], yf));
        }
    }

private:
    // Cubic convolution with parameter -1.
    static U cubic(U p0, U p1, U p2, U p3, U f)
    {
        // f = 0 yields p1 and f = 1 yields p2, so the curve passes through the two middle samples.
        // Between them it can leave their range: 0, 255, 255, 0 at f = 0.5 gives 318.75, which
        // clamped turns into 255 for Uint8.
        return p1 + f * ((p2 - p0) + f * ((U(2) * p0 - U(2) * p1 + p2 - p3) + f * (p1 - p0 - p2 + p3)));
    }

    // NaN becomes the upper bound.
    T clamped(U v) const
    {
        if (v < mLower)
            return static_cast<T>(mLower);
        // Written as a negation so that NaN, which fails both comparisons, never reaches the cast
        // below.
        if (!(v < mUpper))
            return static_cast<T>(mUpper);
        // The cast drops the fraction rather than rounding: 22.9 becomes 22 and -0.5 becomes 0 for
        // integer types.
        return static_cast<T>(v);
    }

    U mLower;
    U mUpper;
};

// The row loop of one method: lo and hi are the kernel's source rows around the row under the
// output position.
template <LTIResampleMethod M, int LO, int HI>
class LTIResamplerImp final : public DororoDire::LTIResampler {
public:
    explicit LTIResamplerImp(LTIDataType dataType) : LTIResampler(LO, HI, dataType) {}

    LT_STATUS resample(LTISceneBuffer& dst, LTIGeomRect<int, true> const& dstRect, LTISceneBuffer& src,
                       LTIGeomRect<int, true> const& srcRect, float x0, float y0, float xStep,
                       float yStep) const override
    {
        // The source is passed twice so that the checks on b hold trivially; with twoSources
        // false, its rows are counted once.
        return run(dst, dstRect, src, src, false, srcRect, x0, y0, xStep, yStep);
    }

    LT_STATUS resample(LTISceneBuffer& dst, LTIGeomRect<int, true> const& dstRect, LTISceneBuffer& srcA,
                       LTISceneBuffer& srcB, LTIGeomRect<int, true> const& srcRect, float x0, float y0, float xStep,
                       float yStep) const override
    {
        return run(dst, dstRect, srcA, srcB, true, srcRect, x0, y0, xStep, yStep);
    }

private:
    // Bicubic has LO = -1 and HI = 2, hence 4 rows. rowOp indexes the row array by method, so this
    // count must match what it reads.
    static constexpr int kRows = HI - LO + 1;

    // With two sources, rows past a's come from b (rows counted on from a's).
    LT_STATUS run(LTISceneBuffer& dst, LTIGeomRect<int, true> const& dstRect, LTISceneBuffer& a,
                  LTISceneBuffer& b, bool twoSources, LTIGeomRect<int, true> const& srcRect, float x0, float y0,
                  float xStep, float yStep) const
    {
        // Without a second source the split is the largest unsigned value, which no row taken from
        // an int can reach, so b is not read.
        unsigned int const split = twoSources ? a.getWindowNumRows() : ~0u;
        // Must precede all pixel access: the loops below rely on matching types and on rectangles
        // inside the windows. An empty destination returns Success here without writing anything.
        LT_STATUS const status = check(dst, dstRect, a, b, twoSources, srcRect);
        if (status != DororoDire::LT_STS_Success || dstRect.x1 < dstRect.x0 || dstRect.y1 < dstRect.y0)
            return status;
        unsigned int const count = static_cast<unsigned int>(dstRect.x1 - dstRect.x0) + 1;
        unsigned int const srcLen = static_cast<unsigned int>(srcRect.x1 - srcRect.x0) + 1;
        // The row pointers below start at column srcRect.x0, so x is made relative to it: x0 =
        // 100.5 with srcRect.x0 = 100 starts at 0.5. y needs no such shift, as rows are looked up
        // by window row.
        float const xStart = x0 - static_cast<float>(srcRect.x0);
        for (unsigned short band = 0; band < dst.getNumBands(); ++band) {
            // The stride uses the total columns, not the window's, so out lands on the same window
            // column one row further down. It is computed per band from that band's sample width.
            std::size_t const rowBytes =
                static_cast<std::size_t>(dst.getTotalNumCols()) * dst.getPixelProps().getSample(band).getNumBytes();
            auto* out = static_cast<unsigned char*>(dst.getWindowSample(dstRect.x0, dstRect.y0, band));
            // Restarted for each band so that all bands sample the same positions.
            float y = y0;
            for (int r = dstRect.y0; r <= dstRect.y1; ++r, y += yStep, out += rowBytes) {
                // y = 2.75 gives row 2 and fraction 0.75; bilinear then takes rows 2 and 3,
                // bicubic rows 1 to 4.
                float const t = std::trunc(y);
                float const yFrac = y - t;
                void const* rows[kRows];
                for (int k = 0; k < kRows; ++k) {
                    // Rows beyond the rectangle repeat its edge: with rows 0 to 9 and y = 9.5,
                    // bicubic uses 8, 9, 9, 9. The check has ruled out a negative y0, so the cast
                    // to unsigned keeps the value.
                    unsigned int const row = static_cast<unsigned int>(clampRow(t, LO + k, srcRect.y0, srcRect.y1));
                    // If a has 4 window rows, row 5 is row 1 of b. One kernel can therefore mix
                    // rows of both buffers across the seam.
                    rows[k] = row < split ? a.getWindowSample(srcRect.x0, row, band)
                                          : b.getWindowSample(srcRect.x0, row - split, band);
                }
                rowOp(yFrac, count, out, xStart, xStep, srcLen, rows);
            }
        }
        return DororoDire::LT_STS_Success;
    }

    void rowOp(float yFrac, unsigned int count, void* out, float xStart, float xStep, unsigned int srcLen,
               void const* const* rows) const
    {
        // The method is settled at compile time, so a row costs one virtual call, and the branches
        // that would read more rows than this instance has are discarded.
        if constexpr (M == LTIResampleMethod::Nearest)
            mRowResampler->nearestNeighbor(yFrac, count, out, xStart, xStep, srcLen, rows[0]);
        else if constexpr (M == LTIResampleMethod::Bilinear)
            mRowResampler->biLinear(yFrac, count, out, xStart, xStep, srcLen, rows[0], rows[1]);
        else
            mRowResampler->biCubic(yFrac, count, out, xStart, xStep, srcLen, rows[0], rows[1], rows[2], rows[3]);
    }

    // Both rectangles inside their windows (an empty destination passes), and all buffers of
    // this resampler's type and of one band count.
    LT_STATUS check(LTISceneBuffer const& dst, LTIGeomRect<int, true> const& dstRect, LTISceneBuffer const& a,
                    LTISceneBuffer const& b, bool twoSources, LTIGeomRect<int, true> const& srcRect) const
    {
        using namespace DororoDire;
        // The row kernels cast the raw pointers to their sample type, so a buffer of another type
        // must be turned away before they run.
        if (dst.getPixelProps().getDataType() != mDataType || a.getPixelProps().getDataType() != mDataType ||
            b.getPixelProps().getDataType() != mDataType)
            return LT_STS_DataTypeMismatch;
        if (dst.getNumBands() != a.getNumBands() || a.getNumBands() != b.getNumBands())
            return LT_STS_BandCountMismatch;
        // An empty destination still needs a non-negative corner, but the source rectangle is not
        // looked at. For instance x0 = 0 with x1 = -1 passes and x0 = -1 with x1 = -2 does not.
        if (dstRect.x1 < dstRect.x0 || dstRect.y1 < dstRect.y0)
            return dstRect.x0 >= 0 && dstRect.y0 >= 0 ? LT_STS_Success : LT_STS_BadParam;
        // Summed in 64 bits, as two unsigned row counts could wrap.
        long long const srcRows = static_cast<long long>(a.getWindowNumRows()) + (twoSources ? b.getWindowNumRows() : 0);
        // The narrower window decides, since a column of srcRect has to exist in both sources.
        long long const srcCols = twoSources ? std::min(a.getWindowNumCols(), b.getWindowNumCols())
                                             : a.getWindowNumCols();
        bool const dstInside = dstRect.x0 >= 0 && dstRect.y0 >= 0 && dstRect.x1 < static_cast<long long>(dst.getWindowNumCols()) &&
                               dstRect.y1 < static_cast<long long>(dst.getWindowNumRows());
        // An inverted source rectangle is rejected, which gives run a srcLen of at least 1 and
        // clampRow its lo <= hi.
        bool const srcInside = srcRect.x0 >= 0 && srcRect.y0 >= 0 && srcRect.x0 <= srcRect.x1 &&
                               srcRect.y0 <= srcRect.y1 && srcRect.x1 < srcCols && srcRect.y1 < srcRows;
        return dstInside && srcInside ? LT_STS_Success : LT_STS_BadParam;
    }
};

namespace DororoDire {

LTIRowResampler::LTIRowResampler() = default;

LTIRowResampler::~LTIRowResampler() = default;

// Picks the sample type and the type to compute in. The caller owns the result; null stands for an
// unsupported type as well as for a failed allocation.
LTIRowResampler* LTIRowResampler::create(LTIDataType dataType)
{
    // Floating bounds are the finite range, so that zero and negative samples survive.
    switch (dataType) {
    // float holds 8-bit and 16-bit integers exactly, so it suffices up to Sint16.
    case LTIDataType::Uint8: return new (std::nothrow) LTIRowResamplerImp<unsigned char, float>(0.0f, 255.0f);
    case LTIDataType::Sint8: return new (std::nothrow) LTIRowResamplerImp<signed char, float>(-128.0f, 127.0f);
    case LTIDataType::Uint16: return new (std::nothrow) LTIRowResamplerImp<unsigned short, float>(0.0f, 65535.0f);
    case LTIDataType::Sint16: return new (std::nothrow) LTIRowResamplerImp<short, float>(-32768.0f, 32767.0f);
    // 32-bit integers need double: in float the bound 4294967295 would round up to 4294967296,
    // which no longer fits the sample type.
    case LTIDataType::Uint32:
        return new (std::nothrow) LTIRowResamplerImp<unsigned int, double>(0.0, 4294967295.0);
    case LTIDataType::Sint32:
        return new (std::nothrow) LTIRowResamplerImp<int, double>(-2147483648.0, 2147483647.0);
    case LTIDataType::Float32:
        return new (std::nothrow) LTIRowResamplerImp<float, float>(std::numeric_limits<float>::lowest(),
                                                                  std::numeric_limits<float>::max());
    case LTIDataType::Float64:
        return new (std::nothrow) LTIRowResamplerImp<double, double>(std::numeric_limits<double>::lowest(),
                                                                    std::numeric_limits<double>::max());
    default: return nullptr;
    }
}

// The row kernel may be null after this; the static create checks for that before handing the
// object out.
LTIResampler::LTIResampler(int lo, int hi, LTIDataType dataType)
    : mLo(lo), mHi(hi), mRowResampler(LTIRowResampler::create(dataType)), mDataType(dataType)
{
}

LTIResampler::~LTIResampler()
{
    delete mRowResampler;
}

LTIResampler* LTIResampler::create(LTIDataType dataType, LTIResampleMethod method)
{
    LTIResampler* resampler = nullptr;
    switch (method) {
    case LTIResampleMethod::Nearest:
        // The numbers are the first and last kernel row relative to the row under the position.
        // They size the row array in run and, as mLo and mHi, set the padding, so they have to fit
        // the kernel chosen by the method.
        resampler = new (std::nothrow) LTIResamplerImp<LTIResampleMethod::Nearest, 0, 0>(dataType);
        break;
    case LTIResampleMethod::Bilinear:
        resampler = new (std::nothrow) LTIResamplerImp<LTIResampleMethod::Bilinear, 0, 1>(dataType);
        break;
    case LTIResampleMethod::Bicubic:
        resampler = new (std::nothrow) LTIResamplerImp<LTIResampleMethod::Bicubic, -1, 2>(dataType);
        break;
    default: return nullptr;
    }
    // A resampler without a row kernel could not resample anything.
    if (resampler != nullptr && resampler->mRowResampler == nullptr) {
        // The base destructor is virtual, so deleting through the base pointer is well defined.
        delete resampler;
        return nullptr;
    }
    return resampler;
}

void LTIResampler::addPadding(LTIScene const& scene, LTIScene& padded) const
{
    // mLo is zero or negative, so adding it moves the corner outward. Bicubic with corners at 10.3
    // and 20.6 gives floor(9.3) = 9 and ceil(22.6) = 23, a width of 14.
    double const x = std::floor(scene.getUpperLeftX() + mLo);
    double const y = std::floor(scene.getUpperLeftY() + mLo);
    double const w = std::ceil(scene.getLowerRightX() + mHi) - x;
    double const h = std::ceil(scene.getLowerRightY() + mHi) - y;
    // All values are computed before padded is assigned, so scene and padded may be the same
    // object.
    padded = LTIScene(x, y, w, h, scene.getMag());
}

LT_STATUS LTIResampler::addPadding(LTIImage const& image, LTIScene const& scene, LTIScene& padded) const
{
    // Padding comes before clipping, so near the image border the kernel gets fewer source pixels
    // and run repeats edge samples instead.
    addPadding(scene, padded);
    LTINavigator nav(image, padded);
    if (!nav.clipToImage())
        return LT_STS_SceneOutsideImage;
    padded = nav.getScene();
    return LT_STS_Success;
}

LTIGeomRect<float, false> LTIResampler::getSrcRect(LTIScene const& a, LTIScene const& b)
{
    // With a's corner at 12.5 and b's at 10 the result starts at 2.5, the position of a inside a
    // buffer that begins at b's corner.
    float const bx = static_cast<float>(b.getUpperLeftX());
    float const by = static_cast<float>(b.getUpperLeftY());
    return LTIGeomRect<float, false>(static_cast<float>(a.getUpperLeftX()) - bx,
                                     static_cast<float>(a.getUpperLeftY()) - by,
                                     static_cast<float>(a.getLowerRightX()) - bx,
                                     static_cast<float>(a.getLowerRightY()) - by);
}

LT_STATUS LTIResampler::resample(LTISceneBuffer& dst, LTIGeomRect<int, true> const& dstRect, LTISceneBuffer& src,
                                 LTIGeomRect<float, false> const& srcRect) const
{
    // dstRect includes its last column, hence the + 1: 50 source columns onto columns 0 to 99 give
    // a step of 0.5. The 64-bit sum keeps that + 1 from overflowing int. A zero divisor from an
    // empty dstRect does no harm, as the call below returns before using the steps.
    float const xStep = (srcRect.x1 - srcRect.x0) /
                        static_cast<float>(static_cast<long long>(dstRect.x1) - dstRect.x0 + 1);
    float const yStep = (srcRect.y1 - srcRect.y0) /
                        static_cast<float>(static_cast<long long>(dstRect.y1) - dstRect.y0 + 1);
    // The clamping rectangle is the whole window rather than srcRect, so kernels at the border of
    // srcRect can use real neighbours outside it. An empty window gives an upper bound of -1,
    // which check rejects for a non-empty destination.
    LTIGeomRect<int, true> const whole(0, 0, static_cast<int>(src.getWindowNumCols()) - 1,
                                       static_cast<int>(src.getWindowNumRows()) - 1);
    return resample(dst, dstRect, src, whole, srcRect.x0, srcRect.y0, xStep, yStep);
}

} // namespace DororoDire
