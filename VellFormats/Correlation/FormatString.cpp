// The inert message formatter of the coordinate-system descriptions.
#include "VellFormats/Correlation/FormatString.h"

// Keeps a message formatter's interface while doing no formatting: each operation answers false
// and leaves its arguments untouched. The one piece of state, the mFormat pointer, starts null and
// is given no storage here, so setFormat's test of it comes out false as well, and the
// destructor's delete[] of null does nothing. Callers therefore need their own text for the false
// case.
FormatString::FormatString() : mFormat(nullptr) {}

FormatString::~FormatString() { delete[] mFormat; }

bool FormatString::setFormat(Vell::StringBuffer const&) { return mFormat != nullptr; }

bool FormatString::substituteVariable(unsigned int, int) { return false; }

bool FormatString::substituteVariable(unsigned int, unsigned int) { return false; }

bool FormatString::substituteVariable(unsigned int, double) { return false; }

bool FormatString::substituteVariable(unsigned int, char) { return false; }

bool FormatString::substituteVariable(unsigned int, char const*) { return false; }

bool FormatString::substituteVariable(unsigned int, Vell::StringBuffer const&) { return false; }

bool FormatString::getString(Vell::StringBuffer&) const { return false; }

bool FormatString::getFormat(unsigned int, char*, unsigned int) const { return false; }

bool FormatString::getParameterString(unsigned int, char*, unsigned int) const { return false; }

bool FormatString::replaceFormatWithVariable(unsigned int, char const*) { return false; }

bool FormatString::replaceSubstring(char const*, char const*) { return false; }
