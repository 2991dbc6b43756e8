// MG3 subblock bit-plane decoding against an encoder that derives every context from the
// neighbours' significance (not from incremental state words), with MQ, raw and mixed planes.

#include "MG3TestPlaneEncoder.h"
#include "SplitMix64.h"

#include "mrsid/LTMQDecoder.h"
#include "mrsid/MG3ContextTables.h"
#include "mrsid/MG3SubblockDecode.h"
#include "mrsid/MG3SubblockLocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace SubblockDecode_test {

using namespace DororoDire;
using MrSidTest::BandEncoder;
using MrSidTest::Coef;
using MrSidTest::Rect;

namespace {

// The coded planes of a subblock: 32 slots per band and the bytes they point at.
struct Planes {
    // Indexed as band * 32 + plane. Copying this vector copies the pointers but not the bytes, so
    // a test can blank slots in a copy and leave the original block whole.
    std::vector<MG3PlaneData> slots;
    // Owns the bytes behind the slots, so a Planes must outlive every copy of its slots. The
    // unique_ptr members make Planes, and with it Block, movable but not copyable; a move leaves
    // the bytes where they are, which keeps the pointers valid.
    std::vector<std::unique_ptr<std::vector<unsigned char>>> store;

    // The slot must already exist, since nothing here grows the vector. Setting a slot twice
    // repoints it, while the earlier bytes stay in the store.
    void set(std::size_t slot, std::vector<unsigned char> bytes, bool raw)
    {
        store.push_back(std::make_unique<std::vector<unsigned char>>(std::move(bytes)));
        MG3PlaneData& p = slots[slot];
        // An empty vector may return any pointer from data(), so a plane of no bytes is given a
        // definite null.
        p.data = store.back()->empty() ? nullptr : store.back()->data();
        p.size = static_cast<unsigned int>(store.back()->size());
        p.flags = static_cast<unsigned char>(MG3PlaneData::kLengthsPresent | MG3PlaneData::kDataPresent |
                                             (raw ? MG3PlaneData::kRaw : 0));
    }
};

// The value a coefficient reconstructs to when planes up to `last` are decoded: the magnitude cut
// to those planes, moved half a step away from zero (one less at even positions).
int modelValue(Coef const& c, int last, int position)
{
    // Plane p carries magnitude bit 31 - p. With last = 29 the two lowest bits are cut, so 13
    // becomes 12; the half step is then 1 << 1 = 2, giving 14 at an odd position and 13 at an even
    // one. The test for 31 and above keeps the shift count from going negative.
    unsigned int const kept = last >= 31 ? c.magnitude : c.magnitude & ~((1u << (31 - last)) - 1);
    // A coefficient with no bit set in the decoded planes gets no half step, whatever its lower
    // bits or sign are.
    if (kept == 0)
        return 0;
    // A signed 64-bit sum lets the unsigned magnitude take the half step and be negated without
    // wrapping.
    long long v = kept;
    if (last < 31)
        v += (position & 1) != 0 ? (1LL << (30 - last)) : (1LL << (30 - last)) - 1;
    return static_cast<int>(c.negative ? -v : v);
}

SubblockImageInfo infoFor(int width, int height, int bands, int subband, Rect coded)
{
    // A single-level image whose support is the coded rectangle: the coded range is the support.
    SubblockImageInfo::Geometry g{};
    g.levels = 0;
    g.width = static_cast<unsigned int>(width);
    g.height = static_cast<unsigned int>(height);
    // Mind the order: Rect is filled as x0, x1, y0, y1, while this constructor takes both lower
    // bounds first. Both ends are inclusive, so a single sample is 0, 0, 0, 0.
    g.support = LTIGeomRect<int, true>(coded.x0, coded.y0, coded.x1, coded.y1);
    g.subblockSize = static_cast<unsigned short>(std::max(width, height));
    g.subblockWidth = static_cast<unsigned short>(width);
    g.subblockHeight = static_cast<unsigned short>(height);
    g.bands = static_cast<unsigned short>(bands);
    SubblockImageInfo info(g, 0, 0);
    // The coded range has been worked out by the constructor for subband 0. Setting the subband
    // only now changes how the coefficients are decoded but leaves that range equal to the
    // support.
    info.m_subband = static_cast<unsigned char>(subband);
    return info;
}

struct Block {
    int width;
    int height;
    int bands;
    int subband;
    Rect coded;
    // One vector per band, row by row at the subblock width, including the positions outside the
    // coded rectangle.
    std::vector<std::vector<Coef>> coefs;
    std::vector<int> firstPlane;
    Planes planes;
};

// Random coefficients below 2^(32 - first plane) per band, encoded into planes first..31 with the
// given raw choice per plane.
Block makeBlock(VellTest::SplitMix64& rng, int width, int height, int bands, int subband, Rect coded,
                int rawMode, int fixedFirst = 0)
{
    Block b{width, height, bands, subband, coded, {}, {}, {}};
    // Slots before a band's first plane keep their default state, which is how the decoder finds
    // where the run of planes starts.
    b.planes.slots.resize(static_cast<std::size_t>(bands) * 32);
    for (int band = 0; band < bands; ++band) {
        // The random choice gives 14 to 31, so there is at least one plane and magnitudes stay
        // below 2^18. A fixed first plane takes no draw from the generator, which shifts every
        // later random value.
        int const first = fixedFirst != 0 ? fixedFirst : 14 + static_cast<int>(rng.next() % 18);
        b.firstPlane.push_back(first);
        std::vector<Coef> coefs(static_cast<std::size_t>(width) * height);
        for (int y = coded.y0; y <= coded.y1; ++y)
            for (int x = coded.x0; x <= coded.x1; ++x) {
                Coef& c = coefs[static_cast<std::size_t>(y) * width + x];
                std::uint64_t const r = rng.next();
                // Many zeros and small values, as wavelet coefficients are.
                int const bitsUsed = static_cast<int>(r % (33 - first));
                // With first = 20, bitsUsed is 0 to 12 and the magnitude stays below 2^12, so its
                // top possible bit, 11, is the one plane 20 carries. The magnitude comes from bits
                // 8 to 25 of the draw at most, clear of bit 60, which picks the sign.
                c.magnitude = bitsUsed == 0 ? 0u : static_cast<unsigned int>((r >> 8) & ((1ull << bitsUsed) - 1));
                c.negative = c.magnitude != 0 && ((r >> 60) & 1) != 0;
            }
        BandEncoder enc(coefs, width, height, coded, subband);
        for (int p = first; p <= 31; ++p) {
            // Mode 0 codes no plane raw, 1 codes all of them raw, and 2 tosses a coin for each
            // plane. Only mode 2 draws from the generator here.
            bool const raw = rawMode == 1 || (rawMode == 2 && rng.next() % 2 == 0);
            // The same choice goes to the encoder and into the slot's flags; if they differed, the
            // decoder would read the bytes with the wrong method.
            b.planes.set(static_cast<std::size_t>(band) * 32 + p, enc.plane(p, raw), raw);
        }
        b.coefs.push_back(std::move(coefs));
    }
    return b;
}

// Decodes into rows wider than the subblock and checks the margin is untouched.
std::vector<std::vector<int>> decodeBlock(Block const& b, MG3PlaneData const* planes)
{
    int const stride = b.width + 3;
    // The fill value also covers the subblock itself, so a sample that the decoder fails to write,
    // even one that should be zero, shows up in the comparison.
    std::vector<std::vector<int>> out(static_cast<std::size_t>(b.bands),
                                      std::vector<int>(static_cast<std::size_t>(stride) * b.height, 0x5A5A5A5A));
    std::vector<int*> rows;
    for (auto& o : out)
        rows.push_back(o.data());
    SubblockDecode dec(infoFor(b.width, b.height, b.bands, b.subband, b.coded));
    dec.decode(planes, rows.data(), stride);
    std::vector<std::vector<int>> result;
    for (auto const& o : out) {
        std::vector<int> r;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < stride; ++x) {
                // Rows are packed back to the subblock width here, so that the result can be
                // compared directly with expectedBand.
                int const v = o[static_cast<std::size_t>(y) * stride + x];
                if (x < b.width)
                    r.push_back(v);
                else
                    EXPECT_EQ(v, 0x5A5A5A5A) << "written past the subblock width";
            }
        result.push_back(std::move(r));
    }
    return result;
}

