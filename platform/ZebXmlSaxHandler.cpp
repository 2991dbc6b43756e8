// What an XML parse tells its handlers.
#include "platform/ZebXmlSaxHandler.h"

#include <cwchar>
#include <utility>

// Holds one start tag's attributes as owned strings and gives SAX handlers their default
// callbacks. The getters by index go through item(), which turns a bad index into null, so null
// means no such attribute while an empty value comes back as "". The default callbacks ignore
// their events, and XmlStartElement returns null, which leaves the current handler in charge; a
// derived handler overrides just the events it needs.
void ZebXmlAttributes::Add(std::wstring ns, std::wstring localName, std::wstring qName, std::wstring value)
{
    m_items.push_back(Item{std::move(ns), std::move(localName), std::move(qName), std::move(value)});
}

const ZebXmlAttributes::Item* ZebXmlAttributes::item(int index) const
{
    // Checked before the cast, since -1 would turn into a huge std::size_t.
    if (index < 0 || index >= GetCount())
        return nullptr;
    return &m_items[static_cast<std::size_t>(index)];
}

const wchar_t* ZebXmlAttributes::GetNamespace(int index) const
{
    const Item* it = item(index);
    return it != nullptr ? it->ns.c_str() : nullptr;
}

const wchar_t* ZebXmlAttributes::GetLocalName(int index) const
{
    const Item* it = item(index);
    return it != nullptr ? it->localName.c_str() : nullptr;
}

const wchar_t* ZebXmlAttributes::GetQName(int index) const
{
    const Item* it = item(index);
    return it != nullptr ? it->qName.c_str() : nullptr;
}

const wchar_t* ZebXmlAttributes::GetValue(int index) const
{
    const Item* it = item(index);
    return it != nullptr ? it->value.c_str() : nullptr;
}

const wchar_t* ZebXmlAttributes::GetValue(const wchar_t* qName) const
{
    if (qName == nullptr)
        return nullptr;
    // Compares the name as written, prefix included, so "x:id" is not found as "id". The first
    // match wins.
    for (const Item& it : m_items)
        if (it.qName == qName)
            return it.value.c_str();
    return nullptr;
}

ZebXmlSaxHandler::~ZebXmlSaxHandler() = default;

void ZebXmlSaxHandler::XmlStartDocument(ZebContext*) {}

void ZebXmlSaxHandler::XmlEndDocument(ZebContext*) {}

ZebXmlSaxHandler* ZebXmlSaxHandler::XmlStartElement(ZebContext*, const wchar_t*, const wchar_t*, const wchar_t*,
                                                    const ZebXmlAttributes*)
{
    return nullptr;
}

bool ZebXmlSaxHandler::XmlEndElement(ZebContext*, const wchar_t*, const wchar_t*, const wchar_t*) { return false; }

void ZebXmlSaxHandler::XmlCharacters(ZebContext*, const wchar_t*, int) {}

ZebXmlFlags* ZebXmlFlags::Create(unsigned long bits) { return new ZebXmlFlags(bits); }

ZebXmlFlags::~ZebXmlFlags() = default;
