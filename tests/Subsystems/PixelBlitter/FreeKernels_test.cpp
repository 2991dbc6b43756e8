// The free copy and fill kernels of the byte-addressed widths against plain loops, at every
// destination offset from an 8-byte boundary and counts 0 to 70 (and a few long runs).

#include "Subsystems/PixelBlitter/PixelBlits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// One pixel width under test. `size` is in bytes and both functions take a count of pixels, so a
// run covers count * size bytes.
struct Kernels {
    std::size_t size;
    void (*copy)(unsigned char*, unsigned char const*, int);
    // Draws the first `size` bytes of value.
    void (*draw)(unsigned char*, unsigned char const* value, int);
};

// Copies the bytes instead of casting the pointer, since `bytes` has no alignment guarantee for T.
// T must be trivially copyable, and sizeof(T) bytes must be readable.
template <class T>
T valueOf(unsigned char const* bytes)
{
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
}

// The draw kernels take their value in different types. The captureless lambdas convert to plain
// function pointers and give them one signature.
Kernels const kKernels[] = {
    {1, pixelCopy8, [](unsigned char* d, unsigned char const* v, int n) { pixelDraw8(d, v[0], n); }},
    {4, pixelCopy32,
     [](unsigned char* d, unsigned char const* v, int n) { pixelDraw32(d, valueOf<unsigned int>(v), n); }},
    {2, pixelCopy16,
     [](unsigned char* d, unsigned char const* v, int n) { pixelDraw16(d, valueOf<unsigned short>(v), n); }},
    {8, pixelCopy64,
     [](unsigned char* d, unsigned char const* v, int n) { pixelDraw64(d, valueOf<unsigned long long>(v), n); }},
    {16, pixelCopy128,
     [](unsigned char* d, unsigned char const* v, int n) { pixelDraw128(d, valueOf<Vell::_VELL_DATA128>(v), n); }},
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints a parameter.
void PrintTo(Kernels const& k, std::ostream* out) { *out << k.size * 8 << "-bit kernels"; }

class FreeKernels : public testing::TestWithParam<Kernels> {};

TEST_P(FreeKernels, CopyAndDrawWriteExactlyTheirPixels)
{
    Kernels const k = GetParam();
    std::mt19937 rng(static_cast<unsigned>(k.size));
    constexpr std::size_t kGuard = 32;
    std::vector<int> counts;
    // Negative counts must behave like 0: `bytes` becomes 0 below and the whole buffer has to stay
    // unchanged.
    for (int n = -2; n <= 70; ++n)
        counts.push_back(n);
    for (int n : {127, 128, 129, 1000, 4097})
        counts.push_back(n);
    for (int n : counts) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(testing::Message() << "count " << n << " offset " << offset);
            // The 64-bit elements give the 8-byte alignment that `offset` is measured from. For
            // size 4, n 3 and offset 5, 12 bytes need (12 + 5 + 64) / 8 + 1 = 11 elements, which
            // leaves 39 bytes behind the run.
            std::size_t const bytes = n > 0 ? static_cast<std::size_t>(n) * k.size : 0;
            // The destination starts `offset` bytes past an 8-byte boundary.
            std::vector<unsigned long long> storage((bytes + offset + 2 * kGuard) / 8 + 1);
            unsigned char* base = reinterpret_cast<unsigned char*>(storage.data());
            std::size_t const total = storage.size() * 8;
            for (std::size_t i = 0; i < total; ++i)
                base[i] = static_cast<unsigned char>(rng());
            std::vector<unsigned char> src(bytes + 3);
            for (auto& b : src)
                b = static_cast<unsigned char>(rng());
            unsigned char* dst = base + kGuard + offset;

            // A snapshot of the whole buffer, guards included, so a stray write on either side
            // shows as a difference.
            std::vector<unsigned char> expected(base, base + total);
            std::memcpy(expected.data() + kGuard + offset, src.data() + 3, bytes);
            k.copy(dst, src.data() + 3, n);
            ASSERT_EQ(std::vector<unsigned char>(base, base + total), expected);

            unsigned char value[16];
            for (auto& b : value)
                b = static_cast<unsigned char>(rng());
            // `expected` still holds the copied pixels. The draw covers the same range, so any
            // pixel it misses keeps its old bytes and fails the comparison.
            for (std::size_t p = 0; p < bytes / k.size; ++p)
                std::memcpy(expected.data() + kGuard + offset + p * k.size, value, k.size);
            k.draw(dst, value, n);
            ASSERT_EQ(std::vector<unsigned char>(base, base + total), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, FreeKernels, testing::ValuesIn(kKernels),
                         [](testing::TestParamInfo<Kernels> const& info) {
                             return std::to_string(info.param.size * 8) + "bit";
                         });

} // namespace
