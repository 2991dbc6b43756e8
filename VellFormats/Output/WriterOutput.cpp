// The writers' output file: written beside its name and renamed over it once whole, or copied into
// it once whole where the old file cannot be replaced.
#include "VellFormats/Output/WriterOutput.h"

#include "VellFormats/Output/WriterOutputParts.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WriterOutput {

namespace {

// How many looks settle a target: one that changes faster is written in place.
constexpr int kSettlings = 4;

// Why a write in place is refused whose name has come to hold another file than the one settled.
char const* const kNameTakenMeanwhile = "another file has taken its name";

// Mounts whose file system refused RENAME_NOREPLACE (most FUSE servers answer EINVAL), by ids no
// later mount takes (the lasting ids the looks at the file written had: FileIdentity, findParked):
// not asked again, a free name looked at just before a plain rename instead. Where the kernel gives
// no such id, nothing is kept and the flag is asked at every rename: a reused id would cost another
// mount the flag.
std::mutex gRefusalsLock;
constexpr std::size_t kRefusalsKept = 16;
unsigned long long gRefusals[kRefusalsKept] = {};
std::size_t gRefusalsMade = 0;

bool refusesNoReplace(unsigned long long mount)
{
    std::lock_guard<std::mutex> const guard(gRefusalsLock);
    unsigned long long* const end = gRefusals + std::min(gRefusalsMade, kRefusalsKept);
    return mount != 0 && std::find(gRefusals, end, mount) != end;
}

void noteRefusesNoReplace(unsigned long long mount)
{
    std::lock_guard<std::mutex> const guard(gRefusalsLock);
    unsigned long long* const end = gRefusals + std::min(gRefusalsMade, kRefusalsKept);
    if (mount != 0 && std::find(gRefusals, end, mount) == end)
        gRefusals[gRefusalsMade++ % kRefusalsKept] = mount;
}

// Whether a rename's refusal of RENAME_NOREPLACE is the file system's, not the name's.
bool refusesFlag(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// A directory that takes no new file; a full one (ENOSPC, EDQUOT) is not among them.
bool refusesNewFiles(int error) { return error == EACCES || error == EPERM || error == EROFS; }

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

int renameFile(char const* from, char const* to, unsigned int flags)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

} // namespace

PlacingCalls& placingCalls()
{
    static PlacingCalls calls{::fsync, renameFile};
    return calls;
}

struct File::HeldDirectory {
    HeldDirectory(int fd, struct stat const& status) : descriptor(fd), device(status.st_dev), inode(status.st_ino) {}
    ~HeldDirectory() { ::close(descriptor); }
    HeldDirectory(HeldDirectory const&) = delete;
    HeldDirectory& operator=(HeldDirectory const&) = delete;

