// Stream measures shared by the DEM record classes.
#include "InternalFormats/DEM/DEMSupport.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/types.h>

// Measures what is left to read in a stream: fstat gives a regular file's size without moving the
// stream, while other streams are sought to their end and back.
long long DEMSupport::bytesRemaining(std::FILE* stream)
{
    if (stream == nullptr)
        return -1;
    off_t position = ftello(stream);
    if (position < 0)
        return -1;
    int descriptor = fileno(stream);
    struct stat status;
    if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        return std::max<long long>(0, static_cast<long long>(status.st_size) - position);
    if (fseeko(stream, 0, SEEK_END) != 0)
        return -1;
    off_t end = ftello(stream);
    // A failed return seek gives -1, since the position is then lost.
    if (fseeko(stream, position, SEEK_SET) != 0 || end < 0)
        return -1;
    return std::max<long long>(0, static_cast<long long>(end) - position);
}
