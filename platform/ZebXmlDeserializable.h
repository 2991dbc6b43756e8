// An object that reads itself from an XML document through its handler operations.
#ifndef ZEB_PLATFORM_ZEBXMLDESERIALIZABLE_H
#define ZEB_PLATFORM_ZEBXMLDESERIALIZABLE_H

#include "platform/ZebContext.h"
#include "platform/ZebPtr.h"
#include "platform/ZebStringP.h"
#include "platform/ZebXmlReader.h"
#include "platform/ZebXmlSaxHandler.h"

class ZebXmlDeserializable : public ZebXmlSaxHandler {
public:
    // Parses the reader's document with this object in charge of the root. The errors handlers
    // record stay in the context (GetSaxContext) until the next read; the result is true when
    // there are none. Malformed documents and what handlers throw pass out as exceptions.
    virtual bool ReadXml(ZebXmlReader* reader, ZebXmlFlags* flags);
    // The same for the file at the path.
    virtual bool ReadXml(const ZebStringP& path, ZebXmlFlags* flags);

    // The flags and the reader of the read under way (null outside one), and the context of the
    // last read.
    virtual ZebXmlFlags* GetDeserializationFlags() const;
    virtual ZebXmlReader* GetXmlReader() const;
    virtual ZebContext* GetSaxContext() const;

protected:
    ZebXmlDeserializable() = default;
    ~ZebXmlDeserializable() override;

private:
    ZebXmlReader* m_reader = nullptr;
    ZebXmlFlags* m_flags = nullptr;
    ZebPtr<ZebContext> m_context;
};

#endif
