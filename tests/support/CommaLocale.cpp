// A thread locale whose decimal separator is ",".
#include "CommaLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace VellTest {

namespace {

locale_t load(char const* name)
{
#if defined(__SANITIZE_ADDRESS__)
    // The C library keeps a copy of the locale path it never frees.
    __lsan::ScopedDisabler libraryLeak;
#endif
    // A null base makes a new object, which the caller must release with freelocale; a null result
    // means the locale could not be loaded.
    return newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
}

} // namespace

CommaLocale::CommaLocale()
{
    mLocale = load("de_DE.UTF-8");
    if (mLocale == static_cast<locale_t>(nullptr))
        mLocale = compiled();
    if (mLocale == static_cast<locale_t>(nullptr))
        return;
    mPrevious = uselocale(mLocale);
    // localeconv reads the calling thread's current locale, so this check only works after
    // uselocale. Failing it undoes both steps and nulls mLocale, which keeps the destructor from
    // restoring and freeing a second time.
    if (std::strcmp(localeconv()->decimal_point, ",") != 0) {
        mWhyNot = "the German locale does not write a decimal comma";
        uselocale(mPrevious);
        freelocale(mLocale);
        mLocale = static_cast<locale_t>(nullptr);
    }
}

CommaLocale::~CommaLocale()
{
    if (active()) {
        // The thread must leave the locale before it is freed. uselocale acts on the calling
        // thread alone, so destroy the object on the thread that built it.
        uselocale(mPrevious);
        freelocale(mLocale);
    }
    // Tested apart from active(), because compiled() may have changed LOCPATH and then failed to
    // load.
    if (mPathSet) {
        if (mSavedPath.empty())
            unsetenv("LOCPATH");
        else
            setenv("LOCPATH", mSavedPath.c_str(), 1);
    }
}

locale_t CommaLocale::compiled()
{
    std::string const command = "localedef -i de_DE -f UTF-8 " + mLocales.file("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        mWhyNot = "no German locale installed and none to compile";
        return static_cast<locale_t>(nullptr);
    }
    if (char const* previous = std::getenv("LOCPATH"))
        mSavedPath = previous;
    // Must precede load(), as newlocale searches LOCPATH; the change is seen by the whole process.
    setenv("LOCPATH", mLocales.path().c_str(), 1);
    mPathSet = true;
    locale_t const locale = load("de_DE.UTF-8");
    if (locale == static_cast<locale_t>(nullptr))
        mWhyNot = "the compiled German locale does not load";
    return locale;
}

} // namespace VellTest
