// Subblocks and bit planes of the MG3 test encoder, and the coefficients a decoder rebuilds.
#include "MG3PlaneModel.h"

#include "SplitMix64.h"
#include "tests/mrsid/MG3TestPlaneEncoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace MrSidTest {

namespace {

// Cuts each band's subbands into square subblocks, codes every subblock as bit planes, and
// predicts the coefficients a decoder gets back from them. Both public functions check their input
// first, walk the subblocks with forEachSubblock and take signs, magnitudes and the first used
// plane from signMagnitude, so coder and prediction share one geometry and one idea of where a
// subblock starts. In Mixed mode a single random generator runs through the whole encoding, so the
// order of subblocks, bands and planes decides which planes come out raw.
void checkArguments(std::vector<std::vector<Band>> const& components, PlaneCoding const& coding)
{
    if (coding.subblockSize == 0)
        throw std::invalid_argument("subblock size 0");
    if (coding.lastPlane < 1 || coding.lastPlane > 31)
        throw std::invalid_argument("last plane " + std::to_string(coding.lastPlane) + " outside 1..31");
    if (components.empty())
        throw std::invalid_argument("no bands");
    // Later code takes the subblock grid from band 0 and applies it to the other bands, so a band
    // of another shape would be read at wrong positions.
    for (auto const& c : components) {
        if (c.size() != components[0].size())
            throw std::invalid_argument("bands differ in their subbands");
        for (std::size_t u = 0; u < c.size(); ++u)
            if (c[u].width != components[0][u].width || c[u].height != components[0][u].height ||
                c[u].values.size() != std::size_t(c[u].width) * c[u].height)
                throw std::invalid_argument("bands differ in the size of subband " + std::to_string(u));
    }
}

// Calls f(u, subblock index, x0, y0, width, height) for every subblock of every subband.
template <class F>
void forEachSubblock(std::vector<Band> const& subbands, unsigned s, F f)
{
    for (std::size_t u = 0; u < subbands.size(); ++u) {
        unsigned const w = subbands[u].width, h = subbands[u].height;
        // Rounds up so that a partial subblock at the edge counts: h = 130 with s = 64 gives 3
        // rows, the last one 2 high. A subband without rows or columns gives no calls.
        unsigned const rows = (h + s - 1) / s, cols = (w + s - 1) / s;
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < cols; ++c)
                f(u, r * cols + c, c * s, r * s, std::min(s, w - c * s), std::min(s, h - r * s));
    }
}

std::vector<Coef> signMagnitude(Band const& b, unsigned x0, unsigned y0, unsigned w, unsigned h,
                                unsigned& firstPlane)
{
    std::vector<Coef> coefs(std::size_t(w) * h);
    std::uint32_t all = 0;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            std::int32_t const v = b.at(x0 + x, y0 + y);
            // The magnitude 2^31 would need bit 31, which belongs to plane 0, and that plane is
            // not coded.
            if (v == INT32_MIN)
                throw std::invalid_argument("-2^31 has no magnitude in 31 planes");
            Coef& c = coefs[std::size_t(y) * w + x];
            c.negative = v < 0;
            c.magnitude = std::uint32_t(v < 0 ? -std::int64_t(v) : v);
            // The OR has its top bit where the largest magnitude has it, so one scan finds the
            // first plane of the whole subblock.
            all |= c.magnitude;
        }
    // The plane of the most significant bit; 32 when every value is zero.
    firstPlane = 32;
    // With 5 as the largest magnitude the top bit is bit 2, so the first plane is 29.
    for (unsigned p = 1; p < 32; ++p)
        if (all & (1u << (31 - p))) {
            firstPlane = p;
            break;
        }
    return coefs;
}

} // namespace

std::vector<CodedSubband> encodePlanes(std::vector<std::vector<Band>> const& components,
                                       PlaneCoding const& coding)
{
    checkArguments(components, coding);
    std::size_t const bands = components.size();
    std::vector<CodedSubband> out(components[0].size());
    for (std::size_t u = 0; u < out.size(); ++u) {
        CodedSubband& sb = out[u];
        sb.width = components[0][u].width;
        sb.height = components[0][u].height;
        // The same rounding as in forEachSubblock; its index addresses the array sized here, so
        // the two must change together.
        sb.rows = (sb.height + coding.subblockSize - 1) / coding.subblockSize;
        sb.columns = (sb.width + coding.subblockSize - 1) / coding.subblockSize;
        sb.subblocks.resize(std::size_t(sb.rows) * sb.columns);
    }
    VellTest::SplitMix64 rng(coding.seed);
    forEachSubblock(components[0], coding.subblockSize,
                    [&](std::size_t u, unsigned index, unsigned x0, unsigned y0, unsigned w, unsigned h) {
                        CodedSubblock& block = out[u].subblocks[index];
                        block.planes.resize(bands * 32);
                        for (std::size_t b = 0; b < bands; ++b) {
                            unsigned first = 0;
                            std::vector<Coef> coefs = signMagnitude(components[b][u], x0, y0, w, h, first);
                            BandEncoder enc(coefs, int(w), int(h), Rect{0, int(w) - 1, 0, int(h) - 1}, int(u));
                            // Runs from the most significant plane down. An all-zero subblock has
                            // first = 32, and one whose top bit lies below lastPlane also skips
                            // the loop, so their slots stay absent.
                            for (unsigned p = first; p <= coding.lastPlane; ++p) {
                                // The generator is drawn from only in Mixed mode, once for each
                                // coded plane.
                                bool const raw = coding.mode == PlaneMode::Raw ||
                                                 (coding.mode == PlaneMode::Mixed && (rng.next() & 1) != 0);
                                CodedPlane& plane = block.planes[b * 32 + p];
                                plane.present = true;
                                plane.raw = raw;
                                plane.bytes = enc.plane(int(p), raw);
                            }
                        }
                    });
    return out;
}

std::vector<std::vector<Band>> reconstructCoefficients(std::vector<std::vector<Band>> const& components,
                                                       PlaneCoding const& coding)
{
    checkArguments(components, coding);
    std::vector<std::vector<Band>> out = components;
    unsigned const last = coding.lastPlane;
    // For last = 29 this clears the two low bits, so 13 becomes 12, and half is 2. For last = 31
    // nothing is cleared and half is 0, which also avoids a negative shift.
    std::uint32_t const keep = ~((1u << (31 - last)) - 1);
    std::int64_t const half = last < 31 ? std::int64_t(1) << (30 - last) : 0;
    for (std::size_t b = 0; b < components.size(); ++b)
        forEachSubblock(components[b], coding.subblockSize,
                        [&](std::size_t u, unsigned, unsigned x0, unsigned y0, unsigned w, unsigned h) {
                            unsigned first = 0;
                            std::vector<Coef> const coefs = signMagnitude(components[b][u], x0, y0, w, h, first);
                            for (unsigned y = 0; y < h; ++y)
                                for (unsigned x = 0; x < w; ++x) {
                                    Coef const& c = coefs[std::size_t(y) * w + x];
                                    std::int64_t v = first > last ? 0 : c.magnitude & keep;
                                    if (v != 0)
                                        v += (x + y * w) % 2 ? half : half - (half ? 1 : 0);
                                    out[b][u].at(x0 + x, y0 + y) = std::int32_t(c.negative ? -v : v);
                                }
                        });
    return out;
}

} // namespace MrSidTest
