// The MQ decoder: the published JBIG2 test sequence, round trips through the test encoder, the
// end of the code word and the batch entry.

#include "MQTestEncoder.h"
#include "SplitMix64.h"

#include "mrsid/LTMQDecoder.h"
#include "mrsid/mq_dec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace MQDecoder_test {

using namespace DororoDire;
using MrSidTest::MQTestContext;
using MrSidTest::MQTestEncoder;

namespace {

// The test sequence of the JBIG2 arithmetic coder (same coder): 256 decisions with one context,
// most significant bit of each byte first, and the code word published for them.
std::vector<std::uint8_t> const kSequenceBits = {
    0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
    0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7, 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
std::vector<std::uint8_t> const kSequenceCode = {
    0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20, 0x00, 0x00, 0x41, 0x0D, 0xBB,
    0x86, 0xF4, 0x31, 0x7F, 0xFF, 0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};

int sequenceBit(int i) { return (kSequenceBits[i / 8] >> (7 - i % 8)) & 1; }

// Decisions of one context that starts in state 0 with MPS 0 (context 1 after a reset).
std::vector<int> decodeOneContext(std::vector<std::uint8_t> const& code, int n)
{
    LTMQDecoder dec;
    dec.start(code.data(), static_cast<unsigned int>(code.size()));
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        out.push_back(dec.decode(1));
    return out;
}

TEST(MQDecoder, PublishedSequenceDecodesWithAndWithoutItsFinalMarker)
{
    std::vector<int> expected;
    for (int i = 0; i < 256; ++i)
        expected.push_back(sequenceBit(i));
    std::vector<std::uint8_t> const shortCode(kSequenceCode.begin(), kSequenceCode.end() - 2);
    EXPECT_EQ(decodeOneContext(kSequenceCode, 256), expected);
    EXPECT_EQ(decodeOneContext(shortCode, 256), expected);
}

TEST(MQDecoder, TestEncoderReproducesThePublishedCodeWord)
{
    MQTestEncoder enc;
    MQTestContext cx;
    for (int i = 0; i < 256; ++i)
        enc.encode(cx, sequenceBit(i));
    std::vector<std::uint8_t> const word = enc.flush();
    // The published word ends with the marker that ends a JBIG2 segment.
    std::vector<std::uint8_t> const expected(kSequenceCode.begin(), kSequenceCode.end() - 2);
    EXPECT_EQ(word, expected);
}

// Random decisions over the 19 contexts with their reset states, skewed per context so that runs,
// both exchanges and state switches all occur.
struct RandomStream {
    std::vector<int> contexts;
    std::vector<int> decisions;
    std::vector<std::uint8_t> code;
};

RandomStream makeRandomStream(std::uint64_t seed, int n)
{
    VellTest::SplitMix64 rng(seed);
    MQTestContext cx[LTMQDecoder::kContexts];
    LTMQDecoder reference;
    for (int i = 0; i < LTMQDecoder::kContexts; ++i)
        cx[i].index = reference.m_index[i];
    unsigned int bias[LTMQDecoder::kContexts];
    for (unsigned int& b : bias)
        b = static_cast<unsigned int>(rng.next() % 1000);
    MQTestEncoder enc;
    RandomStream s;
    for (int i = 0; i < n; ++i) {
        int const c = static_cast<int>(rng.next() % LTMQDecoder::kContexts);
        int const d = rng.next() % 1000 < bias[c] ? 1 : 0;
        enc.encode(cx[c], d);
        s.contexts.push_back(c);
        s.decisions.push_back(d);
    }
    s.code = enc.flush();
    return s;
}

TEST(MQDecoder, RandomStreamsRoundTrip)
{
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        RandomStream const s = makeRandomStream(seed, static_cast<int>(seed * 97 % 3000));
        LTMQDecoder dec;
        dec.start(s.code.data(), static_cast<unsigned int>(s.code.size()));
        for (std::size_t i = 0; i < s.decisions.size(); ++i)
            ASSERT_EQ(dec.decode(s.contexts[i]), s.decisions[i]) << "seed " << seed << " decision " << i;
    }
}

// A short code word continues as if its bytes were followed by one bits stuffed after each 0xFF.
TEST(MQDecoder, CodeWordEndsInStuffedOneBits)
{
    struct Case {
        char const* what;
        std::vector<std::uint8_t> word;
    };
    Case const cases[] = {
        {"no bytes", {}},
        {"one byte", {0x35}},
        {"one byte 0xFF", {0xFF}},
        {"0xFF first", {0xFF, 0x12, 0x80}},
        {"ends in 0xFF", {0x12, 0xFF}},
        {"carry pair inside", {0x40, 0xFF, 0x8A, 0x11}},
    };
    for (Case const& c : cases) {
        std::vector<std::uint8_t> extended = c.word;
        while (extended.size() < 200)
            extended.push_back(!extended.empty() && extended.back() == 0xFF ? 0x7F : 0xFF);
        for (int context : {0, 1, 17}) {
            LTMQDecoder a;
            LTMQDecoder b;
            a.start(c.word.empty() ? nullptr : c.word.data(), static_cast<unsigned int>(c.word.size()));
            b.start(extended.data(), static_cast<unsigned int>(extended.size()));
            EXPECT_EQ(a.m_state.C, b.m_state.C) << c.what;
            if (c.word.empty()) {
                // A null pointer with a length is a word of no bytes too.
                LTMQDecoder n;
                n.start(nullptr, 7);
                EXPECT_EQ(n.m_state.C, b.m_state.C);
            }
            for (int i = 0; i < 400; ++i)
                ASSERT_EQ(a.decode(context), b.decode(context)) << c.what << " decision " << i;
            EXPECT_EQ(a.m_state.C, b.m_state.C) << c.what;
        }
    }
}

TEST(MQDecoder, InitialisationAndCarryRegisters)
{
    std::vector<std::uint8_t> plain = {0x84, 0xC7, 0x3B};
    LTMQDecoder d;
    d.start(plain.data(), 3);
    EXPECT_EQ(d.m_state.C, ((0x84u << 8) | 0xC7u) >> 1);
    EXPECT_EQ(d.m_state.M, 0x01);
    EXPECT_EQ(d.m_state.A, 0x8000u);

    // 0xFF first: the second byte lands with its top bit as a carry and the third is next.
    std::vector<std::uint8_t> ff = {0xFF, 0x90, 0x3B};
    d.start(ff.data(), 3);
    EXPECT_EQ(d.m_state.C, 0x7F80u + 0x90u);
    EXPECT_EQ(d.m_state.M, 0x80);
    EXPECT_EQ(d.m_state.B, 0x3B);

    // Inside the data the byte after 0xFF adds its top bit to what was shifted in.
    MQRegisters r{};
    std::vector<std::uint8_t> pair = {0x00, 0xFF, 0x80};
    r.cursor = pair.data() + 1;
    r.last = pair.data() + 2;
    r.B = 0xFF;
    r.F = 1;
    r.M = 0x01;
    r.A = 0x4000;
    r.C = 0;
    r.refill = &terminateRead;
    r.renormalise();
    EXPECT_EQ(r.C, 2u) << "the last one bit of 0xFF plus the carry";
    EXPECT_EQ(r.M, 0x40);
    EXPECT_EQ(r.F, 0);
}

// The batch entry decodes the same decisions as single calls, and a run writes exactly its length.
TEST(MQDecoder, BatchEqualsSingleDecisions)
{
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        VellTest::SplitMix64 rng(seed * 7919);
        std::vector<std::uint8_t> code(static_cast<std::size_t>(rng.next() % 300));
        for (std::uint8_t& b : code)
            b = static_cast<std::uint8_t>(rng.next() % 4 == 0 ? 0 : rng.next());
        std::vector<unsigned short> list;
        std::vector<int> singleContexts;
        while (list.size() < 400) {
            if (rng.next() % 3 == 0) {
                unsigned short const run = static_cast<unsigned short>(rng.next() % 200);
                list.push_back(0xFFFF);
                list.push_back(run);
                singleContexts.insert(singleContexts.end(), run, 0);
            } else {
                int const cx = static_cast<int>(rng.next() % LTMQDecoder::kContexts);
                list.push_back(static_cast<unsigned short>((cx << 1) | (rng.next() & 1)));
                singleContexts.push_back(cx);
            }
        }

        LTMQDecoder single;
        single.start(code.data(), static_cast<unsigned int>(code.size()));
        std::vector<unsigned char> expected;
        for (int cx : singleContexts)
            expected.push_back(static_cast<unsigned char>(single.decode(cx)));

        LTMQDecoder batch;
        batch.m_state.cxQe = static_cast<unsigned short*>(std::malloc(sizeof batch.m_qe));
        batch.m_state.cxState = static_cast<unsigned char*>(std::malloc(sizeof batch.m_index));
        batch.m_state.cxMPS = static_cast<unsigned char*>(std::malloc(sizeof batch.m_mps));
        std::memcpy(batch.m_state.cxQe, batch.m_qe, sizeof batch.m_qe);
        std::memcpy(batch.m_state.cxState, batch.m_index, sizeof batch.m_index);
        std::memcpy(batch.m_state.cxMPS, batch.m_mps, sizeof batch.m_mps);
        batch.start(code.data(), static_cast<unsigned int>(code.size()));
        std::vector<unsigned char> got(expected.size() + 8, 0xEE);
        unsigned char* out = got.data();
        // Two batches split mid-list continue one another.
        int const half = static_cast<int>(list.size() / 2) & ~1;
        bool const splitOnRun = list[static_cast<std::size_t>(half) - 1] == 0xFFFF;
        int const first = splitOnRun ? half + 1 : half;
        mqDecodeWithSpeedup(&batch.m_state, first, list.data(), &out);
        mqDecodeWithSpeedup(&batch.m_state, static_cast<int>(list.size()) - first, list.data() + first, &out);
        EXPECT_EQ(out - got.data(), static_cast<long>(expected.size())) << "seed " << seed;
        got.resize(expected.size());
        EXPECT_EQ(got, expected) << "seed " << seed;
        EXPECT_EQ(batch.m_state.C, single.m_state.C);
        EXPECT_EQ(batch.m_state.A, single.m_state.A);
        mqEndDecoding(&batch.m_state);
        EXPECT_EQ(batch.m_state.cxQe, nullptr);
    }
}

