// A byte stream over a stdio file whose seeks take 32-bit offsets.
#include "mrsid/lt_ioFileStream.h"

#include "mrsid/lt_fileUtils.h"
#include "mrsid/lt_utilException.h"

#include <cerrno>
#include <climits>

namespace DororoDire {

LTIOFileStream::LTIOFileStream() = default;
LTIOFileStream::~LTIOFileStream() = default;

bool LTIOFileStream::isEOF() { return mCore.file() != nullptr && std::feof(mCore.file()) != 0; }
bool LTIOFileStream::isOpen() { return mCore.file() != nullptr; }

LT_STATUS LTIOFileStream::open()
{
    if (mCore.file() != nullptr)
        return LT_STS_StreamAlreadyOpen;
    if (mCore.spec().n_str() == nullptr || mCore.mode() == nullptr)
        return LT_STS_StreamNoPathOrMode;
    errno = 0;
    FILE* file = LTFileUtils::open(mCore.spec(), mCore.mode());
    if (file == nullptr)
        return errno != 0 ? static_cast<LT_STATUS>(errno) : LT_STS_Failure;
    return mCore.admit(file, static_cast<LT_STATUS>(ESTALE));
}

LT_STATUS LTIOFileStream::close() { return mCore.close(); }

unsigned int LTIOFileStream::read(unsigned char* buffer, unsigned int count)
{
    FILE* file = mCore.file();
    if (file == nullptr || buffer == nullptr)
        return 0;
    mCore.transfer().begin(file, LTIOStdioTransfer::Read);
    return static_cast<unsigned int>(std::fread(buffer, 1, count, file));
}

unsigned int LTIOFileStream::write(unsigned char const* buffer, unsigned int count)
{
    FILE* file = mCore.file();
    if (file == nullptr || buffer == nullptr)
        return 0;
    mCore.transfer().begin(file, LTIOStdioTransfer::Write);
    return static_cast<unsigned int>(std::fwrite(buffer, 1, count, file));
}

LT_STATUS LTIOFileStream::seek(long long offset, LTIOSeekDir dir)
{
    int const origin = LTIOStdioTransfer::origin(dir);
    if (origin < 0)
        return LT_STS_Failure;
    if (offset < INT_MIN || offset > INT_MAX)
        return LT_STS_StreamBadArgument;
    FILE* file = mCore.file();
    if (file == nullptr)
        return LT_STS_Failure;
    mCore.transfer().seeked();
    return std::fseek(file, static_cast<long>(offset), origin) == 0 ? LT_STS_Success : LT_STS_Failure;
}

long long LTIOFileStream::tell()
{
    FILE* file = mCore.file();
    return file != nullptr ? static_cast<long long>(std::ftell(file)) : -1;
}

LTIOStreamInf* LTIOFileStream::duplicate()
{
    LTIOFileStream* copy = mCore.duplicateAs<LTIOFileStream>();
    if (copy != nullptr)
        copy->mCore.expectFileOf(mCore);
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
