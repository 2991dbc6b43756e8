// The platform's XML writer.
#include "platform/ZebXmlWriter.h"

#include "platform/ZebException.h"
#include "platform/ZebUtf8.h"

namespace {

// Finished markup collects in m_out and goes to the stream once it reaches this many bytes, so
// small writes do not each cost a stream call.
constexpr std::size_t kFlushBytes = 65536;

} // namespace

// The smart pointer takes over a reference without adding one, so the AddRef here is the one it
// later gives back.
ZebXmlWriter::ZebXmlWriter(ZebIoStream* stream) : m_stream(stream) { stream->AddRef(); }

// Does not flush: output still in m_out is lost unless WriteEndDocument was called before.
ZebXmlWriter::~ZebXmlWriter() = default;

ZebXmlWriter* ZebXmlWriter::Create(ZebIoStream* stream)
{
    if (stream == nullptr)
        ZebException::ThrowInvalidInput(L"ZebXmlWriter::Create", L"stream");
    return new ZebXmlWriter(stream);
}

void ZebXmlWriter::fail(const std::wstring& why) const
{
    throw ZebException::Create(ZebException::NLSGetMessage(531, L"The XML document cannot be written: %1$ls", why));
}

// Appends text as UTF-8, taking each wchar_t as one whole character. Each continue in the switch
// moves on to the next character, so the checks below it see only what was not replaced.
void ZebXmlWriter::appendEscaped(const wchar_t* text, bool inAttribute)
{
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        char32_t c = static_cast<char32_t>(*p);
        switch (c) {
        case '&': m_out += "&amp;"; continue;
        case '<': m_out += "&lt;"; continue;
        // Escaping every ">" also keeps "]]>" out of the text, which XML forbids there.
        case '>': m_out += "&gt;"; continue;
        // A reader turns a bare carriage return into a line feed, so it must go out as a reference
        // to survive.
        case '\r': m_out += "&#13;"; continue;
        default: break;
        }
        // Values stand in double quotes, and a reader turns a literal tab or line feed in an
        // attribute into a space; in element text all three may stay as they are.
        if (inAttribute && (c == '"' || c == '\t' || c == '\n')) {
            m_out += c == '"' ? "&quot;" : c == '\t' ? "&#9;" : "&#10;";
            continue;
        }
        if (!ZebXmlIsChar(c))
            fail(ZebXmlCharacterRefused(c));
        ZebUtf8Append(m_out, c);
    }
}

// Writes the start tag held back since WriteStartElement. It has to wait because a prefix may be
// declared by an attribute that comes after the name. With empty set the element is finished at
// once and is not put on m_open.
void ZebXmlWriter::finishStartTag(bool empty)
{
    // Taken before the tag's own namespace declarations are resolved, so that restoring to it ends
    // their scope with the element.
    std::size_t mark = m_scope.Mark();
    ZebXmlExpandedName element;
    std::vector<ZebXmlExpandedName> attributeNames;
    std::wstring error = ZebXmlResolveStartTag(m_scope, m_pendingName, m_pendingAttributes, element, attributeNames);
    // Names are resolved before anything is appended, so a refused tag leaves no output behind.
    if (!error.empty()) {
        m_scope.Restore(mark);
        fail(error);
    }
    if (!m_rootStarted)
        m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    m_rootStarted = true;
    m_out += '<';
    appendEscaped(m_pendingName.c_str(), false);
    for (const auto& attribute : m_pendingAttributes) {
        m_out += ' ';
        appendEscaped(attribute.first.c_str(), false);
        m_out += "=\"";
        appendEscaped(attribute.second.c_str(), true);
        m_out += '"';
    }
    m_pending = false;
    if (empty) {
        m_out += "/>";
        m_scope.Restore(mark);
    } else {
        m_out += '>';
        m_open.push_back(Open{m_pendingName, mark});
    }
    flush(false);
}

void ZebXmlWriter::WriteStartElement(const wchar_t* qName)
{
    if (qName == nullptr)
        ZebException::ThrowInvalidInput(L"ZebXmlWriter::WriteStartElement", L"qName");
    // The parent's tag must be written first: its name and attributes are about to be overwritten,
    // and the check below relies on m_open and m_rootStarted being up to date.
    if (m_pending)
        finishStartTag(false);
    if (m_open.empty() && m_rootStarted)
        fail(L"a document has only one root element");
    if (!ZebXmlIsName(qName))
        fail(L"'" + std::wstring(qName) + L"' is not an element name");
    m_pending = true;
    m_pendingName = qName;
    m_pendingAttributes.clear();
}

void ZebXmlWriter::WriteAttribute(const wchar_t* qName, const wchar_t* value)
{
    if (qName == nullptr || value == nullptr)
        ZebException::ThrowInvalidInput(L"ZebXmlWriter::WriteAttribute", L"qName/value");
    if (!m_pending)
        fail(L"the attribute '" + std::wstring(qName) + L"' does not follow a start element");
    if (!ZebXmlIsName(qName))
        fail(L"'" + std::wstring(qName) + L"' is not an attribute name");
    m_pendingAttributes.emplace_back(qName, value);
}

void ZebXmlWriter::WriteCharacters(const wchar_t* text)
{
    if (text == nullptr)
        ZebException::ThrowInvalidInput(L"ZebXmlWriter::WriteCharacters", L"text");
    // Even an empty text ends the start tag here, so the element then comes out as "<a></a>" and
    // not as "<a/>".
    if (m_pending)
        finishStartTag(false);
    if (m_open.empty())
        fail(L"text must be inside the root element");
    appendEscaped(text, false);
    flush(false);
}

void ZebXmlWriter::WriteEndElement()
{
    // Nothing followed the start tag, so it is written in the short form "<a/>".
    if (m_pending) {
        finishStartTag(true);
        return;
    }
    if (m_open.empty())
        fail(L"no element is open");
    m_out += "</";
    appendEscaped(m_open.back().qName.c_str(), false);
    m_out += '>';
    // Name and mark are read from the last open element, so it is popped after both are used.
    m_scope.Restore(m_open.back().scopeMark);
    m_open.pop_back();
    flush(false);
}

void ZebXmlWriter::WriteEndDocument()
{
    if (m_pending || !m_open.empty())
        fail(L"the element '" + (m_pending ? m_pendingName : m_open.back().qName) + L"' is not ended");
    if (!m_rootStarted)
        fail(L"the document has no root element");
    // A repeated call adds no second line end.
    if (!m_ended)
        m_out += '\n';
    m_ended = true;
    flush(true);
}

void ZebXmlWriter::flush(bool always)
{
    if (m_out.empty() || (!always && m_out.size() < kFlushBytes))
        return;
    m_stream->Write(m_out.data(), m_out.size());
    m_out.clear();
}
