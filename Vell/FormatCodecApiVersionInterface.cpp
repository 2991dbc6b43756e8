#include "Vell/FormatCodecApiVersionInterface.h"

#include <cstdlib>

namespace Vell {

namespace {
// The codec API version this library speaks, kept as text like the library's version record.
char const kMajorVersion[] = "6";
char const kMinorVersion[] = "0";
} // namespace

FormatCodecApiVersionInterface::~FormatCodecApiVersionInterface() = default;

int FormatCodecApiVersionInterface::majorVersion() const { return std::atoi(kMajorVersion); }

int FormatCodecApiVersionInterface::minorVersion() const { return std::atoi(kMinorVersion); }

} // namespace Vell
