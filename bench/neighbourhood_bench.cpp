// Neighbourhood filters over an 8192 x 8192 gray image held in memory: the 3 x 3 Gaussian stock
// kernel, the 3 x 3 median and the 0xFF erosion of its 1-bit threshold (level above 127), each
// beside vips (conv in integer precision, rank, morph of the same 0/255 bytes; one vips thread)
// and ImageMagick (convert-im6.q16 -limit thread 1) over the same data. The peers run as child
// processes timed from outside, start-up and reading and writing tmpfs files included; vips copy
// and an ImageMagick copy show that part alone. Throughput is in the "MB/s" counter, gray bytes.

#include "InternalFilters/ConvolveMatrix.h"
#include "InternalFilters/Erode.h"
#include "InternalFilters/MatrixFilter.h"

#include "Vell/BitonalModel.h"
#include "Vell/DataBuffer.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RowProviderInterface.h"
#include "bench/BenchRows.h"
#include "bench/BenchSession.h"
#include "bench/PeerFiles.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Times library filters and external tools on one pseudo-random gray image, so that their rates
// can be set side by side. The input buffers are function-local statics: each is built on first
// use, then shared by later benchmarks, and the threshold bytes and bits derive from the gray
// bytes in that order. Library benchmarks hand pullAll a small factory that wraps the row source
// in a filter. Peer benchmarks build a command line from the files Peers has prepared and go
// through vips or imageMagick, which skip the benchmark when set-up failed. Both routes end in
// countBytes, so every reported rate has the same numerator.
constexpr int kSide = 8192;
constexpr std::size_t kPixels = static_cast<std::size_t>(kSide) * kSide;

VellBench::Session& session()
{
    static VellBench::Session s("neighbourhood_bench");
    return s;
}

std::vector<unsigned char> const& grayImage()
{
    static std::vector<unsigned char> const image = [] {
        std::vector<unsigned char> bytes(kPixels);
        VellBench::fillPseudoRandom(bytes);
        return bytes;
    }();
    return image;
}

// The threshold as 0 / 255 bytes, for the peers.
std::vector<unsigned char> const& thresholdBytes()
{
    // Works on a copy, since grayImage is shared and const. A level of 127 becomes 0 and 128
    // becomes 255.
    static std::vector<unsigned char> const image = [] {
        std::vector<unsigned char> bytes(grayImage());
        for (unsigned char& b : bytes)
            b = b > 127 ? 255 : 0;
        return bytes;
    }();
    return image;
}

// The threshold as 1-bit rows, a set bit for 255.
std::vector<unsigned char> const& thresholdBits()
{
    static std::vector<unsigned char> const image = [] {
        // The buffer must start at zero because the loop below only sets bits. A row is 8192 / 8 =
        // 1024 whole bytes, so rows follow each other without padding and the pixel index alone
        // finds the bit.
        std::vector<unsigned char> bits(kPixels / 8, 0);
        std::vector<unsigned char> const& bytes = thresholdBytes();
        // The leftmost pixel goes to the highest bit: pixel 10 lands in byte 1 under the mask 0x80
        // >> 2 = 0x20.
        for (std::size_t i = 0; i < kPixels; ++i)
            if (bytes[i] != 0)
                bits[i / 8] = static_cast<unsigned char>(bits[i / 8] | 0x80 >> (i % 8));
        return bits;
    }();
    return image;
}

