// The row shearers against the documented rule: one rule for every processor variant, the
// carry of the horizontal pass starting at 0; in-place shifts; the carry-row buffers.

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/RowShearers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A weight table W[v] = v * f rounded, as the shears fill it.
std::vector<unsigned char> table(double f)
{
    // For f from 0 to 1 an entry is at most v, so v - W[v] cannot go below 0. Halves round away
    // from zero: at f = 0.25, W[100] = 25, W[200] = 50 and W[255] = 64 (from 63.75).
    std::vector<unsigned char> w(256);
    for (int v = 0; v < 256; ++v)
        w[static_cast<std::size_t>(v)] = static_cast<unsigned char>(std::lround(v * f));
    return w;
}

// One shearer class as the loops below see it. make returns a new object that the caller must own,
// so the tests wrap it in a unique_ptr at once.
struct Variant {
    std::string name;
    // Also the distance in bytes from one channel of a pixel to the same channel of the next.
    int pixelBytes;
    std::function<Vell::RowShearer*(int pixels)> make; // built for rows of that many pixels
};

std::vector<Variant> variants()
{
    // The constructors differ in unit: the 8-bit ones take pixels, the 32-bit ones bytes, hence 4
    // * n. A row of 17 pixels is made with 17 or with 68.
    return {
        {"EightBitRowShearer", 1, [](int n) { return new EightBitRowShearer(n); }},
        {"EightBitRowMMXShearer", 1, [](int n) { return new EightBitRowMMXShearer(n); }},
        {"EightBitRowSSE2Shearer", 1, [](int n) { return new EightBitRowSSE2Shearer(n); }},
        {"ThirtyTwoBitRowShearer", 4, [](int n) { return new ThirtyTwoBitRowShearer(4 * n); }},
        {"ThirtyTwoBitRowMMXShearer", 4, [](int n) { return new ThirtyTwoBitRowMMXShearer(4 * n); }},
        {"ThirtyTwoBitRowSSE2Shearer", 4, [](int n) { return new ThirtyTwoBitRowSSE2Shearer(4 * n); }},
    };
}

// dst[i] = src[i] - W[src[i]] + W[src[i + 1]] per byte, nothing to the right of the last pixel.
std::vector<unsigned char> referenceShear(std::vector<unsigned char> const& src, int pixelBytes,
                                          std::vector<unsigned char> const& w)
{
    // Writes to a separate output, so overlap cannot disturb it and it can judge in-place calls
    // too. The sum fits a byte: for f up to 1 the table rises by at most 1 per step, so src -
    // W[src] is largest at 255 and the total is at most 255 - W[255] + W[255].
    std::vector<unsigned char> out(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
        std::size_t const right = i + static_cast<std::size_t>(pixelBytes);
        // The last pixel has no right neighbour, so its bytes get a carry of 0 and only lose
        // weight.
        int const carry = right < src.size() ? w[src[right]] : 0;
        out[i] = static_cast<unsigned char>(src[i] - w[src[i]] + carry);
    }
    return out;
}

// Shears random rows, the same on each run because the seed is fixed. Widths 16 and 17 lie on
// either side of one 16-byte SSE2 register of 8-bit pixels, 1000 and 1500 on either side of the
// 1024-byte buffer. Every row goes first to a guarded buffer, then in place at four shifts.
TEST(RowShearers, HorizontalPassFollowsTheRuleInEveryVariant)
{
    std::mt19937 rng(8);
    for (Variant const& v : variants()) {
        SCOPED_TRACE(v.name);
        for (int n : {1, 2, 3, 5, 16, 17, 64, 257, 1000, 1500}) {
            // One shearer serves all weights and shifts of a width, so a carry left over from an
            // earlier row would show as a mismatch.
            std::unique_ptr<Vell::RowShearer> shearer(v.make(n));
            for (double f : {0.0, 0.25, 0.5, 0.731, 1.0}) {
                SCOPED_TRACE(testing::Message() << "width " << n << " f " << f);
                auto const w = table(f);
                std::size_t const bytes = static_cast<std::size_t>(n * v.pixelBytes);
                std::vector<unsigned char> src(bytes);
                for (auto& b : src)
                    b = static_cast<unsigned char>(rng());
                auto const expected = referenceShear(src, v.pixelBytes, w);

                // The row starts at offset 8, with 8 guard bytes before it and 8 after it. A store
                // outside the row changes a 0xEE.
                std::vector<unsigned char> dst(bytes + 16, 0xEE);
                shearer->shearRow(dst.data() + 8, src.data(), w.data());
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dst.begin() + 8));
                for (std::size_t g = 0; g < 8; ++g)
                    ASSERT_TRUE(dst[g] == 0xEE && dst[bytes + 8 + g] == 0xEE) << "guard " << g;
                // With f = 0 the table is all zeros, so the model must give back the source. This
                // checks the model, not the shearer.
                if (f == 0.0) {
                    ASSERT_EQ(expected, src);
                }

                // In place: the row shifted right by k pixels within one buffer.
                for (int k = 0; k <= 3; ++k) {
                    std::vector<unsigned char> buffer(bytes + static_cast<std::size_t>(k * v.pixelBytes), 0x11);
                    std::copy(src.begin(), src.end(), buffer.begin());
                    // The destination overlaps source pixels that are still to be read. With k =
                    // 1, storing pixel 0 lands on source pixel 1, whose old value is needed for
                    // its own result, so a shearer must fetch it before it stores.
                    shearer->shearRow(buffer.data() + k * v.pixelBytes, buffer.data(), w.data());
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + k * v.pixelBytes))
                        << "shift " << k;
                }
            }
        }
    }
}

