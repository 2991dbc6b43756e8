// QuirkyFolder, the tests' own FUSE file system: each quirk acts as the remote folders it stands for
// do, and only when asked for; a file keeps its file handle while it exists and gets no other (but
// for a file system that forgets nodes, once forgotten), and its inode number (but once forgotten,
// or while nothing holds it for one that forgets unheld files, or renamed for one that numbers by
// name); a file closed uploads a while on one that uploads so, which a test can wait out and whose
// refused opens it can count; a descriptor held open reaches the file at its name on one that
// serves held files by name; the folder ends without hanging, also with a file on it still open or
// an upload waiting, and says why it cannot mount.
#include "PrivateMountChild.h"
#include "QuirkyFolder.h"
#include "SharedText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Named, not anonymous: the folder's test sources are compiled in batches, where file-scope names meet.
namespace QuirkyFolderCases {

using VellTest::Quirks;

// What a child answers when the folder cannot be mounted, saying why.
constexpr int kNotMounted = 75;

// What a child found wrong, a line each.
struct Findings {
    std::string lines;
    void expect(bool holds, std::string const& what)
    {
        if (!holds)
            lines += what + "\n";
    }
};

struct ChildRun {
    int code = -1;
    std::string said;
};

using ChildBody = std::function<int(std::string const& mount, std::string const& backing, std::string& said)>;
using FolderCheck = std::function<void(std::string const& mount, std::string const& backing, Findings&)>;

// Runs `body` in a forked child with mounts of its own (60 s at most, or it ends as -1), given an
// empty mount point and an empty backing folder; what it says reaches the parent.
ChildRun inChild(ChildBody const& body)
{
    VellTest::TempDir const dir;
    std::string const mount = dir.file("mount");
    std::string const backing = dir.file("backing");
    VellTest::SharedText says;
    if (::mkdir(mount.c_str(), 0755) != 0 || ::mkdir(backing.c_str(), 0755) != 0 || !says.mapped())
        return ChildRun{-2, "cannot make the folders"};
    int const code = VellTest::exitCodeWithOwnMounts(60, [&] {
        std::string said;
        int const answered = body(mount, backing, said);
        says.set(said);
        return answered;
    });
    return ChildRun{code, says.text()};
}

// Runs `check` in a child on a QuirkyFolder with `quirks`.
ChildRun onFolder(Quirks quirks, FolderCheck const& check)
{
    return inChild([&](std::string const& mount, std::string const& backing, std::string& said) {
        VellTest::QuirkyFolder const folder(backing, mount, quirks);
        if (!folder.mounted()) {
            said = folder.reason();
            return kNotMounted;
        }
        Findings findings;
        check(mount, backing, findings);
        said = findings.lines;
        return said.empty() ? 0 : 1;
    });
}

// Why a run could not show anything ("" when it could).
std::string notRun(ChildRun const& run)
{
    if (run.code == VellTest::kNoOwnMounts)
        return "no mount namespace of its own";
    if (run.code == kNotMounted)
        return run.said;
    return "";
}

std::string lastError() { return std::strerror(errno); }

bool statOf(std::string const& path, struct statx& status)
{
    return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) == 0;
}

bool statOf(int fd, struct statx& status) { return ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) == 0; }

bool writeFile(std::string const& path, std::string const& bytes = "bytes")
{
    int const fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    bool const written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

timespec now()
{
    timespec time{};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return time;
}

bool same(statx_timestamp a, statx_timestamp b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool same(statx_timestamp a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string shown(statx_timestamp time)
{
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(time.tv_sec), time.tv_nsec);
    return text;
}

// Set to a whole second of the span from `before` to `after`, as a time taken then.
bool wholeSecondBetween(statx_timestamp time, timespec before, timespec after)
{
    return time.tv_nsec == 0 && time.tv_sec >= before.tv_sec && time.tv_sec <= after.tv_sec;
}

// The handle of a file `path` names from `at`, its type and bytes ("" when the file system gives
// none).
std::string handleAt(int at, char const* path, int flags)
{
    std::vector<char> space(sizeof(file_handle) + MAX_HANDLE_SZ);
    auto* const handle = reinterpret_cast<file_handle*>(space.data());
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(at, path, handle, &mountId, flags) != 0)
        return "";
    return std::to_string(handle->handle_type) + ":" +
           std::string(reinterpret_cast<char const*>(handle->f_handle), handle->handle_bytes);
}

std::string handleOf(std::string const& path) { return handleAt(AT_FDCWD, path.c_str(), 0); }

std::string handleOf(int fd) { return handleAt(fd, "", AT_EMPTY_PATH); }

// timesAtClose: the close of a handle that wrote sets the modification time to its own in whole
// seconds; a handle that only read leaves it.
void checkCloseTimes(std::string const& mount, Quirks const& quirks, Findings& found)
{
    std::string const path = mount + "/written";
    struct statx written {};
    int fd = -1;
    // A write's time has nanoseconds but about once in a billion: written again then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (fd >= 0)
            ::close(fd);
        fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || ::write(fd, "bytes", 5) != 5 || !statOf(fd, written)) {
            found.expect(false, "cannot write " + path + ": " + lastError());
            return;
        }
        if (quirks.wholeSeconds || written.stx_mtime.tv_nsec != 0)
            break;
    }
    found.expect(quirks.wholeSeconds || written.stx_mtime.tv_nsec != 0,
                 "a write's modification time has no nanoseconds: " + shown(written.stx_mtime));
    timespec const beforeClose = now();
    ::close(fd);
    timespec const afterClose = now();
    struct statx closed {};
    found.expect(statOf(path, closed), "cannot look at " + path + ": " + lastError());
    if (quirks.timesAtClose) {
        found.expect(wholeSecondBetween(closed.stx_mtime, beforeClose, afterClose) &&
                         !same(closed.stx_mtime, written.stx_mtime),
                     "the close did not set the modification time to its own in whole seconds: written " +
                         shown(written.stx_mtime) + ", closed " + shown(closed.stx_mtime));
    } else {
        found.expect(same(closed.stx_mtime, written.stx_mtime), "the close moved the modification time from " +
                                                                    shown(written.stx_mtime) + " to " +
                                                                    shown(closed.stx_mtime));
    }

    timespec const old[2] = {{1000000000, 0}, {1000000000, 0}};
    fd = ::open(path.c_str(), O_RDONLY);
    char byte = 0;
    found.expect(::utimensat(AT_FDCWD, path.c_str(), old, 0) == 0 && fd >= 0 && ::read(fd, &byte, 1) == 1,
                 "cannot read " + path + ": " + lastError());
    ::close(fd);
    found.expect(statOf(path, closed) && same(closed.stx_mtime, old[1]),
                 "the close of a handle that only read moved the modification time to " + shown(closed.stx_mtime));
}

// wholeSeconds: times are given and kept in whole seconds.
void checkWholeSeconds(std::string const& mount, std::string const& backing, Quirks const& quirks, Findings& found)
{
    std::string const name = "/stamped";
    struct statx status {};
    found.expect(writeFile(mount + name) && statOf(mount + name, status), "cannot write " + name + ": " + lastError());
    if (quirks.wholeSeconds) {
        found.expect(status.stx_atime.tv_nsec == 0 && status.stx_mtime.tv_nsec == 0 && status.stx_ctime.tv_nsec == 0,
                     "a new file's times have nanoseconds: " + shown(status.stx_atime) + ", " +
                         shown(status.stx_mtime) + ", " + shown(status.stx_ctime));
    }
    timespec const set[2] = {{1000000000, 123456789}, {1000000001, 987654321}};
    timespec expected[2] = {set[0], set[1]};
    if (quirks.wholeSeconds)
        expected[0].tv_nsec = expected[1].tv_nsec = 0;
    found.expect(::utimensat(AT_FDCWD, (mount + name).c_str(), set, 0) == 0, "cannot set times: " + lastError());
    for (std::string const& folder : {mount, backing}) {
        found.expect(statOf(folder + name, status) && same(status.stx_atime, expected[0]) &&
                         same(status.stx_mtime, expected[1]),
                     "times set to 1000000000.123456789 and 1000000001.987654321 read " + shown(status.stx_atime) +
                         " and " + shown(status.stx_mtime) + (folder == mount ? " on the folder" : " on its backing"));
    }
    if (quirks.wholeSeconds) {
        found.expect(statOf(mount + name, status) && status.stx_ctime.tv_nsec == 0,
                     "a change time has nanoseconds: " + shown(status.stx_ctime));
    }
}

