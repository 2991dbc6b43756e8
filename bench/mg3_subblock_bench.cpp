// MG3 coefficient decoding: lossless 64 x 64 subblocks through the bit-plane decoder (items are
// coefficients) and single MQ decisions (items are decisions).

#include "mrsid/LTMQDecoder.h"
#include "mrsid/MG3SubblockDecode.h"
#include "tests/mrsid/MG3TestPlaneEncoder.h"
#include "tests/support/SplitMix64.h"

#include <benchmark/benchmark.h>

#if VELL_OPENJPEG_MQ
#include "OpenJpegMQ.h"
#endif

#include <cmath>
#include <vector>

using namespace DororoDire;

namespace {

// Wavelet-like magnitudes: mostly small, a few large, coded losslessly in planes 20 to 31.
struct EncodedBlock {
    // Owns the coded bytes, indexed by plane number. The data pointers in planes point into these
    // vectors, so bytes must outlive their use, and a copied block would still point into the
    // block it was copied from.
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<MG3PlaneData> planes;
};

// Codes one size x size block of pseudorandom coefficients. The seed is fixed, so the raw and the
// non-raw variant hold the same coefficients.
EncodedBlock encodeBlock(int size, bool raw)
{
    VellTest::SplitMix64 rng(64);
    std::vector<MrSidTest::Coef> coefs(static_cast<std::size_t>(size) * size);
    for (MrSidTest::Coef& c : coefs) {
        // 53 random bits plus a half, divided by 2^53, keep u above 0 and the logarithm finite. u
        // = 0.5 gives 0.693 * 12 = 8.3, so magnitude 8; the smallest u gives about 449.
        double const u = (static_cast<double>(rng.next() >> 11) + 0.5) / 9007199254740992.0;
        c.magnitude = static_cast<unsigned int>(std::min(-std::log(u) * 12.0, 2047.0));
        // A zero is never marked negative, and it draws no random number for a sign.
        c.negative = c.magnitude != 0 && (rng.next() & 1) != 0;
    }
    MrSidTest::BandEncoder enc(coefs, size, size, {0, size - 1, 0, size - 1}, 4);
    EncodedBlock b;
    // Sized for all 32 plane numbers so that a plane's number is its index; entries 0 to 19 get no
    // bytes here.
    b.bytes.resize(32);
    b.planes.resize(32);
    for (int p = 20; p < 32; ++p) {
        b.bytes[static_cast<std::size_t>(p)] = enc.plane(p, raw);
        MG3PlaneData& d = b.planes[static_cast<std::size_t>(p)];
        d.data = b.bytes[static_cast<std::size_t>(p)].data();
        d.size = static_cast<unsigned int>(b.bytes[static_cast<std::size_t>(p)].size());
        // The raw flag has to match the way enc.plane coded the bytes, since the decoder is told
        // of the mode through it.
        d.flags = MG3PlaneData::kDataPresent | (raw ? MG3PlaneData::kRaw : 0);
    }
    return b;
}

void BM_SubblockDecode(benchmark::State& state)
{
    int const size = 64;
    EncodedBlock const block = encodeBlock(size, state.range(0) != 0);
    SubblockImageInfo::Geometry g{};
    g.width = size;
    g.height = size;
    // The corners are inclusive, hence size - 1.
    g.support = LTIGeomRect<int, true>(0, 0, size - 1, size - 1);
    g.subblockSize = size;
    g.subblockWidth = size;
    g.subblockHeight = size;
    g.bands = 1;
    SubblockImageInfo const info(g, 4, 0);
    std::vector<int> out(static_cast<std::size_t>(size) * size);
    int* rows[1] = {out.data()};
    for (auto _ : state) {
        // A new decoder for each pass, so nothing carries over from the last one; its construction
        // is timed as well.
        SubblockDecode dec(info);
        dec.decode(block.planes.data(), rows);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_SubblockDecode)->Arg(0)->Arg(1)->ArgNames({"raw"});

// Times decode() called on the decoder object, on a word built from the same seed and the same
// draws as MQWorkload, so it can be set beside the inline variant.
void BM_MQDecisions(benchmark::State& state)
{
    int const n = 1 << 20;
    VellTest::SplitMix64 rng(7);
    MrSidTest::MQTestContext cx[LTMQDecoder::kContexts];
    // The encoder's contexts take their starting indices from a fresh decoder. Both sides adapt as
    // they go, so different starting states would make the decoded decisions drift from the
    // encoded ones.
    LTMQDecoder reset;
    for (int i = 0; i < LTMQDecoder::kContexts; ++i)
        cx[i].index = reset.m_index[i];
    MrSidTest::MQTestEncoder enc;
    std::vector<int> contexts;
    for (int i = 0; i < n; ++i) {
        int const c = static_cast<int>(rng.next() % 17);
        contexts.push_back(c);
        enc.encode(cx[c], rng.next() % 100 < 12 ? 1 : 0);
    }
    std::vector<unsigned char> const word = enc.flush();
    for (auto _ : state) {
        // A fresh decoder puts the contexts back to their initial states, which decoding the word
        // from its start requires.
        LTMQDecoder dec;
        dec.start(word.data(), static_cast<unsigned int>(word.size()));
        int sum = 0;
        for (int c : contexts)
            sum += dec.decode(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MQDecisions);

// One code word of 2^20 decisions over contexts 0 to 16, about 12% of them ones.
struct MQWorkload {
    // The code word does not carry its contexts, so a decoder has to be given them in the order
    // they were encoded.
    std::vector<int> contexts;
    std::vector<unsigned char> word;

    MQWorkload()
    {
        VellTest::SplitMix64 rng(7);
        MrSidTest::MQTestContext cx[LTMQDecoder::kContexts];
        LTMQDecoder reset;
        for (int i = 0; i < LTMQDecoder::kContexts; ++i)
            cx[i].index = reset.m_index[i];
        MrSidTest::MQTestEncoder enc;
        for (int i = 0; i < (1 << 20); ++i) {
            int const c = static_cast<int>(rng.next() % 17);
            contexts.push_back(c);
            enc.encode(cx[c], rng.next() % 100 < 12 ? 1 : 0);
        }
        word = enc.flush();
    }
};

// Built on the first call, ahead of the timed loops, and shared, so both decoders work on the same
// word.
MQWorkload const& mqWorkload()
{
    static MQWorkload const w;
    return w;
}

// Our decision step with the registers in locals and the bits in a reservoir, as the subblock
// passes run it.
unsigned long long decodeOurs(MQWorkload const& w)
{
    LTMQDecoder dec;
    dec.start(w.word.data(), static_cast<unsigned int>(w.word.size()));
    MQReservoirRegisters r;
    // Load comes after start, which prepares the state copied here. The registers are not stored
    // back, as dec is dropped on return.
    r.load(dec.m_state);
    unsigned long long sum = 0;
    unsigned long long i = 0;
    // Each decision is weighted by its position from 1, so the sum also depends on order: 1, 0, 1
    // gives 4 and 0, 1, 1 gives 5. Over 2^20 decisions it can pass 32 bits.
    for (int c : w.contexts)
        sum += static_cast<unsigned long long>(r.decode(dec.m_qe[c], dec.m_index[c], dec.m_mps[c])) * (++i);
    return sum;
}

void BM_MQDecisionsInline(benchmark::State& state)
{
    MQWorkload const& w = mqWorkload();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeOurs(w));
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(w.contexts.size()));
}
BENCHMARK(BM_MQDecisionsInline);

#if VELL_OPENJPEG_MQ
// OpenJPEG's decoder on the same code word, its contexts reset as its code-block decoder does
// (the same initial states as ours).
unsigned long long decodeOpenJpeg(MQWorkload const& w, std::vector<unsigned char>& buffer)
{
    using namespace OpenJpegMQ;
    opj_mqc_t mqc{};
    // The reset puts every context in state 0, so the three special states must be set after it.
    // The workload uses contexts 0 to 16, so of those three context 0 alone affects the result.
    opj_mqc_resetstates(&mqc);
    opj_mqc_setstate(&mqc, 18, 0, 46);
    opj_mqc_setstate(&mqc, 17, 0, 3);
    opj_mqc_setstate(&mqc, 0, 0, 4);
    // The length excludes the two spare bytes at the end of the buffer, which OpenJPEG overwrites
    // with an end marker while it decodes.
    opj_mqc_init_dec(&mqc, buffer.data(), static_cast<std::uint32_t>(w.word.size()), 2);
    Registers r{mqc.c, mqc.a, mqc.ct, &mqc};
    unsigned long long sum = 0;
    unsigned long long i = 0;
    for (int c : w.contexts)
        sum += static_cast<unsigned long long>(r.decode(&mqc.ctxs[c])) * (++i);
    // Puts back the bytes the end marker replaced, leaving the buffer as it was for the next call.
    opq_mqc_finish_dec(&mqc);
    return sum;
}

void BM_OpenJpegMQDecisions(benchmark::State& state)
{
    MQWorkload const& w = mqWorkload();
    // A private copy with two spare bytes, because OpenJPEG writes behind the word and the shared
    // workload is const.
    std::vector<unsigned char> buffer(w.word);
    buffer.resize(w.word.size() + 2);
    // Compares the weighted sums once, outside the timing, so a speed is reported only when both
    // decoders agree on the word.
    if (decodeOpenJpeg(w, buffer) != decodeOurs(w)) {
        state.SkipWithError("OpenJPEG decodes other decisions from the code word");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeOpenJpeg(w, buffer));
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(w.contexts.size()));
}
BENCHMARK(BM_OpenJpegMQDecisions);
#endif

} // namespace
