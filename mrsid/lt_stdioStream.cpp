// A byte stream over a caller's open FILE*, which it never closes.
#include "mrsid/lt_stdioStream.h"

#include <climits>
#include <new>

namespace DororoDire {

// Passes stream calls on to the FILE* that initialize stores; without one the stream counts as
// closed and transfers move 0 bytes. mTransfer is told of each read, write and seek before it
// happens, because C requires a repositioning or a flush between writing and reading on one FILE.
// A new method that moves bytes or the position has to report there too.
LTSTDIOStream::LTSTDIOStream()
    : mFile(nullptr)
{
}

LTSTDIOStream::~LTSTDIOStream() = default;

LT_STATUS LTSTDIOStream::initialize(FILE* file)
{
    mFile = file;
    mTransfer.seeked();
    return file != nullptr ? LT_STS_Success : LT_STS_Failure;
}

// feof turns true only after a read has run into the end, so a file positioned exactly at its end
// still answers false.
bool LTSTDIOStream::isEOF() { return mFile != nullptr && std::feof(mFile) != 0; }
bool LTSTDIOStream::isOpen() { return mFile != nullptr; }
LT_STATUS LTSTDIOStream::open() { return mFile != nullptr ? LT_STS_Success : LT_STS_Failure; }
LT_STATUS LTSTDIOStream::close() { return LT_STS_Success; }

unsigned int LTSTDIOStream::read(unsigned char* buffer, unsigned int count)
{
    if (mFile == nullptr || buffer == nullptr)
        return 0;
    mTransfer.begin(mFile, LTIOStdioTransfer::Read);
    return static_cast<unsigned int>(std::fread(buffer, 1, count, mFile));
}

unsigned int LTSTDIOStream::write(unsigned char const* buffer, unsigned int count)
{
    if (mFile == nullptr || buffer == nullptr)
        return 0;
    mTransfer.begin(mFile, LTIOStdioTransfer::Write);
    return static_cast<unsigned int>(std::fwrite(buffer, 1, count, mFile));
}

LT_STATUS LTSTDIOStream::seek(long long offset, LTIOSeekDir dir)
{
    int const origin = LTIOStdioTransfer::origin(dir);
    // The int range fits even a 32-bit long, so the cast for fseek loses nothing.
    if (origin < 0 || offset < INT_MIN || offset > INT_MAX || mFile == nullptr)
        return LT_STS_Failure;
    mTransfer.seeked();
    return std::fseek(mFile, static_cast<long>(offset), origin) == 0 ? LT_STS_Success : LT_STS_Failure;
}

long long LTSTDIOStream::tell() { return mFile != nullptr ? static_cast<long long>(std::ftell(mFile)) : -1; }

LTIOStreamInf* LTSTDIOStream::duplicate()
{
    auto* copy = new (std::nothrow) LTSTDIOStream;
    // The copy shares the FILE* and therefore its position: reading through one stream moves the
    // other.
    if (copy != nullptr)
        copy->initialize(mFile);
    return copy;
}

LT_STATUS LTSTDIOStream::getLastError()
{
    return mFile != nullptr ? static_cast<LT_STATUS>(std::ferror(mFile)) : LT_STS_Failure;
}

char const* LTSTDIOStream::getID() { return "lt_stdiostream:"; }

int LTSTDIOStream::stdio_fflush() { return mFile != nullptr ? std::fflush(mFile) : -1; }
int LTSTDIOStream::stdio_ferror() { return mFile != nullptr ? std::ferror(mFile) : 0; }

void LTSTDIOStream::stdio_clearerr()
{
    if (mFile != nullptr)
        std::clearerr(mFile);
}

} // namespace DororoDire
