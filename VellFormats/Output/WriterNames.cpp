// The writers' output names: the file a name's links end at, a hidden name beside it, the working
// directory a relative name is taken in, and names that a folder folding letter case takes as one.
#include "VellFormats/Output/WriterOutputParts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace WriterOutput {

namespace {

char otherCase(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

// Whether the last parts of two names differ in letter case only, and in something.
bool differInCaseOnly(std::string const& a, std::size_t inA, std::string const& b, std::size_t inB)
{
    if (a.size() - inA != b.size() - inB)
        return false;
    bool differ = false;
    for (std::size_t i = 0; inA + i < a.size(); ++i) {
        char const x = a[inA + i];
        char const y = b[inB + i];
        if (x != y && otherCase(x) != y)
            return false;
        differ = differ || x != y;
    }
    return differ;
}

// Whether the directory of `probe`, a file of the writer's there, folds letter case (exFAT, vfat,
// a casefolded ext4, an SMB share): its name with every letter's case turned finds a file.
bool foldsCase(std::string const& probe)
{
    if (probe.empty())
        return false;
    std::string other = probe;
    for (std::size_t i = directoryPart(probe).size(); i < other.size(); ++i)
        other[i] = otherCase(other[i]);
    struct stat status {};
    return other != probe && ::lstat(other.c_str(), &status) == 0;
}

// A name beside `target` that no one else is likely to pick; the exclusive create settles the rest.
std::string besideName(std::string const& target)
{
    static std::atomic<std::uint64_t> counter{0};
    // Asked once: a forked child that keeps its parent's is still told apart by the clock, and the
    // exclusive create settles the rest.
    static std::uint64_t const process = static_cast<std::uint64_t>(::getpid());
    std::uint64_t x = (process << 40) ^ counter.fetch_add(1, std::memory_order_relaxed) ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::string name = directoryPart(target);
    std::size_t const base = name.size();
    name += '.';
    // Short enough that the whole stays within a file name's 255 bytes.
    name.append(target, base, std::min<std::size_t>(target.size() - base, 200));
    name += '.';
    for (int i = 0; i < 12; ++i, x >>= 4)
        name += "0123456789abcdef"[x & 15];
    name += ".tmp";
    return name;
}

} // namespace

std::string directoryPart(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string directoryOf(std::string const& path)
{
    std::string directory = directoryPart(path);
    return directory.empty() ? std::string(".") : directory;
}

std::string workingDirectoryFor(std::string const& path)
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return std::string();
    std::string directory = buffer;
    if (directory.back() != '/')
        directory += '/';
    if (directory.size() + path.size() >= PATH_MAX ||
        ::faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) != 0)
        return std::string();
    return directory;
}

bool sameEntry(std::string const& a, std::string const& b, std::string const& probe)
{
    std::size_t const inA = directoryPart(a).size();
    std::size_t const inB = directoryPart(b).size();
    bool const lastPartsDiffer = a.compare(inA, std::string::npos, b, inB, std::string::npos) != 0;
    if (lastPartsDiffer && !differInCaseOnly(a, inA, b, inB))
        return false;
    std::string const directoryA = directoryOf(a);
    std::string const directoryB = directoryOf(b);
    if (directoryA != directoryB) {
        struct stat one {};
        struct stat other {};
        if (::stat(directoryA.c_str(), &one) != 0 || ::stat(directoryB.c_str(), &other) != 0 ||
            one.st_dev != other.st_dev || one.st_ino != other.st_ino)
            return false;
    }
    return !lastPartsDiffer || foldsCase(probe);
}

int createBeside(std::string const& target, mode_t mode, std::string& name)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        name = besideName(target);
        int const fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

int createUnnamed(std::string const& directory, std::string const& target, std::string* named)
{
    int const fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a named one, unnamed at once.
    std::string name;
    int const made = createBeside(directory + "/" + target.substr(directoryPart(target).size()), 0600, name);
    if (made < 0)
        return made;
    if (named != nullptr && onFuse(made, std::string()))
        *named = std::move(name);
    else
        ::unlink(name.c_str());
    return made;
}

bool onFuse(int fd, std::string const& path)
{
    struct statfs status {};
    return (fd >= 0 ? ::fstatfs(fd, &status) : ::statfs(path.c_str(), &status)) == 0 &&
           status.f_type == FUSE_SUPER_MAGIC;
}

std::string temporaryDirectory()
{
    char const* const variable = std::getenv("TMPDIR");
    struct stat status {};
    if (variable != nullptr && *variable != '\0' && ::stat(variable, &status) == 0 && S_ISDIR(status.st_mode))
        return variable;
    return "/tmp";
}

bool followLinks(std::string const& path, std::string& target)
{
    std::string name = path;
    std::vector<char> link(PATH_MAX);
    // As many links as the kernel follows in one path.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0 && errno != ENOENT)
            return false;
        if (!S_ISLNK(status.st_mode)) {
            target = name;
            return true;
        }
        ssize_t const length = ::readlink(name.c_str(), link.data(), link.size());
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) == link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string const to(link.data(), static_cast<std::size_t>(length));
        name = !to.empty() && to[0] == '/' ? to : directoryPart(name) + to;
    }
    errno = ELOOP;
    return false;
}

bool mayReplace(std::string const& directory, struct stat const& old)
{
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || (status.st_mode & S_ISVTX) == 0)
        return true;
    uid_t const me = ::geteuid();
    return me == 0 || me == old.st_uid || me == status.st_uid;
}

} // namespace WriterOutput
