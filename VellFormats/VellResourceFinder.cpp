// Decimal texts of string-resource identifiers.
#include "VellFormats/VellResourceFinder.h"

#include <cstdio>

bool VellResourceFinder::formatLoadString(unsigned int id, Vell::StringBuffer& text)
{
    char digits[256] = {};
    // Unsigned, so that identifiers above the int range are not shown negative.
    int const length = std::snprintf(digits, sizeof digits, "%u", id);
    text.set(length + 1, reinterpret_cast<unsigned char const*>(digits), Vell::StringBuffer::kMultiByte);
    return true;
}

void VellResourceFinder::setResourceFilePath(char const*) {}
