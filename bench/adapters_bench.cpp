// Per-row cost of the pipeline adapters on 8192-pixel RGBA rows, beside a memcpy of the same
// bytes: ReadRowProviderImp over an iterator that copies rows out of memory, and InputClipFilter
// over that provider, cut at the top only (rows pass straight through) and on the left (the
// visible part is copied out of an input row).

#include "Vell/BoundingBox.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/InputClipFilter.h"
#include "Vell/ReadRowProviderImp.h"
#include "Vell/RgbModel.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLSession.h"
#include "bench/BenchSession.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 8192;
constexpr int kRowBytes = kWidth * 4;
constexpr int kPatternRows = 16;
// More rows than any run pulls.
constexpr int kRows = 1 << 30;

// DataBuffers take their memory from the imaging session: one for the whole program.
VellBench::Session& session()
{
    static VellBench::Session s("adapters_bench");
    return s;
}

std::vector<unsigned char> const& patternRows()
{
    static std::vector<unsigned char> rows = [] {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(kRowBytes) * kPatternRows);
        std::uint32_t state = 12345;
        for (auto& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = static_cast<unsigned char>(state >> 16);
        }
        return bytes;
    }();
    return rows;
}

// A codec's iterator at its cheapest: each row is one copy out of memory.
class MemoryRows : public Vell::RowIteratorInterface {
public:
    int rowBytes() override { return kRowBytes; }
    void getRow(Vell::DataBuffer* row) override
    {
        std::memcpy(row->dataPtr(), patternRows().data() + static_cast<std::size_t>(mRow % kPatternRows) * kRowBytes,
                    kRowBytes);
    }
    bool incrementRowPointer() override
    {
        ++mRow;
        return true;
    }
    int numRows() override { return kRows; }
    int numColumns() override { return kWidth; }
    void beginReadingRows() override {}
    void doneReadingRows() override {}

private:
    int mRow = 0;
};

void finish(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRowBytes);
    state.counters["ns/row"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                  benchmark::Counter::kIs1000);
}

void BM_Memcpy(benchmark::State& state)
{
    session();
    Vell::DataBuffer row(kRowBytes);
    unsigned char const* source = patternRows().data();
    int r = 0;
    for (auto _ : state) {
        std::memcpy(row.dataPtr(), source + static_cast<std::size_t>(r % kPatternRows) * kRowBytes, kRowBytes);
        ++r;
        benchmark::DoNotOptimize(row.dataPtr());
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(BM_Memcpy);

void BM_ReadRowProvider(benchmark::State& state)
{
    session();
    Vell::RgbModel rgba;
    Vell::ReadRowProviderImp provider(new MemoryRows, &rgba);
    Vell::DataBuffer row(provider.bytesPerRow());
    for (auto _ : state) {
        provider.getNextRow(row);
        benchmark::DoNotOptimize(row.dataPtr());
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(BM_ReadRowProvider);

// Input clipped by `left` pixels on the left and one row at the top.
void clipRun(benchmark::State& state, int left)
{
    session();
    Vell::RgbModel rgba;
    Vell::BoundingBox box(-left, -1, kWidth - 1 - left, kRows - 2);
    Vell::InputClipFilter clip(Vell::BoundingBox(0, 0, kWidth - 1, kRows - 1),
                               new Vell::ReadRowProviderImp(new MemoryRows, &rgba), box);
    Vell::DataBuffer row(clip.bytesPerRow());
    for (auto _ : state) {
        clip.getNextRow(row);
        benchmark::DoNotOptimize(row.dataPtr());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_InputClipFilter_TopOnly(benchmark::State& state) { clipRun(state, 0); }
BENCHMARK(BM_InputClipFilter_TopOnly);

void BM_InputClipFilter_Left64(benchmark::State& state) { clipRun(state, 64); }
BENCHMARK(BM_InputClipFilter_Left64);

} // namespace
