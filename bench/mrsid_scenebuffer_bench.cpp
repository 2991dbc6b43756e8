// Band-interleaving and de-interleaving a 3-band 8-bit 4096 x 4096 window: the scene buffer's
// exportDataBIP and importDataBIP beside GDAL's GDALCopyWords (pixel stride 3) and
// GDALDeinterleave on the same planes, and a memcpy of the same bytes, in one program.
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned int kSide = 4096;
constexpr std::size_t kPixels = std::size_t(kSide) * kSide;
constexpr std::size_t kBytes = 3 * kPixels;

// One set of buffers serves both directions: the interleaving benchmarks read planes and write
// bip, the others do the reverse, except the memcpy, which only reads bip. Contents therefore
// depend on which benchmarks ran before, but sizes do not.
struct Data {
    Data() : planes(3, std::vector<unsigned char>(kPixels)), bip(kBytes)
    {
        std::uint32_t x = 12345;
        for (auto& plane : planes)
            for (auto& v : plane) {
                // A linear congruential generator with a fixed seed, relying on unsigned
                // wraparound modulo 2^32, so each run starts from the same bytes. The top byte is
                // kept because the low bits of such a generator repeat after short periods.
                x = x * 1664525u + 1013904223u;
                v = static_cast<unsigned char>(x >> 24);
            }
        for (std::size_t i = 0; i < kBytes; ++i)
            bip[i] = static_cast<unsigned char>(i * 7 + 3);
        // The addresses stay valid because no plane is resized later; both the scene buffer and
        // GDALDeinterleave take the destinations as such an array.
        for (int b = 0; b < 3; ++b)
            pointers[b] = planes[b].data();
    }
    std::vector<std::vector<unsigned char>> planes;
    std::vector<unsigned char> bip;
    void* pointers[3];
};

Data& data()
{
    static Data d;
    return d;
}

void report(benchmark::State& state)
{
    // Each payload byte counts once although it is both read and written, so the rates of all six
    // benchmarks compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

DororoDire::LTIPixel const& rgb()
{
    // Static, so the reference stays valid for as long as a scene buffer might use it.
    static DororoDire::LTIPixel const pixel(DororoDire::LTIColorSpace::RGB, 3, DororoDire::LTIDataType::Uint8);
    return pixel;
}

void BM_SceneBufferExportBIP(benchmark::State& state)
{
    Data& d = data();
    // Passing the plane pointers makes the buffer work on the same memory as the GDAL benchmarks
    // instead of storage of its own.
    DororoDire::LTISceneBuffer buffer(rgb(), kSide, kSide, d.pointers);
    void* out = d.bip.data();
    for (auto _ : state) {
        if (buffer.exportDataBIP(out) != 0)
            state.SkipWithError("export failed");
        // Makes the compiler treat memory as observed here, so it cannot drop stores whose results
        // nobody reads.
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_GDALCopyWordsInterleave(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state) {
        // One pass per band, reading densely and writing every third byte from offset b: pixel 2
        // of band 1 lands in bip[7].
        for (int b = 0; b < 3; ++b)
            GDALCopyWords64(d.planes[b].data(), GDT_Byte, 1, d.bip.data() + b, GDT_Byte, 3,
                            static_cast<GPtrDiff_t>(kPixels));
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_SceneBufferImportBIP(benchmark::State& state)
{
    Data& d = data();
    DororoDire::LTISceneBuffer buffer(rgb(), kSide, kSide, d.pointers);
    for (auto _ : state) {
        if (buffer.importDataBIP(d.bip.data()) != 0)
            state.SkipWithError("import failed");
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_GDALDeinterleave(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state) {
        // Splits all three bands in one call; the count is pixels per band, not bytes.
        GDALDeinterleave(d.bip.data(), GDT_Byte, 3, d.pointers, GDT_Byte, kPixels);
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_GDALCopyWordsDeinterleave(benchmark::State& state)
{
    Data& d = data();
    for (auto _ : state) {
        // The mirror of the interleaving loop: three passes over bip, each picking out one band,
        // where GDALDeinterleave gets the whole job at once.
        for (int b = 0; b < 3; ++b)
            GDALCopyWords64(d.bip.data() + b, GDT_Byte, 3, d.planes[b].data(), GDT_Byte, 1,
                            static_cast<GPtrDiff_t>(kPixels));
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_Memcpy(benchmark::State& state)
{
    Data& d = data();
    // Allocated and zero-filled before timing, so first-touch page faults do not fall into the
    // measured copies.
    std::vector<unsigned char> to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), d.bip.data(), kBytes);
        benchmark::ClobberMemory();
    }
    report(state);
}

} // namespace

BENCHMARK(BM_SceneBufferExportBIP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GDALCopyWordsInterleave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneBufferImportBIP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GDALDeinterleave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GDALCopyWordsDeinterleave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
