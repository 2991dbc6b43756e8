// What the writers' output file is made of, apart from the file itself: its names (the hidden file
// beside a target, links followed, letter case), carrying an old file's owner, mode and attributes
// to a new one, and copying into a file written in place.
#ifndef VELLFORMATS_WRITEROUTPUTPARTS_H
#define VELLFORMATS_WRITEROUTPUTPARTS_H

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace WriterOutput {

class Patience;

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

// Why an output, or a side file, is refused whose file is its image's.
constexpr char kImageItself[] = "it is the image itself";

// statx's lasting id of a mount, which no later mount takes (Linux 6.8 on); older headers lack it.
#ifdef STATX_MNT_ID_UNIQUE
constexpr unsigned int kUniqueMount = STATX_MNT_ID_UNIQUE;
#else
constexpr unsigned int kUniqueMount = 0x4000U;
#endif

// Opening a file of the writer's again to read it only: not blocking, whatever has come to stand
// under its name (a regular file ignores the flag), and not followed.
constexpr int kReadOnlyOpen = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

// Names (WriterNames.cpp).

// The part of a path up to and with its last slash; empty for a bare name.
std::string directoryPart(std::string const& path);

// The directory of `path` as a name: its part up to the last slash, "." for a bare name.
std::string directoryOf(std::string const& path);

// The working directory, with a slash at its end, that the relative name `path` is taken in; empty
// where no whole name the writer can reach could be made of the two (a directory too deep for
// getcwd, a name past PATH_MAX then, or a directory below one the writer may not search, which
// getcwd names all the same), where the directory must be reached another way.
std::string workingDirectoryFor(std::string const& path);

// Whether two names name one entry: the same last part in one directory, or last parts that differ
// in case only in a directory that folds case, which `probe` (a file of the writer's beside them,
// or empty) tells. The directories are looked at only where their names differ.
bool sameEntry(std::string const& a, std::string const& b, std::string const& probe);

// Makes a file under a fresh name beside `target` with `mode`; its descriptor and name, or -1
// with errno.
int createBeside(std::string const& target, mode_t mode, std::string& name);

// A file without a name in `directory`, for content no one else is to see; -1 with errno. Where
// the file system makes no unnamed file, a named one is made and unnamed at once; but where
// `named` is given and the file system is FUSE, whose file removed while open may come back as it
// is closed (rclone's default mount), it keeps its name, told in `named`, for its writer to remove
// once it is closed.
int createUnnamed(std::string const& directory, std::string const& target, std::string* named = nullptr);

// Whether the file `fd` opened, or for -1 what `path` names, is on a FUSE file system, which
// numbers a node anew (its file handle, and its inode number on some) once the kernel has forgotten
// it.
bool onFuse(int fd, std::string const& path);

// Whether `name` (not followed) names the file the descriptor `fd` holds: 1 it does, 0 it names
// another, -1 (errno set) where a look fails. The one way a file of the writer's is known by its
// name (FileIdentity): on FUSE the handle is made of the kernel's node, no other file's while `fd`
// holds it, where an inode number may be another file's too (rclone numbers a file by its name).
// `named`, where given, is told a look at that file where it is the one named
// (WriterIdentity.cpp); `mount`, where given, the lasting id of the mount of `fd`'s file where the
// look had it, else 0.
int holdsFile(std::string const& name, int fd, struct statx* named = nullptr, unsigned long long* mount = nullptr);

// Whether two descriptors, each holding its file, hold one, as holdsFile() tells
// (WriterIdentity.cpp).
bool holdOneFile(int a, int b);

// Opens a file of the writer's, closed, to be read (kReadOnlyOpen). rclone's mount opens no file
// whose upload (at its close) has not landed, answering ENOENT while its name still shows it: tried
// again while the name holds the file `anchor` holds (for -1, a regular file), as long as `wait`
// lasts. -1 with errno, ENOENT where it did not open within it (WriterRemove.cpp).
int openUploaded(std::string const& name, int anchor, Patience& wait);

// Opens `name` as an anchor (O_PATH: it opens nothing on a server, yet the kernel forgets no node
// one holds) while it holds what `fd` holds; -1 with errno, EEXIST where it holds another file
// (WriterRemove.cpp).
int anchorAt(std::string const& name, int fd);

// Removes `name` while it holds the file `holder` holds (any descriptor of the writer's that holds
// it: one opened to be read, one that wrote it, an anchor), and closes `holder`; where the file
// system removes no open file (EBUSY), closes it first, an anchor holding the file, and removes
// `name` while it still holds it. `anchor`, where given (one holding that file, for FUSE), is
// closed last, once the server has had the holder's release (WriterRemove.cpp).
void unlinkHolding(std::string const& name, int holder, int anchor = -1);

// An anchor at `name` holding what `fd` holds where that is on FUSE, for unlinkHolding(); -1 else.
int anchorOnFuse(std::string const& name, int fd);

// The temporary directory: $TMPDIR when it names a directory, else /tmp.
std::string temporaryDirectory();

// The name that `path`'s symbolic links end at, which may not exist (a dangling link is written
// through); false, errno set, when the links cannot be followed.
bool followLinks(std::string const& path, std::string& target);

// Whether a file of another owner may be renamed over: in a sticky directory only its owner,
// the directory's or root may remove it.
bool mayReplace(std::string const& directory, struct stat const& old);

// Carrying an old file's owner, mode and attributes (WriterCarry.cpp).

// Gives the new file `fd` what the old file `from` has: owner and group, attributes and ACL,
// permission bits; false when any of it cannot be given. Sets `changed` when `fd` had to change.
bool carryOver(std::string const& from, struct stat const& old, int fd, bool& changed);

// Whether a file looked at twice gives what carrying takes from it alike: the same links, owner,
// group and mode, not changed in between as far as its change time tells, whatever inode number
// the second look gave it.
bool carriesAlike(struct stat const& a, struct stat const& b);

// Whether two looks at a name saw the same file with the same links, owner and mode, not changed
// in between as far as its change time tells.
bool sameLook(struct stat const& a, struct stat const& b);

// Copying into a file written in place (WriterCopy.cpp).

// Flushes `directory` once a file has taken its name there, where the file system can.
void flushDirectory(std::string const& directory);

// Writes all of `bytes` at `*at` (pwrite, moving `*at`) or, for null, at the file's position; a
// write stopped short (a file size limit, a full disk) tells why on the next. False, errno set.
bool putAll(int fd, char const* bytes, std::size_t count, off_t* at);

// What a file holds, by the SHA-256 of its bytes: for a file of the writer's that it can no longer
// compare byte for byte with one it holds.
struct Digest {
    unsigned char bytes[32] = {};
    bool operator==(Digest const& other) const;
};

// The digest of the first `size` bytes of `fd`; false, errno set, where they cannot all be read.
bool digestOf(int fd, off_t size, Digest& digest);
// The digest of `count` bytes; false (ENOMEM) where it cannot be made.
bool digestOf(char const* bytes, std::size_t count, Digest& digest);

// Whether the first `size` bytes of `fd` are `kept` or, for null, those of `other`: 1 they are, 0
// they are not (or `fd` is shorter), -1 (errno set) where one cannot be read.
int sameBytes(int fd, off_t size, char const* kept, int other);

// Copies `count` bytes from the start of `from` to the start of `to`; false, errno set, when it
// cannot.
bool copyContent(int from, int to, off_t count);

// Takes the blocks of `count` bytes from the start of `fd` without changing its size; true where
// the file system cannot tell ahead.
bool reserveIn(int fd, off_t count);

} // namespace WriterOutput

#endif
