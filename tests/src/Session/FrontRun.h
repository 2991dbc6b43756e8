// Runs the front probe over a copy of the library whose configuration lies beside it.
#ifndef VELL_TESTS_SRC_SESSION_FRONTRUN_H
#define VELL_TESTS_SRC_SESSION_FRONTRUN_H

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

namespace VellTest {

// The wait status of a shell command and what it printed.
inline std::pair<int, std::string> commandOutput(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    for (std::size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    int status = pipe != nullptr ? pclose(pipe) : -1;
    return {status, output};
}

class FrontRun {
public:
    FrontRun() : lib(std::filesystem::canonical(dir.path()).string() + "/lib")
    {
        std::filesystem::create_directories(lib);
        std::filesystem::copy_file(VELL_LIBRARY_FILE, lib + "/libZebVELLSession.so");
        std::filesystem::copy_file(VELL_PLATFORM_FILE, lib + "/" + std::filesystem::path(VELL_PLATFORM_FILE).filename().string());
    }

    // Writes the configuration beside the library: the settings' elements in the root.
    void configure(const std::string& body, const std::string& name = "ZebVELLConfiguration.xml") const
    {
        std::ofstream(lib + "/" + name) << "<?xml version=\"1.0\"?>\n<VellSessionConfiguration "
                                           "xmlns=\"http://www.zeb.org/kte/zeb/VellSession\">"
                                        << body << "</VellSessionConfiguration>\n";
    }

    // The probe's lines; the run must end normally (the sanitizers' leak check included).
    std::vector<std::string> run(const std::string& words, const std::string& probe = VELL_FRONT_PROBE) const
    {
        return runCommand(probeCommand(words, probe) + " 2>&1");
    }

    // The shell command that runs a probe over `words` in the test's directory.
    std::string probeCommand(const std::string& words, const std::string& probe = VELL_FRONT_PROBE) const
    {
        return "cd '" + dir.path() + "' && env LD_LIBRARY_PATH='" + lib + "' '" + probe + "' " + words;
    }

    // The lines of a shell command, which must end normally.
    std::vector<std::string> runCommand(const std::string& command) const
    {
        auto [status, output] = commandOutput(command);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string dirPath(const std::string& name) const
    {
        std::filesystem::create_directories(dir.file(name));
        return std::filesystem::canonical(dir.file(name)).string();
    }

    VellTest::TempDir dir;
    std::string lib;
};

} // namespace VellTest

#endif
