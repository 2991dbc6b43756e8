#ifndef VELL_TESTS_SYNCAIO_H
#define VELL_TESTS_SYNCAIO_H

// Synchronous stand-ins for the run time's asynchronous I/O: each transfer happens at once
// with pread/pwrite on the calling thread, and is counted. ThreadSanitizer cannot follow the
// threads glibc starts for POSIX AIO; with these in place it sees every transfer.

namespace VellTest {

class SyncAio {
public:
    // Puts the stand-ins into the current session's Linux run time.
    SyncAio();
    // Puts the system's calls back.
    ~SyncAio();
    SyncAio(SyncAio const&) = delete;
    SyncAio& operator=(SyncAio const&) = delete;

    // Transfers submitted since the last reset.
    static int reads();
    static int writes();
    static void reset();
};

} // namespace VellTest

#endif
