// Flat MrSID images of both generations at sizes the test encoders would take minutes to code,
// made with the encoders from small images whose coded data is the large image's.
#ifndef VELL_TESTS_INTERNALFORMATS_MRSID_MRSIDFLATFILES_H
#define VELL_TESTS_INTERNALFORMATS_MRSID_MRSIDFLATFILES_H

#include "MG2TestEncoder.h"
#include "MG3TestEncoder.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace MrSidFlat {

// A flat MG3 image of the size, one value a band, lossless. The integer lifting keeps a flat
// signal flat and puts nothing in its high bands, so the coarsest subband (index 0) holds the
// pixel's values and nothing else is coded: the encoder codes a small image whose subband 0 has
// the large one's size, and its planes become the large image's.
inline MrSidTest::EncodedImage mg3(unsigned width, unsigned height, std::vector<std::int32_t> const& pixel,
                                   unsigned colorTransform = 1, unsigned subblockSize = 512)
{
    auto coarsest = [](unsigned side, unsigned levels) { return ((side - 1) >> levels) + 1; };
    unsigned levels = 0;
    while (coarsest(width, levels) > 16 || coarsest(height, levels) > 16)
        ++levels;
    unsigned const smallLevels = levels < 3 ? levels : 3;
    MrSidTest::SourceImage source;
    source.width = coarsest(width, levels) << smallLevels;
    source.height = coarsest(height, levels) << smallLevels;
    for (std::int32_t const value : pixel)
        source.bands.emplace_back(std::size_t(source.width) * source.height, value);
    MrSidTest::EncoderOptions options;
    options.levels = smallLevels;
    options.subblockSize = subblockSize;
    options.colorTransform = colorTransform;
    MrSidTest::EncodedImage image = MrSidTest::encodeImage(source, options);
    for (std::size_t u = 1; u < image.planeset.size(); ++u)
        for (MrSidTest::CodedSubblock const& subblock : image.planeset[u].subblocks)
            for (MrSidTest::CodedPlane const& plane : subblock.planes)
                if (plane.present)
                    throw std::logic_error("a flat image with detail");
    image.width = width;
    image.height = height;
    image.levels = levels;
    image.options.levels = levels;
    image.planeset.resize(1);
    image.subbands.clear();
    image.coded.clear();
    return image;
}

// A flat generation-2 image presented at 2^magnify times the stored size through a virtual
// support with a negative scale offset, without dither; gray or RGB.
inline MG2Enc::Encoded mg2(int storedWidth, int storedHeight, std::vector<std::uint16_t> const& pixel, int magnify)
{
    MG2Enc::SourceImage source;
    source.width = storedWidth;
    source.height = storedHeight;
    source.bands = static_cast<int>(pixel.size());
    for (std::uint16_t const value : pixel)
        source.planes.emplace_back(std::size_t(storedWidth) * storedHeight, value);
    MG2Enc::Options options;
    options.dithered = false;
    options.keepPlanes = false;
    options.virtualSupport = true;
    options.support = MG2Enc::Rect(0, 0, (storedWidth << magnify) - 1, (storedHeight << magnify) - 1);
    options.virtualScale = -magnify;
    return MG2Enc::encode(source, options);
}

} // namespace MrSidFlat

#endif
