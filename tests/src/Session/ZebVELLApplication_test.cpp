// Start-up, shut-down and the host's entry points, run in a separate program over a copy of the
// library whose configuration lies beside it.
#include "FrontRun.h"
#include "SmallTiff.h"
#include "TestSupport.h"
#include "ThreadSanitizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using VellTest::FrontRun;

TEST(ZebVELLApplication, AppliesTheSessionSettings)
{
    FrontRun front;
    struct Case {
        const char* body;
        const char* session;
    };
    const Case cases[] = {
        {"", "session delay 2 direct 0 keep 0 tiles"},
        {"<DelayLoadBehaviour>Enable</DelayLoadBehaviour><DisableDirectLoad>false</DisableDirectLoad>"
         "<KeepImageFilesOpen>Always</KeepImageFilesOpen>",
         "session delay 0 direct 1 keep 1 tiles"},
        {"<DelayLoadBehaviour>TreatAsDirectLoad</DelayLoadBehaviour><KeepImageFilesOpen>MultiResOnly</KeepImageFilesOpen>"
         "<TileMemoryLimit>8388608</TileMemoryLimit>",
         "session delay 1 direct 0 keep 2 tiles 8192 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        front.configure(c.body);
        std::vector<std::string> lines = front.run("session init session");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "session none");
        EXPECT_EQ(lines[1], "init ok");
        EXPECT_EQ(lines[2].rfind(c.session, 0), 0u) << lines[2];
        EXPECT_NE(lines[2].find(" codecs 7"), std::string::npos) << lines[2];
    }
}

TEST(ZebVELLApplication, PlacesSwapAndPageFilesInTheConfiguredDirectories)
{
    FrontRun front;
    std::string a = front.dirPath("a");
    std::string b = front.dirPath("b");
    std::string data = front.dirPath("data");
    front.configure("<SwapFileDirectories>/missing/;" + a + "/;" + b + "/;" + data + "</SwapFileDirectories>");
    std::vector<std::string> lines = front.run("init ls " + a + " ls " + b + " ls " + data);
    ASSERT_EQ(lines.size(), 4u);
    // The seconds of a swap file's name, or -1 when the line is not one such file alone.
    auto seconds = [](const std::string& line) {
        long long s = -1, ticks = -1;
        char end[8] = {};
        int n = std::sscanf(line.c_str(), "ls ZebVELLSessionSwapFile_%lld_%lld.%7s", &s, &ticks, end);
        return n == 3 && std::string(end) == "tmp" ? s : -1;
    };
    long long first = seconds(lines[1]);
    ASSERT_GE(first, 0) << lines[1];
    ASSERT_EQ(seconds(lines[2]), first) << lines[2];
    // A directory given without its "/" holds its page file all the same.
    EXPECT_EQ(seconds(lines[3]), first) << lines[3];
}

TEST(ZebVELLApplication, StartsOnceAndShutsDownToNothing)
{
    FrontRun front;
    front.configure("<ImageCacheStrategy>FIFO</ImageCacheStrategy><ImageCacheSize>2</ImageCacheSize>");
    std::vector<std::string> lines = front.run(
        "nullimage init init codec /x/IMAGE.TIF codec /x/image.J2K codec /x/a.tiff codec /x/a.png codec /x/a.dem "
        "codec /x/a.ecw codec /x/b.Sid codec /x/image codec /x/image.bmp codec /a.b/file codec /x/a.jpg decodable /x/a.Jp2 "
        "decodable /x/a. exit session codec /x/a.tif exit init session");
    std::vector<std::string> expected = {
        "nullimage error 12 Invalid input to ZebVELLSession::GetImage (fileDescriptor).",
        "init ok",
        "init ok",
        "codec /x/IMAGE.TIF slot 0",
        "codec /x/image.J2K slot 6",
        "codec /x/a.tiff slot 0",
        "codec /x/a.png slot 1",
        "codec /x/a.dem slot 3",
        "codec /x/a.ecw slot 5",
        "codec /x/b.Sid slot 4",
        "codec /x/image null",
        "codec /x/image.bmp null",
        "codec /a.b/file null",
        "codec /x/a.jpg slot 2",
        "decodable /x/a.Jp2 1",
        "decodable /x/a. 0",
        "exit ok",
        "session none",
        "codec /x/a.tif null",
        "exit ok",
        "init ok",
        "session none",
    };
    EXPECT_EQ(lines, expected);
}