TEST(MQDecoder, ResetStates)
{
    LTMQDecoder d;
    d.m_mps[5] = 1;
    d.m_index[0] = 20;
    d.resetContexts();
    EXPECT_EQ(d.m_qe[0], 0x0521);
    EXPECT_EQ(d.m_qe[1], 0x5601);
    EXPECT_EQ(d.m_qe[16], 0x5601);
    EXPECT_EQ(d.m_qe[17], 0x0AC1);
    EXPECT_EQ(d.m_index[18], 46);
    for (int i = 0; i < LTMQDecoder::kContexts; ++i)
        EXPECT_EQ(d.m_mps[i], 0);
    EXPECT_EQ(d.m_state.refill, &terminateRead);
}

} // namespace

// The reservoir registers of the plane passes give the same decisions and the same A and C, after
// every decision, as the registers that shift one bit at a time: on words full of 0xFF followed by
// bytes with their top bit set (carries), on words cut short (the refill's one bits) and on empty
// words.
TEST(MQDecoder, ReservoirRegistersFollowTheBitwiseOnes)
{
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        VellTest::SplitMix64 rng(seed * 104729);
        std::size_t const length = static_cast<std::size_t>(rng.next() % 40);
        std::vector<std::uint8_t> code(length);
        for (std::uint8_t& b : code) {
            std::uint64_t const r = rng.next() % 8;
            b = r < 3 ? 0xFF : (r < 5 ? static_cast<std::uint8_t>(0x80 | rng.next()) : static_cast<std::uint8_t>(rng.next()));
        }
        LTMQDecoder bitwise;
        LTMQDecoder reservoir;
        bitwise.start(code.empty() ? nullptr : code.data(), static_cast<unsigned int>(code.size()));
        reservoir.start(code.empty() ? nullptr : code.data(), static_cast<unsigned int>(code.size()));
        MQRegisters a;
        a.load(bitwise.m_state);
        MQReservoirRegisters b;
        b.load(reservoir.m_state);
        for (int i = 0; i < 600; ++i) {
            int const cx = static_cast<int>(rng.next() % LTMQDecoder::kContexts);
            int const da = a.decode(bitwise.m_qe[cx], bitwise.m_index[cx], bitwise.m_mps[cx]);
            int const db = b.decode(reservoir.m_qe[cx], reservoir.m_index[cx], reservoir.m_mps[cx]);
            ASSERT_EQ(da, db) << "seed " << seed << " decision " << i;
            ASSERT_EQ(a.A, b.A) << "seed " << seed << " decision " << i;
            ASSERT_EQ(a.C, b.C) << "seed " << seed << " decision " << i;
        }
    }
}

} // namespace MQDecoder_test
