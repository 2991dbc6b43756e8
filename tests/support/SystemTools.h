// The system's tools as the tests that mount file systems run them: found where root's tools are,
// run with what they print kept for the reason a test gives.
#ifndef VELL_TESTS_SYSTEMTOOLS_H
#define VELL_TESTS_SYSTEMTOOLS_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace VellTest {

// `command` as exec takes it: pointers into its strings, which are to outlive them, then null.
inline std::vector<char*> argumentVector(std::vector<std::string> const& command)
{
    std::vector<char*> arguments;
    for (std::string const& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    return arguments;
}

// The path of `name` on PATH or in the folders root's tools are in (a test run by a user may lack
// /usr/sbin on PATH); "" when it is in none.
inline std::string toolPath(char const* name)
{
    char const* const variable = std::getenv("PATH");
    std::string const folders = std::string(variable != nullptr ? variable : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string const candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

// Runs `command` (its first word a path), its output and errors into the file `log`, removed
// afterwards (not a pipe: a tool that leaves a daemon behind is to hold nothing of this program's).
// "" when it exits with 0, else the command, how it ended and what it printed; `output` what it
// printed, its trailing blanks cut.
inline std::string runTool(std::vector<std::string> const& command, std::string const& log, std::string& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> arguments = argumentVector(command);
    pid_t child = 0;
    int const spawned = ::posix_spawn(&child, command[0].c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string line;
    for (std::string const& argument : command)
        line += (line.empty() ? "" : " ") + argument;
    output.clear();
    if (spawned != 0)
        return "cannot run " + line + ": " + std::strerror(spawned);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(log, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(log.c_str());
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::string();
    std::string const how = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                              : "was ended by signal " + std::to_string(WTERMSIG(status));
    return line + " " + how + ": " + output;
}

} // namespace VellTest

#endif
