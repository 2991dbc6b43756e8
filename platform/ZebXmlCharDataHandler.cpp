// A handler that collects the text of the element it is put in charge of.
#include "platform/ZebXmlCharDataHandler.h"

ZebXmlCharDataHandler* ZebXmlCharDataHandler::Create() { return new ZebXmlCharDataHandler(); }

ZebXmlCharDataHandler::~ZebXmlCharDataHandler() = default;

void ZebXmlCharDataHandler::XmlCharacters(ZebContext*, const wchar_t* text, int length)
{
    m_text += ZebStringP(text, length);
}
