// The writers' output file: written beside its name and renamed over it once whole, or copied into
// it once whole where the old file cannot be replaced.
#include "VellFormats/WriterOutput.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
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

// A directory that takes no new file; a full one (ENOSPC, EDQUOT) is not among them.
bool refusesNewFiles(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The part of a path up to and with its last slash; empty for a bare name.
std::string directoryPart(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string directoryOf(std::string const& path)
{
    std::string directory = directoryPart(path);
    return directory.empty() ? std::string(".") : directory;
}

// The working directory, with a slash at its end, that the relative name `path` is taken in; empty
// where no whole name the writer can reach could be made of the two (a directory too deep for
// getcwd, a name past PATH_MAX then, or a directory below one the writer may not search, which
// getcwd names all the same), which leaves the name relative, as it was given.
std::string workingDirectoryFor(std::string const& path)
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return std::string();
    std::string directory = buffer;
    if (directory.back() != '/')
        directory += '/';
    if (directory.size() + path.size() >= PATH_MAX ||
        ::faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) != 0)
        return std::string();
    return directory;
}

char otherCase(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

// Whether the last parts of two names differ in letter case only, and in something.
bool differInCaseOnly(std::string const& a, std::size_t inA, std::string const& b, std::size_t inB)
{
    if (a.size() - inA != b.size() - inB)
        return false;
    bool differ = false;
    for (std::size_t i = 0; inA + i < a.size(); ++i) {
        char const x = a[inA + i];
        char const y = b[inB + i];
        if (x != y && otherCase(x) != y)
            return false;
        differ = differ || x != y;
    }
    return differ;
}

// Whether the directory of `probe`, a file of the writer's there, folds letter case (exFAT, vfat,
// a casefolded ext4, an SMB share): its name with every letter's case turned finds a file.
bool foldsCase(std::string const& probe)
{
    if (probe.empty())
        return false;
    std::string other = probe;
    for (std::size_t i = directoryPart(probe).size(); i < other.size(); ++i)
        other[i] = otherCase(other[i]);
    struct stat status {};
    return other != probe && ::lstat(other.c_str(), &status) == 0;
}

// Whether two names name one entry: the same last part in one directory, or last parts that differ
// in case only in a directory that folds case, which `probe` (a file of the writer's beside them,
// or empty) tells. The directories are looked at only where their names differ.
bool sameEntry(std::string const& a, std::string const& b, std::string const& probe)
{
    std::size_t const inA = directoryPart(a).size();
    std::size_t const inB = directoryPart(b).size();
    bool const lastPartsDiffer = a.compare(inA, std::string::npos, b, inB, std::string::npos) != 0;
    if (lastPartsDiffer && !differInCaseOnly(a, inA, b, inB))
        return false;
    std::string const directoryA = directoryOf(a);
    std::string const directoryB = directoryOf(b);
    if (directoryA != directoryB) {
        struct stat one {};
        struct stat other {};
        if (::stat(directoryA.c_str(), &one) != 0 || ::stat(directoryB.c_str(), &other) != 0 ||
            one.st_dev != other.st_dev || one.st_ino != other.st_ino)
            return false;
    }
    return !lastPartsDiffer || foldsCase(probe);
}

// What a parked file's reopening finds under its hidden name when that is not the file written.
char const* const kReplacedMeanwhile = "another file has taken the place of the file written";

// A name beside `target` that no one else is likely to pick; the exclusive create settles the rest.
std::string besideName(std::string const& target)
{
    static std::atomic<std::uint64_t> counter{0};
    // Asked once: a forked child that keeps its parent's is still told apart by the clock, and the
    // exclusive create settles the rest.
    static std::uint64_t const process = static_cast<std::uint64_t>(::getpid());
    std::uint64_t x = (process << 40) ^ counter.fetch_add(1, std::memory_order_relaxed) ^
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

// Makes a file under a fresh name beside `target` with `mode`; its descriptor and name, or -1
// with errno.
int createBeside(std::string const& target, mode_t mode, std::string& name)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        name = besideName(target);
        int const fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// A file without a name in `directory`, for content no one else is to see; -1 with errno.
int createUnnamed(std::string const& directory, std::string const& target)
{
    int const fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a named one, unnamed at once.
    std::string name;
    int const named = createBeside(directory + "/" + target.substr(directoryPart(target).size()), 0600, name);
    if (named >= 0)
        ::unlink(name.c_str());
    return named;
}

// The temporary directory: $TMPDIR when it names a directory, else /tmp.
std::string temporaryDirectory()
{
    char const* const variable = std::getenv("TMPDIR");
    struct stat status {};
    if (variable != nullptr && *variable != '\0' && ::stat(variable, &status) == 0 && S_ISDIR(status.st_mode))
        return variable;
    return "/tmp";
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
bool mayReplace(std::string const& directory, struct stat const& old)
{
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || (status.st_mode & S_ISVTX) == 0)
        return true;
    uid_t const me = ::geteuid();
    return me == 0 || me == old.st_uid || me == status.st_uid;
}

// Fills `bytes` with what `get(buffer, size)` answers, sized as it asks (the xattr calls); an
// empty list where the file system keeps no attributes. False, errno set, on any other failure.
template <class Get>
bool readSized(std::vector<char>& bytes, Get get)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t const needed = get(nullptr, 0);
        if (needed < 0) {
            bytes.clear();
            return errno == ENOTSUP;
        }
        bytes.resize(static_cast<std::size_t>(needed));
        if (needed == 0)
            return true;
        ssize_t const got = get(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return true;
        }
        // Grown since it was sized.
        if (errno != ERANGE)
            return false;
    }
    errno = ERANGE;
    return false;
}

