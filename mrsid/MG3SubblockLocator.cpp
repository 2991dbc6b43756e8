// Which subband coefficients of an MG3 image contribute to a scene.
#include "mrsid/MG3SubblockLocator.h"

#include <algorithm>
#include <vector>

namespace DororoDire {

namespace {
// An arithmetic shift that any count from a file may reach.
long long shiftDown(long long v, int k) { return k >= 62 ? (v < 0 ? -1 : 0) : v >> k; }
} // namespace

void MG3SubblockLocator::relevantCoefs1(int k, bool high, int n, int lo, int hi, int& first, int& last)
{
    if (k <= 0) {
        first = lo;
        last = hi;
        return;
    }
    first = static_cast<int>(std::max(0LL, shiftDown(lo, k) - (high ? 1 : 0)));
    if (hi == 0) {
        last = 0;
        return;
    }
    long long const nn = high ? static_cast<long long>(n) - (k - 1 >= 62 ? 0 : (1LL << (k - 1))) : n;
    last = static_cast<int>(std::min(shiftDown(static_cast<long long>(hi) - 1, k) + 1, shiftDown(nn - 1, k)));
}

int MG3SubblockLocator::subbandLevel(int u, int levels, bool& xHigh, bool& yHigh)
{
    int const v = std::max(u, 1);
    int const kind = v % 4;
    xHigh = kind == 0 || kind == 2;
    yHigh = kind == 0 || kind == 3;
    return levels - ((v + 3) >> 2) + 1;
}

} // namespace DororoDire

namespace DororoDire {

bool MG3SubblockLocator::isSubbandUsedToDecode(int u, int levels, int first, int last)
{
    int const d = (u + 3) >> 2;
    int e = levels - d;
    // A level's LL is added in to the low band of the next coarser level, so a decode there reads
    // it: the finest level's LL as well, at level 1.
    if (u % 4 == 1)
        ++e;
    return e >= first && (last == levels || e < last);
}

void MG3SubblockLocator::doLevelSupport(int k, Rect& r, int& w, int& h, Rect* supports)
{
    Rect* const band = supports + 4 * k;
    if (r.x1 < r.x0 || r.y1 < r.y0) {
        band[1] = band[2] = band[3] = band[4] = Rect();
    } else {
        // High-pass coefficient i reaches samples 2i - 1 .. 2i + 3, low-pass 2i - 1 .. 2i + 1.
        int const hx0 = std::max(r.x0 - (r.x0 & 1) - 1, 0) / 2;
        int const hx1 = std::min(r.x1 + (r.x1 & 1) + 1, w - 2) / 2;
        int const hy0 = std::max(r.y0 - (r.y0 & 1) - 1, 0) / 2;
        int const hy1 = std::min(r.y1 + (r.y1 & 1) + 1, h - 2) / 2;
        int const lx0 = (std::max(r.x0, 0) & ~1) / 2;
        int const lx1 = std::min(r.x1 + (r.x1 & 1) + 1, w - 1) / 2;
        int const ly0 = (std::max(r.y0, 0) & ~1) / 2;
        int const ly1 = std::min(r.y1 + (r.y1 & 1) + 1, h - 1) / 2;
        band[4] = Rect(hx0, hy0, hx1, hy1);
        band[3] = Rect(lx0, hy0, lx1, hy1);
        band[2] = Rect(hx0, ly0, hx1, ly1);
        band[1] = Rect(lx0, ly0, lx1, ly1);
        r = band[1];
    }
    w = (w + 1) >> 1;
    h = (h + 1) >> 1;
}

void MG3SubblockLocator::sceneSupports(int levels, int width, int height, Rect const& scene, int first, int last,
                                       Rect* supports)
{
    int w = width;
    int h = height;
    Rect r(0, 0, width - 1, height - 1);
    for (int step = 0; step < levels; ++step) {
        if (step == first && first < last)
            r = scene;
        else if (step == last)
            r = Rect(0, 0, w - 1, h - 1);
        doLevelSupport(levels - 1 - step, r, w, h, supports);
    }
    // A scene at the coarsest level reads subband 0 where the scene is.
    if (first >= levels && last >= levels)
        r = scene;
    supports[0] = r;
    // The LL added in at the first level is read where the scene is, not over the whole image.
    if (first >= 1 && first <= levels)
        supports[4 * (levels - first) + 1] = scene;
}

bool MG3SubblockLocator::squareSupports(Rect const& support, int size, int row, int column, bool& partially)
{
    long long const x0 = static_cast<long long>(column) * size;
    long long const y0 = static_cast<long long>(row) * size;
    long long const x1 = x0 + size - 1;
    long long const y1 = y0 + size - 1;
    bool const meets = x0 <= support.x1 && x1 >= support.x0 && y0 <= support.y1 && y1 >= support.y0;
    bool const within = x0 >= support.x0 && x1 <= support.x1 && y0 >= support.y0 && y1 <= support.y1;
    partially = meets && !within;
    return meets;
}

} // namespace DororoDire

