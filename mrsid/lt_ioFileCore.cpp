// The state both stdio file streams keep: the FILE*, its path, mode and id, and the last transfer.
#include "mrsid/lt_ioFileCore.h"

#include "mrsid/lt_url.h"
#include "mrsid/lt_utilException.h"

#include <cstring>
#include <new>
#include <string>

namespace DororoDire {

namespace {

char* copyOf(char const* s)
{
    std::size_t const size = std::strlen(s) + 1;
    char* copy = new (std::nothrow) char[size];
    if (copy != nullptr)
        std::memcpy(copy, s, size);
    return copy;
}

} // namespace

LTIOFileCore::LTIOFileCore()
    : mFile(nullptr), mMode(nullptr), mID(nullptr)
{
}

LTIOFileCore::~LTIOFileCore() { cleanup(); }

LT_STATUS LTIOFileCore::initialize(LTFileSpec const& spec, char const* mode)
{
    if (spec.n_str() == nullptr || mode == nullptr)
        return LT_STS_StreamBadArgument;
    cleanup();
    mOpened = SideFile::FileStamp();
    try {
        mSpec = spec;
        std::string id = spec.absolute() ? std::string("file://") + spec.n_str() : std::string(spec.n_str());
        URLUtils::normalizeSlashes(id);
        mMode = copyOf(mode);
        mID = copyOf(id.c_str());
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    if (mMode == nullptr || mID == nullptr)
        return LT_STS_OutOfMemory;
    return LT_STS_Success;
}

void LTIOFileCore::cleanup()
{
    close();
    delete[] mMode;
    delete[] mID;
    mMode = nullptr;
    mID = nullptr;
}

LT_STATUS LTIOFileCore::admit(FILE* file, LT_STATUS changed)
{
    // Only "r" and "rb" read without writing.
    bool const readOnly = mMode != nullptr && mMode[0] == 'r' && std::strchr(mMode, '+') == nullptr;
    if (readOnly) {
        SideFile::FileStamp const now = SideFile::stampOf(::fileno(file));
        if (mOpened.size >= 0 && !mOpened.isAsOpened(now)) {
            std::fclose(file);
            return changed;
        }
        mOpened = now;
    }
    mFile = file;
    mTransfer.seeked();
    return LT_STS_Success;
}

LT_STATUS LTIOFileCore::close()
{
    if (mFile == nullptr)
        return LT_STS_Success;
    FILE* file = mFile;
    mFile = nullptr;
    mTransfer.seeked();
    return std::fclose(file) == 0 ? LT_STS_Success : LT_STS_Failure;
}

} // namespace DororoDire
