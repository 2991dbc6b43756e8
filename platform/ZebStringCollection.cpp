// A counted list of platform strings.
#include "platform/ZebStringCollection.h"

#include "platform/ZebException.h"

// A list of strings that can be filled by splitting a text and turned back into text by joining.
// The Create functions hand the caller a new object, and the list keeps its own string values.
// GetString and Append refuse bad arguments by throwing before they touch the vector.
ZebStringCollection::~ZebStringCollection() = default;

ZebStringCollection* ZebStringCollection::Create() { return new ZebStringCollection(); }

ZebStringCollection* ZebStringCollection::Create(const ZebStringP& text, const ZebStringP& delimiters, bool skipEmpty)
{
    ZebStringCollection* list = new ZebStringCollection();
    const std::wstring& whole = text.GetStd();
    if (whole.empty())
        return list;
    const std::wstring& stops = delimiters.GetStd();
    std::size_t start = 0;
    for (;;) {
        // Each delimiter character splits by itself. Without delimiters the whole text is one
        // piece.
        std::size_t end = stops.empty() ? std::wstring::npos : whole.find_first_of(stops, start);
        std::size_t stop = end == std::wstring::npos ? whole.size() : end;
        if (stop > start || !skipEmpty)
            list->m_strings.emplace_back(whole.substr(start, stop - start));
        if (end == std::wstring::npos)
            break;
        // May equal the text's length after a trailing delimiter, giving one last empty piece:
        // "a," split at "," gives "a" and "" unless skipEmpty is set.
        start = end + 1;
    }
    return list;
}

void ZebStringCollection::Add(const ZebStringP& text) { m_strings.push_back(text); }

ZebStringP ZebStringCollection::GetString(int index) const
{
    if (index < 0 || index >= GetCount())
        ZebException::ThrowInvalidInput(L"ZebStringCollection::GetString", L"index");
    return m_strings[static_cast<std::size_t>(index)];
}

void ZebStringCollection::Append(const ZebStringCollection* other)
{
    if (other == nullptr)
        ZebException::ThrowInvalidInput(L"ZebStringCollection::Append", L"list");
    // Copied first because other may be this list, and a vector must not insert a range of its own
    // elements.
    std::vector<ZebStringP> copies(other->m_strings);
    m_strings.insert(m_strings.end(), copies.begin(), copies.end());
}

ZebStringP ZebStringCollection::ToString(const ZebStringP& delimiter) const
{
    ZebStringP joined;
    for (std::size_t i = 0; i < m_strings.size(); ++i) {
        if (i > 0)
            joined += delimiter;
        joined += m_strings[i];
    }
    return joined;
}
