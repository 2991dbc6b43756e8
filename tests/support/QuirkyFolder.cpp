// The tests' own FUSE file system: a passthrough to a backing folder, with the quirks of remote
// folders switched on as asked.

// The API of libfuse 3.14, the one Debian 12 ships.
#define FUSE_USE_VERSION 314

#include "QuirkyFolder.h"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace VellTest {

// Named, not anonymous: the support sources are compiled in batches, where file-scope names meet.
namespace quirky {

// A file on the backing folder, whatever its names: its device and inode number there.
using FileKey = std::pair<dev_t, ino_t>;

// A file or folder open through the folder.
struct Handle {
    int fd = -1;
    DIR* dir = nullptr;
    // The name it has, under which it counts as open: the one it was opened by, renamed with it.
    std::string path;
    // Opened to write.
    bool writes = false;
    bool wrote = false;
    // Created, emptied or written through it, or through a handle to write released before it
    // (uploadsAfterClose).
    bool uploads = false;
    // The file it holds under forgetsUnheld (counted in Served::numbers).
    bool holds = false;
    // The file it is open on (a file's handle only).
    FileKey key{};
    // numbersByName: the number the file keeps while held.
    ino_t named = 0;
    // servesHeldByName: the name it is served by, the one it was opened by, renamed with it but not
    // as libfuse hides it; how it was opened; and the file at that name it reaches when another
    // file stands there, and which file that is.
    std::string served;
    int flags = 0;
    int standIn = -1;
    FileKey standInKey{};
};

// The inode number a file is given under forgetsUnheld, and how many handles hold it.
struct Numbered {
    ino_t number = 0;
    int held = 0;
};

// A file removed or renamed over while open, kept by a descriptor until its last release.
struct Kept {
    int fd = -1;
    // The name it had.
    std::string name;
    // Open to write since (bringsBackRemoved).
    bool writes = false;
};

// A file uploading (uploadsAfterClose), out of the backing folder since its last writer's release.
struct Upload {
    // Its bytes as at that release.
    int fd = -1;
    // The name it had then.
    std::string landsAt;
    // The name the folder shows it by ("" once removed, a hidden name while libfuse keeps it so).
    std::string shownAt;
    std::chrono::steady_clock::time_point due;
};

// numbersByName: the inode number of a file named `path`, 64-bit FNV-1a of it, the top bit set so
// that no backing folder's number (nor 0) is one.
ino_t numberOfName(std::string const& path)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char const byte : path) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return static_cast<ino_t>(hash | (std::uint64_t(1) << 63));
}

// The name `upload` shows by in the folder `prefix` ("" for the root), "" when it shows elsewhere.
std::string shownIn(Upload const& upload, std::string const& prefix)
{
    std::size_t const slash = upload.shownAt.rfind('/');
    if (slash != prefix.size() || upload.shownAt.compare(0, slash, prefix) != 0)
        return "";
    return upload.shownAt.substr(slash + 1);
}

