// Which subband coefficients of an MG3 image contribute to a scene.
#include "mrsid/MG3SubblockLocator.h"

#include <algorithm>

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
    if (u % 4 == 1 && u != 4 * levels - 3)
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
    supports[0] = r;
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
