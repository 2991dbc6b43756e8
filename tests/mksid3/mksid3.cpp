// mksid3: encodes a GDAL-readable image as a generation-3 MrSID file for the decoder's tests.
// A test tool only: never installed, never linked into the library.
#include "MG3EncoderArguments.h"
#include "MG3MosaicFixtures.h"
#include "MG3TestEncoder.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Every input a tile placed by its own georeference; the tiles named by --mg2-tiles coded as
// generation-2 files and embedded whole.
void writeMosaic(MrSidTest::Mksid3Arguments const& a)
{
    using namespace MrSidTest;
    // All inputs are read and checked for a georeference before the first is encoded, so an
    // unplaceable tile stops the run early.
    std::vector<SourceImage> sources;
    for (std::string const& input : a.inputs) {
        sources.push_back(readGdalImage(input));
        if (!sources.back().hasGeoTransform)
            throw std::invalid_argument(input + " has no georeference to place it in a mosaic");
    }
    // Sized once, because tiles keep pointers to these elements: growing mg3 before
    // mosaicFileBytes has run would leave them dangling. The slots of generation-2 tiles stay
    // empty.
    std::vector<EncodedImage> mg3(sources.size());
    std::vector<MosaicTile> tiles(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        MosaicTile& tile = tiles[i];
        // Numbers count from 1 in input order and are what --mg2-tiles refers to: the third input
        // is tile 3 and is coded with seed + 2.
        tile.imageNumber = unsigned(i + 1);
        tile.hasGeoref = true;
        MosaicTest::tileGeoref(sources[i], tile.georef);
        // Default levels follow from each tile's own size, so tiles of one mosaic may differ in
        // them.
        unsigned const levels = a.defaultLevels ? defaultLevels(sources[i].width, sources[i].height) : a.options.levels;
        if (std::find(a.mg2Tiles.begin(), a.mg2Tiles.end(), tile.imageNumber) != a.mg2Tiles.end()) {
            if (sources[i].dataType != kUnsigned8 && sources[i].dataType != kUnsigned16)
                throw std::invalid_argument(a.inputs[i] + ": generation-2 tiles take unsigned samples");
            // These options start from the encoder's defaults; of the command line's options only
            // the levels and the seed are carried over. Levels are held to 1 to 4, so 0 becomes 1
            // and 6 becomes 4.
            MG2Enc::Options o;
            o.levels = int(std::max(1u, std::min(levels, 4u)));
            o.seed = a.options.seed + i;
            MG2Enc::Encoded const enc = MG2Enc::encode(MosaicTest::mg2Source(sources[i]), o);
            tile.mg2.assign(enc.bytes.begin(), enc.bytes.end());
        } else {
            // A copy for this tile, so its levels and seed do not leak into the next one.
            EncoderOptions o = a.options;
            o.levels = levels;
            o.seed = a.options.seed + i;
            mg3[i] = encodeImage(sources[i], o);
            tile.mg3 = &mg3[i];
        }
    }
    // The mosaic is assembled in memory before the output is opened, so an exception here leaves
    // an existing file untouched.
    std::vector<std::uint8_t> const bytes = mosaicFileBytes(tiles);
    std::FILE* f = std::fopen(a.output.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closes the file even after a short write, and counts a failed close as a failed write.
    if (f != nullptr)
        ok = std::fclose(f) == 0 && ok;
    if (!ok)
        throw std::runtime_error("cannot write " + a.output);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace MrSidTest;
    try {
        Mksid3Arguments a = parseMksid3Arguments(std::vector<std::string>(argv + 1, argv + argc));
        if (a.help) {
            std::fputs(kMksid3Usage, stdout);
            return 0;
        }
        if (a.mosaic) {
            writeMosaic(a);
            return 0;
        }
        SourceImage const source = readGdalImage(a.input);
        // Possible only after reading, as the default depends on the image's size.
        if (a.defaultLevels)
            a.options.levels = defaultLevels(source.width, source.height);
        EncodedImage const image = encodeImage(source, a.options);
        // The coefficients must come back through the inverse model before anything is written.
        std::vector<Band> const back = expectedDecode(image, 0);
        // Exact equality is demanded only when lastPlane is 31. For other values the inverse model
        // still runs and may throw, but its samples are not compared.
        if (a.options.lastPlane == 31)
            for (std::size_t b = 0; b < back.size(); ++b)
                if (back[b].values != source.bands[b])
                    throw std::logic_error("band " + std::to_string(b) + " does not round-trip");
        writeSidFile(image, a.output);
        return 0;
    } catch (std::invalid_argument const& e) {
        // This handler has to precede the one for std::exception, its base class, or bad arguments
        // would lose the usage text and status 2. The logic_error of a failed round trip is no
        // invalid_argument and ends with status 1.
        std::fprintf(stderr, "mksid3: %s\n%s", e.what(), kMksid3Usage);
        return 2;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "mksid3: %s\n", e.what());
        return 1;
    }
}
