// The tests' own FUSE file system: a passthrough to a backing folder, with the quirks of remote
// folders switched on as asked.

// The API of libfuse 3.14, the one Debian 12 ships.
#define FUSE_USE_VERSION 314

#include "QuirkyFolder.h"

#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace VellTest {

// Named, not anonymous: the support sources are compiled in batches, where file-scope names meet.
namespace quirky {

// A file or folder open through the folder.
struct Handle {
    int fd = -1;
    DIR* dir = nullptr;
    // The name a file was opened by, under which it counts as open.
    std::string path;
    bool wrote = false;
};

// What the server process keeps.
struct Served {
    Served(std::string backingFolder, Quirks asked) : backing(std::move(backingFolder)), quirks(asked) {}
    ~Served()
    {
        // Handles whose release the kernel had not sent yet when the loop ended.
        while (!handles.empty())
            release(handles.begin()->first);
        for (auto const& kept : hidden)
            ::close(kept.second);
    }
    Served(Served const&) = delete;
    Served& operator=(Served const&) = delete;

    // Where `path` is on the backing folder: a hidden file only through its descriptor's link in
    // /proc, which calls must follow.
    std::string at(char const* path) const
    {
        auto const kept = hidden.find(path);
        return kept == hidden.end() ? backing + path : "/proc/self/fd/" + std::to_string(kept->second);
    }
    bool follows(char const* path) const { return hidden.count(path) != 0; }
    int noFollow(char const* path) const { return follows(path) ? 0 : AT_SYMLINK_NOFOLLOW; }

    Handle* handle(fuse_file_info const* fi)
    {
        auto const found = handles.find(fi->fh);
        return found == handles.end() ? nullptr : &found->second;
    }
    int fd(fuse_file_info const* fi)
    {
        Handle const* const open = handle(fi);
        return open == nullptr ? -1 : open->fd;
    }

    std::uint64_t add(Handle added)
    {
        if (added.fd >= 0)
            ++openFiles[added.path];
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
        if (released.fd >= 0) {
            ::close(released.fd);
            auto const open = openFiles.find(released.path);
            if (open != openFiles.end() && --open->second == 0)
                openFiles.erase(open);
        }
        handles.erase(found);
    }

    // Whether a file at `path`, or in a folder there, is open: renaming the folder would leave the
    // file's handles under a name it no longer has.
    bool openAtOrUnder(std::string const& path) const
    {
        for (auto open = openFiles.lower_bound(path);
             open != openFiles.end() && open->first.compare(0, path.size(), path) == 0; ++open) {
            if (open->first.size() == path.size() || open->first[path.size()] == '/')
                return true;
        }
        return false;
    }

    std::string const backing;
    Quirks const quirks;
    std::map<std::uint64_t, Handle> handles;
    std::uint64_t lastHandle = 0;
    // The handles open on each file name.
    std::map<std::string, int> openFiles;
    // Files removed while open, by the hidden names libfuse gave them, each kept by a descriptor.
    std::map<std::string, int> hidden;
};

// libfuse hides a file removed while open by renaming it to such a name, then reaches it by that
// name until its last release, when it removes it.
bool isHiddenName(char const* path)
{
    char const* const slash = std::strrchr(path, '/');
    return std::strncmp(slash == nullptr ? path : slash + 1, ".fuse_hidden", 12) == 0;
}

Served& served() { return *static_cast<Served*>(fuse_get_context()->private_data); }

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
    config->use_ino = 1;
    // The kernel forgets a node nothing uses when it reclaims memory: remembered, a file keeps its
    // node, and so its file handle, while it exists.
    config->remember = -1;
    return fuse_get_context()->private_data;
}

