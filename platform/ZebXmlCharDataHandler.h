// A handler that collects the text of the element it is put in charge of.
#ifndef ZEB_PLATFORM_ZEBXMLCHARDATAHANDLER_H
#define ZEB_PLATFORM_ZEBXMLCHARDATAHANDLER_H

#include "platform/ZebStringP.h"
#include "platform/ZebXmlSaxHandler.h"

// Collects all text of the content, that of nested elements included.
class ZebXmlCharDataHandler : public ZebXmlSaxHandler, public ZebDisposable {
public:
    static ZebXmlCharDataHandler* Create();

    void XmlCharacters(ZebContext* context, const wchar_t* text, int length) override;
    const ZebStringP& GetText() const { return m_text; }

private:
    ZebXmlCharDataHandler() = default;
    ~ZebXmlCharDataHandler() override;

    ZebStringP m_text;
};

#endif
