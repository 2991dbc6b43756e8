// The platform's exception: a numbered message with its arguments, thrown as a pointer.
#ifndef ZEB_PLATFORM_ZEBEXCEPTION_H
#define ZEB_PLATFORM_ZEBEXCEPTION_H

#include "platform/ZebDisposable.h"
#include "platform/ZebStringP.h"

#include <vector>

// A numbered message with its arguments filled in. It converts to its text; an exception made
// from it keeps the number and the arguments as well.
class ZebMessage {
public:
    ZebMessage(int number, const wchar_t* defaultText, std::vector<ZebFormatArg> args);

    int GetNumber() const { return m_number; }
    const ZebStringP& GetText() const { return m_text; }
    const std::vector<ZebFormatArg>& GetArguments() const { return m_args; }
    operator const ZebStringP&() const { return m_text; }

private:
    int m_number;
    std::vector<ZebFormatArg> m_args;
    ZebStringP m_text;
};

// Thrown as a pointer; the catcher owns one reference and gives it up with Release.
class ZebException : public ZebDisposable {
public:
    // The catalogue's text for the number, or the default text when the catalogue has none,
    // filled with the arguments as ZebFormat does ("%1$ls", "%2$d", ...).
    template <class... Args>
    static ZebMessage NLSGetMessage(int number, const wchar_t* defaultText, const Args&... args)
    {
        return ZebMessage(number, defaultText, std::vector<ZebFormatArg>{ZebFormatArg(args)...});
    }

    // From a numbered message: keeps its number and arguments.
    static ZebException* Create(const ZebMessage& message);
    // From a plain text: number 0 and no arguments.
    static ZebException* Create(const ZebStringP& text);

    // Throws message 12 ("ZEB_1_INVALID_INPUT_ON_CLASS_FUNCTION") naming the operation and the
    // argument that was refused.
    [[noreturn]] static void ThrowInvalidInput(const wchar_t* operation, const wchar_t* argument);

    const ZebStringP& GetMessage() const { return m_text; }
    int GetNumber() const { return m_number; }
    int GetArgumentCount() const { return static_cast<int>(m_args.size()); }
    // An argument as text ("%d" for numbers); empty for an index out of range.
    ZebStringP GetArgument(int index) const;

private:
    ZebException(int number, const ZebStringP& text, std::vector<ZebFormatArg> args);
    ~ZebException() override;

    int m_number;
    ZebStringP m_text;
    std::vector<ZebFormatArg> m_args;
};

#endif
