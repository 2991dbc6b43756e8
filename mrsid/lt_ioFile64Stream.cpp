// A byte stream over a stdio file with 64-bit offsets, for files too large for 32-bit seeks.
#include "mrsid/lt_ioFile64Stream.h"

#include <cstdio>

namespace DororoDire {

LTIOFile64Stream::LTIOFile64Stream() = default;
LTIOFile64Stream::~LTIOFile64Stream() = default;

bool LTIOFile64Stream::isEOF() { return mCore.file() != nullptr && std::feof(mCore.file()) != 0; }
bool LTIOFile64Stream::isOpen() { return mCore.file() != nullptr; }

LT_STATUS LTIOFile64Stream::open()
{
    if (mCore.file() != nullptr)
        return LT_STS_StreamAlreadyOpen;
    if (mCore.spec().n_str() == nullptr || mCore.mode() == nullptr)
        return LT_STS_StreamNoPathOrMode;
    FILE* file = ::fopen64(mCore.spec().n_str(), mCore.mode());
    if (file == nullptr)
        return LT_STS_Failure;
    return mCore.admit(file, LT_STS_Failure);
}

LT_STATUS LTIOFile64Stream::close() { return mCore.close(); }

unsigned int LTIOFile64Stream::read(unsigned char* buffer, unsigned int count)
{
    FILE* file = mCore.file();
    if (file == nullptr || buffer == nullptr)
        return 0;
    mCore.transfer().begin(file, LTIOStdioTransfer::Read);
    std::size_t const n = std::fread(buffer, 1, count, file);
    if (n < count && !std::feof(file) && std::ferror(file))
        return 0;
    return static_cast<unsigned int>(n);
}

unsigned int LTIOFile64Stream::write(unsigned char const* buffer, unsigned int count)
{
    FILE* file = mCore.file();
    if (file == nullptr || buffer == nullptr)
        return 0;
    mCore.transfer().begin(file, LTIOStdioTransfer::Write);
    std::size_t const n = std::fwrite(buffer, 1, count, file);
    if (n < count && std::ferror(file))
        return 0;
    return static_cast<unsigned int>(n);
}

LT_STATUS LTIOFile64Stream::seek(long long offset, LTIOSeekDir dir)
{
    int const origin = LTIOStdioTransfer::origin(dir);
    FILE* file = mCore.file();
    if (origin < 0 || file == nullptr)
        return LT_STS_Failure;
    mCore.transfer().seeked();
    return ::fseeko64(file, static_cast<off64_t>(offset), origin) == 0 ? LT_STS_Success : LT_STS_Failure;
}

long long LTIOFile64Stream::tell()
{
    FILE* file = mCore.file();
    if (file == nullptr)
        return -1;
    off64_t const at = ::ftello64(file);
    return at < 0 ? -1 : static_cast<long long>(at);
}

LTIOStreamInf* LTIOFile64Stream::duplicate()
{
    LTIOFile64Stream* copy = mCore.duplicateAs<LTIOFile64Stream>();
    if (copy != nullptr)
        copy->mCore.expectFileOf(mCore);
    return copy;
}

LT_STATUS LTIOFile64Stream::getLastError() { return LT_STS_Failure; }
char const* LTIOFile64Stream::getID() { return mCore.id(); }

LT_STATUS LTIOFile64Stream::initialize(LTFileSpec const& file, char const* mode) { return mCore.initialize(file, mode); }

LT_STATUS LTIOFile64Stream::initialize(char const* path, char const* mode)
{
    return LTIOFileCore::initializeFromPath(*this, path, mode);
}

} // namespace DororoDire