bool listHas(std::vector<char> const& names, char const* name)
{
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
        if (std::strcmp(names.data() + at, name) == 0)
            return true;
    return false;
}

// Gives the file `fd` every extended attribute of `from` (its ACL included) and drops those it
// took from its directory that `from` has not (a default ACL's); false, errno set, when one
// cannot be read or given. Sets `changed` when `fd` had to change.
bool copyAttributes(std::string const& from, int fd, bool& changed)
{
    std::vector<char> names;
    std::vector<char> own;
    if (!readSized(names, [&](char* list, std::size_t size) { return ::llistxattr(from.c_str(), list, size); }) ||
        !readSized(own, [&](char* list, std::size_t size) { return ::flistxattr(fd, list, size); }))
        return false;
    for (std::size_t at = 0; at < own.size(); at += std::strlen(own.data() + at) + 1) {
        char const* const name = own.data() + at;
        if (listHas(names, name))
            continue;
        if (::fremovexattr(fd, name) != 0 && errno != ENODATA)
            return false;
        changed = true;
    }
    std::vector<char> value;
    std::vector<char> held;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        char const* const name = names.data() + at;
        if (!readSized(value, [&](char* bytes, std::size_t size) { return ::lgetxattr(from.c_str(), name, bytes, size); }))
            return false;
        // Carried again at commit: what `fd` holds already is left alone.
        if (listHas(own, name) &&
            readSized(held, [&](char* bytes, std::size_t size) { return ::fgetxattr(fd, name, bytes, size); }) &&
            held == value)
            continue;
        if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0)
            return false;
        changed = true;
    }
    return true;
}

// Gives the new file `fd` what the old file `from` has: owner and group, attributes and ACL,
// permission bits; false when any of it cannot be given. Sets `changed` when `fd` had to change.
bool carryOver(std::string const& from, struct stat const& old, int fd, bool& changed)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return false;
    // The owner goes first, as changing it clears set-ID bits; the mode goes last, as an ACL sets
    // the group's bits.
    if (own.st_uid != old.st_uid || own.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            return false;
        changed = true;
    }
    if (!copyAttributes(from, fd, changed) || ::fstat(fd, &own) != 0)
        return false;
    if ((own.st_mode & 07777) != (old.st_mode & 07777)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return false;
        changed = true;
    }
    return true;
}

