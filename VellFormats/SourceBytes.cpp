// How many bytes a codec's source still holds.
#include "VellFormats/SourceBytes.h"

#include "Vell/DataStreamInterface.h"

#include <sys/stat.h>

namespace SourceBytes {

// Measures what remains between a source's current position and its end, from the recorded size
// for a regular file or by seeking for a stream. Both overloads answer -1 when they cannot tell.
long long left(std::FILE* file)
{
    struct stat info {};
    if (file == nullptr || ::fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    off_t const position = ftello(file);
    if (position < 0 || position > info.st_size)
        return -1;
    return static_cast<long long>(info.st_size - position);
}

long long left(Vell::DataStreamInterface* stream)
{
    auto* seekable = dynamic_cast<Vell::SeekableDataStreamInterface*>(stream);
    if (seekable == nullptr)
        return -1;
    using Seekable = Vell::SeekableDataStreamInterface;
    int const position = seekable->seek(0, Seekable::kFromCurrent);
    if (position < 0)
        return -1;
    int const end = seekable->seek(0, Seekable::kFromEnd);
    // The seek back runs before the end is judged, so the stream returns to its position even when
    // the end seek answered a negative.
    if (seekable->seek(position, Seekable::kFromStart) != position || end < position)
        return -1;
    return end - position;
}

} // namespace SourceBytes
