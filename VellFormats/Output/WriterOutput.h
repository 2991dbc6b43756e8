// What the writers share: an output file that replaces its name only once whole, and the pass
// over the rows.
#ifndef VELLFORMATS_WRITEROUTPUT_H
#define VELLFORMATS_WRITEROUTPUT_H

#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <time.h>

namespace WriterOutput {

// The calls that make an output lasting and put it in its place: a replacing file's fsync (a
// second one when what it carries had to change at commit), the rename, the directory's fsync, in
// this order; a file written in place gets its own fsync. The rename takes renameat2's flags: a new
// name is taken with RENAME_NOREPLACE. The defaults are the system's; a test may put its own in
// front to watch them, to make one fail, or to change the target as they run.
struct PlacingCalls {
    int (*flush)(int descriptor);
    int (*rename)(char const* from, char const* to, unsigned int flags);
};
PlacingCalls& placingCalls();

// Which file a descriptor or a name holds, as the kernel tells it: its file handle
// (name_to_handle_at), which a new file on a reused inode does not share and which FUSE makes of
// the kernel's node, where the system gives one; else its device and inode, with its birth time
// where the file system keeps one. A handle is a help, never a need: a sandbox may refuse the call
// (EPERM, EACCES, ENOSYS), and any failure leaves the device and inode to tell.
struct FileIdentity {
    bool hasHandle = false;
    // What the handle was had through, one file system being reached through several mounts: the
    // mount's lasting id, which no later mount takes (Linux 6.12 on), else the kernel's id of now,
    // which a later mount may take (mountLasts false).
    unsigned long long mount = 0;
    bool mountLasts = false;
    alignas(file_handle) unsigned char handle[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    bool hasNode = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool hasBirth = false;
    struct timespec born {};

    // Takes the handle of what `fd` holds, for an empty `path`, else of what `path` names, its
    // links not followed, and its mount's id; false where none is given, whatever the reason.
    bool takeHandle(int fd, char const* path);
    // The lasting id of the mount the handle was had through; 0 where not told.
    unsigned long long lastingMount() const { return hasHandle && mountLasts ? mount : 0; }
    // Takes the device, inode and birth time (where the look has one) of a look.
    void takeNode(struct statx const& status);
    void takeNode(struct stat const& status);
    // Whether the handles alone tell if the two are one file: both have one, and they differ or
    // were had through one mount.
    bool handlesTell(FileIdentity const& other) const;
    // Whether the two are one file: by their handles where those tell, else by their devices and
    // inodes (which both must have then), and their birth times where both have one.
    bool same(FileIdentity const& other) const;
};

// Patience with what another program brings about (rclone landing an upload, a server taking a
// release): pauses that double from `first` to `longest`, for at most `total` from the first pause,
// however many waits share it (WriterRemove.cpp).
class Patience {
public:
    Patience(std::chrono::milliseconds total, std::chrono::milliseconds first, std::chrono::milliseconds longest)
        : mTotal(total), mNext(first), mLongest(longest)
    {
    }
    // Sleeps the next pause and answers true; false, sleeping nothing, once the time is up.
    bool pause();

private:
    std::chrono::milliseconds mTotal;
    std::chrono::milliseconds mNext;
    std::chrono::milliseconds mLongest;
    bool mStarted = false;
    std::chrono::steady_clock::time_point mUntil{};
};

// As long as rclone waits itself for an upload to land before it answers an open (5 s): the one
// wait of a refusal, for all of its files together.
inline Patience uploadPatience()
{
    using std::chrono::milliseconds;
    return Patience(milliseconds(5000), milliseconds(10), milliseconds(200));
}

struct Digest;

// The output of one write to a named file, which never costs the old file, its access rights or
// its name. open() writes a new file beside the name (same directory, a unique hidden name,
// created exclusively) and commit() renames it over the name; until then the name keeps what it
// held, and a write that fails or is abandoned removes its file. The new file replaces an old one
// only when it can carry everything the old one had: the same owner and group, permission bits,
// extended attributes and ACL (each copied; none the directory's default ACL would add), and a
// single link; it is then flushed to the disk before the rename, the directory after. A new name
// takes the permissions of any new file and is not flushed. A symbolic link stays a link,
// dangling or not: the file it names is what is written.
//
// Any other existing file is written in place: one with more than one link (the names stay one
// file), an owner or group or attribute the writer cannot give, a directory that refuses new files
// (EACCES, EPERM, EROFS) or a sticky directory where the writer may not replace the file. The new
// content is then written whole to an unnamed file beside the target (in the temporary directory,
// $TMPDIR else /tmp, where the target's directory refuses new files), the target's blocks are
// reserved (fallocate, where the file system has it), and only then is the content copied into
// the target, which is cut to its new size and flushed: a failure before that leaves the target
// byte for byte. A full file system, quota or inode table fails the write; it is no reason to
// write in place. Devices and FIFOs are written directly (a FIFO without a reader is refused
// rather than waited for). An existing file that could not be opened for writing is refused as a
// truncating open would refuse it.
//
// For a new file beside the name, what the target became while the output was written counts, not
// what it was at open(): once the new file is flushed, commit() looks at the name again and decides
// anew for the file it holds then (another file renamed over it included). A name that was free at
// open() is taken as it is (RENAME_NOREPLACE), and settled so only where a file has come to stand
// there, or where the file system cannot promise it (most FUSE servers refuse the flag: a mount
// that refused it, known by an id no later mount takes, is not asked again, the name looked at just
// before a plain rename instead). The new file takes that file's current owner, group,
// attributes, ACL and mode (and is flushed again when any of them had changed), or, where it
// can no longer carry them or the file has gained a link, the file is written in place as above
// from the new file's content, which is whole already. A file the writer may no longer write is
// refused, a name that has become anything but a file is left to what stands there (EEXIST), and a
// name gone meanwhile is made. A rename the system refuses with EBUSY for a name that is a mount
// point (a bind-mounted file, as a container's mounted output), with EXDEV, or with EBUSY still
// once the file is closed (below), is followed by a write in place too, from the new file's
// descriptor, which stays open until the file has taken the name (a closed one opened again while
// its hidden name holds it), and only while its hidden name still holds it with the bytes written:
// a file system that serves a held descriptor by its name (rclone with a cache) would copy whatever
// came to hold that name. A rename refused with another error where the name it was to replace has gone meanwhile
// (exfat-fuse removes that file first, and may fail before it moves the new one) is made again to
// the empty name; refused again, the new file, the only copy left, is kept under its hidden name,
// which reason() gives. What still escapes is what changes between that last look and the rename, a
// few system calls apart: a link made then is split, a mode or attribute set then stays with the
// old file. A target that open() chose to write in place is held from open() to its copy, and
// written only while its name still holds that regular file: anything else put there meanwhile (a
// FIFO, a link, another file) stands untouched, the write refused (EEXIST, reason() telling), and a
// name removed meanwhile refuses it too (ENOENT). It is looked at before anything is copied into
// it: one made immutable or append-only meanwhile, which would take the new bytes but not its new
// size, is refused (EPERM), byte for byte as it was.
//
// A relative name is taken in the working directory of open(): a write lands there whatever the
// host's working directory becomes before commit(). Its whole name is used where getcwd makes one
// the writer can reach; else (a directory too deep for getcwd, or below one the writer may not
// search) the directory is held open while the output and the files opened with it stand, one
// descriptor for them all, and every name of the write is reached through it (its descriptor's
// name under /proc; where there is no /proc, the name stays as given).
//
// create() makes a new name only, and takes it at once: an empty file is made under it
// exclusively (any existing name, even a dangling link, is refused), opened to be read only and
// held from the call that makes it until the output takes the name, so that no other file is taken
// for it: while it is held no other file can take its inode, nor FUSE number it anew. commit() puts
// the new file in its place while the name holds it, else refuses (EEXIST, reason() telling),
// another program's file standing; a discarded output gives the name back while it holds it. On a
// file system that makes no file opened to be read only (rclone's default mount: EIO) the name is
// made to be written, held by an anchor as that is closed, and opened to be read once the file
// opens (rclone opens none before its upload lands: tried again as long as rclone waits itself).
//
// The descriptors commit() needs are had at open(): a file beside the name holds two until then
// (its own twice; for create(), the empty file made under the name a third), and closing one frees
// what placing it may open (the look at waiting side files, the target of a write in place, the
// directory flushed); a write in place holds its target and the file it is copied from from the
// start, and a second descriptor of that file for the look (Spare::Held). A commit short of
// descriptors places the output as any other; one short of memory fails (ENOMEM) before anything is
// placed, never part way (a write in place copies through a small buffer of its own then). An
// output opened with Spare::Borrowed holds only its file and is parked once whole: it holds none
// until its commit, but for the descriptor of the look just before the image (placeable()), which
// reads it back and does all that placing would open it again for: an old file's owner, mode and
// attributes carried and flushed, a mode that denies its owner reading given back (it stays
// readable and writable by the writer until then); its commit needs no descriptor unless what it
// replaces changed since. So for small outputs put in place after another output (SideFiles). It
// keeps in memory the bytes written to it, by which its waiting file is known.
//
// A file beside the name is put in place only while its hidden name still holds the file written,
// looked at just before the rename: a held one by its descriptor; a parked one as the file the
// writer made (its device and inode, and its file handle where the file system gives one, which a
// new file on a reused inode does not share, else its birth time where it keeps one) that holds
// the bytes written (the same size; its bytes read back and compared wherever it is opened, as it
// is just before the image it goes with takes its name). On FUSE, which numbers a node anew (its
// handle, and its inode number on some) once the kernel has forgotten it, as it does whenever it
// reclaims memory, a regular file holding the bytes written is that file, whatever its handle and
// inode number have become (a look by its name counts them). Its times are never looked at: what a
// file system does to them (sets them at or after the close, keeps whole seconds, moves them with
// an access time or a mode) and what touches only its metadata (a mode, an owner, an attribute, a
// backup's hard link) leave it placeable; other bytes do not. Any other file that has come to hold
// that name is refused (EEXIST, reason() telling) and left there. A discarded output removes its
// hidden file, before anything is closed, while that name holds the file the writer made (its
// handle, else its inode and birth time, else its inode and the bytes written), whatever was done
// to it since: nothing the writer did not make is removed. Where the file system renames or
// removes no open file (EBUSY for a name that is no mount point: an SMB share), the file is
// closed first and renamed or removed then, while its hidden name still holds it (and renamed
// over the target only while that is as commit() last saw it, else decided anew); on FUSE
// (smbnetfs) an anchor (O_PATH, which opens nothing on a server, yet the kernel forgets no node one
// holds) opened before the close holds it until it is placed or removed, and so does one the name
// create() took, given back for the rename. On FUSE no file of the writer's is let go and then
// known again by its handle or inode number, which FUSE numbers anew once the kernel forgets a
// node nothing holds: a held file is removed by an anchor opened while its descriptors still hold
// it, those closed (rclone uploads a file at the close of a descriptor that wrote it, and brings
// back one removed before), then opened to be read once uploaded (rclone lets it then: tried again
// while its name holds it, within the one wait of the refusal, as long as rclone waits for an
// upload itself, 5 s, for all of the refusal's files together; one not landed by then is left, as
// its upload would bring it back) and removed while that holds it, so that a server answering on
// several threads hides it and removes it at its last release rather than leave it hidden
// (fuse2fs); nothing is written into it. The file a write in place is copied from is unnamed, but
// on FUSE, where it keeps a hidden name beside the target and is removed as above; it must still
// be what that name holds, with as many bytes as were written (a small one's, Spare::Borrowed,
// those bytes), when it is copied. A held file another program removed or renamed away is not
// written into; on FUSE, what comes back under its hidden name as it is closed or once its upload
// lands, within that wait, a regular file holding its bytes (known by their digest, read before
// the close, or the bytes kept), is removed. On FUSE a name holds the file a descriptor holds only
// where their file handles, which FUSE makes of the kernel's node, are one too: a server may give
// another file the same inode number (rclone numbers a file by its name). Where the system gives
// no handles (a sandbox that refuses name_to_handle_at), the device, inode and birth time tell,
// and on FUSE such a server's files are then not told apart.
//
// Writes go through get() (buffered) or the unbuffered calls (for a library that buffers its
// own); every failure keeps the system's reason for the message (error(), failure(), reason()).
class File {
public:
    // Whether an output holds a second descriptor of its file from open() on (the look before its
    // commit borrows it), or none, a file beside the name being parked once whole, its commit()
    // taking what another output gave back.
    enum class Spare { Held, Borrowed };