// Whether two looks at a name saw the same file with the same links, owner and mode, not changed
// in between as far as its change time tells.
bool sameLook(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_nlink == b.st_nlink && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void flushDirectory(std::string const& directory)
{
    int const fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The file is in place already; some file systems cannot flush a directory.
    placingCalls().flush(fd);
    ::close(fd);
}

// Writes all of `bytes` at `*at` (pwrite, moving `*at`) or, for null, at the file's position; a
// write stopped short (a file size limit, a full disk) tells why on the next. False, errno set.
bool putAll(int fd, char const* bytes, std::size_t count, off_t* at)
{
    while (count > 0) {
        ssize_t const done = at != nullptr ? ::pwrite(fd, bytes, count, *at) : ::write(fd, bytes, count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
        if (at != nullptr)
            *at += done;
    }
    return true;
}

// Copies `count` bytes from the start of `from` to the start of `to`; false, errno set, when it
// cannot.
bool copyContent(int from, int to, off_t count)
{
    off64_t in = 0;
    off64_t out = 0;
    while (in < count) {
        ssize_t const done = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(count - in), 0);
        if (done > 0 || (done < 0 && errno == EINTR))
            continue;
        if (done == 0)
            errno = EIO;
        if (done == 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
            return false;
        break;
    }
    if (in >= count)
        return true;
    // Across file systems the kernel may not copy: the rest through a buffer, a small one of its
    // own where memory is short, as the copy may have begun.
    char reserve[16384];
    std::size_t size = static_cast<std::size_t>(std::min<off_t>(count - in, off_t(1) << 20));
    std::unique_ptr<char[]> const allocated(size > sizeof reserve ? new (std::nothrow) char[size] : nullptr);
    char* const buffer = allocated ? allocated.get() : reserve;
    if (!allocated)
        size = std::min(size, sizeof reserve);
    off_t at = out;
    while (in < count) {
        ssize_t const got = ::pread(from, buffer, std::min<std::size_t>(size, count - in), in);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = EIO;
        if (got <= 0 || !putAll(to, buffer, static_cast<std::size_t>(got), &at))
            return false;
        in += got;
    }
    return true;
}

// Takes the blocks of `count` bytes from the start of `fd` without changing its size; true where
// the file system cannot tell ahead.
bool reserveIn(int fd, off_t count)
{
    return count <= 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, count) == 0 || errno == EOPNOTSUPP ||
           errno == ENOSYS;
}

// What a look at a parked file asks for: its birth time too, where the file system keeps one.
constexpr unsigned int kParkedLook = STATX_BASIC_STATS | STATX_BTIME;

dev_t deviceOf(struct statx const& status) { return makedev(status.stx_dev_major, status.stx_dev_minor); }

struct timespec timeOf(struct statx_timestamp const& time)
{
    struct timespec converted {};
    converted.tv_sec = time.tv_sec;
    converted.tv_nsec = time.tv_nsec;
    return converted;
}

bool sameTime(struct timespec const& a, struct timespec const& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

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

int renameFile(char const* from, char const* to) { return ::rename(from, to); }

} // namespace

PlacingCalls& placingCalls()
{
    static PlacingCalls calls{::fsync, renameFile};
    return calls;
}

bool File::Handle::of(int fd, char const* path)
{
    head()->handle_bytes = MAX_HANDLE_SZ;
    // The mount does not count: one file system may be reached through several.
    int mount = -1;
    return ::name_to_handle_at(fd, path, head(), &mount, path[0] == '\0' ? AT_EMPTY_PATH : 0) == 0;
}

bool File::Handle::operator==(Handle const& other) const
{
    file_handle const& a = *head();
    file_handle const& b = *other.head();
    return a.handle_type == b.handle_type && a.handle_bytes == b.handle_bytes &&
           std::memcmp(a.f_handle, b.f_handle, a.handle_bytes) == 0;
}

struct File::HeldDirectory {
    explicit HeldDirectory(int fd) : descriptor(fd) {}
    ~HeldDirectory() { ::close(descriptor); }
    HeldDirectory(HeldDirectory const&) = delete;
    HeldDirectory& operator=(HeldDirectory const&) = delete;

    int const descriptor;
};

File::File(std::string const& path)
{
    if (open(path))
        return;
    if (mError == ENOSPC || mError == EDQUOT)
        raiseWriteFailure();
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(failure("Cannot create output file").c_str()),
                                         Vell::FormatCodecException::kInvalidParameter);
}