    int const descriptor;
    dev_t const device;
    ino_t const inode;
    std::string base; // its descriptor's name under /proc, with a slash; empty without /proc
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
    mRemovalWait = uploadPatience();
    mName = path;
    mError = 0;
    mWhy = nullptr;
    mKeptAs.clear();
    bool opened = false;
    if (path.empty()) {
        errno = ENOENT;
    } else {
        // A relative name is taken where the working directory is now, or where the image's
        // relative name was taken (an image named whole gives none), so that the write lands there.
        bool based = true;
        if (path[0] != '/' && image != nullptr && !image->mBase.empty()) {
            mBase = image->mBase;
            mHeld = image->mHeld;
        } else if (path[0] != '/') {
            based = takeWorkingDirectory(path);
        }
        opened = based && (reserved ? reserve(mBase + path) : openToReplace(mBase + path, mode, spare, image));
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
    std::shared_ptr<HeldDirectory const> held = holdWorkingDirectory();
    if (!held)
        return false;
    // Without /proc the name stays as given.
    if (held->base.empty() || held->base.size() + path.size() >= PATH_MAX)
        return true;
    mBase = held->base;
    mHeld = std::move(held);
    return true;
}

std::shared_ptr<File::HeldDirectory const> File::holdWorkingDirectory()
{
    // One descriptor for every output taken in one directory at once: those a write makes before
    // its image's (JPEG 2000's side files) included.
    static std::mutex lock;
    static std::weak_ptr<HeldDirectory const> last;
    struct stat here {};
    if (::stat(".", &here) != 0)
        return nullptr;
    std::lock_guard<std::mutex> const guard(lock);
    std::shared_ptr<HeldDirectory const> held = last.lock();
    if (held && held->device == here.st_dev && held->inode == here.st_ino)
        return held;
    int const fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::shared_ptr<HeldDirectory> made;
    try {
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            KeepErrno keep;
            ::close(fd);
            return nullptr;
        }
        made = std::make_shared<HeldDirectory>(fd, opened);
    } catch (...) {
        ::close(fd);
        throw;
    }
    std::string base = "/proc/self/fd/" + std::to_string(fd) + "/";
    if (::faccessat(AT_FDCWD, base.c_str(), X_OK, AT_EACCESS) == 0)
        made->base = std::move(base);
    last = made;
    return made;
}

bool File::openToReplace(std::string const& path, mode_t mode, Spare spare, File const* image)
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
    // The image's own file (a name create() took, a second name of its old file) is no old file of
    // this output's: nothing of it is carried, nor is it written.
    FileIdentity oldFile;
    oldFile.takeNode(old);
    if (image != nullptr && image->mWay != Way::None && image->mExistedAs.same(oldFile)) {
        mWhy = kImageItself;
        errno = EEXIST;
        return false;
    }
    mExistedAs = oldFile;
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
    // A small output copied from a file that keeps a name (FUSE) keeps its bytes, by which that
    // file is known should it come back as it is closed.
    bool const opened = openInPlace(target, besideTarget, spare);
    mKeepsWritten = opened && spare == Spare::Borrowed && !mTemporary.empty();
    return opened;
}

bool File::reserve(std::string const& path)
{
    // Exclusive: an existing name, a dangling link included, is refused. Held open from its making
    // until the output takes the name, in the call that makes it: while it is held no other file
    // can take its inode, nor FUSE number it anew, so no other empty file is taken for it. Only
    // read, so that no close of it uploads anything (rclone) and a umask that leaves it no bit
    // changes nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno == EIO)
        fd = reserveWritable(path);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        KeepErrno keep;
        unlinkHolding(path, fd);
        return false;
    }
    mReservation = fd;
    mTarget = path;
    mReserved = true;
    mExistedAs.takeNode(status);
    return makeBeside(path, nullptr, 0666, Spare::Held) == Beside::Made;
}

int File::reserveWritable(std::string const& path)
{
    // A file system that makes no file opened to be read only (rclone's mount answers EIO): made to
    // be written, its anchor opened while that holds it, closed (rclone uploads it now), and opened
    // to be read once it may be (rclone lets it once uploaded), known by the anchor.
    int const made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (made < 0)
        return -1;
    int const anchor = anchorAt(path, made);
    if (anchor < 0) {
        if (errno == EEXIST)
            nameTaken();
        KeepErrno keep;
        unlinkHolding(path, made);
        return -1;
    }
    ::close(made);
    Patience uploaded = uploadPatience();
    int const held = openUploaded(path, anchor, uploaded);
    if (held >= 0 && holdOneFile(held, anchor)) {
        ::close(anchor);
        return held;
    }
    if (held >= 0) {
        ::close(held);
        nameTaken();
    }
    KeepErrno keep;
    unlinkHolding(path, anchor);
    return -1;
}

File::Beside File::makeBeside(std::string const& target, struct stat const* old, mode_t mode, Spare spare)
{
    std::string temporary;
    // Private until it has the old file's owner and permissions.
    int const fd = createBeside(target, old != nullptr ? 0600 : mode, temporary);
    if (fd < 0)
        return refusesNewFiles(errno) ? Beside::Refused : Beside::Failed;
    mDescriptor = fd;
    mTemporary = std::move(temporary);
    auto const giveUp = [this](Beside why) {
        dropMade();
        return why;
    };
    bool changed = false;
    if (old != nullptr && !carryOver(target, *old, fd, changed))
        return giveUp(Beside::CannotCarry);
    // The descriptor that placing the file takes the place of (place()): the look before it borrows
    // it, as a name create() took stays held until the output takes it.
    bool const spared = spare == Spare::Held;
    mSpare = spared ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (spared && mSpare < 0)
        return giveUp(Beside::Failed);
    mTarget = target;
    mDirectory = directoryOf(target);
    mWay = old != nullptr ? Way::Replace : Way::New;
    mKeepsWritten = spare == Spare::Borrowed;
    return Beside::Made;
}

