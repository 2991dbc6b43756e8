// Texts of the built-in codecs' string-resource identifiers.
#ifndef VELLFORMATS_VELLRESOURCEFINDER_H
#define VELLFORMATS_VELLRESOURCEFINDER_H

#include "Vell/StringBuffer.h"

// This platform has no string table: an identifier's text is its decimal rendering, so format
// names, descriptions and property names read as their identifiers ("14100").
class VellResourceFinder {
public:
    // Sets `text` to the digits of `id` and their terminating zero, in the system multibyte
    // encoding; always true.
    static bool formatLoadString(unsigned int id, Vell::StringBuffer& text);
    // Where a string table would be loaded from; there is none, so the path is not used.
    static void setResourceFilePath(char const* path);
};

#endif
