// Rasters and models shared by the rotation and shear builder tests: a structured RGBA image,
// a bilinear rotation model, and the footprint of non-fill pixels.
#ifndef VELL_TESTS_VELL_ROTATEFIXTURES_H
#define VELL_TESTS_VELL_ROTATEFIXTURES_H

#include "Vell/DataModel.h"
#include "Vell/RgbModel.h"

#include "ResampleFixtures.h"
#include "ResamplePeers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace VellTest {

// The raster's rows as a provider without spans: every pixel carries data.
inline FakeRows* rowsOf(Raster const& raster)
{
    FakeRows* rows = raster.provider();
    rows->setSpanInfo(false);
    return rows;
}

// The top-left w x h of the structured RGB image of side `side`, as opaque 32-bit RGBA rows.
inline Raster structuredRgba(int side, int w, int h)
{
    std::vector<unsigned char> const rgb = structuredRgb(side);
    Raster r = blankRaster(Vell::RgbModel(32), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = r.rows[static_cast<std::size_t>(y)].data() + 4 * static_cast<std::size_t>(x);
            std::memcpy(p, rgb.data() + 3 * (static_cast<std::size_t>(y) * side + x), 3);
            p[3] = 255;
        }
    return r;
}

// Channel c of pixel (x, y) of a raster of `stride`-byte pixels.
inline int channel(Raster const& r, int x, int y, int stride, int c)
{
    return r.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x) * stride + c];
}

// Bilinear sample of channel c at (x, y), pixel centres on integers; false outside.
inline bool bilinear(Raster const& r, double x, double y, int stride, int c, double& value)
{
    if (x < 0.0 || y < 0.0 || x > r.width - 1.0 || y > r.height - 1.0)
        return false;
    int const x0 = std::min(static_cast<int>(x), r.width - 2 < 0 ? 0 : r.width - 2);
    int const y0 = std::min(static_cast<int>(y), r.height - 2 < 0 ? 0 : r.height - 2);
    int const x1 = std::min(x0 + 1, r.width - 1);
    int const y1 = std::min(y0 + 1, r.height - 1);
    double const fx = x - x0;
    double const fy = y - y0;
    double const top = channel(r, x0, y0, stride, c) * (1 - fx) + channel(r, x1, y0, stride, c) * fx;
    double const bottom = channel(r, x0, y1, stride, c) * (1 - fx) + channel(r, x1, y1, stride, c) * fx;
    value = top * (1 - fy) + bottom * fy;
    return true;
}

// For each row of `pixels` (width w, `stride`-byte pixels), the first and last column whose pixel
// differs from `fill`; (-1, -1) for a row of fill only.
inline std::vector<std::pair<int, int>> footprint(Bytes const& pixels, int w, int h, int stride,
                                                  std::vector<unsigned char> const& fill)
{
    std::vector<std::pair<int, int>> rows(static_cast<std::size_t>(h), std::make_pair(-1, -1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char const* p = pixels.data() + (static_cast<std::size_t>(y) * w + x) * stride;
            if (std::memcmp(p, fill.data(), static_cast<std::size_t>(stride)) == 0)
                continue;
            auto& span = rows[static_cast<std::size_t>(y)];
            if (span.first < 0)
                span.first = x;
            span.second = x;
        }
    return rows;
}

// The largest Chebyshev distance from a non-fill pixel of one image to the nearest non-fill pixel
// of the other (both w x h, `strideA`- and `strideB`-byte pixels); w + h when one has none.
inline int footprintDistance(Bytes const& a, int strideA, std::vector<unsigned char> const& fillA, Bytes const& b,
                             int strideB, std::vector<unsigned char> const& fillB, int w, int h)
{
    auto mask = [w, h](Bytes const& pixels, int stride, std::vector<unsigned char> const& fill) {
        std::vector<char> m(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] = std::memcmp(pixels.data() + i * stride, fill.data(), static_cast<std::size_t>(stride)) != 0;
        return m;
    };
    std::vector<char> const ma = mask(a, strideA, fillA);
    std::vector<char> const mb = mask(b, strideB, fillB);
    auto oneWay = [w, h](std::vector<char> const& from, std::vector<char> const& to) {
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!from[static_cast<std::size_t>(y) * w + x])
                    continue;
                int r = 0;
                for (; r < w + h; ++r) {
                    bool found = false;
                    for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r) && !found; ++yy)
                        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r) && !found; ++xx)
                            found = to[static_cast<std::size_t>(yy) * w + xx] != 0;
                    if (found)
                        break;
                }
                worst = std::max(worst, r);
            }
        return worst;
    };
    return std::max(oneWay(ma, mb), oneWay(mb, ma));
}

} // namespace VellTest

#endif
