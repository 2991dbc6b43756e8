// A whole-image model of the MG3 inverse lifting (every subband held whole, each level run over
// full columns then full rows) and a line source that serves the same subbands to the pipe.
#ifndef VELL_TESTS_MRSID_MG3LIFTINGMODEL_H
#define VELL_TESTS_MRSID_MG3LIFTINGMODEL_H

#include "SplitMix64.h"

#include "mrsid/MG3LineSource.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace MrSidTest {

// A subband or an image: rows of 32-bit values.
struct Plane2 {
    int width = 0;
    int height = 0;
    std::vector<int> v;

    Plane2() = default;
    Plane2(int w, int h) : width(w), height(h), v(static_cast<std::size_t>(w) * h, 0) {}
    int& at(int x, int y) { return v[static_cast<std::size_t>(y) * width + x]; }
    int at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

// 32-bit wrapping, then the exact quotient rounded to nearest with ties to even.
inline int wrap32(long long v)
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

inline int roundTiesEven(long long num, long long den)
{
    long long q = num / den;
    long long r = num % den;
    if (r < 0) {
        r += den;
        --q;
    }
    if (2 * r > den || (2 * r == den && (q & 1) != 0))
        ++q;
    return static_cast<int>(q);
}

// One level along one axis, in place: x[2i] are low samples, x[2i+1] high ones.
inline void inverse1d(std::vector<int>& x)
{
    int const n = static_cast<int>(x.size());
    if (n < 2)
        return;
    auto ref = [n](int i) {
        if (i < 0)
            return -i;
        if (i >= n)
            return 2 * (n - 1) - i;
        return i;
    };
    for (int i = 0; i < n; i += 2)
        x[i] = wrap32(static_cast<long long>(x[i]) -
                      roundTiesEven(wrap32(static_cast<long long>(x[ref(i - 1)]) + x[ref(i + 1)]), 4));
    for (int i = 1; i < n; i += 2)
        x[i] = wrap32(static_cast<long long>(x[i]) +
                      roundTiesEven(wrap32(static_cast<long long>(x[ref(i - 1)]) + x[ref(i + 1)]), 2));
}

// The subbands of an output of width x height synthesised over `levels` levels, with `offset`
// further image levels below it (so the LL subband of the next finer level completes the output).
struct Subbands {
    int levels = 0;
    int offset = 0;
    int width = 0;
    int height = 0;
    std::vector<Plane2> bands; // indexed by subband

    // Level sizes: sizes[k] is the output of pipe level k (0 the coarsest), sizes[levels] the whole.
    static std::vector<std::pair<int, int>> levelSizes(int levels, int width, int height)
    {
        std::vector<std::pair<int, int>> s(static_cast<std::size_t>(levels) + 1);
        s[levels] = {width, height};
        for (int k = levels - 1; k >= 0; --k)
            s[k] = {(s[k + 1].first + 1) / 2, (s[k + 1].second + 1) / 2};
        return s;
    }

    Subbands(int levels_, int offset_, int width_, int height_)
        : levels(levels_), offset(offset_), width(width_), height(height_)
    {
        auto const s = levelSizes(levels, width, height);
        int const count = 4 * levels + (offset > 0 ? 2 : 1);
        bands.resize(static_cast<std::size_t>(count));
        if (levels == 0) {
            bands[0] = Plane2(width, height);
        } else {
            bands[0] = Plane2(s[0].first, s[0].second);
            for (int k = 0; k < levels; ++k) {
                int const w = s[k + 1].first;
                int const h = s[k + 1].second;
                bands[4 * k + 1] = Plane2((w + 1) / 2, (h + 1) / 2);
                bands[4 * k + 2] = Plane2(w / 2, (h + 1) / 2);
                bands[4 * k + 3] = Plane2((w + 1) / 2, h / 2);
                bands[4 * k + 4] = Plane2(w / 2, h / 2);
            }
        }
        if (offset > 0)
            bands[4 * levels + 1] = Plane2(width, height);
    }