// With W[v] = v a byte loses its whole value and receives its right neighbour's, so the row moves
// one pixel to the left and the last pixel becomes 0.
TEST(RowShearers, WeightOneShiftsLeftAndTheLastPixelFades)
{
    for (Variant const& v : variants()) {
        SCOPED_TRACE(v.name);
        int const n = 300;
        std::unique_ptr<Vell::RowShearer> shearer(v.make(n));
        auto const w = table(1.0);
        std::vector<unsigned char> src(static_cast<std::size_t>(n * v.pixelBytes));
        // Bytes one or four apart differ by 13 or 52 modulo 256, so a row copied without the shift
        // cannot pass.
        for (std::size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<unsigned char>(i * 13 + 1);
        std::vector<unsigned char> dst(src.size());
        shearer->shearRow(dst.data(), src.data(), w.data());
        std::size_t const last = src.size() - static_cast<std::size_t>(v.pixelBytes);
        for (std::size_t i = 0; i < last; ++i)
            ASSERT_EQ(dst[i], src[i + static_cast<std::size_t>(v.pixelBytes)]);
        for (std::size_t i = last; i < src.size(); ++i)
            ASSERT_EQ(dst[i], 0);
    }
}

// Two RGBA pixels at f = 0.25: the first mixes with the second, the last fades, in every class.
TEST(RowShearers, TwoPixelRow)
{
    auto const w = table(0.25);
    unsigned char const src[8] = {100, 100, 100, 255, 200, 200, 200, 255};
    // All three shearers are built before the loop starts, each for 8 bytes, which is two pixels.
    // owner takes over one per round.
    for (Vell::RowShearer* shearer : {static_cast<Vell::RowShearer*>(new ThirtyTwoBitRowShearer(8)),
                                      static_cast<Vell::RowShearer*>(new ThirtyTwoBitRowMMXShearer(8)),
                                      static_cast<Vell::RowShearer*>(new ThirtyTwoBitRowSSE2Shearer(8))}) {
        std::unique_ptr<Vell::RowShearer> owner(shearer);
        unsigned char dst[8] = {};
        shearer->shearRow(dst, src, w.data());
        // W[100] = 25, W[200] = 50 and W[255] = 64. First pixel: 100 - 25 + 50 = 125, and alpha
        // 255 - 64 + 64 = 255. Last pixel: 200 - 50 = 150, and alpha 255 - 64 = 191. Alpha is
        // weighted like the colours.
        EXPECT_EQ(std::vector<unsigned char>(dst, dst + 8),
                  (std::vector<unsigned char>{125, 125, 125, 255, 150, 150, 150, 191}));
    }
}

// Runs three passes over one carry row. A pass stores p - t + carry and leaves t as the carry for
// the next pass, so an error in one pass also spoils the following ones.
TEST(RowShearers, VerticalPassFollowsTheRuleInEveryVariant)
{
    std::mt19937 rng(18);
    for (Variant const& v : variants()) {
        SCOPED_TRACE(v.name);
        // 37 is no multiple of 16, and neither is 148, the byte width of the 32-bit rows, so a
        // 16-byte loop leaves a remainder.
        int const n = 37;
        std::size_t const bytes = static_cast<std::size_t>(n * v.pixelBytes);
        std::unique_ptr<Vell::RowShearer> shearer(v.make(n));
        // One table per column, and four source rows of which each column picks one.
        std::vector<unsigned char> weights;
        for (int i = 0; i < n; ++i) {
            auto const w = table(static_cast<double>(rng() % 1000) / 999.0);
            weights.insert(weights.end(), w.begin(), w.end());
        }
        std::vector<std::vector<unsigned char>> source(4, std::vector<unsigned char>(bytes));
        for (auto& row : source)
            for (auto& b : row)
                b = static_cast<unsigned char>(rng());
        unsigned char const* rows[4] = {source[0].data(), source[1].data(), source[2].data(), source[3].data()};
        std::vector<unsigned char> carry(bytes);
        // Starting carries of 0 to 7 show that the pass adds the carry it is given and does not
        // begin at 0.
        for (auto& b : carry)
            b = static_cast<unsigned char>(rng() % 8);
        std::vector<unsigned char> expectedCarry = carry;

        for (int pass = 0; pass < 3; ++pass) {
            std::vector<int> rowIndex(static_cast<std::size_t>(n));
            for (auto& r : rowIndex)
                r = static_cast<int>(rng() % 4);
            std::vector<unsigned char> expected(bytes);
            for (int i = 0; i < n; ++i) {
                for (int b = 0; b < v.pixelBytes; ++b) {
                    std::size_t const at = static_cast<std::size_t>(i * v.pixelBytes + b);
                    unsigned char const p = source[static_cast<std::size_t>(rowIndex[static_cast<std::size_t>(i)])][at];
                    // Column i owns the 256 entries from 256 * i, shared by all bytes of its
                    // pixel. Value 10 in column 2 reads entry 522.
                    unsigned char const t = weights[static_cast<std::size_t>(256 * i + p)];
                    expected[at] = static_cast<unsigned char>(p - t + expectedCarry[at]);
                    expectedCarry[at] = t;
                }
            }
            std::vector<unsigned char> dst(bytes + 8, 0xEE);
            shearer->vshearRow(dst.data(), rows, rowIndex.data(), weights.data(), carry.data());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dst.begin())) << "pass " << pass;
            // The shearer updates the carry row in place, so it is compared after each pass and
            // not just at the end.
            ASSERT_EQ(carry, expectedCarry);
            for (std::size_t g = bytes; g < dst.size(); ++g)
                ASSERT_EQ(dst[g], 0xEE);
        }
    }
}

