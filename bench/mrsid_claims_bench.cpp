// Opening a MrSID file that claims 65500 x 65500 pixels in a few hundred bytes and reading one
// 512 x 512 window from its middle through the codec (read file, frame, row iterator): each claim
// should cost what the window holds, whatever the image claims. The claims are made by the tests'
// encoders (tests/support/MGClaimFiles.h): generation 2 with no subband, black as its encoder
// writes it (every block header, in blocks of 64 and of 32768) and flat magnified 64 times by its
// virtual support; generation 3 with no plane (in subblocks of 1024, 32768 and 16), black as its
// encoder writes it, and flat with the value 1 (one plane of the coarsest subband, 169 bytes).
//
// Run one at a time under /usr/bin/time -v (--benchmark_filter=...) to see its memory.
#include "BenchSession.h"
#include "MrSidBenchFiles.h"
#include "PeerFiles.h"

#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "tests/support/MGClaimFiles.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

int const kSide = 65500;
int const kWindow = 512;

VellBench::Session& session()
{
    static VellBench::Session s("mrsid_claims_bench");
    return s;
}

VellBench::PeerFiles& files()
{
    static VellBench::PeerFiles f("mrsid_claims_bench");
    return f;
}

std::string write(char const* name, std::vector<std::uint8_t> const& bytes)
{
    files().write(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    return files().path(name);
}

// A window from the middle of the image.
void readWindow(benchmark::State& state, std::string const& path)
{
    session();
    VellBench::readThroughCodec(state, path, [](Vell::ReadImageFileFrameInterface& frame, Vell::RowIteratorInterface& iterator) {
        int height = 0, width = 0;
        frame.dimensions(height, width);
        auto& rows = dynamic_cast<Vell::SubSamplingRowIteratorInterface&>(iterator);
        int const top = height / 2, left = width / 2;
        rows.setStart(top, left);
        rows.setEnd(top + kWindow - 1, left + kWindow - 1);
        return true;
    });
}

void BM_Generation2NoSubband(benchmark::State& state)
{
    static std::string const path = write("mg2_nothing.sid", MrSidClaims::mg2WithoutSubbands(kSide, kSide, 3));
    readWindow(state, path);
}

// Black as the encoder writes it by default: every block's header, no block with band data.
void BM_Generation2FlatBlack(benchmark::State& state)
{
    static std::string const path = write("mg2_black.sid", MrSidClaims::mg2Black(kSide, kSide, 1));
    readWindow(state, path);
}

// One block a subband.
void BM_Generation2BlackLargeBlocks(benchmark::State& state)
{
    static std::string const path = [] {
        MG2Enc::Options options;
        options.blockWidth = options.blockHeight = 32768;
        return write("mg2_black_large.sid", MrSidClaims::mg2Black(kSide, kSide, 3, options));
    }();
    readWindow(state, path);
}

// A flat image of 1023 x 1023 pixels of 77 presented 64 times as large by its virtual support.
void BM_Generation2FlatMagnified(benchmark::State& state)
{
    static std::string const path = [] {
        MG2Enc::Encoded const encoded = MrSidClaims::mg2Magnified(1023, 1023, {77}, 6);
        return write("mg2_magnified.sid", std::vector<std::uint8_t>(encoded.bytes.begin(), encoded.bytes.end()));
    }();
    readWindow(state, path);
}

void BM_Generation3NoPlane(benchmark::State& state)
{
    static std::string const path = write("mg3_nothing.sid", MrSidClaims::mg3WithoutPlanes(kSide, kSide, 3));
    readWindow(state, path);
}

// One subblock a subband, and subblocks of 16 x 16 (some 22 million of them).
void BM_Generation3NoPlaneLargeSubblocks(benchmark::State& state)
{
    static std::string const path =
        write("mg3_nothing_large.sid", MrSidClaims::mg3WithoutPlanes(kSide, kSide, 3, 1, 32768));
    readWindow(state, path);
}

void BM_Generation3NoPlaneSmallSubblocks(benchmark::State& state)
{
    static std::string const path =
        write("mg3_nothing_small.sid", MrSidClaims::mg3WithoutPlanes(kSide, kSide, 3, 5, 16));
    readWindow(state, path);
}

void BM_Generation3FlatBlack(benchmark::State& state)
{
    static std::string const path = write("mg3_black.sid", MrSidClaims::mg3WithoutPlanes(kSide, kSide, 3, 5, 64));
    readWindow(state, path);
}

void BM_Generation3CoarsestValue1(benchmark::State& state)
{
    static std::string const path =
        write("mg3_one.sid", MrSidTest::sidFileBytes(MrSidClaims::mg3Flat(kSide, kSide, {1})));
    readWindow(state, path);
}

} // namespace

BENCHMARK(BM_Generation2NoSubband)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generation2FlatBlack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generation2BlackLargeBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generation2FlatMagnified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generation3NoPlane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generation3NoPlaneLargeSubblocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generation3NoPlaneSmallSubblocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generation3FlatBlack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Generation3CoarsestValue1)->Unit(benchmark::kMillisecond);