// accessMovesModification: setting the access time alone, or the mode, moves the modification
// time to now in whole seconds; setting both times does not.
void checkModificationMoves(std::string const& mount, Quirks const& quirks, Findings& found)
{
    std::string const path = mount + "/touched";
    found.expect(writeFile(path), "cannot write " + path + ": " + lastError());
    timespec const old{1000000000, 0};
    auto const setTimes = [&](timespec access, timespec modification) {
        timespec const times[2] = {access, modification};
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    struct Change {
        char const* what;
        bool moves;
        std::function<int()> make;
    };
    Change const changes[] = {
        {"an access time set alone", true, [&] { return setTimes({1100000000, 0}, {0, UTIME_OMIT}); }},
        {"an access time set to now alone", true, [&] { return setTimes({0, UTIME_NOW}, {0, UTIME_OMIT}); }},
        {"a change of mode", true, [&] { return ::chmod(path.c_str(), 0600); }},
        {"both times set", false, [&] { return setTimes({1100000000, 0}, old); }},
    };
    for (Change const& change : changes) {
        found.expect(setTimes(old, old) == 0, "cannot set times: " + lastError());
        timespec const before = now();
        found.expect(change.make() == 0, std::string("cannot make ") + change.what + ": " + lastError());
        timespec const after = now();
        struct statx status {};
        found.expect(statOf(path, status), "cannot look at " + path + ": " + lastError());
        if (quirks.accessMovesModification && change.moves) {
            found.expect(wholeSecondBetween(status.stx_mtime, before, after),
                         std::string(change.what) + " did not set the modification time to now in whole seconds: " +
                             shown(status.stx_mtime));
        } else {
            found.expect(same(status.stx_mtime, old),
                         std::string(change.what) + " moved the modification time to " + shown(status.stx_mtime));
        }
    }
}

// busyWhileOpen: a name that holds an open file cannot change, until the file's last descriptor is
// closed. Whatever the answer, the open file still reads, and once made the change shows on the
// backing folder at once, with no hidden file left.
void checkBusyWhileOpen(std::string const& mount, std::string const& backing, Quirks const& quirks, Findings& found)
{
    struct Change {
        char const* what;
        char const* held;
        char const* from;
        char const* to; // none: a removal
        char const* left;
    };
    Change const changes[] = {
        {"a rename of an open file", "a", "a", "b", "b d"},
        {"a rename over an open file", "b", "a", "b", "b d"},
        {"a removal of an open file", "a", "a", nullptr, "b d"},
        {"a rename of the folder of an open file", "d/c", "d", "e", "a b e"},
    };
    int index = 0;
    for (Change const& change : changes) {
        std::string const name = "/busy" + std::to_string(index++);
        std::string const folder = mount + name + "/";
        found.expect(::mkdir(folder.c_str(), 0755) == 0 && ::mkdir((folder + "d").c_str(), 0755) == 0 &&
                         writeFile(folder + "a") && writeFile(folder + "b") && writeFile(folder + "d/c"),
                     "cannot make " + folder + ": " + lastError());
        auto const make = [&] {
            std::string const from = folder + change.from;
            int const result = change.to != nullptr ? ::rename(from.c_str(), (folder + change.to).c_str())
                                                    : ::unlink(from.c_str());
            return result == 0 ? 0 : errno;
        };
        std::string const held = folder + change.held;
        // Open twice and closed once: the file is open until its last descriptor closes.
        int const first = ::open(held.c_str(), O_RDONLY);
        int const second = ::open(held.c_str(), O_RDONLY);
        ::close(first);
        int const whileOpen = make();
        struct stat status {};
        char byte = 0;
        found.expect(::fstat(second, &status) == 0 && ::pread(second, &byte, 1, 0) == 1,
                     std::string(change.what) + ": the open file no longer reads: " + lastError());
        ::close(second);
        if (quirks.busyWhileOpen) {
            found.expect(whileOpen == EBUSY,
                         std::string(change.what) + " answered \"" + std::strerror(whileOpen) + "\", not EBUSY");
            int const closed = make();
            found.expect(closed == 0,
                         std::string(change.what) + " failed once it was closed: " + std::strerror(closed));
        } else {
            found.expect(whileOpen == 0, std::string(change.what) + " failed: " + std::strerror(whileOpen));
        }
        std::string left;
        for (std::string const& entry : VellTest::directoryNames(backing + name))
            left += (left.empty() ? "" : " ") + entry;
        found.expect(left == change.left, std::string(change.what) + " left \"" + left + "\" on the backing folder");
    }
}

// A file keeps its handle while the kernel remembers it, as it does while anything holds it: opened
// again, one descriptor closed, and renamed; a new file under its old name has another. (Memory
// reclaim makes the kernel forget a file nothing holds, at any moment: a file system that forgets
// nodes gives it another handle then; one that renames no open file has it renamed closed.)
void checkHandles(std::string const& mount, Quirks const& quirks, Findings& found)
{
    std::string const path = mount + "/kept";
    std::string const moved = mount + "/moved";
    found.expect(writeFile(path), "cannot write " + path + ": " + lastError());
    int const first = ::open(path.c_str(), O_RDONLY);
    std::string const whileOpen = handleOf(path);
    found.expect(!whileOpen.empty(), "no file handle: " + lastError());
    int const second = ::open(path.c_str(), O_RDONLY);
    ::close(first);
    std::string const reopened = handleOf(path);
    found.expect(reopened == whileOpen, "the file has another handle once reopened");
    if (quirks.busyWhileOpen)
        ::close(second);
    found.expect(::rename(path.c_str(), moved.c_str()) == 0 && handleOf(moved) == whileOpen,
                 "the file has another handle once renamed");
    if (!quirks.busyWhileOpen)
        ::close(second);
    found.expect(writeFile(path) && handleOf(path) != whileOpen,
                 "a new file under the old name has the old one's handle");
}

// A file's numbers, handle and inode number ("" when it has none).
struct Numbers {
    std::string handle;
    std::string inode;
};

Numbers numbersOf(std::string const& path)
{
    struct statx status {};
    return Numbers{handleOf(path), statOf(path, status) ? std::to_string(status.stx_ino) : ""};
}

// forgetsNodes: once forgetUnusedNodes has run, what nothing holds has other numbers at its next
// lookup, its file handle and its inode number; an open file and the folder it is in keep theirs
// until it is closed, and its entry stays. forgetsUnheld alone: a file nothing holds has another
// inode number anyway, its file handle staying, and a folder keeps both. Without either every file
// keeps its numbers.
void checkForgetting(std::string const& mount, Quirks const& quirks, Findings& found)
{
    std::string const folder = mount + "/forgetting";
    struct Entry {
        char const* what;
        char const* name;
        // A file open while the kernel forgets, or the folder of one.
        bool held;
        bool folder;
    };
    Entry const entries[] = {
        {"a closed file", "/closed", false, false},
        {"an open file", "/open", true, false},
        {"a folder", "/folder", false, true},
        {"a closed file in a folder", "/folder/closed", false, false},
        {"a folder in a folder", "/folder/inner", false, true},
        {"the folder of an open file", "/held", true, true},
        {"a closed file beside an open one", "/held/closed", false, false},
        {"an open file in a folder", "/held/open", true, false},
    };
    char const* const opened[] = {"/open", "/held/open"};
    bool made = ::mkdir(folder.c_str(), 0755) == 0;
    for (char const* name : {"/folder", "/folder/inner", "/held"})
        made = made && ::mkdir((folder + name).c_str(), 0755) == 0;
    for (char const* name : {"/closed", "/open", "/folder/closed", "/held/closed", "/held/open"})
        made = made && writeFile(folder + name);
    found.expect(made, "cannot make " + folder + ": " + lastError());
    std::vector<int> fds;
    for (char const* name : opened) {
        fds.push_back(::open((folder + name).c_str(), O_RDONLY));
        found.expect(fds.back() >= 0, "cannot open " + folder + name + ": " + lastError());
    }
    // Whether each entry has other numbers than `before` once the kernel forgot what it could.
    auto const forgetting = [&](std::vector<Numbers> const& before, bool openStill) {
        std::string const failed = VellTest::forgetUnusedNodes(folder);
        found.expect(failed.empty(), "cannot make the kernel forget: " + failed);
        for (std::size_t at = 0; at < before.size(); ++at) {
            Entry const& entry = entries[at];
            Numbers const after = numbersOf(folder + entry.name);
            bool const forgotten = !(entry.held && openStill);
            bool const newHandle = quirks.forgetsNodes && forgotten;
            bool const newInode = forgotten && (quirks.forgetsNodes || (quirks.forgetsUnheld && !entry.folder));
            std::string const what = std::string(entry.what) + (openStill ? "" : " (once closed)");
            found.expect(!after.handle.empty() && !after.inode.empty(), what + " has no file handle or inode number");
            found.expect((after.handle != before[at].handle) == newHandle,
                         what + (newHandle ? " kept its file handle" : " has another file handle"));
            found.expect((after.inode != before[at].inode) == newInode,
                         what + " has inode number " + after.inode + ", not " + (newInode ? "another than " : "") +
                             before[at].inode);
        }
    };
    auto const numbers = [&] {
        std::vector<Numbers> all;
        for (Entry const& entry : entries)
            all.push_back(numbersOf(folder + entry.name));
        return all;
    };
    forgetting(numbers(), true);
    // An entry in use stays, as memory reclaim leaves it: a descriptor still names its file.
    for (std::size_t at = 0; at < fds.size(); ++at) {
        char named[PATH_MAX] = {};
        std::string const link = "/proc/self/fd/" + std::to_string(fds[at]);
        bool const read = ::readlink(link.c_str(), named, sizeof named - 1) > 0;
        found.expect(read && named == folder + opened[at],
                     "a descriptor of " + folder + opened[at] + " names \"" + named + "\"");
    }
    std::vector<Numbers> const whileOpen = numbers();
    for (int fd : fds)
        ::close(fd);
    forgetting(whileOpen, false);
}

// The inode number of what `path` names (not followed) or `fd` is open on; 0 when it cannot be
// looked at.
std::uint64_t inodeOf(std::string const& path)
{
    struct statx status {};
    return statOf(path, status) ? status.stx_ino : 0;
}

std::uint64_t inodeOf(int fd)
{
    struct statx status {};
    return statOf(fd, status) ? status.stx_ino : 0;
}

// Whether every look of `numbers` gave a number, another each (`anew`) or the same each.
bool anewOrSame(std::vector<std::uint64_t> const& numbers, bool anew)
{
    std::set<std::uint64_t> const different(numbers.begin(), numbers.end());
    return different.count(0) == 0 && different.size() == (anew ? numbers.size() : 1);
}

std::string shown(std::vector<std::uint64_t> const& numbers)
{
    std::string text;
    for (std::uint64_t number : numbers)
        text += (text.empty() ? "" : " ") + std::to_string(number);
    return text;
}

// forgetsUnheld: a file held open keeps the number it was opened with, through every descriptor and
// name of it and whatever becomes of its name, until its last descriptor is closed; its next look
// gives it another, which the looks after keep. Its file handle stays, and a folder keeps its
// number. Without the quirk every number stays.
void checkNumbersWhileHeld(std::string const& mount, Quirks const& quirks, Findings& found)
{
    bool const anew = quirks.forgetsUnheld;
    std::string const folder = mount + "/numbered";
    found.expect(::mkdir(folder.c_str(), 0755) == 0, "cannot make " + folder + ": " + lastError());
    std::uint64_t const folderNumber = inodeOf(folder);
    auto const whileHeld = [&](std::string const& what, std::vector<std::uint64_t> const& numbers) {
        found.expect(anewOrSame(numbers, false), what + " has inode numbers " + shown(numbers) + " while held");
    };
    // `held`, the number while held, then a look at each of `names` once nothing holds the file:
    // another than `held` (`anew`), the same at each look.
    auto const onceClosed = [&](std::string const& what, std::uint64_t held, std::vector<std::string> const& names) {
        std::vector<std::uint64_t> closed;
        for (std::string const& name : names)
            closed.push_back(inodeOf(name));
        bool const renumbered = !closed.empty() && anewOrSame({held, closed.front()}, anew);
        found.expect(renumbered && anewOrSame(closed, false),
                     what + " has inode number " + shown(closed) + " at each look once closed, " +
                         std::to_string(held) + " held");
    };

    std::string const made = folder + "/made";
    int fd = ::open(made.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    found.expect(fd >= 0 && ::write(fd, "bytes", 5) == 5, "cannot make " + made + ": " + lastError());
    std::string const handle = handleOf(made);
    std::uint64_t const madeNumber = inodeOf(fd);
    whileHeld("a file being made", {madeNumber, inodeOf(made), inodeOf(fd)});
    ::close(fd);
    onceClosed("a file made", madeNumber, {made, made, made});
    // Once closed, a file system that forgets nodes gives it another whenever memory is reclaimed.
    found.expect(!handle.empty() && (quirks.forgetsNodes || handleOf(made) == handle),
                 "a file made has another file handle once closed");

    // Open by two names, closed by the first: the second descriptor holds it.
    std::string const name = folder + "/linked";
    std::string const link = folder + "/link";
    found.expect(writeFile(name) && ::link(name.c_str(), link.c_str()) == 0,
                 "cannot make " + name + " and a link to it: " + lastError());
    int const first = ::open(name.c_str(), O_RDONLY);
    int const second = ::open(link.c_str(), O_RDONLY);
    std::uint64_t const held = inodeOf(first);
    ::close(first);
    std::vector<std::uint64_t> looks{held};
    for (int round = 0; round < 2; ++round) {
        for (std::uint64_t number : {inodeOf(second), inodeOf(name), inodeOf(link)})
            looks.push_back(number);
    }
    whileHeld("a file open by two names, one closed", looks);
    ::close(second);
    onceClosed("a file open by two names", held, {name, link, name});

    // The number goes with the file: renamed, or removed (then kept hidden by the server).
    for (bool const removed : {false, true}) {
        std::string const what = removed ? "a file removed while held" : "a file renamed while held";
        std::string const from = folder + (removed ? "/removed" : "/renamed");
        std::string const to = from + "-moved";
        found.expect(writeFile(from), "cannot make " + from + ": " + lastError());
        fd = ::open(from.c_str(), O_RDWR);
        std::uint64_t const number = inodeOf(fd);
        found.expect(removed ? ::unlink(from.c_str()) == 0 : ::rename(from.c_str(), to.c_str()) == 0,
                     what + ": " + lastError());
        if (removed)
            whileHeld(what, {number, inodeOf(fd), inodeOf(fd)});
        else
            whileHeld(what, {number, inodeOf(to), inodeOf(fd), inodeOf(to)});
        ::close(fd);
        if (!removed)
            onceClosed(what, number, {to, to});
    }

    // After all the files in it came and went.
    int const opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<std::uint64_t> const folderNumbers{folderNumber, inodeOf(folder), inodeOf(opened), inodeOf(folder)};
    ::close(opened);
    found.expect(anewOrSame(folderNumbers, false), "a folder has inode numbers " + shown(folderNumbers));
}

// The names in `folder` and the bytes of each, "name=bytes" with spaces between.
std::string filesIn(std::string const& folder)
{
    std::string files;
    for (std::string const& name : VellTest::directoryNames(folder))
        files += (files.empty() ? "" : " ") + name + "=" + VellTest::readAll(folder + "/" + name);
    return files;
}

// What another program does to a name of a folder given with its slash: removes it; renames it.
std::function<int(std::string const&)> removing(char const* name)
{
    return [name](std::string const& folder) { return ::unlink((folder + name).c_str()); };
}

std::function<int(std::string const&)> renaming(char const* from, char const* to)
{
    return [from, to](std::string const& folder) { return ::rename((folder + from).c_str(), (folder + to).c_str()); };
}

// bringsBackRemoved: a file removed or renamed over while open to write is back under the name it
// had as its last descriptor is closed, with all that was written to it, over a file renamed onto
// that name; one open only to read stays gone. It is back on the backing folder as close() returns,
// before the kernel sends the release. Without the quirk each stays gone.
void checkBringsBack(std::string const& mount, std::string const& backing, Quirks const& quirks, Findings& found)
{
    struct Removal {
        char const* what;
        // "file" was there before it was opened, holding "old".
        bool existed;
        // Opened to write (created, emptied) or to read.
        bool writes;
        // Open a second time, to read, until the writer is closed.
        bool twice;
        std::function<int(std::string const& folder)> change;
        char const* back;
        char const* gone;
    };
    Removal const removals[] = {
        {"a new file removed", false, true, false, removing("file"), "file=first,second other=other", "other=other"},
        {"a file removed", true, true, false, removing("file"), "file=first,second other=other", "other=other"},
        {"a file renamed over", true, true, false, renaming("other", "file"), "file=first,second", "file=other"},
        {"a file renamed, then removed", false, true, false,
         [&](std::string const& folder) {
             return renaming("file", "moved")(folder) == 0 ? removing("moved")(folder) : -1;
         },
         "moved=first,second other=other", "other=other"},
        {"a file open only to read, removed", true, false, false, removing("file"), "other=other", "other=other"},
        {"a file open twice, removed", false, true, true, removing("file"), "file=first,second other=other",
         "other=other"},
    };
    int index = 0;
    for (Removal const& removal : removals) {
        std::string const name = "/back" + std::to_string(index++) + "/";
        std::string const folder = mount + name;
        std::string const what = std::string(removal.what) + " while open";
        found.expect(::mkdir(folder.c_str(), 0755) == 0 && writeFile(folder + "other", "other") &&
                         (!removal.existed || writeFile(folder + "file", "old")),
                     "cannot make " + folder + ": " + lastError());
        int const fd =
            ::open((folder + "file").c_str(), removal.writes ? O_CREAT | O_TRUNC | O_WRONLY : O_RDONLY, 0644);
        int const reader = removal.twice ? ::open((folder + "file").c_str(), O_RDONLY) : -1;
        found.expect(fd >= 0 && (!removal.twice || reader >= 0) &&
                         (!removal.writes || ::write(fd, "first,", 6) == 6) && removal.change(folder) == 0 &&
                         (!removal.writes || ::write(fd, "second", 6) == 6),
                     what + ": cannot write or change it: " + lastError());
        found.expect(::close(fd) == 0, what + ": the close failed: " + lastError());
        std::string const expected = quirks.bringsBackRemoved ? removal.back : removal.gone;
        if (removal.twice) {
            std::string const whileRead = filesIn(folder);
            found.expect(whileRead == removal.gone,
                         what + ": the folder holds \"" + whileRead + "\" while it is still open to read");
            ::close(reader);
        }
        std::string const closed = filesIn(backing + name);
        found.expect(closed == expected, what + ": the backing folder holds \"" + closed +
                                             "\" once it is closed, not \"" + expected + "\"");
        std::string const shown = filesIn(folder);
        found.expect(shown == expected, what + ": the folder shows \"" + shown + "\" once it is closed");
    }
}

// The inode number each name in `folder` is listed with.
std::map<std::string, std::uint64_t> listedNumbers(std::string const& folder)
{
    std::map<std::string, std::uint64_t> numbers;
    DIR* const listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return numbers;
    while (dirent const* const entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            numbers[entry->d_name] = entry->d_ino;
    }
    ::closedir(listing);
    return numbers;
}

// numbersByName: a file's inode number is its name's, so that another file put at a name has the
// number the one before it had there, also while that one is held open, removed or renamed away,
// though each has a file handle of its own. Held, a file keeps the number it was opened with, by
// any name of it; closed, it has its new name's. A listing gives what a look gives, and a folder
// keeps its own number. Without the quirk two files that exist at once never share a number, and a
// file keeps its own however it is renamed.
void checkNumbersByName(std::string const& mount, std::string const& backing, Quirks const& quirks, Findings& found)
{
    bool const byName = quirks.numbersByName;
    std::string const folder = mount + "/named";
    found.expect(::mkdir(folder.c_str(), 0755) == 0, "cannot make " + folder + ": " + lastError());
    struct Change {
        char const* what;
        // Held open by a descriptor throughout.
        bool held;
        // Renamed away, or removed.
        bool renamed;
    };
    Change const changes[] = {
        {"a file held open, removed", true, false},
        {"a file held open, renamed away", true, true},
        {"a closed file, renamed away", false, true},
    };
    int index = 0;
    for (Change const& change : changes) {
        std::string const name = folder + "/file" + std::to_string(index++);
        std::string const moved = name + "-moved";
        std::string const what = change.what;
        found.expect(writeFile(name, "first"), what + ": cannot make it: " + lastError());
        int const fd = change.held ? ::open(name.c_str(), O_RDONLY) : -1;
        std::string const handle = change.held ? handleOf(fd) : handleOf(name);
        std::uint64_t const number = inodeOf(name);
        found.expect(!handle.empty() && number != 0 && (!change.held || inodeOf(fd) == number),
                     what + ": it has no file handle, or inode numbers " + std::to_string(number) + " and " +
                         std::to_string(inodeOf(fd)));
        found.expect(change.renamed ? ::rename(name.c_str(), moved.c_str()) == 0 : ::unlink(name.c_str()) == 0,
                     what + ": " + lastError());
        found.expect(writeFile(name, "second"), what + ": cannot put another file at its name: " + lastError());
        std::uint64_t const another = inodeOf(name);
        found.expect((another == number) == byName, what + ": another file at its name has inode number " +
                                                        std::to_string(another) + ", it " + std::to_string(number));
        std::string const anotherHandle = handleOf(name);
        found.expect(!anotherHandle.empty() && anotherHandle != handle,
                     what + ": another file at its name has its file handle");
        if (change.held) {
            std::vector<std::uint64_t> held{number, inodeOf(fd)};
            if (change.renamed)
                held.push_back(inodeOf(moved));
            held.push_back(inodeOf(fd));
            found.expect(anewOrSame(held, false), what + ": it has inode numbers " + shown(held) + " while held");
            found.expect(handleOf(fd) == handle, what + ": it has another file handle while held");
            ::close(fd);
        }
        if (!change.renamed)
            continue;
        std::uint64_t const closed = inodeOf(moved);
        found.expect(handleOf(moved) == handle, what + ": it has another file handle once renamed");
        if (!byName) {
            found.expect(closed == number, what + ": it has inode number " + std::to_string(closed) + ", not " +
                                               std::to_string(number) + ", once renamed and closed");
            continue;
        }
        // The number of its new name: that of another file put there.
        found.expect(::unlink(moved.c_str()) == 0 && writeFile(moved, "third"),
                     what + ": cannot put another file at its new name: " + lastError());
        std::uint64_t const named = inodeOf(moved);
        found.expect(closed != number && closed == named,
                     what + ": renamed and closed, it has inode number " + std::to_string(closed) +
                         ", another file at its new name " + std::to_string(named) + ", and it had " +
                         std::to_string(number));
    }
    std::map<std::string, std::uint64_t> const listed = listedNumbers(folder);
    std::set<std::uint64_t> numbers;
    for (auto const& entry : listed) {
        std::uint64_t const looked = inodeOf(folder + "/" + entry.first);
        found.expect(entry.second == looked, "a listing gives " + entry.first + " inode number " +
                                                 std::to_string(entry.second) + ", a look " +
                                                 std::to_string(looked));
        numbers.insert(entry.second);
    }
    found.expect(listed.size() == 5 && numbers.size() == 5 && numbers.count(0) == 0,
                 "five files of five names have " + std::to_string(numbers.size()) + " inode numbers");
    std::uint64_t const folderNumber = inodeOf(folder);
    found.expect(folderNumber == inodeOf(backing + "/named") && numbers.count(folderNumber) == 0,
                 "the folder has inode number " + std::to_string(folderNumber) + ", its backing folder " +
                     std::to_string(inodeOf(backing + "/named")));
}

// How long an upload takes in these checks: short, for the checks wait it out; the checks made
// meanwhile count only when they ended within it, and are made again otherwise.
constexpr int kUploadMilliseconds = 400;

// Looks every 20 ms until `holds`, 10 s at most; whether it came to hold.
bool comesToHold(std::function<bool()> const& holds)
{
    for (int look = 0; look < 500; ++look) {
        if (holds())
            return true;
        ::usleep(20 * 1000);
    }
    return holds();
}

// uploadsAfterClose: a file closed after it was made, emptied or written is for a while on the
// folder to look at and in its listing, but not to open (ENOENT), nor on the backing folder; then
// it lands on the backing folder under the name it had as it was closed, with the bytes it had
// then, however it was removed or renamed meanwhile and over what took that name, and opens as any
// file. Under numbersByName it has its name's inode number throughout. A file removed while open
// to write lands so under bringsBackRemoved, and stays gone without it. Without the quirk each
// file is as it was left at once, and stays so.
void checkUploads(std::string const& mount, std::string const& backing, Quirks const& quirks, Findings& found)
{
    struct Upload {
        char const* what;
        // "file" holds "old" on the backing folder before it is opened ("other" holds "other").
        bool existed;
        // What is written to "file", made or emptied as it is opened (none: nothing).
        char const* bytes;
        // What is done to the folder named, while "file" is open and once it is closed.
        std::function<int(std::string const&)> whileOpen;
        std::function<int(std::string const&)> meanwhile;
        // The name the folder shows the uploading file by ("": none), the names it lists and the
        // files the backing folder holds meanwhile.
        char const* shownAt;
        char const* listed;
        char const* remote;
        // The files the folder holds once it landed (when `broughtBack`, only under
        // bringsBackRemoved, as `plain` otherwise), and without the quirk.
        char const* landed;
        bool broughtBack;
        char const* plain;
    };
    Upload const uploads[] = {
        {"a file written", false, "bytes", nullptr, nullptr, "file", "file other", "other=other",
         "file=bytes other=other", false, "file=bytes other=other"},
        {"a file made and never written", false, "", nullptr, nullptr, "file", "file other", "other=other",
         "file= other=other", false, "file= other=other"},
        {"a file written over", true, "bytes", nullptr, nullptr, "file", "file other", "other=other",
         "file=bytes other=other", false, "file=bytes other=other"},
        {"a file removed as it uploads", false, "bytes", nullptr, removing("file"), "", "other", "other=other",
         "file=bytes other=other", false, "other=other"},
        {"a file renamed as it uploads", false, "bytes", nullptr, renaming("file", "moved"), "moved", "moved other",
         "other=other", "file=bytes other=other", false, "moved=bytes other=other"},
        {"a file renamed over as it uploads", false, "bytes", nullptr, renaming("other", "file"), "", "file",
         "file=other", "file=bytes", false, "file=other"},
        {"a file removed while open to write", false, "bytes", removing("file"), nullptr, "", "other", "other=other",
         "file=bytes other=other", true, "other=other"},
    };
    bool const uploading = quirks.uploadsAfterClose;
    // The uploads under way: their case, folder and inode number as they upload.
    struct Landing {
        Upload const* upload;
        std::string name;
        std::uint64_t number;
    };
    std::vector<Landing> landing;
    int index = 0;
    for (Upload const& upload : uploads) {
        std::string const what = upload.what;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string const name = "/up" + std::to_string(index) + "-" + std::to_string(attempt);
            std::string const folder = mount + name + "/";
            std::string const remote = backing + name + "/";
            found.expect(::mkdir(folder.c_str(), 0755) == 0 && writeFile(remote + "other", "other") &&
                             (!upload.existed || writeFile(remote + "file", "old")),
                         what + ": cannot make " + folder + ": " + lastError());
            std::size_t const size = std::strlen(upload.bytes);
            int const fd = ::open((folder + "file").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            found.expect(fd >= 0 && ::write(fd, upload.bytes, size) == static_cast<ssize_t>(size) &&
                             (!upload.whileOpen || upload.whileOpen(folder) == 0),
                         what + ": cannot write it: " + lastError());
            auto const closing = std::chrono::steady_clock::now();
            found.expect(::close(fd) == 0 && (!upload.meanwhile || upload.meanwhile(folder) == 0),
                         what + ": cannot close it, or change it once closed: " + lastError());
            if (!uploading) {
                std::string const files = filesIn(folder);
                found.expect(files == upload.plain, what + ": the folder holds \"" + files + "\" once it is closed");
                landing.push_back(Landing{&upload, name, 0});
                break;
            }
            Findings meanwhile;
            std::string const shownAt = folder + upload.shownAt;
            struct stat status {};
            std::uint64_t const number = inodeOf(shownAt);
            if (*upload.shownAt != '\0') {
                meanwhile.expect(::lstat(shownAt.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                                     status.st_size == static_cast<off_t>(size),
                                 what + ": a look does not find it with its size as it uploads: " + lastError());
                for (int const flags : {O_RDONLY, O_CREAT | O_TRUNC | O_WRONLY}) {
                    int const opened = ::open(shownAt.c_str(), flags, 0644);
                    std::string const answered = opened >= 0 ? "it opens" : "an open of it answers " + lastError();
                    meanwhile.expect(opened < 0 && errno == ENOENT, what + ": " + answered + " as it uploads");
                    if (opened >= 0)
                        ::close(opened);
                }
            }
            std::string listed;
            for (std::string const& entry : VellTest::directoryNames(folder))
                listed += (listed.empty() ? "" : " ") + entry;
            meanwhile.expect(listed == upload.listed, what + ": the folder lists \"" + listed + "\" as it uploads");
            std::string const remoteFiles = filesIn(remote);
            meanwhile.expect(remoteFiles == upload.remote,
                             what + ": the backing folder holds \"" + remoteFiles + "\" as it uploads");
            if (std::chrono::steady_clock::now() - closing < std::chrono::milliseconds(kUploadMilliseconds)) {
                found.lines += meanwhile.lines;
                landing.push_back(Landing{&upload, name, number});
                break;
            }
            found.expect(attempt < 2, what + ": the looks as it uploads never ended within the upload");
        }
        ++index;
    }
    // Past every upload's end, so that what should not land has had its time to.
    ::usleep((kUploadMilliseconds + 300) * 1000);
    auto const expectedOf = [&](Upload const& upload) {
        return uploading && (!upload.broughtBack || quirks.bringsBackRemoved) ? upload.landed : upload.plain;
    };
    // On the backing folder first: an upload lands though no request reaches the server.
    std::vector<std::string> remoteFiles(landing.size());
    comesToHold([&] {
        bool all = true;
        for (std::size_t at = 0; at < landing.size(); ++at) {
            remoteFiles[at] = filesIn(backing + landing[at].name);
            all = all && remoteFiles[at] == expectedOf(*landing[at].upload);
        }
        return all;
    });
    for (std::size_t at = 0; at < landing.size(); ++at) {
        std::string const expected = expectedOf(*landing[at].upload);
        found.expect(remoteFiles[at] == expected, std::string(landing[at].upload->what) +
                                                      ": once it had time to land, the backing folder holds \"" +
                                                      remoteFiles[at] + "\", not \"" + expected + "\"");
    }
    for (Landing const& landed : landing) {
        Upload const* const upload = landed.upload;
        std::string const& name = landed.name;
        std::string const expected = expectedOf(*upload);
        std::string const files = filesIn(mount + name);
        found.expect(files == expected, std::string(upload->what) + ": once it had time to land, the folder holds \"" +
                                            files + "\", not \"" + expected + "\"");
        // Its name's number throughout.
        if (uploading && quirks.numbersByName && std::strcmp(upload->shownAt, "file") == 0) {
            std::uint64_t const number = inodeOf(mount + name + "/file");
            found.expect(number == landed.number, std::string(upload->what) + ": it has inode number " +
                                                      std::to_string(number) + " once landed, " +
                                                      std::to_string(landed.number) + " as it uploaded");
        }
    }
}

// The bytes of the file `fd` reaches (64 at most), read at offset 0; "" when it cannot be read.
std::string bytesOf(int fd)
{
    char bytes[64];
    ssize_t const got = ::pread(fd, bytes, sizeof bytes, 0);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : "";
}

std::string sizeOf(int fd)
{
    struct statx status {};
    return statOf(fd, status) ? std::to_string(status.stx_size) : "none";
}

// The modification time files are given where the kernel is to see no change.
constexpr timespec kSameTime{1000000000, 0};

// What another program does to a name of a folder given with its slash: makes a file there holding
// `bytes`; sets its times to kSameTime; makes each of `steps` in turn.
std::function<int(std::string const&)> making(char const* name, char const* bytes)
{
    return [name, bytes](std::string const& folder) { return writeFile(folder + name, bytes) ? 0 : -1; };
}

std::function<int(std::string const&)> timed(char const* name)
{
    return [name](std::string const& folder) {
        timespec const times[2] = {kSameTime, kSameTime};
        return ::utimensat(AT_FDCWD, (folder + name).c_str(), times, 0);
    };
}

std::function<int(std::string const&)> inTurn(std::vector<std::function<int(std::string const&)>> steps)
{
    return [steps](std::string const& folder) {
        for (auto const& step : steps) {
            if (step(folder) != 0)
                return -1;
        }
        return 0;
    };
}

// servesHeldByName: a descriptor held open on a file reaches, once another program has put another
// file at the name it was opened under, that file: reads, fstat, writes and ftruncate through it,
// after a read had the kernel keep its own file's first page (and one of the same size and time
// leaves the kernel nothing to see); while the name holds none it reaches its own file, and the
// name goes with its own file's renames. Each file keeps its own file handle, and under
// numbersByName the descriptor gives the number of the file it reaches. Under uploadsAfterClose the
// file put at the name is reached once it has landed, its own file until then. Without the quirk
// the descriptor reaches its own file throughout.
void checkServesHeldByName(std::string const& mount, std::string const& backing, Quirks const& quirks,
                           Findings& found)
{
    if (quirks.uploadsAfterClose) {
        // Made on the backing folder, so that it opens at once.
        std::string const name = "/served-upload";
        std::string const file = mount + name + "/file";
        std::string const remote = backing + name + "/file";
        found.expect(::mkdir((backing + name).c_str(), 0755) == 0 && writeFile(remote, "first"),
                     "cannot make " + remote + ": " + lastError());
        int const fd = ::open(file.c_str(), O_RDWR);
        found.expect(fd >= 0 && bytesOf(fd) == "first", "cannot open and read " + file + ": " + lastError());
        found.expect(::unlink(file.c_str()) == 0 && writeFile(file, "second file"),
                     "cannot put another file at " + file + ": " + lastError());
        std::string const uploading = bytesOf(fd);
        // Not landed after that read, so not before it either.
        if (VellTest::readAll(remote) != "second file") {
            found.expect(uploading == "first",
                         "a held descriptor reaches \"" + uploading + "\" while the file at its name uploads");
        }
        comesToHold([&] { return VellTest::readAll(remote) == "second file"; });
        std::string const landed = bytesOf(fd);
        found.expect(landed == (quirks.servesHeldByName ? "second file" : "first"),
                     "a held descriptor reaches \"" + landed + "\" once the file at its name landed");
        // A write to the landed file is on the remote at once, and the file opens once closed.
        std::string const written = quirks.servesHeldByName ? "Xecond file" : "second file";
        found.expect(::pwrite(fd, "X", 1, 0) == 1 && ::close(fd) == 0, "cannot write through it: " + lastError());
        std::string const remoteBytes = VellTest::readAll(remote);
        found.expect(remoteBytes == written, "once written through, the remote holds \"" + remoteBytes + "\"");
        std::string const shown = VellTest::readAll(file);
        found.expect(shown == written, "once written through and closed, the folder shows \"" + shown + "\"");
        return;
    }
    char const* const second = "second file";
    struct Replacement {
        char const* what;
        // What another program does to "file", which holds "first" from kSameTime, while it is
        // held open.
        std::function<int(std::string const&)> change;
        // Where another file stands then ("": nowhere), what it holds, and whether the quirk has
        // the descriptor reach it.
        char const* other;
        char const* bytes;
        bool reached;
    };
    Replacement const replacements[] = {
        {"removed, another file made at its name", inTurn({removing("file"), making("file", second)}), "file",
         second, true},
        {"renamed over", inTurn({making("other", second), renaming("other", "file")}), "file", second, true},
        {"removed, another file of its size and time made at its name",
         inTurn({removing("file"), making("file", "fifth"), timed("file")}), "file", "fifth", true},
        {"removed", removing("file"), "", "", false},
        // Its name goes with it.
        {"renamed, another file made at its old name", inTurn({renaming("file", "moved"), making("file", second)}),
         "file", second, false},
        {"renamed, then removed and another file made at its new name",
         inTurn({renaming("file", "moved"), removing("moved"), making("moved", second)}), "moved", second, true},
    };
    int index = 0;
    for (Replacement const& replacement : replacements) {
        std::string const folder = mount + "/served" + std::to_string(index++) + "/";
        std::string const what = std::string("a file held open, ") + replacement.what;
        std::string const other = *replacement.other == '\0' ? "" : folder + replacement.other;
        found.expect(::mkdir(folder.c_str(), 0755) == 0 && writeFile(folder + "file", "first") &&
                         timed("file")(folder) == 0,
                     what + ": cannot make it: " + lastError());
        int const fd = ::open((folder + "file").c_str(), O_RDWR);
        std::string const handle = handleOf(fd);
        found.expect(fd >= 0 && bytesOf(fd) == "first" && !handle.empty(),
                     what + ": cannot open it, read it or find its file handle: " + lastError());
        found.expect(replacement.change(folder) == 0, what + ": " + lastError());

        bool const elsewhere = quirks.servesHeldByName && replacement.reached;
        std::string const bytes = replacement.bytes;
        std::string reached = elsewhere ? bytes : "first";
        std::string const read = bytesOf(fd);
        found.expect(read == reached, what + ": a read through it gives \"" + read + "\"");
        std::string const size = sizeOf(fd);
        found.expect(size == std::to_string(reached.size()), what + ": fstat through it gives size " + size);
        if (!other.empty()) {
            found.expect(handleOf(fd) == handle && handleOf(other) != handle,
                         what + ": it has another file handle, or the file at " + replacement.other + " has its");
        }
        if (elsewhere && quirks.numbersByName) {
            found.expect(inodeOf(fd) == inodeOf(other), what + ": it has inode number " +
                                                            std::to_string(inodeOf(fd)) + ", the file it reaches " +
                                                            std::to_string(inodeOf(other)));
        }

        reached[0] = 'X';
        found.expect(::pwrite(fd, "X", 1, 0) == 1, what + ": cannot write through it: " + lastError());
        std::string const written = bytesOf(fd);
        found.expect(written == reached, what + ": once written through, it reads \"" + written + "\"");
        std::string const otherWritten = other.empty() ? "" : VellTest::readAll(other);
        found.expect(other.empty() || otherWritten == (elsewhere ? reached : bytes),
                     what + ": once written through, the file at its name holds \"" + otherWritten + "\"");

        reached.resize(3);
        found.expect(::ftruncate(fd, 3) == 0, what + ": cannot truncate through it: " + lastError());
        std::string const truncated = bytesOf(fd);
        found.expect(truncated == reached && sizeOf(fd) == "3",
                     what + ": once truncated through, it reads \"" + truncated + "\" of size " + sizeOf(fd));
        std::string const otherTruncated = other.empty() ? "" : VellTest::readAll(other);
        found.expect(other.empty() || otherTruncated == (elsewhere ? reached : bytes),
                     what + ": once truncated through, the file at its name holds \"" + otherTruncated + "\"");
        ::close(fd);
    }
}

class QuirkyFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a FUSE file system needs root";
    }
};

struct QuirkCase {
    char const* name;
    // The quirk asked for (none: a folder as a local disk's), and one more where they meet.
    bool Quirks::*quirk;
    bool Quirks::*also = nullptr;
};

void PrintTo(QuirkCase const& quirkCase, std::ostream* out) { *out << quirkCase.name; }

class QuirkyFolderQuirk : public ::testing::WithParamInterface<QuirkCase>, public QuirkyFolderTest {};

// Every quirk's checks on a folder with one quirk or none: each acts only where asked for.
TEST_P(QuirkyFolderQuirk, ActsOnlyWhereAsked)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    Quirks quirks;
    for (bool Quirks::*quirk : {GetParam().quirk, GetParam().also}) {
        if (quirk != nullptr)
            quirks.*quirk = true;
    }
    ChildRun const run = onFolder(quirks, [&](std::string const& mount, std::string const& backing, Findings& found) {
        checkCloseTimes(mount, quirks, found);
        checkWholeSeconds(mount, backing, quirks, found);
        checkModificationMoves(mount, quirks, found);
        checkBusyWhileOpen(mount, backing, quirks, found);
        checkHandles(mount, quirks, found);
        // These cost a few hundred requests: on the folder without quirks, which shows them absent,
        // and where asked for (the quirks above neither number files anew nor keep files).
        // Names number files over forgetting ones.
        bool const plain = GetParam().quirk == nullptr;
        if (plain || ((quirks.forgetsNodes || quirks.forgetsUnheld) && !quirks.numbersByName))
            checkForgetting(mount, quirks, found);
        if (plain || (quirks.forgetsUnheld && !quirks.numbersByName))
            checkNumbersWhileHeld(mount, quirks, found);
        if (plain || quirks.bringsBackRemoved)
            checkBringsBack(mount, backing, quirks, found);
        if (plain || quirks.numbersByName)
            checkNumbersByName(mount, backing, quirks, found);
        if (plain || quirks.servesHeldByName)
            checkServesHeldByName(mount, backing, quirks, found);
        // Its own test asks for uploads, whose checks wait.
        if (plain)
            checkUploads(mount, backing, quirks, found);
    });
    if (std::string const why = notRun(run); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(run.said, "");
    EXPECT_EQ(run.code, 0) << "-1: the child did not end in time, 91: it threw";
}

INSTANTIATE_TEST_SUITE_P(QuirkyFolder, QuirkyFolderQuirk,
                         ::testing::Values(QuirkCase{"None", nullptr}, QuirkCase{"TimesAtClose", &Quirks::timesAtClose},
                                           QuirkCase{"WholeSeconds", &Quirks::wholeSeconds},
                                           QuirkCase{"AccessMovesModification", &Quirks::accessMovesModification},
                                           QuirkCase{"BusyWhileOpen", &Quirks::busyWhileOpen},
                                           QuirkCase{"ForgetsNodes", &Quirks::forgetsNodes},
                                           QuirkCase{"BringsBackRemoved", &Quirks::bringsBackRemoved},
                                           QuirkCase{"ForgetsUnheld", &Quirks::forgetsUnheld},
                                           // Files kept hidden while open keep their numbers.
                                           QuirkCase{"ForgetsUnheldBringsBackRemoved", &Quirks::forgetsUnheld,
                                                     &Quirks::bringsBackRemoved},
                                           // Each quirk numbers files its own way.
                                           QuirkCase{"ForgetsUnheldForgetsNodes", &Quirks::forgetsUnheld,
                                                     &Quirks::forgetsNodes},
                                           QuirkCase{"NumbersByName", &Quirks::numbersByName},
                                           // Names give the numbers.
                                           QuirkCase{"NumbersByNameForgetsUnheld", &Quirks::numbersByName,
                                                     &Quirks::forgetsUnheld},
                                           QuirkCase{"ServesHeldByName", &Quirks::servesHeldByName},
                                           // A descriptor gives the number of the file it reaches.
                                           QuirkCase{"ServesHeldByNameNumbersByName", &Quirks::servesHeldByName,
                                                     &Quirks::numbersByName}),
                         [](::testing::TestParamInfo<QuirkCase> const& info) { return std::string(info.param.name); });

class QuirkyFolderUpload : public ::testing::WithParamInterface<QuirkCase>, public QuirkyFolderTest {};

// Uploads after a close, alone and beside another quirk: those rclone has with it (it numbers by
// name and brings back what was removed while open), those that number files their own way, and
// one that serves held files by name, whose descriptors reach an uploaded file once it landed.
TEST_P(QuirkyFolderUpload, LandsOnceItsTimeIsUp)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    Quirks quirks;
    quirks.uploadsAfterClose = true;
    quirks.uploadMilliseconds = kUploadMilliseconds;
    if (GetParam().quirk != nullptr)
        quirks.*GetParam().quirk = true;
    ChildRun const run = onFolder(quirks, [&](std::string const& mount, std::string const& backing, Findings& found) {
        checkUploads(mount, backing, quirks, found);
        if (quirks.servesHeldByName)
            checkServesHeldByName(mount, backing, quirks, found);
    });
    if (std::string const why = notRun(run); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(run.said, "");
    EXPECT_EQ(run.code, 0) << "-1: the child did not end in time, 91: it threw";
}

INSTANTIATE_TEST_SUITE_P(QuirkyFolder, QuirkyFolderUpload,
                         ::testing::Values(QuirkCase{"Alone", nullptr},
                                           QuirkCase{"NumbersByName", &Quirks::numbersByName},
                                           QuirkCase{"BringsBackRemoved", &Quirks::bringsBackRemoved},
                                           QuirkCase{"ForgetsUnheld", &Quirks::forgetsUnheld},
                                           QuirkCase{"ForgetsNodes", &Quirks::forgetsNodes},
                                           QuirkCase{"ServesHeldByName", &Quirks::servesHeldByName}),
                         [](::testing::TestParamInfo<QuirkCase> const& info) { return std::string(info.param.name); });

// uploadsLanded: once it answers "", every upload has landed, of files closed just before the call
// too, by the process that asks or another (its child, in a folder of its own), however long an
// upload takes: a wait of a fixed length fit for short uploads would not do for long ones. Asked
// again it answers "" at once, the files opening as any file, and so it does on a folder that
// uploads nothing. A folder that is not on a QuirkyFolder is said to be none.
TEST_F(QuirkyFolderTest, UploadsLandedWaitsUntilEveryUploadHasLanded)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        bool uploads;
        int milliseconds;
    };
    Case const cases[] = {
        {"short uploads", true, kUploadMilliseconds},
        // Longer than twice a short one.
        {"long uploads", true, 2000},
        {"no uploads", false, kUploadMilliseconds},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Quirks quirks;
        quirks.uploadsAfterClose = c.uploads;
        quirks.uploadMilliseconds = c.milliseconds;
        ChildRun const run = onFolder(quirks, [&](std::string const& mount, std::string const& backing,
                                                  Findings& found) {
            // What each file holds under `root`, "" for one that does not open.
            auto const held = [](std::string const& root) {
                return "first=" + VellTest::readAll(root + "/first") + " second=" +
                       VellTest::readAll(root + "/sub/second") + " third=" + VellTest::readAll(root + "/third");
            };
            found.expect(::mkdir((mount + "/sub").c_str(), 0755) == 0 && writeFile(mount + "/first", "first"),
                         "cannot write first: " + lastError());
            // Another process writes, asks at once, and tells what it was answered and what landed.
            VellTest::SharedText told;
            int const child = VellTest::exitCodeInChild([&] {
                if (!writeFile(mount + "/sub/second", "second"))
                    return 1;
                std::string const answered = VellTest::uploadsLanded(mount);
                told.set("answered \"" + answered + "\", " + held(backing));
                return 0;
            });
            found.expect(child == 0 && std::string(told.text()) == "answered \"\", first=first second=second third=",
                         "a child that wrote sub/second (" + std::to_string(child) + ") found " + told.text());
            found.expect(writeFile(mount + "/third", "third"), "cannot write third: " + lastError());
            std::string const answered = VellTest::uploadsLanded(mount);
            std::string const landed = held(backing);
            found.expect(answered == "" && landed == "first=first second=second third=third",
                         "the mounting process that wrote third was answered \"" + answered +
                             "\", the backing folder holding " + landed);
            std::string const again = VellTest::uploadsLanded(mount);
            found.expect(again == "", "asked again, it answers \"" + again + "\"");
            std::string const opened = held(mount);
            found.expect(opened == "first=first second=second third=third",
                         "once landed, the folder reads " + opened);
            std::string const elsewhere = VellTest::uploadsLanded(backing);
            found.expect(elsewhere == backing + " is not on a QuirkyFolder",
                         "a folder not on a QuirkyFolder answers \"" + elsewhere + "\"");
        });
        if (std::string const why = notRun(run); !why.empty())
            GTEST_SKIP() << why;
        EXPECT_EQ(run.said, "");
        EXPECT_EQ(run.code, 0) << "-1: the child did not end in time, 91: it threw";
    }
}

