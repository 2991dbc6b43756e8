// What the tiles of a codestream demand before any of them is decoded: the bytes their packets
// take at the least, and the code-blocks and precincts OpenJPEG lays out for a tile.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000TILEDEMANDS_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000TILEDEMANDS_H

#include "InternalFormats/JPEG2000/Jpeg2000Decoder.h"

#include <cstdint>
#include <vector>

namespace Jpeg2000 {

int const kMaxResolutions = 33;
// A tile-part header (SOT) and its data marker (SOD): the least a tile takes in a codestream.
std::uint64_t const kTilePartBytes = 14;

// What shapes the precincts and code-blocks of a tile-component: a COD or COC marker segment.
struct CodingStyle {
    int resolutions = 1;   // decomposition levels + 1
    int blockWidth = 6;    // log2 of the nominal code-block size
    int blockHeight = 6;
    std::uint8_t precinctWidth[kMaxResolutions] = {};   // log2, per resolution
    std::uint8_t precinctHeight[kMaxResolutions] = {};
};

// What the decoder read of a codestream's main header, for every tile: the components' sub-
// sampling, resolutions and code-block sizes, and the layers. OpenJPEG does not report the
// precinct sizes faithfully: those are read from the main header's COD and COC segments, and
// trusted only where their other fields agree with the decoder's.
struct MainCoding {
    struct Component {
        std::uint32_t dx = 1;
        std::uint32_t dy = 1;
        int resolutions = 1;
        int blockWidth = 6;
        int blockHeight = 6;
    };
    std::vector<Component> components;
    int layers = 1;
};

struct TileDemands {
    // The bytes a codestream holding every packet of every tile takes at the least: a tile-part
    // header and its data marker for each tile, and a byte for each packet of a precinct that
    // holds code-blocks (an empty packet's header is one byte; packed headers are bytes too).
    // Counting stops once this passes the limit it was measured against.
    std::uint64_t leastBytes = 0;
    // Code-blocks and precinct-bands of the tile that has the most of them: OpenJPEG lays out
    // every one of them (some 400 bytes each) to decode any area of the tile, however small.
    // Counting stops at the first tile past the limit.
    std::uint64_t largestTileBlocks = 0;
};

// Measures the tiles of the codestream at `start` of the file against `availableBytes` (what
// the file holds from there) and `tileBlocks`. The layout and the main coding are the decoder's
// reading of the main header. The main header and the tile-part headers are followed as
// OpenJPEG follows them; where they give a component more than one style, a tile counts the
// least bytes and the most blocks of any of them. A component whose main style cannot be told
// (none agrees with the decoder's) counts one packet a tile, and precincts and code-blocks as
// small as they can be. A progression order change may leave packets out, so a tile that has
// one (or whose codestream has one) counts a single packet for each of its components.
TileDemands measureTiles(InputFile const& file, long long start, Layout const& layout, MainCoding const& main,
                         std::uint64_t availableBytes, std::uint64_t tileBlocks);

} // namespace Jpeg2000

#endif
