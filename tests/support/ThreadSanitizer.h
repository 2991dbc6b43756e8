// Tells whether the program is built with ThreadSanitizer, by GCC's macro or clang's feature test.
#ifndef VELL_TESTS_THREADSANITIZER_H
#define VELL_TESTS_THREADSANITIZER_H

#if defined(__SANITIZE_THREAD__)
#define VELL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELL_TEST_TSAN 1
#endif
#endif

#endif
