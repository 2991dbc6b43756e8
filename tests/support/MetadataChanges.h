// Changes an administrator or a backup tool makes to a file that leave its bytes and its
// modification time alone: only the change time (and the inode's other fields) tell.
#ifndef VELL_TESTS_SESSION_METADATACHANGES_H
#define VELL_TESTS_SESSION_METADATACHANGES_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace VellTest {

// The names of the changes changeMetadata makes: chmod (group read toggled), chown (to nobody as
// root, else to the owner and group it has), xattr (a user.* attribute), acl (an access ACL giving
// user daemon read), accessed (touch -a) and linked (a second name, "<path>.link").
inline const std::vector<std::string>& metadataChanges()
{
    static const std::vector<std::string> kinds = {"chmod", "chown", "xattr", "acl", "accessed", "linked"};
    return kinds;
}

// An access ACL as the kernel stores it (version 2, entries of tag, permissions and id, sorted by
// tag): the owner's bits kept, user daemon (1), the group, the mask and others may read.
inline std::string posixAclGivingDaemonRead(mode_t mode)
{
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    const std::uint32_t none = 0xFFFFFFFFu;
    const Entry entries[] = {{0x01, static_cast<std::uint16_t>((mode >> 6) & 7), none},
                             {0x02, 4, 1},
                             {0x04, 4, none},
                             {0x10, 4, none},
                             {0x20, 4, none}};
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// Makes the change named: 0, or the errno of the call that failed (EINVAL for an unknown kind or
// a file that cannot be examined).
inline int changeMetadata(const std::string& path, const std::string& kind)
{
    struct stat before = {};
    if (::stat(path.c_str(), &before) != 0)
        return EINVAL;
    int failed = 0;
    if (kind == "chmod") {
        failed = ::chmod(path.c_str(), (before.st_mode & 07777) ^ S_IRGRP);
    } else if (kind == "chown") {
        const bool root = ::geteuid() == 0;
        failed = ::chown(path.c_str(), root ? 65534 : before.st_uid, root ? 65534 : before.st_gid);
    } else if (kind == "xattr") {
        failed = ::setxattr(path.c_str(), "user.vell.note", "held", 4, 0);
    } else if (kind == "acl") {
        const std::string acl = posixAclGivingDaemonRead(before.st_mode);
        failed = ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0);
    } else if (kind == "accessed") {
        const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        failed = ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    } else if (kind == "linked") {
        failed = ::link(path.c_str(), (path + ".link").c_str());
    } else {
        return EINVAL;
    }
    return failed != 0 ? errno : 0;
}

// Whether the failure is the file system declining extended attributes or ACLs, which is no fault
// of a reader: such a case is skipped.
inline bool metadataDeclined(const std::string& kind, int error)
{
    return (kind == "xattr" || kind == "acl") && (error == ENOTSUP || error == EOPNOTSUPP || error == EPERM);
}

} // namespace VellTest

#endif