File::~File() { discard(); }

bool File::open(std::string const& path) { return start(path, false, 0666, Spare::Held, nullptr); }

bool File::open(std::string const& path, mode_t mode, Spare spare) { return start(path, false, mode, spare, nullptr); }

bool File::open(File const& image, std::string const& path, mode_t mode, Spare spare)
{
    return start(path, false, mode, spare, &image);
}

bool File::create(std::string const& path) { return start(path, true, 0666, Spare::Held, nullptr); }

bool File::start(std::string const& path, bool reserved, mode_t mode, Spare spare, File const* image)
{
    discard();
    mName = path;
    mError = 0;
    mWhy = nullptr;
    bool opened = false;
    if (path.empty()) {
        errno = ENOENT;
    } else {
        // A relative name is taken where the working directory is now (or where the image's was
        // taken), so that the write lands there.
        bool based = true;
        if (path[0] != '/' && image != nullptr && image->mWay != Way::None) {
            mBase = image->mBase;
            mHeld = image->mHeld;
        } else if (path[0] != '/') {
            based = takeWorkingDirectory(path);
        }
        opened = based && (reserved ? reserve(mBase + path) : openToReplace(mBase + path, mode, spare));
    }
    if (opened) {
        cookie_io_functions_t const functions{readCookie, writeCookie, seekCookie, closeCookie};
        mStream = ::fopencookie(this, "w+", functions);
        opened = mStream != nullptr;
    }
    if (!opened) {
        mError = errno;
        discard();
        // No other way to the name would do better: the caller hears which file and why, as a
        // reader hears of an image file refused so.
        if (mError == EMFILE || mError == ENFILE || mError == ENOMEM)
            throw new Vell::FileIOException(Vell::AsciiStringBuffer(failure("Cannot create output file").c_str()),
                                            Vell::FileIOException::kWriteError);
    }
    return opened;
}

bool File::takeWorkingDirectory(std::string const& path)
{
    mBase = workingDirectoryFor(path);
    if (!mBase.empty())
        return true;
    // No whole name reaches it: the directory itself, held open, is reached through its
    // descriptor's name.
    int const fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::shared_ptr<HeldDirectory const> held;
    try {
        held = std::make_shared<HeldDirectory const>(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    std::string const base = "/proc/self/fd/" + std::to_string(fd) + "/";
    // Without /proc the name stays as given.
    if (base.size() + path.size() >= PATH_MAX || ::faccessat(AT_FDCWD, base.c_str(), X_OK, AT_EACCESS) != 0)
        return true;
    mBase = base;
    mHeld = std::move(held);
    return true;
}

bool File::openToReplace(std::string const& path, mode_t mode, Spare spare)
{
    // A new name, the most common case, costs one look.
    std::string target = path;
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0)
        return errno == ENOENT && makeBeside(path, nullptr, mode, spare) == Beside::Made;
    if (S_ISLNK(old.st_mode)) {
        // What the links end at decides, as for a name without one (a device is written directly).
        if (!followLinks(path, target))
            return false;
        if (::lstat(target.c_str(), &old) != 0)
            return errno == ENOENT && makeBeside(target, nullptr, mode, spare) == Beside::Made;
    }
    mExisted = true;
    mExistedDevice = old.st_dev;
    mExistedInode = old.st_ino;
    if (!S_ISREG(old.st_mode))
        return openDirect(target);
    // A file the caller may not write is not replaced behind its back.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    bool besideTarget = true;
    if (old.st_nlink == 1 && mayReplace(directoryOf(target), old)) {
        switch (makeBeside(target, &old, mode, spare)) {
        case Beside::Made: return true;
        case Beside::Failed: return false;
        case Beside::Refused: besideTarget = false; break;
        case Beside::CannotCarry: break;
        }
    }
    return openInPlace(target, besideTarget);
}

bool File::reserve(std::string const& path)
{
    // Exclusive: an existing name, a dangling link included, is refused.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    struct stat status {};
    bool const known = ::fstat(fd, &status) == 0;
    ::close(fd);
    if (!known) {
        KeepErrno keep;
        ::unlink(path.c_str());
        return false;
    }
    mTarget = path;
    mReserved = true;
    mExisted = true;
    mExistedDevice = status.st_dev;
    mExistedInode = status.st_ino;
    return makeBeside(path, nullptr, 0666, Spare::Held) == Beside::Made;
}

File::Beside File::makeBeside(std::string const& target, struct stat const* old, mode_t mode, Spare spare)
{
    std::string temporary;
    // Private until it has the old file's owner and permissions.
    int const fd = createBeside(target, old != nullptr ? 0600 : mode, temporary);
    if (fd < 0)
        return refusesNewFiles(errno) ? Beside::Refused : Beside::Failed;
    bool changed = false;
    if (old != nullptr && !carryOver(target, *old, fd, changed)) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return Beside::CannotCarry;
    }
    // The descriptor that placing the file takes the place of (place()).
    int const held = spare == Spare::Held ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (spare == Spare::Held && held < 0) {
        KeepErrno keep;
        ::unlink(temporary.c_str());
        ::close(fd);
        return Beside::Failed;
    }
    mDescriptor = fd;
    mSpare = held;
    mTarget = target;
    mTemporary = std::move(temporary);
    mDirectory = directoryOf(target);
    mWay = old != nullptr ? Way::Replace : Way::New;
    return Beside::Made;
}

