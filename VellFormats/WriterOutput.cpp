// The writers' output file: written beside its name and renamed over it once whole and on the disk.
#include "VellFormats/WriterOutput.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>
#include <vector>

namespace WriterOutput {

namespace {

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

int placeFile(char const* from, char const* to, bool replace)
{
    if (replace)
        return ::rename(from, to);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // A file system without it: a new link refuses an existing name as well.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return -1;
    // Nor links (FAT): only a look just before can keep the name.
    struct stat status {};
    if (::lstat(to, &status) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

// The part of a path up to and with its last slash; empty for a bare name.
std::string directoryPart(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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
    std::string name = directoryPart(target);
    std::size_t const base = name.size();
    name += '.';
    // Short enough that the whole stays within a file name's 255 bytes.
    name.append(target, base, std::min<std::size_t>(target.size() - base, 200));
    name += '.';
    for (int i = 0; i < 12; ++i, x >>= 4)
        name += "0123456789abcdef"[x & 15];
    name += ".tmp";
    return name;
}

// The name that `path`'s symbolic links end at, which may not exist (a dangling link is written
// through); false, errno set, when the links cannot be followed.
bool followLinks(std::string const& path, std::string& target)
{
    std::string name = path;
    std::vector<char> link(PATH_MAX);
    // As many links as the kernel follows in one path.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0 && errno != ENOENT)
            return false;
        if (!S_ISLNK(status.st_mode)) {
            target = name;
            return true;
        }
        ssize_t const length = ::readlink(name.c_str(), link.data(), link.size());
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) == link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string const to(link.data(), static_cast<std::size_t>(length));
        name = !to.empty() && to[0] == '/' ? to : directoryPart(name) + to;
    }
    errno = ELOOP;
    return false;
}

// Whether a file of another owner may be renamed over: in a sticky directory only its owner,
// the directory's or root may remove it.
bool mayReplace(std::string const& target, struct stat const& old)
{
    std::string directory = directoryPart(target);
    if (directory.empty())
        directory = ".";
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || (status.st_mode & S_ISVTX) == 0)
        return true;
    uid_t const me = ::geteuid();
    return me == 0 || me == old.st_uid || me == status.st_uid;
}

void flushDirectory(std::string const& target)
{
    std::string directory = directoryPart(target);
    if (directory.empty())
        directory = ".";
    int const fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The file is in place already; some file systems cannot flush a directory.
    placingCalls().flush(fd);
    ::close(fd);
}

void ignoreFailure(int) {}

File* fileOf(void* cookie) { return static_cast<File*>(cookie); }

ssize_t readCookie(void* cookie, char* bytes, std::size_t count)
{
    long long const got = fileOf(cookie)->read(bytes, count);
    return got < 0 ? -1 : static_cast<ssize_t>(got);
}

// stdio takes a short count for a failure.
ssize_t writeCookie(void* cookie, char const* bytes, std::size_t count)
{
    return fileOf(cookie)->write(bytes, count) < 0 ? 0 : static_cast<ssize_t>(count);
}

int seekCookie(void* cookie, off64_t* position, int whence)
{
    long long const at = fileOf(cookie)->seek(*position, whence);
    if (at < 0)
        return -1;
    *position = at;
    return 0;
}

// The descriptor is the File's to close.
int closeCookie(void*) { return 0; }

} // namespace

PlacingCalls& placingCalls()
{
    static PlacingCalls calls{::fsync, placeFile};
    return calls;
}

File::File(std::string const& path)
{
    if (!open(path))
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(failure("Cannot create output file").c_str()),
                                             Vell::FormatCodecException::kInvalidParameter);
}

File::~File() { discard(); }

bool File::open(std::string const& path) { return start(path, true); }

bool File::create(std::string const& path) { return start(path, false); }

bool File::start(std::string const& path, bool replace)
{
    discard();
    mName = path;
    mError = 0;
    mReplace = replace;
    bool opened = false;
    if (path.empty())
        errno = ENOENT;
    else
        opened = replace ? openToReplace(path) : openNew(path);
    if (opened) {
        cookie_io_functions_t const functions{readCookie, writeCookie, seekCookie, closeCookie};
        mStream = ::fopencookie(this, "w+", functions);
        opened = mStream != nullptr;
    }
    if (!opened) {
        mError = errno;
        discard();
    }
    return opened;
}

bool File::openToReplace(std::string const& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return openInPlace(path, false);
    std::string target;
    if (!followLinks(path, target))
        return false;
    struct stat old {};
    if (::lstat(target.c_str(), &old) != 0)
        return errno == ENOENT && makeBeside(target, nullptr);
    if (!S_ISREG(old.st_mode))
        return openInPlace(target, false);
    // A file the caller may not write is not replaced behind its back.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    if (old.st_nlink == 1 && mayReplace(target, old) && makeBeside(target, &old))
        return true;
    return openInPlace(target, true);
}

