// How many bytes a codec's source still holds: the measure its readers hold a frame's claims to.
#ifndef VELLFORMATS_SOURCEBYTES_H
#define VELLFORMATS_SOURCEBYTES_H

#include <cstdio>

namespace Vell {
class DataStreamInterface;
}

namespace SourceBytes {

// Frames whose whole read is at most this many bytes of pixels, as the frame delivers them, are
// read whatever their source holds: a file cut short, or one that codes blank areas in no bytes,
// then costs at most this much. Larger claims must be borne out by what the source holds.
constexpr long long kLenientFrameBytes = 256LL << 20;

// The bytes from the file's position to its end; -1 when that cannot be told (not a regular file).
long long left(std::FILE* file);

// The same for a stream that can seek, which is left where it was; -1 for any other stream, or
// when it does not answer.
long long left(Vell::DataStreamInterface* stream);

} // namespace SourceBytes

#endif
