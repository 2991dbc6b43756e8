// The platform's exception and its message catalogue.
#include "platform/ZebException.h"

#include "platform/ZebPtr.h"

#include <utility>

namespace {

// Readable texts for the numbers whose default texts are only names. Numbers whose default
// text carries the meaning (such as 467) have no entry.
const wchar_t* catalogueText(int number)
{
    // Null is the answer for a number without an entry and sends ZebMessage to its default text.
    switch (number) {
    case 12: return L"Invalid input to %1$ls (%2$ls).";
    case 426: return L"Out of memory, or a text could not be converted.";
    case 443: return L"The file '%1$ls' could not be opened (%2$ls).";
    case 485: return L"A required pointer is null.";
    case 516: return L"The file '%1$ls' was not found.";
    case 517: return L"The path '%1$ls' was not found.";
    case 518: return L"Too many open files to open '%1$ls'.";
    case 519: return L"Access to file '%1$ls' was denied.";
    case 520: return L"Input or output failed on file '%1$ls' (%2$ls): %3$ls";
    case 521: return L"The file '%1$ls' is read-only.";
    default: return nullptr;
    }
}

} // namespace

ZebMessage::ZebMessage(int number, const wchar_t* defaultText, std::vector<ZebFormatArg> args)
    : m_number(number), m_args(std::move(args))
{
    // The catalogue wins over the caller's text: number 12 uses the entry above whatever
    // defaultText says, while 467 finds none and formats defaultText.
    const wchar_t* text = catalogueText(number);
    // Formats from m_args, since args was moved from in the initialiser list.
    m_text = ZebStringP(ZebFormat(text != nullptr ? text : defaultText, m_args));
}

ZebException::ZebException(int number, const ZebStringP& text, std::vector<ZebFormatArg> args)
    : m_number(number), m_text(text), m_args(std::move(args))
{
}

ZebException::~ZebException() = default;

ZebException* ZebException::Create(const ZebMessage& message)
{
    return new ZebException(message.GetNumber(), message.GetText(), message.GetArguments());
}

// Number 0 and no arguments, so GetArgument gives an empty ZebStringP for every index.
ZebException* ZebException::Create(const ZebStringP& text) { return new ZebException(0, text, {}); }

ZebStringP ZebException::GetArgument(int index) const
{
    // The range test precedes the cast below, which would turn a negative index into a huge one.
    if (index < 0 || index >= GetArgumentCount())
        return ZebStringP();
    return ZebStringP(m_args[static_cast<std::size_t>(index)].ToText());
}

void ZebException::ThrowInvalidInput(const wchar_t* operation, const wchar_t* argument)
{
    // Throws the pointer that Create returns, so a handler must catch ZebException* and not a
    // reference; unwinding does not destroy the object it points to.
    throw Create(NLSGetMessage(12, L"ZEB_1_INVALID_INPUT_ON_CLASS_FUNCTION", operation, argument));
}

void ZebPtrNullAccess() { ZebException::ThrowInvalidInput(L"ZebPtr::operator->", L"p"); }
