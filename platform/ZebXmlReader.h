// The platform's XML reader: parses a UTF-8 document from a stream into handler events.
#ifndef ZEB_PLATFORM_ZEBXMLREADER_H
#define ZEB_PLATFORM_ZEBXMLREADER_H

#include "platform/ZebDisposable.h"
#include "platform/ZebIoFileStream.h"
#include "platform/ZebPtr.h"

class ZebContext;
class ZebXmlSaxHandler;

// Reads namespaces, attributes, the five predefined entities and character references, comments,
// CDATA sections, processing instructions (skipped) and the declaration (UTF-8 or US-ASCII).
// No document type is read and no other entity exists, so nothing expands. A document that is
// not well-formed, truncated or nested deeper than 10000 elements raises message 530 with its
// line, column and reason; the parse never recurses.
class ZebXmlReader : public ZebDisposable {
public:
    // Keeps a reference to the stream; null raises message 12.
    static ZebXmlReader* Create(ZebIoStream* stream);

    // Reads the rest of the stream as one document, sending its events to the handler (see
    // ZebXmlSaxHandler); the context goes with every event (a new one when null). What a handler
    // throws passes out unchanged.
    void Parse(ZebXmlSaxHandler* handler, ZebContext* context);

private:
    explicit ZebXmlReader(ZebIoStream* stream);
    ~ZebXmlReader() override;

    ZebPtr<ZebIoStream> m_stream;
};

#endif