    void randomize(VellTest::SplitMix64& rng, int range)
    {
        for (auto& b : bands)
            for (auto& x : b.v)
                x = static_cast<int>(rng.next() % (2 * static_cast<std::uint64_t>(range) + 1)) - range;
    }

    // The whole output.
    Plane2 synthesize() const
    {
        Plane2 low = bands[0];
        for (int k = 0; k < levels; ++k) {
            Plane2 const& ll = bands[4 * k + 1];
            int const w = bands[4 * k + 1].width + bands[4 * k + 2].width;
            int const h = bands[4 * k + 1].height + bands[4 * k + 3].height;
            Plane2 x(w, h);
            for (int y = 0; y < h; ++y)
                for (int c = 0; c < w; ++c) {
                    int const sx = c / 2;
                    int const sy = y / 2;
                    int v = 0;
                    if (y % 2 == 0 && c % 2 == 0)
                        v = wrap32(static_cast<long long>(low.at(sx, sy)) + ll.at(sx, sy));
                    else if (y % 2 == 0)
                        v = bands[4 * k + 2].at(sx, sy);
                    else if (c % 2 == 0)
                        v = bands[4 * k + 3].at(sx, sy);
                    else
                        v = bands[4 * k + 4].at(sx, sy);
                    x.at(c, y) = v;
                }
            std::vector<int> line;
            for (int c = 0; c < w; ++c) {
                line.assign(static_cast<std::size_t>(h), 0);
                for (int y = 0; y < h; ++y)
                    line[y] = x.at(c, y);
                inverse1d(line);
                for (int y = 0; y < h; ++y)
                    x.at(c, y) = line[y];
            }
            for (int y = 0; y < h; ++y) {
                line.assign(x.v.begin() + static_cast<std::ptrdiff_t>(y) * w,
                            x.v.begin() + static_cast<std::ptrdiff_t>(y + 1) * w);
                inverse1d(line);
                std::copy(line.begin(), line.end(), x.v.begin() + static_cast<std::ptrdiff_t>(y) * w);
            }
            low = x;
        }
        if (offset > 0) {
            Plane2 const& over = bands[4 * levels + 1];
            for (std::size_t i = 0; i < low.v.size(); ++i)
                low.v[i] = wrap32(static_cast<long long>(low.v[i]) + over.v[i]);
        }
        return low;
    }
};

// Serves whole subbands line by line, checks every request and records the rows each subband was
// asked for.
class ModelLineSource : public DororoDire::MG3LineSource {
public:
    explicit ModelLineSource(std::vector<Subbands const*> perBand) : m_bands(std::move(perBand)) {}

    DororoDire::LT_STATUS get_line(int** rows, int count, int, unsigned char subband, unsigned int row,
                                   unsigned int x0, unsigned int x1) const override
    {
        ++requests;
        if (count != static_cast<int>(m_bands.size()))
            return 1;
        for (int b = 0; b < count; ++b) {
            if (subband >= m_bands[b]->bands.size())
                return 2009;
            Plane2 const& p = m_bands[b]->bands[subband];
            if (x0 > x1 || x1 >= static_cast<unsigned int>(p.width) || row >= static_cast<unsigned int>(p.height))
                return 2009;
            rows[b] = const_cast<int*>(p.v.data()) + static_cast<std::size_t>(row) * p.width + x0;
        }
        auto& seen = maxRow[subband];
        seen = std::max(seen, static_cast<int>(row));
        if (failAfter >= 0 && requests > failAfter)
            return failStatus;
        return 0;
    }

    mutable long long requests = 0;
    mutable std::map<int, int> maxRow;
    long long failAfter = -1;
    DororoDire::LT_STATUS failStatus = 0;

private:
    std::vector<Subbands const*> m_bands;
};

} // namespace MrSidTest

#endif
