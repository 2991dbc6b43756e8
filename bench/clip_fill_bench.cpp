// Seed fill and polygon clipping. The fill paints the white background of a 4096 x 4096 gray
// image holding 400 black rectangles through a fill selector over an image context (a
// copy-on-write copy of the image each time), beside ImageMagick's floodfill of the same image
// less its plain read and write, in Mpx/s of the whole image. The clip scan-converts a
// 10,000-vertex star polygon over 4096 rows, in spans a second.
//
// Run: build-rel/bench/clip_fill_bench (the ImageMagick side needs convert-im6.q16 on PATH)

#include "bench/BenchSession.h"
#include "bench/PeerFiles.h"

#include "Vell/Image.h"
#include "Vell/ImageContext.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "VellFilters/ExplodeSelect.h"
#include "VellFilters/PixelSelectors.h"
#include "VellFilters/PolygonalClip.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times a seed fill against ImageMagick's and measures how fast a polygon is cut into spans.
// picture() makes the pixels once; source() loads them into an image for the fill, and the
// ImageMagick side writes the same pixels to a PGM file. Each fill pass works on a fresh copy of
// the image, where a Background selector both picks the pixels and paints them. The clip benchmark
// needs no image: it walks the spans of star() row by row.
constexpr int kSide = 4096;
constexpr int kRectangles = 400;
constexpr int kVertices = 10000;

VellBench::Session& session()
{
    static VellBench::Session s("clip_fill_bench");
    return s;
}

// White with 400 black rectangles of 20 to 120 pixels at pseudo-random places.
std::vector<unsigned char> const& picture()
{
    static std::vector<unsigned char> const pixels = [] {
        std::vector<unsigned char> p(std::size_t(kSide) * kSide, 255);
        std::uint32_t s = 400;
        auto next = [&s](int n) {
            // A linear congruential generator that relies on unsigned wrap at 32 bits. The low 8
            // bits are dropped because they repeat with short periods. The fixed seed gives the
            // same picture on every run.
            s = s * 1664525u + 1013904223u;
            return int((s >> 8) % std::uint32_t(n));
        };
        for (int r = 0; r < kRectangles; ++r) {
            // next(100) gives 0 to 99, so sides run from 20 to 119.
            int const w = 20 + next(100);
            int const h = 20 + next(100);
            // Keeps rectangles off the border: with w = 20, next(4074) gives at most 4073, so x0
            // is 1 to 4074 and the last black column is at most 4093. Row 0 and column 4095
            // therefore stay white and join the seed corner to the far corner.
            int const x0 = 1 + next(kSide - w - 2);
            int const y0 = 1 + next(kSide - h - 2);
            for (int y = y0; y < y0 + h; ++y)
                std::fill_n(p.begin() + std::ptrdiff_t(y) * kSide + x0, w, 0);
        }
        return p;
    }();
    return pixels;
}

Vell::RgbGrayModel const& gray()
{
    static Vell::RgbGrayModel const model;
    return model;
}

Vell::ImagePixel level(unsigned char value)
{
    Vell::ImagePixel pixel(gray().pixelType());
    pixel.data()[0] = value;
    return pixel;
}

Vell::Image& source()
{
    // The session must exist before the image does; being the older static, it is also destroyed
    // after it.
    session();
    static std::unique_ptr<Vell::Image> made;
    if (made == nullptr) {
        made.reset(new Vell::Image(Vell::Size(kSide, kSide), &gray(), level(0), Vell::DataModel::kTileSizeAny));
        std::unique_ptr<Vell::ImageContext> context(made->createContext(Vell::ImageContext::kReadWrite, 16));
        // A writable copy, so the shared picture stays untouched for the PGM file.
        std::vector<unsigned char> row(picture());
        for (int y = 0; y < kSide; ++y)
            context->putRow(y, 0, kSide, row.data() + std::size_t(y) * kSide);
    }
    return *made;
}

// The white pixels not painted yet.
class Background : public VellFilters::FillPixelSelectorBase {
public:
    // The fill level must differ from 255. isSelected reads the same context that is painted, so a
    // pixel turned to 128 is no longer selected and the fill comes to an end; black pixels at 0
    // stop it as well.
    Background(Vell::ImageContext* target) : FillPixelSelectorBase(target, level(128)) {}
    bool isSelected(int x, int y) override { return mTarget->getPixel(x, y).data()[0] == 255; }
};

