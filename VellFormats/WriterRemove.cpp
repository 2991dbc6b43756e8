// Removing the writer's own files: the one way an output's hidden file, and a name create() took,
// go. Only a file the writer knows as its own is removed, and nothing is written into it. On FUSE a
// file of the writer's is never let go and then known again by its handle or inode number, which
// FUSE numbers anew once the kernel forgets a node nothing holds (as it may whenever it reclaims
// memory): an anchor (O_PATH, which opens nothing on the server) holds its node from before the
// close of the descriptors that wrote it (rclone uploads a file at that close, and would bring back
// one removed before; it opens no file being written to be read) until it is removed, while a
// descriptor opened to be read after that close holds it: libfuse hides a file removed while open
// and removes it at its last release, whatever order the releases reach the server in, where a
// file closed just before may still count as open there (a server of several threads, fuse2fs) and
// so be left hidden by a removal made without one; and a file open only to be read is not brought
// back at its close. A waiting side file, closed, is known there by its bytes.
#include "VellFormats/WriterOutput.h"

#include "VellFormats/WriterOutputParts.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WriterOutput {

namespace {

bool oneNode(struct stat const& a, struct stat const& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` holds the file `fd` holds, as a look tells.
bool holds(std::string const& name, int fd)
{
    struct stat named {};
    struct stat held {};
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && oneNode(named, held);
}

// Opens `name` with `flags`; where the process has no descriptor left (another library may keep
// the last one), with its soft limit raised by one for the open, as far as its hard limit lets, so
// that a file of the writer's is removed with no descriptor free too: the descriptor is closed
// before the removal ends.
int openEvenShort(std::string const& name, int flags)
{
    int const fd = ::open(name.c_str(), flags);
    if (fd >= 0 || errno != EMFILE)
        return fd;
    // One raise at a time, each putting back what it found.
    static std::mutex lock;
    std::lock_guard<std::mutex> const guard(lock);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= limit.rlim_max) {
        errno = EMFILE;
        return -1;
    }
    struct rlimit raised = limit;
    ++raised.rlim_cur;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        errno = EMFILE;
        return -1;
    }
    int const opened = ::open(name.c_str(), flags);
    KeepErrno keep;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return opened;
}

} // namespace

bool holdOneFile(int a, int b)
{
    struct stat one {};
    struct stat other {};
    return ::fstat(a, &one) == 0 && ::fstat(b, &other) == 0 && oneNode(one, other);
}

int anchorAt(std::string const& name, int fd)
{
    int const anchor = openEvenShort(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (anchor < 0 || holdOneFile(anchor, fd))
        return anchor;
    ::close(anchor);
    errno = EEXIST;
    return -1;
}

void unlinkHolding(std::string const& name, int reader, int anchor)
{
    KeepErrno keep;
    if (holds(name, reader) && ::unlink(name.c_str()) != 0 && errno == EBUSY) {
        // A file system that removes no open file (an SMB share): closed first, then removed while
        // its name still holds it, its anchor keeping its node known meanwhile.
        if (anchor < 0)
            anchor = anchorAt(name, reader);
        ::close(reader);
        reader = -1;
        if (anchor >= 0 && holds(name, anchor))
            ::unlink(name.c_str());
    }
    if (reader >= 0)
        ::close(reader);
    if (anchor >= 0) {
        // Let go only once a look through it has come back, so that the server has had the
        // reader's release before the kernel, forgetting the node, may send its forget, which can
        // overtake that release: ntfs-3g then loses a file removed while open under its hidden
        // name and leaves it there.
        struct stat status {};
        ::fstat(anchor, &status);
        ::close(anchor);
    }
}

int anchorOnFuse(std::string const& name, int fd)
{
    return onFuse(fd, std::string()) ? anchorAt(name, fd) : -1;
}

void File::removeOwn()
{
    if (mTemporary.empty())
        return;
    KeepErrno keep;
    bool const held = !mParked && mDescriptor >= 0;
    if (!(held ? onFuse(mDescriptor, std::string()) : onFuse(-1, mTemporary))) {
        // Removed while its name holds the file the writer made; where the file system removes no
        // open file (EBUSY: an SMB share), closed first and removed while its name still holds it.
        if (madeHere() && ::unlink(mTemporary.c_str()) != 0 && errno == EBUSY && held) {
            letGo();
            if (madeHere())
                ::unlink(mTemporary.c_str());
        }
        return;
    }
    if (held)
        return removeHeldOnFuse();
    // Parked, or let go: opened to be read, known (by its anchor, else its bytes), and removed while
    // held, an anchor opened with it.
    int const reader = openEvenShort(mTemporary, kReadOnlyOpen);
    if (reader < 0) {
        // One the writer may no longer read, or no descriptor to be had: known by its name.
        if (madeHere())
            ::unlink(mTemporary.c_str());
        return;
    }
    Found const found = findParked(reader);
    if (found == Found::Written || found == Found::Changed)
        unlinkHolding(mTemporary, reader, anchorAt(mTemporary, reader));
    else
        ::close(reader);
}

void File::removeHeldOnFuse()
{
    if (findWritten() != Found::Written)
        return removeReturned();
    // Its anchor takes the spare's place: it opens nothing, so that a file system that opens no
    // file being written to be read (rclone's default mount, which waits five seconds and refuses)
    // is not asked to.
    closeSpare();
    int const anchor = anchorAt(mTemporary, mDescriptor);
    if (anchor < 0) {
        if (errno == EEXIST)
            return removeReturned();
        // None to be had at all: removed while the descriptor that wrote it holds it.
        if (findWritten() == Found::Written)
            ::unlink(mTemporary.c_str());
        return;
    }
    // Closed (rclone uploads it now), then opened to be read (rclone lets it once uploaded, an empty
    // one just after its close) and removed while that holds it.
    closeHeld();
    int const reader = openEvenShort(mTemporary, kReadOnlyOpen);
    if (reader >= 0 && holdOneFile(reader, anchor))
        return unlinkHolding(mTemporary, reader, anchor);
    if (reader >= 0)
        ::close(reader);
    // One the writer may no longer read (a mode carried that denies its owner reading): removed
    // while its anchor holds it.
    unlinkHolding(mTemporary, anchor);
}

void File::removeReturned()
{
    // Another program removed it, or renamed it away: nothing is written into it. A file removed
    // while open may come back as it is closed (rclone uploads it at the close of any of its
    // descriptors, as does the tests' file system): what holds its name once a second descriptor of
    // it is closed, a regular file holding its bytes, is the writer's; so is what comes back at the
    // last close holding the bytes of that one, or the bytes kept.
    struct stat held {};
    bool const known = ::fstat(mDescriptor, &held) == 0;
    int const second = mSpare >= 0 ? mSpare : ::fcntl(mDescriptor, F_DUPFD_CLOEXEC, 0);
    mSpare = -1;
    if (second >= 0)
        ::close(second);
    int returned = known ? openReturned(held.st_size, mDescriptor) : -1;
    closeHeld();
    if (returned < 0 && known && mKeepsWritten)
        returned = openReturned(held.st_size, -1);
    if (returned < 0)
        return;
    if (!holds(mTemporary, returned)) {
        // Brought back again at the last close.
        int const again = openReturned(held.st_size, returned);
        ::close(returned);
        if (again < 0)
            return;
        returned = again;
    }
    unlinkHolding(mTemporary, returned, anchorAt(mTemporary, returned));
}

int File::openReturned(off_t size, int like) const
{
    // An empty file tells nothing of whose it is.
    struct stat named {};
    if (size <= 0 || ::lstat(mTemporary.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_size != size ||
        (like < 0 && static_cast<off_t>(mWritten.size()) != size))
        return -1;
    int const fd = ::open(mTemporary.c_str(), kReadOnlyOpen);
    if (fd < 0)
        return -1;
    if (sameBytes(fd, size, like < 0 ? mWritten.data() : nullptr, like) > 0)
        return fd;
    ::close(fd);
    return -1;
}

void File::dropMade()
{
    KeepErrno keep;
    removeOwn();
    // Closed already where the file system would not remove it open.
    closeHeld();
    mTemporary.clear();
    mParked = false;
}

void File::closeHeld()
{
    for (int* fd : {&mDescriptor, &mSpare}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace WriterOutput
