// A file's identity, and which file the openings of a name found.
#ifndef VELL_FILEIDENTITY_H
#define VELL_FILEIDENTITY_H

#include "Vell/StringBuffer.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct stat;

namespace Vell {

// The single-byte text a buffer holds, up to its terminator; empty for a wide text or one with
// bytes after its terminator, which would make the system see another name than the one held.
std::string singleByteText(StringBuffer const& buffer);

// A file's identity: its device, inode, size and modification time (to the nanosecond). What
// only changes the inode (mode, owner, ACLs, extended attributes, access time, links, a rename)
// leaves it alone, as it leaves the pixels alone. A rewrite in place at the old size that puts the
// exact modification time back is not seen; libtiff and GDAL see no change of any kind.
//
// A reader compares the identity taken at opening with the file's identity before it reads again
// (`isAsOpened`). A reader that keeps a descriptor goes on reading the inode it opened, removed or
// renamed over as it may be; one that opens the path again finds another inode, or none.
struct FileStamp {
    long long size = -1; // -1: the file could not be examined
    long long seconds = 0;
    long nanoseconds = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;

    // Whether `now` is still this file, as it was: the same device, inode, size and modification
    // time.
    bool isAsOpened(FileStamp const& now) const;
};
FileStamp stampOf(int fd);
FileStamp stampOfStatus(struct stat const& info);
// The identity of the file a path names now (symbolic links followed); size -1 when there is
// none.
FileStamp stampOfPath(std::string const& path);

// What the openings of one name found: no opening told, one file, or several (the name was
// renamed over between two openings, so no one identity stands for what was read).
struct OpenedFile {
    enum Found { kNothing, kOneFile, kSeveralFiles };
    Found found = kNothing;
    FileStamp stamp; // the file, for kOneFile

    // Adds a file found under the name.
    void add(FileStamp const& file);
    // Adds what other openings found.
    void add(OpenedFile const& other);
};

// The descriptors open on one file that its readers opened under a name: any of them that still
// shows the file (its identity) opens it again, so that a later opening of the name reads that file,
// not whatever the name holds by then, without a descriptor held open for the purpose. Each
// descriptor stays its reader's: closeRegularFile takes it off before closing it, waiting for a
// reopening through it to end, so that only open descriptors are listed. Shared by a read
// descriptor and its copies, which may use it on other threads.
class KeptFile {
public:
    explicit KeptFile(FileStamp const& file) : mFile(file) {}
    KeptFile(KeptFile const&) = delete;
    KeptFile& operator=(KeptFile const&) = delete;

    FileStamp const& file() const { return mFile; }
    // Tells one more descriptor open on the file, or one about to close.
    void add(int fd) const;
    void remove(int fd) const;
    // The file opened again for reading (close-on-exec, an offset of its own) through a descriptor
    // told; -1 when none is or the system cannot reopen one (errno says why). What it opened is the
    // caller's to examine: the file may have changed since.
    int reopen() const;

private:
    FileStamp const mFile;
    mutable std::mutex mLock;
    mutable std::vector<int> mDescriptors;
};

// While one lives, every file opened under its name on this thread (openRegularFile) is told to it,
// so that the identity kept for what was read is that of the file the reader holds, never that of
// whatever the name came to hold later. It keeps the descriptors of a file (KeptFile): the one it
// is given, else that of the first file it hears, which it holds open itself while it lives; every
// later opening of the name while it lives opens that file again through one of them still open,
// and the name only when none is. Witnesses nest: each hears the openings of its own name, and the
// innermost that keeps a file of the name decides what its openings read. An opening the system
// refuses is told too (`refused`), so that the failure it causes can say why.
class OpeningWitness {
public:
    explicit OpeningWitness(std::string name, std::shared_ptr<KeptFile const> kept = nullptr);
    // One that hears what the openings of its name found and why one was refused, and keeps no file.
    enum Listening { kListening };
    OpeningWitness(std::string name, Listening);
    ~OpeningWitness();
    OpeningWitness(OpeningWitness const&) = delete;
    OpeningWitness& operator=(OpeningWitness const&) = delete;

    OpenedFile const& opened() const { return mOpened; }
    std::shared_ptr<KeptFile const> const& kept() const { return mKept; }
    // Why (errno) the system last refused to open the name: want of descriptors or memory
    // (wantOfResources), a mode that no longer lets the caller read it, a file removed; 0 if it did
    // not.
    int refused() const { return mRefused; }

private:
    friend int openRegularFile(std::string const& path);

    std::string mName;
    OpenedFile mOpened;
    std::shared_ptr<KeptFile const> mKept;
    int mRefused = 0;
    bool mKeeps = true;
    int mPin = -1; // a descriptor of the file it began keeping, held while it lives
    OpeningWitness* mOuter;
};

// Whether a refusal (an errno) is for want of descriptors or memory (EMFILE, ENFILE, ENOMEM): no
// other opening would do better, and the name may well hold a file.
bool wantOfResources(int error);

// Opens a regular file for reading (close-on-exec), without blocking on pipes or devices: -1 for
// anything else. Where a witness of the name keeps a file on this thread, that file is opened
// again instead, through a descriptor of it still open; by the name only where none is or the
// system cannot reopen one (the identity told then shows which file it was). The file opened is
// told to the name's witnesses, and so is the system's refusal of the name.
int openRegularFile(std::string const& path);

// A stream over what openRegularFile gives (fdopen for reading), or null.
std::FILE* openRegularStream(std::string const& path);

// Closes what openRegularFile or openRegularStream gave, first taking it off the kept files that
// list it, so that none opens its number again once it is closed and perhaps another file's. What
// close (fclose) answers; safe for any other descriptor or stream too. Allocates nothing, so that
// a clean-up after a failed allocation closes what it holds.
int closeRegularFile(int fd);
int closeRegularFile(std::FILE* stream);

} // namespace Vell

#endif
