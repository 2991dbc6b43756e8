// Rasters and models shared by the view, alignment and affine tests: pixels that tell their
// position, images made of rasters, and the nearest-neighbour inverse map of a placement.
#ifndef VELL_TESTS_VELL_VIEWFIXTURES_H
#define VELL_TESTS_VELL_VIEWFIXTURES_H

#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImagePixel.h"

#include "ResampleFixtures.h"
#include "RotateFixtures.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace VellTest {

// A vector of the length at the angle (degrees anticlockwise from the x axis).
inline Vell::Vector2d polar(double length, double degrees)
{
    return Vell::Vector2d(length * std::cos(degrees * kPi / 180.0), length * std::sin(degrees * kPi / 180.0));
}

inline std::uint64_t positionHash(int x, int y, std::uint64_t salt)
{
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^ salt;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// Every pixel a value of its position, at any pixel width (1-bit rows with padding bits set).
inline Raster positionRaster(Vell::DataModel const& model, int w, int h, std::uint64_t salt = 1)
{
    Raster r = blankRaster(model, w, h);
    int const bits = Vell::DataModel::bitsPerPixel(model.bitsPerPixel());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint64_t const v = positionHash(x, y, salt);
            if (bits == 1) {
                putBit(r, x, y, (v & 1) != 0);
                continue;
            }
            std::uint64_t const both[2] = {v, positionHash(y, x, salt + 7)};
            std::memcpy(r.rows[static_cast<std::size_t>(y)].data() + static_cast<std::size_t>(x) * (bits / 8), both,
                        static_cast<std::size_t>(bits / 8));
        }
    if (bits == 1)
        setPaddingBits(r);
    return r;
}

inline int pixelBits(Raster const& r) { return Vell::DataModel::bitsPerPixel(r.model->bitsPerPixel()); }

// The packed bytes of pixel (x, y): one byte 0 or 1 for 1-bit rasters.
inline Bytes pixelOf(Raster const& r, int x, int y)
{
    int const bits = pixelBits(r);
    unsigned char const* row = r.rows[static_cast<std::size_t>(y)].data();
    if (bits == 1)
        return Bytes{static_cast<unsigned char>((row[x >> 3] >> (7 - (x & 7))) & 1)};
    return Bytes(row + static_cast<std::size_t>(x) * (bits / 8), row + static_cast<std::size_t>(x + 1) * (bits / 8));
}

// The same of a pixel value as pixelsOf packs it.
inline Bytes pixelBytes(Vell::ImagePixel const& p, int bits)
{
    if (bits == 1)
        return Bytes{static_cast<unsigned char>(p.data()[0] & 1)};
    return Bytes(p.data(), p.data() + bits / 8);
}

// Pixels as pixelsOf gives them (rows without padding, bits packed) from per-pixel bytes.
inline Bytes packPixels(std::vector<Bytes> const& pixels, int w, int h, int bits)
{
    Bytes out;
    if (bits != 1) {
        for (Bytes const& p : pixels)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    std::size_t const rowBytes = (static_cast<std::size_t>(w) + 7) / 8;
    out.assign(rowBytes * static_cast<std::size_t>(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (pixels[static_cast<std::size_t>(y) * w + x][0] != 0)
                out[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x >> 3)] |=
                    static_cast<unsigned char>(0x80 >> (x & 7));
    return out;
}

// The smallest square tiles a model takes.
inline Vell::DataModel::TileSize smallestTiles(Vell::DataModel const& model)
{
    for (int code = Vell::DataModel::kTileSize64; code <= Vell::DataModel::kTileSize1024; ++code)
        if (model.isCompatibleTileSize(static_cast<Vell::DataModel::TileSize>(code)))
            return static_cast<Vell::DataModel::TileSize>(code);
    return Vell::DataModel::kTileSizeRecommended;
}

// A tiled image of the raster's pixels, in the smallest tiles its model takes.
inline std::unique_ptr<Vell::Image> imageOf(Raster const& r)
{
    return std::unique_ptr<Vell::Image>(new Vell::Image(rowsOf(r), smallestTiles(*r.model)));
}

// The output of an affine placement by nearest neighbour, from the inverse map: output pixel
// (x, y) shows the raster's pixel at floor(p + 0.5), p = (x, y) mapped back, or `outside`.
inline Bytes inverseMapped(Raster const& r, Vell::Size output, Vell::Point2d origin, Vell::Vector2d xAxis,
                           Vell::Vector2d yAxis, Bytes const& outside)
{
    Vell::Matrix2d back;
    back.setToAlignCoordSys(origin, xAxis, yAxis, Vell::Point2d(0, 0), Vell::Vector2d(r.width, 0.0),
                            Vell::Vector2d(0.0, r.height));
    std::vector<Bytes> pixels;
    for (int y = 0; y < output.height; ++y)
        for (int x = 0; x < output.width; ++x) {
            Vell::Point2d p(x, y);
            p.transformBy(back);
            double const u = std::floor(p.x + 0.5);
            double const v = std::floor(p.y + 0.5);
            bool const inside = u >= 0 && v >= 0 && u < r.width && v < r.height;
            pixels.push_back(inside ? pixelOf(r, static_cast<int>(u), static_cast<int>(v)) : outside);
        }
    return packPixels(pixels, output.width, output.height, pixelBits(r));
}

} // namespace VellTest

#endif
