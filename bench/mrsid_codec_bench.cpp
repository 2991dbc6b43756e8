// An 8192 x 8192 RGB MG3 file read whole through the MrSID codec (read file, frame, row
// iterator, one row buffer) beside the decoder stage's read of the same scene into one scene
// buffer, the same decode in the codec's strips, and a memcpy of the codec's output bytes row by
// row: the codec's exports and row copies should cost little more than that copy on top of the
// decode.
//
// The file is made once per run by the tests' MG3 encoder (about half a minute and a few GiB),
// in a directory in /dev/shm; MRSID_BENCH_SIDE sets another side (a multiple of 64).
#include "BenchSession.h"
#include "MrSidBenchFiles.h"
#include "PeerFiles.h"

#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "InternalFormats/MrSID/MrSidReadFile.h"
#include "InternalFormats/MrSID/MrSidRowIterator.h"
#include "Vell/DataBuffer.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "tests/support/MG3TestEncoder.h"
#include "tests/support/SplitMix64.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

unsigned side()
{
    static unsigned const value = [] {
        char const* text = std::getenv("MRSID_BENCH_SIDE");
        unsigned const n = text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
        return n >= 64 ? n / 64 * 64 : 8192u;
    }();
    return value;
}

struct Fixture {
    Fixture() : session("mrsid_codec_bench"), files("mrsid_codec_bench"), path(files.path("rgb.sid"))
    {
        unsigned const n = side();
        MrSidTest::SourceImage const source = VellBench::aerialPicture(n);
        MrSidTest::EncoderOptions options;
        options.levels = 5;
        MrSidTest::writeSidFile(MrSidTest::encodeImage(source, options), path);
    }

    VellBench::Session session;
    VellBench::PeerFiles files;
    std::string path;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side() * side() * 4);
}

void BM_CodecWholeRead(benchmark::State& state) { VellBench::readWholeThroughCodec(state, fixture().path, side()); }

void BM_DecoderStageRead(benchmark::State& state)
{
    Fixture& f = fixture();
    DororoDire::LTFileSpec spec;
    spec.set(f.path.c_str(), nullptr, nullptr);
    for (auto _ : state) {
        DororoDire::MrSIDImageReader reader(spec, false, DororoDire::MRSID_MEMORY_USAGE_DEFAULT,
                                            DororoDire::MRSID_STREAM_USAGE_CREATE);
        if (reader.initialize() != 0) {
            state.SkipWithError("the file does not open");
            return;
        }
        DororoDire::LTISceneBuffer buffer(reader.getPixelProps(), side(), side(), nullptr);
        if (reader.read(DororoDire::LTIScene(0, 0, side(), side(), 1.0), buffer) != 0) {
            state.SkipWithError("the scene does not decode");
            return;
        }
        benchmark::DoNotOptimize(buffer.getWindowBandData(0));
    }
    report(state);
}

// The same decode in the codec's strips, each into a scene buffer of its own: what the codec adds
// beyond its strips.
void BM_DecoderStageReadInStrips(benchmark::State& state)
{
    Fixture& f = fixture();
    DororoDire::LTFileSpec spec;
    spec.set(f.path.c_str(), nullptr, nullptr);
    int const stripRows = MrSidRowIteratorUC::stripRowsFor(4LL * side(), static_cast<int>(side()));
    for (auto _ : state) {
        DororoDire::MrSIDImageReader reader(spec, false, DororoDire::MRSID_MEMORY_USAGE_DEFAULT,
                                            DororoDire::MRSID_STREAM_USAGE_CREATE);
        if (reader.initialize() != 0) {
            state.SkipWithError("the file does not open");
            return;
        }
        for (int top = 0; top < static_cast<int>(side()); top += stripRows) {
            int const rows = std::min(stripRows, static_cast<int>(side()) - top);
            DororoDire::LTISceneBuffer buffer(reader.getPixelProps(), side(), static_cast<unsigned>(rows), nullptr);
            if (reader.read(DororoDire::LTIScene(0, top, side(), rows, 1.0), buffer) != 0) {
                state.SkipWithError("the scene does not decode");
                return;
            }
            benchmark::DoNotOptimize(buffer.getWindowBandData(0));
        }
    }
    report(state);
}

void BM_MemcpyOfTheRows(benchmark::State& state)
{
    std::size_t const rowBytes = std::size_t(side()) * 4;
    std::vector<unsigned char> const rows(rowBytes * side(), 7);
    std::vector<unsigned char> row(rowBytes);
    for (auto _ : state) {
        for (unsigned r = 0; r < side(); ++r)
            std::memcpy(row.data(), rows.data() + r * rowBytes, rowBytes);
        benchmark::DoNotOptimize(row.data());
    }
    report(state);
}

} // namespace

BENCHMARK(BM_CodecWholeRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecoderStageRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecoderStageReadInStrips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MemcpyOfTheRows)->Unit(benchmark::kMillisecond);
