// Holds a folder that folds case until it is killed, for the kill test of CaseFoldingTakeDown:
//
//   vell_held_case_folding REPORT [fork]
//
// It mounts the folder and tells, by renaming a file it wrote onto REPORT, "mounted" and the
// folder, image, loop device, mount point and the pid of a child it forked (0 for none), a line
// each, or "not mounted" and why; then it waits to be killed. With "fork" it forks a child that
// outlives it, holding all that it held.
#include "CaseFoldingFolder.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "fork") != 0)) {
        std::fprintf(stderr, "usage: vell_held_case_folding REPORT [fork]\n");
        return 2;
    }
    std::string const report = argv[1];
    bool const forksChild = argc == 3;
    // Killed with its killer too, should that end first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    VellTest::CaseFoldingFolder volume;
    std::string told = "not mounted\n" + volume.reason() + "\n";
    if (volume.mounted()) {
        pid_t child = 0;
        // It sleeps until the kill test kills it, 60 s at most, holding whatever its parent held.
        if (forksChild && (child = ::fork()) == 0) {
            ::sleep(60);
            ::_exit(0);
        }
        told = "mounted\n" + volume.folder() + "\n" + volume.image() + "\n" + volume.device() + "\n" +
               volume.path() + "\n" + std::to_string(child) + "\n";
    }
    // Told at once, by its name, so that the kill test never reads half of it.
    std::string const part = report + ".part";
    std::ofstream(part) << told;
    if (std::rename(part.c_str(), report.c_str()) != 0) {
        std::fprintf(stderr, "vell_held_case_folding: cannot write %s: %s\n", report.c_str(), std::strerror(errno));
        return 1;
    }
    if (!volume.mounted())
        return 0;
    // Killed long before; the bound ends a run by hand.
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return 0;
}
