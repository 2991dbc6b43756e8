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

} // namespace VellTest

#endif
