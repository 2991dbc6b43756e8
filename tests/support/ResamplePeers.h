// Images for comparing resampling with GDAL, GDAL's own resampled reads of them, and PSNR.
#ifndef VELL_TESTS_SUPPORT_RESAMPLEPEERS_H
#define VELL_TESTS_SUPPORT_RESAMPLEPEERS_H

// Header-only, so that the benchmark programs can use it without the test library.

#include <gdal.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace VellTest {

inline unsigned char saturate(double v)
{
    v = v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v);
    return static_cast<unsigned char>(v + 0.5);
}

// A square RGB image, 3 bytes a pixel, in four quadrants: smooth colour fields; rings of a 48-pixel
// period; flat 128-pixel tiles and a disc with hard edges; 2-pixel grid lines every 32 pixels
// over a gradient. Feature sizes are in pixels, so every side shows the same density.
inline std::vector<unsigned char> structuredRgb(int side)
{
    double const pi = 3.14159265358979323846;
    int const half = side / 2;
    std::vector<unsigned char> px(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double r = 0, g = 0, b = 0;
            if (y < half && x < half) {
                double const u = static_cast<double>(x) / half;
                double const v = static_cast<double>(y) / half;
                r = 128 + 100 * std::sin(2 * pi * 1.5 * u) * std::cos(2 * pi * v);
                g = 128 + 90 * std::cos(2 * pi * (u + 0.5 * v));
                b = 40 + 180 * u * v;
            } else if (y < half) {
                double const dx = x - 1.5 * half;
                double const dy = y - 0.5 * half;
                double const d = std::sqrt(dx * dx + dy * dy);
                double const c = std::cos(2 * pi * d / 48);
                r = 128 + 100 * c;
                g = 128 - 80 * c;
                b = 128 + 60 * std::sin(2 * pi * d / 96);
            } else if (x < half) {
                int const tx = x / 128;
                int const ty = y / 128;
                r = (tx * 53 + ty * 97 + 31) % 256;
                g = (tx * 151 + ty * 29 + 90) % 256;
                b = (tx * 71 + ty * 191 + 200) % 256;
                double const dx = x - 0.5 * half;
                double const dy = y - 1.5 * half;
                if (dx * dx + dy * dy < 0.09 * half * half) {
                    r = 230;
                    g = 40;
                    b = 40;
                }
            } else {
                bool const line = x % 32 < 2 || y % 32 < 2;
                double const base = 60 + 140.0 * (x - half) / half;
                r = line ? 20 : base;
                g = line ? 20 : 200;
                b = line ? 20 : 255 - base;
            }
            unsigned char* p = px.data() + 3 * (static_cast<std::size_t>(y) * side + x);
            p[0] = saturate(r);
            p[1] = saturate(g);
            p[2] = saturate(b);
        }
    }
    return px;
}

// 128 + 100 sin(2 pi x / 1024) cos(2 pi y / 1024), one byte a pixel.
inline std::vector<unsigned char> sineGray(int side)
{
    double const pi = 3.14159265358979323846;
    std::vector<unsigned char> px(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            px[static_cast<std::size_t>(y) * side + x] =
                saturate(128 + 100 * std::sin(2 * pi * x / 1024) * std::cos(2 * pi * y / 1024));
    return px;
}

// Closes a GDAL dataset when it goes out of scope.
struct GdalClose {
    void operator()(void* dataset) const
    {
        if (dataset != nullptr)
            GDALClose(dataset);
    }
};
using GdalImage = std::unique_ptr<void, GdalClose>;

// A pixel-interleaved byte image as a GDAL in-memory dataset (bands bands); null on failure.
inline GDALDatasetH gdalMemoryImage(std::vector<unsigned char> const& pixels, int width, int height, int bands)
{
    GDALAllRegister();
    GDALDriverH memory = GDALGetDriverByName("MEM");
    if (memory == nullptr)
        return nullptr;
    GDALDatasetH made = GDALCreate(memory, "", width, height, bands, GDT_Byte, nullptr);
    if (made == nullptr)
        return nullptr;
    if (GDALDatasetRasterIO(made, GF_Write, 0, 0, width, height, const_cast<unsigned char*>(pixels.data()), width,
                            height, GDT_Byte, bands, nullptr, bands, static_cast<GSpacing>(width) * bands, 1) !=
        CE_None) {
        GDALClose(made);
        return nullptr;
    }
    return made;
}

// GDAL's resampled read of the window starting at (offset, offset) (a fraction allowed) and
// reaching `size` pixels on each axis, into outWidth x outHeight pixel-interleaved bytes.
inline std::vector<unsigned char> gdalRead(GDALDatasetH image, double offset, double size, int outWidth,
                                           int outHeight, GDALRIOResampleAlg algorithm)
{
    int const bands = GDALGetRasterCount(image);
    std::vector<unsigned char> out(static_cast<std::size_t>(outWidth) * outHeight * bands);
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = algorithm;
    extra.bFloatingPointWindowValidity = TRUE;
    extra.dfXOff = offset;
    extra.dfYOff = offset;
    extra.dfXSize = size;
    extra.dfYSize = size;
    int const first = static_cast<int>(std::floor(offset));
    int const count = static_cast<int>(std::ceil(offset + size)) - first;
    if (GDALDatasetRasterIOEx(image, GF_Read, first, first, count, count, out.data(), outWidth, outHeight, GDT_Byte,
                              bands, nullptr, bands, static_cast<GSpacing>(outWidth) * bands, 1, &extra) != CE_None)
        out.clear();
    return out;
}

// PSNR of the first `compared` of `stride` bytes a pixel of two images, leaving out `border`
// pixels on every side; infinity when they are equal.
inline double psnr(unsigned char const* a, unsigned char const* b, int width, int height, int stride, int compared,
                   int border)
{
    double sum = 0.0;
    long long count = 0;
    for (int y = border; y < height - border; ++y)
        for (int x = border; x < width - border; ++x)
            for (int c = 0; c < compared; ++c) {
                std::size_t const at = (static_cast<std::size_t>(y) * width + x) * stride + c;
                double const d = static_cast<double>(a[at]) - b[at];
                sum += d * d;
                ++count;
            }
    if (sum == 0.0 || count == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (sum / count));
}

} // namespace VellTest

#endif