void countBytes(benchmark::State& state)
{
    // The value is per iteration, 67.108864 MB; the flag multiplies it by the iteration count and
    // divides by the elapsed time. An iteration of 100 ms thus shows about 671 MB/s.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(kPixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Pulls every row of `make(source)`.
template <class Make>
void pullAll(benchmark::State& state, Vell::DataModel const& model, std::vector<unsigned char> const& image, Make make)
{
    // Makes the session ahead of the measured pulling, so its start-up is not charged to the first
    // iteration.
    session();
    VellBench::pullImageRows(state, model, Vell::Size(kSide, kSide), image, make);
    countBytes(state);
}

void BM_Memcpy_Gray(benchmark::State& state)
{
    // The factory returns the source itself, which leaves the cost of delivering rows with no
    // filter on top.
    pullAll(state, Vell::RgbGrayModel(), grayImage(), [](Vell::RowProviderInterface* in) { return in; });
}

void BM_Convolve_Gaussian3x3(benchmark::State& state)
{
    pullAll(state, Vell::RgbGrayModel(), grayImage(), [](Vell::RowProviderInterface* in) {
        InternalFilters::ConvolveMatrix const gaussian(InternalFilters::ConvolveMatrix::kGaussianBlur);
        return new InternalFilters::MatrixFilter(in, &gaussian);
    });
}

void BM_Median3x3(benchmark::State& state)
{
    pullAll(state, Vell::RgbGrayModel(), grayImage(), [](Vell::RowProviderInterface* in) {
        InternalFilters::ConvolveMatrix median(InternalFilters::ConvolveMatrix::kMedian);
        // The window size is set before the filter is built from the matrix; it matches the 3 x 3
        // window given to both peers.
        median.setMedianDimensions(3, 3);
        return new InternalFilters::MatrixFilter(in, &median);
    });
}

void BM_Erode_FF_Threshold(benchmark::State& state)
{
    // The source holds an eighth of the bytes that countBytes reports, since the rate counts one
    // byte per pixel here too.
    pullAll(state, Vell::BitonalModel(), thresholdBits(),
            [](Vell::RowProviderInterface* in) { return new InternalFilters::Erode(in, 0xFF); });
}

// ---- peers, as child processes over the same bytes in tmpfs ----

struct Peers {
    // Inputs are written before the commands that read them. All of this is set-up outside the
    // measured runs.
    Peers() : files("neighbourhood_bench")
    {
        files.write("gray.raw", grayImage());
        files.write("threshold.raw", thresholdBytes());
        // The header gives width, height, scale and offset. The weights add up to 16, so dividing
        // by 16 keeps a flat area unchanged: level 100 gives 1600 / 16 = 100.
        files.write("gaussian.mat", text("3 3 16 0\n1 2 1\n2 4 2\n1 2 1\n"));
        // In a vips morphology mask 255 asks for a set pixel, so an eroded pixel stays 255 only
        // where all nine under the mask are 255.
        files.write("square.mat", text("3 3\n255 255 255\n255 255 255\n255 255 255\n"));
        // Debian's ImageMagick policy caps its pixel cache below what an 8192 x 8192 image needs.
        files.write("policy.xml", text("<policymap>\n"
                                       "  <policy domain=\"resource\" name=\"memory\" value=\"4GiB\"/>\n"
                                       "  <policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
                                       "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
                                       "  <policy domain=\"resource\" name=\"disk\" value=\"8GiB\"/>\n"
                                       "</policymap>\n"));
        // Raw bytes carry no dimensions, so they are given here once; the measured vips commands
        // then open the .v files directly. A failure of either conversion disables all the vips
        // benchmarks.
        vipsOk = run("vips rawload " + path("gray.raw") + " " + path("gray.v") + " 8192 8192 1") &&
                 run("vips rawload " + path("threshold.raw") + " " + path("threshold.v") + " 8192 8192 1");
        // Only checks that the program starts.
        imOk = run("convert-im6.q16 -version");
        // The variable points ImageMagick at the directory holding policy.xml. The trailing space
        // lets callers append their arguments directly.
        magick = "MAGICK_CONFIGURE_PATH=" + files.path("") + " convert-im6.q16 -limit thread 1 ";
    }
    // Copies the characters without the terminating zero, which must not end up in the files.
    static std::vector<unsigned char> text(char const* s) { return std::vector<unsigned char>(s, s + std::string(s).size()); }
    std::string path(char const* name) const { return files.path(name); }
    static bool run(std::string const& command) { return VellBench::PeerFiles::run(command); }

    VellBench::PeerFiles files;
    bool vipsOk = false;
    bool imOk = false;
    std::string magick;
};

Peers& peers()
{
    // Set-up runs once, even though the benchmark library may call a benchmark function several
    // times while choosing an iteration count.
    static Peers p;
    return p;
}

void vips(benchmark::State& state, std::string const& arguments)
{
    // A skipped benchmark returns before countBytes, so it shows an error and no rate.
    if (!peers().vipsOk) {
        state.SkipWithError("vips is not available");
        return;
    }
    VellBench::PeerFiles::time(state, "vips " + arguments);
    countBytes(state);
}

// convert-im6.q16 on one thread from 8-bit gray raw bytes to 8-bit gray raw bytes.
void imageMagick(benchmark::State& state, char const* input, std::string const& operation)
{
    if (!peers().imOk) {
        state.SkipWithError("convert-im6.q16 is not available");
        return;
    }
    // Size and depth must precede the input name, because headerless gray data cannot supply them.
    // The second -depth keeps the output at one byte a pixel, although this build works with
    // 16-bit samples.
    VellBench::PeerFiles::time(state, peers().magick + "-size 8192x8192 -depth 8 gray:" + peers().path(input) + " " +
                                          operation + " -depth 8 gray:" + peers().path("out.raw"));
    countBytes(state);
}

void BM_VipsCopy(benchmark::State& state) { vips(state, "copy " + peers().path("gray.v") + " " + peers().path("out.v")); }

void BM_VipsConv_Gaussian3x3(benchmark::State& state)
{
    vips(state, "conv " + peers().path("gray.v") + " " + peers().path("out.v") + " " + peers().path("gaussian.mat") +
                    " --precision integer");
}

void BM_VipsRank_Median3x3(benchmark::State& state)
{
    // Index 4 of the nine sorted samples, counted from 0, is the median.
    vips(state, "rank " + peers().path("gray.v") + " " + peers().path("out.v") + " 3 3 4");
}

void BM_VipsMorph_Erode(benchmark::State& state)
{
    vips(state, "morph " + peers().path("threshold.v") + " " + peers().path("out.v") + " " +
                    peers().path("square.mat") + " erode");
}

void BM_ImageMagickCopy(benchmark::State& state) { imageMagick(state, "gray.raw", ""); }

void BM_ImageMagickConvolve_Gaussian3x3(benchmark::State& state)
{
    // The "!" normalizes the kernel, dividing its weights by their sum of 16; unscaled, the result
    // would be up to 16 times too bright. The quotes keep the kernel, spaces included, as one
    // argument.
    imageMagick(state, "gray.raw", "-define convolve:scale=! -morphology Convolve '3x3: 1,2,1 2,4,2 1,2,1'");
}

void BM_ImageMagickMedian3x3(benchmark::State& state) { imageMagick(state, "gray.raw", "-statistic Median 3x3"); }

void BM_ImageMagickErode(benchmark::State& state)
{
    // Radius 1 gives the 3 x 3 square, the same neighbourhood as square.mat.
    imageMagick(state, "threshold.raw", "-morphology Erode Square:1");
}

} // namespace

// Wall-clock time drives the rates; for the peers, this process's CPU time would miss the work
// done in the children.
BENCHMARK(BM_Memcpy_Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convolve_Gaussian3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Erode_FF_Threshold)->Unit(benchmark::kMillisecond)->UseRealTime();
// The vips runs repeat for at least 3 seconds, which spreads out the variation between process
// starts.
BENCHMARK(BM_VipsCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_VipsConv_Gaussian3x3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_VipsRank_Median3x3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_VipsMorph_Erode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
// One iteration each for ImageMagick, so these figures are single samples with no averaging.
BENCHMARK(BM_ImageMagickCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImageMagickConvolve_Gaussian3x3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImageMagickMedian3x3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImageMagickErode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