// Whether `path` is `folder` or a name under it.
bool atOrUnder(std::string const& path, std::string const& folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool isHiddenName(char const* path);

// What the server process keeps.
struct Served {
    Served(std::string backingFolder, Quirks asked) : backing(std::move(backingFolder)), quirks(asked) {}
    ~Served()
    {
        // Handles whose release the kernel had not sent yet when the loop ended.
        while (!handles.empty())
            release(handles.begin()->first);
        for (auto const& kept : hidden)
            ::close(kept.second.fd);
        // Not landed: lost, as an upload cut off.
        for (Upload const& upload : uploads)
            ::close(upload.fd);
    }
    Served(Served const&) = delete;
    Served& operator=(Served const&) = delete;

    // Where `path` is on the backing folder: a hidden or uploading file only through its
    // descriptor's link in /proc, which calls must follow.
    std::string at(char const* path) const
    {
        int const fd = keptFd(path);
        return fd < 0 ? backing + path : "/proc/self/fd/" + std::to_string(fd);
    }
    bool follows(char const* path) const { return keptFd(path) >= 0; }
    int noFollow(char const* path) const { return follows(path) ? 0 : AT_SYMLINK_NOFOLLOW; }

    int keptFd(char const* path) const
    {
        auto const kept = hidden.find(path);
        if (kept != hidden.end())
            return kept->second.fd;
        Upload const* const upload = uploadShownAt(path);
        return upload == nullptr ? -1 : upload->fd;
    }

    // The upload the folder shows at `path`, if any.
    Upload const* uploadShownAt(std::string const& path) const
    {
        auto const found = std::find_if(uploads.begin(), uploads.end(),
                                        [&](Upload const& upload) { return upload.shownAt == path; });
        return found == uploads.end() ? nullptr : &*found;
    }
    Upload* uploadShownAt(std::string const& path)
    {
        return const_cast<Upload*>(static_cast<Served const*>(this)->uploadShownAt(path));
    }

    // numbersByName: the inode number of the file `key` named `path`: the one it keeps while held.
    ino_t numberByName(std::string const& path, FileKey const& key) const
    {
        auto const holder = std::find_if(handles.begin(), handles.end(), [&](auto const& open) {
            return open.second.fd >= 0 && open.second.named != 0 && open.second.key == key;
        });
        return holder == handles.end() ? numberOfName(path) : holder->second.named;
    }

    Handle* handle(fuse_file_info const* fi)
    {
        auto const found = handles.find(fi->fh);
        return found == handles.end() ? nullptr : &found->second;
    }
    // What a request through `fi` reaches.
    int fd(fuse_file_info const* fi)
    {
        Handle* const open = handle(fi);
        return open == nullptr ? -1 : reached(*open);
    }

    // The descriptor `open` reaches: its own, but under servesHeldByName one of another file that
    // stands at its name on the backing folder, opened as it was (kept while that file stays).
    int reached(Handle& open)
    {
        if (!quirks.servesHeldByName || open.fd < 0 || open.served.empty())
            return open.fd;
        std::string const name = backing + open.served;
        struct stat status {};
        FileKey const there = ::lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                                  ? FileKey(status.st_dev, status.st_ino)
                                  : FileKey();
        if (open.standIn >= 0 && open.standInKey == there)
            return open.standIn;
        if (open.standIn >= 0)
            ::close(open.standIn);
        open.standIn = -1;
        if (there == FileKey() || there == open.key)
            return open.fd;
        // Made, truncated or created already: the name's file as it stands.
        int const flags = open.flags & ~(O_CREAT | O_EXCL | O_TRUNC);
        open.standIn = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        if (open.standIn < 0 || ::fstat(open.standIn, &status) != 0) {
            if (open.standIn >= 0)
                ::close(open.standIn);
            open.standIn = -1;
            return open.fd;
        }
        open.standInKey = FileKey(status.st_dev, status.st_ino);
        return open.standIn;
    }

    // servesHeldByName: the first handle open on the node named `path` (a hidden name once its
    // file is removed) when another file serves it; fstat asks by node, with no handle.
    Handle* servedElsewhere(char const* path)
    {
        if (!quirks.servesHeldByName || path == nullptr)
            return nullptr;
        auto const first = std::find_if(handles.begin(), handles.end(), [&](auto const& open) {
            return open.second.fd >= 0 && open.second.path == path;
        });
        if (first == handles.end() || reached(first->second) == first->second.fd)
            return nullptr;
        return &first->second;
    }

    std::uint64_t add(Handle added)
    {
        auto const kept = hidden.find(added.path);
        if (kept != hidden.end())
            kept->second.writes = kept->second.writes || added.writes;
        handles.emplace(++lastHandle, std::move(added));
        return lastHandle;
    }

    void release(std::uint64_t id)
    {
        auto const found = handles.find(id);
        if (found == handles.end())
            return;
        Handle const& released = found->second;
        if (released.dir != nullptr)
            ::closedir(released.dir);
        if (released.fd >= 0)
            ::close(released.fd);
        if (released.standIn >= 0)
            ::close(released.standIn);
        if (released.holds) {
            auto const numbered = numbers.find(released.key);
            if (numbered != numbers.end() && --numbered->second.held == 0)
                numbers.erase(numbered);
        }
        handles.erase(found);
    }

    // forgetsUnheld: the inode number a look gives the backing file of `status`: the one it was
    // given at its first look since its last release (or its create, or a forget forgetUnder made),
    // a new node's. A folder keeps its own, but under forgetsNodes a number of the server's own,
    // which forgetUnder drops with the kernel's entry.
    ino_t numberOf(struct stat const& status)
    {
        if (S_ISDIR(status.st_mode) && !quirks.forgetsNodes)
            return status.st_ino;
        Numbered& numbered = numbers[FileKey(status.st_dev, status.st_ino)];
        if (numbered.number == 0)
            numbered.number = ++lastNumber;
        return numbered.number;
    }

    // Whether a file at `path` is open.
    bool openAt(std::string const& path) const
    {
        return std::any_of(handles.begin(), handles.end(),
                           [&](auto const& open) { return open.second.fd >= 0 && open.second.path == path; });
    }

    // Whether a file at `path`, or in a folder there, is open.
    bool openAtOrUnder(std::string const& path) const
    {
        return std::any_of(handles.begin(), handles.end(),
                           [&](auto const& open) { return open.second.fd >= 0 && atOrUnder(open.second.path, path); });
    }

    // Whether anything at `path` or under it is open, a folder too: the kernel holds its entry.
    bool usedAtOrUnder(std::string const& path) const
    {
        return std::any_of(handles.begin(), handles.end(),
                           [&](auto const& open) { return atOrUnder(open.second.path, path); });
    }

    // What was open or uploading under `from` is under `to` now (and the other way round for an
    // exchange).
    void renamed(std::string const& from, std::string const& to, bool exchanged)
    {
        auto const move = [&](std::string& path) {
            if (atOrUnder(path, from))
                path = to + path.substr(from.size());
            else if (exchanged && atOrUnder(path, to))
                path = from + path.substr(to.size());
        };
        for (auto& open : handles) {
            move(open.second.path);
            // rclone moves its cache item with a rename, but knows no hidden names.
            if (!isHiddenName(to.c_str()))
                move(open.second.served);
        }
        for (Upload& upload : uploads)
            move(upload.shownAt);
    }

    std::string const backing;
    Quirks const quirks;
    std::map<std::uint64_t, Handle> handles;
    std::uint64_t lastHandle = 0;
    // Files removed while open, by the hidden names libfuse gave them.
    std::map<std::string, Kept> hidden;
    // forgetsUnheld: the numbers given, from a count far above any a backing file system gives.
    std::map<FileKey, Numbered> numbers;
    ino_t lastNumber = ino_t(1) << 40;
    // uploadsAfterClose: in the order they are due.
    std::vector<Upload> uploads;
    // uploadsAfterClose: the opens answered ENOENT since the mount because the file was uploading.
    long opensRefused = 0;
};

// libfuse hides a file removed while open by renaming it to such a name, then reaches it by that
// name until its last release, when it removes it.
bool isHiddenName(char const* path)
{
    char const* const slash = std::strrchr(path, '/');
    return std::strncmp(slash == nullptr ? path : slash + 1, ".fuse_hidden", 12) == 0;
}

Served& served() { return *static_cast<Served*>(fuse_get_context()->private_data); }

// The request being served, as the kernel sent it: what it asks and of which node (0 unknown).
struct Request {
    std::uint32_t opcode = 0;
    std::uint64_t node = 0;
};
Request gRequest;

// What forgetUnusedNodes asks for by reading these attributes of a folder.
char const* const kForgetName = "user.quirky.forget";
char const* const kForgottenName = "user.quirky.forgotten";
// What uploadsLanded and opensRefusedForUploads ask for so.
char const* const kUploadsName = "user.quirky.uploads";
char const* const kRefusedName = "user.quirky.refused";

// A backing call's result as FUSE takes it: the error as -errno.
int answer(long result) { return result < 0 ? -errno : static_cast<int>(result); }

timespec wholeSecondNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_nsec = 0;
    return now;
}

int setModificationNow(Served& s, char const* path, fuse_file_info* fi)
{
    timespec const times[2] = {{0, UTIME_OMIT}, wholeSecondNow()};
    return answer(fi != nullptr ? ::futimens(s.fd(fi), times) : ::utimensat(AT_FDCWD, s.at(path).c_str(), times, 0));
}

