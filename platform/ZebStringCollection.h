// A counted list of platform strings.
#ifndef ZEB_PLATFORM_ZEBSTRINGCOLLECTION_H
#define ZEB_PLATFORM_ZEBSTRINGCOLLECTION_H

#include "platform/ZebDisposable.h"
#include "platform/ZebStringP.h"

#include <vector>

class ZebStringCollection : public ZebDisposable {
public:
    static ZebStringCollection* Create();
    // The pieces of text between any of the delimiter characters, in order. An empty text gives
    // an empty list; otherwise empty pieces are kept unless skipEmpty is set.
    static ZebStringCollection* Create(const ZebStringP& text, const ZebStringP& delimiters, bool skipEmpty);

    void Add(const ZebStringP& text);
    // Raises message 12 for an index out of range.
    ZebStringP GetString(int index) const;
    // Appends copies of the other list's strings; the list may be this one.
    void Append(const ZebStringCollection* other);
    // The strings joined, the delimiter between each two.
    ZebStringP ToString(const ZebStringP& delimiter) const;
    int GetCount() const { return static_cast<int>(m_strings.size()); }
    void RemoveAll() { m_strings.clear(); }

private:
    ZebStringCollection() = default;
    ~ZebStringCollection() override;

    std::vector<ZebStringP> m_strings;
};

#endif