std::vector<int> expectedBand(Block const& b, int band, int last)
{
    std::vector<int> e(static_cast<std::size_t>(b.width) * b.height, 0);
    for (int y = b.coded.y0; y <= b.coded.y1; ++y)
        for (int x = b.coded.x0; x <= b.coded.x1; ++x) {
            std::size_t const i = static_cast<std::size_t>(y) * b.width + x;
            // The parity for the half step counts by subblock width, not by output stride. In a
            // 33-wide block, x = 0, y = 1 is position 33 and odd, though it lies at index 36 of
            // the 36-wide output rows.
            e[i] = modelValue(b.coefs[static_cast<std::size_t>(band)][i], last, x + y * b.width);
        }
    return e;
}

TEST(SubblockDecode, RandomBlocksOfEveryShapeDecodeExactlyAndTruncated)
{
    struct Shape {
        int width;
        int height;
        int bands;
        int subband;
        Rect coded;
    };
    // The rectangles read x0, x1, y0, y1: the 16 x 16 shape codes columns 3 to 12 and rows 2 to
    // 15, and the samples around them must come out as zero.
    Shape const shapes[] = {
        {1, 1, 1, 0, {0, 0, 0, 0}},      {64, 64, 1, 4, {0, 63, 0, 63}},  {33, 7, 3, 2, {0, 32, 0, 6}},
        {7, 33, 2, 3, {0, 6, 0, 32}},    {16, 16, 4, 1, {3, 12, 2, 15}},  {5, 1, 1, 8, {0, 4, 0, 0}},
        {1, 9, 1, 6, {0, 0, 1, 8}},      {24, 13, 2, 5, {1, 22, 0, 11}},
    };
    // The fixed seed makes each run identical. All shapes share this generator, so adding a shape
    // or a draw changes every block made after it.
    VellTest::SplitMix64 rng(4848);
    char const* const modes[] = {"arithmetic", "raw", "mixed"};
    for (Shape const& s : shapes)
        for (int mode = 0; mode < 3; ++mode) {
            Block const b = makeBlock(rng, s.width, s.height, s.bands, s.subband, s.coded, mode);
            std::vector<std::vector<int>> const full = decodeBlock(b, b.planes.slots.data());
            for (int band = 0; band < b.bands; ++band)
                ASSERT_EQ(full[static_cast<std::size_t>(band)], expectedBand(b, band, 31))
                    << s.width << "x" << s.height << " subband " << s.subband << " band " << band << " "
                    << modes[mode];

            // Truncated: planes after `last` are absent.
            std::vector<MG3PlaneData> cut = b.planes.slots;
            std::vector<int> lasts;
            for (int band = 0; band < b.bands; ++band) {
                int const first = b.firstPlane[static_cast<std::size_t>(band)];
                // The range is first to 31, so at least one plane survives; for first = 30 it is
                // 30 or 31. When 31 is drawn, nothing is cut and the exact values are expected
                // again.
                int const last = first + static_cast<int>(rng.next() % static_cast<std::uint64_t>(32 - first));
                lasts.push_back(last);
                for (int p = last + 1; p < 32; ++p)
                    cut[static_cast<std::size_t>(band) * 32 + p] = MG3PlaneData();
            }
            std::vector<std::vector<int>> const truncated = decodeBlock(b, cut.data());
            for (int band = 0; band < b.bands; ++band)
                ASSERT_EQ(truncated[static_cast<std::size_t>(band)],
                          expectedBand(b, band, lasts[static_cast<std::size_t>(band)]))
                    << s.width << "x" << s.height << " band " << band << " last " << lasts[static_cast<std::size_t>(band)]
                    << " " << modes[mode];
        }
}

