// The FUSE file systems the writer tests mount in a child of their own: ext4 through fuse2fs, a
// folder through bindfs, exFAT through exfat-fuse and the tests' own file system with the habits
// of remote folders; and what a folder holds once a write is done.
#ifndef VELL_TESTS_VELLFORMATS_OUTPUT_FUSEVOLUMES_H
#define VELL_TESTS_VELLFORMATS_OUTPUT_FUSEVOLUMES_H

#include "CaseFoldingFolder.h"
#include "Fuse2fsFolder.h"
#include "FuseProgram.h"
#include "QuirkyFolder.h"
#include "SharedText.h"
#include "SystemTools.h"
#include "TestSupport.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace FuseVolumes {

// "" for an empty folder, else how many names it holds of each kind (the server's hidden files,
// hidden files such as the writer's, others by their names) and the first few with their sizes.
inline std::string describeLeft(std::string const& folder)
{
    std::vector<std::string> const names = VellTest::directoryNames(folder);
    if (names.empty())
        return std::string();
    std::size_t const shown = 6;
    std::map<std::string, int> kinds;
    std::string first;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string const& name = names[i];
        bool const server = name.compare(0, 12, ".fuse_hidden") == 0;
        bool const writer =
            !server && name[0] == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
        ++kinds[server ? ".fuse_hidden*" : writer ? ".*.tmp" : name];
        if (i < shown) {
            struct stat status {};
            long long const size = ::lstat((folder + "/" + name).c_str(), &status) == 0 ? status.st_size : -1;
            first += "\n  " + name + " (" + std::to_string(size) + " bytes)";
        }
    }
    std::string text = std::to_string(names.size()) + " left:";
    for (auto const& kind : kinds)
        text += " " + std::to_string(kind.second) + " " + kind.first + ",";
    text.pop_back();
    return text + first + (names.size() > shown ? "\n  ..." : "");
}

// The child's answer when the file system did not mount.
constexpr int kNotMounted = 77;

// What a file system runs while it stands: its answer is the child's.
using Use = std::function<int(std::string const& root)>;

// Answers use(root) while `volume` stands, else kNotMounted with its reason in `why`.
template <class Volume>
int whileMounted(Volume const& volume, std::string const& root, VellTest::SharedText& why, Use const& use)
{
    if (!volume.mounted()) {
        why.set(volume.reason());
        return kNotMounted;
    }
    return use(root);
}

inline int onFuse2fs(std::string const& dir, VellTest::SharedText& why, Use const& use)
{
    VellTest::Fuse2fsFolder const volume(dir);
    return whileMounted(volume, volume.path(), why, use);
}

// A folder of `dir` shown through bindfs on another.
inline int onBindfs(std::string const& dir, VellTest::SharedText& why, Use const& use)
{
    std::string const program = VellTest::toolPath("bindfs");
    if (program.empty()) {
        why.set("bindfs is not installed (Debian's bindfs)");
        return kNotMounted;
    }
    std::string const backing = dir + "/backing";
    std::string const shown = dir + "/bindfs";
    if (::mkdir(backing.c_str(), 0755) != 0 || ::mkdir(shown.c_str(), 0755) != 0) {
        why.set("cannot make the folders of " + dir + ": " + std::strerror(errno));
        return kNotMounted;
    }
    // On several threads, as fuse2fs: bindfs answers on one unless told.
    VellTest::FuseProgram const volume({program, "-f", "--multithreaded", backing, shown}, shown);
    return whileMounted(volume, shown, why, use);
}

// exFAT on a loop device of its own, in a folder of the temporary directory rather than `dir`: its
// guardian lets the device go however the child ends.
inline int onExfat(std::string const&, VellTest::SharedText& why, Use const& use)
{
    VellTest::CaseFoldingFolder const volume;
    return whileMounted(volume, volume.path(), why, use);
}

// The tests' own FUSE file system with `quirks`, on a folder of `dir`.
inline int onQuirky(std::string const& dir, VellTest::Quirks const& quirks, VellTest::SharedText& why, Use const& use)
{
    std::string const backing = dir + "/backing";
    std::string const shown = dir + "/quirky";
    if (::mkdir(backing.c_str(), 0755) != 0 || ::mkdir(shown.c_str(), 0755) != 0) {
        why.set("cannot make the folders of " + dir + ": " + std::strerror(errno));
        return kNotMounted;
    }
    VellTest::QuirkyFolder const volume(backing, shown, quirks);
    return whileMounted(volume, shown, why, use);
}

// The tests' own FUSE file system, whose kernel forgets a file's node the moment its last
// descriptor is closed: a file closed and opened again has another inode number, as memory reclaim
// may make it at any moment.
inline int onForgetting(std::string const& dir, VellTest::SharedText& why, Use const& use)
{
    VellTest::Quirks quirks;
    quirks.forgetsUnheld = true;
    return onQuirky(dir, quirks, why, use);
}

} // namespace FuseVolumes

#endif
