// Rotation by 30 degrees of the structured RGBA image: 4096 x 4096 (the vertical shear streams)
// and 8192 x 8192 (its window passes the limit: through a temporary image), interpolated, beside
// gdalwarp -r bilinear (a rotated geotransform warped north up) and vips rotate on the same
// images, one thread each. Mpx/s counts input pixels; peak_MB is the memory the run added (ours:
// the process's peak resident size over what it held before; the peers: their whole peak).
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbModel.h"
#include "Vell/Rotate.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"
#include "bench/PeerFiles.h"
#include "tests/support/ResamplePeers.h"

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kDegrees = 30.0;
constexpr double kPi = 3.14159265358979323846;

VellBench::Session& session()
{
    static VellBench::Session s("rotate_bench");
    return s;
}

// The structured image as opaque RGBA, made once per side.
std::vector<unsigned char> const& rgba(int side)
{
    static std::map<int, std::vector<unsigned char>> made;
    std::vector<unsigned char>& bytes = made[side];
    if (bytes.empty()) {
        std::vector<unsigned char> const rgb = VellTest::structuredRgb(side);
        bytes.resize(static_cast<std::size_t>(side) * side * 4);
        for (std::size_t i = 0, n = static_cast<std::size_t>(side) * side; i < n; ++i) {
            std::memcpy(bytes.data() + 4 * i, rgb.data() + 3 * i, 3);
            bytes[4 * i + 3] = 255;
        }
    }
    return bytes;
}

long statusKiB(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t const length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::stol(line.substr(length));
    return -1;
}

void resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void countPixels(benchmark::State& state, int side)
{
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(side) * side / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Rotate(benchmark::State& state)
{
    session();
    int const side = static_cast<int>(state.range(0));
    std::vector<unsigned char> const& image = rgba(side);
    Vell::RgbModel const model(32);
    Vell::ImagePixel fill(Vell::DataModelAttributes::kPixelRgba);
    fill.setToZero();
    resetPeak();
    long const before = statusKiB("VmRSS:");
    Vell::Size output;
    for (auto _ : state) {
        Vell::Rotate rotate(new VellBench::ImageRowSource(model, Vell::Size(side, side), image), kDegrees * kPi / 180.0,
                            fill, Vell::Rotate::kInterpolated, false, false);
        output = rotate.size();
        benchmark::DoNotOptimize(VellBench::drain(rotate));
    }
    state.counters["peak_MB"] = (statusKiB("VmHWM:") - before) / 1024.0;
    state.counters["out_w"] = output.width;
    state.counters["out_h"] = output.height;
    countPixels(state, side);
}

// The image as an uncompressed GeoTIFF whose geotransform turns it by 30 degrees (for gdalwarp)
// and as a vips file.
struct PeerImages {
    explicit PeerImages(int side) : files("rotate_bench"), side(side)
    {
        std::string const tif = files.path("in.tif");
        GDALAllRegister();
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), tif.c_str(), side, side, 4, GDT_Byte, nullptr);
        if (ds == nullptr)
            return;
        double const c = std::cos(kDegrees * kPi / 180.0);
        double const s = std::sin(kDegrees * kPi / 180.0);
        // Map x = col c - row s, y down = col s + row c, with north up: y = -(y down).
        double transform[6] = {0.0, c, -s, 0.0, -s, -c};
        GDALSetGeoTransform(ds, transform);
        std::vector<unsigned char> const& pixels = rgba(side);
        bool const written =
            GDALDatasetRasterIO(ds, GF_Write, 0, 0, side, side, const_cast<unsigned char*>(pixels.data()), side, side,
                                GDT_Byte, 4, nullptr, 4, static_cast<GSpacing>(side) * 4, 1) == CE_None;
        GDALClose(ds);
        files.write("in.raw", pixels);
        ok = written && VellBench::PeerFiles::run("vips rawload " + files.path("in.raw") + " " + files.path("in.v") +
                                                  " " + std::to_string(side) + " " + std::to_string(side) + " 4");
        files.remove("in.raw");
    }

    VellBench::PeerFiles files;
    int side;
    bool ok = false;
};

PeerImages& peerImages(int side)
{
    static std::map<int, std::unique_ptr<PeerImages>> made;
    auto& images = made[side];
    if (images == nullptr)
        images.reset(new PeerImages(side));
    return *images;
}

// Runs the command under /usr/bin/time per iteration and reports its peak resident size.
void timePeer(benchmark::State& state, PeerImages& images, std::string const& command)
{
    std::string const peak = images.files.path("peak.txt");
    VellBench::PeerFiles::time(state, "/usr/bin/time -f %M -o " + peak + " " + command);
    std::ifstream in(peak);
    long kib = 0;
    in >> kib;
    state.counters["peak_MB"] = kib / 1024.0;
    countPixels(state, images.side);
}

void BM_Gdalwarp(benchmark::State& state)
{
    PeerImages& images = peerImages(static_cast<int>(state.range(0)));
    if (!images.ok) {
        state.SkipWithError("the peer images could not be made");
        return;
    }
    timePeer(state, images,
             "gdalwarp -q -overwrite -r bilinear -tr 1 1 -wo NUM_THREADS=1 --config GDAL_NUM_THREADS 1 " +
                 images.files.path("in.tif") + " " + images.files.path("warped.tif"));
}

void BM_VipsRotate(benchmark::State& state)
{
    PeerImages& images = peerImages(static_cast<int>(state.range(0)));
    if (!images.ok) {
        state.SkipWithError("the peer images could not be made");
        return;
    }
    timePeer(state, images,
             "vips rotate " + images.files.path("in.v") + " " + images.files.path("rotated.v") + " " +
                 std::to_string(kDegrees));
}

} // namespace

BENCHMARK(BM_Rotate)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Gdalwarp)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VipsRotate)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
