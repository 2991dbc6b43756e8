// Reading a 10,000 x 10,000 RGB GeoTIFF in 256 x 256 LZW tiles through the library, beside GDAL's
// RasterIO and libtiff's TIFFReadEncodedTile loop over the same file in the same program: the
// whole image, and random 512 x 512 windows. Figures are megabytes of RGB pixels (3 bytes a pixel)
// a second; every side opens the file afresh in each iteration, so no side keeps decoded tiles
// from one iteration to the next (the file itself stays in the page cache for all).
//
// Run: build-rel/bench/tiff_read_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include "bench/BenchSession.h"
#include "bench/BenchTiffs.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 10000;
constexpr int kTile = 256;
constexpr int kWindow = 512;
constexpr int kWindows = 32;

VellBench::Session& session()
{
    static VellBench::Session s("tiff_read_bench");
    return s;
}

TiffFormatCodec& codec()
{
    static TiffFormatCodec c(3);
    return c;
}

// Photograph-like samples: gradients with a little noise; LZW keeps about half.
std::string const& imageFile()
{
    static struct File {
        std::string path;
        ~File()
        {
            if (!path.empty())
                std::remove(path.c_str());
        }
    } file;
    if (!file.path.empty())
        return file.path;
    file.path = session().dir + "/big.tif";
    GDALDatasetH ds = VellBench::createUtmGeoTiff(
        file.path, kSide, {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=LZW", "PHOTOMETRIC=RGB"});
    std::vector<std::uint8_t> band(std::size_t(kSide) * kTile);
    std::uint32_t noise = 12345;
    for (int y0 = 0; y0 < kSide; y0 += kTile) {
        int const rows = std::min(kTile, kSide - y0);
        for (int b = 0; b < 3; ++b) {
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    int const level = ((x / 40 + (y0 + y) / 40) * (b + 1) * 3 + ((x * (b + 2) + (y0 + y)) >> 5)) & 0xFF;
                    band[std::size_t(y) * kSide + x] = std::uint8_t(level + ((noise >> 28) & 3));
                }
            }
            if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, y0, kSide, rows, band.data(), kSide, rows,
                             GDT_Byte, 0, 0) != CE_None)
                std::abort();
        }
    }
    GDALClose(ds);
    return file.path;
}

Vell::FileSpecifier spec() { return Vell::FileSpecifier(Vell::AsciiStringBuffer(imageFile().c_str()), Vell::FileSpecifier::kPath); }

// Windows at the same pseudo-random places for every side.
std::vector<std::pair<int, int>> const& windows()
{
    static std::vector<std::pair<int, int>> const places = [] {
        std::vector<std::pair<int, int>> p;
        std::uint32_t s = 99;
        for (int i = 0; i < kWindows; ++i) {
            s = s * 1664525u + 1013904223u;
            int const x = int((s >> 8) % std::uint32_t(kSide - kWindow));
            s = s * 1664525u + 1013904223u;
            int const y = int((s >> 8) % std::uint32_t(kSide - kWindow));
            p.emplace_back(x, y);
        }
        return p;
    }();
    return places;
}

void countBytes(benchmark::State& state, std::int64_t pixels)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * pixels * 3);
}

// Pulls every row of a provider.
void drain(Vell::RowProviderInterface& rows)
{
    Vell::DataBuffer row(rows.bytesPerRow());
    while (rows.rowsRemaining() > 0)
        rows.getNextRow(row);
    benchmark::DoNotOptimize(row.dataPtr());
}

// An image over the file, as a host opens one: its tiles paged straight from the stored tiles,
// then read whole as rows of R, G, B, A.
void BM_ImageWhole(benchmark::State& state)
{
    imageFile();
    for (auto _ : state) {
        Vell::FileReadDescriptor descriptor(spec(), &codec());
        Vell::Image const image(descriptor, Vell::DataModel::kTileSize256);
        std::unique_ptr<Vell::RowProviderInterface> rows(
            Vell::Internal::getRep(&image)->read(Vell::Size(kSide, kSide), Vell::Offset(0, 0)));
        drain(*rows);
    }
    countBytes(state, std::int64_t(kSide) * kSide);
}

// The same image read by windows.
void BM_ImageWindows(benchmark::State& state)
{
    imageFile();
    for (auto _ : state) {
        Vell::FileReadDescriptor descriptor(spec(), &codec());
        Vell::Image const image(descriptor, Vell::DataModel::kTileSize256);
        for (auto const& [x0, y0] : windows()) {
            std::unique_ptr<Vell::RowProviderInterface> rows(
                Vell::Internal::getRep(&image)->read(Vell::Size(kWindow, kWindow), Vell::Offset(x0, y0)));
            drain(*rows);
        }
    }
    countBytes(state, std::int64_t(kWindows) * kWindow * kWindow);
}

// The whole frame through the descriptor's row provider: rows of R, G, B, A.
void BM_LibraryRows(benchmark::State& state)
{
    imageFile();
    for (auto _ : state) {
        Vell::FileReadDescriptor descriptor(spec(), &codec());
        std::unique_ptr<Vell::RowProviderInterface> rows(descriptor.read());
        drain(*rows);
    }
    countBytes(state, std::int64_t(kSide) * kSide);
}