// opensRefusedForUploads: from the mount on, each open the server answered ENOENT because the file
// was uploading counts, whoever made it: to read it, to write it over, to make it (an open, as it
// is found); a look, a truncate by name (refused as an open would be), an open of a missing file
// or of a file that is not uploading count nothing. Without the quirk the same opens open, and the
// count stays 0. A folder that is not on a QuirkyFolder answers -1. The upload outlasts the steps.
TEST_F(QuirkyFolderTest, CountsTheOpensRefusedForUploads)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // Each step on the folder (given with its slash) and what it adds to the count under the quirk.
    auto const opening = [](char const* name, int flags) {
        return [=](std::string const& folder) {
            int const fd = ::open((folder + name).c_str(), flags, 0644);
            return fd < 0 ? -1 : ::close(fd);
        };
    };
    struct Step {
        char const* what;
        std::function<int(std::string const&)> take;
        long counts;
    };
    Step const steps[] = {
        {"nothing yet", [](std::string const&) { return 0; }, 0},
        {"an open to read it", opening("uploading", O_RDONLY), 1},
        {"an open to write it over", opening("uploading", O_WRONLY | O_TRUNC), 1},
        {"an open to make it", opening("uploading", O_CREAT | O_TRUNC | O_WRONLY), 1},
        {"a look at it",
         [](std::string const& folder) {
             struct stat status {};
             return ::lstat((folder + "uploading").c_str(), &status);
         },
         0},
        {"a truncate of it by name",
         [](std::string const& folder) { return ::truncate((folder + "uploading").c_str(), 0); }, 0},
        {"an open of a missing file", opening("missing", O_RDONLY), 0},
        {"an open of a file not uploading", opening("landed", O_RDONLY), 0},
        {"another process's open to read it",
         [&](std::string const& folder) {
             return VellTest::exitCodeInChild([&] { return opening("uploading", O_RDONLY)(folder) == 0 ? 0 : 1; });
         },
         1},
    };
    for (bool const uploads : {true, false}) {
        SCOPED_TRACE(uploads ? "uploading" : "not uploading");
        Quirks quirks;
        quirks.uploadsAfterClose = uploads;
        quirks.uploadMilliseconds = 50 * 1000;
        ChildRun const run = onFolder(quirks, [&](std::string const& mount, std::string const& backing,
                                                  Findings& found) {
            found.expect(writeFile(backing + "/landed") && writeFile(mount + "/uploading"),
                         "cannot write the files: " + lastError());
            long expected = 0;
            for (Step const& step : steps) {
                step.take(mount + "/");
                expected += uploads ? step.counts : 0;
                long const counted = VellTest::opensRefusedForUploads(mount);
                found.expect(counted == expected, std::string("after ") + step.what + ", " +
                                                      std::to_string(counted) + " opens refused, not " +
                                                      std::to_string(expected));
            }
            // Asked by another process, the server counts the same.
            long const toChild =
                VellTest::exitCodeInChild([&] { return int(VellTest::opensRefusedForUploads(mount)); });
            found.expect(toChild == expected, "a child is told " + std::to_string(toChild) + " opens refused");
            errno = 0;
            long const elsewhere = VellTest::opensRefusedForUploads(backing);
            found.expect(elsewhere == -1 && (errno == ENODATA || errno == ENOTSUP),
                         "a folder not on a QuirkyFolder answers " + std::to_string(elsewhere) + ", " + lastError());
        });
        if (std::string const why = notRun(run); !why.empty())
            GTEST_SKIP() << why;
        EXPECT_EQ(run.said, "");
        EXPECT_EQ(run.code, 0) << "-1: the child did not end in time, 91: it threw";
    }
}

