// Texts of the internal codecs' string-resource identifiers.
#ifndef VELL_INTERNALFORMATS_INTERNALFORMATSRESOURCEFINDER_H
#define VELL_INTERNALFORMATS_INTERNALFORMATSRESOURCEFINDER_H

#include "Vell/StringBuffer.h"

// The DEM, ECW, JPEG 2000 and MrSID codecs have no string table: every identifier's text is
// empty. Kept apart from VellResourceFinder, whose texts are the identifiers' digits.
class InternalFormatsResourceFinder {
public:
    // Sets `text` to the empty single-byte string (its terminating zero alone); always true.
    static bool formatLoadString(unsigned int id, Vell::StringBuffer& text);
    static void setResourceFilePath(char const* path);
};

#endif
