// The writers' output file: written beside its name and renamed over it once whole.
#include "VellFormats/WriterOutput.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WriterOutput {

namespace {

[[noreturn]] void cannotCreate()
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Cannot create output file"),
                                         Vell::FormatCodecException::kInvalidParameter);
}

// Clean-up after a failure must not hide its reason.
class KeepErrno {
public:
    KeepErrno() : mSaved(errno) {}
    ~KeepErrno() { errno = mSaved; }
    KeepErrno(KeepErrno const&) = delete;
    KeepErrno& operator=(KeepErrno const&) = delete;

private:
    int mSaved;
};

// A name beside `target` that no one else is likely to pick; the exclusive create settles the rest.
std::string besideName(std::string const& target)
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 40) ^ counter.fetch_add(1, std::memory_order_relaxed) ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::size_t const slash = target.rfind('/');
    std::size_t const base = slash == std::string::npos ? 0 : slash + 1;
    std::string name = target.substr(0, base);
    name += '.';
    // Short enough that the whole stays within a file name's 255 bytes.
    name.append(target, base, std::min<std::size_t>(target.size() - base, 200));
    name += '.';
    for (int i = 0; i < 12; ++i, x >>= 4)
        name += "0123456789abcdef"[x & 15];
    name += ".tmp";
    return name;
}

// Opens a name that is not a regular file for writing in place; -1 (errno set) when it cannot be.
int openInPlace(std::string const& path)
{
    // Without a reader a FIFO would block the open, and later every write.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        KeepErrno keep;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

File::File(std::string const& path)
{
    if (!open(path))
        cannotCreate();
}

File::~File() { discard(); }

bool File::open(std::string const& path)
{
    discard();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat status {};
    bool const exists = ::stat(path.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        int const fd = openInPlace(path);
        if (fd < 0)
            return false;
        mFile = ::fdopen(fd, "wb");
        if (mFile == nullptr) {
            KeepErrno keep;
            ::close(fd);
            return false;
        }
        mTarget = path;
        return true;
    }

    std::string target = path;
    if (exists) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char* const resolved = ::realpath(path.c_str(), nullptr);
            if (resolved == nullptr)
                return false;
            target = resolved;
            std::free(resolved);
        }
        // A file the caller may not write is not replaced behind its back.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return false;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string temporary = besideName(target);
        int const fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        mFile = ::fdopen(fd, "w+b");
        if (mFile == nullptr) {
            KeepErrno keep;
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        mTarget = std::move(target);
        mTemporary = std::move(temporary);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool File::commit()
{
    if (mFile == nullptr) {
        errno = EBADF;
        return false;
    }
    std::FILE* const file = mFile;
    mFile = nullptr;
    // A write whose failure went unchecked still fails the output.
    bool const clean = std::ferror(file) == 0;
    bool const closed = std::fclose(file) == 0;
    if (closed && !clean)
        errno = EIO;
    bool written = closed && clean;
    if (written && !mTemporary.empty()) {
        written = ::rename(mTemporary.c_str(), mTarget.c_str()) == 0;
        if (written)
            mTemporary.clear();
    }
    discard();
    return written;
}

void File::discard()
{
    KeepErrno keep;
    if (mFile != nullptr) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    if (!mTemporary.empty()) {
        ::unlink(mTemporary.c_str());
        mTemporary.clear();
    }
    mTarget.clear();
}

} // namespace WriterOutput
