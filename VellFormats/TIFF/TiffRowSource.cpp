#include "VellFormats/TIFF/TiffRowSource.h"

#include "Vell/FormatCodecExceptions.h"

#include <cstdio>

std::unique_ptr<unsigned char[]> TiffRowSource::allocate(std::uint64_t count, std::uint64_t bytesEach,
                                                         char const* who)
{
    if (count != 0 && bytesEach > kMaxBufferBytes / count) {
        char message[200];
        std::snprintf(message, sizeof message, "%s: a buffer of %llu x %llu bytes is too large", who,
                      static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytesEach));
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                             Vell::FormatCodecException::kCorruptImageFile);
    }
    std::uint64_t const bytes = count * bytesEach;
    return std::unique_ptr<unsigned char[]>(new unsigned char[bytes > 0 ? bytes : 1]);
}
