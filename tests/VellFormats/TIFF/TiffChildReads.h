#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFCHILDREADS_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFCHILDREADS_H

// Reads of hostile files in a child process, measured by the memory they took.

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

#include <sys/wait.h>
#include <unistd.h>

namespace TiffTest {

// A child process runs `body`; what it answers, and how much its resident memory grew at its
// peak, in KiB. Memory, not time: a read that clears whole declared tiles touches all of them.
struct ChildRead {
    int outcome = -1;
    long long grownKiB = -1;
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
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    return result;
}

// What reading every row of an iterator gave: 0 every row, 1 refused as a corrupt file, 2 another
// failure.
inline int readOrRefusal(std::function<Vell::RowIteratorInterface*()> const& make)
{
    try {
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
    } catch (Vell::FormatCodecException* e) {
        bool const corrupt = e->getExceptionType() == Vell::FormatCodecException::kCorruptImageFile;
        delete e;
        return corrupt ? 1 : 2;
    } catch (Vell::VELLException* e) {
        delete e;
        return 2;
    }
}

} // namespace TiffTest

#endif
