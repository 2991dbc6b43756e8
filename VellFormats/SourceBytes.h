// How many bytes a codec's source still holds: the measure its readers hold a frame's claims to.
#ifndef VELLFORMATS_SOURCEBYTES_H
#define VELLFORMATS_SOURCEBYTES_H

#include <cstdio>

namespace Vell {
class DataStreamInterface;
}

namespace SourceBytes {

// The bytes from the file's position to its end; -1 when that cannot be told (not a regular file).
long long left(std::FILE* file);

// The same for a stream that can seek, which is left where it was; -1 for any other stream, or
// when it does not answer.
long long left(Vell::DataStreamInterface* stream);

} // namespace SourceBytes

#endif
