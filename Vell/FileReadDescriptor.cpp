// The file read descriptor handle: codec look-up for a file, construction and forwarding to its body.

#include "Vell/FileReadDescriptor.h"

#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/VELLSession.h"

namespace Vell {

namespace {

int selectCodec(FileSpecifier const& file, ImageFormatCodec const*& codec)
{
    return VELLSession::current().selectFormatCodec(file, codec);
}

// A body built by `build`; none is left behind when it throws.
template <class Build>
FileReadDescriptorRep* newFileBody(Build build)
{
    // A constructor that throws in its initialiser list never runs the handle's destructor, so a
    // half-built body has to be deleted here or it leaks with the file it holds.
    auto* body = new FileReadDescriptorImp;
    // The catch-all matters because failures are thrown as pointers (throw new ...), which a
    // handler for a class by value or reference would not match.
    try {
        build(*body);
    } catch (...) {
        delete body;
        throw;
    }
    return body;
}

} // namespace

FileReadDescriptorRep::~FileReadDescriptorRep() = default;

// A null descriptor gives a null body; otherwise the body stays the handle's, and the pointer is
// good for as long as the handle lives.
FileReadDescriptorRep* Internal::getRep(FileReadDescriptor const* descriptor)
{
    return descriptor != nullptr ? descriptor->mRep : nullptr;
}

// Passing false for everyRefusal makes a missing file (ENOENT) end in the plain answer, while
// EMFILE, ENFILE or ENOMEM throws unless a codec was still found to decode the file.
int FileReadDescriptor::findImageFileCodec(FileSpecifier const& file, ImageFormatCodec const*& codec)
{
    // A file the system refused for want of descriptors or memory is not one no codec decodes.
    return FileReadDescriptorImp::findCodec(file, codec, false);
}

int FileReadDescriptor::isDecodableFile(FileSpecifier const& file, ImageFormatCodec const* codec)
{
    VELLSession& session = VELLSession::current();
    FileSpecifier resolved(file);
    // A reference of one component is replaced by the file it names, its frame number being
    // dropped because the question is about the file. One of two or more components goes to the
    // codec whole.
    if (file.type() == FileSpecifier::kFileReference && session.numComponentsInReference(file) < 2) {
        int frame = 0;
        if (!session.extractFileReference(file, 0, resolved, frame))
            return ImageFormatCodec::kNotThisFormat;
    }
    if (codec != nullptr)
        return codec->isDecodableFile(resolved, session.findFileInterface());
    // The session needs somewhere to put its choice; the answer alone is returned.
    ImageFormatCodec const* discarded = nullptr;
    return selectCodec(resolved, discarded);
}

// The cast picks the overload: a bare nullptr would fit the finder and the codec constructors
// equally well and not compile.
FileReadDescriptor::FileReadDescriptor(FileSpecifier const& file)
    : FileReadDescriptor(file, static_cast<FindFileInterface*>(nullptr))
{
}

FileReadDescriptor::FileReadDescriptor(FileSpecifier const& file, FindFileInterface* finder)
    : mRep(newFileBody([&](FileReadDescriptorImp& body) { body.construct(file, finder); }))
{
}

FileReadDescriptor::FileReadDescriptor(FileSpecifier const& file, ImageFormatCodec const* codec)
    : FileReadDescriptor(file, codec, nullptr)
{
}

// A null finder is replaced in the body by the session's current one; a null codec is refused
// there with kNoCodec.
FileReadDescriptor::FileReadDescriptor(FileSpecifier const& file, ImageFormatCodec const* codec,
                                       FindFileInterface* finder)
    : mRep(newFileBody([&](FileReadDescriptorImp& body) { body.construct(file, codec, finder); }))
{
}

FileReadDescriptor::FileReadDescriptor(DataStreamInterface* stream, ImageFormatCodec const* codec)
    : mRep(newFileBody([&](FileReadDescriptorImp& body) { body.construct(stream, codec); }))
{
}

FileReadDescriptor::FileReadDescriptor(FileReadDescriptor const& other)
    : mRep(newFileBody([&](FileReadDescriptorImp& body) {
          // A null body fails the cast as a foreign one does, so both are refused before the
          // body's own construct, which goes on to refuse streams.
          if (dynamic_cast<FileReadDescriptorImp*>(other.mRep) == nullptr)
              throw new FileDescriptorException(AsciiStringBuffer("FileReadDescriptor::FileReadDescriptor"),
                                                FileDescriptorException::kInvalidDescriptor);
          body.construct(other.mRep);
      }))
{
}

FileReadDescriptor::~FileReadDescriptor() { delete mRep; }

// Const, as close is, because the body counts its open file as state that comes and goes; the
// selected frame and data model stay as they were.
void FileReadDescriptor::open() const { mRep->open(); }

void FileReadDescriptor::close() const { mRep->close(); }

void FileReadDescriptor::getFileSpecifier(FileSpecifier& file) const { mRep->getFileSpecifier(file); }

ImageFormatCodec const* FileReadDescriptor::formatCodec() const { return mRep->formatCodec(); }

int FileReadDescriptor::numFrames() const { return mRep->numFrames(); }

int FileReadDescriptor::selectedFrame() const { return mRep->selectedFrame(); }

bool FileReadDescriptor::setFrame(int index) { return mRep->setFrame(index); }

int FileReadDescriptor::loadMethod() const { return mRep->loadMethod(); }

void FileReadDescriptor::getDataSize(Size& size) const { mRep->getDataSize(size); }

Orientation FileReadDescriptor::dataOrientation() const { return mRep->dataOrientation(); }

void FileReadDescriptor::getOrientedSize(Size& size) const { mRep->getOrientedSize(size); }

DataModel const* FileReadDescriptor::dataModel() const { return mRep->dataModel(); }

FormatCodecPropertySetIterator* FileReadDescriptor::newPropertySetIterator() const
{
    return mRep->newPropertySetIterator();
}

FormatCodecPropertyInterface* FileReadDescriptor::getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const
{
    return mRep->getProperty(id);
}

FormatCodecPropertyInterface* FileReadDescriptor::getProperty(StringBuffer const& name) const
{
    return mRep->getProperty(StringBuffer(name));
}

RowProviderInterface* FileReadDescriptor::read() { return mRep->read(); }

RowProviderInterface* FileReadDescriptor::scaledRead(double const& scale, Resample::FilterTypes filter)
{
    return mRep->scaledRead(scale, filter);
}

int FileReadDescriptor::numClosureSetFiles() const { return mRep->numClosureSetFiles(); }

StringBuffer FileReadDescriptor::getClosureSetFilename(int index) const { return mRep->getClosureSetFilename(index); }

OpenedFile FileReadDescriptor::openedFile() const { return mRep->openedFile(); }

} // namespace Vell
