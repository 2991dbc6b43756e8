// A parked output: closed once whole, put in place later only while its hidden name holds the file
// written with the bytes written, and removed when discarded only while it holds the file the
// writer made. Times are never looked at: file systems set them at close, keep whole seconds and
// move them with an access.
#include "VellFormats/Output/WriterOutput.h"

#include "VellFormats/Output/WriterOutputParts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace WriterOutput {

namespace {

// Why an output is refused whose hidden name no longer holds the file written.
char const* const kReplacedMeanwhile = "another file has taken the place of the file written";

// What a look at a parked file asks for: its birth time and its mount's lasting id too, where the
// kernel tells them.
constexpr unsigned int kParkedLook = STATX_BASIC_STATS | STATX_BTIME | kUniqueMount;

// Whether attributes a look saw make a file one that no rename may replace or remove.
bool immutable(unsigned long long attributes) { return (attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0; }

// Whether `path` names the root of a mount (a bind-mounted file), as far as the kernel tells.
bool isMountPoint(std::string const& path)
{
    struct statx status {};
    return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &status) == 0 &&
           (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

} // namespace

bool File::keepWritten(void const* bytes, std::size_t count)
{
    try {
        std::size_t const at = static_cast<std::size_t>(mAt);
        // A write past the end leaves zeros between, as the file does.
        if (at > mWritten.size())
            mWritten.resize(at, '\0');
        mWritten.replace(at, std::min(count, mWritten.size() - at), static_cast<char const*>(bytes), count);
    } catch (std::bad_alloc const&) {
        errno = ENOMEM;
        return false;
    } catch (std::length_error const&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool File::placeable()
{
    if (mWay == Way::InPlace) {
        if ((!mTemporary.empty() && !isWritten(findWritten())) || !isWritten(keptInSource()) || !nameHoldsPlace() ||
            !targetWritable()) {
            failed();
            return false;
        }
        return true;
    }
    if (mTemporary.empty())
        return true;
    if (!mParked) {
        if (!isWritten(findWritten())) {
            failed();
            return false;
        }
        return true;
    }
    // Its bytes are read back through a descriptor held only for this look, one the image's output
    // has given back (SideFiles). One the writer may no longer open is known by its name, its bytes
    // by their count, and placed only where placing need not open it. One with no descriptor to be
    // had is refused: placing follows, and its size would not tell another program's bytes.
    Patience uploaded = uploadPatience();
    int const fd = openUploaded(mTemporary, mAnchor, uploaded);
    int const refused = fd < 0 ? errno : 0;
    Seen seen;
    Found found = findParked(fd, &seen);
    if (fd < 0 && found == Found::Written && refused != EACCES) {
        // Its name holds it, but it does not open.
        found = Found::Failed;
        errno = refused;
    }
    bool const ready = isWritten(found) && placeableAs(seen, fd >= 0) && targetTakeable(fd >= 0) &&
                       (fd < 0 || readyWhileLooked(fd));
    if (fd >= 0) {
        KeepErrno keep;
        ::close(fd);
    }
    if (!ready)
        failed();
    return ready;
}

bool File::readyWhileLooked(int fd)
{
    // What placing it would open it again for is done now, with the descriptor of the look, so that
    // placing it once the image has taken its name needs none however few the host leaves: its
    // own mode taken back, and an old file's owner, attributes and mode carried and flushed.
    if (mParkedMode >= 0) {
        if (::fchmod(fd, static_cast<mode_t>(mParkedMode)) != 0)
            return false;
        mParkedMode = -1;
    }
    if (mWay != Way::Replace)
        return true;
    mDescriptor = fd;
    mParked = false;
    bool replacing = true;
    Settled const settled = settle(replacing);
    mDescriptor = -1;
    mParked = true;
    // Otherwise placing settles it anew.
    mCarried = settled == Settled::Rename && mSettledExisted;
    return settled != Settled::Failed;
}

bool File::placeableAs(Seen const& seen, bool readable) const
{
    // Neither can be renamed, nor removed once refused: told before the image takes its name.
    if (immutable(seen.attributes)) {
        errno = EPERM;
        return false;
    }
    // A new name is renamed into place, the file unopened, unless a file has come to stand
    // under it meanwhile.
    if ((mWay == Way::Replace || mParkedMode >= 0) && !readable) {
        errno = EACCES;
        return false;
    }
    if (mParkedMode >= 0) {
        uid_t const me = ::geteuid();
        if (me != 0 && me != seen.owner) {
            errno = EPERM;
            return false;
        }
    }
    return true;
}

bool File::targetTakeable(bool readable)
{
    // What its name holds now: nothing, or a regular file the writer may write and a rename may
    // replace (an append-only file is writable, but neither renamed over nor opened to be
    // rewritten). Anything else put there meanwhile (a FIFO, a link, a directory) refuses the write
    // here, before the image, rather than at its own rename after it; so does a file put at a new
    // name while the waiting file may no longer be read, which carrying what that file has opens.
    struct statx now {};
    if (::statx(AT_FDCWD, mTarget.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &now) != 0)
        return errno == ENOENT;
    if (!S_ISREG(now.stx_mode)) {
        nameTaken();
        return false;
    }
    if (!readable) {
        errno = EACCES;
        return false;
    }
    if (immutable(now.stx_attributes & now.stx_attributes_mask)) {
        errno = EPERM;
        return false;
    }
    return ::faccessat(AT_FDCWD, mTarget.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

File::Found File::keptInSource() const
{
    if (!mKeepsWritten)
        return Found::Written;
    // Named on FUSE, the file copied from may be rewritten by another program while it waits.
    struct stat status {};
    if (::fstat(mDescriptor, &status) != 0)
        return Found::Failed;
    if (static_cast<std::size_t>(status.st_size) != mWritten.size())
        return Found::Changed;
    int const holds = holdsWritten(mDescriptor);
    return holds > 0 ? Found::Written : holds == 0 ? Found::Changed : Found::Failed;
}

bool File::targetWritable() const
{
    // Bytes land in an append-only file, but it cannot be cut to its new size: half new, half old.
    struct statx status {};
    int const looked = mPlace >= 0 ? ::statx(mPlace, "", AT_EMPTY_PATH, STATX_TYPE, &status)
                                   : ::statx(AT_FDCWD, mTarget.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &status);
    if (looked != 0)
        return mPlace < 0 && errno == ENOENT;
    if (immutable(status.stx_attributes & status.stx_attributes_mask)) {
        errno = EPERM;
        return false;
    }
    return true;
}

bool File::madeHere(Patience& wait)
{
    if (!mParked)
        return findWritten() == Found::Written;
    Seen seen;
    Found const found = findParked(-1, &seen);
    if (found != Found::Written && found != Found::Changed)
        return false;
    if (!seen.byBytes)
        return true;
    // Its inode alone, or on FUSE nothing but its bytes, tells whose file it is: the bytes written
    // must be there, or, where no descriptor can be had to read them, as many as were written.
    int const fd = openUploaded(mTemporary, mAnchor, wait);
    if (fd < 0)
        return (errno == EMFILE || errno == ENFILE) && found == Found::Written;
    bool const ours = findParked(fd) == Found::Written;
    ::close(fd);
    return ours;
}

void File::recordParked(int fd, struct statx const& status)
{
    mParkedAs = Parked();
    mParkedAs.identity.takeNode(status);
    mParkedAs.identity.takeHandle(fd, "");
    // A file whose bytes are kept is to hold as many as were written, whatever size a file system
    // that tells it late gives now.
    mParkedAs.size = mKeepsWritten ? static_cast<off_t>(mWritten.size()) : static_cast<off_t>(status.stx_size);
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
    recordParked(mDescriptor, status);
    if (!closeParked()) {
        failed();
        return false;
    }
    return true;
}

bool File::letGo()
{
    struct statx status {};
    if (::statx(mDescriptor, "", AT_EMPTY_PATH, kParkedLook, &status) != 0)
        return false;
    recordParked(mDescriptor, status);
    // On FUSE a node nothing holds may be numbered anew at any moment: an anchor holds it once the
    // file is closed, so that it is known by its node until it is placed or removed.
    if (onFuse(mDescriptor, std::string())) {
        mAnchor = anchorAt(mTemporary, mDescriptor);
        if (mAnchor < 0)
            return false;
    }
    return closeParked();
}

bool File::closeParked()
{
    int const fd = mDescriptor;
    mDescriptor = -1;
    if (mSpare >= 0)
        ::close(mSpare);
    mSpare = -1;
    mParked = true;
    return ::close(fd) == 0;
}

File::Retried File::renameClosed()
{
    int const refused = errno;
    if (refused != EBUSY || mDescriptor < 0 || isMountPoint(mTarget)) {
        errno = refused;
        return Retried::Refused;
    }
    // A file system that renames no open file (an SMB share): closed, still the file written, it
    // is renamed then, over the target as it was settled; closing may take long (a network file
    // system writes back then), and a link made there meanwhile is settled anew. A name create()
    // took, held open, keeps the rename from it too: given back while it is still the file made.
    if (!letGo() || !stillWritten() || (mReservation >= 0 && !giveBackReservation()))
        return Retried::Failed;
    if (mReserved ? !stillReserved() : !asSettled())
        return Retried::Changed;
    return placingCalls().rename(mTemporary.c_str(), mTarget.c_str(), 0) == 0 ? Retried::Renamed : Retried::Refused;
}

File::Found File::findParked(int fd, Seen* seen) const
{
    struct statx status {};
    if ((fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, kParkedLook, &status)
                 : ::statx(AT_FDCWD, mTemporary.c_str(), AT_SYMLINK_NOFOLLOW, kParkedLook, &status)) != 0)
        return Found::Failed;
    Seen local;
    Seen& saw = seen != nullptr ? *seen : local;
    saw.owner = status.stx_uid;
    saw.attributes = status.stx_attributes & status.stx_attributes_mask;
    saw.byBytes = mAnchor < 0 && !mParkedAs.identity.hasHandle && !mParkedAs.identity.hasBirth;
    saw.mount = (status.stx_mask & kUniqueMount) != 0 ? status.stx_mnt_id : 0;
    FileIdentity now;
    now.takeNode(status);
    if (!S_ISREG(status.stx_mode) || now.device != mParkedAs.identity.device)
        return Found::Other;
    switch (sameNode(fd, status)) {
    case Found::Written: break;
    case Found::Failed: return Found::Failed;
    default:
        // FUSE numbers a node anew, its handle and inode number, once the kernel has forgotten it,
        // as it does whenever it reclaims memory: there the file that holds the bytes written is
        // the one. An empty file tells nothing of whose it is.
        if (!mKeepsWritten || mAnchor >= 0 || !onFuse(fd, mTemporary))
            return Found::Other;
        saw.byBytes = true;
        if (static_cast<off_t>(status.stx_size) != mParkedAs.size || mParkedAs.size == 0)
            return Found::Other;
        if (fd < 0)
            return Found::Written;
        int const holds = holdsWritten(fd);
        return holds > 0 ? Found::Written : holds == 0 ? Found::Other : Found::Failed;
    }
    // Else its inode alone tells it; its bytes tell the rest.
    if (static_cast<off_t>(status.stx_size) != mParkedAs.size)
        return Found::Changed;
    if (fd < 0 || !mKeepsWritten)
        return Found::Written;
    int const holds = holdsWritten(fd);
    return holds > 0 ? Found::Written : holds == 0 ? Found::Changed : Found::Failed;
}

File::Found File::sameNode(int fd, struct statx const& status) const
{
    if (mAnchor >= 0) {
        // Held by its anchor, its node is its own: compared as it is now.
        int const holds = fd >= 0 ? (holdOneFile(fd, mAnchor) ? 1 : 0) : holdsFile(mTemporary, mAnchor);
        return holds > 0 ? Found::Written : holds == 0 ? Found::Other : Found::Failed;
    }
    FileIdentity now;
    now.takeNode(status);
    // Its handle is asked for only where the file had one as it was parked.
    if (mParkedAs.identity.hasHandle)
        now.takeHandle(fd >= 0 ? fd : AT_FDCWD, fd >= 0 ? "" : mTemporary.c_str());
    return mParkedAs.identity.same(now) ? Found::Written : Found::Other;
}

int File::holdsWritten(int fd) const { return sameBytes(fd, static_cast<off_t>(mWritten.size()), mWritten.data(), -1); }

File::Found File::findWritten(unsigned long long* mount) const
{
    if (mParked) {
        Seen seen;
        Found const found = findParked(-1, &seen);
        if (mount != nullptr)
            *mount = seen.mount;
        return found;
    }
    if (mDescriptor < 0) {
        errno = EBADF;
        return Found::Failed;
    }
    int const holds = holdsFile(mTemporary, mDescriptor, nullptr, mount);
    return holds > 0 ? Found::Written : holds == 0 ? Found::Other : Found::Failed;
}

bool File::isWritten(Found found)
{
    // The file made, other bytes in it since, is no more the file written than another is.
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
    Patience uploaded = uploadPatience();
    int const fd = openUploaded(mTemporary, mAnchor, uploaded);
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
