// Group 4 decoding of a large document page: the library's decoder beside libtiff's own decoder
// of the same coded strip, in megapixels per second.

#include "tests/VellFormats/CCITT/CcittTestPages.h"
#include "tests/support/ByteStream.h"

#include "Vell/DataStreamInterface.h"
#include "VellFormats/CCITT/Ccitt.h"
#include "VellFormats/CCITT/Decode.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Decodes one synthetic bilevel page again and again and times each way of doing it. The first
// call of g4Page() draws the page, has libtiff code it to a temporary file and reads the coded
// bytes back; the three benchmarks then share that one page. Two feed the strip from memory to
// CCITTDecoder, as a block or through a stream, and the third lets libtiff read it from the file.
constexpr int kWidth = 10000;
constexpr int kHeight = 14000;

// The page coded by libtiff as one Group 4 strip in a temporary file, kept for the run.
struct G4Page {
    std::string path;
    std::vector<std::uint8_t> strip;
    // One bit a pixel, rounded up to whole bytes: (10000 + 7) / 8 = 1250, so a decoded page fills
    // 1250 * 14000 = 17,500,000 bytes, which still fits the int sizes the decoder takes.
    std::size_t rowBytes = (kWidth + 7) / 8;

    G4Page()
    {
        char name[] = "/tmp/ccitt_benchXXXXXX";
        // mkstemp replaces the X's in name and creates the file; the descriptor is closed at once
        // because the writer and readers below go by path.
        int const fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        path = name;
        CcittTest::Page const page = CcittTest::makeDocumentPage(kWidth, kHeight, 10000);
        // Rows per strip equals the page height, so the whole page lands in strip 0, the one strip
        // that is read back here and by the libtiff benchmark.
        CcittTest::writeTiff(path, page, CcittTest::TiffCoding{COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB}, kHeight);
        strip = CcittTest::readRawStrips(path).at(0);
    }
    ~G4Page() { std::remove(path.c_str()); }
};

G4Page& g4Page()
{
    // Built on first use, before the timed loops, and destroyed at exit, which removes the file.
    static G4Page page;
    return page;
}

// Megapixels a second, shown as "Mpx=...k/s" (thousands of megapixels a second).
void reportRate(benchmark::State& state)
{
    state.counters["Mpx"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VellDecodeG4(benchmark::State& state)
{
    G4Page& page = g4Page();
    std::vector<std::uint8_t> out(page.rowBytes * kHeight);
    std::unique_ptr<CCITTDecoder> decoder(CCITTDecoder::construct());
    // Set up once, outside the loop, so the timing covers decoding alone.
    decoder->setupDecoder(CCITT::Group4, CCITT::MsbToLsb, 0, kWidth);
    for (auto _ : state) {
        decoder->decodeBlock(page.strip.data(), static_cast<int>(page.strip.size()), out.data(),
                             static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["coded KiB"] = double(page.strip.size()) / 1024;
    reportRate(state);
}
BENCHMARK(BM_VellDecodeG4)->Unit(benchmark::kMillisecond);

void BM_LibtiffDecodeG4(benchmark::State& state)
{
    G4Page& page = g4Page();
    std::vector<std::uint8_t> out(page.rowBytes * kHeight);
    CcittTest::quietLibtiff();
    TIFF* tif = TIFFOpen(page.path.c_str(), "r");
    if (tif == nullptr) {
        state.SkipWithError("libtiff cannot open the page");
        return;
    }
    for (auto _ : state) {
        if (TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(out.size())) < 0)
            state.SkipWithError("libtiff cannot decode the page");
        benchmark::DoNotOptimize(out.data());
    }
    TIFFClose(tif);
    reportRate(state);
}
BENCHMARK(BM_LibtiffDecodeG4)->Unit(benchmark::kMillisecond);

void BM_VellDecodeG4ThroughStream(benchmark::State& state)
{
    G4Page& page = g4Page();
    std::vector<std::uint8_t> out(page.rowBytes * kHeight);
    std::unique_ptr<CCITTDecoder> decoder(CCITTDecoder::construct());
    decoder->setupDecoder(CCITT::Group4, CCITT::MsbToLsb, 0, kWidth);
    VellTest::ByteStream stream(page.strip);
    for (auto _ : state) {
        stream.open(Vell::DataStreamInterface::kRead);
        decoder->decodeByRow(&stream);
        // A single call asks for the whole page of 17,500,000 bytes, not for one row of 1250.
        decoder->decodeRow(out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    reportRate(state);
}
BENCHMARK(BM_VellDecodeG4ThroughStream)->Unit(benchmark::kMillisecond);

} // namespace
