// A seekable byte stream over a named file.
#include "VellFormats/FormatStreamIo.h"

#include "Vell/FileIdentity.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <sys/types.h>

// Reads or writes a named file through stdio, with a read buffer of its own on top. Opening by
// name sets mFile and then hands over to open(mode), which sets the mode that read, write and
// reset check. While reading, the stdio position runs ahead of the caller by mBuffered bytes, so a
// move must discard the buffer and logicalPosition must subtract it. close returns the object to
// its initial state, ready for another open.
FormatStreamIo::FormatStreamIo() : mFile(nullptr), mMode(kNotOpen), mBufferPosition(0), mBuffered(0), mBuffer() {}

FormatStreamIo::FormatStreamIo(Vell::FileSpecifier spec) : FormatStreamIo() { open(spec, false); }

FormatStreamIo::~FormatStreamIo() { close(); }

void FormatStreamIo::open(Vell::FileSpecifier spec, bool forWriting)
{
    // An open on a stream already in use is ignored without an exception; close must come first.
    if (mMode != kNotOpen || mFile != nullptr)
        return;
    std::string const path = Vell::singleByteText(spec.string());
    // "e": the descriptor is not inherited by programs the host starts.
    mFile = path.empty() ? nullptr : std::fopen(path.c_str(), forWriting ? "wbe" : "rbe");
    if (mFile == nullptr)
        throw new Vell::VELLException(Vell::AsciiStringBuffer("Bad File name. Cannot open file."));
    // mFile has to be set by now, because this overload takes a mode only when a file is held.
    open(forWriting ? kWrite : kRead);
}

bool FormatStreamIo::open(StreamMode mode)
{
    if (mMode == kNotOpen && mFile != nullptr && (mode == kRead || mode == kWrite)) {
        mMode = mode;
        // Declines when writing, which does no harm as a newly opened file is already at its
        // start.
        reset();
    }
    return mMode == mode && mFile != nullptr;
}

bool FormatStreamIo::read(int bytes, unsigned char* buffer, int& delivered)
{
    if (mMode != kRead || mFile == nullptr || bytes < 0 || (bytes > 0 && buffer == nullptr)) {
        delivered = -1;
        return false;
    }
    int handed = 0;
    while (handed < bytes) {
        // Buffered bytes go out before a refill. Reading 5000 bytes from the start of a long file
        // takes 4096, refills, takes 904 more and leaves 3192 buffered.
        if (mBuffered > 0) {
            int const take = std::min(mBuffered, bytes - handed);
            std::memcpy(buffer + handed, mBuffer + mBufferPosition, static_cast<std::size_t>(take));
            mBufferPosition += take;
            mBuffered -= take;
            handed += take;
            continue;
        }
        mBufferPosition = 0;
        mBuffered = static_cast<int>(std::fread(mBuffer, 1, kBufferBytes, mFile));
        if (mBuffered == 0)
            break;
    }
    // With 30 bytes left, a request for 100 answers false with 30, and the next one false with -1.
    delivered = handed > 0 || bytes == 0 ? handed : -1;
    return handed == bytes;
}

bool FormatStreamIo::write(int bytes, unsigned char const* buffer)
{
    if (mMode != kWrite || mFile == nullptr || bytes < 0 || (bytes > 0 && buffer == nullptr))
        return false;
    if (bytes == 0)
        return true;
    return std::fwrite(buffer, 1, static_cast<std::size_t>(bytes), mFile) == static_cast<std::size_t>(bytes);
}

bool FormatStreamIo::reset()
{
    if (mMode != kRead || mFile == nullptr || std::fseek(mFile, 0, SEEK_SET) != 0)
        return false;
    mBufferPosition = 0;
    mBuffered = 0;
    return true;
}

void FormatStreamIo::close()
{
    // The pointer is cleared after fclose, so a repeated close, or the destructor after it, does
    // not close twice.
    if (mFile != nullptr)
        std::fclose(mFile);
    mFile = nullptr;
    mMode = kNotOpen;
    mBufferPosition = 0;
    mBuffered = 0;
}

long long FormatStreamIo::logicalPosition() const
{
    if (mFile == nullptr)
        return -1;
    off_t const position = ftello(mFile);
    // After a first read of 10 bytes from a long file, ftello says 4096 and mBuffered is 4086,
    // giving 10.
    return position < 0 ? -1 : static_cast<long long>(position) - mBuffered;
}

int FormatStreamIo::seek(int offset, SeekBase base)
{
    if (mFile == nullptr)
        return -1;
    bool moved = false;
    if (base == kFromStart) {
        moved = fseeko(mFile, static_cast<off_t>(offset), SEEK_SET) == 0;
    } else if (base == kFromEnd) {
        moved = fseeko(mFile, static_cast<off_t>(offset), SEEK_END) == 0;
    } else if (base == kFromCurrent && offset != 0) {
        // The target is worked out from the caller's position, since SEEK_CUR would count from the
        // read-ahead one.
        long long const here = logicalPosition();
        long long const target = here + offset;
        moved = here >= 0 && target >= 0 && fseeko(mFile, static_cast<off_t>(target), SEEK_SET) == 0;
    }
    // Buffered bytes belong to the old position; kept after a move, they would be handed out as if
    // they came from the new one.
    if (moved) {
        mBufferPosition = 0;
        mBuffered = 0;
    }
    long long const position = logicalPosition();
    return position > INT_MAX ? -1 : static_cast<int>(position);
}
