// Leaves a (child) process a given number of free file descriptors, to see what the library does
// when the system refuses an opening for want of them.
#ifndef VELL_TESTS_FEWDESCRIPTORS_H
#define VELL_TESTS_FEWDESCRIPTORS_H

#include "ChildExit.h"
#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace VellTest {

// UndefinedBehaviorSanitizer checks an object's type by passing its memory through a pipe, which a
// process without descriptors cannot make, and then reports the type as bad: its build leaves tests
// that run short of descriptors to the default and ThreadSanitizer builds.
inline bool typeChecksNeedDescriptors()
{
    return ::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr;
}

// Which limits FewDescriptors lowers. The soft one alone leaves the process room to raise it again
// up to the hard one; with the hard one too, soft equal to hard as most containers and services
// run, no raise is possible, and only a privileged process can undo it: only ever in a forked
// child.
enum class Lowered { Soft, SoftAndHard };

// Exactly `free` descriptors free while it lives: the limit lowered near what is open and every
// number below it taken but `free` of them. The limit and the numbers are given back at its end
// (the hard limit only where the process may raise it).
class FewDescriptors {
public:
    explicit FewDescriptors(int free, Lowered lowered = Lowered::Soft)
    {
        mSource = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::getrlimit(RLIMIT_NOFILE, &mLimit);
        rlim_t const wanted = std::min(rlim_t(openDescriptors()) + 16 + rlim_t(free), mLimit.rlim_cur);
        rlimit const limit{wanted, lowered == Lowered::SoftAndHard ? wanted : mLimit.rlim_max};
        mLowered = mSource >= 0 && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        for (int fd; mLowered && (fd = ::fcntl(mSource, F_DUPFD_CLOEXEC, 0)) >= 0;)
            mTaken.push_back(fd);
        bool const filled = mLowered && errno == EMFILE && int(mTaken.size()) >= free;
        for (int i = 0; filled && i < free; ++i) {
            ::close(mTaken.back());
            mTaken.pop_back();
        }
        rlimit now{};
        mExact = filled && freeNow() == free && ::getrlimit(RLIMIT_NOFILE, &now) == 0 &&
                 now.rlim_cur == limit.rlim_cur && now.rlim_max == limit.rlim_max;
    }
    ~FewDescriptors() { giveBack(); }
    FewDescriptors(FewDescriptors const&) = delete;
    FewDescriptors& operator=(FewDescriptors const&) = delete;

    // Whether exactly that many are free.
    bool exact() const { return mExact; }
    void giveBack()
    {
        for (int fd : mTaken)
            ::close(fd);
        mTaken.clear();
        if (mSource >= 0)
            ::close(mSource);
        mSource = -1;
        if (mLowered)
            ::setrlimit(RLIMIT_NOFILE, &mLimit);
        mLowered = false;
    }

private:
    // Counted by taking them all, then given back.
    int freeNow() const
    {
        std::vector<int> probe;
        for (int fd; (fd = ::fcntl(mSource, F_DUPFD_CLOEXEC, 0)) >= 0;)
            probe.push_back(fd);
        for (int fd : probe)
            ::close(fd);
        return static_cast<int>(probe.size());
    }

    rlimit mLimit{};
    int mSource = -1;
    bool mLowered = false;
    bool mExact = false;
    std::vector<int> mTaken;
};

// Runs `body` in a child process with `free` descriptors free, the limits `lowered`, and answers
// its result (0 to 89): 90 when the child could not be left that few, 91 when `body` threw, -1 when
// the child did not end normally. The child should only open files and make descriptors: an image's
// paging would use the run time's asynchronous transfers, whose helper threads a forked child does
// not have.
inline int withFreeDescriptors(int free, Lowered lowered, std::function<int()> const& body)
{
    return exitCodeInChild([&] {
        FewDescriptors few(free, lowered);
        return few.exact() ? body() : 90;
    });
}

inline int withFreeDescriptors(int free, std::function<int()> const& body)
{
    return withFreeDescriptors(free, Lowered::Soft, body);
}

} // namespace VellTest

#endif