    File() = default;
    // Opens at once; throws a heap Vell::FormatCodecException "Cannot create output file <path>:
    // <reason>" (kInvalidParameter) when the name cannot be written, the write failure
    // (raiseWriteFailure) when the file system has no room for it, and what open() throws.
    explicit File(std::string const& path);
    // Discards an output not committed.
    ~File();

    File(File const&) = delete;
    File& operator=(File const&) = delete;

    // Discards any earlier output, then opens one for `path`; false, errno telling why, when it
    // cannot be made. An opening the system refuses for want of descriptors or memory (EMFILE,
    // ENFILE, ENOMEM) throws a heap Vell::FileIOException "Cannot create output file <path>:
    // <reason>" (kWriteError) instead: no fault of the name or the image.
    bool open(std::string const& path);
    // The same, a new file made with the permissions `mode` (less the umask) rather than 0666.
    bool open(std::string const& path, mode_t mode, Spare spare);
    // The same, a relative `path` taken where `image` took its own relative name (within()), by
    // the same way, rather than in the working directory of now: for the files that go with an
    // image.
    bool open(File const& image, std::string const& path, mode_t mode, Spare spare);
    // The same for a name that does not exist yet, which it takes.
    bool create(std::string const& path);
    // Null when no output is open.
    std::FILE* get() const { return mStream; }
    // Unbuffered, at the output's position, never mixed with get(): the byte count (all of them
    // for a write), or -1 with errno.
    long long read(void* bytes, std::size_t count);
    long long write(void const* bytes, std::size_t count);
    // The new position from the start; -1 with errno.
    long long seek(long long offset, int whence);
    long long size();
    // Asks now for the room putting the written output in place takes (the blocks of a target
    // written in place), so that a full file system refuses it while its writer can still answer.
    // False, errno set, when there is none; call it once the output is whole.
    bool reserveRoom();
    // Closes a whole output written beside its name (reporting what closing reports) until
    // commit(), which places it only while its hidden name holds it, refusing (EEXIST, reason()
    // telling it) any other that came to hold that name; an output written in place or directly
    // stays open. False, errno set, when it fails. No write may follow.
    bool park();
    // Flushes and closes the output and puts it in place of the name. False, errno telling why,
    // when any of that fails: the output is then discarded. Throws nothing.
    bool commit();
    // The same, asking `beforePlacing` just before the output takes its name (before anything of it
    // is placed), for what must follow it there: false keeps it from its place, the output then
    // discarded and commit() false with errno ECANCELED, error() unchanged.
    bool commit(std::function<bool()> const& beforePlacing);
    // Whether the output can still be put in place as far as one look tells: a file beside the
    // name must still be under its hidden name; a parked one must hold the bytes written (read
    // back through a descriptor held for the look, or, where the writer may no longer read it and
    // placing need not open it, of the size written), be neither immutable nor append-only, still
    // open where placing opens it again, and its name must hold nothing, or a regular file the
    // writer may write that is neither immutable nor append-only; a file written in place must
    // still be what its name holds, neither immutable nor append-only, and the file it is copied
    // from, where it has a name (FUSE), must hold the bytes written (a small one's). False, error()
    // and reason() telling why, when it cannot (another file has taken that name or the hidden one,
    // or other bytes are in it, it is gone, it or the old file is immutable or append-only, the
    // writer may no longer read it, give it its mode or write the old file, or no descriptor can be
    // had for the look: EMFILE, ENFILE).
    bool placeable();
    // Closes the output and removes what was written beside the name (and a name taken by
    // create()); errno is kept. A file that rclone is still uploading is waited for, at most as
    // long as rclone waits itself, once for the whole refusal (discardWith()).
    void discard();
    // discard() for an output that goes with `image` (a side file): its uploads are waited for
    // within the one wait of the image's refusal.
    void discardWith(File& image);
    // Closes the spare (the second descriptor of its file held for the look before its commit), so
    // that the files discarded with this output have a descriptor to be removed with (FUSE)
    // however few the process has left; true where there was one. takeSpareBack() has it again
    // where it can: without it, a commit asks placeable() nothing that needs one.
    bool lendSpare();
    void takeSpareBack();