TEST(SubblockDecode, PlaneRunsGapsAndSlotZero)
{
    VellTest::SplitMix64 rng(77);
    Block const b = makeBlock(rng, 12, 10, 1, 4, {0, 11, 0, 9}, 2, 20);
    int const first = b.firstPlane[0];

    // A gap ends the run: only the planes before it are decoded and the half-step uses the last.
    std::vector<MG3PlaneData> gap = b.planes.slots;
    // Slot 22 is blanked while 23 to 31 stay present, so a decoder that skipped over the gap would
    // give different values. Planes 20 and 21 remain, hence first + 1 as the last plane.
    gap[static_cast<std::size_t>(first) + 2] = MG3PlaneData();
    EXPECT_EQ(decodeBlock(b, gap.data())[0], expectedBand(b, 0, first + 1));

    // Slot 0 is never decoded, whatever it holds.
    std::vector<MG3PlaneData> slotZero = b.planes.slots;
    static unsigned char junk[4] = {0x12, 0x34, 0x56, 0x78};
    slotZero[0].data = junk;
    slotZero[0].size = 4;
    slotZero[0].flags = MG3PlaneData::kDataPresent;
    EXPECT_EQ(decodeBlock(b, slotZero.data())[0], expectedBand(b, 0, 31));

    // No present plane: zero.
    std::vector<MG3PlaneData> none(32);
    // Only the junk in slot 0 is present, so this fails if slot 0 is ever taken as the start of a
    // run.
    none[0] = slotZero[0];
    EXPECT_EQ(decodeBlock(b, none.data())[0], std::vector<int>(12 * 10, 0));
}