bool File::openInPlace(std::string const& target, bool besideTarget, Spare spare)
{
    int const place = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (place < 0)
        return false;
    // Beside the target, a file that must keep its name while written (FUSE) is removed as a file
    // written beside its name is.
    std::string named;
    int staged = besideTarget ? createUnnamed(directoryOf(target), target, &named) : -1;
    if (staged < 0 && (!besideTarget || refusesNewFiles(errno)))
        staged = createUnnamed(temporaryDirectory(), target);
    // What the look before the copy borrows, the target staying held through it.
    int const spared = staged >= 0 && spare == Spare::Held ? ::fcntl(staged, F_DUPFD_CLOEXEC, 0) : -1;
    if (staged < 0 || (spare == Spare::Held && spared < 0)) {
        KeepErrno keep;
        if (staged >= 0) {
            mDescriptor = staged;
            mTemporary = std::move(named);
            dropMade();
        }
        ::close(place);
        return false;
    }
    mDescriptor = staged;
    mSpare = spared;
    mTemporary = std::move(named);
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
    if (got < 0)
        return failed();
    mAt += got;
    return got;
}

long long File::write(void const* bytes, std::size_t count)
{
    if (mDescriptor < 0) {
        errno = EBADF;
        return failed();
    }
    if ((mKeepsWritten && !keepWritten(bytes, count)) ||
        !putAll(mDescriptor, static_cast<char const*>(bytes), count, nullptr))
        return failed();
    mAt += static_cast<long long>(count);
    mEnd = std::max(mEnd, mAt);
    return static_cast<long long>(count);
}

