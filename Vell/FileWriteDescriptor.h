#ifndef VELL_FILEWRITEDESCRIPTOR_H
#define VELL_FILEWRITEDESCRIPTOR_H

// The handle for writing one image frame to a file or a stream through a format codec.

#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/Geometry.h"
#include "Vell/StringBuffer.h"

namespace Vell {

class DataModel;
class DataStreamInterface;
class FileReadDescriptor;
class FileSpecifier;
class FileWriteDescriptor;
class FileWriteDescriptorImp;
class FormatCodecPropertySetIterator;
class ImageFormatCodec;
class RowProviderInterface;

namespace Internal {
// The body of a write descriptor, null for none.
FileWriteDescriptorImp* getRep(FileWriteDescriptor const* descriptor);
} // namespace Internal

// The abstract body of a write descriptor.
class FileWriteDescriptorRep {
public:
    virtual ~FileWriteDescriptorRep();

    virtual void construct(ImageFormatCodec const* codec) = 0;
    virtual ImageFormatCodec const* formatCodec() const = 0;
    virtual void getFileSpecifier(FileSpecifier& file) const = 0;
    virtual bool setFileSpecifier(FileSpecifier const& file) = 0;
    virtual void setOutputStream(DataStreamInterface* stream) = 0;
    virtual bool createImageFrame(DataModel const& model, Size size) = 0;
    virtual bool requiredPropertiesSet() const = 0;
    virtual FormatCodecPropertySetIterator* newPropertySetIterator() = 0;
    virtual FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const = 0;
    virtual FormatCodecPropertyInterface* getProperty(StringBuffer name) const = 0;
    virtual bool setProperty(FormatCodecPropertyInterface const* property) = 0;
    virtual bool setProperties(FileReadDescriptor const* source) = 0;
    virtual bool writeImageFrame(RowProviderInterface* rows) = 0;

protected:
    FileWriteDescriptorRep() = default;
    FileWriteDescriptorRep(FileWriteDescriptorRep const&) = default;
    FileWriteDescriptorRep& operator=(FileWriteDescriptorRep const&) = default;
};

// Bound to its codec for life. In order: name the output (setFileSpecifier, or setOutputStream),
// createImageFrame, set properties, writeImageFrame. Refusals the caller can act on are false
// results; a codec that cannot stream, an output that yields no frame, writing without a frame
// and changing the output while a frame exists throw FileDescriptorException* (type 4). The
// codec's own failures pass through writeImageFrame. One thread at a time.
class FileWriteDescriptor {
public:
    explicit FileWriteDescriptor(ImageFormatCodec const* codec);
    virtual ~FileWriteDescriptor();

    FileWriteDescriptor(FileWriteDescriptor const&) = delete;
    FileWriteDescriptor& operator=(FileWriteDescriptor const&) = delete;

    static bool isCompatibleFormatCodec(ImageFormatCodec const* codec, DataModel const* model, Size size);
    // The registered codecs that encode (capability exactly 0x10 or 0x11) images of that model and
    // size, in registration order, in a new array the caller releases with delete[] (even when
    // `count` is 0).
    static void getCompatibleFormatCodecs(DataModel const* model, Size const& size, ImageFormatCodec const**& codecs,
                                          int& count);

    ImageFormatCodec const* formatCodec() const;
    void getFileSpecifier(FileSpecifier& file) const;
    // False, keeping the previous name, for an empty name or one the codec's writer refuses.
    bool setFileSpecifier(FileSpecifier const& file);
    // The stream stays the caller's and must outlive the descriptor.
    void setOutputStream(DataStreamInterface* stream);
    // False when the codec cannot encode that model and size (any earlier frame is gone then).
    bool createImageFrame(DataModel const& model, Size size);
    bool requiredPropertiesSet() const;
    FormatCodecPropertySetIterator* newPropertySetIterator();
    FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const;
    FormatCodecPropertyInterface* getProperty(StringBuffer name) const;
    bool setProperty(FormatCodecPropertyInterface const* property);
    // Copies every property of the source's frame; false at the first one the frame refuses (the
    // frame's properties are then reset).
    bool setProperties(FileReadDescriptor const* source);
    // Takes the provider (deleted once written, or at once when refused) and answers the codec's result.
    bool writeImageFrame(RowProviderInterface* rows);

private:
    friend FileWriteDescriptorImp* Internal::getRep(FileWriteDescriptor const* descriptor);

    FileWriteDescriptorRep* mRep;
};

} // namespace Vell

#endif