// The component walk starts at its first plane and stops after its last, at a missing plane or
// at a failed pass.
TEST(SubblockDecode, ComponentWalkKeepsToItsLimits)
{
    // Hooks both levels of the walk. decode() reaches the component override, which narrows the
    // plane range and calls the base walk; that walk calls the plane override for each plane it
    // visits.
    class Walk : public SubblockDecode {
    public:
        Walk(SubblockImageInfo const& info, int first, int last, int failAt)
            : SubblockDecode(info), m_first(first), m_last(last), m_failAt(failAt)
        {
        }
        bool decode_plane_no_dpcm(LTMQDecoder& decoder, MG3ComponentData const* component) override
        {
            // Saved before the base walk starts, because the plane override finds its plane number
            // by subtracting this pointer from the address of the plane it is given.
            m_slots = component->planes;
            MG3ComponentData narrowed = *component;
            narrowed.firstPlane = static_cast<unsigned char>(m_first);
            narrowed.lastPlane = static_cast<unsigned char>(m_last);
            m_result = SubblockDecode::decode_plane_no_dpcm(decoder, &narrowed);
            return m_result;
        }
        bool decode_plane_no_dpcm_plane(LTMQDecoder& decoder, MG3PlaneData const& plane) override
        {
            int const p = static_cast<int>(&plane - m_slots);
            visited.push_back(p);
            // The base walk must set the plane number and its bit mask before each call; for plane
            // 22 the mask is 1 << 9 = 512.
            EXPECT_EQ(p, m_plane);
            EXPECT_EQ(1u << (31 - p), m_mask);
            // The failing plane is recorded before this return, so it appears in the visited list
            // although it is not decoded.
            if (p == m_failAt)
                return false;
            return SubblockDecode::decode_plane_no_dpcm_plane(decoder, plane);
        }
        std::vector<int> visited;
        bool m_result = true;

    private:
        MG3PlaneData const* m_slots = nullptr;
        int m_first;
        int m_last;
        int m_failAt;
    };

    VellTest::SplitMix64 rng(5);
    Block const b = makeBlock(rng, 8, 8, 1, 1, {0, 7, 0, 7}, 2, 20);
    std::vector<MG3PlaneData> gap = b.planes.slots;
    // Planes 20 to 31 are present in the block, so this leaves 20 to 23 before the gap and 25 to
    // 31 after it.
    gap[24] = MG3PlaneData();
    struct Case {
        int first, last, failAt;
        bool withGap;
        std::vector<int> visited;
        bool result;
    } const cases[] = {
        {22, 25, -1, false, {22, 23, 24, 25}, true},
        {22, 40, -1, false, {22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, true}, // past 31: to 31
        {22, 25, -1, true, {22, 23}, true},                                    // a missing plane ends it
        {22, 25, 23, false, {22, 23}, false},                                  // a failed pass ends it
        {18, 21, -1, false, {}, true},                                         // plane 18 is absent
    };
    for (Case const& c : cases) {
        std::vector<int> out(64);
        int* rows[1] = {out.data()};
        Walk w(infoFor(8, 8, 1, 1, {0, 7, 0, 7}), c.first, c.last, c.failAt);
        // Only the walk is checked, not the samples: starting at plane 22 skips planes 20 and 21,
        // so the output is not the block's true values.
        w.decode(c.withGap ? gap.data() : b.planes.slots.data(), rows);
        EXPECT_EQ(c.visited, w.visited) << c.first << ".." << c.last;
        EXPECT_EQ(c.result, w.m_result);
    }
}

TEST(SubblockDecode, EmptyCodedRectangleStaysZero)
{
    VellTest::SplitMix64 rng(5);
    Block b = makeBlock(rng, 8, 8, 2, 1, {0, 7, 0, 7}, 0);
    b.coded = {1, 0, 0, 7};
    SubblockImageInfo::Geometry g{};
    g.width = 8;
    g.height = 8;
    g.support = LTIGeomRect<int, true>(0, 0, 7, 7);
    g.subblockSize = 8;
    // With a subblock size of 8, row 1 starts at sample 8, just past the support's last row, 7. An
    // empty range shows as a first row greater than the last.
    g.row = 1; // The subblock lies below the support.
    g.subblockWidth = 8;
    g.subblockHeight = 8;
    g.bands = 2;
    SubblockImageInfo const info(g, 0, 1);
    EXPECT_GT(info.m_codedY0, info.m_codedY1);
    // Filled with 9 so that the zeros must be written by the decoder. The planes passed in hold
    // real data, so the zeros come from the empty range and not from absent planes.
    std::vector<int> out0(64, 9);
    std::vector<int> out1(64, 9);
    int* rows[2] = {out0.data(), out1.data()};
    SubblockDecode dec(info);
    dec.decode(b.planes.slots.data(), rows);
    EXPECT_EQ(out0, std::vector<int>(64, 0));
    EXPECT_EQ(out1, std::vector<int>(64, 0));
}

// Damaged planes decode to some values without reading past their bytes: raw planes read zero
// bits past their end, arithmetic planes one bits, and a plane of no bytes has a null pointer.
TEST(SubblockDecode, ShortAndEmptyPlanes)
{
    VellTest::SplitMix64 rng(9);
    Block const b = makeBlock(rng, 16, 16, 1, 4, {0, 15, 0, 15}, 1);
    int const first = b.firstPlane[0];
    std::vector<MG3PlaneData> shortRaw = b.planes.slots;
    std::vector<MG3PlaneData> padded = b.planes.slots;
    // Growing this outer vector moves the inner ones without moving their bytes, so pointers taken
    // in earlier rounds of the loop stay valid.
    std::vector<std::vector<unsigned char>> keep;
    for (int p = first; p < 32; ++p) {
        MG3PlaneData const& whole = b.planes.slots[static_cast<std::size_t>(p)];
        unsigned int const half = whole.size / 2;
        // Exact-size copies, so that the sanitizer sees any read past them.
        keep.emplace_back(whole.data, whole.data + half);
        keep.emplace_back(whole.data, whole.data + half);
        // Same first half as the short copy, then explicit zeros beyond the full length. The
        // resize may move the bytes, so the pointer is taken only afterwards.
        keep.back().resize(whole.size + 64, 0);
        // The second to last entry is the exact-size copy. A one-byte plane halves to no bytes and
        // so gets the null pointer.
        shortRaw[static_cast<std::size_t>(p)].data = keep[keep.size() - 2].empty() ? nullptr : keep[keep.size() - 2].data();
        shortRaw[static_cast<std::size_t>(p)].size = half;
        padded[static_cast<std::size_t>(p)].data = keep.back().data();
        padded[static_cast<std::size_t>(p)].size = static_cast<unsigned int>(keep.back().size());
    }
    EXPECT_EQ(decodeBlock(b, shortRaw.data()), decodeBlock(b, padded.data()));

    std::vector<MG3PlaneData> empty(32);
    for (int p = 3; p < 32; ++p)
        empty[static_cast<std::size_t>(p)].flags = MG3PlaneData::kDataPresent;
    // In an MQ stream the byte after 0xFF carries only seven bits, so 0xFF, 0x7F repeated is an
    // unbroken run of ones, whereas 0xFF followed by 0xFF would be taken for a marker.
    std::vector<unsigned char> ones(4096);
    for (std::size_t i = 0; i < ones.size(); ++i)
        ones[i] = i % 2 == 0 ? 0xFF : 0x7F;
    std::vector<MG3PlaneData> explicitOnes = empty;
    for (int p = 3; p < 32; ++p) {
        explicitOnes[static_cast<std::size_t>(p)].data = ones.data();
        explicitOnes[static_cast<std::size_t>(p)].size = static_cast<unsigned int>(ones.size());
    }
    EXPECT_EQ(decodeBlock(b, empty.data()), decodeBlock(b, explicitOnes.data()));
}

TEST(SubblockDecode, CodedRectangleOfAFinerLevel)
{
    int first = 0;
    int last = 0;
    // Ten samples split into five coefficients, 0 to 4, for either value of the flag.
    MG3SubblockLocator::relevantCoefs1(1, false, 10, 0, 9, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 4);
    MG3SubblockLocator::relevantCoefs1(1, true, 10, 0, 9, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 4);
    MG3SubblockLocator::relevantCoefs1(2, true, 40, 9, 0, first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 0) << "a last sample of 0 gives 0";

    // Subband 8 of a two-level 20 x 12 image (high-pass across both axes at the finer level).
    SubblockImageInfo::Geometry g{};
    g.levels = 2;
    g.width = 20;
    g.height = 12;
    g.support = LTIGeomRect<int, true>(4, 2, 11, 9);
    g.subblockSize = 4;
    g.row = 0;
    g.column = 1;
    g.subblockWidth = 4;
    g.subblockHeight = 4;
    g.bands = 1;
    SubblockImageInfo const info(g, 8, 1);
    EXPECT_EQ(info.m_codedX0, 0);
    // Counted from the subblock's own left edge: column 1 at size 4 begins at subband column 4, so
    // 0 to 2 means columns 4 to 6.
    EXPECT_EQ(info.m_codedX1, 2);
    EXPECT_EQ(info.m_codedY0, 0);
    EXPECT_EQ(info.m_codedY1, 3);
}

} // namespace

} // namespace SubblockDecode_test
