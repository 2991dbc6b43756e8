// Removing the writer's own files: the one way an output's hidden file, and a name create() took,
// go. Only a file the writer knows as its own is removed, and nothing is written into it. On FUSE a
// file of the writer's is never let go and then known again by its handle or inode number, which
// FUSE numbers anew once the kernel forgets a node nothing holds (as it may whenever it reclaims
// memory): an anchor (O_PATH, which opens nothing on the server) holds its node from before the
// close of the descriptors that wrote it (rclone uploads a file at that close, and would bring back
// one removed before; it opens no file being written to be read) until it is removed, while a
// descriptor opened to be read after that close holds it: libfuse hides a file removed while open
// and removes it at its last release, whatever order the releases reach the server in, where a file
// closed just before may still count as open there (a server of several threads, fuse2fs) and so be
// left hidden by a removal made without one; and a file open only to be read is not brought back at
// its close. rclone opens a closed file only once its upload has landed: a refusal waits for its
// files' uploads once, as long as rclone waits itself, and removes each only once landed, rather
// than have its upload bring it back. A waiting side file, closed, is known there by its bytes, or
// by their count where no descriptor is to be had. Removing needs no descriptor the write does not
// give up: the process's limits are never touched.
#include "VellFormats/Output/WriterOutput.h"

#include "VellFormats/Output/WriterOutputParts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace WriterOutput {

bool Patience::pause()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point const now = Clock::now();
    if (!mStarted) {
        mStarted = true;
        mUntil = now + mTotal;
    }
    if (now >= mUntil)
        return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(mNext, mUntil - now));
    mNext = std::min(mNext * 2, mLongest);
    return true;
}

int openUploaded(std::string const& name, int anchor, Patience& wait)
{
    for (;;) {
        int const fd = ::open(name.c_str(), kReadOnlyOpen);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        struct stat seen {};
        bool const shown = anchor >= 0 ? holdsFile(name, anchor) == 1
                                       : ::lstat(name.c_str(), &seen) == 0 && S_ISREG(seen.st_mode);
        if (!shown || !wait.pause()) {
            errno = ENOENT;
            return -1;
        }
    }
}

int anchorAt(std::string const& name, int fd)
{
    int const anchor = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (anchor < 0 || holdOneFile(anchor, fd))
        return anchor;
    ::close(anchor);
    errno = EEXIST;
    return -1;
}

namespace {

// Removes `name` while it holds what `anchor` holds. FUSE hands a file's release to its server only
// after the close has returned: a server that removes no open file (smbnetfs) may still count it
// open, and is asked again for a while.
void unlinkOnceReleased(std::string const& name, int anchor)
{
    using std::chrono::milliseconds;
    Patience released(milliseconds(2000), milliseconds(5), milliseconds(100));
    while (holdsFile(name, anchor) == 1 && ::unlink(name.c_str()) != 0 && errno == EBUSY && released.pause()) {
    }
}

} // namespace

