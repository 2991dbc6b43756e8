// Carrying an old file's owner, group, extended attributes, ACL and mode to the new file that
// replaces it.
#include "VellFormats/Output/WriterOutputParts.h"

#include <cstring>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace WriterOutput {

namespace {

// Fills `bytes` with what `get(buffer, size)` answers, sized as it asks (the xattr calls); an
// empty list where the file system keeps no attributes. False, errno set, on any other failure.
template <class Get>
bool readSized(std::vector<char>& bytes, Get get)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t const needed = get(nullptr, 0);
        if (needed < 0) {
            bytes.clear();
            return errno == ENOTSUP;
        }
        bytes.resize(static_cast<std::size_t>(needed));
        if (needed == 0)
            return true;
        ssize_t const got = get(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return true;
        }
        // Grown since it was sized.
        if (errno != ERANGE)
            return false;
    }
    errno = ERANGE;
    return false;
}

bool listHas(std::vector<char> const& names, char const* name)
{
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
        if (std::strcmp(names.data() + at, name) == 0)
            return true;
    return false;
}

// Gives the file `fd` every extended attribute of `from` (its ACL included) and drops those it
// took from its directory that `from` has not (a default ACL's); false, errno set, when one
// cannot be read or given. Sets `changed` when `fd` had to change.
bool copyAttributes(std::string const& from, int fd, bool& changed)
{
    std::vector<char> names;
    std::vector<char> own;
    if (!readSized(names, [&](char* list, std::size_t size) { return ::llistxattr(from.c_str(), list, size); }) ||
        !readSized(own, [&](char* list, std::size_t size) { return ::flistxattr(fd, list, size); }))
        return false;
    for (std::size_t at = 0; at < own.size(); at += std::strlen(own.data() + at) + 1) {
        char const* const name = own.data() + at;
        if (listHas(names, name))
            continue;
        if (::fremovexattr(fd, name) != 0 && errno != ENODATA)
            return false;
        changed = true;
    }
    std::vector<char> value;
    std::vector<char> held;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        char const* const name = names.data() + at;
        if (!readSized(value, [&](char* bytes, std::size_t size) { return ::lgetxattr(from.c_str(), name, bytes, size); }))
            return false;
        // Carried again at commit: what `fd` holds already is left alone.
        if (listHas(own, name) &&
            readSized(held, [&](char* bytes, std::size_t size) { return ::fgetxattr(fd, name, bytes, size); }) &&
            held == value)
            continue;
        if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0)
            return false;
        changed = true;
    }
    return true;
}

} // namespace

bool carryOver(std::string const& from, struct stat const& old, int fd, bool& changed)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return false;
    // The owner goes first, as changing it clears set-ID bits; the mode goes last, as an ACL sets
    // the group's bits.
    if (own.st_uid != old.st_uid || own.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            return false;
        changed = true;
    }
    if (!copyAttributes(from, fd, changed) || ::fstat(fd, &own) != 0)
        return false;
    if ((own.st_mode & 07777) != (old.st_mode & 07777)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return false;
        changed = true;
    }
    return true;
}

bool carriesAlike(struct stat const& a, struct stat const& b)
{
    // Its inode number aside: a FUSE server numbers a node anew once the kernel forgets it. What
    // carrying takes from a file, and a rename of another file over it, moves its change time.
    return a.st_dev == b.st_dev && a.st_nlink == b.st_nlink && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
           a.st_gid == b.st_gid && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool sameLook(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_nlink == b.st_nlink && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace WriterOutput
