// File-system operations on file specifications: status, files, directories, temporary files.
#ifndef DORORODIRE_LT_FILEUTILS_H
#define DORORODIRE_LT_FILEUTILS_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_status.h"

#include <cstdio>
#include <vector>

namespace DororoDire {

struct LTFileStat {
    long long size;
    // Seconds since 1970.
    int accessTime;
    int modificationTime;
    int changeTime;
    bool isDirectory;
};

// Stateless. Statuses: 0 success, 1 general failure, 8 memory, 3030 delete or remove-directory
// failure, 3031 rename failure, 3032 invalid path or directory creation failure, 3033 not a
// directory or not listable, 3035 status unreadable, 3037 temporary file not created.
class LTFileUtils {
public:
    static bool fileExists(LTFileSpec const& file);
    static bool fileExists(char const* file);
    // Null for a null mode or an empty specification.
    static FILE* open(LTFileSpec const& file, char const* mode);
    static FILE* reopen(LTFileSpec const& file, char const* mode, FILE* stream);
    // Creates the file when missing; 1 when it cannot be opened.
    static LT_STATUS touch(LTFileSpec const& file);
    static LT_STATUS getStats(LTFileSpec const& file, LTFileStat& stats);
    // -1 on failure.
    static long long getFileSize(LTFileSpec const& file);
    // 0 on failure.
    static int getAccessTime(LTFileSpec const& file);
    static bool isDirectory(LTFileSpec const& file);
    // The specification has a path.
    static bool isValidPath(LTFileSpec const& file);
    static LT_STATUS deleteFile(LTFileSpec const& file);
    static LT_STATUS deleteFile(char const* file);
    static LT_STATUS moveFile(LTFileSpec const& from, LTFileSpec const& to);
    // In blocks of 1,024 bytes; 1 when either file cannot be opened, a transfer fails, or both
    // name the same file.
    static LT_STATUS copyFile(LTFileSpec const& from, LTFileSpec const& to);
    // An empty path, or an existing directory, gives 0; recursive creates the parents first.
    static LT_STATUS createDirectory(LTFileSpec const& dir, bool recursive);
    // Recursive removes the contents first. Symbolic links are removed, never followed, and a
    // link given as the directory is not a directory (3030).
    static LT_STATUS deleteDir(LTFileSpec const& dir, bool recursive);
    // Creates an empty file of mode 0600 named `prefix` ("lti" for null) and six characters
    // chosen by mkstemp, in `dir`; for an empty `dir` in "TMPDIR", else "TEMP", else "/tmp". A
    // directory that does not exist is replaced by ".". The file stays for the caller.
    static LT_STATUS createTempFile(LTFileSpec const& dir, char const* prefix, LTFileSpec& out);
    // Empty on failure.
    static LTFileSpec cwd();
    // A name beginning with '/' is taken as it is, one without '/' is searched along "PATH",
    // any other is taken from the current directory. `out` holds the empty path unless the
    // result is 0; 1 when nothing exists there.
    static LT_STATUS getFullPath(char const* name, LTFileSpec& out);
    // Appends dir + '/' + name of each regular file (links followed) and of each directory other
    // than "." and "..". Other kinds, and entries whose status cannot be read, are skipped.
    static LT_STATUS getContents(LTFileSpec const& dir, std::vector<LTFileSpec>& files,
                                 std::vector<LTFileSpec>& directories);
};

} // namespace DororoDire

#endif