void* onInit(fuse_conn_info*, fuse_config* config)
{
    // Every look reaches the server, so that a change of time shows at once.
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    // fstat asks by node, which libfuse reaches only by a name: a file removed or renamed over while
    // open keeps a hidden one, though it leaves the backing folder at once (onRename keeps it by a
    // descriptor), so no .fuse_hidden file shows anywhere.
    config->hard_remove = 0;
    // An open file is reached by its descriptor, also once its name is gone.
    config->nullpath_ok = 1;
    // The kernel forgets a node nothing uses when it reclaims memory: remembered, a file keeps its
    // node, and so its file handle, while it exists. Forgotten, its next lookup makes a new node,
    // whose number is its inode number without use_ino. forgetsUnheld and numbersByName give
    // numbers of their own.
    Quirks const& quirks = static_cast<Served*>(fuse_get_context()->private_data)->quirks;
    config->use_ino = quirks.forgetsUnheld || quirks.numbersByName || !quirks.forgetsNodes ? 1 : 0;
    config->remember = quirks.forgetsNodes ? 0 : -1;
    return fuse_get_context()->private_data;
}

int onGetattr(char const* path, struct stat* status, fuse_file_info* fi)
{
    Served& s = served();
    Handle* const open = fi != nullptr ? s.handle(fi) : s.servedElsewhere(path);
    int const fd = open == nullptr ? -1 : s.reached(*open);
    int const result = answer(fi != nullptr || open != nullptr
                                  ? ::fstat(fd, status)
                                  : ::fstatat(AT_FDCWD, s.at(path).c_str(), status, s.noFollow(path)));
    if (result == 0 && s.quirks.wholeSeconds) {
        status->st_atim.tv_nsec = 0;
        status->st_mtim.tv_nsec = 0;
        status->st_ctim.tv_nsec = 0;
    }
    // The kernel takes the inode number of every answer, by name or (fstat, which sends no file
    // handle) by node.
    if (result == 0 && s.quirks.numbersByName) {
        if (open != nullptr && fd != open->fd)
            status->st_ino = s.numberByName(open->served, FileKey(status->st_dev, status->st_ino));
        else if (open != nullptr && open->named != 0)
            status->st_ino = open->named;
        else if (!S_ISDIR(status->st_mode) && path != nullptr)
            status->st_ino = s.numberByName(path, FileKey(status->st_dev, status->st_ino));
    } else if (result == 0 && s.quirks.forgetsUnheld) {
        status->st_ino = s.numberOf(*status);
    }
    return result;
}

int onAccess(char const* path, int mask)
{
    return answer(::faccessat(AT_FDCWD, served().at(path).c_str(), mask, AT_EACCESS));
}