// Unmounted while an upload waits, the server ends of itself, and drops the upload.
TEST_F(QuirkyFolderTest, EndsOnceUnmountedWithAnUploadWaiting)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    ChildRun const run = inChild([](std::string const& mount, std::string const& backing, std::string& said) {
        Quirks quirks;
        quirks.uploadsAfterClose = true;
        quirks.uploadMilliseconds = 50 * 1000;
        VellTest::QuirkyFolder const folder(backing, mount, quirks);
        if (!folder.mounted()) {
            said = folder.reason();
            return kNotMounted;
        }
        Findings found;
        struct stat status {};
        found.expect(writeFile(mount + "/uploading") && ::stat((mount + "/uploading").c_str(), &status) == 0,
                     "cannot write through the folder: " + lastError());
        found.expect(::umount2(mount.c_str(), 0) == 0, "cannot unmount the folder: " + lastError());
        // The server, this process's only child, left waitable for the folder's destructor.
        siginfo_t ended{};
        comesToHold([&] {
            ended = siginfo_t{};
            return ::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0;
        });
        found.expect(ended.si_pid != 0, "the server did not end within 10 s of the unmount");
        found.expect(ended.si_pid == 0 || (ended.si_code == CLD_EXITED && ended.si_status == 0),
                     "the server ended with code " + std::to_string(ended.si_code) + ", status " +
                         std::to_string(ended.si_status));
        found.expect(VellTest::directoryNames(backing).empty(), "the upload landed");
        said = found.lines;
        return said.empty() ? 0 : 1;
    });
    if (std::string const why = notRun(run); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(run.said, "");
    EXPECT_EQ(run.code, 0) << "-1: the child did not end in time, 91: it threw";
}

