// Mosaic fixtures of the MrSID tests: one georeferenced image made by GDAL, cut into tiles with
// GDAL's translate (-srcwin), each tile coded as an MG3 image or as an embedded generation-2 file
// and put into one MG3 file with its georeference.
#ifndef VELL_TESTS_SUPPORT_MG3MOSAICFIXTURES_H
#define VELL_TESTS_SUPPORT_MG3MOSAICFIXTURES_H

#include "MG2TestEncoder.h"
#include "MG3TestEncoder.h"
#include "TestSupport.h"

#include <gdal.h>
#include <gdal_utils.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace MosaicTest {

using Bytes = std::vector<std::uint8_t>;

// The source: an RGB 8-bit picture with samples away from 0 (the mosaic's fuzzy no-data would
// take near-black for missing data), north up, upper-left corner (500000, 4100000), 2 m pixels.
inline double const kGeoTransform[6] = {500000.0, 2.0, 0.0, 4100000.0, 0.0, -2.0};

struct TilePlan {
    int x, y, width, height;
    bool mg2;
    unsigned imageNumber;
};

struct Tile {
    TilePlan plan;
    MrSidTest::SourceImage source; // as GDAL read the cut
    MrSidTest::EncodedImage mg3;
    MG2Enc::Encoded mg2;
    double mg2Bound = 0; // how far the generation-2 tile's samples may be off its source
};

struct Mosaic {
    MrSidTest::SourceImage whole;
    std::vector<Tile> tiles;
    Bytes bytes;
};

inline void gdalCheck(bool ok, std::string const& what)
{
    if (!ok)
        throw std::runtime_error("GDAL: " + what);
}

// Writes the picture as a GeoTIFF at `path`.
inline MrSidTest::SourceImage writeSourceTiff(std::string const& path, int width, int height, std::uint64_t seed)
{
    GDALAllRegister();
    MG2Enc::SourceImage const picture = MG2Enc::syntheticImage(width, height, 3, false, seed, 0.15, 0.9);
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 3, GDT_Byte, nullptr);
    gdalCheck(ds != nullptr, "create " + path);
    GDALSetGeoTransform(ds, const_cast<double*>(kGeoTransform));
    for (int b = 0; b < 3; ++b) {
        std::vector<std::uint16_t> values = picture.planes[static_cast<std::size_t>(b)];
        gdalCheck(GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, 0, width, height, values.data(), width,
                               height, GDT_UInt16, 0, 0) == CE_None,
                  "write " + path);
    }
    GDALClose(ds);
    return MrSidTest::readGdalImage(path);
}

// gdal_translate -srcwin x y w h from `in` to `out`.
inline void cutTile(std::string const& in, std::string const& out, TilePlan const& plan)
{
    GDALDatasetH src = GDALOpen(in.c_str(), GA_ReadOnly);
    gdalCheck(src != nullptr, "open " + in);
    std::vector<std::string> args = {"-q", "-of", "GTiff", "-srcwin", std::to_string(plan.x), std::to_string(plan.y),
                                     std::to_string(plan.width), std::to_string(plan.height)};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.data(), nullptr);
    int failed = 0;
    GDALDatasetH dst = GDALTranslate(out.c_str(), src, options, &failed);
    GDALTranslateOptionsFree(options);
    GDALClose(src);
    gdalCheck(dst != nullptr && failed == 0, "translate to " + out);
    GDALClose(dst);
}

inline MG2Enc::SourceImage mg2Source(MrSidTest::SourceImage const& s)
{
    MG2Enc::SourceImage out;
    out.width = static_cast<int>(s.width);
    out.height = static_cast<int>(s.height);
    out.bands = static_cast<int>(s.bands.size());
    out.sixteenBit = s.dataType == MrSidTest::kUnsigned16;
    for (auto const& band : s.bands)
        out.planes.emplace_back(band.begin(), band.end());
    return out;
}

// The georeference's six numbers of a tile from its cut's geotransform.
inline void tileGeoref(MrSidTest::SourceImage const& s, double out[6])
{
    MrSidTest::EncodedImage shape;
    shape.width = s.width;
    shape.height = s.height;
    shape.hasGeoTransform = true;
    std::copy(s.geoTransform, s.geoTransform + 6, shape.geoTransform);
    MrSidTest::georefNumbers(shape, out);
}

// Generation-2 tiles: two levels, small blocks and records, bin width 2.
inline MG2Enc::Options mg2TileOptions(std::uint64_t seed)
{
    MG2Enc::Options o;
    o.levels = 2;
    o.binWidth = 2.0f;
    o.blockWidth = o.blockHeight = 16;
    o.recordWidth = 8;
    o.recordHeight = 8;
    o.seed = seed;
    return o;
}

// The picture of width x height cut by the plans. `order` lists plan indices in the order their
// packets are written (empty: plan order). `negativeYRes` stores each georeference's y
// resolution negative, as some writers do.
inline Mosaic makeMosaic(VellTest::TempDir const& dir, int width, int height, std::vector<TilePlan> const& plans,
                         std::vector<std::size_t> order = {}, bool negativeYRes = false, std::uint64_t seed = 7)
{
    Mosaic m;
    std::string const whole = dir.file("whole.tif");
    m.whole = writeSourceTiff(whole, width, height, seed);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        Tile t;
        t.plan = plans[i];
        std::string const cut = dir.file("tile" + std::to_string(i) + ".tif");
        cutTile(whole, cut, t.plan);
        t.source = MrSidTest::readGdalImage(cut);
        if (t.plan.mg2) {
            MG2Enc::SourceImage const src = mg2Source(t.source);
            t.mg2 = MG2Enc::encode(src, mg2TileOptions(seed + i));
            t.mg2Bound = MG2Enc::sampleBound(MG2Enc::planeBounds(t.mg2, src.bands, false), src.top());
        } else {
            MrSidTest::EncoderOptions o;
            o.levels = 2;
            o.subblockSize = 16;
            // One tile through the colour transform, the other without.
            o.colorTransform = i % 2 == 0 ? 10 : 1;
            o.seed = seed + i;
            t.mg3 = MrSidTest::encodeImage(t.source, o);
        }
        m.tiles.push_back(std::move(t));
    }
    if (order.empty())
        for (std::size_t i = 0; i < plans.size(); ++i)
            order.push_back(i);
    std::vector<MrSidTest::MosaicTile> parts;
    for (std::size_t i : order) {
        Tile const& t = m.tiles[i];
        MrSidTest::MosaicTile part;
        part.imageNumber = t.plan.imageNumber;
        part.hasGeoref = true;
        tileGeoref(t.source, part.georef);
        if (negativeYRes)
            part.georef[5] = -part.georef[5];
        if (t.plan.mg2)
            part.mg2.assign(t.mg2.bytes.begin(), t.mg2.bytes.end());
        else
            part.mg3 = &t.mg3;
        parts.push_back(std::move(part));
    }
    m.bytes = MrSidTest::mosaicFileBytes(parts);
    return m;
}

// Four tiles of a 100 x 76 picture: MG3 upper left and lower right, generation-2 upper right and
// lower left, numbered 1 to 4 in that reading order.
inline std::vector<TilePlan> quadPlans()
{
    return {{0, 0, 52, 40, false, 1}, {52, 0, 48, 40, true, 2}, {0, 40, 52, 36, true, 3}, {52, 40, 48, 36, false, 4}};
}

} // namespace MosaicTest

#endif