void unlinkHolding(std::string const& name, int holder, int anchor)
{
    KeepErrno keep;
    if (holdsFile(name, holder) == 1 && ::unlink(name.c_str()) != 0 && errno == EBUSY) {
        // A file system that removes no open file (an SMB share): closed first, then removed while
        // its name still holds it, its anchor keeping its node known meanwhile.
        if (anchor < 0)
            anchor = anchorAt(name, holder);
        ::close(holder);
        holder = -1;
        if (anchor >= 0)
            unlinkOnceReleased(name, anchor);
    }
    if (holder >= 0)
        ::close(holder);
    if (anchor >= 0) {
        // Let go only once a look through it has come back, so that the server has had the
        // holder's release before the kernel, forgetting the node, may send its forget, which can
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

void File::removeOwn(Patience& wait)
{
    if (mTemporary.empty())
        return;
    KeepErrno keep;
    bool const held = !mParked && mDescriptor >= 0;
    if (!(held ? onFuse(mDescriptor, std::string()) : onFuse(-1, directoryOf(mTemporary)))) {
        // Removed while its name holds the file the writer made; where the file system removes no
        // open file (EBUSY: an SMB share), closed first and removed while its name still holds it.
        if (!madeHere(wait))
            return;
        if (::unlink(mTemporary.c_str()) != 0 && errno == EBUSY && held) {
            letGo();
            if (madeHere(wait))
                ::unlink(mTemporary.c_str());
        }
        return;
    }
    if (held)
        return removeHeldOnFuse(wait);
    // Parked, or let go: opened to be read once its upload has landed, known (by its anchor, else
    // its bytes), and removed while held, an anchor opened with it.
    int const reader = openUploaded(mTemporary, mAnchor, wait);
    if (reader < 0) {
        // Not landed within the wait, or gone: left, as its upload would bring it back. One with no
        // descriptor to be had to read it is known by its name.
        if (errno != ENOENT && madeHere(wait))
            ::unlink(mTemporary.c_str());
        return;
    }
    Found const found = findParked(reader);
    if (found == Found::Written || found == Found::Changed)
        unlinkHolding(mTemporary, reader, anchorAt(mTemporary, reader));
    else
        ::close(reader);
}

void File::removeHeldOnFuse(Patience& wait)
{
    if (findWritten() != Found::Written)
        return removeReturned(wait);
    // Its anchor takes the spare's place: it opens nothing, so that a file system that opens no
    // file being written to be read (rclone's default mount, which waits five seconds and refuses)
    // is not asked to.
    closeSpare();
    int const anchor = anchorAt(mTemporary, mDescriptor);
    if (anchor < 0) {
        if (errno == EEXIST)
            return removeReturned(wait);
        // None to be had at all: removed while the descriptor that wrote it holds it.
        if (findWritten() == Found::Written)
            ::unlink(mTemporary.c_str());
        return;
    }
    // Closed (rclone uploads it now), then opened to be read once uploaded (an empty one just after
    // its close) and removed while that holds it.
    closeHeld();
    int const reader = openUploaded(mTemporary, anchor, wait);
    if (reader >= 0 && holdOneFile(reader, anchor))
        return unlinkHolding(mTemporary, reader, anchor);
    if (reader >= 0) {
        ::close(reader);
    } else if (errno == ENOENT) {
        // Not landed within the wait, or no longer under its name: left, as removing it before its
        // upload lands would have the upload bring it back.
        ::close(anchor);
        return;
    }
    // One the writer may no longer read (a mode carried that denies its owner reading): removed
    // while its anchor holds it.
    unlinkHolding(mTemporary, anchor);
}

void File::removeReturned(Patience& wait)
{
    // Another program removed it, or renamed it away: nothing is written into it. A file removed
    // while open may come back as it is closed, or once the upload that its close starts has landed
    // (rclone): what holds its name then, a regular file holding its bytes, is the writer's, and
    // is removed once it has come, as long as the wait lasts. Its bytes are known by their digest,
    // of the bytes kept, else read through the descriptor before it is closed (rclone's default
    // mount reads nothing through a descriptor that writes); an empty file tells nothing of whose
    // it is.
    struct stat held {};
    Digest written;
    bool const known = ::fstat(mDescriptor, &held) == 0 && held.st_size > 0 &&
                       (mKeepsWritten ? static_cast<off_t>(mWritten.size()) == held.st_size &&
                                            digestOf(mWritten.data(), mWritten.size(), written)
                                      : digestOf(mDescriptor, held.st_size, written));
    closeHeld();
    if (!known)
        return;
    for (;;) {
        int const returned = openReturned(held.st_size, written);
        if (returned >= 0)
            return unlinkHolding(mTemporary, returned, anchorAt(mTemporary, returned));
        if (!wait.pause())
            return;
    }
}

int File::openReturned(off_t size, Digest const& written) const
{
    struct stat named {};
    if (::lstat(mTemporary.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_size != size)
        return -1;
    int const fd = ::open(mTemporary.c_str(), kReadOnlyOpen);
    if (fd < 0)
        return -1;
    Digest found;
    if (digestOf(fd, size, found) && found == written)
        return fd;
    ::close(fd);
    return -1;
}

void File::dropMade()
{
    KeepErrno keep;
    removeOwn(mRemovalWait);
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
