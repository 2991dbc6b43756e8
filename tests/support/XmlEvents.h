// Records what the platform's XML reader reports as lines of text, and writes recorded events
// back through the platform's writer; shared by the XML tests and the XML fuzz target.
#ifndef VELL_TESTS_XMLEVENTS_H
#define VELL_TESTS_XMLEVENTS_H

#include "platform/ZebIoFileStream.h"
#include "platform/ZebPtr.h"
#include "platform/ZebStringP.h"
#include "platform/ZebXmlNames.h"
#include "platform/ZebXmlReader.h"
#include "platform/ZebXmlSaxHandler.h"
#include "platform/ZebXmlWriter.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace XmlEvents {

struct Attribute {
    std::wstring ns;
    std::wstring local;
    std::wstring qName;
    std::wstring value;
};

struct Event {
    char kind;  // 'S' start, 'T' text, 'E' end
    std::wstring ns;
    std::wstring local;
    std::wstring qName;
    std::wstring text;
    std::vector<Attribute> attributes;
};

using Log = std::vector<Event>;

// Appends every event to one log, runs of text merged. A delegating recorder hands the content of
// each element to a new recorder on the same log, so the log also shows that the reader routes
// events through the handlers it is given.
class Recorder : public ZebXmlSaxHandler, public ZebDisposable {
public:
    static Recorder* Create(Log& log, bool delegating) { return new Recorder(log, delegating); }

    ZebXmlSaxHandler* XmlStartElement(ZebContext*, const wchar_t* ns, const wchar_t* local, const wchar_t* qName,
                                      const ZebXmlAttributes* attributes) override
    {
        Event event{'S', ns, local, qName, std::wstring(), {}};
        for (int i = 0; i < attributes->GetCount(); ++i)
            event.attributes.push_back(Attribute{attributes->GetNamespace(i), attributes->GetLocalName(i),
                                                 attributes->GetQName(i), attributes->GetValue(i)});
        m_log.push_back(event);
        if (!m_delegating)
            return nullptr;
        m_last = Create(m_log, true);
        return m_last.Get();
    }

    bool XmlEndElement(ZebContext*, const wchar_t* ns, const wchar_t* local, const wchar_t* qName) override
    {
        m_log.push_back(Event{'E', ns, local, qName, std::wstring(), {}});
        return false;
    }

    void XmlCharacters(ZebContext*, const wchar_t* text, int length) override
    {
        if (m_log.empty() || m_log.back().kind != 'T')
            m_log.push_back(Event{'T', {}, {}, {}, std::wstring(), {}});
        m_log.back().text.append(text, static_cast<std::size_t>(length));
    }

private:
    Recorder(Log& log, bool delegating) : m_log(log), m_delegating(delegating) {}
    ~Recorder() override = default;

    Log& m_log;
    bool m_delegating;
    ZebPtr<Recorder> m_last;
};

inline std::string escape(const std::wstring& text)
{
    std::string out;
    for (char c : ZebStringP(text).GetNarrow()) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

inline std::string tag(const std::wstring& ns, const std::wstring& local)
{
    std::string name = ZebStringP(local).GetNarrow();
    return ns.empty() ? name : "{" + ZebStringP(ns).GetNarrow() + "}" + name;
}

// The log as the fixture script writes a tree python read: "S tag", "A tag=value" sorted by
// namespace and local name, "T text", "E tag"; prefixes are not shown.
inline std::vector<std::string> Lines(const Log& log)
{
    std::vector<std::string> lines;
    for (const Event& event : log) {
        if (event.kind == 'T') {
            lines.push_back("T " + escape(event.text));
            continue;
        }
        lines.push_back(std::string(1, event.kind) + " " + tag(event.ns, event.local));
        std::vector<Attribute> sorted(event.attributes);
        std::sort(sorted.begin(), sorted.end(), [](const Attribute& a, const Attribute& b) {
            return std::tie(a.ns, a.local) < std::tie(b.ns, b.local);
        });
        for (const Attribute& attribute : sorted)
            lines.push_back("A " + tag(attribute.ns, attribute.local) + "=" + escape(attribute.value));
    }
    return lines;
}

// Parses the bytes as one document; throws what the reader throws.
inline Log Parse(const std::string& bytes, bool delegating = false)
{
    Log log;
    ZebPtr<ZebIoMemoryStream> stream(ZebIoMemoryStream::Create(bytes.data(), bytes.size()));
    ZebPtr<ZebXmlReader> reader(ZebXmlReader::Create(stream));
    ZebPtr<Recorder> recorder(Recorder::Create(log, delegating));
    reader->Parse(recorder, nullptr);
    return log;
}

// Writes the events as a document of the same tree. The prefixes are the writer's own: an
// element's namespace becomes the default one where it changes, attribute namespaces get
// prefixes declared on their element.
inline std::string Write(const Log& log)
{
    ZebPtr<ZebIoMemoryStream> stream(ZebIoMemoryStream::Create());
    ZebPtr<ZebXmlWriter> writer(ZebXmlWriter::Create(stream));
    std::vector<std::wstring> defaults{std::wstring()};
    for (const Event& event : log) {
        if (event.kind == 'T') {
            writer->WriteCharacters(event.text.c_str());
        } else if (event.kind == 'E') {
            writer->WriteEndElement();
            defaults.pop_back();
        } else {
            // The xml namespace keeps its own prefix and is never the default one.
            bool xmlElement = event.ns == ZebXmlNamespaceXml;
            writer->WriteStartElement((xmlElement ? L"xml:" + event.local : event.local).c_str());
            std::wstring defaultNs = xmlElement ? defaults.back() : event.ns;
            if (defaultNs != defaults.back())
                writer->WriteAttribute(L"xmlns", defaultNs.c_str());
            defaults.push_back(defaultNs);
            std::vector<std::wstring> declared;
            for (const Attribute& attribute : event.attributes) {
                std::wstring name = attribute.local;
                if (attribute.ns == ZebXmlNamespaceXml) {
                    name = L"xml:" + name;
                } else if (!attribute.ns.empty()) {
                    auto at = std::find(declared.begin(), declared.end(), attribute.ns);
                    std::wstring prefix = L"p" + std::to_wstring(at - declared.begin());
                    if (at == declared.end()) {
                        declared.push_back(attribute.ns);
                        writer->WriteAttribute((L"xmlns:" + prefix).c_str(), attribute.ns.c_str());
                    }
                    name = prefix + L":" + name;
                }
                writer->WriteAttribute(name.c_str(), attribute.value.c_str());
            }
        }
    }
    writer->WriteEndDocument();
    return stream->GetBytes();
}

} // namespace XmlEvents

#endif