    // The name as given to open() or create().
    std::string const& name() const { return mName; }
    // `path` as this output's name was taken: a relative one in the working directory of its
    // open(). Unchanged while no output is open or for a name given whole.
    std::string within(std::string const& path) const;
    // Whether this open output and `other` write one file: the file that stood under their names
    // as they were opened (the file their links end at), or one new name.
    bool sameFile(File const& other) const;
    // Whether `path` (its links followed) names the file this open output writes; looks at it.
    bool writesFileAt(std::string const& path) const;
    // Whether `path` is this open output's own name (as given, taken where it was, or where its
    // links end), by the names alone: nothing is asked of `path`.
    bool isNamed(std::string const& path) const;
    // The errno of the first failure since open() or create() (those included), 0 when none.
    int error() const { return mError; }
    // Why the first failure happened: the system's text for error(), or the output's own where
    // the system saw nothing wrong (another file under a parked file's hidden name).
    std::string reason() const;
    // "<what> <name>", then ": " and reason() when there was a failure.
    std::string failure(char const* what) const;
    // Throws a heap Vell::FileIOException "Cannot write output file <name>: <reason>"
    // (kWriteError).
    [[noreturn]] void raiseWriteFailure() const;

private:
    // How the output reaches the name.
    enum class Way { None, New, Replace, InPlace, Direct };
    // What making a file beside the target came to.
    enum class Beside { Made, Refused, CannotCarry, Failed };
    // How the file beside the target reaches it, as the target stands at commit.
    enum class Settled { Rename, InPlace, Failed };
    // What a look at the hidden name found there: the file written, holding the bytes written; the
    // file the writer made, other bytes in it since; another file.
    enum class Found { Written, Changed, Other, Failed };
    // What a rename made again once the file is closed came to: made; refused (errno telling); not
    // tried, the target changed since it was settled; failed before it (errno set).
    enum class Retried { Renamed, Refused, Changed, Failed };
    // What a look at a parked file saw beyond what it found: its owner, its attributes
    // (STATX_ATTR_*, those the file system tells), its mount's lasting id (0 where the kernel gives
    // none), and whether only its bytes told it (its inode alone, or a FUSE node numbered anew),
    // which a look by its name does not read.
    struct Seen {
        uid_t owner = 0;
        unsigned long long attributes = 0;
        unsigned long long mount = 0;
        bool byBytes = false;
    };

