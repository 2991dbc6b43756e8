// What reading TIFF files with damaged strips and tiles costs through the library, beside the same
// files undamaged: each image is read whole twice as a host reads one (an image over the file, its
// rows of R, G, B, A pulled), and the figure is the process's CPU seconds for both reads. The
// files are made when the program starts, in a temporary directory:
// - ProgressiveTile: one 2048 x 2048 RGB progressive JPEG tile of 98 scans; damaged, its last
//   scan's spectral selection starts after its end, so libjpeg refuses it after reading the rest;
// - SharedStream: 64 tiles of 2048 x 2048 (16384 x 16384 pixels) all pointing at that one stream;
// - SmallSharedStream: the same of a flat picture, a file of about 20 KB;
// - ProgressiveStrip: one 3000 x 8000 RGB progressive JPEG strip of 98 scans, damaged the same way;
// - DeflateStrip: one 8000 x 20000 gray Deflate strip with horizontal differencing (predictor 2),
//   damaged in its last 64 bytes.
//
// Run: build-rel/bench/tiff_damage_bench (about a minute; --benchmark_filter=Progressive for some)

#include "bench/BenchSession.h"
#include "tests/VellFormats/TIFF/TiffDamagedFiles.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

VellBench::Session& session()
{
    static VellBench::Session s("tiff_damage_bench");
    return s;
}

TiffFormatCodec& codec()
{
    static TiffFormatCodec c(3);
    return c;
}

// A gray 8-bit image of `width` x `height` in one Deflate strip with predictor 2: smooth fields
// with a little noise. `damaged`: its last 64 stored bytes set to 0xFF.
void writeDeflateStrip(std::string const& path, std::uint32_t width, std::uint32_t height, bool damaged)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        std::abort();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<std::uint8_t> strip(std::size_t(width) * height);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            strip[std::size_t(y) * width + x] =
                std::uint8_t(((x / 40 + y / 40) * 3 + ((x * 2 + y) >> 5) + (noise >> 29)) & 0xFF);
        }
    if (TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) < 0)
        std::abort();
    TIFFClose(tif);
    if (!damaged)
        return;
    tif = TIFFOpen(path.c_str(), "r");
    std::uint64_t const end = TIFFGetStrileOffset(tif, 0) + TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(end - 64));
    std::string const ones(64, '\xFF');
    file.write(ones.data(), 64);
    file.close();
    // libtiff notices the damage: the strip does not decode whole.
    tif = TIFFOpen(path.c_str(), "r");
    if (TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) >= 0)
        std::abort();
    TIFFClose(tif);
}

enum class Kind { ProgressiveTile, SharedStream, SmallSharedStream, ProgressiveStrip, DeflateStrip };

// The case's file, damaged or not, made on first use.
std::string const& fileOf(Kind kind, bool damaged)
{
    static std::string paths[5][2];
    std::string& path = paths[int(kind)][damaged ? 1 : 0];
    if (!path.empty())
        return path;
    path = session().dir + "/case" + std::to_string(int(kind)) + (damaged ? "-damaged" : "") + ".tif";
    switch (kind) {
    case Kind::ProgressiveTile:
    case Kind::SharedStream: {
        static VellTest::Jpeg::Raster const picture = VellTest::Jpeg::plasma(2048, 2048, 3, 7);
        std::uint32_t const side = kind == Kind::ProgressiveTile ? 2048 : 16384;
        TiffTest::writeSharedJpegTiff(path, side, side, 2048, TiffTest::progressiveStream(picture, damaged));
        break;
    }
    case Kind::SmallSharedStream:
        TiffTest::writeSharedJpegTiff(path, 16384, 16384, 2048,
                                      TiffTest::progressiveStream(VellTest::Jpeg::flat(2048, 2048, {90, 120, 200}),
                                                                  damaged));
        break;
    case Kind::ProgressiveStrip:
        TiffTest::writeSharedJpegTiff(path, 3000, 8000, 0,
                                      TiffTest::progressiveStream(VellTest::Jpeg::plasma(3000, 8000, 3, 11), damaged));
        break;
    case Kind::DeflateStrip:
        writeDeflateStrip(path, 8000, 20000, damaged);
        break;
    }
    return path;
}

// Pulls every row of a provider.
void drain(Vell::RowProviderInterface& rows)
{
    Vell::DataBuffer row(rows.bytesPerRow());
    while (rows.rowsRemaining() > 0)
        rows.getNextRow(row);
    benchmark::DoNotOptimize(row.dataPtr());
}

// An image over the file, as a host opens one, read whole as rows of R, G, B, A: twice.
void BM_ReadTwice(benchmark::State& state, Kind kind, bool damaged)
{
    std::string const& path = fileOf(kind, damaged);
    Vell::FileSpecifier const spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    state.counters["file_KB"] = double(file.tellg()) / 1024;
    for (auto _ : state) {
        for (int read = 0; read < 2; ++read) {
            Vell::FileReadDescriptor descriptor(spec, &codec());
            Vell::Image const image(descriptor, Vell::DataModel::kTileSize256);
            Vell::Size const size = Vell::Internal::getRep(&image)->size();
            std::unique_ptr<Vell::RowProviderInterface> rows(
                Vell::Internal::getRep(&image)->read(size, Vell::Offset(0, 0)));
            drain(*rows);
        }
    }
}

#define DAMAGE_CASE(kind)                                                                                           \
    BENCHMARK_CAPTURE(BM_ReadTwice, kind##_whole, Kind::kind, false)                                               \
        ->MeasureProcessCPUTime()                                                                                  \
        ->Iterations(1)                                                                                             \
        ->Unit(benchmark::kSecond);                                                                                 \
    BENCHMARK_CAPTURE(BM_ReadTwice, kind##_damaged, Kind::kind, true)                                              \
        ->MeasureProcessCPUTime()                                                                                  \
        ->Iterations(1)                                                                                             \
        ->Unit(benchmark::kSecond)

DAMAGE_CASE(ProgressiveTile);
DAMAGE_CASE(SharedStream);
DAMAGE_CASE(SmallSharedStream);
DAMAGE_CASE(ProgressiveStrip);
DAMAGE_CASE(DeflateStrip);

} // namespace
