// libFuzzer target for MrSID files of both generations and MG3 mosaics through the front reader:
// sniffing, the generation readers, the composite reader with its tiles, image list and tile
// records, then reads through the stage.
//
// Build (clang): CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF
//                cmake --build build-fuzz --target mrsid_fuzz
// Run:           build-fuzz/tests/fuzz/mrsid_fuzz -max_total_time=600 /tmp/mrsid-corpus tests/fuzz/corpus/mrsid
//
// Input: a MrSID file, read through a memory stream, with the password "pw" registered so that
// locked images decode. The length's low bits choose the memory usage and whether the stream is
// kept open. Reads are of at most 64 x 64 pixels: the corner at full resolution, the whole image
// at the smallest magnification when it is that small, and a window across the middle.

#include "mrsid/MG3CompositeImageReader.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace DororoDire;

namespace {

unsigned int const kLimit = 64;

void readScene(MrSIDImageReader& reader, double x, double y, double mag)
{
    unsigned int width = 0;
    unsigned int height = 0;
    if (reader.getDimsAtMag(mag, width, height) != 0 || width == 0 || height == 0)
        return;
    if (mag < 1.0 && (width > kLimit || height > kLimit))
        return;
    x = std::max(0.0, std::min(x, double(width - 1)));
    y = std::max(0.0, std::min(y, double(height - 1)));
    LTIScene const scene(x, y, std::min(width - unsigned(x), kLimit), std::min(height - unsigned(y), kLimit), mag);
    LTISceneBuffer buffer(reader.getPixelProps(), scene.getNumCols(), scene.getNumRows(), nullptr);
    reader.read(scene, buffer);
}

// The composite's records agree with its tiles.
void checkComposite(MG3CompositeImageReader& composite)
{
    MG3CompositeImageReader::CompositeImageInfo* tiles = nullptr;
    unsigned int count = 0;
    if (composite.getTileInfo(tiles, count) != 0 || count != composite.getNumTiles())
        std::abort();
    std::unique_ptr<MG3CompositeImageReader::CompositeImageInfo[]> own(tiles);
    for (unsigned int i = 0; i < count; ++i)
        if (tiles[i].tileType != 1 && tiles[i].tileType != 2)
            std::abort();
    if (composite.getMinBlockSize() > composite.getMaxBlockSize())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    LTIODynamicMemStream stream;
    if (stream.initialize(4096, 1.6f) != 0 || stream.open() != 0 ||
        stream.write(data, static_cast<unsigned int>(size)) != size || stream.seek(0, LTIO_SEEK_DIR_BEG) != 0)
        return 0;
    MrSIDImageReader reader(&stream, nullptr, (size & 2) != 0 ? MRSID_MEMORY_USAGE_LOW : MRSID_MEMORY_USAGE_DEFAULT,
                            (size & 4) != 0 ? MRSID_STREAM_USAGE_KEEPOPEN : MRSID_STREAM_USAGE_CREATE);
    reader.setPassword("pw");
    if (reader.initialize() != 0)
        return 0;
    if (auto* composite = dynamic_cast<MG3CompositeImageReader*>(reader.getMG3CompositeReader()))
        checkComposite(*composite);
    readScene(reader, 0, 0, 1.0);
    readScene(reader, 0, 0, reader.getMinMagnification());
    readScene(reader, reader.getWidth() / 2.0 - 32, reader.getHeight() / 2.0 - 32, 1.0);
    return 0;
}
