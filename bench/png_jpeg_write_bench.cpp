// Writing an 8192 x 8192 RGB image as PNG (zlib level 6) and as JPEG (quality 75) through the
// library's write descriptor beside plain libpng and libjpeg write loops with the same settings,
// in megabytes of image (3 bytes a pixel) a second. Then what placing the file costs: 50 small
// JPEG files under new names a round, and a 10000 x 10000 gray JPEG written over itself.

#include "bench/BenchRows.h"
#include "bench/BenchSession.h"

#include "Vell/FileWriteDescriptor.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSide = 8192;
// Rows repeat with this period, beyond zlib's window, so every row costs as a fresh one.
constexpr int kPeriod = 61;

VellBench::Session& session()
{
    static VellBench::Session s("png_jpeg_write_bench");
    return s;
}

// A photograph-like image as rows of R, G, B, A for the library and the plain loops (which drop
// the fourth byte as the writers do).
std::vector<unsigned char> const& pixels()
{
    static std::vector<unsigned char> const rgba = [] {
        std::vector<unsigned char> out(std::size_t(kSide) * 4 * kPeriod);
        std::vector<unsigned char> noise(out.size());
        VellBench::fillPseudoRandom(noise);
        for (int y = 0; y < kPeriod; ++y)
            for (int x = 0; x < kSide; ++x) {
                std::size_t const i = std::size_t(y) * kSide + std::size_t(x);
                double const t = x * 0.0007 + y * 0.05;
                int const base[3] = {int(128 + 100 * std::sin(t)), int(128 + 90 * std::cos(t * 1.3)),
                                     int((x / 40 + y * 3) & 0xFF)};
                for (int c = 0; c < 3; ++c) {
                    int const v = base[c] + (noise[i * 4 + std::size_t(c)] & 7) - 4;
                    out[i * 4 + std::size_t(c)] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
                out[i * 4 + 3] = 255;
            }
        return out;
    }();
    return rgba;
}

unsigned char const* row(int y) { return pixels().data() + std::size_t(y % kPeriod) * std::size_t(kSide) * 4; }

// Rows of at most kSide * 4 bytes.
class PeriodicRows : public VellBench::MemoryRowSource {
public:
    explicit PeriodicRows(Vell::DataModel const& model, Vell::Size size = Vell::Size(kSide, kSide))
        : MemoryRowSource(model, size)
    {
    }

protected:
    unsigned char const* rowBytes(int y) const override { return row(y); }
};

void countImage(benchmark::State& state)
{
    state.counters["MB/s"] =
        benchmark::Counter(double(kSide) * kSide * 3 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Writes an image of `size` to `path` through the library; false when it did not.
bool writeImage(Vell::ImageFormatCodec const& codec, std::string const& path, Vell::DataModel const& model, Vell::Size size)
{
    Vell::FileWriteDescriptor descriptor(&codec);
    descriptor.setFileSpecifier(Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath));
    descriptor.createImageFrame(model, size);
    return descriptor.writeImageFrame(new PeriodicRows(model, size));
}

template <class Codec>
void BM_LibraryWrite(benchmark::State& state, char const* name)
{
    std::string const path = session().dir + "/" + name;
    Codec const codec;
    Vell::RgbModel const model(24);
    pixels();
    for (auto _ : state) {
        if (!writeImage(codec, path, model, Vell::Size(kSide, kSide))) {
            state.SkipWithError("the library did not write");
            return;
        }
    }
    std::remove(path.c_str());
    countImage(state);
}

void BM_NewSmallJpegFiles(benchmark::State& state)
{
    JfifFormatCodec const codec;
    Vell::RgbModel const model(24);
    pixels();
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i)
        names.push_back(session().dir + "/small" + std::to_string(i) + ".jpg");
    for (auto _ : state) {
        for (std::string const& name : names)
            if (!writeImage(codec, name, model, Vell::Size(64, 64))) {
                state.SkipWithError("the library did not write");
                return;
            }
        state.PauseTiming();
        for (std::string const& name : names)
            std::remove(name.c_str());
        state.ResumeTiming();
    }
}

void BM_ReplaceLargeGrayJpeg(benchmark::State& state)
{
    std::string const path = session().dir + "/large.jpg";
    JfifFormatCodec const codec;
    Vell::RgbGrayModel const model;
    Vell::Size const size(10000, 10000);
    pixels();
    if (!writeImage(codec, path, model, size)) {
        state.SkipWithError("the library did not write");
        return;
    }
    // The first file replaced is on the disk, as each later one is once it has replaced another:
    // its writeback does not fall into the first round.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    for (auto _ : state) {
        if (!writeImage(codec, path, model, size)) {
            state.SkipWithError("the library did not write");
            return;
        }
    }
    std::remove(path.c_str());
}

void BM_PlainLibpng(benchmark::State& state)
{
    std::string const path = session().dir + "/plain.png";
    pixels();
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_compression_level(png, 6);
        png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        for (int y = 0; y < kSide; ++y)
            png_write_row(png, row(y));
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }
    std::remove(path.c_str());
    countImage(state);
}

void BM_PlainLibjpeg(benchmark::State& state)
{
    std::string const path = session().dir + "/plain.jpg";
    pixels();
    std::vector<unsigned char> packed(std::size_t(kSide) * 3);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        jpeg_compress_struct c;
        jpeg_error_mgr errors;
        c.err = jpeg_std_error(&errors);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, file);
        c.image_width = kSide;
        c.image_height = kSide;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        c.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&c, TRUE);
        for (int y = 0; y < kSide; ++y) {
            unsigned char const* from = row(y);
            for (int x = 0; x < kSide; ++x)
                for (int k = 0; k < 3; ++k)
                    packed[std::size_t(x) * 3 + std::size_t(k)] = from[std::size_t(x) * 4 + std::size_t(k)];
            JSAMPROW line = packed.data();
            jpeg_write_scanlines(&c, &line, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(file);
    }
    std::remove(path.c_str());
    countImage(state);
}

void BM_LibraryPng(benchmark::State& state) { BM_LibraryWrite<PngFormatCodec>(state, "library.png"); }
void BM_LibraryJpeg(benchmark::State& state) { BM_LibraryWrite<JfifFormatCodec>(state, "library.jpg"); }

} // namespace

BENCHMARK(BM_LibraryPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
// The large replace before the many small files, whose deletion leaves the file system work.
BENCHMARK(BM_ReplaceLargeGrayJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_NewSmallJpegFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
