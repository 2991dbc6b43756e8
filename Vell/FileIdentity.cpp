// A file's identity, and which file the openings of a name found.
#include "Vell/FileIdentity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vell {

namespace {

thread_local OpeningWitness* tInnermost = nullptr;

} // namespace

std::string singleByteText(StringBuffer const& buffer)
{
    auto const* bytes = reinterpret_cast<char const*>(buffer.data());
    int const count = buffer.numDataBytes();
    StringBuffer::CharacterType const type = buffer.type();
    if (bytes == nullptr || count <= 0 || type == StringBuffer::kWide || type == StringBuffer::kUnicode)
        return std::string();
    std::size_t const length = strnlen(bytes, static_cast<std::size_t>(count));
    for (std::size_t i = length; i < static_cast<std::size_t>(count); ++i)
        if (bytes[i] != '\0')
            return std::string();
    return std::string(bytes, length);
}

bool FileStamp::isAsOpened(FileStamp const& now) const
{
    return size >= 0 && now.size == size && now.device == device && now.inode == inode && now.seconds == seconds &&
           now.nanoseconds == nanoseconds;
}

FileStamp stampOfStatus(struct stat const& info)
{
    FileStamp stamp;
    stamp.size = static_cast<long long>(info.st_size);
    stamp.seconds = static_cast<long long>(info.st_mtim.tv_sec);
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    stamp.device = static_cast<unsigned long long>(info.st_dev);
    stamp.inode = static_cast<unsigned long long>(info.st_ino);
    return stamp;
}

FileStamp stampOf(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 ? stampOfStatus(info) : FileStamp();
}

FileStamp stampOfPath(std::string const& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? stampOfStatus(info) : FileStamp();
}

void OpenedFile::add(FileStamp const& file)
{
    // A file that could not be examined leaves no identity to trust.
    if (found == kNothing && file.size >= 0) {
        found = kOneFile;
        stamp = file;
    } else if (found != kOneFile || !stamp.isAsOpened(file)) {
        found = kSeveralFiles;
    }
}

void OpenedFile::add(OpenedFile const& other)
{
    if (other.found == kOneFile)
        add(other.stamp);
    else if (other.found == kSeveralFiles)
        found = kSeveralFiles;
}

bool wantOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

namespace {

// The kept files each open descriptor is listed in, for closeRegularFile to take it off them.
std::mutex& listingLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_multimap<int, std::weak_ptr<KeptFile const>>& listings()
{
    static std::unordered_multimap<int, std::weak_ptr<KeptFile const>> listed;
    return listed;
}

void list(std::shared_ptr<KeptFile const> const& kept, int fd)
{
    {
        std::lock_guard<std::mutex> hold(listingLock());
        listings().emplace(fd, kept);
    }
    kept->add(fd);
}

} // namespace

void KeptFile::add(int fd) const
{
    std::lock_guard<std::mutex> hold(mLock);
    mDescriptors.erase(std::remove(mDescriptors.begin(), mDescriptors.end(), fd), mDescriptors.end());
    mDescriptors.push_back(fd);
}

void KeptFile::remove(int fd) const
{
    std::lock_guard<std::mutex> hold(mLock);
    mDescriptors.erase(std::remove(mDescriptors.begin(), mDescriptors.end(), fd), mDescriptors.end());
}

int KeptFile::reopen() const
{
    // Held while a listed descriptor is used: closeRegularFile waits for it before closing one.
    std::lock_guard<std::mutex> hold(mLock);
    int error = ENOENT;
    // The latest first: the earliest readers are the likeliest to have moved on.
    for (std::size_t i = mDescriptors.size(); i-- > 0;) {
        char link[40];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", mDescriptors[i]);
        int const fd = ::open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        error = errno;
        if (wantOfResources(error))
            break;
    }
    errno = error;
    return -1;
}