// The plain and MMX 8-bit shearers lend their own 1024-byte buffer when they are at most 1024
// wide and the request fits, to one caller at a time; the SSE2 shearer's rows are aligned.
TEST(RowShearers, CarryRows)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "plain" : "MMX");
        auto make = [which](int width) -> std::unique_ptr<Vell::RowShearer> {
            if (which == 0)
                return std::make_unique<EightBitRowShearer>(width);
            return std::make_unique<EightBitRowMMXShearer>(width);
        };
        auto narrow = make(1024);
        void* own = narrow->allocate(1024);
        ASSERT_NE(own, nullptr);
        // An address within the object itself proves that the buffer is a member and not a heap
        // block.
        EXPECT_TRUE(reinterpret_cast<std::uintptr_t>(own) >= reinterpret_cast<std::uintptr_t>(narrow.get()) &&
                    reinterpret_cast<std::uintptr_t>(own) <
                        reinterpret_cast<std::uintptr_t>(narrow.get()) + sizeof(EightBitRowShearer))
            << "a shearer of width 1024 lends its own buffer";
        std::memset(own, 1, 1024);
        // While lent, another request gets a block of its own.
        void* second = narrow->allocate(16);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second, own);
        // The heap block goes back while the buffer is still lent. This must not mark the buffer
        // as free.
        narrow->deallocate(second);
        narrow->deallocate(own); // gives the buffer back, frees nothing
        // Any request that fits gets the buffer, even 10 bytes, once it has been given back.
        EXPECT_EQ(narrow->allocate(10), own);
        narrow->deallocate(own);
        // A request larger than the buffer comes from the heap.
        void* large = narrow->allocate(4000);
        ASSERT_NE(large, nullptr);
        EXPECT_NE(large, own);
        std::memset(large, 2, 4000);
        narrow->deallocate(large);

        // Above width 1024 the shearer's own buffer is not lent, so the row is written over its
        // full length to prove it is large enough.
        auto wide = make(2000);
        void* row = wide->allocate(2000);
        ASSERT_NE(row, nullptr);
        std::memset(row, 3, 2000);
        wide->deallocate(row);
        EXPECT_EQ(wide->allocate(0), nullptr);
    }
    // The other shearers take every row from the heap, the SSE2 ones aligned to 16 bytes.
    EightBitRowSSE2Shearer sse2(2000);
    // The widths of the 32-bit shearers are bytes again: 4000 is 1000 pixels and 400 is 100.
    ThirtyTwoBitRowSSE2Shearer sse2Rgba(4000);
    ThirtyTwoBitRowShearer plainRgba(400);
    ThirtyTwoBitRowMMXShearer mmxRgba(400);
    for (Vell::RowShearer* shearer : std::initializer_list<Vell::RowShearer*>{&sse2, &sse2Rgba, &plainRgba, &mmxRgba}) {
        bool const aligned = shearer == &sse2 || shearer == &sse2Rgba;
        // A request need not match the width: 2000 bytes are also asked of the shearers made for
        // 400.
        for (int bytes : {1, 100, 400, 2000}) {
            void* row = shearer->allocate(bytes);
            ASSERT_NE(row, nullptr);
            if (aligned) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(row) % 16, 0u);
            }
            std::memset(row, 4, static_cast<std::size_t>(bytes));
            shearer->deallocate(row);
        }
        EXPECT_EQ(shearer->allocate(-1), nullptr);
    }
}

} // namespace
