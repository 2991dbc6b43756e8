// Runs one of the python models beside the MrSID tests and hands back its output lines.
#ifndef VELL_TESTS_MRSID_PYTHONSCRIPT_H
#define VELL_TESTS_MRSID_PYTHONSCRIPT_H

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace MrSidTest {

// `script` names a file in tests/mrsid; the lines of its standard output and its exit status.
inline std::vector<std::string> runPythonScript(std::string const& script, std::string const& arguments,
                                                int& exitStatus)
{
    // The system's interpreter when there is one: version-manager shims take seconds to start.
    std::string const python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string const command = python + " " + VellTest::dataFile("../mrsid/" + script) + " " + arguments;
    std::vector<std::string> lines;
    exitStatus = -1;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr)
        return lines;
    std::string line;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(buffer[i]);
            }
        }
    }
    int const raw = pclose(pipe);
    exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return lines;
}

} // namespace MrSidTest

#endif
