// Integer colour transforms between an MG3 image's colour space and that of its coded data.
#include "mrsid/MG3ColorTransformSupport.h"

#include "mrsid/mg3_imageInfo.h"

#include <cstdint>
#include <new>

namespace DororoDire {

namespace {

// Two's complement wrap without undefined behaviour.
inline int wrap(std::int64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }
// Sums and differences wrap, so 2147483647 + 1 gives -2147483648 and taking the 1 away again
// restores the first value. The inverse transform relies on that.
inline int add(int a, int b) { return wrap(static_cast<std::int64_t>(a) + b); }
inline int sub(int a, int b) { return wrap(static_cast<std::int64_t>(a) - b); }

// x / 2^14 rounded to nearest, ties upwards; the products of 32-bit operands fit in 64 bits, which
// gives the values of the split 32-bit products exactly.
inline int r14(std::int64_t x) { return wrap((x + 8192) >> 14); }

// Each step changes one variable by an amount worked out from the others, which the inverse can
// compute again and take back, so rounding loses nothing. Input (200, 100, 50) starts as a = 100,
// b = 100, c = -50, reaches a = -44, b = 169, c = 149 after the three rounded steps, and leaves as
// (125, 149, 10).
inline void yiqForward(int& x0, int& x1, int& x2)
{
    int a = x1;
    int b = sub(x0, x1);
    int c = sub(x2, x1);
    a = add(a, r14(24279LL * c - 11469LL * b));
    b = add(b, r14(-22640LL * c));
    c = add(c, r14(19309LL * b));
    b = add(b, a);
    a = sub(add(a, r14(19637LL * c)), b);
    // The results go out in the order b, c, a, and yiqInverse reads them back that way. Equal
    // inputs such as (100, 100, 100) make both differences 0 and give (100, 0, 0).
    x0 = b;
    x1 = c;
    x2 = a;
}

inline void yiqInverse(int& x0, int& x1, int& x2)
{
    // Three zeros would pass through the steps below as zeros, so this exit only saves arithmetic.
    if (x0 == 0 && x1 == 0 && x2 == 0)
        return;
    int b = x0;
    int c = x1;
    int a = x2;
    // The forward steps are undone from last to first: a must be restored before b, because b had
    // a added to it. From (125, 149, 10), a = 10 - (179 - 125) = -44, then b = 125 + 44 = 169.
    a = sub(a, sub(r14(19637LL * c), b));
    b = sub(b, a);
    c = sub(c, r14(19309LL * b));
    b = sub(b, r14(-22640LL * c));
    a = sub(a, r14(24279LL * c - 11469LL * b));
    x0 = add(b, a);
    x1 = a;
    x2 = add(c, a);
}

template <void (*Kernel)(int&, int&, int&)>
void runOnThreeBands(int** bands, int step, int count)
{
    int* p0 = bands[0];
    int* p1 = bands[1];
    int* p2 = bands[2];
    // The 64-bit index keeps step times count from overflowing. With step 3 and count 2 the kernel
    // runs on elements 0 and 3 of each band; a count of 0 or less runs nothing.
    for (long long i = 0, at = 0; i < count; ++i, at += step)
        Kernel(p0[at], p1[at], p2[at]);
}

} // namespace

MG3ColorTransform MG3ColorTransformSupport::getDefaultTransform(MG3ColorSpace from, MG3ColorSpace to)
{
    auto const noTransform = [](unsigned int s) { return s == 0 || s == 17 || s == 255; };
    unsigned int const f = from;
    unsigned int const t = to;
    // This comes before the equality test, so 0 to 0 yields NONE and not IDENTITY.
    if (noTransform(f) || noTransform(t))
        return MG3_COLORTRANSFORM_NONE;
    if (f == t)
        return MG3_COLORTRANSFORM_IDENTITY;
    // Only the forward direction has a default: 10 to 8 gives YIQ, while 8 to 10 ends as INVALID.
    if (f == 10 && t == 8)
        return MG3_COLORTRANSFORM_YIQ;
    if (f == 11 && t == 9)
        return MG3_COLORTRANSFORM_YIQK;
    return MG3_COLORTRANSFORM_INVALID;
}

MG3ColorTransform MG3ColorTransformSupport::getInverse(MG3ColorTransform t)
{
    switch (t) {
    case MG3_COLORTRANSFORM_IDENTITY:
        return MG3_COLORTRANSFORM_IDENTITY;
    case MG3_COLORTRANSFORM_YIQ:
        return MG3_COLORTRANSFORM_YIQ_INVERSE;
    case MG3_COLORTRANSFORM_YIQ_INVERSE:
        return MG3_COLORTRANSFORM_YIQ;
    case MG3_COLORTRANSFORM_YIQK:
        return MG3_COLORTRANSFORM_YIQK_INVERSE;
    case MG3_COLORTRANSFORM_YIQK_INVERSE:
        return MG3_COLORTRANSFORM_YIQK;
    // INVALID, NONE and unknown values end here, and doTransform leaves the bands alone for NONE.
    default:
        return MG3_COLORTRANSFORM_NONE;
    }
}

bool MG3ColorTransformSupport::validateCombination(MG3ColorSpace first, MG3ColorSpace second, MG3ColorTransform t)
{
    unsigned int const f = first;
    unsigned int const s = second;
    switch (t) {
    case MG3_COLORTRANSFORM_IDENTITY:
        // Identity is refused only when the first space is 1 and the second differs: (1, 8) fails,
        // (8, 1) passes.
        return !(f == 1 && f != s);
    case MG3_COLORTRANSFORM_YIQ:
        return f == 10 && s == 8;
    case MG3_COLORTRANSFORM_YIQK:
        return f == 11 && s == 9;
    case MG3_COLORTRANSFORM_YIQ_INVERSE:
        return f == 8 && s == 10;
    case MG3_COLORTRANSFORM_YIQK_INVERSE:
        return f == 9 && s == 11;
    default:
        return false;
    }
}

double MG3ColorTransformSupport::getDefaultKWeight(MG3ColorTransform t)
{
    // YIQK_INVERSE gets 0.25 like the rest.
    return t == MG3_COLORTRANSFORM_YIQK ? 2.0 : 0.25;
}

void MG3ColorTransformSupport::doTransform(MG3ColorTransform t, int** bands, int bandCount, int step, int count)
{
    switch (t) {
    case MG3_COLORTRANSFORM_YIQ:
        YIQ(bands, bandCount, step, count);
        break;
    case MG3_COLORTRANSFORM_YIQ_INVERSE:
        YIQ_Inverse(bands, bandCount, step, count);
        break;
    case MG3_COLORTRANSFORM_YIQK:
        YIQK(bands, bandCount, step, count);
        break;
    case MG3_COLORTRANSFORM_YIQK_INVERSE:
        YIQK_Inverse(bands, bandCount, step, count);
        break;
    default:
        break;
    }
}

LT_STATUS MG3ColorTransformSupport::doTransform(MG3ColorTransform t, int** bands, int bandCount, int rowStride,
                                                int rows, int step, int count)
{
    if (bandCount <= 0)
        return LT_STS_Success;
    // A copy of the band pointers moves down the rows, so the caller's array keeps pointing at the
    // first row.
    int** const moving = new (std::nothrow) int*[static_cast<unsigned int>(bandCount)];
    if (moving == nullptr)
        return LT_STS_MG3_OutOfMemory;
    for (int b = 0; b < bandCount; ++b)
        moving[b] = bands[b];
    for (int r = 0; r < rows; ++r) {
        doTransform(t, moving, bandCount, step, count);
        for (int b = 0; b < bandCount; ++b)
            moving[b] += rowStride;
    }
    delete[] moving;
    return LT_STS_Success;
}

// The band count is not looked at: bands must hold at least three pointers.
void MG3ColorTransformSupport::YIQ(int** bands, int, int step, int count)
{
    runOnThreeBands<yiqForward>(bands, step, count);
}

void MG3ColorTransformSupport::YIQ_Inverse(int** bands, int, int step, int count)
{
    runOnThreeBands<yiqInverse>(bands, step, count);
}

// Works on bands 0 to 2; a fourth band keeps its values.
void MG3ColorTransformSupport::YIQK(int** bands, int, int step, int count)
{
    YIQ(bands, 3, step, count);
}

void MG3ColorTransformSupport::YIQK_Inverse(int** bands, int, int step, int count)
{
    YIQ_Inverse(bands, 3, step, count);
}

MG3ColorTransformStuff::MG3ColorTransformStuff()
    : m_transform(MG3_COLORTRANSFORM_NONE), m_bandValues(nullptr), m_numBands(0), m_enabled(false)
{
}

MG3ColorTransformStuff::~MG3ColorTransformStuff() { delete[] m_bandValues; }

MG3ColorTransformStuff* MG3ColorTransformStuff::create(MG3ColorTransform transform, unsigned short bandCount)
{
    MG3ColorTransformStuff* stuff = new (std::nothrow) MG3ColorTransformStuff;
    if (stuff == nullptr)
        return nullptr;
    stuff->m_transform = transform;
    // For the identity transform the object stays disabled, with a null band array and a band
    // count of 0.
    stuff->m_enabled = transform != MG3_COLORTRANSFORM_IDENTITY;
    if (stuff->m_enabled) {
        stuff->m_numBands = bandCount;
        stuff->m_bandValues = new (std::nothrow) int[bandCount == 0 ? 1 : bandCount]();
        if (stuff->m_bandValues == nullptr) {
            // m_bandValues is null here, so the destructor has no array to free.
            delete stuff;
            return nullptr;
        }
    }
    return stuff;
}

MG3ColorTransformStuff* MG3ColorTransformStuff::create(MG3ImageInfo const& info)
{
    return create(info.getColorTransform(), info.getNumBands());
}

} // namespace DororoDire
