// Reading an 8192 x 8192 quality-90 JPEG through the JFIF codec's row iterator (rows of R, G, B,
// 255) beside a plain libjpeg jpeg_read_scanlines loop (RGB output, four rows a call) over the
// same file, in megapixels a second, each with the accurate integer inverse DCT the codec uses
// (dct:0) and with the fast one (dct:1).

#include "bench/BenchSession.h"

#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/JFIF/JfifDecompressor.h"
#include "VellFormats/JFIF/JfifRowIterator.h"
#include "tests/support/JpegFiles.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 8192;

VellBench::Session& session()
{
    static VellBench::Session s("jfif_rows_bench");
    return s;
}

// Chroma at full size (as ImageMagick writes quality 90) or 4:2:0 (as cjpeg does).
std::string const& imageFile(int lumaSampling)
{
    static struct Files {
        std::string paths[3];
        ~Files()
        {
            for (std::string const& p : paths)
                if (!p.empty())
                    std::remove(p.c_str());
        }
    } files;
    std::string& path = files.paths[lumaSampling];
    if (!path.empty())
        return path;
    path = session().dir + (lumaSampling == 1 ? "/full-chroma.jpg" : "/420.jpg");
    VellTest::Jpeg::Encoding how;
    how.quality = 90;
    how.lumaSampling = lumaSampling;
    VellTest::Jpeg::writeBytes(path, VellTest::Jpeg::encode(VellTest::Jpeg::plasma(kSide, kSide, 3, 26), how));
    return path;
}

void reportPixels(benchmark::State& state)
{
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide / 1e6,
                                                    benchmark::Counter::kIsRate);
}

J_DCT_METHOD dctMethod(benchmark::State const& state) { return state.range(1) == 0 ? JDCT_ISLOW : JDCT_IFAST; }

// The codec's frame hands its row iterator a decompressor over the file, with the accurate DCT;
// the same pair is built here, so that the DCT can be chosen.
void BM_JfifRowIterator(benchmark::State& state)
{
    std::string const& path = imageFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
        if (file == nullptr)
            std::abort();
        std::unique_ptr<Vell::RowIteratorInterface> rows(
            new JfifRowIterator(std::make_unique<JfifDecompressor>(file.get()), dctMethod(state)));
        Vell::DataBuffer row(rows->rowBytes());
        rows->beginReadingRows();
        int const count = rows->numRows();
        for (int r = 0; r < count; ++r) {
            rows->getRow(&row);
            benchmark::DoNotOptimize(row.dataPtr());
            if (r + 1 < count)
                rows->incrementRowPointer();
        }
        rows->doneReadingRows();
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

void BM_LibjpegReadScanlines(benchmark::State& state)
{
    std::string const& path = imageFile(static_cast<int>(state.range(0)));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kSide) * 3 * 4);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            std::abort();
        jpeg_decompress_struct d;
        jpeg_error_mgr errors;
        d.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, file);
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        d.dct_method = dctMethod(state);
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW places[4];
            for (int i = 0; i < 4; ++i)
                places[i] = buffer.data() + static_cast<std::size_t>(i) * kSide * 3;
            JDIMENSION const asked = d.output_height - d.output_scanline < 4 ? d.output_height - d.output_scanline : 4;
            jpeg_read_scanlines(&d, places, asked);
            benchmark::DoNotOptimize(buffer.data());
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        std::fclose(file);
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

BENCHMARK(BM_JfifRowIterator)
    ->ArgNames({"lumaSampling", "dct"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibjpegReadScanlines)
    ->ArgNames({"lumaSampling", "dct"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