    // A parked file as it was closed: the file the writer made, and the size of the bytes written,
    // which it is to hold (and, where it is opened, those bytes: mWritten).
    struct Parked {
        FileIdentity identity;
        off_t size = 0;
    };

    // The working directory held open, for a relative name that no whole name reaches.
    struct HeldDirectory;

    bool start(std::string const& path, bool reserve, mode_t mode, Spare spare, File const* image);
    // Takes a relative name's working directory: by its whole name where the writer can reach
    // it, else held open; false, errno set, when it cannot be held.
    bool takeWorkingDirectory(std::string const& path);
    // The working directory held open, shared with every output that holds it already; null,
    // errno set, when it cannot be opened.
    static std::shared_ptr<HeldDirectory const> holdWorkingDirectory();
    // Opens an output for `path`, refusing (EEXIST) an old file there that is `image`'s (when
    // given) own: no output takes a file of the write's for an old file.
    bool openToReplace(std::string const& path, mode_t mode, Spare spare, File const* image);
    bool reserve(std::string const& path);
    // reserve() where the file system makes no file opened to be read only: the empty file made,
    // held, to be read; -1, errno set, when it cannot be.
    int reserveWritable(std::string const& path);
    Beside makeBeside(std::string const& target, struct stat const* old, mode_t mode, Spare spare);
    // Opens the target to be written in place from a file made beside it (or in the temporary
    // directory), with a spare of that file for Spare::Held.
    bool openInPlace(std::string const& target, bool besideTarget, Spare spare);
    // Gives up the file just made beside the target: removed as any output's file is, and closed.
    void dropMade();
    bool openDirect(std::string const& path);
    // What one attempt to rename a file beside the target over it came to: placed; failed (errno
    // set); to be made again, the target changed since it was settled; refused over a mount point
    // or across mounts (EBUSY, EXDEV), to be written in place.
    enum class Step { Placed, Failed, Again, InPlace };

