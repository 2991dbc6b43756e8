// libFuzzer target for generation-2 MrSID files through the front reader: sniffing, the MG2
// reader's metadata block, image description and password lock, then reads through the stage.
//
// Run:           scripts/fuzz.sh -t 600 mg2reader
//
// Input: a MrSID file, read through a memory stream. The length's low bits choose whether the
// password "Heron" is given, whether blocks are cached and whether the stream is kept open. Reads
// are of at most 48 x 48 pixels: the corner at full resolution, the whole image at the smallest
// magnification when it is that small, and a corner magnified twice.

#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace DororoDire;

namespace {

void readScene(MrSIDImageReader& reader, double mag, unsigned int limit)
{
    unsigned int width = 0;
    unsigned int height = 0;
    if (reader.getDimsAtMag(mag, width, height) != 0 || width == 0 || height == 0)
        return;
    if (mag < 1.0 && (width > limit || height > limit))
        return;
    LTIScene const scene(0, 0, std::min(width, limit), std::min(height, limit), mag);
    LTISceneBuffer buffer(reader.getPixelProps(), scene.getNumCols(), scene.getNumRows(), nullptr);
    reader.read(scene, buffer);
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
    MrSIDImageReader reader(&stream, nullptr, (size & 2) != 0 ? MRSID_MEMORY_USAGE_HIGH : MRSID_MEMORY_USAGE_DEFAULT,
                            (size & 4) != 0 ? MRSID_STREAM_USAGE_KEEPOPEN : MRSID_STREAM_USAGE_CREATE);
    if ((size & 1) != 0)
        reader.setPassword("Heron");
    if (reader.initialize() != 0)
        return 0;
    readScene(reader, 1.0, 48);
    readScene(reader, reader.getMinMagnification(), 48);
    readScene(reader, 2.0, 16);
    return 0;
}
