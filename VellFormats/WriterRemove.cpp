// Removing the writer's own files: the one way an output's hidden file, and a name create() took,
// go. Only a file the writer knows as its own is removed. On FUSE it is closed first (rclone uploads
// a file at the close of a descriptor that wrote it, and opens no file being written to be read),
// then held open to be read while its name is removed: libfuse hides a file removed while open and
// removes it at its last release, whatever order the releases reach the server in, where a file
// closed just before may still count as open there (a server of several threads, fuse2fs) and so be
// left hidden by a removal made without one; and a file open only to be read is not brought back
// at its close.
#include "VellFormats/WriterOutput.h"

#include "VellFormats/WriterOutputParts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WriterOutput {

namespace {

bool sameNode(struct stat const& a, struct stat const& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` holds the file `fd` opened, as a look tells.
bool holds(std::string const& name, int fd)
{
    struct stat named {};
    struct stat held {};
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && sameNode(named, held);
}

} // namespace

void unlinkHolding(std::string const& name, int reader)
{
    KeepErrno keep;
    struct stat held {};
    struct stat named {};
    if (::fstat(reader, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && sameNode(named, held) &&
        ::unlink(name.c_str()) != 0 && errno == EBUSY) {
        // A file system that removes no open file (an SMB share): closed first, then removed while
        // its name still holds it.
        ::close(reader);
        reader = -1;
        if (::lstat(name.c_str(), &named) == 0 && sameNode(named, held))
            ::unlink(name.c_str());
    }
    if (reader >= 0)
        ::close(reader);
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
    if (held) {
        if (findWritten() != Found::Written)
            return removeReturned();
        // Closed first, as rclone uploads a file at the close of a descriptor that wrote it, and
        // opens no file being written to be read. One nothing was written to it uploads only after
        // its close has returned, where it would come back after the removal: one byte has it
        // uploaded within the close.
        struct stat status {};
        if (::fstat(mDescriptor, &status) == 0 && status.st_size == 0)
            putAll(mDescriptor, "", 1, &status.st_size);
        // Known as it was closed, whatever closing reported.
        letGo();
    }
    int const reader = ::open(mTemporary.c_str(), kReadOnlyOpen);
    if (reader < 0) {
        // One the writer may no longer read, or no descriptor to be had: known by its name.
        if (madeHere())
            ::unlink(mTemporary.c_str());
        return;
    }
    Found const found = findParked(reader);
    if (found == Found::Written || found == Found::Changed)
        unlinkHolding(mTemporary, reader);
    else
        ::close(reader);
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
    unlinkHolding(mTemporary, returned);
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

void File::closeHeld()
{
    for (int* fd : {&mDescriptor, &mSpare}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace WriterOutput