void countImage(benchmark::State& state)
{
    state.counters["Mpx/s"] = benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ExplodeSelectFill(benchmark::State& state)
{
    Vell::Image& image = source();
    long long painted = 0;
    for (auto _ : state) {
        // A new copy for each pass: painting the source itself would leave the seed at 128, and
        // the next pass would find nothing to fill.
        Vell::Image work(image);
        std::unique_ptr<Vell::ImageContext> context(work.createContext(Vell::ImageContext::kReadWrite, 64));
        Background selector(context.get());
        VellFilters::ExplodeSelect fill(&selector, Vell::BoundingBox(0, 0, kSide - 1, kSide - 1));
        if (!fill.select(Vell::Offset(0, 0), VellFilters::ExplodeSelect::FourWay)) {
            state.SkipWithError("the seed is not background");
            return;
        }
        // Kept for the check after the loop, since the context and the copy end with each pass.
        painted = context->getPixel(kSide - 1, kSide - 1).data()[0];
    }
    // The far corner is white in every picture and linked to the seed along the border, so any
    // other value means an incomplete fill.
    if (painted != 128)
        state.SkipWithError("the fill did not reach the far corner");
    countImage(state);
}

// ImageMagick's floodfill, timed less a plain read and write of the same file each iteration.
void BM_ImageMagickFloodfill(benchmark::State& state)
{
    VellBench::PeerFiles files("clip_fill_bench");
    {
        // Binary PGM: a short text header, then one byte a pixel. The file is closed before
        // convert starts, so that all the bytes have been flushed.
        std::FILE* f = std::fopen(files.path("in.pgm").c_str(), "wb");
        std::fprintf(f, "P5\n%d %d\n255\n", kSide, kSide);
        std::fwrite(picture().data(), 1, picture().size(), f);
        std::fclose(f);
    }
    std::string const in = files.path("in.pgm");
    std::string const out = files.path("out.pgm");
    std::string const fill = "convert-im6.q16 " + in + " -fill gray50 -draw 'color 0,0 floodfill' " + out;
    std::string const plain = "convert-im6.q16 " + in + " " + out;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        if (!VellBench::PeerFiles::run(fill)) {
            state.SkipWithError("convert-im6.q16 failed");
            return;
        }
        auto const middle = std::chrono::steady_clock::now();
        if (!VellBench::PeerFiles::run(plain)) {
            state.SkipWithError("convert-im6.q16 failed");
            return;
        }
        auto const end = std::chrono::steady_clock::now();
        // The first run reads, fills and writes; the second only reads and writes. If they take
        // 900 ms and 300 ms, 600 ms is charged to the fill.
        double const net = std::chrono::duration<double>((middle - start) - (end - middle)).count();
        // Noise can make the difference zero or negative, so it is held to at least one
        // microsecond to keep the rate finite and positive.
        state.SetIterationTime(net > 1e-6 ? net : 1e-6);
    }
    countImage(state);
}

// A star of 10,000 vertices whose radius swings between 500 and 2000 pixels about the centre.
std::vector<Vell::Point2d> const& star()
{
    static std::vector<Vell::Point2d> const vertices = [] {
        std::vector<Vell::Point2d> v;
        for (int i = 0; i < kVertices; ++i) {
            double const a = 2 * M_PI * i / kVertices;
            // Even vertices lie near radius 2000 and odd ones near 500, with a ripple of up to 40:
            // vertex 0 is at (4048, 2048), vertex 1 at about (2548, 2048.3). The largest reach is
            // 2040, so coordinates stay between 8 and 4088.
            double const r = (i % 2 == 0 ? 2000.0 : 500.0) + 40.0 * std::sin(a * 7);
            v.emplace_back(2048.0 + r * std::cos(a), 2048.0 + r * std::sin(a));
        }
        return v;
    }();
    return vertices;
}

void BM_PolygonalClipSpans(benchmark::State& state)
{
    VellFilters::PolygonalClip clip(kVertices, star().data(), VellFilters::PolygonalClip::Intersection);
    long long spans = 0;
    for (auto _ : state) {
        // begin() comes before the first row is read, hence the do-while: nextRow() is asked only
        // after the current row's spans have been taken.
        clip.begin();
        do {
            int const n = clip.numSpans();
            for (int i = 0; i < n; ++i) {
                int x = 0;
                int length = 0;
                // The result is added as a number, so a call that returns false or 0 counts no
                // span.
                spans += clip.getNextSpan(x, length);
                benchmark::DoNotOptimize(length);
            }
        } while (clip.nextRow());
        clip.end();
    }
    // spans is already the total over all passes, so a plain rate fits here, unlike the per-pass
    // figure in countImage.
    state.counters["spans/s"] = benchmark::Counter(double(spans), benchmark::Counter::kIsRate);
    state.counters["spans/pass"] = double(spans) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_ExplodeSelectFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// UseManualTime makes the library take the net time given to SetIterationTime; three iterations
// mean six runs of convert.
BENCHMARK(BM_ImageMagickFloodfill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PolygonalClipSpans)->Unit(benchmark::kMillisecond)->UseRealTime();
