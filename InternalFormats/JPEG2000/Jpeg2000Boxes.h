// Recognises JPEG 2000 files and walks the boxes of a JP2 file for what the decoder does not
// report: palette and channel boxes, and the GeoJP2 box.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000BOXES_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000BOXES_H

#include <cstddef>
#include <string>
#include <vector>

namespace Jpeg2000Boxes {

enum Kind {
    kNotJpeg2000 = 0,
    kJp2File = 1,    // starts with the JP2 signature box
    kCodestream = 2  // a bare codestream: SOC then SIZ
};

// Bytes that must be read to tell the kind.
std::size_t const kSignatureBytes = 12;

Kind sniff(unsigned char const* bytes, std::size_t count);
// The kind of a regular file; kNotJpeg2000 when it cannot be read.
Kind sniffFile(std::string const& path);

struct Jp2Facts {
    // Channels the palette and component-mapping boxes produce; 0 when the file has no palette
    // (a palette without a mapping box is not applied).
    int paletteChannels = 0;
    // A palette, mapping or channel-definition box: the decoder rewrites the components.
    bool channelBoxes = false;
    // Where the contiguous codestream box's contents start; 0 when there is none.
    long long codestreamOffset = 0;
    // The TIFF bytes of the first top-level GeoJP2 box.
    bool hasGeoTiff = false;
    std::vector<unsigned char> geoTiff;
};

// Walks the top-level boxes of the JP2 file open at `fd`, `size` bytes long. False when a box
// length is impossible (shorter than its header); a box running past the end is cut there.
bool readJp2Facts(int fd, long long size, Jp2Facts& facts);

} // namespace Jpeg2000Boxes

#endif
