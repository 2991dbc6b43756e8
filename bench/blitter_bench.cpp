// The blitter's block copy, stitching, fills and shears against the plain C library.

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Subsystems/PixelBlitter/ProcessorProbe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The constructor of its single object, gProbe, calls pixelBlitsInitialize during static
// initialization, so the call is already made when a benchmark body first uses the blitter.
struct Probe {
    Probe() { pixelBlitsInitialize(); }
} const gProbe;

// Byte i is (i * 31 + 7) mod 256: 7, 38, 69 and so on, with i = 9 giving 286 - 256 = 30. As 31 is
// odd, 256 consecutive bytes hold each value once, then the pattern repeats.
std::vector<unsigned char> bytes(std::size_t n)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 31 + 7);
    return v;
}

// ---- Block copy ----

// One pair of buffers per size, shared by both contenders, so that both copy between the same
// addresses (the relative placement of source and destination alone changes the speed).
struct CopyBuffers {
    // The 4160 spare bytes cover the worst case: up to 63 lost to alignment plus the gap of 2112
    // between the two blocks.
    explicit CopyBuffers(std::size_t n) : storage(2 * n + 4096 + 64)
    {
        unsigned char* base = storage.data();
        // Moves up to the next 64-byte boundary: an address 16 past one advances by 48. The outer
        // remainder turns 64 into 0 when the address is already aligned.
        base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
        src = base;
        // For n a multiple of 4096, dst lies 2112 bytes past src modulo 4 KiB, so loads and stores
        // at the same index differ in their low 12 address bits. As 2112 is 33 * 64, dst is then
        // 64-byte aligned too.
        dst = base + n + 2048 + 64; // apart by a non-multiple of 4 KiB
        for (std::size_t i = 0; i < n; ++i)
            src[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    // Owns the memory src and dst point into, so it must not be resized after construction.
    std::vector<unsigned char> storage;
    unsigned char* src;
    unsigned char* dst;
};

// Finds a pair by its storage size, which is different for each n, and makes it on first use. The
// unique_ptr keeps returned references valid when the vector grows.
CopyBuffers& buffersFor(std::size_t n)
{
    static std::vector<std::unique_ptr<CopyBuffers>> all;
    for (auto& b : all)
        if (b->storage.size() == 2 * n + 4096 + 64)
            return *b;
    all.push_back(std::make_unique<CopyBuffers>(n));
    return *all.back();
}

// The count is passed as an int, so sizes must stay below 2 GiB.
void BM_memoryCopy(benchmark::State& state)
{
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    CopyBuffers& b = buffersFor(n);
    for (auto _ : state) {
        memoryCopy(b.dst, b.src, static_cast<int>(n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

void BM_memcpy(benchmark::State& state)
{
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    CopyBuffers& b = buffersFor(n);
    for (auto _ : state) {
        std::memcpy(b.dst, b.src, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

BENCHMARK(BM_memoryCopy)->Arg(4 << 10)->Arg(256 << 10)->Arg(64 << 20);
BENCHMARK(BM_memcpy)->Arg(4 << 10)->Arg(256 << 10)->Arg(64 << 20);

// ---- A 32-bit row stitched from 16 tiles of 256 x 256 pixels ----

constexpr int kTiles = 16;
constexpr int kTileSide = 256;
constexpr int kTileRowBytes = kTileSide * 4;

// The tiles take 256 KiB each, 4 MiB together; the stitched row takes 16 * 1024 = 16384 bytes.
struct Tiles {
    Tiles() : row(static_cast<std::size_t>(kTiles * kTileRowBytes))
    {
        for (auto& t : tile)
            t = bytes(static_cast<std::size_t>(kTileRowBytes * kTileSide));
    }
    std::vector<unsigned char> tile[kTiles];
    std::vector<unsigned char> row;
};

// Shared by both contenders, as the copy buffers are.
Tiles& sharedTiles()
{
    static Tiles tiles;
    return tiles;
}

void BM_stitch32Row(benchmark::State& state)
{
    Tiles& tiles = sharedTiles();
    std::unique_ptr<Vell::RowStitcher> stitcher(
        newRowStitcher(Vell::DataModelAttributes::kBits32, Vell::RowStitcher::kRowForward, false, nullptr));
    int k = 0;
    for (auto _ : state) {
        // k steps through 0 to 255 and wraps, the same sequence BM_memcpy16Tiles uses to pick its
        // tile row.
        stitcher->setSourceIncrement(kTileRowBytes, k);
        // The width is 16 * 256 = 4096 pixels, which the sixteen blits of 256 pixels below add up
        // to exactly.
        stitcher->setDestination(tiles.row.data(), 0, kTiles * kTileSide);
        for (auto& t : tiles.tile)
            stitcher->blit(t.data(), 0, kTileSide);
        benchmark::ClobberMemory();
        k = (k + 1) % kTileSide;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTiles * kTileRowBytes);
}

void BM_memcpy16Tiles(benchmark::State& state)
{
    Tiles& tiles = sharedTiles();
    int k = 0;
    for (auto _ : state) {
        unsigned char* d = tiles.row.data();
        for (auto& t : tiles.tile) {
            // Row k of a tile starts at k * 1024, so k = 3 reads from byte 3072.
            std::memcpy(d, t.data() + static_cast<std::size_t>(k) * kTileRowBytes, kTileRowBytes);
            d += kTileRowBytes;
        }
        benchmark::ClobberMemory();
        k = (k + 1) % kTileSide;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTiles * kTileRowBytes);
}

BENCHMARK(BM_stitch32Row);
BENCHMARK(BM_memcpy16Tiles);

// ---- Fills of 64 KiB ----

constexpr int kFillBytes = 64 << 10;

void BM_pixelDraw8(benchmark::State& state)
{
    std::vector<unsigned char> dst(kFillBytes);
    unsigned char v = 0;
    for (auto _ : state) {
        // The value changes on each pass and wraps from 255 to 0.
        pixelDraw8(dst.data(), ++v, kFillBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFillBytes);
}

void BM_memset(benchmark::State& state)
{
    std::vector<unsigned char> dst(kFillBytes);
    unsigned char v = 0;
    for (auto _ : state) {
        std::memset(dst.data(), ++v, kFillBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFillBytes);
}

void BM_pixelDraw32(benchmark::State& state)
{
    std::vector<unsigned char> dst(kFillBytes);
    unsigned int v = 0x01020304u;
    for (auto _ : state) {
        // The count here is in pixels, 65536 / 4 = 16384, so the bytes filled match the 8-bit
        // case.
        pixelDraw32(dst.data(), ++v, kFillBytes / 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFillBytes);
}

void BM_plainFill32(benchmark::State& state)
{
    std::vector<std::uint32_t> dst(kFillBytes / 4);
    std::uint32_t v = 0x01020304u;
    for (auto _ : state) {
        std::fill(dst.begin(), dst.end(), ++v);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFillBytes);
}

BENCHMARK(BM_pixelDraw8);
BENCHMARK(BM_memset);
BENCHMARK(BM_pixelDraw32);
BENCHMARK(BM_plainFill32);

// ---- Shears of 4096-pixel rows, in pixels per second ----

constexpr int kShearPixels = 4096;

// A table of v * f rounded to nearest for each byte value: with f = 0.3, 100 gives 30 and 128
// gives 38 (from 38.4). Entries fit a byte for f from 0 to 1.
std::vector<unsigned char> weights(double f)
{
    std::vector<unsigned char> w(256);
    for (int v = 0; v < 256; ++v)
        w[static_cast<std::size_t>(v)] = static_cast<unsigned char>(std::lround(v * f));
    return w;
}

// Both buffers are sized from pixelBytes, so it has to agree with the pixel size that type stands
// for.
void shear(benchmark::State& state, int type, int pixelBytes)
{
    int const rowBytes = kShearPixels * pixelBytes;
    std::unique_ptr<Vell::RowShearer> shearer(newRowShearer(type, type == 1 ? kShearPixels : rowBytes, true));
    auto src = bytes(static_cast<std::size_t>(rowBytes));
    std::vector<unsigned char> dst(static_cast<std::size_t>(rowBytes));
    auto const w = weights(0.3);
    for (auto _ : state) {
        shearer->shearRow(dst.data(), src.data(), w.data());
        benchmark::ClobberMemory();
    }
    // Counts pixels rather than bytes, so the 8-bit and 32-bit rates compare directly although
    // their rows are 4096 and 16384 bytes long.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kShearPixels);
}

void BM_shearRow8(benchmark::State& state) { shear(state, 1, 1); }
void BM_shearRow32(benchmark::State& state) { shear(state, 3, 4); }

BENCHMARK(BM_shearRow8);
BENCHMARK(BM_shearRow32);

} // namespace
