// MG3 coefficient decoding: lossless 64 x 64 subblocks through the bit-plane decoder (items are
// coefficients) and single MQ decisions (items are decisions).

#include "mrsid/LTMQDecoder.h"
#include "mrsid/MG3SubblockDecode.h"
#include "tests/mrsid/MG3TestPlaneEncoder.h"
#include "tests/support/SplitMix64.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace DororoDire;

namespace {

// Wavelet-like magnitudes: mostly small, a few large, coded losslessly in planes 20 to 31.
struct EncodedBlock {
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<MG3PlaneData> planes;
};

EncodedBlock encodeBlock(int size, bool raw)
{
    VellTest::SplitMix64 rng(64);
    std::vector<MrSidTest::Coef> coefs(static_cast<std::size_t>(size) * size);
    for (MrSidTest::Coef& c : coefs) {
        double const u = (static_cast<double>(rng.next() >> 11) + 0.5) / 9007199254740992.0;
        c.magnitude = static_cast<unsigned int>(std::min(-std::log(u) * 12.0, 2047.0));
        c.negative = c.magnitude != 0 && (rng.next() & 1) != 0;
    }
    MrSidTest::BandEncoder enc(coefs, size, size, {0, size - 1, 0, size - 1}, 4);
    EncodedBlock b;
    b.bytes.resize(32);
    b.planes.resize(32);
    for (int p = 20; p < 32; ++p) {
        b.bytes[static_cast<std::size_t>(p)] = enc.plane(p, raw);
        MG3PlaneData& d = b.planes[static_cast<std::size_t>(p)];
        d.data = b.bytes[static_cast<std::size_t>(p)].data();
        d.size = static_cast<unsigned int>(b.bytes[static_cast<std::size_t>(p)].size());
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
    g.support = LTIGeomRect<int, true>(0, 0, size - 1, size - 1);
    g.subblockSize = size;
    g.subblockWidth = size;
    g.subblockHeight = size;
    g.bands = 1;
    SubblockImageInfo const info(g, 4, 0);
    std::vector<int> out(static_cast<std::size_t>(size) * size);
    int* rows[1] = {out.data()};
    for (auto _ : state) {
        SubblockDecode dec(info);
        dec.decode(block.planes.data(), rows);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_SubblockDecode)->Arg(0)->Arg(1)->ArgNames({"raw"});

void BM_MQDecisions(benchmark::State& state)
{
    int const n = 1 << 20;
    VellTest::SplitMix64 rng(7);
    MrSidTest::MQTestContext cx[LTMQDecoder::kContexts];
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

} // namespace