bool File::openInPlace(std::string const& target, bool besideTarget)
{
    int const place = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (place < 0)
        return false;
    int staged = besideTarget ? createUnnamed(directoryOf(target), target) : -1;
    if (staged < 0 && (!besideTarget || refusesNewFiles(errno)))
        staged = createUnnamed(temporaryDirectory(), target);
    if (staged < 0) {
        KeepErrno keep;
        ::close(place);
        return false;
    }
    mDescriptor = staged;
    mPlace = place;
    mTarget = target;
    mDirectory = directoryOf(target);
    mWay = Way::InPlace;
    return true;
}

bool File::openDirect(std::string const& path)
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
    mDirectory = directoryOf(path);
    mWay = Way::Direct;
    return true;
}

long long File::failed()
{
    if (mError == 0)
        mError = errno;
    return -1;
}

long long File::read(void* bytes, std::size_t count)
{
    if (mDescriptor < 0) {
        errno = EBADF;
        return failed();
    }
    ssize_t got;
    do
        got = ::read(mDescriptor, bytes, count);
    while (got < 0 && errno == EINTR);
    return got < 0 ? failed() : got;
}

long long File::write(void const* bytes, std::size_t count)
{
    if (mDescriptor < 0) {
        errno = EBADF;
        return failed();
    }
    if (!putAll(mDescriptor, static_cast<char const*>(bytes), count, nullptr))
        return failed();
    return static_cast<long long>(count);
}

long long File::seek(long long offset, int whence)
{
    if (mDescriptor < 0) {
        errno = EBADF;
        return failed();
    }
    off_t const at = ::lseek(mDescriptor, static_cast<off_t>(offset), whence);
    return at < 0 ? failed() : static_cast<long long>(at);
}

long long File::size()
{
    struct stat status {};
    if (mDescriptor < 0) {
        errno = EBADF;
        return failed();
    }
    if (::fstat(mDescriptor, &status) != 0)
        return failed();
    return static_cast<long long>(status.st_size);
}

bool File::commit() { return commit(nullptr); }

bool File::commit(std::function<bool()> const& beforePlacing)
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
    bool placed = false;
    bool heldBack = false;
    try {
        placed = written && place(beforePlacing, heldBack);
    } catch (std::bad_alloc const&) {
        // Only the looks before anything is placed allocate (the attributes carried over).
        errno = ENOMEM;
    }
    if (written && !placed) {
        written = false;
        if (!heldBack)
            failed();
    }
    discard();
    if (!written)
        errno = heldBack ? ECANCELED : mError;
    return written;
}

bool File::placeable()
{
    if (mTemporary.empty())
        return true;
    uid_t owner = 0;
    if (!isWritten(mParked ? findParked(-1, &owner) : findWritten()) || (mParked && !reopenable(owner))) {
        failed();
        return false;
    }
    return true;
}

