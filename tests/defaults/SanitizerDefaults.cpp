// Sanitizer settings built into every test program, so that a bare ctest run or a test run by
// hand stops at the first report just as the scripts' runs do.

#include "../support/ThreadSanitizer.h"

#ifdef VELL_TEST_TSAN
#include <aio.h>
#endif

extern "C" {

char const* __asan_default_options() { return "detect_leaks=1:abort_on_error=1"; }

char const* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

char const* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

// GDAL creates its named mutexes under a global one and later takes them in the other order on
// the same thread; the library is not built for ThreadSanitizer, which reads that as a cycle.
char const* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

}

#ifdef VELL_TEST_TSAN
namespace {

// glibc runs asynchronous transfers on helper threads that it starts itself, out of sight of
// ThreadSanitizer. One helper is harmless, but a helper that starts a second one (which glibc
// does when transfers on several files queue up) allocates on a thread ThreadSanitizer has no
// state for, and the program crashes. One helper that never retires keeps every transfer on a
// thread started from a known one, and nothing runs on it that ThreadSanitizer intercepts.
struct OneTransferHelper {
    OneTransferHelper()
    {
        aioinit settings{};
        settings.aio_threads = 1;
        settings.aio_num = 64;
        settings.aio_idle_time = 1 << 20;
        aio_init(&settings);
    }
} const oneTransferHelper;

} // namespace
#endif
