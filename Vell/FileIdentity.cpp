// A file's identity, and which file the openings of a name found.
#include "Vell/FileIdentity.h"

#include <cstdio>
#include <cstring>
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

KeptFile::~KeptFile() { ::close(mFd); }

OpeningWitness::OpeningWitness(std::string name, std::shared_ptr<KeptFile const> kept)
    : mName(std::move(name)), mOpened(), mKept(std::move(kept)), mOuter(tInnermost)
{
    tInnermost = this;
}

OpeningWitness::~OpeningWitness() { tInnermost = mOuter; }

int openRegularFile(std::string const& path)
{
    if (path.empty())
        return -1;
    int const flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    for (OpeningWitness const* witness = tInnermost; witness != nullptr; witness = witness->mOuter)
        if (witness->mKept != nullptr && witness->mName == path) {
            // Through the descriptor's link: the same file, with an offset of its own.
            char link[40];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", witness->mKept->fd());
            fd = ::open(link, flags);
            break;
        }
    if (fd < 0)
        fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    FileStamp const stamp = stampOfStatus(info);
    for (OpeningWitness* witness = tInnermost; witness != nullptr; witness = witness->mOuter) {
        if (witness->mName != path)
            continue;
        witness->mOpened.add(stamp);
        if (witness->mKept == nullptr && witness->mOpened.found == OpenedFile::kOneFile) {
            int const copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0)
                witness->mKept = std::make_shared<KeptFile const>(copy);
        }
    }
    return fd;
}

} // namespace Vell
