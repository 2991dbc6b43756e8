// The message formatter of the coordinate-system descriptions.
#ifndef VELLFORMATS_CORRELATION_FORMATSTRING_H
#define VELLFORMATS_CORRELATION_FORMATSTRING_H

#include "Vell/StringBuffer.h"

// Formats with numbered placeholders ("%1!s!"). This platform has no message formatter, so
// every operation declines: it stores nothing, substitutes nothing and answers false, and a
// caller's output stays as it was.
class FormatString {
public:
    static const unsigned int mcnInternalBufferSize = 128;

    FormatString();
    FormatString(FormatString const&) = delete;
    FormatString& operator=(FormatString const&) = delete;
    virtual ~FormatString();

    bool setFormat(Vell::StringBuffer const& format);
    bool substituteVariable(unsigned int index, int value);
    bool substituteVariable(unsigned int index, unsigned int value);
    bool substituteVariable(unsigned int index, double value);
    bool substituteVariable(unsigned int index, char value);
    bool substituteVariable(unsigned int index, char const* value);
    bool substituteVariable(unsigned int index, Vell::StringBuffer const& value);
    bool getString(Vell::StringBuffer& text) const;
    bool getFormat(unsigned int index, char* out, unsigned int bytes) const;
    bool getParameterString(unsigned int index, char* out, unsigned int bytes) const;
    bool replaceFormatWithVariable(unsigned int index, char const* value);
    bool replaceSubstring(char const* from, char const* to);

private:
    unsigned char* mFormat;
};

#endif