    // The last question before the name is taken, whatever way takes it: asked once, true when
    // there is none; `heldBack` once it answered no.
    struct Question {
        std::function<bool()> const& ask;
        bool asked = false;
        bool heldBack = false;
        bool operator()();
    };

    // Puts the whole output in place, asking `beforePlacing` (when given) just before its name is
    // taken; `heldBack` is set where the answer was no.
    bool place(std::function<bool()> const& beforePlacing, bool& heldBack);
    // Copies a file written in place into its target, held through the question, and written only
    // while its name still holds it.
    bool placeInPlace(Question& mayPlace);
    // Readies a file beside the target for its rename: its second descriptor (or the reservation)
    // closed, or a parked file opened again where its descriptor is needed, and flushed when
    // `replacing`.
    bool readyToRename(bool replacing);
    // Renames the file over the target, settling it anew as long as it changes, and writes it in
    // place where it cannot be renamed there or keeps changing.
    bool renameIntoPlace(Question& mayPlace, bool& replacing);
    // One attempt; `free`: the name was free when the output was opened, and is taken only while it
    // still is (RENAME_NOREPLACE), else settled in the next attempt.
    Step renameOnce(Question& mayPlace, bool& replacing, bool free);
    // Makes the file beside the target carry what the target has now; `replacing` is set, and the
    // file flushed, once there is a target.
    Settled settle(bool& replacing);
    // After a rename refused for another reason than EBUSY or EXDEV: where the name it was to
    // replace is gone and the hidden name still holds the file written, moves it there. False,
    // errno as the refusal left it, when it does not; the file then kept under its hidden name
    // (mKeptAs) where that second rename was refused, being the only copy left.
    bool movedIntoVanished();
    // Whether the target is as settle() last saw it (a name gone as a name gone).
    bool asSettled() const;
    // Opens the target to be written in place (mPlace), as long as it is still a regular file
    // (EEXIST otherwise); never waits on what stands there.
    bool openTarget();
    // Whether the target's name still holds the regular file held to be written in place; false,
    // EEXIST (reason() telling), for anything else, errno for a name gone.
    bool nameHoldsPlace();
    // Sets EEXIST and, for a first failure, reason(): another file has taken the name.
    void nameTaken();
    // Closes the spare; false, errno set, when closing it reports a failure.
    bool closeSpare();
    // Writes the target in place from the file beside it.
    bool copyOver();
    // Whether the file a write in place is copied from still holds the bytes written, where they
    // are kept: Written, Changed, or Failed (errno set).
    Found keptInSource() const;
    // Whether the target written in place (held, else by its name) can take the new content
    // whole: neither immutable nor append-only (EPERM otherwise); a name gone is made.
    bool targetWritable() const;
    bool copyInPlace();
    // Whether the file a write in place is copied from, `staged` as its descriptor shows it, is
    // still the one written: as many bytes as were written, and, where it has a name, that name
    // holds it with those bytes. Written, Changed, Other or Failed (errno set).
    Found copiedFrom(struct stat const& staged) const;
    // Opens the parked file again, as long as it is the file written.
    bool unpark();
    // Keeps the parked file's identity from what `fd` holds, and its size: the count of the bytes
    // kept where they are, else what `status` tells.
    void recordParked(int fd, struct statx const& status);
    // Closes the file's descriptors, the file parked from then on; false, errno set, when closing
    // it reports a failure.
    bool closeParked();
    // Closes the held file written beside the name, from then on known as a parked one: for a file
    // system that renames or removes no open file. False, errno set, when it cannot be looked at
    // or closing it reports a failure.
    bool letGo();
    // After a rename refused with EBUSY: where the target is no mount point and the file is held,
    // closes it and renames it again while its hidden name still holds it and the target is as
    // settled (or, for a name create() took, still the empty file made). Refused (errno EBUSY
    // still, for a target that is a mount point) when it is not renamed.
    Retried renameClosed();
    // Removes the hidden file while it is the one the writer made (madeHere()): the one way a file
    // of the writer's goes. On FUSE it is held open to be read as its name is removed, the held
    // file's descriptors closed first (rclone uploads it at that close, and opens it only once
    // uploaded, which is waited for within `wait`: one not landed by then is left, as removing it
    // first would have its upload bring it back), an anchor holding it between; nothing is written
    // into it. Where the file system removes no open file (EBUSY), closed first and removed while
    // its name still holds it.
    void removeOwn(Patience& wait);
    // discard(), waiting for uploads within `wait`.
    void discardWithin(Patience& wait);
    // removeOwn() for a held file on FUSE.
    void removeHeldOnFuse(Patience& wait);
    // For a held file on FUSE that its name no longer holds (another program removed or renamed
    // it): closes it, nothing written into it, and removes what comes back under its name as it is
    // closed or once its upload lands, within `wait` (openReturned).
    void removeReturned(Patience& wait);
    // What has come back under the hidden name: a regular file of `size` bytes, `written` by their
    // digest, opened to be read; -1 for anything else.
    int openReturned(off_t size, Digest const& written) const;
    // Closes the held file's descriptors.
    void closeHeld();
    // What the parked file's hidden name holds: looked at by the name (the bytes by their count
    // only), or, for a descriptor (not -1), what that descriptor opened (its bytes read back);
    // errno set for Failed. `seen` (when not null) is told what the look saw.
    Found findParked(int fd, Seen* seen = nullptr) const;
    // Whether `status`, a look at the hidden name or at what `fd` opened, is the node the writer
    // made: Written when it is, Other when it is not, Failed (errno set) when that cannot be told.
    Found sameNode(int fd, struct statx const& status) const;
    // Whether the file `fd` opened holds mWritten, its size already known to be as many bytes:
    // 1 it does, 0 it holds others, -1 errno set when it cannot be read.
    int holdsWritten(int fd) const;
    // For a parked file that the look before the image opened (`fd`): what placing it would open it
    // again for, done now (its mode taken back; an old file's owner, attributes and mode carried,
    // and the file flushed, mCarried telling). False, errno set, when that fails.
    bool readyWhileLooked(int fd);
    // Whether a parked file that holds the bytes written can be placed as `seen` tells: neither
    // immutable nor append-only, one placing opens again (to carry an old file's owner, mode and
    // attributes, or take back its own mode) still opened (`readable`) and, to be given a mode,
    // owned. False, errno set, when it cannot.
    bool placeableAs(Seen const& seen, bool readable) const;
    // Whether the name a parked file is to take holds nothing, or a regular file the writer may
    // write that is neither immutable nor append-only, where the parked file is `readable`; false,
    // errno set (EEXIST, reason() telling, for anything but a regular file), when not.
    bool targetTakeable(bool readable);
    // Whether the hidden name still holds the file the writer made there, whatever was done to it
    // since: the one file a discarded output may remove. Where only its inode, or on FUSE only its
    // bytes, tell it, it must hold the bytes written, read back once opened within `wait`; where no
    // descriptor can be had to open it, their count.
    bool madeHere(Patience& wait);
    // What the hidden name holds, for a parked or a held file; `mount` (where given) is told the
    // lasting id of the file's mount where the look had it, else 0.
    Found findWritten(unsigned long long* mount = nullptr) const;
    // Whether `found` is the file written; false, errno set (EEXIST, reason() telling, for another
    // file), when it is not.
    bool isWritten(Found found);
    // Whether the hidden name still holds the file written, as isWritten() answers.
    bool stillWritten();
    // Whether the name taken by create() still holds the empty file made for it: the one held
    // (mReservation), or once given back, its device and inode.
    bool stillReserved() const;
    // For a file system that renames no open file: the held reservation, while the name still holds
    // it (EEXIST otherwise, the name no longer the writer's), held by an anchor in its place.
    bool giveBackReservation();
    // Keeps the first failure's errno and answers -1.
    long long failed();
    // Keeps what is written at the output's position in mWritten; false, errno ENOMEM, when it
    // cannot.
    bool keepWritten(void const* bytes, std::size_t count);