// Unmounting ends the connection, so the destructor returns although a file on the folder is still
// open, and that file's descriptor fails rather than waits.
TEST_F(QuirkyFolderTest, EndsWithAFileStillOpen)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    ChildRun const run = inChild([](std::string const& mount, std::string const& backing, std::string& said) {
        struct stat bare {};
        if (::stat(mount.c_str(), &bare) != 0) {
            said = "cannot look at " + mount;
            return 1;
        }
        int fd = -1;
        {
            VellTest::QuirkyFolder const folder(backing, mount, Quirks());
            if (!folder.mounted()) {
                said = folder.reason();
                return kNotMounted;
            }
            fd = ::open((mount + "/held").c_str(), O_CREAT | O_RDWR, 0644);
            if (fd < 0 || ::write(fd, "kept", 4) != 4) {
                said = "cannot write through the folder: " + lastError();
                return 1;
            }
        }
        Findings found;
        struct stat status {};
        found.expect(::stat(mount.c_str(), &status) == 0 && status.st_dev == bare.st_dev &&
                         status.st_ino == bare.st_ino,
                     "the folder is still mounted");
        found.expect(::fstat(fd, &status) != 0 && errno == ENOTCONN,
                     "the open file on the gone folder answers \"" + lastError() + "\", not ENOTCONN");
        ::close(fd);
        found.expect(VellTest::readAll(backing + "/held") == "kept", "the written bytes are not in the backing folder");
        said = found.lines;
        return said.empty() ? 0 : 1;
    });
    if (std::string const why = notRun(run); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(run.said, "");
    EXPECT_EQ(run.code, 0) << "-1: the child did not end in time, 91: it threw";
}

