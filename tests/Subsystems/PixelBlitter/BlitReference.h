#ifndef VELL_TESTS_SUBSYSTEMS_PIXELBLITTER_BLITREFERENCE_H
#define VELL_TESTS_SUBSYSTEMS_PIXELBLITTER_BLITREFERENCE_H

// The one reference model of the byte-addressed kernels: every operation is a list of
// (destination pixel, source pixel) pairs taken straight from the documented index rules, and
// a per-pixel write rule (plain, keyed, alpha, blended). Buffers carry guard bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

namespace BlitReference {

enum class Mode {
    kPlain,
    kKey,
    kAlpha,
    kBlend,
    kAlphaBlend
};

inline char const* modeName(Mode mode)
{
    switch (mode) {
    case Mode::kPlain:
        return "plain";
    case Mode::kKey:
        return "key";
    case Mode::kAlpha:
        return "alpha";
    case Mode::kBlend:
        return "blend";
    case Mode::kAlphaBlend:
        return "alpha blend";
    }
    return "?";
}

inline void PrintTo(Mode mode, std::ostream* out) { *out << modeName(mode); }

// What one destination pixel becomes from one source pixel.
struct Rule {
    Mode mode = Mode::kPlain;
    std::size_t size = 1;
    std::vector<unsigned char> key; // size bytes
    int opacity = 255;

    static int roundedShare(int value, int share) { return (2 * value * share + 255) / 510; }

    void apply(unsigned char* d, unsigned char const* s) const
    {
        switch (mode) {
        case Mode::kPlain:
            std::memcpy(d, s, size);
            return;
        case Mode::kKey:
            if (std::memcmp(s, key.data(), size) != 0)
                std::memcpy(d, s, size);
            return;
        case Mode::kAlpha:
            if (s[3] != 0)
                std::memcpy(d, s, size);
            return;
        case Mode::kAlphaBlend:
            if (s[3] == 0)
                return;
            blend(d, s);
            return;
        case Mode::kBlend:
            blend(d, s);
            return;
        }
    }

    void blend(unsigned char* d, unsigned char const* s) const
    {
        int const c = std::clamp(opacity, 0, 255);
        for (int b = 0; b < 3; ++b)
            d[b] = static_cast<unsigned char>(std::min(255, roundedShare(s[b], c) + roundedShare(d[b], 255 - c)));
    }
};

constexpr std::size_t kGuard = 24;
constexpr unsigned char kGuardByte = 0xC3;

// A destination of some pixels with guard bytes on both sides; `expected` takes the reference
// writes, `actual` the kernel's.
class Destination {
public:
    Destination(std::size_t pixels, std::size_t size, std::mt19937& rng)
        : mSize(size), mBytes(pixels * size), mExpected(mBytes + 2 * kGuard, kGuardByte)
    {
        for (std::size_t i = 0; i < mBytes; ++i)
            mExpected[kGuard + i] = static_cast<unsigned char>(rng());
        mActual = mExpected;
    }

    unsigned char* actual() { return mActual.data() + kGuard; }
    unsigned char* expected() { return mExpected.data() + kGuard; }
    std::size_t pixels() const { return mBytes / mSize; }

    void put(std::ptrdiff_t destinationPixel, unsigned char const* sourcePixel, Rule const& rule)
    {
        ASSERT_GE(destinationPixel, 0);
        ASSERT_LT(static_cast<std::size_t>(destinationPixel), pixels()) << "the reference writes outside";
        rule.apply(expected() + destinationPixel * static_cast<std::ptrdiff_t>(mSize), sourcePixel);
    }

    // The guards are untouched and the bytes between them match the reference.
    void check() const
    {
        for (std::size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(mActual[i], kGuardByte) << "guard byte " << i << " before the destination was written";
            ASSERT_EQ(mActual[kGuard + mBytes + i], kGuardByte)
                << "guard byte " << i << " after the destination was written";
        }
        for (std::size_t i = 0; i < mBytes; ++i) {
            ASSERT_EQ(static_cast<int>(mActual[kGuard + i]), static_cast<int>(mExpected[kGuard + i]))
                << "destination byte " << i << " (pixel " << i / mSize << ")";
        }
    }

private:
    std::size_t mSize;
    std::size_t mBytes;
    std::vector<unsigned char> mExpected;
    std::vector<unsigned char> mActual;
};

// Random source pixels, exactly as many bytes as asked (so that the sanitizers catch reads
// beyond). A good share of them is transparent under the rule: equal to the key, or alpha 0.
inline std::vector<unsigned char> randomPixels(std::size_t pixels, Rule const& rule, std::mt19937& rng)
{
    std::vector<unsigned char> bytes(pixels * rule.size);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(rng());
    for (std::size_t p = 0; p < pixels; ++p) {
        unsigned char* pixel = bytes.data() + p * rule.size;
        bool const transparent = rng() % 3 == 0;
        if (rule.mode == Mode::kKey && transparent) {
            std::memcpy(pixel, rule.key.data(), rule.size);
            // Now and then a pixel that differs from the key in its last byte only.
            if (rng() % 4 == 0)
                pixel[rule.size - 1] ^= 1;
        }
        if ((rule.mode == Mode::kAlpha || rule.mode == Mode::kAlphaBlend) && rule.size == 4)
            pixel[3] = transparent ? 0 : (rng() % 4 == 0 ? 1 : pixel[3]);
    }
    return bytes;
}

inline unsigned char const* pixelAt(std::vector<unsigned char> const& bytes, std::ptrdiff_t index, std::size_t size)
{
    EXPECT_GE(index, 0);
    EXPECT_LE(static_cast<std::size_t>(index + 1) * size, bytes.size()) << "the reference reads outside";
    return bytes.data() + index * static_cast<std::ptrdiff_t>(size);
}

} // namespace BlitReference

#endif