int onGetattr(char const* path, struct stat* status, fuse_file_info* fi)
{
    Served& s = served();
    int const result = answer(fi != nullptr ? ::fstat(s.fd(fi), status)
                                            : ::fstatat(AT_FDCWD, s.at(path).c_str(), status, s.noFollow(path)));
    if (result == 0 && s.quirks.wholeSeconds) {
        status->st_atim.tv_nsec = 0;
        status->st_mtim.tv_nsec = 0;
        status->st_ctim.tv_nsec = 0;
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

int onRmdir(char const* path) { return answer(::rmdir(served().at(path).c_str())); }

int onUnlink(char const* path)
{
    Served& s = served();
    auto const kept = s.hidden.find(path);
    if (kept != s.hidden.end()) {
        ::close(kept->second);
        s.hidden.erase(kept);
        return 0;
    }
    if (s.quirks.busyWhileOpen && s.openFiles.count(path) != 0)
        return -EBUSY;
    return answer(::unlink(s.at(path).c_str()));
}

int onSymlink(char const* target, char const* path) { return answer(::symlink(target, served().at(path).c_str())); }

int onRename(char const* from, char const* to, unsigned int flags)
{
    Served& s = served();
    if (s.quirks.busyWhileOpen && (s.openAtOrUnder(from) || s.openAtOrUnder(to)))
        return -EBUSY;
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
        s.hidden.emplace(to, kept);
        return 0;
    }
    return answer(::renameat2(AT_FDCWD, s.at(from).c_str(), AT_FDCWD, s.at(to).c_str(), flags));
}

int onLink(char const* from, char const* to)
{
    Served& s = served();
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
    return answer(fi != nullptr ? ::ftruncate(s.fd(fi), size) : ::truncate(s.at(path).c_str(), size));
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

int opened(char const* path, int fd, fuse_file_info* fi)
{
    if (fd < 0)
        return -errno;
    Handle handle;
    handle.fd = fd;
    handle.path = path;
    fi->fh = served().add(std::move(handle));
    return 0;
}

int onOpen(char const* path, fuse_file_info* fi)
{
    return opened(path, ::open(served().at(path).c_str(), fi->flags), fi);
}

int onCreate(char const* path, mode_t mode, fuse_file_info* fi)
{
    return opened(path, ::open(served().at(path).c_str(), fi->flags | O_CREAT, mode), fi);
}

int onRead(char const*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    return answer(::pread(served().fd(fi), buffer, size, offset));
}

int onWrite(char const*, char const* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    Handle* const handle = served().handle(fi);
    if (handle == nullptr)
        return -EBADF;
    int const result = answer(::pwrite(handle->fd, buffer, size, offset));
    if (result > 0)
        handle->wrote = true;
    return result;
}

int onStatfs(char const* path, struct statvfs* status) { return answer(::statvfs(served().at(path).c_str(), status)); }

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
    return duplicate < 0 ? -errno : answer(::close(duplicate));
}

int onRelease(char const*, fuse_file_info* fi)
{
    served().release(fi->fh);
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

int onGetxattr(char const* path, char const* name, char* value, size_t size)
{
    Served& s = served();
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
    handle.dir = ::opendir(s.at(path).c_str());
    if (handle.dir == nullptr)
        return -errno;
    fi->fh = s.add(std::move(handle));
    return 0;
}

// The whole listing at once (offsets 0): libfuse keeps it and answers the kernel's reads from it.
int onReaddir(char const*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    Handle const* const handle = served().handle(fi);
    if (handle == nullptr || handle->dir == nullptr)
        return -EBADF;
    ::rewinddir(handle->dir);
    for (;;) {
        errno = 0;
        dirent const* const entry = ::readdir(handle->dir);
        if (entry == nullptr)
            return -errno;
        struct stat status {};
        status.st_ino = entry->d_ino;
        status.st_mode = DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            return -ENOMEM;
    }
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

// The server process: mounts the folder, tells `word` a single '\0' once it stands (or why it
// does not), and serves it until it is killed. One request at a time, in the kernel's order: a
// release sent as a file closes comes before a rename that follows the close.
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
    fuse_loop(mounted);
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

} // namespace VellTest