TEST(ZebVELLApplication, ConfigurationFaultsNameTheFile)
{
    FrontRun front;
    std::string config = front.lib + "/ZebVELLConfiguration.xml";
    std::vector<std::string> lines = front.run("config init");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "config " + config);
    EXPECT_EQ(lines[1].rfind("init error 443 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(config), std::string::npos) << lines[1];

    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<VellSessionConfiguration>\n<ImageCacheSize>3</Image";
    lines = front.run("init session");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("init error 530 " + config + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("line 3"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "session none");
}

// A process whose memory map cannot be read (no /proc) still finds the configuration beside the
// library, not in its working directory, whether the dynamic linker found the library through an
// absolute path or through a relative one and the host changed directory since. The probe runs in
// a mount namespace where its own map reads as empty.
TEST(ZebVELLApplication, FindsItsConfigurationWithoutTheMemoryMap)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
#ifdef VELL_TEST_TSAN
    GTEST_SKIP() << "ThreadSanitizer's run time cannot start without the memory map";
#endif
    struct Case {
        bool relative;  // LD_LIBRARY_PATH "lib", and the probe moves to another directory first
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.relative ? "relative" : "absolute");
        FrontRun front;
        const std::string empty = front.dir.file("empty");
        const std::string ready = front.dir.file("namespace-ready");
        const std::string script = front.dir.file("run.sh");
        std::ofstream(empty).flush();
        std::filesystem::create_directory(front.dir.file("elsewhere"));
        // exec keeps the process, so the probe reads the map bound over before it runs.
        std::ofstream(script) << "mount --bind '" << empty << "' /proc/$$/maps || exit 0\n"
                              << "touch '" << ready << "'\n"
                              << "cd '" << front.dir.path() << "' && export LD_LIBRARY_PATH='"
                              << (c.relative ? std::string("lib") : front.lib) << "'\n"
                              << "export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"\n"
                              << "exec '" << VELL_FRONT_PROBE << "' " << (c.relative ? "cd elsewhere config" : "config")
                              << "\n";
        const std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -rm";
        if (std::system((unshare + " true 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "no mount namespace can be made here";
        const std::vector<std::string> lines = front.runCommand(unshare + " sh '" + script + "' 2>&1");
        if (!std::filesystem::exists(ready))
            GTEST_SKIP() << "the mount namespace cannot bind over the memory map";
        std::vector<std::string> expected = {"config " + front.lib + "/ZebVELLConfiguration.xml"};
        if (c.relative)
            expected.insert(expected.begin(), "cd ok");
        EXPECT_EQ(lines, expected);
    }
}

TEST(ZebVELLApplication, SharesImagesThroughTheEntryPoints)
{
    FrontRun front;
    front.configure("<ImageCacheStrategy>FIFO</ImageCacheStrategy><ImageCacheSize>2</ImageCacheSize>");
    std::string path = front.dir.file("gray.tif");
    ASSERT_TRUE(VellTest::writeSmallTiff(path, 1, 40, 30));
    std::vector<std::string> lines;
    lines = front.run("init image " + path + " 0 exit");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "image made shared size 1200");  // 30 rows of 40 bytes
    // Without a shut-down of its own the exit hook stops the sleeping expiry thread and frees all.
    lines = front.run("init image " + path + " 0");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "image made shared size 1200");
}

} // namespace
