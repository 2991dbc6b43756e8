// Generation-2 MrSID decoding of a large RGB image coded at about 20:1 by the test encoder, beside
// OpenJPEG decoding the same image coded with the 9/7 wavelet at 20:1 (opj_compress -I -r 20),
// one thread each.
#include "PeerFiles.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_decoder.h"
#include "tests/support/Jpeg2000Files.h"
#include "tests/support/MG2TestEncoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace DororoDire;

// VELL_MG2_BENCH_SIDE overrides the side for a quick look.
int side()
{
    // Read once, so the side cannot change during a run. Text that is no number gives 0 from atoi,
    // and everything below 256 falls back: "100" gives 8192, "1024" gives 1024.
    static int const s = [] {
        char const* v = std::getenv("VELL_MG2_BENCH_SIDE");
        int const n = v != nullptr ? std::atoi(v) : 0;
        return n >= 256 ? n : 8192;
    }();
    return s;
}

// The side is part of the name, as in 8192-rgb.sid, so files made for a quick look at a smaller
// side do not replace the large ones.
std::string path(char const* name)
{
    static std::string const dir = VellBench::keptDirectory("mg2_decode_bench_files");
    return dir + "/" + std::to_string(side()) + "-" + name;
}

// An empty file counts as absent, so one left behind by a failed write is made again.
bool exists(std::string const& p)
{
    struct stat info;
    return stat(p.c_str(), &info) == 0 && info.st_size > 0;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> readAll(std::string const& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(std::string const& p, std::vector<unsigned char> const& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
}

// The top left size x size samples of every band. The size must not exceed the width or the height
// of the source, as nothing here clamps it. The whole image is copied first to carry its other
// fields over, then each plane is replaced.
MG2Enc::SourceImage crop(MG2Enc::SourceImage const& src, int size)
{
    MG2Enc::SourceImage c = src;
    c.width = c.height = size;
    for (int b = 0; b < src.bands; ++b) {
        std::vector<std::uint16_t> plane(static_cast<std::size_t>(size) * size);
        // Source rows are src.width apart and the copied ones size apart: for 1024 out of 8192,
        // row 1 goes from sample 8192 to sample 1024.
        for (int y = 0; y < size; ++y)
            std::copy(src.planes[static_cast<std::size_t>(b)].begin() + static_cast<std::ptrdiff_t>(y) * src.width,
                      src.planes[static_cast<std::size_t>(b)].begin() + static_cast<std::ptrdiff_t>(y) * src.width + size,
                      plane.begin() + static_cast<std::ptrdiff_t>(y) * size);
        c.planes[static_cast<std::size_t>(b)] = std::move(plane);
    }
    return c;
}

// The fixtures, made once and kept: the MG2 file (the bin width found on a corner of the image
// for 20:1) and the JPEG 2000 codestream of the same samples.
struct Files {
    // The MrSID file is held in memory because its decoder is fed from a memory stream; the
    // OpenJPEG runs open the codestream by its path.
    std::vector<unsigned char> sid;
    std::string j2k;
    double sidRatio = 0.0;
    // Stays 0 when there is no codestream, in which case the OpenJPEG benchmarks skip themselves.
    double j2kRatio = 0.0;
};

Files const& files()
{
    static Files const f = [] {
        Files r;
        std::string const sid = path("rgb.sid");
        r.j2k = path("rgb.j2k");
        double const raw = 3.0 * side() * side();
        // Both files are made again when either is missing, so the pair comes from the same source
        // image.
        if (!exists(sid) || !exists(r.j2k)) {
            MG2Enc::SourceImage const src = MG2Enc::syntheticImage(side(), side(), 3, false, 2026);
            MG2Enc::Options opt;
            opt.levels = 6;
            opt.keepPlanes = false;
            // Trial encodes run on at most 1024 x 1024 pixels, since coding the full image for
            // every step would take far longer.
            MG2Enc::SourceImage const corner = crop(src, std::min(side(), 1024));
            double lo = 0.25, hi = 256.0;
            // Bisects the bin width on a logarithmic scale, taking it that wider bins compress
            // more. The first try is sqrt(0.25 * 256) = 8; a ratio below 20 raises lo to 8 and the
            // next try is about 45.3, otherwise hi drops to 8 and the next is about 1.41. Twelve
            // halvings narrow the range of ten octaves to about 0.0024 of an octave.
            for (int i = 0; i < 12; ++i) {
                opt.binWidth = static_cast<float>(std::sqrt(lo * hi));
                double const ratio = 3.0 * corner.width * corner.height /
                                     static_cast<double>(MG2Enc::encode(corner, opt).bytes.size());
                (ratio < 20.0 ? lo : hi) = opt.binWidth;
            }
            opt.binWidth = static_cast<float>(std::sqrt(lo * hi));
            writeAll(sid, MG2Enc::encode(src, opt).bytes);
            std::string const ppm = path("rgb.ppm");
            {
                std::ofstream out(ppm, std::ios::binary);
                out << "P6\n" << side() << " " << side() << "\n255\n";
                std::vector<char> row(static_cast<std::size_t>(side()) * 3);
                for (int y = 0; y < side(); ++y) {
                    for (int x = 0; x < side(); ++x)
                        for (int b = 0; b < 3; ++b)
                            row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(b)] =
                                static_cast<char>(src.at(b, x, y));
                    out.write(row.data(), static_cast<std::streamsize>(row.size()));
                }
            }
            // The program reads the same samples from a PPM, which is needed only for this call.
            // If it fails, whatever it wrote is removed, so that exists() tells the benchmarks to
            // skip and a later run tries again.
            bool const ok = VellBench::PeerFiles::run("/usr/bin/opj_compress -I -r 20 -i " + ppm + " -o " + r.j2k);
            std::remove(ppm.c_str());
            if (!ok)
                std::remove(r.j2k.c_str());
        }
        // Read back even when just made, so first and later runs decode the same stored bytes. The
        // ratio comes from the real file size, because a bin width found on the corner need not
        // give exactly 20:1 on the whole image.
        r.sid = readAll(sid);
        r.sidRatio = raw / static_cast<double>(r.sid.size());
        struct stat info;
        if (stat(r.j2k.c_str(), &info) == 0)
            r.j2kRatio = raw / static_cast<double>(info.st_size);
        return r;
    }();
    return f;
}

// Counts pixels, not samples: the three bands of a pixel are one item.
void report(benchmark::State& state, double ratio)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * side() * side());
    state.counters["ratio"] = ratio;
}

