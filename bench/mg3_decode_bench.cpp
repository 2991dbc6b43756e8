// Whole MG3 files decoded through the MrSID front reader at full resolution and at level 2 (items
// are output pixels), beside OpenJPEG decoding the same image, made lossless by opj_compress, on
// one thread at full resolution and with two resolutions discarded (opj_decompress -threads 1 and
// -r 2). The files come from bench/make_mg3_bench_fixture.sh and are named by the environment:
// VELL_MG3_BENCH_SID and VELL_MG3_BENCH_J2K. Wall time is measured: OpenJPEG decodes on a worker
// thread of its own even when asked for one thread.
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_math.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace DororoDire;

namespace {

char const* fixture(char const* name)
{
    char const* path = std::getenv(name);
    return path != nullptr && *path != '\0' ? path : nullptr;
}

void BM_MG3Decode(benchmark::State& state)
{
    char const* path = fixture("VELL_MG3_BENCH_SID");
    if (path == nullptr) {
        state.SkipWithError("VELL_MG3_BENCH_SID names no file");
        return;
    }
    int const level = static_cast<int>(state.range(0));
    double const mag = LTMath::levelToMag(level);
    unsigned long long pixels = 0;
    for (auto _ : state) {
        MrSIDImageReader reader(LTFileSpec(path), false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
        if (reader.initialize() != 0) {
            state.SkipWithError("the file does not open");
            return;
        }
        unsigned int width = 0;
        unsigned int height = 0;
        reader.getDimsAtMag(mag, width, height);
        LTISceneBuffer buffer(reader.getPixelProps(), width, height, nullptr);
        if (reader.read(LTIScene(0, 0, width, height, mag), buffer) != 0) {
            state.SkipWithError("the decode fails");
            return;
        }
        benchmark::DoNotOptimize(buffer.getWindowBandData(0));
        pixels = static_cast<unsigned long long>(width) * height;
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * pixels));
}
BENCHMARK(BM_MG3Decode)->Arg(0)->Arg(2)->ArgNames({"level"})->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_OpenJpegDecode(benchmark::State& state)
{
    char const* path = fixture("VELL_MG3_BENCH_J2K");
    if (path == nullptr) {
        state.SkipWithError("VELL_MG3_BENCH_J2K names no file");
        return;
    }
    unsigned long long pixels = 0;
    for (auto _ : state) {
        opj_stream_t* stream = opj_stream_create_default_file_stream(path, OPJ_TRUE);
        opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        parameters.cp_reduce = static_cast<OPJ_UINT32>(state.range(0));
        opj_image_t* image = nullptr;
        bool const ok = stream != nullptr && codec != nullptr && opj_setup_decoder(codec, &parameters) &&
                        opj_codec_set_threads(codec, 1) && opj_read_header(stream, codec, &image) &&
                        opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
        if (ok)
            pixels = static_cast<unsigned long long>(image->comps[0].w) * image->comps[0].h;
        opj_image_destroy(image);
        opj_destroy_codec(codec);
        opj_stream_destroy(stream);
        if (!ok) {
            state.SkipWithError("OpenJPEG cannot decode the file");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * pixels));
}
BENCHMARK(BM_OpenJpegDecode)->Arg(0)->Arg(2)->ArgNames({"reduce"})->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
