// Colour conversions through their filters over an 8192 x 8192 row stream, beside plain loops of
// the same formulas. Megapixels per second are in the "MP/s" counter.

#include "Vell/ColorKernels.h"
#include "Vell/ColorMath.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLSession.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 8192;
constexpr int kHeight = 8192;
constexpr int kPatternRows = 16;

// DataBuffers take their memory from the imaging session: one for the whole program.
VellBench::Session& session()
{
    static VellBench::Session s("colour_bench");
    return s;
}

// Rows of pseudo-random bytes, cycled.
std::vector<std::vector<unsigned char>> const& patternRows(int bytesPerRow)
{
    static std::vector<std::vector<unsigned char>> rows;
    if (rows.empty() || static_cast<int>(rows[0].size()) != bytesPerRow) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(bytesPerRow) * kPatternRows);
        VellBench::fillPseudoRandom(bytes);
        rows.clear();
        for (int r = 0; r < kPatternRows; ++r)
            rows.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(r) * bytesPerRow,
                              bytes.begin() + static_cast<std::ptrdiff_t>(r + 1) * bytesPerRow);
    }
    return rows;
}

// The head of the stream: copies a pattern row into each buffer it is given.
class RowStream : public VellBench::MemoryRowSource {
public:
    explicit RowStream(Vell::DataModel const& model)
        : MemoryRowSource(model, Vell::Size(kWidth, kHeight)), mRows(patternRows(bytesPerRow()))
    {
    }

protected:
    unsigned char const* rowBytes(int y) const override
    {
        return mRows[static_cast<std::size_t>(y % kPatternRows)].data();
    }

private:
    std::vector<std::vector<unsigned char>> const& mRows;
};

void countPixels(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// Pulls the whole image through `make(stream)`.
template <class Make>
void throughFilter(benchmark::State& state, Vell::DataModel const& source, Make make)
{
    session();
    for (auto _ : state) {
        std::unique_ptr<Vell::RowProviderInterface> filter(make(new RowStream(source)));
        Vell::DataBuffer out(filter->bytesPerRow());
        while (filter->rowsRemaining() > 0) {
            filter->getNextRow(out);
            benchmark::DoNotOptimize(out.dataPtr());
        }
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

// Runs `convert(in, out)` over the pattern rows, row by row, as a hand-written loop would.
template <class Convert>
void plainLoop(benchmark::State& state, int inBytes, int outBytes, Convert convert)
{
    auto const& rows = patternRows(inBytes);
    std::vector<unsigned char> out(static_cast<std::size_t>(outBytes));
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            convert(rows[static_cast<std::size_t>(y % kPatternRows)].data(), out.data());
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

// ---- RGB to gray ----

void BM_RgbToGray_Filter(benchmark::State& state)
{
    throughFilter(state, Vell::RgbModel(), [](Vell::RowProviderInterface* in) { return new Vell::RgbToGray(in); });
}

// The exact single-precision form of the gray rule that the filter's row loop uses, in a plain
// loop compiled for the baseline instruction set.
void BM_RgbToGray_PlainLoop(benchmark::State& state)
{
    plainLoop(state, kWidth * 4, kWidth, [](unsigned char const* __restrict in, unsigned char* __restrict out) {
        for (int x = 0; x < kWidth; ++x)
            out[x] = Vell::ColorMath::grayOf(in[4 * x], in[4 * x + 1], in[4 * x + 2]);
    });
}

// The filter's row loop in its portable form (the baseline instruction set), without the filter.
void BM_RgbToGray_PortableRowLoop(benchmark::State& state)
{
    plainLoop(state, kWidth * 4, kWidth, [](unsigned char const* in, unsigned char* out) {
        Vell::ColorKernels::rgbToGrayRowPortable(in, out, kWidth, false);
    });
}

// The gray rule as defined, in extended precision, for comparison.
void BM_RgbToGray_PlainLoopExtended(benchmark::State& state)
{
    plainLoop(state, kWidth * 4, kWidth, [](unsigned char const* __restrict in, unsigned char* __restrict out) {
        for (int x = 0; x < kWidth; ++x)
            out[x] = Vell::ColorMath::grayOfExtended(in[4 * x], in[4 * x + 1], in[4 * x + 2]);
    });
}

// ---- Gray to RGB ----

void BM_GrayToRgb_Filter(benchmark::State& state)
{
    throughFilter(state, Vell::RgbGrayModel(),
                  [](Vell::RowProviderInterface* in) { return new Vell::ConvertGrayTo(in, Vell::DataModelAttributes::kRgbModel); });
}

void BM_GrayToRgb_PlainLoop(benchmark::State& state)
{
    plainLoop(state, kWidth, kWidth * 4, [](unsigned char const* __restrict in, unsigned char* __restrict out) {
        for (int x = 0; x < kWidth; ++x)
            Vell::ColorMath::store32(out + 4 * x, in[x] * 0x010101u | 0xff000000u);
    });
}

// ---- Palette to RGB ----

Vell::RgbPaletteModel const& palette()
{
    static Vell::RgbPaletteModel const model = [] {
        Vell::RgbColor colours[256];
        for (int i = 0; i < 256; ++i)
            colours[i] = Vell::RgbColor(static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                                        static_cast<std::uint8_t>(255 - i), 255);
        return Vell::RgbPaletteModel(256, colours);
    }();
    return model;
}

void BM_PaletteToRgb_Filter(benchmark::State& state)
{
    throughFilter(state, palette(), [](Vell::RowProviderInterface* in) {
        return new Vell::ConvertPaletteTo(in, Vell::DataModelAttributes::kRgbModel);
    });
}

void BM_PaletteToRgb_PlainLoop(benchmark::State& state)
{
    std::uint32_t table[256];
    Vell::RgbColor entries[256];
    palette().getEntries(0, 256, entries);
    for (int i = 0; i < 256; ++i)
        table[i] = entries[i].word();
    plainLoop(state, kWidth, kWidth * 4, [&table](unsigned char const* __restrict in, unsigned char* __restrict out) {
        for (int x = 0; x < kWidth; ++x)
            Vell::ColorMath::store32(out + 4 * x, table[in[x]]);
    });
}

// ---- The stream alone: what a filter pays for its rows before converting them ----

void BM_RowStreamOnly_Rgb(benchmark::State& state)
{
    session();
    for (auto _ : state) {
        RowStream stream{Vell::RgbModel()};
        Vell::DataBuffer row(stream.bytesPerRow());
        while (stream.rowsRemaining() > 0) {
            stream.getNextRow(row);
            benchmark::DoNotOptimize(row.dataPtr());
        }
    }
    countPixels(state);
}

} // namespace

BENCHMARK(BM_RgbToGray_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbToGray_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbToGray_PortableRowLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbToGray_PlainLoopExtended)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayToRgb_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayToRgb_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaletteToRgb_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaletteToRgb_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowStreamOnly_Rgb)->Unit(benchmark::kMillisecond);
