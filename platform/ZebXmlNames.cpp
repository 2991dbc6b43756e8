// Characters, names and namespace scopes of XML.
#include "platform/ZebXmlNames.h"

#include <cwchar>
#include <set>

// Sorts characters into the classes XML uses, checks names, and resolves prefixes to namespaces.
// The scope keeps a stack of bindings per prefix and a list of declared prefixes in order, so
// going back to a mark undoes just the inner ones. Resolving a start tag writes to that scope, so
// the caller takes its mark first and restores it when the element ends. Refusals come back as
// message texts, and an empty text means success.
const wchar_t* const ZebXmlNamespaceXml = L"http://www.w3.org/XML/1998/namespace";
const wchar_t* const ZebXmlNamespaceXmlns = L"http://www.w3.org/2000/xmlns/";

bool ZebXmlIsChar(char32_t c)
{
    // An end marker of -1, cast to char32_t, becomes 0xFFFFFFFF and falls outside all ranges here,
    // as it does in the name tests below.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool ZebXmlIsNameStart(char32_t c)
{
    // The colon passes as a name character; splitQName is what limits its place and number.
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool ZebXmlIsNameChar(char32_t c)
{
    return ZebXmlIsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool ZebXmlIsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ZebXmlIsName(const std::wstring& name)
{
    if (name.empty() || !ZebXmlIsNameStart(static_cast<char32_t>(name[0])))
        return false;
    for (wchar_t c : name)
        if (!ZebXmlIsNameChar(static_cast<char32_t>(c)))
            return false;
    return true;
}

std::wstring ZebXmlCharacterRefused(char32_t c)
{
    wchar_t code[16];
    // At least four digits: 1 gives 0001 and 0x1F600 gives 1F600. A 32-bit value needs eight at
    // most, so 16 places suffice.
    std::swprintf(code, 16, L"%04X", static_cast<unsigned>(c));
    return std::wstring(L"the character U+") + code + L" is not allowed";
}

// Bound without an entry in m_declared, so no Restore can remove it.
ZebXmlNamespaceScope::ZebXmlNamespaceScope() { m_bound[L"xml"].push_back(ZebXmlNamespaceXml); }

void ZebXmlNamespaceScope::Restore(std::size_t mark)
{
    while (m_declared.size() > mark) {
        // Each entry of m_declared has its value in m_bound, so the search succeeds. Emptied
        // stacks are erased because Lookup takes back() without a test.
        auto found = m_bound.find(m_declared.back());
        found->second.pop_back();
        if (found->second.empty())
            m_bound.erase(found);
        m_declared.pop_back();
    }
}

void ZebXmlNamespaceScope::Declare(const std::wstring& prefix, const std::wstring& uri)
{
    m_bound[prefix].push_back(uri);
    m_declared.push_back(prefix);
}

const std::wstring* ZebXmlNamespaceScope::Lookup(const std::wstring& prefix) const
{
    auto found = m_bound.find(prefix);
    if (found == m_bound.end())
        return nullptr;
    // Points into the stack, so it holds only until the next Declare or Restore.
    return &found->second.back();
}

namespace {

// Splits a qualified name into prefix and local part; false unless it is a name with at most one
// colon, neither first nor last.
bool splitQName(const std::wstring& qName, std::wstring& prefix, std::wstring& local)
{
    if (!ZebXmlIsName(qName))
        return false;
    std::size_t colon = qName.find(L':');
    if (colon == std::wstring::npos) {
        prefix.clear();
        local = qName;
        return true;
    }
    // "a:b" splits into "a" and "b", while ":a", "a:" and "a:b:c" are refused.
    if (colon == 0 || colon + 1 == qName.size() || qName.find(L':', colon + 1) != std::wstring::npos)
        return false;
    prefix = qName.substr(0, colon);
    local = qName.substr(colon + 1);
    // "a:1b" is a name as a whole, but its local part starts with a digit and is refused here.
    return ZebXmlIsNameStart(static_cast<char32_t>(local[0]));
}

std::wstring declare(ZebXmlNamespaceScope& scope, const std::wstring& prefix, const std::wstring& uri)
{
    bool xmlUri = uri == ZebXmlNamespaceXml;
    if (prefix == L"xmlns")
        return L"the prefix 'xmlns' cannot be declared";
    if (uri == ZebXmlNamespaceXmlns)
        return L"the namespace of 'xmlns' cannot be bound";
    if ((prefix == L"xml") != xmlUri)
        return L"the prefix 'xml' and its namespace belong only to each other";
    // Only the default namespace may be bound to an empty text, which hides an outer default.
    if (!prefix.empty() && uri.empty())
        return L"the prefix '" + prefix + L"' cannot be bound to an empty namespace";
    scope.Declare(prefix, uri);
    return std::wstring();
}

} // namespace

std::wstring ZebXmlResolveStartTag(ZebXmlNamespaceScope& scope, const std::wstring& qName,
                                   const std::vector<std::pair<std::wstring, std::wstring>>& attributes,
                                   ZebXmlExpandedName& element, std::vector<ZebXmlExpandedName>& attributeNames)
{
    std::vector<std::wstring> prefixes(attributes.size());
    attributeNames.assign(attributes.size(), ZebXmlExpandedName());
    std::set<std::wstring> seen;
    // All declarations are made before names are resolved, since p:a may stand ahead of xmlns:p in
    // the same tag. On a refusal the ones already made stay in the scope.
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const std::wstring& name = attributes[i].first;
        if (!seen.insert(name).second)
            return L"the attribute '" + name + L"' appears twice";
        if (!splitQName(name, prefixes[i], attributeNames[i].local))
            return L"'" + name + L"' is not a qualified name";
        std::wstring error;
        if (name == L"xmlns")
            error = declare(scope, std::wstring(), attributes[i].second);
        else if (prefixes[i] == L"xmlns")
            error = declare(scope, attributeNames[i].local, attributes[i].second);
        if (!error.empty())
            return error;
    }

    std::wstring prefix;
    if (!splitQName(qName, prefix, element.local))
        return L"'" + qName + L"' is not a qualified name";
    if (prefix == L"xmlns")
        return L"the element '" + qName + L"' has the prefix 'xmlns'";
    const std::wstring* uri = scope.Lookup(prefix);
    if (uri == nullptr && !prefix.empty())
        return L"the prefix of '" + qName + L"' is not declared";
    element.ns = uri != nullptr ? *uri : std::wstring();

    std::set<std::pair<std::wstring, std::wstring>> expanded;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        ZebXmlExpandedName& resolved = attributeNames[i];
        if (attributes[i].first == L"xmlns" || prefixes[i] == L"xmlns") {
            resolved.ns = ZebXmlNamespaceXmlns;
            continue;
        }
        // An attribute without a prefix keeps an empty namespace; the default one applies to
        // elements only.
        if (!prefixes[i].empty()) {
            const std::wstring* bound = scope.Lookup(prefixes[i]);
            if (bound == nullptr)
                return L"the prefix of '" + attributes[i].first + L"' is not declared";
            resolved.ns = *bound;
        }
        // Catches a:x and b:x when both prefixes are bound to the same namespace, which the
        // comparison of raw names above lets through.
        if (!expanded.insert({resolved.ns, resolved.local}).second)
            return L"the attribute '" + attributes[i].first + L"' appears twice in its namespace";
    }
    return std::wstring();
}