namespace DororoDire {

namespace {

// The nonzero window [first, first + size) of a 1-D signal, mirrored at 0 and n - 1.
struct Window {
    long long first = 0;
    std::vector<double> v;

    double at(long long p, long long n) const
    {
        if (n > 1) {
            while (p < 0 || p >= n)
                p = p < 0 ? -p : 2 * (n - 1) - p;
        } else {
            p = 0;
        }
        long long const i = p - first;
        return i >= 0 && i < static_cast<long long>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0;
    }
};

// One level of linear (unrounded) synthesis of a signal of n samples held as its nonzero window.
Window synthesiseLevel(Window const& x, long long n)
{
    Window out;
    out.first = std::max(0LL, x.first - 2);
    long long const last = std::min(n - 1, x.first + static_cast<long long>(x.v.size()) + 1);
    out.v.assign(static_cast<std::size_t>(std::max(0LL, last - out.first + 1)), 0.0);
    if (n < 2) {
        for (long long p = out.first; p <= last; ++p)
            out.v[static_cast<std::size_t>(p - out.first)] = x.at(p, n);
        return out;
    }
    for (long long p = out.first; p <= last; ++p)
        if ((p & 1) == 0)
            out.v[static_cast<std::size_t>(p - out.first)] = x.at(p, n) - (x.at(p - 1, n) + x.at(p + 1, n)) / 4;
    for (long long p = out.first; p <= last; ++p)
        if ((p & 1) != 0)
            out.v[static_cast<std::size_t>(p - out.first)] = x.at(p, n) + (out.at(p - 1, n) + out.at(p + 1, n)) / 2;
    return out;
}

// The full-resolution synthesis function of coefficient c of the level-k band (k >= 1).
Window basisFunction(int k, bool high, long long n, long long c)
{
    std::vector<long long> sizes(static_cast<std::size_t>(k) + 1);
    sizes[0] = n;
    for (int j = 1; j <= k; ++j)
        sizes[static_cast<std::size_t>(j)] = (sizes[static_cast<std::size_t>(j) - 1] + 1) / 2;
    // The coefficient in the interleaved signal of level k - 1, then down level by level with the
    // lower levels' high bands empty.
    Window x;
    x.first = 2 * c + (high ? 1 : 0);
    x.v.assign(1, 1.0);
    for (int j = k - 1; j >= 0; --j) {
        long long const size = sizes[static_cast<std::size_t>(j)];
        if (x.first >= size)
            return Window();
        x = synthesiseLevel(x, size);
        if (j > 0) {
            Window spread;
            spread.first = 2 * x.first;
            spread.v.assign(x.v.size() * 2, 0.0);
            for (std::size_t i = 0; i < x.v.size(); ++i)
                spread.v[2 * i] = x.v[i];
            x = spread;
        }
    }
    return x;
}

} // namespace

double MG3SubblockLocator::relevance1(int k, bool high, int n, int sceneLo, int sceneHi, int coefLo, int coefHi)
{
    if (n <= 0 || coefHi < coefLo || sceneHi < sceneLo)
        return 0.0;
    int const shift = std::min(std::max(k, 0), 40);
    long long const spanLo = std::max(-1LL, (static_cast<long long>(coefLo) - 1) << shift);
    long long const spanHi = std::min(static_cast<long long>(n), (static_cast<long long>(coefHi) + 1 + (high ? 1 : 0)) << shift);
    if (spanHi < sceneLo || spanLo > sceneHi)
        return 0.0;
    if (spanLo >= sceneLo && spanHi <= sceneHi)
        return 1.0;
    if (k <= 0) {
        // Level 0 coefficients are the samples themselves.
        long long const inLo = std::max<long long>(coefLo, sceneLo);
        long long const inHi = std::min<long long>(coefHi, sceneHi);
        return inHi < inLo ? 0.0 : static_cast<double>(inHi - inLo + 1) / (static_cast<double>(coefHi) - coefLo + 1);
    }
    double inside = 0.0;
    double total = 0.0;
    for (long long c = coefLo; c <= coefHi; ++c) {
        Window const w = basisFunction(std::min(k, 40), high, n, c);
        for (std::size_t i = 0; i < w.v.size(); ++i) {
            long long const p = w.first + static_cast<long long>(i);
            double const e = w.v[i] * w.v[i];
            total += e;
            if (p >= sceneLo && p <= sceneHi)
                inside += e;
        }
    }
    return total > 0.0 ? inside / total : 0.0;
}

} // namespace DororoDire