// Every stored tile as the direct-read pager takes it: widened to R, G, B, A in the tile.
void BM_LibraryTiles(benchmark::State& state)
{
    imageFile();
    std::vector<unsigned char> tile(std::size_t(kTile) * kTile * 4);
    for (auto _ : state) {
        Vell::FileReadDescriptor descriptor(spec(), &codec());
        auto* body = static_cast<Vell::FileReadDescriptorImp*>(Vell::Internal::getRep(&descriptor));
        auto* frame = dynamic_cast<Vell::DirectTileReadInterface*>(body->fileFrameInterface());
        for (unsigned ty = 0; ty * kTile < unsigned(kSide); ++ty)
            for (unsigned tx = 0; tx * kTile < unsigned(kSide); ++tx)
                if (!frame->getTileData(ty, tx, tile.data()))
                    std::abort();
        benchmark::DoNotOptimize(tile.data());
    }
    countBytes(state, std::int64_t(kSide) * kSide);
}

// GDAL decodes the whole image into memory, pixel-interleaved.
void BM_GdalRasterIO(benchmark::State& state)
{
    imageFile();
    std::vector<std::uint8_t> image(std::size_t(kSide) * kSide * 3);
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpen(imageFile().c_str(), GA_ReadOnly);
        int bands[3] = {1, 2, 3};
        if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, kSide, kSide, image.data(), kSide, kSide, GDT_Byte, 3, bands, 3,
                                std::int64_t(kSide) * 3, 1) != CE_None)
            std::abort();
        GDALClose(ds);
        benchmark::DoNotOptimize(image.data());
    }
    countBytes(state, std::int64_t(kSide) * kSide);
}

// libtiff's own loop over the stored tiles.
void BM_LibtiffTiles(benchmark::State& state)
{
    imageFile();
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(imageFile().c_str(), "r");
        std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(tif)));
        ttile_t const tiles = TIFFNumberOfTiles(tif);
        for (ttile_t t = 0; t < tiles; ++t)
            if (TIFFReadEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())) < 0)
                std::abort();
        TIFFClose(tif);
        benchmark::DoNotOptimize(tile.data());
    }
    countBytes(state, std::int64_t(kSide) * kSide);
}

// The windows put together from the stored tiles they cover.
void BM_LibraryWindows(benchmark::State& state)
{
    imageFile();
    std::vector<unsigned char> tile(std::size_t(kTile) * kTile * 4);
    std::vector<unsigned char> window(std::size_t(kWindow) * kWindow * 4);
    for (auto _ : state) {
        Vell::FileReadDescriptor descriptor(spec(), &codec());
        auto* body = static_cast<Vell::FileReadDescriptorImp*>(Vell::Internal::getRep(&descriptor));
        auto* frame = dynamic_cast<Vell::DirectTileReadInterface*>(body->fileFrameInterface());
        for (auto const& [x0, y0] : windows()) {
            for (int ty = y0 / kTile; ty * kTile < y0 + kWindow; ++ty) {
                for (int tx = x0 / kTile; tx * kTile < x0 + kWindow; ++tx) {
                    if (!frame->getTileData(unsigned(ty), unsigned(tx), tile.data()))
                        std::abort();
                    int const left = std::max(x0, tx * kTile);
                    int const right = std::min(x0 + kWindow, tx * kTile + kTile);
                    for (int y = std::max(y0, ty * kTile); y < std::min(y0 + kWindow, ty * kTile + kTile); ++y)
                        std::copy_n(tile.data() + (std::size_t(y - ty * kTile) * kTile + std::size_t(left - tx * kTile)) * 4,
                                    std::size_t(right - left) * 4,
                                    window.data() + (std::size_t(y - y0) * kWindow + std::size_t(left - x0)) * 4);
                }
            }
            benchmark::DoNotOptimize(window.data());
        }
    }
    countBytes(state, std::int64_t(kWindows) * kWindow * kWindow);
}

void BM_GdalWindows(benchmark::State& state)
{
    imageFile();
    std::vector<std::uint8_t> window(std::size_t(kWindow) * kWindow * 3);
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpen(imageFile().c_str(), GA_ReadOnly);
        int bands[3] = {1, 2, 3};
        for (auto const& [x0, y0] : windows()) {
            if (GDALDatasetRasterIO(ds, GF_Read, x0, y0, kWindow, kWindow, window.data(), kWindow, kWindow, GDT_Byte,
                                    3, bands, 3, std::int64_t(kWindow) * 3, 1) != CE_None)
                std::abort();
            benchmark::DoNotOptimize(window.data());
        }
        GDALClose(ds);
    }
    countBytes(state, std::int64_t(kWindows) * kWindow * kWindow);
}

} // namespace

BENCHMARK(BM_ImageWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageWindows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryTiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalRasterIO)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffTiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryWindows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalWindows)->Unit(benchmark::kMillisecond)->UseRealTime();
