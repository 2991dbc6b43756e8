// Where start-up puts the swap and page files: configured directories in which no file can be
// made are passed over as missing ones are, and when no directory at all can take one, start-up
// fails naming them and may be tried again.
#include "FrontRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using VellTest::FrontRun;

// The lines of `ls` output naming swap files, as "ls NAME..." with NAME the file names.
bool holdsOneSwapFile(const std::string& line)
{
    return line.rfind("ls ZebVELLSessionSwapFile_", 0) == 0 && line.find(' ', 3) == std::string::npos;
}

TEST(SwapDirectories, DirectoriesThatTakeNoFileArePassedOverLikeMissingOnes)
{
    FrontRun front;
    std::string good = front.dirPath("good");
    std::string later = front.dirPath("later");
    std::string readOnly = front.dirPath("read-only");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0500), 0);
    std::string regularFile = front.dir.file("a-file");
    std::ofstream(regularFile) << "x";
    // /proc takes no file whoever asks; a directory of mode 0500 refuses all but root, who is
    // tried on it only when not root.
    std::string configured = "/proc/;" + regularFile + "/below/;";
    if (::geteuid() != 0)
        configured += readOnly + "/;";
    front.configure("<SwapFileDirectories>" + configured + good + ";/proc/self/;" + later + "/</SwapFileDirectories>");
    std::vector<std::string> lines = front.run("init ls " + good + " ls " + later + " ls " + readOnly);
    ::chmod(readOnly.c_str(), 0700);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "init ok");
    EXPECT_TRUE(holdsOneSwapFile(lines[1])) << lines[1];
    EXPECT_TRUE(holdsOneSwapFile(lines[2])) << lines[2];
    EXPECT_EQ(lines[3], "ls");
}

// The probe in a mount namespace of its own where /tmp and the test's directory are read-only,
// save for the library's directory and one directory for the swap file.
TEST(SwapDirectories, WhenNoDirectoryTakesAFileStartUpNamesThemAndARetrySucceeds)
{
    FrontRun front;
    std::string dir = std::filesystem::canonical(front.dir.path()).string();
    std::string good = front.dirPath("swap");
    std::string readOnly = front.dirPath("ro");
    front.configure("<SwapFileDirectories>/proc/;" + readOnly + "/</SwapFileDirectories>", "bad.xml");
    front.configure("<SwapFileDirectories>" + good + "/</SwapFileDirectories>", "good.xml");
    std::string config = front.lib + "/ZebVELLConfiguration.xml";
    std::string ready = front.lib + "/namespace-ready";
    std::string script = front.dir.file("run.sh");
    // Without a namespace that can make these mounts the script ends before the marker.
    std::ofstream(script) << "bind() { mount --bind \"$1\" \"$1\" && mount -o remount,bind,$2 \"$1\"; }\n"
                          << "bind /tmp ro && bind '" << dir << "' ro && bind '" << front.lib << "' rw && bind '" << good
                          << "' rw || exit 0\n"
                          << "touch '" << ready << "'\n"
                          << "exec sh -c \"$1\"\n";
    std::string words = "copy " + front.lib + "/bad.xml " + config + " init session codec a.tif copy " + front.lib +
                        "/good.xml " + config + " init session codec a.tif";
    // Root needs no user namespace of its own, and some machines let root have none.
    std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -rm";
    if (std::system((unshare + " true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    std::vector<std::string> lines =
        front.runCommand(unshare + " sh '" + script + "' \"" + front.probeCommand(words) + "\" 2>&1");
    if (!std::filesystem::exists(ready))
        GTEST_SKIP() << "the mount namespace cannot make read-only mounts";
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "init error 467 Unable to create temporary file in /proc/, " + readOnly +
                            "/, /tmp/, the current directory");
    EXPECT_EQ(lines[2], "session none");
    EXPECT_EQ(lines[3], "codec a.tif null");
    EXPECT_EQ(lines[5], "init ok");
    EXPECT_EQ(lines[6].rfind("session ", 0), 0u);
    EXPECT_EQ(lines[7], "codec a.tif slot 0");
}

} // namespace
