// libFuzzer target for generation-2 MrSID files: the header and block database, then decodes of
// a corner of the image at two scales.
//
// Run:           scripts/fuzz.sh -t 600 mg2
//
// Input: an MG2 file, read through a memory stream. The last byte also chooses the second scale
// (-1 ... levels), the length's low bits whether the image is dithered and whether blocks are
// cached. Each decode is of at most 48 x 48 samples from the image's corner, in strips of 16
// rows into 8-bit samples, or float for a length divisible by 4.

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace DororoDire;

namespace {

void decodeCorner(MG2DBInfo*& db, int scale, LTIDataType type)
{
    LTIGeomDim<int> const dims = db->getDimsAtScale(scale);
    if (dims.width <= 0 || dims.height <= 0)
        return;
    LTIGeomRect<int, true> const scene(0, 0, std::min(dims.width, 48) - 1, std::min(dims.height, 48) - 1);
    LTIGeomRect<int, true> stored;
    int storedScale = 0;
    if (db->getRealSupport(scene, scale, stored, storedScale) != 0 || storedScale < -128 || storedScale > 127)
        return;
    unsigned short const bands = static_cast<unsigned short>(db->getNumBands());
    LTIColorSpace const space = bands == 1   ? LTIColorSpace::Gray
                                : bands == 3 ? LTIColorSpace::RGB
                                : bands == 4 ? LTIColorSpace::FourColor
                                             : LTIColorSpace::Multiband;
    LTIPixel const pixel(space, bands, type);
    auto const cols = static_cast<unsigned int>(scene.x1 + 1);
    auto const rows = static_cast<unsigned int>(scene.y1 + 1);
    LTISceneBuffer buffer(pixel, cols, rows, nullptr);
    MG2Decoder decoder(db, nullptr);
    if (decoder.initialize() != 0 || decoder.begin(stored, static_cast<signed char>(storedScale), 16) != 0)
        return;
    LTIGeomRect<int, true> const clipped = decoder.getClippedScene();
    for (unsigned int k = 0; k < decoder.getNumStrips(); ++k) {
        LTIGeomRect<int, true> const strip = decoder.getStripRect(k);
        LTISceneBuffer window(buffer, 0, static_cast<unsigned int>(strip.y0 - clipped.y0), cols,
                              static_cast<unsigned int>(strip.y1 - strip.y0 + 1));
        if (decoder.decodeStrip(window) != 0)
            break;
    }
    decoder.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    LTIODynamicMemStream stream;
    if (stream.initialize(4096, 1.6f) != 0 || stream.open() != 0 ||
        stream.write(data, static_cast<unsigned int>(size)) != size || stream.close() != 0)
        return 0;
    MG2FileDBInfo file(&stream, nullptr, (size & 1) != 0, false, (size & 2) != 0);
    if (file.init() != 0)
        return 0;
    MG2DBInfo* db = &file;
    LTIDataType const type = size % 4 == 0 ? LTIDataType::Float32 : LTIDataType::Uint8;
    int const levels = static_cast<int>(file.getNumLevels());
    decodeCorner(db, levels, type);
    decodeCorner(db, data[size - 1] % (levels + 2) - 1, type);
    return 0;
}