namespace {

// Takes a descriptor off the kept files that list it, once none of them reopens through it. One
// listing at a time, outside the listings' lock (a reopening through it may be running), and
// without allocating.
void unlist(int fd)
{
    for (;;) {
        std::weak_ptr<KeptFile const> listed;
        {
            std::lock_guard<std::mutex> hold(listingLock());
            auto const found = listings().find(fd);
            if (found == listings().end())
                return;
            listed = std::move(found->second);
            listings().erase(found);
        }
        if (std::shared_ptr<KeptFile const> const kept = listed.lock())
            kept->remove(fd);
    }
}

} // namespace

std::FILE* openRegularStream(std::string const& path)
{
    int const fd = openRegularFile(path);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr)
        closeRegularFile(fd);
    return stream;
}

int closeRegularFile(int fd)
{
    unlist(fd);
    return ::close(fd);
}

int closeRegularFile(std::FILE* stream)
{
    if (stream == nullptr)
        return EOF;
    unlist(::fileno(stream));
    return std::fclose(stream);
}

OpeningWitness::OpeningWitness(std::string name, std::shared_ptr<KeptFile const> kept)
    : mName(std::move(name)), mOpened(), mKept(std::move(kept)), mOuter(tInnermost)
{
    tInnermost = this;
}

OpeningWitness::OpeningWitness(std::string name, Listening)
    : mName(std::move(name)), mOpened(), mKept(), mKeeps(false), mOuter(tInnermost)
{
    tInnermost = this;
}

OpeningWitness::~OpeningWitness()
{
    tInnermost = mOuter;
    if (mPin >= 0) {
        // An allocation that failed while the file was being kept leaves the pin untold.
        if (mKept != nullptr)
            mKept->remove(mPin);
        ::close(mPin);
    }
}

int openRegularFile(std::string const& path)
{
    if (path.empty())
        return -1;
    int fd = -1;
    std::shared_ptr<KeptFile const> reopened;
    for (OpeningWitness const* witness = tInnermost; witness != nullptr; witness = witness->mOuter)
        if (witness->mKept != nullptr && witness->mName == path) {
            reopened = witness->mKept;
            break;
        }
    struct stat info;
    if (reopened != nullptr) {
        fd = reopened->reopen();
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !reopened->file().isAsOpened(stampOfStatus(info)))) {
            // The file changed since it was opened: the name, as when none is open.
            ::close(fd);
            fd = -1;
            errno = ENOENT;
        }
    }
    bool const opened = fd >= 0;
    if (!opened && (reopened == nullptr || !wantOfResources(errno)))
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int const error = errno;
        for (OpeningWitness* witness = tInnermost; witness != nullptr; witness = witness->mOuter)
            if (witness->mName == path)
                witness->mRefused = error;
        errno = error;
        return -1;
    }
    if (!opened && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    FileStamp const stamp = stampOfStatus(info);
    // Witnesses that keep no file yet take the one reopened, or else one kept from now on.
    std::shared_ptr<KeptFile const> kept = opened ? reopened : nullptr;
    try {
        for (OpeningWitness* witness = tInnermost; witness != nullptr; witness = witness->mOuter) {
            if (witness->mName != path)
                continue;
            witness->mOpened.add(stamp);
            if (witness->mKept == nullptr && witness->mKeeps && witness->mOpened.found == OpenedFile::kOneFile) {
                if (kept == nullptr) {
                    kept = std::make_shared<KeptFile const>(stamp);
                    // A reader may close its descriptor and open the name again while the witness
                    // lives (a read file, then its frame): held till then, the file is still there.
                    witness->mPin = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                    if (witness->mPin >= 0)
                        kept->add(witness->mPin);
                }
                witness->mKept = kept;
            }
            if (witness->mKept != nullptr && witness->mKept->file().isAsOpened(stamp))
                list(witness->mKept, fd);
        }
    } catch (...) {
        // Out of memory while listing it: the caller never gets the descriptor to close.
        closeRegularFile(fd);
        throw;
    }
    return fd;
}

} // namespace Vell
