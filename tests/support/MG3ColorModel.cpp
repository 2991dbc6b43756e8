// Forward YIQ and YIQK colour transforms of the MG3 test encoder.
#include "MG3ColorModel.h"

#include <stdexcept>
#include <string>

namespace MrSidTest {

namespace {

// Turns three bands of subband coefficients into YIQ form and back with integer lifting steps, one
// position at a time. Both public transforms run the same checked loop and differ only in the step
// function they hand to it. Each lifting step changes one value by an amount computed from the
// others, so the inverse can compute the same rounded amount and take it off again without loss.
std::int32_t wrap32(std::int64_t v) { return std::int32_t(std::uint32_t(std::uint64_t(v))); }

// x / 2^14 to nearest, ties upwards; x is a sum of products of 32-bit values, exact in 64 bits.
std::int64_t r14(std::int64_t x) { return (x + 8192) >> 14; }

} // namespace

// A grey triple ends up in the first output alone: 100, 100, 100 gives b = c = 0 and comes out as
// 100, 0, 0. The order of the steps matters, since later ones read values that earlier ones have
// changed.
void forwardYIQ(std::int32_t& x0, std::int32_t& x1, std::int32_t& x2)
{
    std::int32_t a = x1;
    std::int32_t b = wrap32(std::int64_t(x0) - x1);
    std::int32_t c = wrap32(std::int64_t(x2) - x1);
    a = wrap32(a + r14(24279 * std::int64_t(c) - 11469 * std::int64_t(b)));
    b = wrap32(b + r14(-22640 * std::int64_t(c)));
    c = wrap32(c + r14(19309 * std::int64_t(b)));
    b = wrap32(std::int64_t(b) + a);
    // This reads b with a already added, so the inverse must restore a first and only then take it
    // out of b.
    a = wrap32(a + r14(19637 * std::int64_t(c)) - b);
    x0 = b;
    x1 = c;
    x2 = a;
}

void inverseYIQ(std::int32_t& x0, std::int32_t& x1, std::int32_t& x2)
{
    // The steps below would turn zeros into zeros as well, so returning here only saves work.
    if (x0 == 0 && x1 == 0 && x2 == 0)
        return;
    std::int32_t b = x0, c = x1, a = x2;
    a = wrap32(a - (r14(19637 * std::int64_t(c)) - b));
    b = wrap32(std::int64_t(b) - a);
    c = wrap32(c - r14(19309 * std::int64_t(b)));
    b = wrap32(b - r14(-22640 * std::int64_t(c)));
    a = wrap32(a - r14(24279 * std::int64_t(c) - 11469 * std::int64_t(b)));
    x0 = wrap32(std::int64_t(b) + a);
    x1 = a;
    x2 = wrap32(std::int64_t(c) + a);
}

namespace {

// Every check comes before the first coefficient is changed, so a throw leaves the bands as they
// were.
void applyColorTransform(unsigned transform, std::vector<std::vector<Band>>& components,
                         void (*step)(std::int32_t&, std::int32_t&, std::int32_t&))
{
    if (transform == kColorIdentity)
        return;
    if (transform != kColorYIQ && transform != kColorYIQK)
        throw std::invalid_argument("no colour transform " + std::to_string(transform));
    std::size_t const need = transform == kColorYIQ ? 3 : 4;
    if (components.size() < need)
        throw std::invalid_argument("the colour transform needs " + std::to_string(need) + " bands");
    // The fourth band of YIQK is left as it is.
    for (std::size_t b = 1; b < 3; ++b) {
        // The subband counts must agree before u may index into band b.
        if (components[b].size() != components[0].size())
            throw std::invalid_argument("bands differ in their subbands");
        for (std::size_t u = 0; u < components[0].size(); ++u)
            if (components[b][u].width != components[0][u].width ||
                components[b][u].height != components[0][u].height ||
                components[b][u].values.size() != components[0][u].values.size())
                throw std::invalid_argument("bands differ in the size of subband " + std::to_string(u));
    }
    for (std::size_t u = 0; u < components[0].size(); ++u) {
        std::int32_t* p0 = components[0][u].values.data();
        std::int32_t* p1 = components[1][u].values.data();
        std::int32_t* p2 = components[2][u].values.data();
        // One count drives all three pointers, which is why the lengths of values are compared
        // above.
        for (std::size_t i = 0, n = components[0][u].values.size(); i < n; ++i)
            step(p0[i], p1[i], p2[i]);
    }
}

} // namespace

void forwardColorTransform(unsigned transform, std::vector<std::vector<Band>>& components)
{
    applyColorTransform(transform, components, forwardYIQ);
}

void inverseColorTransform(unsigned transform, std::vector<std::vector<Band>>& components)
{
    applyColorTransform(transform, components, inverseYIQ);
}

} // namespace MrSidTest