bool File::reopenable(uid_t owner) const
{
    // A new name is renamed into place, the file unopened, unless a file has come to stand
    // under it meanwhile.
    if (mWay != Way::Replace && mParkedMode < 0)
        return true;
    if (::faccessat(AT_FDCWD, mTemporary.c_str(), R_OK, AT_EACCESS) != 0)
        return false;
    if (mParkedMode >= 0) {
        uid_t const me = ::geteuid();
        if (me != 0 && me != owner) {
            errno = EPERM;
            return false;
        }
    }
    return true;
}

bool File::madeHere() const
{
    if (!mParked)
        return findWritten() == Found::Written;
    Found const found = findParked(-1);
    return found == Found::Written || found == Found::Changed;
}

bool File::place(std::function<bool()> const& beforePlacing, bool& heldBack)
{
    // The last question before the name is taken, whatever way takes it.
    auto const mayPlace = [&] {
        heldBack = beforePlacing && !beforePlacing();
        return !heldBack;
    };
    if (mWay == Way::InPlace)
        return mayPlace() && copyInPlace();
    if (mWay == Way::Direct) {
        if (!mayPlace())
            return false;
        int const fd = mDescriptor;
        mDescriptor = -1;
        return ::close(fd) == 0;
    }
    // Closing the spare tells what closing the file reports (a file system that writes back at
    // close) before it takes the name, and frees the one descriptor the rest may open (the target
    // written in place, the directory flushed): placing needs none beyond the output's own. A
    // parked file told it as it was parked, and is opened again only where its descriptor is
    // needed: to be flushed and carry what an old file had, or to take back its own mode.
    if (mParked) {
        if ((mWay == Way::Replace || mParkedMode >= 0) && !unpark())
            return false;
    } else if (mSpare >= 0) {
        int const spare = mSpare;
        mSpare = -1;
        if (::close(spare) != 0)
            return false;
    }
    PlacingCalls const& calls = placingCalls();
    // Only a file that replaces another puts old content at stake.
    bool replacing = mWay == Way::Replace;
    if (replacing && calls.flush(mDescriptor) != 0)
        return false;
    if (!mReserved) {
        switch (settle(replacing)) {
        case Settled::Rename: break;
        case Settled::InPlace: return mayPlace() && copyOver();
        case Settled::Failed: return false;
        }
    }
    if (mReserved && !stillReserved()) {
        // Written over meanwhile by someone else: theirs stands.
        mReserved = false;
        errno = EEXIST;
        return false;
    }
    // The rename goes by name: only the file written may take the target's.
    if (!stillWritten() || !mayPlace())
        return false;
    if (calls.rename(mTemporary.c_str(), mTarget.c_str()) != 0) {
        // A name that is a mount point (a bind-mounted file) or on another mount than its
        // directory cannot be renamed over; its file can still be written, from the file held,
        // whatever its name holds by now.
        if (errno != EBUSY && errno != EXDEV)
            return false;
        return (!mParked || unpark()) && copyOver();
    }
    mTemporary.clear();
    mReserved = false;
    if (replacing)
        flushDirectory(mDirectory);
    return true;
}

File::Settled File::settle(bool& replacing)
{
    // A few looks: a file that changes faster than its attributes can be carried is written in
    // place, which keeps whatever it has.
    for (int look = 0; look < 4; ++look) {
        struct stat now {};
        if (::lstat(mTarget.c_str(), &now) != 0)
            return errno == ENOENT ? Settled::Rename : Settled::Failed;
        if (!S_ISREG(now.st_mode)) {
            // Put there meanwhile by someone else: theirs stands.
            errno = EEXIST;
            return Settled::Failed;
        }
        if (::faccessat(AT_FDCWD, mTarget.c_str(), W_OK, AT_EACCESS) != 0)
            return Settled::Failed;
        // Carrying, flushing and writing in place go through the file's descriptor.
        if (mParked && !unpark())
            return Settled::Failed;
        bool changed = false;
        if (now.st_nlink != 1 || !mayReplace(mDirectory, now) || !carryOver(mTarget, now, mDescriptor, changed))
            return Settled::InPlace;
        // What the new file carries is on the disk before it takes the name.
        if ((changed || !replacing) && placingCalls().flush(mDescriptor) != 0)
            return Settled::Failed;
        replacing = true;
        struct stat after {};
        if (::lstat(mTarget.c_str(), &after) == 0 && sameLook(now, after))
            return Settled::Rename;
    }
    return Settled::InPlace;
}

