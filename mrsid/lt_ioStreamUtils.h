// Opening, copying, comparing, measuring, cloning and printing byte streams.
#ifndef DORORODIRE_LT_IOSTREAMUTILS_H
#define DORORODIRE_LT_IOSTREAMUTILS_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"

#include <cstdarg>

namespace DororoDire {

// Streams returned here are new and belong to the caller. Copies move blocks of 64 KiB.
class LTIOStreamUtils {
public:
    // Initialised and opened; null on any failure.
    static LTIOStreamInf* openFileStream(LTFileSpec const& file, char const* mode);
    static LTIOStreamInf* openFileStreamR(LTFileSpec const& file);
    static LTIOStreamInf* openFileStreamR(char const* path);
    static LTIOStreamInf* openFileStreamW(LTFileSpec const& file);
    static LTIOStreamInf* openFileStreamW(char const* path);
    static LTIOStreamInf* openFile64Stream(LTFileSpec const& file, char const* mode);
    static LTIOStreamInf* openFile64StreamR(LTFileSpec const& file);
    static LTIOStreamInf* openFile64StreamR(char const* path);
    static LTIOStreamInf* openFile64StreamW(LTFileSpec const& file);
    static LTIOStreamInf* openFile64StreamW(char const* path);
    // Closes and deletes the stream and sets the pointer to null; the close status, 0 for null.
    static LT_STATUS closeStream(LTIOStreamInf*& stream);
    // An open memory stream of 4,096 bytes growing by 1.6; null on failure.
    static LTIOStreamInf* openTempStream();

    // From the source's position to its end; 1 on a short write.
    static LT_STATUS copyStream(LTIOStreamInf& dst, LTIOStreamInf& src);
    // `count` bytes, fewer when the source ends first (not an error). A short read that is not
    // the end answers the source's last error, a short write the destination's.
    static LT_STATUS copyStream(LTIOStreamInf& dst, LTIOStreamInf& src, long long count);
    // 0 when both hold the same bytes, 1 when they differ or cannot be read; both positions are
    // restored.
    static LT_STATUS compareStreams(LTIOStreamInf& a, LTIOStreamInf& b);
    // All of `src` into a new file (mode "wb"); the source's position is restored.
    static LT_STATUS copyToFile(LTIOStreamInf& src, LTFileSpec const& file);
    // -1 on failure; the position is restored.
    static long long getEndPos(LTIOStreamInf& stream);
    // A closed stream is duplicated; an open one is duplicated, opened and moved to the same
    // position. Null on failure.
    static LTIOStreamInf* clone(LTIOStreamInf& stream);

    // Writes the formatted text without terminator: its length, 0 for an empty text, -1 for a
    // short write or a text of 32 MiB - 1 bytes or more.
    static int print(LTIOStreamInf& stream, char const* format, ...) __attribute__((format(printf, 2, 3)));
    static int vprint(LTIOStreamInf& stream, char const* format, va_list args)
        __attribute__((format(printf, 2, 0)));
};

} // namespace DororoDire

#endif
