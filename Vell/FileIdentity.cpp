// A file's identity, and which file the openings of a name found.
#include "Vell/FileIdentity.h"

#include <cstring>
#include <utility>

#include <sys/stat.h>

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

OpeningWitness::OpeningWitness(std::string name) : mName(std::move(name)), mOpened(), mOuter(tInnermost)
{
    tInnermost = this;
}

OpeningWitness::~OpeningWitness() { tInnermost = mOuter; }

void noteOpened(std::string const& name, FileStamp const& file)
{
    for (OpeningWitness* witness = tInnermost; witness != nullptr; witness = witness->mOuter)
        if (!name.empty() && witness->mName == name)
            witness->mOpened.add(file);
}

} // namespace Vell
