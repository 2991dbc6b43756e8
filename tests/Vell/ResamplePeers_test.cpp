// Filtered reductions beside GDAL's resampled reads of the same images: a quarter of a structured
// image, and a smooth sine whose every kernel must keep its values.
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/XResamplers.h"
#include "Vell/YResamplers.h"

#include "ResampleFixtures.h"
#include "ResamplePeers.h"
#include "TestSupport.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::Raster;

namespace {

class ResamplePeers : public VellTest::SessionTest {};

// The image from (4, 4) on, as rows of `model` (RGBA with opaque alpha for 3 bands).
Raster croppedRaster(std::vector<unsigned char> const& pixels, int side, int bands, DataModel const& model)
{
    int const size = side - 4;
    Raster r = VellTest::blankRaster(model, size, size);
    int const outBands = bands == 3 ? 4 : 1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            unsigned char const* p = pixels.data() + (static_cast<std::size_t>(y + 4) * side + x + 4) * bands;
            unsigned char* q = r.rows[static_cast<std::size_t>(y)].data() + static_cast<std::size_t>(x) * outBands;
            std::memcpy(q, p, static_cast<std::size_t>(bands));
            if (bands == 3)
                q[3] = 255;
        }
    return r;
}

Bytes withoutAlpha(Bytes const& rgba)
{
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i),
                   rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    return rgb;
}

struct Peer {
    Resample::FilterTypes type;
    GDALRIOResampleAlg gdal;
};

std::vector<Peer> const kPeers = {{Resample::kTriangle, GRIORA_Bilinear},
                                  {Resample::kCubic, GRIORA_Cubic},
                                  {Resample::kLanczos3, GRIORA_Lanczos},
                                  {Resample::kBSpline, GRIORA_CubicSpline}};

// Ours samples output i at input 4i, GDAL at the centre of its 4 x 4 cell: GDAL reads the window
// from 2.5 so that both sample the same places; the crop's edges are left out.
TEST_F(ResamplePeers, AQuarterOfAStructuredImageIsCloseToGdals)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    int const side = 1024;
    int const out = (side - 4) / 4;
    std::vector<unsigned char> const rgb = VellTest::structuredRgb(side);
    VellTest::GdalImage const image(VellTest::gdalMemoryImage(rgb, side, side, 3));
    ASSERT_NE(image, nullptr);
    Raster const input = croppedRaster(rgb, side, 3, RgbModel());
    for (Peer const& peer : kPeers) {
        SCOPED_TRACE(static_cast<int>(peer.type));
        std::unique_ptr<RowProviderInterface> ours(
            new RgbYResampler(new RgbXResampler(input.provider(), out, peer.type, false), out, peer.type, false));
        Bytes const mine = withoutAlpha(VellTest::pixelsOf(*ours));
        std::vector<unsigned char> const theirs = VellTest::gdalRead(image.get(), 2.5, side - 4, out, out, peer.gdal);
        ASSERT_EQ(theirs.size(), mine.size());
        EXPECT_GE(VellTest::psnr(mine.data(), theirs.data(), out, out, 3, 3, 2), 30.0);
    }
}

// On a sine of period 1024 every kernel keeps the values in the interior within 2 levels, of the
// function at the sampled places and of GDAL's reads.
TEST_F(ResamplePeers, ASmoothSineKeepsItsValues)
{
    int const side = 1024;
    int const out = (side - 4) / 4;
    std::vector<unsigned char> const sine = VellTest::sineGray(side);
    VellTest::GdalImage const image(VellTest::gdalMemoryImage(sine, side, side, 1));
    ASSERT_NE(image, nullptr);
    Raster const input = croppedRaster(sine, side, 1, RgbGrayModel());
    double const pi = 3.14159265358979323846;
    for (int type = Resample::kTriangle; type <= Resample::kMitchell; ++type) {
        SCOPED_TRACE(type);
        auto const t = static_cast<Resample::FilterTypes>(type);
        std::unique_ptr<RowProviderInterface> ours(
            new GrayYResampler(new GrayXResampler(input.provider(), out, t), out, t));
        Bytes const mine = VellTest::pixelsOf(*ours);
        int worst = 0;
        for (int y = 8; y < out - 8; ++y)
            for (int x = 8; x < out - 8; ++x) {
                double const exact =
                    128 + 100 * std::sin(2 * pi * (4 * x + 4) / 1024) * std::cos(2 * pi * (4 * y + 4) / 1024);
                double const value = mine[static_cast<std::size_t>(y) * out + x];
                worst = std::max(worst, static_cast<int>(std::lround(std::fabs(value - exact))));
            }
        EXPECT_LE(worst, 2);
        for (Peer const& peer : kPeers) {
            if (peer.type != t)
                continue;
            std::vector<unsigned char> const theirs =
                VellTest::gdalRead(image.get(), 2.5, side - 4, out, out, peer.gdal);
            ASSERT_EQ(theirs.size(), mine.size());
            int apart = 0;
            for (int y = 8; y < out - 8; ++y)
                for (int x = 8; x < out - 8; ++x) {
                    std::size_t const at = static_cast<std::size_t>(y) * out + x;
                    apart = std::max(apart, std::abs(mine[at] - theirs[at]));
                }
            EXPECT_LE(apart, 2);
        }
    }
}

} // namespace