int onReadlink(char const* path, char* buffer, size_t size)
{
    if (size == 0)
        return -EINVAL;
    ssize_t const length = ::readlink(served().at(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int onMkdir(char const* path, mode_t mode) { return answer(::mkdir(served().at(path).c_str(), mode)); }

int onRmdir(char const* path)
{
    Served& s = served();
    bool const showsUpload = std::any_of(s.uploads.begin(), s.uploads.end(), [&](Upload const& upload) {
        return !upload.shownAt.empty() && !isHiddenName(upload.shownAt.c_str()) && atOrUnder(upload.shownAt, path);
    });
    return showsUpload ? -ENOTEMPTY : answer(::rmdir(s.at(path).c_str()));
}

int onUnlink(char const* path)
{
    Served& s = served();
    auto const kept = s.hidden.find(path);
    if (kept != s.hidden.end()) {
        ::close(kept->second.fd);
        s.hidden.erase(kept);
        return 0;
    }
    if (s.quirks.busyWhileOpen && s.openAt(path))
        return -EBUSY;
    // Not on the remote yet: it lands all the same.
    if (Upload* const upload = s.uploadShownAt(path)) {
        upload->shownAt.clear();
        return 0;
    }
    return answer(::unlink(s.at(path).c_str()));
}

int onSymlink(char const* target, char const* path) { return answer(::symlink(target, served().at(path).c_str())); }

// A rename of a file uploading: the folder shows it by its new name at once, over what had that
// name, though it lands by its old one.
int renameUpload(Served& s, char const* from, char const* to, unsigned int flags)
{
    if (Upload* const over = s.uploadShownAt(to)) {
        over->shownAt.clear();
    } else if (!isHiddenName(to)) {
        std::string const target = s.at(to);
        struct stat status {};
        if (::lstat(target.c_str(), &status) == 0) {
            if ((flags & RENAME_NOREPLACE) != 0)
                return -EEXIST;
            if (S_ISDIR(status.st_mode))
                return -EISDIR;
            if (::unlink(target.c_str()) != 0)
                return -errno;
        }
    }
    s.renamed(from, to, false);
    return 0;
}

int onRename(char const* from, char const* to, unsigned int flags)
{
    Served& s = served();
    if (s.quirks.busyWhileOpen && (s.openAtOrUnder(from) || s.openAtOrUnder(to)))
        return -EBUSY;
    Upload* const over = s.uploadShownAt(to);
    if (s.uploadShownAt(from) != nullptr || over != nullptr) {
        if ((flags & RENAME_EXCHANGE) != 0)
            return -EINVAL;
        if (s.uploadShownAt(from) != nullptr)
            return renameUpload(s, from, to, flags);
    }
    // libfuse hides an open file that is removed or renamed over (never by RENAME_NOREPLACE, which
    // the kernel refuses onto an existing name itself): the name goes now, the file with its last
    // descriptor.
    if (flags == 0 && isHiddenName(to) && s.hidden.count(to) == 0) {
        std::string const name = s.at(from);
        int const kept = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (kept < 0)
            return -errno;
        if (::unlink(name.c_str()) != 0) {
            int const error = errno;
            ::close(kept);
            return -error;
        }
        Kept hiddenFile;
        hiddenFile.fd = kept;
        hiddenFile.name = from;
        for (auto const& open : s.handles)
            hiddenFile.writes = hiddenFile.writes || (open.second.path == from && open.second.writes);
        s.hidden.emplace(to, std::move(hiddenFile));
        s.renamed(from, to, false);
        return 0;
    }
    // Over a file uploading, which is not on the backing folder.
    std::string const target = over != nullptr ? s.backing + to : s.at(to);
    if (::renameat2(AT_FDCWD, s.at(from).c_str(), AT_FDCWD, target.c_str(), flags) != 0)
        return -errno;
    if (over != nullptr)
        over->shownAt.clear();
    s.renamed(from, to, (flags & RENAME_EXCHANGE) != 0);
    return 0;
}

int onLink(char const* from, char const* to)
{
    Served& s = served();
    // As an open would.
    if (s.uploadShownAt(from) != nullptr)
        return -ENOENT;
    return answer(::link(s.at(from).c_str(), s.at(to).c_str()));
}

int onChmod(char const* path, mode_t mode, fuse_file_info* fi)
{
    Served& s = served();
    int const result = answer(fi != nullptr ? ::fchmod(s.fd(fi), mode) : ::chmod(s.at(path).c_str(), mode));
    if (result != 0 || !s.quirks.accessMovesModification)
        return result;
    return setModificationNow(s, path, fi);
}

int onChown(char const* path, uid_t owner, gid_t group, fuse_file_info* fi)
{
    Served& s = served();
    return answer(fi != nullptr ? ::fchown(s.fd(fi), owner, group)
                                : ::fchownat(AT_FDCWD, s.at(path).c_str(), owner, group, s.noFollow(path)));
}

int onTruncate(char const* path, off_t size, fuse_file_info* fi)
{
    Served& s = served();
    if (fi == nullptr) {
        // As an open would.
        if (s.uploadShownAt(path) != nullptr)
            return -ENOENT;
        return answer(::truncate(s.at(path).c_str(), size));
    }
    Handle* const handle = s.handle(fi);
    if (handle == nullptr)
        return -EBADF;
    int const fd = s.reached(*handle);
    int const result = answer(::ftruncate(fd, size));
    // Another file that it reaches is on the remote already.
    if (result == 0 && fd == handle->fd)
        handle->uploads = true;
    return result;
}

int onUtimens(char const* path, timespec const given[2], fuse_file_info* fi)
{
    Served& s = served();
    timespec times[2] = {given[0], given[1]};
    if (s.quirks.accessMovesModification && times[0].tv_nsec != UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)
        times[1] = wholeSecondNow();
    if (s.quirks.wholeSeconds) {
        for (timespec& time : times) {
            if (time.tv_nsec == UTIME_NOW)
                time = wholeSecondNow();
            else if (time.tv_nsec != UTIME_OMIT)
                time.tv_nsec = 0;
        }
    }
    return answer(fi != nullptr ? ::futimens(s.fd(fi), times)
                                : ::utimensat(AT_FDCWD, s.at(path).c_str(), times, s.noFollow(path)));
}

int opened(char const* path, int fd, fuse_file_info* fi, bool created)
{
    if (fd < 0)
        return -errno;
    Served& s = served();
    Handle handle;
    handle.fd = fd;
    handle.path = path;
    handle.writes = (fi->flags & O_ACCMODE) != O_RDONLY;
    handle.uploads = handle.writes && (created || (fi->flags & O_TRUNC) != 0);
    handle.served = path;
    handle.flags = fi->flags;
    // Each read and write reaches the server, which may serve another file than the node's.
    fi->direct_io = s.quirks.servesHeldByName ? 1 : 0;
    struct stat status {};
    if (::fstat(fd, &status) == 0)
        handle.key = FileKey(status.st_dev, status.st_ino);
    if (s.quirks.numbersByName && handle.key != FileKey())
        handle.named = s.numberByName(path, handle.key);
    if (s.quirks.forgetsUnheld && handle.key != FileKey()) {
        // Held, a file keeps the number the look before its open gave it. A created file is new:
        // its first number comes from the look that answers the create, not from a look at a
        // removed file whose backing inode it has again.
        handle.holds = true;
        Numbered& numbered = s.numbers[handle.key];
        if (created && numbered.held == 0)
            numbered.number = 0;
        ++numbered.held;
    }
    fi->fh = s.add(std::move(handle));
    return 0;
}

int onOpen(char const* path, fuse_file_info* fi)
{
    // Not uploaded yet: rclone waits for it a while, then answers so.
    if (served().uploadShownAt(path) != nullptr) {
        ++served().opensRefused;
        return -ENOENT;
    }
    return opened(path, ::open(served().at(path).c_str(), fi->flags), fi, false);
}

int onCreate(char const* path, mode_t mode, fuse_file_info* fi)
{
    return opened(path, ::open(served().at(path).c_str(), fi->flags | O_CREAT, mode), fi, true);
}

int onRead(char const*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    return answer(::pread(served().fd(fi), buffer, size, offset));
}

int onWrite(char const*, char const* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    Served& s = served();
    Handle* const handle = s.handle(fi);
    if (handle == nullptr)
        return -EBADF;
    int const fd = s.reached(*handle);
    int const result = answer(::pwrite(fd, buffer, size, offset));
    if (result > 0) {
        handle->wrote = true;
        // Another file that it reaches is on the remote already.
        handle->uploads = handle->uploads || fd == handle->fd;
    }
    return result;
}

int onStatfs(char const* path, struct statvfs* status) { return answer(::statvfs(served().at(path).c_str(), status)); }

// Writes the bytes of the file `fd` holds (one removed while open, or uploading) under `path`, as a
// new file in place of whatever has that name now. EIO when it cannot, as rclone answers an upload
// that failed.
int bringBack(Served& s, int fd, std::string const& path)
{
    std::string const name = s.backing + path;
    std::string const temporary = name + ".quirky-back";
    int const from = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (from < 0 || ::fstat(from, &status) != 0) {
        if (from >= 0)
            ::close(from);
        return -EIO;
    }
    int const to = ::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool copied = to >= 0;
    std::vector<char> bytes(1 << 16);
    for (off_t at = 0; copied;) {
        ssize_t const got = ::pread(from, bytes.data(), bytes.size(), at);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = ::pwrite(to, bytes.data(), static_cast<std::size_t>(got), at) == got;
        at += got;
    }
    timespec const times[2] = {status.st_atim, status.st_mtim};
    copied = copied && ::fchown(to, status.st_uid, status.st_gid) == 0 &&
             ::fchmod(to, status.st_mode & 07777) == 0 && ::futimens(to, times) == 0;
    copied = to >= 0 && ::close(to) == 0 && copied;
    ::close(from);
    if (copied && ::rename(temporary.c_str(), name.c_str()) == 0)
        return 0;
    ::unlink(temporary.c_str());
    return -EIO;
}

int onFlush(char const*, fuse_file_info* fi)
{
    Served& s = served();
    Handle const* const handle = s.handle(fi);
    if (handle == nullptr)
        return -EBADF;
    if (s.quirks.timesAtClose && handle->wrote) {
        int const result = setModificationNow(s, nullptr, fi);
        if (result != 0)
            return result;
    }
    // Closing a duplicate gives the backing file system's answer to a close without closing.
    int const duplicate = ::dup(handle->fd);
    int const closed = duplicate < 0 ? -errno : answer(::close(duplicate));
    // At the flush of a close, not at the release the kernel sends later: the file is back as
    // close() returns. Every close of the last handle writes it again, as its descriptors may be
    // duplicates. Under uploadsAfterClose it uploads from the release instead.
    auto const kept = s.hidden.find(handle->path);
    if (closed != 0 || !s.quirks.bringsBackRemoved || s.quirks.uploadsAfterClose || kept == s.hidden.end() ||
        !kept->second.writes)
        return closed;
    bool const last = std::none_of(s.handles.begin(), s.handles.end(), [&](auto const& open) {
        return &open.second != handle && open.second.path == handle->path;
    });
    return last ? bringBack(s, kept->second.fd, kept->second.name) : 0;
}

// uploadsAfterClose: the file `released` is open on uploads once the last handle to write it goes,
// if one of them made, emptied or wrote it. It leaves the backing folder, its bytes kept by a
// descriptor of the server's own. A file removed while open uploads only under bringsBackRemoved.
void startUpload(Served& s, Handle const& released)
{
    if (released.fd < 0 || !released.uploads)
        return;
    for (auto& open : s.handles) {
        Handle& other = open.second;
        if (&other != &released && other.fd >= 0 && other.writes && other.key == released.key) {
            other.uploads = true;
            return;
        }
    }
    Upload upload;
    upload.landsAt = upload.shownAt = released.path;
    auto const kept = s.hidden.find(released.path);
    if (kept != s.hidden.end()) {
        if (!s.quirks.bringsBackRemoved)
            return;
        upload.landsAt = kept->second.name;
        upload.shownAt.clear();
    }
    upload.fd = ::open(("/proc/self/fd/" + std::to_string(released.fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (upload.fd < 0)
        return;
    if (kept == s.hidden.end()) {
        std::string const name = s.backing + released.path;
        struct stat status {};
        if (::lstat(name.c_str(), &status) == 0 && FileKey(status.st_dev, status.st_ino) == released.key)
            ::unlink(name.c_str());
    }
    upload.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.quirks.uploadMilliseconds);
    s.uploads.push_back(std::move(upload));
}

// Lands the uploads due: each under the name it had, in folders made anew if they went. One that
// cannot land is lost, as an upload that failed.
void landUploads(Served& s)
{
    auto const now = std::chrono::steady_clock::now();
    while (!s.uploads.empty() && s.uploads.front().due <= now) {
        Upload const& upload = s.uploads.front();
        for (std::size_t slash = upload.landsAt.find('/', 1); slash != std::string::npos;
             slash = upload.landsAt.find('/', slash + 1))
            ::mkdir((s.backing + upload.landsAt.substr(0, slash)).c_str(), 0755);
        bringBack(s, upload.fd, upload.landsAt);
        // forgetsUnheld: its inode is gone once nothing holds it, and may be another file's then.
        struct stat status {};
        auto const numbered = ::fstat(upload.fd, &status) != 0 ? s.numbers.end()
                                                                : s.numbers.find(FileKey(status.st_dev, status.st_ino));
        if (numbered != s.numbers.end() && numbered->second.held == 0)
            s.numbers.erase(numbered);
        ::close(upload.fd);
        s.uploads.erase(s.uploads.begin());
    }
}

// How long until the next upload is due, in milliseconds rounded up: -1 for none.
int untilNextUpload(Served const& s)
{
    if (s.uploads.empty())
        return -1;
    auto const left = s.uploads.front().due - std::chrono::steady_clock::now();
    auto const whole = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::max<decltype(whole)>(whole, 0));
}

int onRelease(char const*, fuse_file_info* fi)
{
    Served& s = served();
    if (s.quirks.uploadsAfterClose) {
        if (Handle const* const released = s.handle(fi))
            startUpload(s, *released);
    }
    s.release(fi->fh);
    return 0;
}

int onFsync(char const*, int dataOnly, fuse_file_info* fi)
{
    int const fd = served().fd(fi);
    return answer(dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int onSetxattr(char const* path, char const* name, char const* value, size_t size, int flags)
{
    Served& s = served();
    std::string const at = s.at(path);
    return answer(s.follows(path) ? ::setxattr(at.c_str(), name, value, size, flags)
                                  : ::lsetxattr(at.c_str(), name, value, size, flags));
}

// The type of a folder's entry, looked up where the folder does not tell.
unsigned char typeOf(DIR* folder, dirent const& entry)
{
    struct stat status {};
    if (entry.d_type != DT_UNKNOWN || ::fstatat(::dirfd(folder), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return entry.d_type;
    return IFTODT(status.st_mode);
}

// Under forgetsUnheld: what `name` in the backing folder `at` holds, whose nodes the kernel forgets
// with its dropped entry (nothing below it open), is numbered anew at its next look: a file, and
// each below a folder; under forgetsNodes a folder too.
void forgetNumbers(Served& s, int at, char const* name)
{
    struct stat status {};
    if (::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(status.st_mode) || s.quirks.forgetsNodes)
        s.numbers.erase(FileKey(status.st_dev, status.st_ino));
    if (!S_ISDIR(status.st_mode))
        return;
    int const fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* const folder = fd < 0 ? nullptr : ::fdopendir(fd);
    if (folder == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    while (dirent const* const entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            forgetNumbers(s, ::dirfd(folder), entry->d_name);
    }
    ::closedir(folder);
}

// Drops the kernel's entries of the names in the folder at `path` (the node of this request) that
// nothing open holds, each with what it holds below it: the kernel forgets their nodes as it
// drops them. Answers the names of the folders it kept for something open below them, '/' between
// them, to be asked in their turn. Called as the kernel reads an attribute of the folder, which
// holds no lock the kernel takes to drop an entry of it.
int forgetUnder(Served& s, std::string const& path, char* value, size_t size)
{
    if (gRequest.opcode != FUSE_GETXATTR || gRequest.node == 0)
        return -EIO;
    fuse_session* const session = fuse_get_session(fuse_get_context()->fuse);
    DIR* const folder = ::opendir(s.at(path.c_str()).c_str());
    if (folder == nullptr)
        return -errno;
    std::string kept;
    std::string const prefix = path == "/" ? "" : path;
    for (;;) {
        errno = 0;
        dirent const* const entry = ::readdir(folder);
        if (entry == nullptr)
            break;
        std::string const name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (s.usedAtOrUnder(prefix + "/" + name)) {
            if (typeOf(folder, *entry) == DT_DIR)
                kept += (kept.empty() ? "" : "/") + name;
            continue;
        }
        // -ENOENT: the kernel has no entry of that name.
        fuse_lowlevel_notify_inval_entry(session, gRequest.node, name.c_str(), name.size());
        if (s.quirks.forgetsUnheld)
            forgetNumbers(s, ::dirfd(folder), name.c_str());
    }
    int const error = errno;
    ::closedir(folder);
    if (error != 0)
        return -error;
    // Uploading files, which the backing folder has not.
    for (Upload const& upload : s.uploads) {
        std::string const name = shownIn(upload, prefix);
        if (name.empty() || s.usedAtOrUnder(upload.shownAt))
            continue;
        fuse_lowlevel_notify_inval_entry(session, gRequest.node, name.c_str(), name.size());
        struct stat status {};
        if (s.quirks.forgetsUnheld && ::fstat(upload.fd, &status) == 0)
            s.numbers.erase(FileKey(status.st_dev, status.st_ino));
    }
    if (size == 0)
        return static_cast<int>(kept.size());
    if (size < kept.size())
        return -ERANGE;
    std::memcpy(value, kept.data(), kept.size());
    return static_cast<int>(kept.size());
}

// Whether the kernel has sent all it had for the server (the forgets of dropped entries first):
// EAGAIN while it has more.
int forgotten()
{
    pollfd waiting{fuse_session_fd(fuse_get_session(fuse_get_context()->fuse)), POLLIN, 0};
    int const ready = ::poll(&waiting, 1, 0);
    if (ready < 0)
        return -errno;
    return ready == 0 ? 0 : -EAGAIN;
}

// `text` as the value of an attribute read into `value` of `size` (0: its size asked).
int attributeOf(std::string const& text, char* value, size_t size)
{
    if (size == 0)
        return static_cast<int>(text.size());
    if (size < text.size())
        return -ERANGE;
    std::memcpy(value, text.data(), text.size());
    return static_cast<int>(text.size());
}

// The uploads pending and the milliseconds, rounded up, until the last of them is due: "<count>
// <milliseconds>". Those due have landed before any request is served, this one included.
std::string pendingUploads(Served const& s)
{
    if (s.uploads.empty())
        return "0 0";
    auto const left = s.uploads.back().due - std::chrono::steady_clock::now();
    long long const whole = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return std::to_string(s.uploads.size()) + " " + std::to_string(std::max(whole, 0LL));
}

int onGetxattr(char const* path, char const* name, char* value, size_t size)
{
    Served& s = served();
    if (std::strcmp(name, kForgetName) == 0)
        return forgetUnder(s, path, value, size);
    if (std::strcmp(name, kForgottenName) == 0)
        return forgotten();
    if (std::strcmp(name, kUploadsName) == 0)
        return attributeOf(pendingUploads(s), value, size);
    if (std::strcmp(name, kRefusedName) == 0)
        return attributeOf(std::to_string(s.opensRefused), value, size);
    std::string const at = s.at(path);
    return answer(s.follows(path) ? ::getxattr(at.c_str(), name, value, size)
                                  : ::lgetxattr(at.c_str(), name, value, size));
}

int onListxattr(char const* path, char* names, size_t size)
{
    Served& s = served();
    std::string const at = s.at(path);
    return answer(s.follows(path) ? ::listxattr(at.c_str(), names, size) : ::llistxattr(at.c_str(), names, size));
}

int onRemovexattr(char const* path, char const* name)
{
    Served& s = served();
    std::string const at = s.at(path);
    return answer(s.follows(path) ? ::removexattr(at.c_str(), name) : ::lremovexattr(at.c_str(), name));
}

int onOpendir(char const* path, fuse_file_info* fi)
{
    Served& s = served();
    Handle handle;
    handle.path = path;
    handle.dir = ::opendir(s.at(path).c_str());
    if (handle.dir == nullptr)
        return -errno;
    fi->fh = s.add(std::move(handle));
    return 0;
}

// The whole listing at once (offsets 0): libfuse keeps it and answers the kernel's reads from it.
int onReaddir(char const*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    Served& s = served();
    Handle const* const handle = s.handle(fi);
    if (handle == nullptr || handle->dir == nullptr)
        return -EBADF;
    std::string const prefix = handle->path == "/" ? "" : handle->path;
    struct stat folder {};
    if (::fstat(::dirfd(handle->dir), &folder) != 0)
        return -errno;
    ::rewinddir(handle->dir);
    for (;;) {
        errno = 0;
        dirent const* const entry = ::readdir(handle->dir);
        if (entry == nullptr) {
            if (errno != 0)
                return -errno;
            break;
        }
        struct stat status {};
        // forgetsNodes: unknown, as libfuse gives it without use_ino (which forgetsUnheld and
        // numbersByName set).
        status.st_ino = s.quirks.forgetsNodes && !s.quirks.numbersByName ? 0xffffffff : entry->d_ino;
        status.st_mode = DTTOIF(typeOf(handle->dir, *entry));
        if (s.quirks.numbersByName && !S_ISDIR(status.st_mode))
            status.st_ino = s.numberByName(prefix + "/" + entry->d_name, FileKey(folder.st_dev, entry->d_ino));
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            return -ENOMEM;
    }
    // Uploading files, which the backing folder has not.
    for (Upload const& upload : s.uploads) {
        std::string const name = shownIn(upload, prefix);
        struct stat status {};
        if (name.empty() || isHiddenName(name.c_str()) ||
            ::fstatat(::dirfd(handle->dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
            ::fstat(upload.fd, &status) != 0)
            continue;
        if (s.quirks.numbersByName)
            status.st_ino = s.numberByName(upload.shownAt, FileKey(status.st_dev, status.st_ino));
        if (fill(buffer, name.c_str(), &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            return -ENOMEM;
    }
    return 0;
}

int onReleasedir(char const*, fuse_file_info* fi)
{
    served().release(fi->fh);
    return 0;
}

fuse_operations const& operations()
{
    static fuse_operations const table = [] {
        fuse_operations o{};
        o.init = onInit;
        o.getattr = onGetattr;
        o.access = onAccess;
        o.readlink = onReadlink;
        o.mkdir = onMkdir;
        o.rmdir = onRmdir;
        o.unlink = onUnlink;
        o.symlink = onSymlink;
        o.rename = onRename;
        o.link = onLink;
        o.chmod = onChmod;
        o.chown = onChown;
        o.truncate = onTruncate;
        o.utimens = onUtimens;
        o.open = onOpen;
        o.create = onCreate;
        o.read = onRead;
        o.write = onWrite;
        o.statfs = onStatfs;
        o.flush = onFlush;
        o.release = onRelease;
        o.fsync = onFsync;
        o.setxattr = onSetxattr;
        o.getxattr = onGetxattr;
        o.listxattr = onListxattr;
        o.removexattr = onRemovexattr;
        o.opendir = onOpendir;
        o.readdir = onReaddir;
        o.releasedir = onReleasedir;
        return o;
    }();
    return table;
}

// libfuse's messages while the server mounts go to the reason it gives, others to stderr.
std::string* gMessages = nullptr;

void onMessage(fuse_log_level, char const* format, va_list arguments)
{
    if (gMessages == nullptr) {
        std::vfprintf(stderr, format, arguments);
        return;
    }
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::string message(line);
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    *gMessages += (gMessages->empty() ? "" : "; ") + message;
}

// Writes all of `text` to `fd`; what cannot be written is lost with the reader.
void tell(int fd, std::string const& text)
{
    for (std::size_t at = 0; at < text.size();) {
        ssize_t const done = ::write(fd, text.data() + at, text.size() - at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        at += static_cast<std::size_t>(done);
    }
}

// libfuse's loop, that also keeps in gRequest what each request asks of which node. A long write
// may come in a pipe, which only libfuse reads: unknown then.
void serveRequests(fuse* mounted, Served& s)
{
    fuse_session* const session = fuse_get_session(mounted);
    fuse_buf buffer{};
    while (fuse_session_exited(session) == 0) {
        // An upload lands when due, whether requests come or not; the end of the connection (as the
        // folder is unmounted) wakes the wait too.
        landUploads(s);
        if (!s.uploads.empty()) {
            pollfd waiting{fuse_session_fd(session), POLLIN, 0};
            int const ready = ::poll(&waiting, 1, untilNextUpload(s));
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
        }
        int const got = fuse_session_receive_buf(session, &buffer);
        if (got == -EINTR)
            continue;
        if (got <= 0)
            break;
        gRequest = Request{};
        if ((buffer.flags & FUSE_BUF_IS_FD) == 0 && buffer.mem != nullptr && buffer.size >= sizeof(fuse_in_header)) {
            fuse_in_header header{};
            std::memcpy(&header, buffer.mem, sizeof header);
            gRequest.opcode = header.opcode;
            gRequest.node = header.nodeid;
        }
        landUploads(s);
        fuse_session_process_buf(session, &buffer);
    }
    std::free(buffer.mem);
    fuse_session_reset(session);
}

// The server process: mounts the folder, tells `word` a single '\0' once it stands (or why it
// does not), and serves it until it is killed or unmounted. One request at a time, in the kernel's
// order: a release sent as a file closes comes before a rename that follows the close. Uploads land
// between requests, on the same thread, so that nothing needs a lock.
int serve(std::string const& backing, std::string const& mountPoint, Quirks quirks, int word)
{
    fuse_set_log_func(onMessage);
    Served served(backing, quirks);
    std::string messages;
    gMessages = &messages;
    char program[] = "quirky";
    char optionFlag[] = "-o";
    // allow_other: a test that becomes another user still reaches the folder, and the backing
    // folder judges what that user may do, as the server acts with the process's credentials.
    char options[] = "fsname=quirky,subtype=quirky,allow_other";
    char* arguments[] = {program, optionFlag, options};
    fuse_args args = FUSE_ARGS_INIT(3, arguments);
    fuse* const mounted = fuse_new(&args, &operations(), sizeof(fuse_operations), &served);
    fuse_opt_free_args(&args);
    if (mounted == nullptr) {
        tell(word, "cannot set up a FUSE file system: " + messages);
        return 1;
    }
    if (fuse_mount(mounted, mountPoint.c_str()) != 0) {
        int const error = errno;
        tell(word, "cannot mount a FUSE file system on " + mountPoint + ": " +
                       (messages.empty() ? std::strerror(error) : messages));
        fuse_destroy(mounted);
        return 1;
    }
    gMessages = nullptr;
    tell(word, std::string(1, '\0'));
    ::close(word);
    serveRequests(mounted, served);
    return 0;
}

} // namespace quirky

// The folder is served by a process of its own, so that the test's process never waits on
// itself: a process that ends while it holds files on the folder closes them as it exits, and
// each close asks the server, which a thread of that process could no longer answer. The server
// ends with the process that made it, however that ends.
class QuirkyFolder::Server {
public:
    Server(std::string const& backing, std::string const& mountPoint, Quirks quirks, std::string& reason)
        : mMountPoint(mountPoint)
    {
        int word[2];
        if (::pipe2(word, O_CLOEXEC) != 0) {
            reason = "cannot make a pipe for the FUSE server: " + std::string(std::strerror(errno));
            return;
        }
        pid_t const parent = ::getpid();
        mServer = ::fork();
        if (mServer == 0) {
            ::close(word[0]);
            // Killed as its maker ends; one that ended before this line is no longer its parent.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                ::_exit(1);
            ::_exit(quirky::serve(backing, mountPoint, quirks, word[1]));
        }
        ::close(word[1]);
        if (mServer < 0) {
            reason = "cannot start the FUSE server: " + std::string(std::strerror(errno));
            ::close(word[0]);
            return;
        }
        std::string said;
        char bytes[256];
        for (;;) {
            ssize_t const got = ::read(word[0], bytes, sizeof bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            said.append(bytes, static_cast<std::size_t>(got));
            if (said == std::string(1, '\0'))
                break;
        }
        ::close(word[0]);
        if (said != std::string(1, '\0')) {
            stop();
            reason = said.empty() ? "the FUSE server ended before it mounted the folder" : said;
            return;
        }
        // The kernel's first request, then this look: the folder answers.
        struct stat status {};
        if (::stat(mMountPoint.c_str(), &status) != 0) {
            int const error = errno;
            stop();
            reason = "the FUSE file system on " + mMountPoint + " does not answer: " + std::strerror(error);
        }
    }

    ~Server()
    {
        // A forked child does not own the server: the folder stays its parent's.
        if (::getpid() == mOwner)
            stop();
    }

    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    bool serving() const { return mServer > 0; }

private:
    void stop()
    {
        if (mServer <= 0)
            return;
        // Its end closes the connection: descriptors still open on the folder fail from then on
        // rather than wait. Every write was answered as it was made, so none is lost.
        ::kill(mServer, SIGKILL);
        while (::waitpid(mServer, nullptr, 0) < 0 && errno == EINTR) {
        }
        mServer = -1;
        ::umount2(mMountPoint.c_str(), MNT_DETACH);
    }

    std::string const mMountPoint;
    pid_t const mOwner = ::getpid();
    pid_t mServer = -1;
};

QuirkyFolder::QuirkyFolder(std::string backing, std::string mountPoint, Quirks quirks)
{
    try {
        mServer = std::make_unique<Server>(backing, mountPoint, quirks, mReason);
    } catch (std::exception const& e) {
        mReason = std::string("cannot serve a FUSE file system: ") + e.what();
    }
    if (mServer != nullptr && !mServer->serving())
        mServer.reset();
}

QuirkyFolder::~QuirkyFolder() = default;

bool QuirkyFolder::mounted() const { return mServer != nullptr; }

std::string const& QuirkyFolder::reason() const { return mReason; }

std::string forgetUnusedNodes(std::string const& folder)
{
    // The folders whose entries to drop: a folder kept for something open below it is asked in
    // its turn.
    std::vector<std::string> folders{folder};
    std::vector<char> kept(1 << 16);
    while (!folders.empty()) {
        std::string const at = folders.back();
        folders.pop_back();
        ssize_t const got = ::getxattr(at.c_str(), quirky::kForgetName, kept.data(), kept.size());
        if (got < 0) {
            int const error = errno;
            if (error == ENODATA || error == ENOTSUP)
                return at + " is not on a QuirkyFolder";
            return "cannot drop the entries of " + at + ": " + std::strerror(error);
        }
        std::string const names(kept.data(), static_cast<std::size_t>(got));
        for (std::size_t from = 0; from < names.size();) {
            std::size_t const end = std::min(names.find('/', from), names.size());
            folders.push_back(at + "/" + names.substr(from, end - from));
            from = end + 1;
        }
    }
    // The kernel sends forgets before requests, but for a few requests at a time.
    for (int asked = 0; asked < 100; ++asked) {
        if (::getxattr(folder.c_str(), quirky::kForgottenName, nullptr, 0) == 0)
            return "";
        if (errno != EAGAIN)
            return "cannot ask the server of " + folder + " for its forgets: " + std::strerror(errno);
    }
    return "the server of " + folder + " has requests waiting still";
}

namespace quirky {

// What the server of `folder` answers for the attribute `name`, in `text`; "" once answered, or why
// not.
std::string askServer(std::string const& folder, char const* name, std::string& text)
{
    char bytes[64];
    ssize_t const got = ::getxattr(folder.c_str(), name, bytes, sizeof bytes);
    if (got < 0) {
        int const error = errno;
        if (error == ENODATA || error == ENOTSUP)
            return folder + " is not on a QuirkyFolder";
        return "cannot ask the server of " + folder + ": " + std::strerror(error);
    }
    text.assign(bytes, static_cast<std::size_t>(got));
    return "";
}

} // namespace quirky

std::string uploadsLanded(std::string const& folder)
{
    using Clock = std::chrono::steady_clock;
    // Beyond the last upload's due time: the server lands it between requests, on a machine that
    // may be busy.
    constexpr auto kSlack = std::chrono::seconds(10);
    Clock::time_point until{};
    for (bool first = true;; first = false) {
        std::string text;
        std::string const why = quirky::askServer(folder, quirky::kUploadsName, text);
        if (!why.empty())
            return why;
        long long pending = -1;
        long long left = -1;
        if (std::sscanf(text.c_str(), "%lld %lld", &pending, &left) != 2 || pending < 0 || left < 0)
            return "the server of " + folder + " answers \"" + text + "\" for its uploads";
        if (pending == 0)
            return "";
        Clock::time_point const due = Clock::now() + std::chrono::milliseconds(left);
        if (first)
            until = due + kSlack;
        if (due > until)
            return std::to_string(pending) + " uploads on " + folder + " still pending, the last due more than " +
                   std::to_string(kSlack.count()) + " s after the last of those pending at first";
        // Until the last is due (a millisecond at least), when the server will have landed it.
        std::this_thread::sleep_for(std::max<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(1)));
    }
}

long opensRefusedForUploads(std::string const& folder)
{
    std::string text;
    if (!quirky::askServer(folder, quirky::kRefusedName, text).empty())
        return -1;
    char* end = nullptr;
    long const count = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || count < 0) {
        errno = EPROTO;
        return -1;
    }
    return count;
}

} // namespace VellTest
