// The MG3 inverse lifting alone: an 8192 x 1024 three-band region synthesised over 5 levels
// through the pipe and the strip decoder (8-bit output, strips of 64 rows) from a source whose
// lines are ready in memory (items are pixels), so the coefficient decoding is left out.
#include "mrsid/MG3LineSource.h"
#include "mrsid/MG3PipelinedWaveletDecoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace DororoDire;

namespace {

// Every subband line is the same run of small random values.
class ReadySource : public MG3LineSource {
public:
    explicit ReadySource(unsigned int width) : m_line(width)
    {
        std::uint32_t x = 99;
        for (auto& v : m_line) {
            x = x * 1664525u + 1013904223u;
            v = static_cast<int>(x >> 28) - 8;
        }
    }
    LT_STATUS get_line(int** rows, int count, int, unsigned char, unsigned int, unsigned int x0,
                       unsigned int) const override
    {
        for (int b = 0; b < count; ++b)
            rows[b] = const_cast<int*>(m_line.data()) + x0;
        return LT_STS_Success;
    }

private:
    std::vector<int> m_line;
};

void BM_PipeStrips(benchmark::State& state)
{
    int const width = 8192;
    int const height = 1024;
    int const levels = static_cast<int>(state.range(0));
    ReadySource const source(width);
    LTIGeomRect<int, true> const rect(0, 0, width - 1, height - 1);
    for (auto _ : state) {
        std::unique_ptr<PipelinedWaveletDecoder> d(PipelinedWaveletDecoder::create(
            rect, static_cast<unsigned char>(levels), height, width, 3, 0, source));
        d->setPostProcParms(0, 255, static_cast<MG3DataType>(PipelinedWaveletDecoder::kUint8));
        d->begin();
        d->setStripHeight(64);
        d->doStripHeightPrep();
        for (int y = 0; y < height; y += 64) {
            char* out = nullptr;
            d->decodeStrip(LTIGeomRect<int, true>(0, y, width - 1, y + 63), out);
            benchmark::DoNotOptimize(out);
        }
        d->end();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_PipeStrips)->Arg(1)->Arg(5)->ArgNames({"levels"})->Unit(benchmark::kMillisecond);

} // namespace
