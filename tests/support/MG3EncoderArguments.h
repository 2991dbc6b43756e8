// The command line of mksid3, the MG3 test encoder: options to encoder settings.
#ifndef VELL_TESTS_SUPPORT_MG3ENCODERARGUMENTS_H
#define VELL_TESTS_SUPPORT_MG3ENCODERARGUMENTS_H

#include "MG3TestEncoder.h"

#include <string>
#include <vector>

namespace MrSidTest {

struct Mksid3Arguments {
    EncoderOptions options;
    // Without --levels: as many as the image allows, at most 5.
    bool defaultLevels = true;
    bool help = false;
    // The inputs are the tiles of a mosaic.
    bool mosaic = false;
    // The first input, every input, and the output.
    std::string input, output;
    std::vector<std::string> inputs;
    // Mosaic tiles (1 the first input) coded as generation-2 images embedded whole.
    std::vector<unsigned> mg2Tiles;
};

extern char const* const kMksid3Usage;

// Reads the arguments after the program name; throws std::invalid_argument naming the bad one.
Mksid3Arguments parseMksid3Arguments(std::vector<std::string> const& args);

// The default level count for an image: the most, up to 5, that leave the coarsest level's image
// at least 3 x 3, the least the decoder synthesises.
unsigned defaultLevels(unsigned width, unsigned height);

} // namespace MrSidTest

#endif
