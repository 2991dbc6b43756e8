// A 4096 x 4096 RGB picture as a mosaic of 16 MG3 tiles of 1024 x 1024, each placed by its
// georeference, read whole through the MrSID codec (read file, frame, row iterator, one row
// buffer) beside the same picture as one MG3 file with the same coding: the mosaic's tile
// handling should cost little on top of the decode.
//
// Both files are made once per run by the tests' MG3 encoder (about a minute), in a directory in
// /dev/shm; MRSID_BENCH_SIDE sets another side (a multiple of 256).
#include "BenchSession.h"
#include "MrSidBenchFiles.h"
#include "PeerFiles.h"

#include "tests/support/MG3TestEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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
        MrSidTest::SourceImage source = VellBench::aerialPicture(n);
        source.hasGeoTransform = true;
        double const gt[6] = {500000.0, 1.0, 0.0, 4100000.0, 0.0, -1.0};
        std::copy(gt, gt + 6, source.geoTransform);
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

void BM_CodecReadsTheMosaic(benchmark::State& state) { VellBench::readWholeThroughCodec(state, fixture().mosaic, side()); }
void BM_CodecReadsTheSingleFile(benchmark::State& state) { VellBench::readWholeThroughCodec(state, fixture().single, side()); }

} // namespace

BENCHMARK(BM_CodecReadsTheMosaic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CodecReadsTheSingleFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CodecReadsTheMosaic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CodecReadsTheSingleFile)->Unit(benchmark::kMillisecond)->Iterations(3);
