#ifndef VELL_TESTS_CHILDREADS_H
#define VELL_TESTS_CHILDREADS_H

// Reads of hostile files in a child process, measured by the CPU time and memory they took.

#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLException.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VellTest {

// What a child process running `body` answered, how much its resident memory grew at its peak, in
// KiB, and the CPU time it took, user and system, from its start to its end: unlike the time on
// the clock, other processes' load leaves it alone. A read that clears whole declared blocks
// touches all of them: memory tells it where time may not.
struct ChildRead {
    int outcome = -1;
    long long grownKiB = -1;
    double cpuSeconds = -1;
};

inline long long statusKiB(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t const length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atoll(line.c_str() + length);
    return -1;
}

inline ChildRead inChild(std::function<int()> const& body)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        // A forked process's peak starts at what it holds.
        long long const before = statusKiB("VmRSS:");
        ChildRead result;
        try {
            result.outcome = body();
        } catch (...) {
            result.outcome = 99;
        }
        result.grownKiB = statusKiB("VmHWM:") - before;
        ssize_t const written = ::write(pipeEnds[1], &result, sizeof result);
        ::_exit(written == ssize_t(sizeof result) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    ChildRead result;
    if (pid < 0 || ::read(pipeEnds[0], &result, sizeof result) != ssize_t(sizeof result))
        result = {};
    ::close(pipeEnds[0]);
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid)
        result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

// What `read` answers, or for the library's exception it raises: 1 refused as a corrupt file, 2
// another failure.
inline int outcomeOf(std::function<int()> const& read)
{
    try {
        return read();
    } catch (Vell::FormatCodecException* e) {
        bool const corrupt = e->getExceptionType() == Vell::FormatCodecException::kCorruptImageFile;
        delete e;
        return corrupt ? 1 : 2;
    } catch (Vell::VELLException* e) {
        delete e;
        return 2;
    }
}

// What reading every row of an iterator gave: 0 every row, 1 refused as a corrupt file, 2 another
// failure.
inline int readOrRefusal(std::function<Vell::RowIteratorInterface*()> const& make)
{
    return outcomeOf([&] {
        std::unique_ptr<Vell::RowIteratorInterface> rows(make());
        if (rows == nullptr)
            return 2;
        Vell::DataBuffer row(rows->rowBytes());
        rows->beginReadingRows();
        for (int y = 0; y < rows->numRows(); ++y) {
            rows->getRow(&row);
            rows->incrementRowPointer();
        }
        return 0;
    });
}

} // namespace VellTest

#endif
