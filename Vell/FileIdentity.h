// A file's identity, and which file the openings of a name found.
#ifndef VELL_FILEIDENTITY_H
#define VELL_FILEIDENTITY_H

#include "Vell/StringBuffer.h"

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

// While one lives, every file opened under its name on this thread is told to it (noteOpened),
// so that the identity kept for what was read is that of the file the reader holds, never that of
// whatever the name came to hold later. Witnesses nest: each hears the openings of its own name.
class OpeningWitness {
public:
    explicit OpeningWitness(std::string name);
    ~OpeningWitness();
    OpeningWitness(OpeningWitness const&) = delete;
    OpeningWitness& operator=(OpeningWitness const&) = delete;

    OpenedFile const& opened() const { return mOpened; }

private:
    friend void noteOpened(std::string const& name, FileStamp const& file);

    std::string mName;
    OpenedFile mOpened;
    OpeningWitness* mOuter;
};

// Called by the readers when they open a file by its name (before reading it): tells the
// witnesses of that name on this thread which file it is.
void noteOpened(std::string const& name, FileStamp const& file);

} // namespace Vell

#endif
