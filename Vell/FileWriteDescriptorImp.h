#ifndef VELL_FILEWRITEDESCRIPTORIMP_H
#define VELL_FILEWRITEDESCRIPTORIMP_H

// The body of a file write descriptor: the codec's writer and the description of the frame to write.

#include "Vell/FileSpecifier.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/HeapOperators.h"

namespace Vell {

class WriteImageFileFrameInterface;
class WriteImageFileInterface;

// Owns the writer and the frame description (the frame goes first); the codec is not owned.
class FileWriteDescriptorImp : public FileWriteDescriptorRep, public HeapOperators {
public:
    FileWriteDescriptorImp();
    ~FileWriteDescriptorImp() override;

    FileWriteDescriptorImp(FileWriteDescriptorImp const&) = delete;
    FileWriteDescriptorImp& operator=(FileWriteDescriptorImp const&) = delete;

    // A null codec throws FileDescriptorException* (type 0).
    void construct(ImageFormatCodec const* codec) override;
    ImageFormatCodec const* formatCodec() const override { return mCodec; }
    void getFileSpecifier(FileSpecifier& file) const override;
    bool setFileSpecifier(FileSpecifier const& file) override;
    void setOutputStream(DataStreamInterface* stream) override;
    bool createImageFrame(DataModel const& model, Size size) override;
    bool requiredPropertiesSet() const override;
    FormatCodecPropertySetIterator* newPropertySetIterator() override;
    FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const override;
    FormatCodecPropertyInterface* getProperty(StringBuffer name) const override;
    bool setProperty(FormatCodecPropertyInterface const* property) override;
    bool setProperties(FileReadDescriptor const* source) override;
    bool writeImageFrame(RowProviderInterface* rows) override;

private:
    void deleteFrame();

    ImageFormatCodec const* mCodec;
    FileSpecifier mFile;
    WriteImageFileInterface* mWriteFile;
    WriteImageFileFrameInterface* mFrame;
};

} // namespace Vell

#endif