bool File::openNew(std::string const& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && makeBeside(path, nullptr);
}

bool File::makeBeside(std::string const& target, struct stat const* old)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string temporary = besideName(target);
        // Private until it has the old file's owner and permissions.
        int const fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, old != nullptr ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (old != nullptr) {
            // Root gives any owner, others only groups of their own; what cannot be given stays
            // the writer's. The owner goes first: changing it clears set-ID bits.
            if (::fchown(fd, old->st_uid, old->st_gid) != 0)
                ignoreFailure(::fchown(fd, static_cast<uid_t>(-1), old->st_gid));
            // Should it fail, the file stays private rather than opened wider.
            ignoreFailure(::fchmod(fd, old->st_mode & 07777));
        }
        mDescriptor = fd;
        mTarget = target;
        mTemporary = std::move(temporary);
        mRegular = true;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool File::openInPlace(std::string const& path, bool regular)
{
    // Without a reader a FIFO would block the open, and later every write.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        KeepErrno keep;
        ::close(fd);
        return false;
    }
    mDescriptor = fd;
    mTarget = path;
    mRegular = regular;
    mEmptyFirst = regular;
    return true;
}

long long File::failed()
{
    if (mError == 0)
        mError = errno;
    return -1;
}

bool File::settle()
{
    if (mDescriptor < 0) {
        errno = EBADF;
        return false;
    }
    if (mEmptyFirst) {
        if (::ftruncate(mDescriptor, 0) != 0)
            return false;
        mEmptyFirst = false;
    }
    return true;
}

long long File::read(void* bytes, std::size_t count)
{
    if (!settle())
        return failed();
    ssize_t got;
    do
        got = ::read(mDescriptor, bytes, count);
    while (got < 0 && errno == EINTR);
    return got < 0 ? failed() : got;
}

long long File::write(void const* bytes, std::size_t count)
{
    if (!settle())
        return failed();
    auto const* from = static_cast<unsigned char const*>(bytes);
    std::size_t left = count;
    // A write stopped short (a file size limit, a full disk) tells why on the next.
    while (left > 0) {
        ssize_t const done = ::write(mDescriptor, from, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return failed();
        }
        from += done;
        left -= static_cast<std::size_t>(done);
    }
    return static_cast<long long>(count);
}

long long File::seek(long long offset, int whence)
{
    if (!settle())
        return failed();
    off_t const at = ::lseek(mDescriptor, static_cast<off_t>(offset), whence);
    return at < 0 ? failed() : static_cast<long long>(at);
}

long long File::size()
{
    struct stat status {};
    if (!settle() || ::fstat(mDescriptor, &status) != 0)
        return failed();
    return static_cast<long long>(status.st_size);
}

bool File::commit()
{
    if (mStream == nullptr) {
        errno = EBADF;
        return false;
    }
    // A write whose failure went unchecked still fails the output.
    bool written = std::fflush(mStream) == 0 && std::ferror(mStream) == 0;
    std::fclose(mStream);
    mStream = nullptr;
    if (!written && mError == 0)
        mError = EIO;
    PlacingCalls const& calls = placingCalls();
    if (written && !(settle() && (!mRegular || calls.flush(mDescriptor) == 0))) {
        written = false;
        failed();
    }
    int const fd = mDescriptor;
    mDescriptor = -1;
    if (::close(fd) != 0 && written) {
        written = false;
        failed();
    }
    if (written && !mTemporary.empty()) {
        written = calls.rename(mTemporary.c_str(), mTarget.c_str(), mReplace) == 0;
        if (written) {
            mTemporary.clear();
            flushDirectory(mTarget);
        } else {
            failed();
        }
    }
    discard();
    if (!written)
        errno = mError;
    return written;
}

void File::discard()
{
    KeepErrno keep;
    if (mStream != nullptr) {
        // What is still buffered goes nowhere.
        ::__fpurge(mStream);
        std::fclose(mStream);
        mStream = nullptr;
    }
    if (mDescriptor >= 0) {
        ::close(mDescriptor);
        mDescriptor = -1;
    }
    if (!mTemporary.empty()) {
        ::unlink(mTemporary.c_str());
        mTemporary.clear();
    }
    mTarget.clear();
    mRegular = false;
    mEmptyFirst = false;
}

std::string File::failure(char const* what) const
{
    std::string text = std::string(what) + " " + mName;
    if (mError != 0)
        text += std::string(": ") + std::strerror(mError);
    return text;
}

void File::raiseWriteFailure() const
{
    throw new Vell::FileIOException(Vell::AsciiStringBuffer(failure("Cannot write output file").c_str()),
                                    Vell::FileIOException::kWriteError);
}

void raiseIfFailed(File const* output)
{
    if (output != nullptr && output->error() != 0)
        output->raiseWriteFailure();
}

} // namespace WriterOutput
