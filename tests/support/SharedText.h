// A page of text shared with forked children: what a child says reaches its parent.
#ifndef VELL_TESTS_SHAREDTEXT_H
#define VELL_TESTS_SHAREDTEXT_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/mman.h>

namespace VellTest {

// Up to a page of text, cut there; mapped() false when the page could not be had.
class SharedText {
public:
    SharedText() : mPage(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    ~SharedText()
    {
        if (mapped())
            ::munmap(mPage, kSize);
    }
    SharedText(SharedText const&) = delete;
    SharedText& operator=(SharedText const&) = delete;

    bool mapped() const { return mPage != MAP_FAILED; }
    void set(std::string const& text) { std::snprintf(static_cast<char*>(mPage), kSize, "%s", text.c_str()); }
    char const* text() const { return static_cast<char const*>(mPage); }

private:
    static constexpr std::size_t kSize = 4096;
    void* mPage;
};

} // namespace VellTest

#endif
