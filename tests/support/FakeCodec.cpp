/*
 * Answers a FakeCodec's version and encodability questions: the library version is fixed, while
 * the API major version and encodability come from fields a test sets.
 */
#include "FakeCodec.h"

#include "Vell/Geometry.h"

namespace VellTest {

unsigned int FakeCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    major = 1;
    minor = 0;
    build = 1;
    return build;
}

unsigned int FakeCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = apiMajor;
    minor = 0;
    return major;
}

bool FakeCodec::isEncodableImage(Vell::DataModelAttributes const&, Vell::Size) const { return encodes; }

} // namespace VellTest