long long File::seek(long long offset, int whence)
{
    if (mDescriptor < 0) {
        errno = EBADF;
        return failed();
    }
    off_t const at = ::lseek(mDescriptor, static_cast<off_t>(offset), whence);
    if (at < 0)
        return failed();
    mAt = static_cast<long long>(at);
    return mAt;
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

bool File::place(std::function<bool()> const& beforePlacing, bool& heldBack)
{
    Question mayPlace{beforePlacing};
    bool placed = false;
    if (mWay == Way::InPlace) {
        placed = placeInPlace(mayPlace);
    } else if (mWay == Way::Direct) {
        if (mayPlace()) {
            int const fd = mDescriptor;
            mDescriptor = -1;
            placed = ::close(fd) == 0;
        }
    } else {
        // Only a file that replaces another puts old content at stake.
        bool replacing = mWay == Way::Replace;
        placed = readyToRename(replacing) && renameIntoPlace(mayPlace, replacing);
    }
    heldBack = mayPlace.heldBack;
    return placed;
}

bool File::Question::operator()()
{
    if (asked)
        return true;
    asked = true;
    heldBack = ask && !ask();
    return !heldBack;
}

bool File::placeInPlace(Question& mayPlace)
{
    // The question reads waiting side files back (SideFiles) through the spare, the target held
    // through it; the target is written only while its name still holds it.
    closeSpare();
    return mayPlace() && nameHoldsPlace() && copyInPlace();
}

bool File::readyToRename(bool replacing)
{
    // Closing the spare tells what closing the file reports (a file system that writes back at
    // close) before it takes the name, and frees the one descriptor the rest may open (the look at
    // waiting side files, the target written in place, the directory flushed): placing needs none
    // beyond the output's own. A name create() took stays held until the output takes it. A parked
    // file told it as it was parked, and is opened again only where its descriptor is needed: to be
    // flushed and carry what an old file had, or to take back its own mode.
    if (mParked) {
        // Carried and flushed at the look before the image, or a new name: none needed.
        if (mCarried || (mWay != Way::Replace && mParkedMode < 0))
            return true;
        if (!unpark())
            return false;
    } else if (!closeSpare()) {
        return false;
    }
    return !replacing || placingCalls().flush(mDescriptor) == 0;
}

bool File::closeSpare()
{
    int const spare = mSpare;
    mSpare = -1;
    return spare < 0 || ::close(spare) == 0;
}

bool File::renameIntoPlace(Question& mayPlace, bool& replacing)
{
    // A rename made again once the file is closed finds the target as it was settled, or settles it
    // anew; one that keeps changing is written in place.
    for (int round = 0; round < kSettlings; ++round) {
        // A name that was free is taken as it is, never replacing what has come to stand there; one
        // that holds a file then (or where the file system cannot promise that) is settled.
        bool const free = round == 0 && mWay == Way::New && !mReserved;
        Step const step = renameOnce(mayPlace, replacing, free);
        if (step == Step::InPlace)
            break;
        if (step != Step::Again)
            return step == Step::Placed;
    }
    // A name that is a mount point (a bind-mounted file) or on another mount than its directory
    // cannot be renamed over; its file can still be written, from the file held, whatever its name
    // holds by now.
    return (!mParked || unpark()) && copyOver();
}

File::Step File::renameOnce(Question& mayPlace, bool& replacing, bool free)
{
    // The question (the look at waiting side files) first: what the name and the hidden name hold
    // is looked at after it, just before the rename.
    if (!mayPlace())
        return Step::Failed;
    if (free) {
        mSettledExisted = false;
    } else if (!mReserved) {
        switch (settle(replacing)) {
        case Settled::Rename: break;
        case Settled::InPlace: return copyOver() ? Step::Placed : Step::Failed;
        case Settled::Failed: return Step::Failed;
        }
    }
    if (mReserved && !stillReserved()) {
        // Written over meanwhile by someone else: theirs stands.
        mReserved = false;
        nameTaken();
        return Step::Failed;
    }
    // The rename goes by name: only the file written may take the target's.
    unsigned long long mount = 0;
    if (!isWritten(findWritten(&mount)))
        return Step::Failed;
    // A name that was free when last looked at is taken only while it still is: with
    // RENAME_NOREPLACE, else, where the mount refused the flag, just after a look finds it free.
    bool const takesFree = !mReserved && !mSettledExisted;
    unsigned int flags = takesFree && !refusesNoReplace(mount) ? RENAME_NOREPLACE : 0;
    bool renamed = false;
    if (flags != 0) {
        renamed = placingCalls().rename(mTemporary.c_str(), mTarget.c_str(), flags) == 0;
        // Taken meanwhile: settled.
        if (!renamed && errno == EEXIST)
            return Step::Again;
        if (!renamed && refusesFlag(errno)) {
            noteRefusesNoReplace(mount);
            flags = 0;
        }
    }
    if (!renamed && flags == 0) {
        // A free name is taken only as long as a look just before the rename finds it so.
        struct stat status {};
        if (takesFree && ::lstat(mTarget.c_str(), &status) == 0)
            return Step::Again;
        if (takesFree && errno != ENOENT)
            return Step::Failed;
        renamed = placingCalls().rename(mTemporary.c_str(), mTarget.c_str(), 0) == 0;
    }
    Retried retried = renamed ? Retried::Renamed : renameClosed();
    if (retried == Retried::Refused && errno != EBUSY && errno != EXDEV && movedIntoVanished())
        retried = Retried::Renamed;
    switch (retried) {
    case Retried::Renamed:
        mTemporary.clear();
        mReserved = false;
        if (replacing)
            flushDirectory(mDirectory);
        return Step::Placed;
    case Retried::Changed:
        return Step::Again;
    case Retried::Refused:
        return errno == EBUSY || errno == EXDEV ? Step::InPlace : Step::Failed;
    case Retried::Failed:
        break;
    }
    return Step::Failed;
}

bool File::movedIntoVanished()
{
    // exfat-fuse removes the file renamed over before it moves the new one, and may fail between:
    // the old file gone, the new one, still the file written, is moved to its name rather than
    // lost.
    int const refused = errno;
    struct stat status {};
    if (!(mSettledExisted || mReserved) || ::lstat(mTarget.c_str(), &status) == 0 || errno != ENOENT ||
        findWritten() != Found::Written) {
        errno = refused;
        return false;
    }
    if (placingCalls().rename(mTemporary.c_str(), mTarget.c_str(), 0) == 0)
        return true;
    // Refused again: with the old file gone, the new one is the only copy left, kept where it is
    // and named in the refusal.
    mKeptAs = mTemporary;
    mTemporary.clear();
    return false;
}

File::Settled File::settle(bool& replacing)
{
    // A few looks: a file that changes faster than its attributes can be carried is written in
    // place, which keeps whatever it has.
    for (int look = 0; look < kSettlings; ++look) {
        struct stat now {};
        if (::lstat(mTarget.c_str(), &now) != 0) {
            if (errno != ENOENT)
                return Settled::Failed;
            mSettledExisted = false;
            return Settled::Rename;
        }
        if (!S_ISREG(now.st_mode)) {
            // Put there meanwhile by someone else: theirs stands.
            errno = EEXIST;
            return Settled::Failed;
        }
        if (::faccessat(AT_FDCWD, mTarget.c_str(), W_OK, AT_EACCESS) != 0)
            return Settled::Failed;
        // What the look before the image carried stands while the name is as it saw it.
        if (mParked && mCarried && mSettledExisted && carriesAlike(mSettledAs, now))
            return Settled::Rename;
        // Carrying, flushing and writing in place go through the file's descriptor.
        mCarried = false;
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
        if (::lstat(mTarget.c_str(), &after) == 0 && sameLook(now, after)) {
            mSettledExisted = true;
            mSettledAs = after;
            return Settled::Rename;
        }
    }
    return Settled::InPlace;
}

bool File::asSettled() const
{
    struct stat now {};
    if (::lstat(mTarget.c_str(), &now) != 0)
        return errno == ENOENT && !mSettledExisted;
    return mSettledExisted && sameLook(mSettledAs, now);
}

bool File::openTarget()
{
    // Not followed, and not blocking: the name was a file when it was looked at, and whatever has
    // come to stand there since (a FIFO without a reader) must not keep the writer waiting.
    mPlace = ::open(mTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    struct stat status {};
    if (mPlace < 0) {
        // A FIFO without a reader, a device without its driver, a link: not the file settled.
        if (errno == ENXIO || errno == ELOOP)
            nameTaken();
        return false;
    }
    if (::fstat(mPlace, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        nameTaken();
        return false;
    }
    return true;
}

bool File::nameHoldsPlace()
{
    // Another file put at the name meanwhile (a FIFO, a link, a file of its own) stands untouched,
    // and a name removed is not answered written: the file held is written only while its name
    // holds it, as held it cannot be numbered anew (FUSE) nor its inode taken by another.
    int const holds = holdsFile(mTarget, mPlace);
    if (holds < 0)
        return false;
    if (holds > 0)
        return true;
    nameTaken();
    return false;
}

void File::nameTaken()
{
    // Theirs stands: the refusal says so rather than what errno last held.
    if (mError == 0)
        mWhy = kNameTakenMeanwhile;
    errno = EEXIST;
}

bool File::copyOver()
{
    if (!openTarget() || !copyInPlace())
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

bool File::copyInPlace()
{
    // Nothing is copied that is not what was written, nor into a file that cannot take all of it.
    if (!isWritten(keptInSource()) || !targetWritable())
        return false;
    struct stat staged {};
    if (::fstat(mDescriptor, &staged) != 0 || !isWritten(copiedFrom(staged)))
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

File::Found File::copiedFrom(struct stat const& staged) const
{
    // A file system that serves a held descriptor by its name (rclone with a cache) reads through
    // it whatever another program put at that name: the copy starts only while the name holds the
    // file written and that holds as many bytes as were written.
    if (staged.st_size != mEnd)
        return Found::Changed;
    if (mTemporary.empty())
        return Found::Written;
    struct statx named {};
    int const holds = holdsFile(mTemporary, mDescriptor, &named);
    if (holds <= 0)
        return holds == 0 ? Found::Other : Found::Failed;
    return static_cast<long long>(named.stx_size) == mEnd ? Found::Written : Found::Changed;
}

bool File::stillReserved() const
{
    // Held from its making, its node is its own.
    struct statx named {};
    return mReservation >= 0 && holdsFile(mTarget, mReservation, &named) > 0 && S_ISREG(named.stx_mode) &&
           named.stx_size == 0;
}

bool File::giveBackReservation()
{
    int const anchor = stillReserved() ? anchorAt(mTarget, mReservation) : -1;
    if (anchor < 0) {
        if (errno == EEXIST || !stillReserved()) {
            // Written over meanwhile by someone else: theirs stands.
            mReserved = false;
            nameTaken();
        }
        return false;
    }
    ::close(mReservation);
    mReservation = anchor;
    return true;
}

void File::discard() { discardWithin(mRemovalWait); }

void File::discardWith(File& image) { discardWithin(image.mRemovalWait); }

void File::discardWithin(Patience& wait)
{
    KeepErrno keep;
    // Removed while it is the file the writer made, before anything is closed: another file under
    // its name stays.
    removeOwn(wait);
    mTemporary.clear();
    if (mStream != nullptr) {
        // What is still buffered goes nowhere.
        ::__fpurge(mStream);
        std::fclose(mStream);
        mStream = nullptr;
    }
    for (int* fd : {&mDescriptor, &mSpare, &mPlace, &mAnchor}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // The name create() took is given back while it holds the empty file made there.
    if (mReserved && stillReserved())
        unlinkHolding(mTarget, mReservation, anchorOnFuse(mTarget, mReservation));
    else if (mReservation >= 0)
        ::close(mReservation);
    mReservation = -1;
    mReserved = false;
    mExistedAs = FileIdentity();
    mSettledExisted = false;
    mTarget.clear();
    mBase.clear();
    mHeld.reset();
    mDirectory.clear();
    mWay = Way::None;
    mParked = false;
    mCarried = false;
    mKeepsWritten = false;
    mWritten.clear();
    mWritten.shrink_to_fit();
    mAt = 0;
    mEnd = 0;
}

bool File::lendSpare()
{
    if (mSpare < 0)
        return false;
    ::close(mSpare);
    mSpare = -1;
    return true;
}

void File::takeSpareBack()
{
    if (mSpare < 0 && mDescriptor >= 0 && !mParked)
        mSpare = ::fcntl(mDescriptor, F_DUPFD_CLOEXEC, 0);
}

std::string File::within(std::string const& path) const
{
    return mWay == Way::None || path.empty() || path[0] == '/' ? path : mBase + path;
}

bool File::sameFile(File const& other) const
{
    if (mWay == Way::None || other.mWay == Way::None)
        return false;
    if (mExistedAs.same(other.mExistedAs))
        return true;
    // One name is one file, whatever inode a file system gives each spelling of it.
    return sameEntry(mTarget, other.mTarget, mTemporary.empty() ? other.mTemporary : mTemporary);
}

bool File::isNamed(std::string const& path) const
{
    if (mWay == Way::None || path.empty())
        return false;
    return sameEntry(path, within(mName), mTemporary) || sameEntry(path, mTarget, mTemporary);
}

bool File::writesFileAt(std::string const& path) const
{
    std::string target;
    if (mWay == Way::None || path.empty() || !followLinks(path, target))
        return false;
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0) {
        FileIdentity named;
        named.takeNode(status);
        if (mExistedAs.same(named))
            return true;
    } else if (errno != ENOENT) {
        return false;
    }
    return sameEntry(target, mTarget, mTemporary);
}

std::string File::reason() const
{
    std::string text = mWhy != nullptr ? mWhy : std::strerror(mError);
    if (!mKeptAs.empty())
        text += "; the file it replaced is gone, and the new one is kept as " + mKeptAs;
    return text;
}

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