    std::FILE* mStream = nullptr;
    int mDescriptor = -1;     // what the output is written to
    int mSpare = -1;          // a second descriptor of a file beside the name, closed at commit
    bool mParked = false;     // closed until commit
    bool mCarried = false;    // parked, it carries what the target had as mSettledAs, flushed
    Parked mParkedAs;         // the parked file as it was closed
    bool mKeepsWritten = false; // a file beside the name that is parked once whole keeps mWritten,
                                // as does a small one copied in place from a named file (FUSE)
    std::string mWritten;     // what its file holds, as written
    long long mAt = 0;        // its position
    long long mEnd = 0;       // the end of what was written, the size its file is to have
    int mParkedMode = -1;     // the mode it takes when opened again; -1 when it has it already
    int mAnchor = -1;         // on FUSE, what holds a file let go until it is placed or removed
    int mPlace = -1;          // the target written in place, once the output is whole
    bool mSettledExisted = false; // what settle() last saw under the name: a file, as mSettledAs,
    struct stat mSettledAs {};    // or none
    std::string mName;        // as given
    std::string mBase;        // the working directory a relative name was taken in, with its slash;
                              // empty for a whole name, or where none could be made
    std::shared_ptr<HeldDirectory const> mHeld; // what mBase names, where it is held open
    // What stood under the name as it was opened (the end of its links), when anything did.
    FileIdentity mExistedAs;
    char const* mWhy = nullptr; // reason() where it is not the system's
    std::string mKeptAs;      // the hidden name a new file whose old one is gone was left under
    std::string mTarget;      // the file the output becomes: the name, or the file its links end at
    std::string mTemporary;   // the named file beside the target; empty when there is none
    std::string mDirectory;   // the target's, had at open for commit
    Way mWay = Way::None;
    bool mReserved = false;   // the target is the empty file create() made (mExistedAs)
    int mReservation = -1;    // that file, held open to be read until it is taken
    int mError = 0;
    Patience mRemovalWait = uploadPatience(); // the one wait of a refusal for rclone's uploads
};

// For a library's error hook, which cannot tell a refused write from a fault of the image:
// raises `output`'s write failure (raiseWriteFailure) when one of its writes failed; nothing for
// null or an output without a failure.
void raiseIfFailed(File const* output);

// Whether the rows have the frame's size; a writer refuses others before beginning them.
inline bool matchesFrame(Vell::RowIteratorInterface& rows, int height, int width)
{
    return height > 0 && width > 0 && rows.numRows() == height && rows.numColumns() == width;
}

// Rows that shrank once begun leave the rest of a row of `bytes` unwritten: zeros there, never
// what the buffer held before.
inline void clearPastRow(Vell::RowIteratorInterface& rows, unsigned char* row, std::size_t bytes)
{
    std::size_t const given = static_cast<std::size_t>(std::max(rows.rowBytes(), 0));
    if (given < bytes)
        std::memset(row + given, 0, bytes - given);
}

// Hands every row to take(bytes, index) in order: beginReadingRows, getRow for each row,
// incrementRowPointer between rows (its answer does not stop the pass), doneReadingRows, also
// when take or the iterator throws. `buffer` holds at least rowBytes(), cleared past the rows'
// own (clearPastRow).
template <class Take>
void forEachRow(Vell::RowIteratorInterface& rows, Vell::DataBuffer& buffer, Take&& take)
{
    int const count = rows.numRows();
    rows.beginReadingRows();
    try {
        for (int y = 0; y < count; ++y) {
            rows.getRow(&buffer);
            clearPastRow(rows, buffer.dataPtr(), static_cast<std::size_t>(buffer.numBytes()));
            take(buffer.dataPtr(), y);
            if (y + 1 < count)
                rows.incrementRowPointer();
        }
    } catch (...) {
        try {
            rows.doneReadingRows();
        } catch (...) {
        }
        throw;
    }
    rows.doneReadingRows();
}

} // namespace WriterOutput

#endif
