// File-system operations on file specifications: status, files, directories, temporary files.
#include "mrsid/lt_fileUtils.h"

#include "mrsid/lt_utilException.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace DororoDire {

namespace {

// stat64 follows symbolic links, so a link is judged by its target and a dangling one counts as
// missing. A null path fails without a system call.
bool statOf(char const* path, struct stat64& info) { return path != nullptr && ::stat64(path, &info) == 0; }

// lstat64 looks at the link itself. deleteDir needs this, since a check through stat64 would see
// the directory behind the link.
bool isSymbolicLink(LTFileSpec const& file)
{
    struct stat64 info;
    char const* path = file.n_str();
    return path != nullptr && ::lstat64(path, &info) == 0 && S_ISLNK(info.st_mode);
}

enum class EntryKind { Skip, File, Directory };

// Lists the entries of `dir` other than "." and "..", each as dir + '/' + name, sorted by
// `classify` (given the entry's path); 3033 when the directory cannot be opened.
template <typename Classify>
LT_STATUS listEntries(LTFileSpec const& dir, Classify classify, std::vector<LTFileSpec>& files,
                      std::vector<LTFileSpec>& directories)
{
    // The pointer belongs to `dir` and stays valid for the loop because the path does not change
    // meanwhile.
    char const* path = dir.n_str();
    DIR* handle = path != nullptr ? ::opendir(path) : nullptr;
    if (handle == nullptr)
        return LT_STS_UTIL_ReadDirFailed;
    try {
        std::string const prefix = std::string(path) + "/";
        while (dirent* entry = ::readdir(handle)) {
            // Without this test a recursive caller would descend into the same directory again, or
            // climb into its parent.
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            std::string const child = prefix + entry->d_name;
            switch (classify(child.c_str())) {
            case EntryKind::File:
                files.emplace_back(child.c_str());
                break;
            case EntryKind::Directory:
                directories.emplace_back(child.c_str());
                break;
            case EntryKind::Skip:
                break;
            }
        }
    } catch (...) {
        ::closedir(handle);
        // The handle is closed before the exception travels on. The callers run inside statusOf,
        // which turns exhausted memory into a status there.
        throw;
    }
    ::closedir(handle);
    return LT_STS_Success;
}

// Runs `f`, turning exhausted memory and the library's exception into statuses.
template <typename F>
LT_STATUS statusOf(F&& f)
{
    // Code inside `f` can build strings, vectors and specifications freely. LTUtilException keeps
    // its own status, and bad_alloc becomes the same memory status that LTFileSpec would throw.
    try {
        return f();
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
}

// A non-empty environment variable, or null.
char const* environment(char const* name)
{
    // A variable set to nothing is treated like an unset one, which lets createTempFile move on to
    // its next choice.
    char const* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

} // namespace

bool LTFileUtils::fileExists(LTFileSpec const& file) { return fileExists(file.n_str()); }

bool LTFileUtils::fileExists(char const* file)
{
    struct stat64 info;
    return statOf(file, info);
}

FILE* LTFileUtils::open(LTFileSpec const& file, char const* mode)
{
    char const* path = file.n_str();
    if (path == nullptr || mode == nullptr)
        return nullptr;
    return std::fopen(path, mode);
}

FILE* LTFileUtils::reopen(LTFileSpec const& file, char const* mode, FILE* stream)
{
    char const* path = file.n_str();
    if (path == nullptr || mode == nullptr || stream == nullptr)
        return nullptr;
    return std::freopen(path, mode, stream);
}

LT_STATUS LTFileUtils::touch(LTFileSpec const& file)
{
    // Append mode creates a missing file but does not truncate an existing one, so its contents
    // survive.
    FILE* f = open(file, "a+b");
    if (f == nullptr)
        return LT_STS_Failure;
    std::fclose(f);
    return LT_STS_Success;
}

LT_STATUS LTFileUtils::getStats(LTFileSpec const& file, LTFileStat& stats)
{
    struct stat64 info;
    // On failure `stats` is left as it was, so callers must check the status before they read a
    // field, as the helpers below do.
    if (!statOf(file.n_str(), info))
        return LT_STS_UTIL_StatFailed;
    stats.size = static_cast<long long>(info.st_size);
    stats.accessTime = static_cast<int>(info.st_atime);
    stats.modificationTime = static_cast<int>(info.st_mtime);
    stats.changeTime = static_cast<int>(info.st_ctime);
    stats.isDirectory = S_ISDIR(info.st_mode);
    return LT_STS_Success;
}

long long LTFileUtils::getFileSize(LTFileSpec const& file)
{
    LTFileStat stats;
    // -1 keeps a failure apart from an empty file, whose size is 0.
    return getStats(file, stats) == LT_STS_Success ? stats.size : -1;
}

int LTFileUtils::getAccessTime(LTFileSpec const& file)
{
    LTFileStat stats;
    return getStats(file, stats) == LT_STS_Success ? stats.accessTime : 0;
}

bool LTFileUtils::isDirectory(LTFileSpec const& file)
{
    LTFileStat stats;
    // Links are followed, so a link to a directory counts as one. A failed status read gives
    // false.
    return getStats(file, stats) == LT_STS_Success && stats.isDirectory;
}

bool LTFileUtils::isValidPath(LTFileSpec const& file) { return file.n_str() != nullptr; }

LT_STATUS LTFileUtils::deleteFile(LTFileSpec const& file) { return deleteFile(file.n_str()); }

LT_STATUS LTFileUtils::deleteFile(char const* file)
{
    // unlink removes a name: given a symbolic link it takes away the link and leaves the target.
    if (file == nullptr || ::unlink(file) != 0)
        return LT_STS_UTIL_DeleteFailed;
    return LT_STS_Success;
}

LT_STATUS LTFileUtils::moveFile(LTFileSpec const& from, LTFileSpec const& to)
{
    char const* source = from.n_str();
    char const* target = to.n_str();
    // rename replaces an existing target file, and it fails when the two paths are on different
    // file systems; there is no fallback to copying.
    if (source == nullptr || target == nullptr || std::rename(source, target) != 0)
        return LT_STS_UTIL_MoveFailed;
    return LT_STS_Success;
}

LT_STATUS LTFileUtils::copyFile(LTFileSpec const& from, LTFileSpec const& to)
{
    // Device and inode together identify a file, so two spellings of one path, or two hard links,
    // are recognised as the same file. A target that does not exist yet fails statOf and passes
    // the test.
    struct stat64 source, target;
    if (!statOf(from.n_str(), source))
        return LT_STS_Failure;
    // Opening the target would empty the source.
    if (statOf(to.n_str(), target) && source.st_dev == target.st_dev && source.st_ino == target.st_ino)
        return LT_STS_Failure;
    FILE* in = open(from, "rb");
    if (in == nullptr)
        return LT_STS_Failure;
    FILE* out = open(to, "wb");
    if (out == nullptr) {
        // The source is already open here and has to be closed on this way out too.
        std::fclose(in);
        return LT_STS_Failure;
    }
    LT_STATUS status = LT_STS_Success;
    unsigned char block[1024];
    for (;;) {
        std::size_t const n = std::fread(block, 1, sizeof block, in);
        if (n > 0 && std::fwrite(block, 1, n, out) != n) {
            status = LT_STS_Failure;
            break;
        }
        // A short read means the end or an error, and ferror tells which. A source of 2,048 bytes
        // gives two full blocks and then a read of 0, which ends the loop with success.
        if (n < sizeof block) {
            if (std::ferror(in))
                status = LT_STS_Failure;
            break;
        }
    }
    // Both streams are closed whatever the status. After a failure the target stays behind with
    // the bytes written so far.
    std::fclose(in);
    // Buffered bytes reach the file only here.
    if (std::fclose(out) != 0)
        status = LT_STS_Failure;
    return status;
}

LT_STATUS LTFileUtils::createDirectory(LTFileSpec const& dir, bool recursive)
{
    return statusOf([&]() -> LT_STATUS {
        char const* path = dir.n_str();
        if (path == nullptr)
            return LT_STS_UTIL_CreateDirFailed;
        // The directory test also ends the recursion: for "a/b" the parents are "a" and then ".",
        // which exists and returns success at once.
        if (path[0] == '\0' || isDirectory(dir))
            return LT_STS_Success;
        if (recursive) {
            // A path whose parent is itself ("/", "\", ".") has nothing above to create.
            LTFileSpec const parent = dir.dirname();
            if (parent != dir) {
                // The parent has to exist before mkdir can succeed, so its failure is passed on
                // unchanged and nothing is tried at this level.
                LT_STATUS const status = createDirectory(parent, true);
                if (status != LT_STS_Success)
                    return status;
            }
        }
        // The process's umask reduces these permissions. Should the directory appear between the
        // test above and this call, mkdir fails and so does the function.
        if (::mkdir(path, 0777) != 0)
            return LT_STS_UTIL_CreateDirFailed;
        return LT_STS_Success;
    });
}

LT_STATUS LTFileUtils::deleteDir(LTFileSpec const& dir, bool recursive)
{
    return statusOf([&]() -> LT_STATUS {
        // A link skips the listing, so the contents of its target are not touched; rmdir below
        // then refuses the link itself.
        if (recursive && !isSymbolicLink(dir)) {
            // The whole listing is gathered first and its handle closed before anything is
            // deleted. Nothing is removed under a running readdir, and deep trees do not hold one
            // open handle per level.
            std::vector<LTFileSpec> others, directories;
            LT_STATUS status = listEntries(
                dir,
                [](char const* child) {
                    struct stat64 info;
                    if (::lstat64(child, &info) != 0)
                        return EntryKind::Skip;
                    // Judged by lstat64, a link to a directory is a File here and gets unlinked,
                    // so the recursion does not enter it.
                    return S_ISDIR(info.st_mode) ? EntryKind::Directory : EntryKind::File;
                },
                others, directories);
            if (status != LT_STS_Success)
                return status;
            // rmdir accepts an empty directory only, so subdirectories and other entries go first.
            // The first failure stops the work, and what was deleted before it stays deleted.
            for (LTFileSpec const& d : directories)
                if ((status = deleteDir(d, true)) != LT_STS_Success)
                    return status;
            for (LTFileSpec const& f : others)
                if ((status = deleteFile(f)) != LT_STS_Success)
                    return status;
        }
        char const* path = dir.n_str();
        if (path == nullptr || ::rmdir(path) != 0)
            return LT_STS_UTIL_DeleteFailed;
        return LT_STS_Success;
    });
}

LT_STATUS LTFileUtils::createTempFile(LTFileSpec const& dir, char const* prefix, LTFileSpec& out)
{
    return statusOf([&]() -> LT_STATUS {
        // mkstemp requires the six X characters at the very end of the name and replaces them with
        // its own.
        std::string const name = std::string(prefix != nullptr ? prefix : "lti") + "XXXXXX";
        char const* directory = dir.n_str();
        // An empty specification and one holding "" are both treated as no directory given.
        if (directory == nullptr || directory[0] == '\0') {
            directory = environment("TMPDIR");
            if (directory == nullptr)
                directory = environment("TEMP");
            if (directory == nullptr)
                directory = "/tmp";
        }
        if (!fileExists(directory))
            directory = ".";
        LTFileSpec const pattern(directory, name.c_str());
        // mkstemp writes the chosen name into its argument, so it gets a string of its own and not
        // the constant text from n_str.
        std::string path(pattern.n_str());
        int const fd = ::mkstemp(path.data());
        if (fd < 0)
            return LT_STS_UTIL_TempFileFailed;
        // The descriptor is not handed out; the caller opens the file again by its path. If
        // closing fails, the file is removed so that none remains without a name in `out`.
        if (::close(fd) != 0) {
            ::unlink(path.c_str());
            return LT_STS_UTIL_TempFileFailed;
        }
        out.setUTF8(path.c_str());
        return LT_STS_Success;
    });
}

LTFileSpec LTFileUtils::cwd()
{
    char buffer[2048];
    // A current directory whose path does not fit the buffer with its terminator makes getcwd
    // fail, which gives the empty specification.
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return LTFileSpec();
    return LTFileSpec(buffer);
}

LT_STATUS LTFileUtils::getFullPath(char const* name, LTFileSpec& out)
{
    return statusOf([&]() -> LT_STATUS {
        // Set before any test, so each failure return below leaves the empty path in `out`.
        out.setUTF8("");
        if (name == nullptr || name[0] == '\0')
            return LT_STS_Failure;
        if (name[0] == '/') {
            if (!fileExists(name))
                return LT_STS_Failure;
            out.setUTF8(name);
            return LT_STS_Success;
        }
        if (std::strchr(name, '/') == nullptr) {
            char const* search = std::getenv("PATH");
            if (search == nullptr)
                return LT_STS_Failure;
            // Each step takes the text up to the next ':' and skips empty entries:
            // "/usr/bin::/bin" tries /usr/bin and then /bin. The first hit wins, and existence is
            // enough; execute permission is not checked.
            for (char const* at = search; *at != '\0';) {
                char const* end = std::strchr(at, ':');
                std::size_t const length = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
                if (length > 0) {
                    std::string const candidate = std::string(at, length) + "/" + name;
                    if (fileExists(candidate.c_str())) {
                        out.setUTF8(candidate.c_str());
                        return LT_STS_Success;
                    }
                }
                // The last entry has no ':' after it, so there is no further position to move to.
                if (end == nullptr)
                    break;
                at = end + 1;
            }
            return LT_STS_Failure;
        }
        char buffer[2048];
        if (::getcwd(buffer, sizeof buffer) == nullptr)
            return LT_STS_Failure;
        // A name such as "d/f" ends up here. It is appended as it stands, so "./" or "../" parts
        // remain in the result.
        std::string const candidate = std::string(buffer) + "/" + name;
        if (!fileExists(candidate.c_str()))
            return LT_STS_Failure;
        out.setUTF8(candidate.c_str());
        return LT_STS_Success;
    });
}

LT_STATUS LTFileUtils::getContents(LTFileSpec const& dir, std::vector<LTFileSpec>& files,
                                   std::vector<LTFileSpec>& directories)
{
    return statusOf([&]() -> LT_STATUS {
        // Rejects a missing path or a plain file before the listing. The vectors are not cleared,
        // so a caller's earlier entries stay in front.
        if (!isDirectory(dir))
            return LT_STS_UTIL_ReadDirFailed;
        return listEntries(
            dir,
            [](char const* child) {
                struct stat64 info;
                // Unlike in deleteDir, links are followed: a link to a directory is listed as a
                // directory, and a dangling link is skipped.
                if (!statOf(child, info))
                    return EntryKind::Skip;
                if (S_ISDIR(info.st_mode))
                    return EntryKind::Directory;
                return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Skip;
            },
            files, directories);
    });
}

} // namespace DororoDire
