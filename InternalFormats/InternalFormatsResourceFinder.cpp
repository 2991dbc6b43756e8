// Texts of the internal codecs' string-resource identifiers: all empty.
#include "InternalFormats/InternalFormatsResourceFinder.h"

bool InternalFormatsResourceFinder::formatLoadString(unsigned int, Vell::StringBuffer& text)
{
    static unsigned char const empty[1] = {0};
    text.set(1, empty, Vell::StringBuffer::kSingleByte);
    return true;
}

void InternalFormatsResourceFinder::setResourceFilePath(char const*) {}
