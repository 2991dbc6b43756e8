// An object that writes itself as an XML document through the platform's writer.
#ifndef ZEB_PLATFORM_ZEBXMLSERIALIZABLE_H
#define ZEB_PLATFORM_ZEBXMLSERIALIZABLE_H

#include "platform/ZebDisposable.h"
#include "platform/ZebStringP.h"
#include "platform/ZebXmlSaxHandler.h"
#include "platform/ZebXmlWriter.h"

class ZebXmlSerializable : public virtual ZebIDisposable {
public:
    // Makes the whole document with _writeXml first and only then creates or replaces the file,
    // so a document that fails to be made leaves the file as it was. Null flags give empty ones.
    virtual void WriteXml(const ZebStringP& path, ZebXmlFlags* flags);
    // Writes the object's elements into a writer of the caller's.
    virtual void WriteXml(ZebXmlWriter* writer, ZebXmlFlags* flags);
    // The object's own elements.
    virtual void _writeXml(ZebXmlWriter* writer, ZebXmlFlags* flags) = 0;

protected:
    ~ZebXmlSerializable() override;
};

#endif
