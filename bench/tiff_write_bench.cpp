// Writing a 10,000 x 10,000 RGB image as an LZW and a Deflate TIFF through the library's write
// descriptor beside GDAL's GTiff driver writing the same pixels, in megabytes of image (3 bytes a
// pixel) a second.

#include "bench/BenchRows.h"
#include "bench/BenchSession.h"

#include "Vell/FileWriteDescriptor.h"
#include "Vell/RgbModel.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffProperties.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The same synthetic pixels go to two TIFF writers, so the picture does not favour either.
// pixels() builds 61 rows once in two layouts: PeriodicRows serves the four-byte pixels to the
// library a row at a time, and BM_GdalWrite passes the three-byte ones in bands. Each iteration
// deletes the old file and writes a new one, and countImage credits both sides with the same 300
// MB.
constexpr int kSide = 10000;
// The image repeats its rows with this period: far beyond what LZW's table or Deflate's window
// remembers, so every row costs the coders as much as a fresh one.
constexpr int kPeriod = 61;

VellBench::Session& session()
{
    static VellBench::Session s("tiff_write_bench");
    return s;
}

// A photograph-like image (gradients and a little noise) as rows of R, G, B, A for the library
// and of R, G, B for GDAL.
struct Pixels {
    std::vector<unsigned char> rgba;
    std::vector<unsigned char> rgb;

    Pixels() : rgba(std::size_t(kSide) * 4 * kPeriod), rgb(std::size_t(kSide) * 3 * kPeriod)
    {
        std::vector<unsigned char> noise(rgb.size());
        VellBench::fillPseudoRandom(noise);
        for (int y = 0; y < kPeriod; ++y)
            for (int x = 0; x < kSide; ++x) {
                std::size_t const i = std::size_t(y) * kSide + std::size_t(x);
                double const t = x * 0.0007 + y * 0.05;
                int const base[3] = {int(128 + 100 * std::sin(t)), int(128 + 90 * std::cos(t * 1.3)),
                                     int((x / 40 + y * 3) & 0xFF)};
                for (int c = 0; c < 3; ++c) {
                    // The noise adds -4 to 3. Only the third channel can then leave the byte
                    // range, as its base spans 0 to 255 (254 + 3 gives 257, stored as 255); the
                    // sine and cosine channels stay between 24 and 231.
                    int const v = base[c] + (noise[i * 3 + std::size_t(c)] & 7) - 4;
                    unsigned char const b = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
                    rgba[i * 4 + std::size_t(c)] = b;
                    rgb[i * 3 + std::size_t(c)] = b;
                }
                rgba[i * 4 + 3] = 255;
            }
    }
};

Pixels const& pixels()
{
    static Pixels const p;
    return p;
}

class PeriodicRows : public VellBench::MemoryRowSource {
public:
    explicit PeriodicRows(Vell::DataModel const& model)
        : MemoryRowSource(model, Vell::Size(kSide, kSide)), mRows(pixels().rgba)
    {
    }

protected:
    unsigned char const* rowBytes(int y) const override
    {
        return mRows.data() + std::size_t(y % kPeriod) * std::size_t(kSide) * 4;
    }

private:
    std::vector<unsigned char> const& mRows;
};

void countImage(benchmark::State& state)
{
    // The value is for one image: kIsIterationInvariantRate multiplies it by the iteration count
    // and divides by the measured time.
    state.counters["MB/s"] = benchmark::Counter(double(kSide) * kSide * 3 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LibraryWrite(benchmark::State& state, TiffCompressionType::Compression compression)
{
    std::string const path = session().dir + "/library.tif";
    TiffFormatCodec const codec(2);
    Vell::RgbModel const model(24);
    // Called for its side effect: the rows are computed here and not inside the timed loop, where
    // the first PeriodicRows would otherwise build them.
    pixels();
    for (auto _ : state) {
        std::remove(path.c_str());
        Vell::FileWriteDescriptor descriptor(&codec);
        descriptor.setFileSpecifier(Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath));
        descriptor.createImageFrame(model, Vell::Size(kSide, kSide));
        std::unique_ptr<Vell::FormatCodecPropertyInterface> offered(
            descriptor.getProperty(Vell::FormatCodecPropertyInterface::kCompression));
        auto* choice = dynamic_cast<TiffCompression*>(offered.get());
        // The steps run in this order and stop at the first failure, so the row source is created
        // only once the compression has been accepted. choice still belongs to offered, which
        // frees it.
        if (choice == nullptr || !choice->selectCompression(compression) || !descriptor.setProperty(choice) ||
            !descriptor.writeImageFrame(new PeriodicRows(model))) {
            state.SkipWithError("the library did not write");
            return;
        }
    }
    std::remove(path.c_str());
    countImage(state);
}

// GDAL writes whole bands of rows through RasterIO: `rowsPerBlock` 0 keeps its own strip height.
void BM_GdalWrite(benchmark::State& state, char const* compress, int rowsPerBlock)
{
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    std::string const path = session().dir + "/gdal.tif";
    std::string const block = "BLOCKYSIZE=" + std::to_string(rowsPerBlock);
    std::vector<unsigned char> const& rgb = pixels().rgb;
    for (auto _ : state) {
        std::remove(path.c_str());
        // GDAL reads the options up to the first null, so with rowsPerBlock 0 the list ends after
        // the compression. The array holds only a pointer into block, which must outlive the call.
        char const* options[] = {compress, rowsPerBlock > 0 ? block.c_str() : nullptr, nullptr};
        GDALDatasetH ds = GDALCreate(driver, path.c_str(), kSide, kSide, 3, GDT_Byte, const_cast<char**>(options));
        if (ds == nullptr) {
            state.SkipWithError("GDAL did not create");
            return;
        }
        bool ok = true;
        // Each band starts at a multiple of 61, so the start of rgb fits every one and the pixels
        // match what PeriodicRows serves. The 10,000 rows make 163 full bands and a last one of
        // 57.
        for (int y = 0; y < kSide && ok; y += kPeriod) {
            int const rows = std::min(kPeriod, kSide - y);
            // The closing 3, kSide * 3 and 1 are the byte steps to the next pixel, row and band,
            // which describe interleaved RGB. The null band list with a count of 3 means bands 1
            // to 3.
            ok = GDALDatasetRasterIO(ds, GF_Write, 0, y, kSide, rows, const_cast<unsigned char*>(rgb.data()), kSide, rows,
                                     GDT_Byte, 3, nullptr, 3, kSide * 3, 1) == CE_None;
        }
        // Closing flushes the blocks GDAL still holds, so it belongs to the timed work. It comes
        // before the check of ok so that a failed write also releases the dataset.
        GDALClose(ds);
        if (!ok) {
            state.SkipWithError("GDAL did not write");
            return;
        }
    }
    std::remove(path.c_str());
    countImage(state);
}

BENCHMARK_CAPTURE(BM_LibraryWrite, lzw, TiffCompressionType::kLzw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_GdalWrite, lzw, "COMPRESS=LZW", 0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_GdalWrite, lzw_strips_of_100, "COMPRESS=LZW", 100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LibraryWrite, deflate, TiffCompressionType::kDeflate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_GdalWrite, deflate, "COMPRESS=DEFLATE", 0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_GdalWrite, deflate_strips_of_100, "COMPRESS=DEFLATE", 100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
