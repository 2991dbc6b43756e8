// A byte stream over a file whose seeks take 32-bit offsets.
#include "mrsid/lt_ioFileStream.h"

#include "mrsid/lt_utilException.h"

#include <climits>

namespace DororoDire {

// Passes its calls to an LTIOFileCore, adding a 32-bit limit on seek offsets, path and mode
// conversions, and access to the stdio FILE* of a writing stream. Unlike the core's `whole`
// transfers, reads and writes here report the bytes moved before an error. Initialise first, then
// open; the stdio calls have an effect only between open and close of a writing stream.
LTIOFileStream::LTIOFileStream() = default;
LTIOFileStream::~LTIOFileStream() = default;

bool LTIOFileStream::isEOF() { return mCore.isEOF(); }
bool LTIOFileStream::isOpen() { return mCore.isOpen(); }
// Success, as 0, asks the core for the system's errno instead of a fixed status.
LT_STATUS LTIOFileStream::open() { return mCore.open(LT_STS_Success); }
LT_STATUS LTIOFileStream::close() { return mCore.close(); }

unsigned int LTIOFileStream::read(unsigned char* buffer, unsigned int count) { return mCore.read(buffer, count, false); }

unsigned int LTIOFileStream::write(unsigned char const* buffer, unsigned int count)
{
    return mCore.write(buffer, count, false);
}

LT_STATUS LTIOFileStream::seek(long long offset, LTIOSeekDir dir)
{
    if (LTIOStdioTransfer::origin(dir) < 0)
        return LT_STS_Failure;
    // Limits the offset, not the position: 3000000000 is refused, yet two seeks of 2000000000 from
    // the current place can reach 4000000000.
    if (offset < INT_MIN || offset > INT_MAX)
        return LT_STS_StreamBadArgument;
    return mCore.seek(offset, dir);
}

long long LTIOFileStream::tell() { return mCore.tell(); }

LTIOStreamInf* LTIOFileStream::duplicate()
{
    LTIOFileStream* copy = mCore.duplicateAs<LTIOFileStream>();
    // Without this the copy would open the path again by name.
    if (copy != nullptr)
        copy->mCore.shareFileOf(mCore);
    return copy;
}

LT_STATUS LTIOFileStream::getLastError() { return LT_STS_Failure; }
char const* LTIOFileStream::getID() { return mCore.id(); }

LT_STATUS LTIOFileStream::initialize(LTFileSpec const& file, char const* mode) { return mCore.initialize(file, mode); }

LT_STATUS LTIOFileStream::initialize(char const* path, char const* mode)
{
    return LTIOFileCore::initializeFromPath(*this, path, mode);
}

LT_STATUS LTIOFileStream::initializeUTF8(char const* path, char const* mode)
{
    if (path == nullptr || mode == nullptr)
        return LT_STS_StreamBadArgument;
    try {
        LTFileSpec spec;
        spec.setUTF8(path);
        return initialize(spec, mode);
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS LTIOFileStream::initializeUTF16(wchar_t const* path, wchar_t const* mode)
{
    if (path == nullptr || mode == nullptr)
        return LT_STS_StreamBadArgument;
    try {
        // The mode goes through a file specification to become narrow characters; the named local
        // keeps it alive during the initialize call.
        LTFileSpec const narrowMode(mode);
        return initialize(LTFileSpec(path), narrowMode.n_str());
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

int LTIOFileStream::stdio_setvbuf(unsigned char* buffer, unsigned int mode, unsigned int size)
{
    FILE* file = mCore.file();
    if (file == nullptr)
        return -1;
    // C requires setvbuf after opening and before any other operation on the file. A buffer
    // supplied by the caller must outlast the open FILE*.
    return std::setvbuf(file, reinterpret_cast<char*>(buffer), static_cast<int>(mode), size);
}

int LTIOFileStream::stdio_ferror()
{
    FILE* file = mCore.file();
    return file != nullptr ? std::ferror(file) : 0;
}

void LTIOFileStream::stdio_clearerr()
{
    if (FILE* file = mCore.file())
        std::clearerr(file);
}

} // namespace DororoDire
