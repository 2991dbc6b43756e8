// The platform's XML writer: one UTF-8 document onto a stream.
#ifndef ZEB_PLATFORM_ZEBXMLWRITER_H
#define ZEB_PLATFORM_ZEBXMLWRITER_H

#include "platform/ZebDisposable.h"
#include "platform/ZebIoFileStream.h"
#include "platform/ZebPtr.h"
#include "platform/ZebXmlNames.h"

#include <string>
#include <utility>
#include <vector>

// Writes the declaration, then one root element with its content, escaping texts and values so
// that a reader gets them back unchanged. Names must be qualified names whose prefixes are
// declared ("xmlns" attributes count); texts must hold only characters XML allows. A call that
// would make the document malformed raises message 531 with the reason, null arguments message
// 12. Nothing is added between elements, so the document reads back exactly as written.
class ZebXmlWriter : public ZebDisposable {
public:
    // Keeps a reference to the stream; null raises message 12.
    static ZebXmlWriter* Create(ZebIoStream* stream);

    void WriteStartElement(const wchar_t* qName);
    // Belongs to the start element written last; nothing may come between them but attributes.
    void WriteAttribute(const wchar_t* qName, const wchar_t* value);
    void WriteCharacters(const wchar_t* text);
    void WriteEndElement();
    // Checks that the root element was written and ended, and hands all output to the stream.
    void WriteEndDocument();

private:
    explicit ZebXmlWriter(ZebIoStream* stream);
    ~ZebXmlWriter() override;

    struct Open {
        std::wstring qName;
        std::size_t scopeMark;
    };

    [[noreturn]] void fail(const std::wstring& why) const;
    void finishStartTag(bool empty);
    void appendEscaped(const wchar_t* text, bool inAttribute);
    void flush(bool always);

    ZebPtr<ZebIoStream> m_stream;
    std::string m_out;
    std::vector<Open> m_open;
    ZebXmlNamespaceScope m_scope;
    bool m_pending = false;
    std::wstring m_pendingName;
    std::vector<std::pair<std::wstring, std::wstring>> m_pendingAttributes;
    bool m_rootStarted = false;
    bool m_ended = false;
};

#endif
