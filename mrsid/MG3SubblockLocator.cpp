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
