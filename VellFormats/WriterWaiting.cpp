// A parked output: closed once whole, put in place later only while its hidden name holds the file
// written, and removed when discarded only while it holds the file the writer made.
#include "VellFormats/WriterOutput.h"

#include "VellFormats/WriterOutputParts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace WriterOutput {

namespace {

// Why an output is refused whose hidden name no longer holds the file written.
char const* const kReplacedMeanwhile = "another file has taken the place of the file written";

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

} // namespace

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

} // namespace WriterOutput
