// A 4096 x 4096 RGB picture as a mosaic of 16 MG3 tiles of 1024 x 1024, each placed by its
// georeference, read whole through the MrSID codec (read file, frame, row iterator, one row
// buffer) beside the same picture as one MG3 file with the same coding: the mosaic's tile
// handling should cost little on top of the decode.
//
// Both files are made once per run by the tests' MG3 encoder (about a minute), in a directory in
// /dev/shm; MRSID_BENCH_SIDE sets another side (a multiple of 256).
#include "BenchSession.h"
#include "PeerFiles.h"

#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "InternalFormats/MrSID/MrSidReadFile.h"
#include "Vell/DataBuffer.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "tests/support/MG3TestEncoder.h"
#include "tests/support/SplitMix64.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

unsigned side()
{
    static unsigned const value = [] {
        char const* text = std::getenv("MRSID_BENCH_SIDE");
        unsigned const n = text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
        return n >= 256 ? n / 256 * 256 : 4096u;
    }();
    return value;
}

unsigned const kTilesAcross = 4;

struct Fixture {
    Fixture()
        : session("mrsid_composite_bench"), files("mrsid_composite_bench"), single(files.path("single.sid")),
          mosaic(files.path("mosaic.sid"))
    {
        unsigned const n = side();
        MrSidTest::SourceImage source;
        source.width = source.height = n;
        source.name = "bench";
        source.hasGeoTransform = true;
        double const gt[6] = {500000.0, 1.0, 0.0, 4100000.0, 0.0, -1.0};
        std::copy(gt, gt + 6, source.geoTransform);
        // Smooth gradients with a little noise, as in aerial photographs.
        VellTest::SplitMix64 noise(7);
        source.bands.assign(3, std::vector<std::int32_t>(std::size_t(n) * n));
        for (unsigned y = 0; y < n; ++y)
            for (unsigned x = 0; x < n; ++x) {
                std::uint64_t const r = noise.next();
                std::size_t const i = std::size_t(y) * n + x;
                int const base = static_cast<int>(((x >> 3) + (y >> 4) + ((x ^ y) >> 6)) & 255);
                for (int b = 0; b < 3; ++b)
                    source.bands[std::size_t(b)][i] = (base + b * 60 + static_cast<int>((r >> (8 * b)) & 7)) & 255;
            }
        MrSidTest::EncoderOptions options;
        options.levels = 5;
        options.colorTransform = 10;
        MrSidTest::writeSidFile(MrSidTest::encodeImage(source, options), single);

        // The same picture cut into tiles, each with the corner of its part.
        unsigned const t = n / kTilesAcross;
        std::vector<MrSidTest::EncodedImage> coded;
        coded.reserve(kTilesAcross * kTilesAcross);
        for (unsigned row = 0; row < kTilesAcross; ++row)
            for (unsigned col = 0; col < kTilesAcross; ++col) {
                MrSidTest::SourceImage tile;
                tile.width = tile.height = t;
                tile.name = "bench tile";
                tile.hasGeoTransform = true;
                double const tileGt[6] = {gt[0] + col * t, 1.0, 0.0, gt[3] - row * double(t), 0.0, -1.0};
                std::copy(tileGt, tileGt + 6, tile.geoTransform);
                for (auto const& band : source.bands) {
                    std::vector<std::int32_t> part(std::size_t(t) * t);
                    for (unsigned y = 0; y < t; ++y)
                        std::copy_n(band.begin() + std::ptrdiff_t((row * t + y) * std::size_t(n) + col * t), t,
                                    part.begin() + std::ptrdiff_t(y * std::size_t(t)));
                    tile.bands.push_back(std::move(part));
                }
                coded.push_back(MrSidTest::encodeImage(tile, options));
            }
        std::vector<MrSidTest::MosaicTile> tiles(coded.size());
        for (std::size_t i = 0; i < coded.size(); ++i) {
            tiles[i].imageNumber = unsigned(i + 1);
            tiles[i].mg3 = &coded[i];
        }
        std::vector<std::uint8_t> const bytes = MrSidTest::mosaicFileBytes(tiles);
        std::ofstream(mosaic, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    VellBench::Session session;
    VellBench::PeerFiles files;
    std::string single;
    std::string mosaic;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void readWhole(benchmark::State& state, std::string const& path)
{
    MrSidFormatCodec const codec;
    Vell::FileSpecifier const spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
    for (auto _ : state) {
        MrSidReadFile file(codec, spec, nullptr);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
        if (!frame) {
            state.SkipWithError("the file does not open");
            return;
        }
        int height = 0, width = 0;
        frame->dimensions(height, width);
        if (width != int(side()) || height != int(side())) {
            state.SkipWithError("the file has another size");
            return;
        }
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        rows->beginReadingRows();
        Vell::DataBuffer row(rows->rowBytes());
        for (int r = rows->numRows(); r > 0; --r) {
            rows->getRow(&row);
            rows->incrementRowPointer();
        }
        benchmark::DoNotOptimize(row.dataPtr());
        rows->doneReadingRows();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side() * side() * 4);
}

void BM_CodecReadsTheMosaic(benchmark::State& state) { readWhole(state, fixture().mosaic); }
void BM_CodecReadsTheSingleFile(benchmark::State& state) { readWhole(state, fixture().single); }

} // namespace

BENCHMARK(BM_CodecReadsTheMosaic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CodecReadsTheSingleFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CodecReadsTheMosaic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CodecReadsTheSingleFile)->Unit(benchmark::kMillisecond)->Iterations(3);
