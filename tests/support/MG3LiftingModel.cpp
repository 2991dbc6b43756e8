// Whole-image forward and inverse MG3 lifting over plain coefficient planes.
#include "MG3LiftingModel.h"

#include "SplitMix64.h"

#include <stdexcept>
#include <string>

namespace MrSidTest {

// The shift floors; the added bit rounds up when bit 1 is set together with bit 0 (past the half)
// or bit 2 (a tie with an odd floor). So 6 gives 1 + 1 = 2, 2 gives 0 and -2 gives -1 + 1 = 0.
std::int32_t liftRoundQuarter(std::int32_t c)
{
    return (c >> 2) + ((c >> 1) & (c | (c >> 2)) & 1);
}

// Adds one only at a tie whose floor is odd: 3 gives 1 + 1 = 2, 5 stays at 2, -1 gives -1 + 1 = 0.
std::int32_t liftRoundHalf(std::int32_t e)
{
    return (e >> 1) + (e & (e >> 1) & 1);
}

namespace {

// Sums and steps wrap in 32 bits, as the decoder's do: the same values on real data, and still
// exact inverses (and defined) on any data.
inline std::int32_t add32(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) + std::uint32_t(b)); }
inline std::int32_t sub32(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) - std::uint32_t(b)); }

// Neighbours of position i under whole-sample symmetric extension (n >= 2).
inline std::size_t leftOf(std::size_t i) { return i == 0 ? 1 : i - 1; }
// The edge sample is not repeated: with n = 4 the right neighbour of 3 is 2. With n = 1 both
// neighbours would fall outside the line, hence the early returns in the line functions.
inline std::size_t rightOf(std::size_t i, std::size_t n) { return i + 1 < n ? i + 1 : i - 1; }

} // namespace

void forwardLiftLine(std::int32_t* x, std::size_t n, std::ptrdiff_t stride)
{
    if (n < 2)
        return;
    auto X = [&](std::size_t i) -> std::int32_t& { return x[std::ptrdiff_t(i) * stride]; };
    // Odd positions are predicted from untouched even ones, then even positions are updated from
    // the finished odd ones. 10 20 30 40 becomes 10 0 32 10: the last is 40 - 30, the third 30 +
    // 10 / 4 rounded to 2.
    for (std::size_t i = 1; i < n; i += 2)
        X(i) = sub32(X(i), liftRoundHalf(add32(X(i - 1), X(rightOf(i, n)))));
    for (std::size_t i = 0; i < n; i += 2)
        X(i) = add32(X(i), liftRoundQuarter(add32(X(leftOf(i)), X(rightOf(i, n)))));
}

void inverseLiftLine(std::int32_t* x, std::size_t n, std::ptrdiff_t stride)
{
    if (n < 2)
        return;
    auto X = [&](std::size_t i) -> std::int32_t& { return x[std::ptrdiff_t(i) * stride]; };
    // The updates come off first, while the odd positions still hold the values they were computed
    // from. 10 0 32 10 gives back 10 and 30, from which the odd positions regain 20 and 40.
    for (std::size_t i = 0; i < n; i += 2)
        X(i) = sub32(X(i), liftRoundQuarter(add32(X(leftOf(i)), X(rightOf(i, n)))));
    for (std::size_t i = 1; i < n; i += 2)
        X(i) = add32(X(i), liftRoundHalf(add32(X(i - 1), X(rightOf(i, n)))));
}

namespace {

// Columns are lifted through a contiguous copy so that the strided walk happens once per column.
template <class Lift>
void liftColumns(Band& b, Lift lift)
{
    std::vector<std::int32_t> column(b.height);
    for (unsigned x = 0; x < b.width; ++x) {
        for (unsigned y = 0; y < b.height; ++y)
            column[y] = b.at(x, y);
        lift(column.data(), column.size(), 1);
        for (unsigned y = 0; y < b.height; ++y)
            b.at(x, y) = column[y];
    }
}

void checkBand(Band const& b, unsigned w, unsigned h, std::size_t index)
{
    // Band::at does no bounds check and the size fields can be set apart from the values, so all
    // three are compared.
    if (b.width != w || b.height != h || b.values.size() != std::size_t(w) * h)
        throw std::invalid_argument("subband " + std::to_string(index) + " is " +
                                    std::to_string(b.width) + " x " + std::to_string(b.height) +
                                    ", expected " + std::to_string(w) + " x " + std::to_string(h));
}

void addInto(Band& low, Band const& ll)
{
    // Runs to the length of low, so both bands must have the same dimensions.
    for (std::size_t i = 0; i < low.values.size(); ++i)
        low.values[i] = add32(low.values[i], ll.values[i]);
}

} // namespace

