// Reading an 8192 x 8192 RGBA PNG through the codec's row iterator (opened by name, rows of R, G,
// B, A) beside a plain libpng png_read_row loop with the same transforms over the same file, in
// megabytes of delivered rows a second.

#include "bench/BenchSession.h"

#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/PNG/PngFormatCodec.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 8192;

VellBench::Session& session()
{
    static VellBench::Session s("png_rows_bench");
    return s;
}

// A photograph-like image: gradients with a little noise and a soft alpha ramp, written with
// libpng's defaults (level 6, filters chosen per row).
std::string const& imageFile()
{
    std::string const& dir = session().dir;
    // Made after the session, so removed before its directory goes.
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
    file.path = dir + "/rgba.png";
    std::FILE* out = std::fopen(file.path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (out == nullptr || info == nullptr || setjmp(png_jmpbuf(png)))
        std::abort();
    png_init_io(png, out);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t(kSide) * 4);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            noise = noise * 1103515245u + 12345u;
            int const n = int((noise >> 16) & 7);
            row[4 * x] = png_byte((x * 255 / kSide + n) & 255);
            row[4 * x + 1] = png_byte((y * 255 / kSide + n) & 255);
            row[4 * x + 2] = png_byte(((x + y) / 64 + n) & 255);
            row[4 * x + 3] = png_byte(255 - (x / 64));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return file.path;
}

void reportRate(benchmark::State& state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kSide * kSide * 4);
}

void BM_CodecRows(benchmark::State& state)
{
    Vell::FileSpecifier const spec(Vell::AsciiStringBuffer(imageFile().c_str()), Vell::FileSpecifier::kPath);
    PngFormatCodec const codec;
    Vell::DataBuffer row(kSide * 4);
    for (auto _ : state) {
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        rows->beginReadingRows();
        for (int y = 0; y < kSide; ++y) {
            rows->getRow(&row);
            benchmark::DoNotOptimize(row.dataPtr());
            if (y + 1 < kSide)
                rows->incrementRowPointer();
        }
        rows->doneReadingRows();
    }
    reportRate(state);
}

// The transforms the iterator asks for an 8-bit RGBA image: a filler for images without alpha,
// which libpng passes over here.
void BM_LibpngRows(benchmark::State& state)
{
    std::string const& path = imageFile();
    std::vector<png_byte> row(std::size_t(kSide) * 4);
    for (auto _ : state) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
        if (in == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng cannot read the image");
            break;
        }
        png_init_io(png, in);
        png_read_info(png, info);
        png_set_filler(png, 255, PNG_FILLER_AFTER);
        for (int y = 0; y < kSide; ++y) {
            png_read_row(png, row.data(), nullptr);
            benchmark::DoNotOptimize(row.data());
        }
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(in);
    }
    reportRate(state);
}

BENCHMARK(BM_CodecRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpngRows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
