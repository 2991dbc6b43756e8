// An object that writes itself as an XML document.
#include "platform/ZebXmlSerializable.h"

#include "platform/ZebException.h"
#include "platform/ZebIoFileStream.h"
#include "platform/ZebPtr.h"

// Turns an object's _writeXml output into a document, either in a caller's writer or in a file.
// The path overload builds everything in memory through the writer overload, ends the document,
// and then writes the bytes out in one call.
ZebXmlSerializable::~ZebXmlSerializable() = default;

void ZebXmlSerializable::WriteXml(ZebXmlWriter* writer, ZebXmlFlags* flags)
{
    if (writer == nullptr)
        ZebException::ThrowInvalidInput(L"ZebXmlSerializable::WriteXml", L"writer");
    ZebPtr<ZebXmlFlags> held = flags != nullptr ? ZebPtr<ZebXmlFlags>::Share(flags) : ZebPtr<ZebXmlFlags>(ZebXmlFlags::Create());
    _writeXml(writer, held);
}

void ZebXmlSerializable::WriteXml(const ZebStringP& path, ZebXmlFlags* flags)
{
    ZebPtr<ZebIoMemoryStream> document(ZebIoMemoryStream::Create());
    {
        ZebPtr<ZebXmlWriter> writer(ZebXmlWriter::Create(document));
        WriteXml(writer, flags);
        // Hands over what the writer still buffers; without it the end of the document would be
        // missing from the memory stream.
        writer->WriteEndDocument();
    }
    ZebPtr<ZebIoFileStream> file(ZebIoFileStream::Create(path, L"w"));
    file->Write(document->GetBytes().data(), document->GetBytes().size());
    file->Close();
}
