// A thread locale whose decimal separator is ",", for tests of numbers that must keep their ".".
#ifndef VELL_TESTS_COMMALOCALE_H
#define VELL_TESTS_COMMALOCALE_H

#include "TestSupport.h"

#include <locale.h>
#include <string>

namespace VellTest {

// Installs de_DE.UTF-8 as the calling thread's locale for its lifetime: the system's when the
// install script generated it, else one compiled from the locale sources into a directory of its
// own. When neither works the locale is not active and whyNot() says why; tests then skip.
class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(CommaLocale const&) = delete;
    CommaLocale& operator=(CommaLocale const&) = delete;

    bool active() const { return mLocale != static_cast<locale_t>(nullptr); }
    std::string const& whyNot() const { return mWhyNot; }

private:
    locale_t compiled();

    TempDir mLocales;
    std::string mSavedPath;
    bool mPathSet = false;
    std::string mWhyNot;
    locale_t mLocale = static_cast<locale_t>(nullptr);
    locale_t mPrevious = static_cast<locale_t>(nullptr);
};

} // namespace VellTest

#endif