// The whole image in strips of 64 rows into one reused strip buffer, as the reader decodes.
void BM_MG2Decode(benchmark::State& state)
{
    Files const& f = files();
    // The file is copied into memory and the database opened before the loop, so neither disk
    // reads nor that set-up are timed.
    LTIODynamicMemStream stream;
    stream.initialize(static_cast<unsigned int>(f.sid.size() + 16), 2.0f);
    stream.open();
    stream.write(f.sid.data(), static_cast<unsigned int>(f.sid.size()));
    stream.close();
    MG2DBInfo* db = new MG2FileDBInfo(&stream, nullptr, true, false, false);
    // Declared before the decoder, which is given the same pointer, so that the database is
    // destroyed after it.
    std::unique_ptr<MG2DBInfo> owner(db);
    if (static_cast<MG2FileDBInfo*>(db)->init() != 0) {
        state.SkipWithError("the database does not open");
        return;
    }
    unsigned int const stripHeight = 64;
    LTISceneBuffer buffer(LTIPixel(LTIColorSpace::RGB, 3, LTIDataType::Uint8), static_cast<unsigned int>(side()),
                          stripHeight, nullptr);
    MG2Decoder decoder(db, nullptr);
    decoder.initialize();
    for (auto _ : state) {
        // The rectangle's ends are inclusive, hence side() - 1. Every iteration needs its own
        // begin() and end(); at side 8192 the strips of 64 rows number 128.
        if (decoder.begin(LTIGeomRect<int, true>(0, 0, side() - 1, side() - 1), 0, stripHeight) != 0) {
            state.SkipWithError("begin failed");
            return;
        }
        // Each strip goes into the same buffer over the one before, so memory stays at 64 rows and
        // only the last strip is left at the end.
        for (unsigned int k = 0; k < decoder.getNumStrips(); ++k)
            if (decoder.decodeStrip(buffer) != 0) {
                state.SkipWithError("a strip failed");
                return;
            }
        decoder.end();
        benchmark::DoNotOptimize(buffer.getTotalBandData(0));
    }
    report(state, f.sidRatio);
}
BENCHMARK(BM_MG2Decode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The opj_decompress program on one thread writing raw samples to tmpfs; wall time.
void BM_OpjDecompress(benchmark::State& state)
{
    Files const& f = files();
    if (!exists(f.j2k)) {
        state.SkipWithError("opj_compress is not installed or failed");
        return;
    }
    VellBench::PeerFiles tmp("mg2_decode_bench");
    std::string const command = "/usr/bin/opj_decompress -quiet -threads 1 -i " + f.j2k + " -o " + tmp.path("out.raw");
    for (auto _ : state) {
        // Covers starting the program, decoding and writing the raw file, so it is not directly
        // comparable with the in-process decodes.
        auto const start = std::chrono::steady_clock::now();
        if (!VellBench::PeerFiles::run(command))
            state.SkipWithError("opj_decompress failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, f.j2kRatio);
}
BENCHMARK(BM_OpjDecompress)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

// OpenJPEG's own decode in this process on one thread (what opj_decompress does before writing).
void BM_OpenJpeg(benchmark::State& state)
{
    Files const& f = files();
    if (!exists(f.j2k)) {
        state.SkipWithError("opj_compress is not installed or failed");
        return;
    }
    // Set for the whole process and before the first decode, to hold OpenJPEG to one thread like
    // the other two.
    setenv("OPJ_NUM_THREADS", "1", 1);
    for (auto _ : state) {
        // A fresh result for each iteration, so allocating and freeing the samples is part of the
        // time, whereas the MrSID run reuses its strip buffer.
        VellTest::J2kDecoded decoded;
        if (!VellTest::decodeOpenJpeg(f.j2k, false, 0, 0, 0, 0, 0, decoded))
            state.SkipWithError("OpenJPEG failed");
        benchmark::DoNotOptimize(decoded.samples.data());
    }
    report(state, f.j2kRatio);
}
BENCHMARK(BM_OpenJpeg)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
