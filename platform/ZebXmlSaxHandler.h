// What an XML parse tells its handlers: elements with their attributes, and text.
#ifndef ZEB_PLATFORM_ZEBXMLSAXHANDLER_H
#define ZEB_PLATFORM_ZEBXMLSAXHANDLER_H

#include "platform/ZebDisposable.h"

#include <string>
#include <vector>

class ZebContext;

// The attributes of one start tag, namespace declarations left out. Names and values stay valid
// during the XmlStartElement call that receives them.
class ZebXmlAttributes {
public:
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Null for an index out of range.
    const wchar_t* GetNamespace(int index) const;
    const wchar_t* GetLocalName(int index) const;
    const wchar_t* GetQName(int index) const;
    const wchar_t* GetValue(int index) const;
    // The value of the attribute of that qualified name, or null.
    const wchar_t* GetValue(const wchar_t* qName) const;

    void Clear() { m_items.clear(); }
    void Add(std::wstring ns, std::wstring localName, std::wstring qName, std::wstring value);

private:
    struct Item {
        std::wstring ns;
        std::wstring localName;
        std::wstring qName;
        std::wstring value;
    };
    const Item* item(int index) const;

    std::vector<Item> m_items;
};

// Receives a document's events. The handler in charge of an element's content gets its child
// elements and its text; a handler returned by XmlStartElement takes charge of that element's
// content until its end tag (the reader holds a reference meanwhile), a null one leaves the
// current handler in charge. The end tag goes to the handler that got the start tag. Names are
// the namespace name ("" for none), the local name and the name as written.
class ZebXmlSaxHandler : public virtual ZebIDisposable {
public:
    virtual void XmlStartDocument(ZebContext* context);
    virtual void XmlEndDocument(ZebContext* context);
    virtual ZebXmlSaxHandler* XmlStartElement(ZebContext* context, const wchar_t* namespaceUri, const wchar_t* localName,
                                              const wchar_t* qName, const ZebXmlAttributes* attributes);
    // The result is the handler's own; the reader does not use it.
    virtual bool XmlEndElement(ZebContext* context, const wchar_t* namespaceUri, const wchar_t* localName,
                               const wchar_t* qName);
    // A piece of text; one run of text may come in several pieces.
    virtual void XmlCharacters(ZebContext* context, const wchar_t* text, int length);

protected:
    ~ZebXmlSaxHandler() override;
};

// Options handed through a read or a write to the object's own operations; the platform itself
// gives the bits no meaning.
class ZebXmlFlags : public ZebDisposable {
public:
    static ZebXmlFlags* Create(unsigned long bits = 0);
    unsigned long GetBits() const { return m_bits; }

private:
    explicit ZebXmlFlags(unsigned long bits) : m_bits(bits) {}
    ~ZebXmlFlags() override;

    unsigned long m_bits;
};

#endif
