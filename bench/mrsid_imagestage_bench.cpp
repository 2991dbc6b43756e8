// The image-stage read protocol over an 8192 x 8192 3-band 8-bit stage that copies its strips
// from prepared planes, at strip heights 16 and 64, beside a memcpy of the same bytes: what the
// protocol (checks, strip views, delegates) costs on top of the copy. Reports time per strip.
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr unsigned int kSide = 8192;
constexpr std::size_t kPlaneBytes = std::size_t(kSide) * kSide;

struct Data {
    Data() : source(3, std::vector<unsigned char>(kPlaneBytes)), target(3, std::vector<unsigned char>(kPlaneBytes, 1))
    {
        std::uint32_t x = 12345;
        for (auto& plane : source)
            for (auto& v : plane) {
                x = x * 1664525u + 1013904223u;
                v = static_cast<unsigned char>(x >> 24);
            }
        for (int b = 0; b < 3; ++b)
            targets[b] = target[b].data();
    }
    std::vector<std::vector<unsigned char>> source;
    std::vector<std::vector<unsigned char>> target;
    void* targets[3];
};

Data& data()
{
    static Data d;
    return d;
}

void report(benchmark::State& state, double strips)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(3 * kPlaneBytes));
    state.counters["per_strip"] =
        benchmark::Counter(strips, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ImageStageRead(benchmark::State& state)
{
    Data& d = data();
    unsigned int const stripHeight = static_cast<unsigned int>(state.range(0));
    VellTest::SyntheticImageDesc desc;
    desc.width = kSide;
    desc.height = kSide;
    desc.colorSpace = DororoDire::LTIColorSpace::RGB;
    desc.stripHeight = stripHeight;
    VellTest::SyntheticImageReader stage(std::move(desc));
    if (stage.initialize() != 0) {
        state.SkipWithError("initialize failed");
        return;
    }
    stage.journal = false;
    stage.setSourcePlanes({d.source[0].data(), d.source[1].data(), d.source[2].data()});
    DororoDire::LTISceneBuffer buffer(stage.getPixelProps(), kSide, kSide, d.targets);
    DororoDire::LTIScene const scene(0, 0, kSide, kSide, 1.0);
    for (auto _ : state) {
        if (stage.read(scene, buffer) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    if (std::memcmp(d.target[2].data(), d.source[2].data(), kPlaneBytes) != 0)
        state.SkipWithError("the copy differs");
    report(state, (kSide + stripHeight - 1) / stripHeight);
}
BENCHMARK(BM_ImageStageRead)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes, plane by plane; per strip as if cut at 16 rows.
void BM_Memcpy(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state) {
        for (int b = 0; b < 3; ++b)
            std::memcpy(d.target[b].data(), d.source[b].data(), kPlaneBytes);
        benchmark::ClobberMemory();
    }
    report(state, kSide / 16.0);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
