#ifndef VELL_FILEREADDESCRIPTOR_H
#define VELL_FILEREADDESCRIPTOR_H

// The handle that names one image source (a file or a stream), its codec and a selected frame.

#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/Orientation.h"
#include "Vell/Resample.h"
#include "Vell/StringBuffer.h"

#include <cstdint>

namespace Vell {

class DataModel;
class DataStreamInterface;
class FileReadDescriptorRep;
class FileSpecifier;
class FindFileInterface;
class FormatCodecPropertySetIterator;
class ImageFormatCodec;
class RowProviderInterface;
class Size;
class FileReadDescriptor;

namespace Internal {
// The body of a descriptor: the image model and the pagers reach its window reads through it.
FileReadDescriptorRep* getRep(FileReadDescriptor const* descriptor);
} // namespace Internal

// An image source with its codec and one selected frame, open or closed: the file is opened on
// demand, by the held specifier and the session's current file finder, and keeps its frame and
// data model across close and re-open. A stream descriptor cannot re-open once closed.
//
// One thread at a time: the descriptor takes no lock, and its reads change state lazily.
// Failures throw FileDescriptorException*; codec exceptions pass through unchanged. A
// descriptor always has a frame and a data model: a source whose frame cannot be opened is
// refused rather than kept without one.
class FileReadDescriptor {
public:
    // What a caller may ask the source for (isSupportedAccessMethod of the body).
    enum MethodType : std::int32_t {
        kReadWhole = 0,
        kReadWholeTiles = 1,
        kReadSubSampled = 2,
        kReadSubRegion = 3,
        kAssociatedFrames = 4
    };

    // The codec for a file (component 0 of a file reference) into `codec`, answering 0 (it
    // decodes), 1 (it may) or 2 (no codec, or an empty name; `codec` is then left alone).
    static int findImageFileCodec(FileSpecifier const& file, ImageFormatCodec const*& codec);
    // The same answer from the given codec, or from the session's choice when it is null.
    static int isDecodableFile(FileSpecifier const& file, ImageFormatCodec const* codec);

    // A source by its file (or file reference), the codec chosen by the session.
    explicit FileReadDescriptor(FileSpecifier const& file);
    FileReadDescriptor(FileSpecifier const& file, FindFileInterface* finder);
    // A source read by the given codec; the finder, when given, serves this opening only.
    FileReadDescriptor(FileSpecifier const& file, ImageFormatCodec const* codec);
    FileReadDescriptor(FileSpecifier const& file, ImageFormatCodec const* codec, FindFileInterface* finder);
    // A source read from a stream, which stays the caller's and must outlive the descriptor.
    FileReadDescriptor(DataStreamInterface* stream, ImageFormatCodec const* codec);
    // An open copy at the same frame; stream descriptors cannot be copied.
    FileReadDescriptor(FileReadDescriptor const& other);
    FileReadDescriptor& operator=(FileReadDescriptor const&) = delete;
    ~FileReadDescriptor();

    void open() const;
    void close() const;
    void getFileSpecifier(FileSpecifier& file) const;
    ImageFormatCodec const* formatCodec() const;
    int numFrames() const;
    int selectedFrame() const;
    // False, changing nothing, when the source has no such frame.
    bool setFrame(int index);
    // 5 a stream, 2 the frame sub-samples, 1 it hands out whole tiles, 0 anything else.
    int loadMethod() const;
    void getDataSize(Size& size) const;
    Orientation dataOrientation() const;
    // The size the rows have once turned upright (width and height exchanged for 4 to 7).
    void getOrientedSize(Size& size) const;
    // Kept by the descriptor.
    DataModel const* dataModel() const;
    // New objects owned by the caller.
    FormatCodecPropertySetIterator* newPropertySetIterator() const;
    FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const;
    FormatCodecPropertyInterface* getProperty(StringBuffer const& name) const;
    // A new provider over the whole frame, owned by the caller, used up before the descriptor
    // is closed or destroyed.
    RowProviderInterface* read();
    // A new provider of the frame scaled by a finite factor above 0, or null.
    RowProviderInterface* scaledRead(double const& scale, Resample::FilterTypes filter);
    int numClosureSetFiles() const;
    StringBuffer getClosureSetFilename(int index) const;
    // The file the descriptor reads, as its codec told when it opened it: what every image and
    // copy made from it shows. Nothing for a stream, a codec that tells nothing, or a file
    // reference of several components.
    OpenedFile openedFile() const;

private:
    friend FileReadDescriptorRep* Internal::getRep(FileReadDescriptor const* descriptor);

    FileReadDescriptorRep* mRep;
};

// The abstract body of a descriptor.
class FileReadDescriptorRep {
public:
    virtual void construct(FileSpecifier const& file, FindFileInterface* finder) = 0;
    virtual void construct(FileSpecifier const& file, ImageFormatCodec const* codec, FindFileInterface* finder) = 0;
    virtual void construct(DataStreamInterface* stream, ImageFormatCodec const* codec) = 0;
    virtual void construct(FileReadDescriptorRep* other) = 0;
    virtual void open() const = 0;
    virtual void close() const = 0;
    virtual void getFileSpecifier(FileSpecifier& file) const = 0;
    virtual void getDataSize(Size& size) const = 0;
    virtual Orientation dataOrientation() const = 0;
    virtual void getOrientedSize(Size& size) const = 0;
    virtual DataModel const* dataModel() const = 0;
    virtual ImageFormatCodec const* formatCodec() const = 0;
    virtual int numFrames() const = 0;
    virtual int selectedFrame() const = 0;
    virtual bool setFrame(int index) = 0;
    virtual int loadMethod() const = 0;
    virtual FormatCodecPropertySetIterator* newPropertySetIterator() const = 0;
    virtual FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const = 0;
    virtual FormatCodecPropertyInterface* getProperty(StringBuffer name) const = 0;
    virtual RowProviderInterface* read() = 0;
    virtual RowProviderInterface* scaledRead(double const& scale, Resample::FilterTypes filter) = 0;
    virtual int numClosureSetFiles() const = 0;
    virtual StringBuffer getClosureSetFilename(int index) const = 0;
    virtual OpenedFile openedFile() const = 0;
    virtual ~FileReadDescriptorRep();

protected:
    FileReadDescriptorRep() = default;
    FileReadDescriptorRep(FileReadDescriptorRep const&) = default;
    FileReadDescriptorRep& operator=(FileReadDescriptorRep const&) = default;
};

} // namespace Vell

#endif
