// An object that reads itself from an XML document.
#include "platform/ZebXmlDeserializable.h"

#include "platform/ZebException.h"
#include "platform/ZebIoFileStream.h"

// Runs one parse with the object itself as the root handler and reports whether the context stayed
// free of errors. The path form opens the file and passes it to the reader form, which does the
// work.
ZebXmlDeserializable::~ZebXmlDeserializable() = default;

bool ZebXmlDeserializable::ReadXml(ZebXmlReader* reader, ZebXmlFlags* flags)
{
    if (reader == nullptr)
        ZebException::ThrowInvalidInput(L"ZebXmlDeserializable::ReadXml", L"reader");
    // The reader and the flags belong to this read only.
    struct Running {
        ZebXmlDeserializable& self;
        // Done in a destructor so that both pointers go back to null when Parse throws as well;
        // m_context is left for the caller.
        ~Running()
        {
            self.m_reader = nullptr;
            self.m_flags = nullptr;
        }
    } running{*this};
    ZebPtr<ZebXmlReader> heldReader = ZebPtr<ZebXmlReader>::Share(reader);
    ZebPtr<ZebXmlFlags> heldFlags = flags != nullptr ? ZebPtr<ZebXmlFlags>::Share(flags) : ZebPtr<ZebXmlFlags>(ZebXmlFlags::Create());
    m_reader = reader;
    m_flags = heldFlags;
    m_context = ZebContext::Create();
    // A second hold on this read's context, so the error count comes from it even if m_context is
    // replaced during the parse.
    ZebPtr<ZebContext> context = m_context;
    reader->Parse(this, context);
    return context->GetErrorCount() == 0;
}

bool ZebXmlDeserializable::ReadXml(const ZebStringP& path, ZebXmlFlags* flags)
{
    ZebPtr<ZebIoFileStream> stream(ZebIoFileStream::Create(path, L"r"));
    ZebPtr<ZebXmlReader> reader(ZebXmlReader::Create(stream));
    return ReadXml(reader, flags);
}

ZebXmlFlags* ZebXmlDeserializable::GetDeserializationFlags() const { return m_flags; }

ZebXmlReader* ZebXmlDeserializable::GetXmlReader() const { return m_reader; }

ZebContext* ZebXmlDeserializable::GetSaxContext() const { return m_context; }
