// A file's identity, and which file the openings of a name found.
#ifndef VELL_FILEIDENTITY_H
#define VELL_FILEIDENTITY_H

#include "Vell/StringBuffer.h"

#include <memory>
#include <string>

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

// A file held open so that later openings of its name read it again, not whatever the name names
// by then. Shared by a descriptor and its copies; closed with the last of them.
class KeptFile {
public:
    explicit KeptFile(int fd) : mFd(fd) {}
    ~KeptFile();
    KeptFile(KeptFile const&) = delete;
    KeptFile& operator=(KeptFile const&) = delete;

    int fd() const { return mFd; }

private:
    int mFd;
};

// While one lives, every file opened under its name on this thread (openRegularFile) is told to it,
// so that the identity kept for what was read is that of the file the reader holds, never that of
// whatever the name came to hold later. It keeps a file: the one it is given, else the first one it
// hears; every later opening of the name while it lives opens that file again (its own offset),
// not the name. Witnesses nest: each hears the openings of its own name, and the innermost that
// keeps a file of the name decides what its openings read.
class OpeningWitness {
public:
    explicit OpeningWitness(std::string name, std::shared_ptr<KeptFile const> kept = nullptr);
    ~OpeningWitness();
    OpeningWitness(OpeningWitness const&) = delete;
    OpeningWitness& operator=(OpeningWitness const&) = delete;

    OpenedFile const& opened() const { return mOpened; }
    std::shared_ptr<KeptFile const> const& kept() const { return mKept; }

private:
    friend int openRegularFile(std::string const& path);

    std::string mName;
    OpenedFile mOpened;
    std::shared_ptr<KeptFile const> mKept;
    OpeningWitness* mOuter;
};

// Opens a regular file for reading (close-on-exec), without blocking on pipes or devices: -1 for
// anything else. Where a witness of the name keeps a file on this thread, that file is opened
// again instead (by the name only where the system cannot reopen it; the identity told then shows
// which file it was). The file opened is told to the name's witnesses.
int openRegularFile(std::string const& path);

} // namespace Vell

#endif