std::vector<Band> emptySubbands(unsigned width, unsigned height, unsigned levels)
{
    std::vector<Band> bands(4 * std::size_t(levels) + 1);
    unsigned w = width, h = height;
    // Goes from finest to coarsest, each low size being half the previous one rounded up. For 5 x
    // 3 over two levels, level 1 has LL 3 x 2 and HH 2 x 1, and level 0 LL and band 0 are 2 x 1.
    // Zero levels leave only band 0, at full size.
    for (unsigned k = levels; k-- > 0;) {
        unsigned lw = (w + 1) / 2, lh = (h + 1) / 2;
        bands[4 * k + 1] = Band(lw, lh);
        bands[4 * k + 2] = Band(w / 2, lh);
        bands[4 * k + 3] = Band(lw, h / 2);
        bands[4 * k + 4] = Band(w / 2, h / 2);
        w = lw;
        h = lh;
    }
    bands[0] = Band(w, h);
    return bands;
}

std::vector<Band> forwardTransform(std::int32_t const* image, unsigned width, unsigned height,
                                   unsigned levels, LowBandSplit const& split)
{
    if (width == 0 || height == 0)
        throw std::invalid_argument("an image has at least one row and one column");
    std::vector<Band> bands = emptySubbands(width, height, levels);
    Band cur(width, height);
    cur.values.assign(image, image + cur.values.size());
    VellTest::SplitMix64 rng(split.seed);
    // The top 53 bits over 2 to the 53rd stay below 1, so a share of 1 splits every sample.
    auto uniform = [&rng] { return double(rng.next() >> 11) * (1.0 / 9007199254740992.0); };

    for (unsigned k = levels; k-- > 0;) {
        for (unsigned y = 0; y < cur.height; ++y)
            forwardLiftLine(&cur.at(0, y), cur.width, 1);
        // Rows go before columns; as the steps round, the inverse has to undo the columns first.
        liftColumns(cur, forwardLiftLine);

        Band& ll = bands[4 * k + 1];
        Band& hl = bands[4 * k + 2];
        Band& lh = bands[4 * k + 3];
        Band& hh = bands[4 * k + 4];
        Band low(ll.width, ll.height);
        for (unsigned y = 0; y < cur.height; ++y)
            for (unsigned x = 0; x < cur.width; ++x) {
                std::int32_t v = cur.at(x, y);
                Band& to = (y & 1) ? ((x & 1) ? hh : lh) : ((x & 1) ? hl : low);
                to.at(x / 2, y / 2) = v;
            }
        // Without a share the LL subbands keep their zeros.
        if (split.share > 0.0) {
            for (std::size_t i = 0; i < low.values.size(); ++i) {
                if (uniform() >= split.share)
                    continue;
                // A part between 0 and the value, one step wider either way so zeros move too.
                std::int64_t v = low.values[i];
                // For 5 the part is one of the eight values -1 to 6, for -3 one of the six values
                // -4 to 1. 64 bits hold the widened ends of extreme 32-bit values.
                std::int64_t lo = (v < 0 ? v : 0) - 1, hi = (v > 0 ? v : 0) + 1;
                std::int64_t part = lo + std::int64_t(rng.next() % std::uint64_t(hi - lo + 1));
                ll.values[i] = std::int32_t(part);
                low.values[i] = sub32(std::int32_t(v), std::int32_t(part));
            }
        }
        cur = std::move(low);
    }
    bands[0] = std::move(cur);
    return bands;
}

Band inverseTransform(std::vector<Band> const& subbands, unsigned width, unsigned height,
                      unsigned levels, unsigned synthLevels)
{
    if (synthLevels > levels)
        throw std::invalid_argument("more levels to synthesise than the image has");
    std::vector<Band> const expect = emptySubbands(width, height, levels);
    if (subbands.size() != expect.size())
        throw std::invalid_argument("expected " + std::to_string(expect.size()) + " subbands");
    for (std::size_t i = 0; i < expect.size(); ++i)
        checkBand(subbands[i], expect[i].width, expect[i].height, i);

    Band low = subbands[0];
    for (unsigned k = 0; k < synthLevels; ++k) {
        addInto(low, subbands[4 * k + 1]);
        Band const& hl = subbands[4 * k + 2];
        Band const& lh = subbands[4 * k + 3];
        Band const& hh = subbands[4 * k + 4];
        // Low and high sizes add up to the size before the split, odd ones included: 3 + 2 = 5.
        Band out(low.width + hl.width, low.height + lh.height);
        for (unsigned y = 0; y < out.height; ++y)
            for (unsigned x = 0; x < out.width; ++x) {
                Band const& from = (y & 1) ? ((x & 1) ? hh : lh) : ((x & 1) ? hl : low);
                out.at(x, y) = from.at(x / 2, y / 2);
            }
        liftColumns(out, inverseLiftLine);
        for (unsigned y = 0; y < out.height; ++y)
            inverseLiftLine(&out.at(0, y), out.width, 1);
        low = std::move(out);
    }
    // With three levels and one synthesised, this adds band 5, the LL subband of level 1.
    if (synthLevels < levels)
        addInto(low, subbands[4 * synthLevels + 1]);
    return low;
}

} // namespace MrSidTest