// A process that is killed while it holds a file open on the folder ends, its close at exit
// answered, and its server ends with it. The process runs below one that takes in orphans, which
// finds the server once its maker is gone; each has 10 s to end.
TEST_F(QuirkyFolderTest, AProcessKilledWithAFileOpenOnItEndsAndItsServerWithIt)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    VellTest::TempDir const dir;
    std::string const mount = dir.file("mount");
    std::string const backing = dir.file("backing");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(backing.c_str(), 0755), 0);
    // Waits up to 10 s for a child (`pid`, or any for -1); its status, or -1 when none ended.
    auto const ended = [](pid_t pid) {
        for (int tick = 0; tick < 1000; ++tick) {
            int status = 0;
            pid_t const got = ::waitpid(pid, &status, WNOHANG);
            if (got > 0)
                return status;
            if (got < 0 && errno != EINTR)
                break;
            ::usleep(10 * 1000);
        }
        return -1;
    };
    constexpr int kHeld = 70;
    int const code = VellTest::exitCodeInChildWithin(60, [&] {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            return 2;
        pid_t const holder = ::fork();
        if (holder == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(VellTest::kNoOwnMounts);
            Quirks quirks;
            quirks.timesAtClose = true;
            VellTest::QuirkyFolder const folder(backing, mount, quirks);
            if (!folder.mounted())
                ::_exit(kNotMounted);
            int const fd = ::open((mount + "/held").c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0 || ::write(fd, "held", 4) != 4)
                ::_exit(1);
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int const status = ended(holder);
        if (status == -1)
            return 3;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        // Its server, an orphan now.
        return ended(-1) == -1 ? 4 : kHeld;
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNotMounted)
        GTEST_SKIP() << "cannot mount the folder";
    EXPECT_EQ(code, kHeld) << "2: no subreaper, 3: the killed process did not end, 4: its server did not end, "
                              "1: it could not write, -1: the test's child ran out of time";
    EXPECT_EQ(VellTest::readAll(backing + "/held"), "held");
}

TEST_F(QuirkyFolderTest, SaysWhyItCannotMount)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    ChildRun const run = inChild([](std::string const& mount, std::string const& backing, std::string& said) {
        VellTest::QuirkyFolder const folder(backing, mount + "/missing", Quirks());
        said = folder.reason();
        return folder.mounted() ? 1 : 0;
    });
    if (run.code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    EXPECT_EQ(run.code, 0) << "1: mounted on a missing folder, 91: threw";
    EXPECT_EQ(run.said.rfind("cannot mount a FUSE file system on ", 0), 0u) << run.said;
    EXPECT_NE(run.said.find("/missing"), std::string::npos) << run.said;
}

} // namespace QuirkyFolderCases
