// Synchronous stand-ins for the run time's asynchronous I/O.

#include "SyncAio.h"

#include "Subsystems/RunTime/RunTimeLinux/LinuxRunTime.h"
#include "Vell/VELLSession.h"

#include <aio.h>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <unistd.h>

namespace VellTest {

namespace {

// Shared by the whole process, so every SyncAio object counts into the same totals.
std::atomic<int> gReads(0);
std::atomic<int> gWrites(0);

// The outcome goes where glibc keeps it, in the control block: no lock that would order the
// callers' threads for ThreadSanitizer.
int finish(aiocb* control, ssize_t done)
{
    control->__return_value = done;
    // errno counts only after a failed transfer; a short one is a success: 40 bytes read of 100
    // asked store 40 and error 0.
    control->__error_code = done < 0 ? errno : 0;
    // Submission itself succeeds even when the transfer failed; the failure is reported through
    // error() and result().
    return 0;
}

int read(aiocb* control)
{
    // Relaxed, so that counting adds no ordering between threads that could hide a race from
    // ThreadSanitizer.
    gReads.fetch_add(1, std::memory_order_relaxed);
    return finish(control, ::pread(control->aio_fildes, const_cast<void*>(control->aio_buf), control->aio_nbytes,
                                   control->aio_offset));
}

int write(aiocb* control)
{
    gWrites.fetch_add(1, std::memory_order_relaxed);
    return finish(control, ::pwrite(control->aio_fildes, const_cast<void const*>(control->aio_buf),
                                    control->aio_nbytes, control->aio_offset));
}

// Transfers finish before their submission returns, so there is nothing to wait for.
int suspend(aiocb const* const[], int, timespec const*) { return 0; }

ssize_t result(aiocb* control) { return control->__return_value; }

int error(aiocb const* control) { return control->__error_code; }

int cancel(int, aiocb*) { return AIO_ALLDONE; }

LinuxRunTime& sessionRunTime()
{
    // A null current run time also gives null here and ends in the throw.
    auto* runTime = dynamic_cast<LinuxRunTime*>(Vell::VELLSession::currentRunTime());
    if (runTime == nullptr)
        throw std::logic_error("the session's run time is not the Linux one");
    return *runTime;
}

} // namespace

SyncAio::SyncAio()
{
    reset();
    sessionRunTime().setAioCalls(LinuxAioCalls{&read, &write, &suspend, &result, &error, &cancel});
}

// Looks the run time up again, so the session must still be current; an exception leaving a
// destructor terminates the program.
SyncAio::~SyncAio() { sessionRunTime().setAioCalls(LinuxAioCalls::system()); }

int SyncAio::reads() { return gReads.load(); }

int SyncAio::writes() { return gWrites.load(); }

void SyncAio::reset()
{
    gReads = 0;
    gWrites = 0;
}

} // namespace VellTest