bool File::copyOver()
{
    // Not followed: the name was a file when it was looked at.
    mPlace = ::open(mTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (mPlace < 0)
        return false;
    struct stat status {};
    if (::fstat(mPlace, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        errno = EEXIST;
        return false;
    }
    if (!copyInPlace())
        return false;
    mReserved = false;
    return true;
}

bool File::reserveRoom()
{
    if (mWay != Way::InPlace)
        return true;
    struct stat staged {};
    if ((mStream != nullptr && std::fflush(mStream) != 0) || ::fstat(mDescriptor, &staged) != 0 ||
        !reserveIn(mPlace, staged.st_size)) {
        failed();
        return false;
    }
    return true;
}

bool File::park()
{
    if ((mWay != Way::New && mWay != Way::Replace) || mDescriptor < 0)
        return true;
    struct statx status {};
    if ((mStream != nullptr && std::fflush(mStream) != 0) ||
        ::statx(mDescriptor, "", AT_EMPTY_PATH, kParkedLook, &status) != 0) {
        failed();
        return false;
    }
    // It is opened again to be read (carried, flushed, copied from), never written: a mode that
    // denies its owner reading (one carried from an old file) is taken only then, the file private
    // meanwhile.
    mParkedMode = -1;
    if ((status.stx_mode & S_IRUSR) == 0) {
        if (::fchmod(mDescriptor, S_IRUSR | S_IWUSR) != 0) {
            failed();
            return false;
        }
        mParkedMode = static_cast<int>(status.stx_mode & 07777);
    }
    mParkedAs = Parked();
    mParkedAs.device = deviceOf(status);
    mParkedAs.inode = status.stx_ino;
    mParkedAs.size = static_cast<off_t>(status.stx_size);
    mParkedAs.modified = timeOf(status.stx_mtime);
    mParkedAs.hasBirth = (status.stx_mask & STATX_BTIME) != 0;
    mParkedAs.born = timeOf(status.stx_btime);
    mParkedAs.hasHandle = mParkedAs.handle.of(mDescriptor, "");
    int const fd = mDescriptor;
    mDescriptor = -1;
    if (mSpare >= 0)
        ::close(mSpare);
    mSpare = -1;
    mParked = true;
    if (::close(fd) != 0) {
        failed();
        return false;
    }
    return true;
}

File::Found File::findParked(int fd, uid_t* owner) const
{
    struct statx status {};
    if ((fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, kParkedLook, &status)
                 : ::statx(AT_FDCWD, mTemporary.c_str(), AT_SYMLINK_NOFOLLOW, kParkedLook, &status)) != 0)
        return Found::Failed;
    if (owner != nullptr)
        *owner = status.stx_uid;
    if (!S_ISREG(status.stx_mode) || deviceOf(status) != mParkedAs.device || status.stx_ino != mParkedAs.inode)
        return Found::Other;
    bool const asLeft = static_cast<off_t>(status.stx_size) == mParkedAs.size &&
                        sameTime(timeOf(status.stx_mtime), mParkedAs.modified);
    if (mParkedAs.hasHandle) {
        Handle handle;
        if (!handle.of(fd >= 0 ? fd : AT_FDCWD, fd >= 0 ? "" : mTemporary.c_str()))
            // A file of a file system that gives no handle is not the one written.
            return errno == EOPNOTSUPP || errno == EOVERFLOW ? Found::Other : Found::Failed;
        if (!(handle == mParkedAs.handle))
            return Found::Other;
    } else if (mParkedAs.hasBirth) {
        if ((status.stx_mask & STATX_BTIME) == 0 || !sameTime(timeOf(status.stx_btime), mParkedAs.born))
            return Found::Other;
    } else if (!asLeft) {
        // Nothing else tells the file made from another on its inode.
        return Found::Other;
    }
    return asLeft ? Found::Written : Found::Changed;
}

File::Found File::findWritten() const
{
    if (mParked)
        return findParked(-1);
    struct stat named {};
    struct stat held {};
    if (mDescriptor < 0) {
        errno = EBADF;
        return Found::Failed;
    }
    if (::lstat(mTemporary.c_str(), &named) != 0 || ::fstat(mDescriptor, &held) != 0)
        return Found::Failed;
    // The descriptor keeps the file written, and so its inode, from being reused.
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? Found::Written : Found::Other;
}

bool File::isWritten(Found found)
{
    // The file made, changed since, is no more the file written than another is.
    if (found == Found::Other || found == Found::Changed) {
        if (mError == 0)
            mWhy = kReplacedMeanwhile;
        errno = EEXIST;
    }
    return found == Found::Written;
}

bool File::stillWritten() { return isWritten(findWritten()); }

bool File::unpark()
{
    // Not blocking, whatever is there now (a regular file ignores the flag).
    // Read only: what may have changed its owner or mode meanwhile (a permissions job) leaves it
    // readable, and nothing is written to it any more.
    int const fd = ::open(mTemporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    if (!isWritten(findParked(fd))) {
        KeepErrno keep;
        ::close(fd);
        return false;
    }
    if (mParkedMode >= 0 && ::fchmod(fd, static_cast<mode_t>(mParkedMode)) != 0) {
        KeepErrno keep;
        ::close(fd);
        return false;
    }
    mDescriptor = fd;
    mParked = false;
    return true;
}

bool File::copyInPlace()
{
    struct stat staged {};
    if (::fstat(mDescriptor, &staged) != 0)
        return false;
    // Room for all of it first: the old content is kept whole until nothing can be short.
    if (!reserveIn(mPlace, staged.st_size))
        return false;
    if (!copyContent(mDescriptor, mPlace, staged.st_size) || ::ftruncate(mPlace, staged.st_size) != 0 ||
        placingCalls().flush(mPlace) != 0)
        return false;
    int const fd = mPlace;
    mPlace = -1;
    return ::close(fd) == 0;
}

bool File::stillReserved() const
{
    struct stat status {};
    return ::lstat(mTarget.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
           status.st_dev == mExistedDevice && status.st_ino == mExistedInode;
}

void File::discard()
{
    KeepErrno keep;
    // Removed while it is the file the writer made, before anything is closed: another file under
    // its name stays.
    if (!mTemporary.empty() && madeHere())
        ::unlink(mTemporary.c_str());
    mTemporary.clear();
    if (mStream != nullptr) {
        // What is still buffered goes nowhere.
        ::__fpurge(mStream);
        std::fclose(mStream);
        mStream = nullptr;
    }
    for (int* fd : {&mDescriptor, &mSpare, &mPlace}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (mReserved && stillReserved())
        ::unlink(mTarget.c_str());
    mReserved = false;
    mExisted = false;
    mTarget.clear();
    mBase.clear();
    mHeld.reset();
    mDirectory.clear();
    mWay = Way::None;
    mParked = false;
}

std::string File::within(std::string const& path) const
{
    return mWay == Way::None || path.empty() || path[0] == '/' ? path : mBase + path;
}

bool File::sameFile(File const& other) const
{
    if (mWay == Way::None || other.mWay == Way::None)
        return false;
    if (mExisted && other.mExisted && mExistedDevice == other.mExistedDevice && mExistedInode == other.mExistedInode)
        return true;
    // One name is one file, whatever inode a file system gives each spelling of it.
    return sameEntry(mTarget, other.mTarget, mTemporary.empty() ? other.mTemporary : mTemporary);
}

bool File::writesFileAt(std::string const& path) const
{
    std::string target;
    if (mWay == Way::None || path.empty() || !followLinks(path, target))
        return false;
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0) {
        if (mExisted && status.st_dev == mExistedDevice && status.st_ino == mExistedInode)
            return true;
    } else if (errno != ENOENT) {
        return false;
    }
    return sameEntry(target, mTarget, mTemporary);
}

std::string File::reason() const { return mWhy != nullptr ? mWhy : std::strerror(mError); }

std::string File::failure(char const* what) const
{
    std::string text = std::string(what) + " " + mName;
    if (mError != 0)
        text += ": " + reason();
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
