// Reading an LZW and a Deflate RGB strip image through the library's strip row iterator (rows of
// R, G, B, A) beside libtiff's own TIFFReadEncodedStrip loop over the same file, in megabytes of
// stored image (3 bytes a pixel) a second.

#include "bench/BenchSession.h"

#include "Vell/DataBuffer.h"
#include "VellFormats/TIFF/TiffEncodedRowIterators.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Both benchmarks ask imageFile for a 4000 x 3000 image in the compression given as their
// argument; the first request writes the file and later ones reuse it. Opening the file and sizing
// the buffers happen before the timed loop, so a measured iteration is one full decode of the
// image. reportRate counts the same bytes for both, so their figures compare directly.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRowsPerStrip = 16;

VellBench::Session& session()
{
    static VellBench::Session s("tiff_rows_bench");
    return s;
}

// A photograph-like image: gradients with a little noise, which LZW and Deflate shrink to about a
// third.
std::string const& imageFile(std::uint16_t compression)
{
    std::string const& dir = session().dir;
    // Made after the session, so removed before its directory goes.
    static struct Files {
        std::string paths[2];
        ~Files()
        {
            for (std::string const& p : paths)
                if (!p.empty())
                    std::remove(p.c_str());
        }
    } files;
    // Slot 0 is LZW and slot 1 takes whatever else is passed, here Deflate. An empty path means
    // that file has not been made yet.
    std::string& path = files.paths[compression == COMPRESSION_LZW ? 0 : 1];
    if (!path.empty())
        return path;
    path = dir + (compression == COMPRESSION_LZW ? "/lzw.tif" : "/deflate.tif");
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        std::abort();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(kHeight));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(kRowsPerStrip));
    std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
    // The fixed seed gives both files the same pixels. The product wraps modulo 2^32, and n comes
    // from bits 16 to 18 because the lowest bits of such a generator repeat quickly.
    std::uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            int const n = int((noise >> 16) & 7);
            // The sum can pass 255 and the mask wraps it: at x = 3999 the gradient is 254, and
            // with n = 7 the 261 is stored as 5.
            row[3 * x] = std::uint8_t((x * 255 / kWidth + n) & 255);
            row[3 * x + 1] = std::uint8_t((y * 255 / kHeight + n) & 255);
            row[3 * x + 2] = std::uint8_t(((x + y) / 16 + n) & 255);
        }
        if (TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) < 0)
            std::abort();
    }
    TIFFClose(tif);
    return path;
}

void reportRate(benchmark::State& state)
{
    // The cast comes first so the whole product is 64-bit: at 36,000,000 bytes an image, 60
    // iterations already pass the range of a 32-bit int.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_IteratorStrips(benchmark::State& state)
{
    std::string const& path = imageFile(std::uint16_t(state.range(0)));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        state.SkipWithError("libtiff cannot open the image");
        return;
    }
    {
        Vell::DataBuffer row(kWidth * 4);
        for (auto _ : state) {
            TiffEncodedRowIterator32Bit rows(tif, 0, kHeight, kWidth);
            rows.beginReadingRows();
            for (int y = 0; y < kHeight; ++y) {
                rows.getRow(&row);
                benchmark::DoNotOptimize(row.dataPtr());
                rows.incrementRowPointer();
            }
            rows.doneReadingRows();
        }
    }
    TIFFClose(tif);
    reportRate(state);
}

void BM_LibtiffStrips(benchmark::State& state)
{
    std::string const& path = imageFile(std::uint16_t(state.range(0)));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        state.SkipWithError("libtiff cannot open the image");
        return;
    }
    // Room for a full strip of 16 rows, 4000 * 3 * 16 = 192,000 bytes. The 3000 rows make 188
    // strips, and the last has only 8 rows, which fill just the front half.
    std::vector<std::uint8_t> strip(std::size_t(TIFFStripSize(tif)));
    for (auto _ : state) {
        for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            if (TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size())) < 0)
                state.SkipWithError("libtiff cannot decode a strip");
            benchmark::DoNotOptimize(strip.data());
        }
    }
    TIFFClose(tif);
    reportRate(state);
}

BENCHMARK(BM_IteratorStrips)->Arg(COMPRESSION_LZW)->Arg(COMPRESSION_ADOBE_DEFLATE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffStrips)->Arg(COMPRESSION_LZW)->Arg(COMPRESSION_ADOBE_DEFLATE)->Unit(benchmark::kMillisecond);

} // namespace
