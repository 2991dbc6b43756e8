// Characters, names and namespace scopes of XML, shared by the platform's reader and writer.
#ifndef ZEB_PLATFORM_ZEBXMLNAMES_H
#define ZEB_PLATFORM_ZEBXMLNAMES_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The namespace names bound to the prefixes "xml" and "xmlns".
extern const wchar_t* const ZebXmlNamespaceXml;
extern const wchar_t* const ZebXmlNamespaceXmlns;

// Characters a document may hold at all, and those that start and continue names.
bool ZebXmlIsChar(char32_t c);
bool ZebXmlIsNameStart(char32_t c);
bool ZebXmlIsNameChar(char32_t c);
bool ZebXmlIsSpace(char32_t c);
bool ZebXmlIsName(const std::wstring& name);
// Why a character cannot be in a document ("the character U+0001 is not allowed").
std::wstring ZebXmlCharacterRefused(char32_t c);

// The prefixes in force at one point of a document: declarations of an element are undone when
// the scope is restored to the mark taken before them.
class ZebXmlNamespaceScope {
public:
    ZebXmlNamespaceScope();

    std::size_t Mark() const { return m_declared.size(); }
    void Restore(std::size_t mark);
    void Declare(const std::wstring& prefix, const std::wstring& uri);
    // The namespace bound to the prefix ("" for the default one), or null when unbound.
    const std::wstring* Lookup(const std::wstring& prefix) const;

private:
    std::unordered_map<std::wstring, std::vector<std::wstring>> m_bound;
    std::vector<std::wstring> m_declared;
};

struct ZebXmlExpandedName {
    std::wstring ns;
    std::wstring local;
};

// Declares the namespaces a start tag's "xmlns" attributes bind, then resolves the element's
// name and each attribute's (namespace declarations get the "xmlns" namespace). Returns why the
// tag is not namespace-well-formed (duplicate attributes included), or an empty text.
std::wstring ZebXmlResolveStartTag(ZebXmlNamespaceScope& scope, const std::wstring& qName,
                                   const std::vector<std::pair<std::wstring, std::wstring>>& attributes,
                                   ZebXmlExpandedName& element, std::vector<ZebXmlExpandedName>& attributeNames);

#endif
