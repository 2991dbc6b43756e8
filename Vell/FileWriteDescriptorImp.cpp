// The file write descriptor: its handle, the codec look-up by model and size, and its body.

#include "Vell/FileWriteDescriptorImp.h"

#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/RgbColor.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/RowProviderToRowIterator.h"
#include "Vell/VELLSession.h"
#include "Vell/WriteImageFileInterface.h"

#include <memory>

namespace Vell {

namespace {

// Throws a heap object by pointer, so only a handler for a pointer type can catch it. Being
// noreturn, it lets callers go on to use a pointer straight after their null test.
[[noreturn]] void refuseWrite(char const* message)
{
    throw new FileDescriptorException(AsciiStringBuffer(message), FileDescriptorException::kInvalidFile);
}

// The frame's palette as byte triplets, without alpha.
void describePalette(WriteImageFileFrameInterface& frame, RgbPaletteModel const& palette)
{
    // Replaces the bit count createImageFrame has just set, so this must run after that call: a
    // palette using 4 bits is described as using 8.
    if (palette.bitsUsedPerPixel() < 8)
        frame.setBitsUsedPerPixel(8);
    int const count = palette.numEntries();
    // Without entries the frame keeps the raised bit count but is given no palette.
    if (count < 1)
        return;
    std::unique_ptr<RgbColor[]> colours(new RgbColor[static_cast<std::size_t>(count)]);
    palette.getEntries(0, count, colours.get());
    std::unique_ptr<unsigned char[]> triples(new unsigned char[static_cast<std::size_t>(count) * 3]);
    // Entry i fills bytes 3i to 3i + 2, so entry 2 lands in bytes 6, 7 and 8.
    for (int i = 0; i < count; ++i) {
        triples[3 * i] = colours[i].red();
        triples[3 * i + 1] = colours[i].green();
        triples[3 * i + 2] = colours[i].blue();
    }
    // The pointer passed next carries no length, so the frame is told the number of entries first.
    frame.setNumPaletteEntries(count);
    frame.setPaletteEntries(triples.get());
}

} // namespace

FileWriteDescriptorRep::~FileWriteDescriptorRep() = default;

FileWriteDescriptor::FileWriteDescriptor(ImageFormatCodec const* codec) : mRep(new FileWriteDescriptorImp)
{
    // The destructor does not run for an object whose constructor throws, so the body has to be
    // deleted here, for instance when construct() refuses a null codec.
    try {
        mRep->construct(codec);
    } catch (...) {
        delete mRep;
        throw;
    }
}

FileWriteDescriptor::~FileWriteDescriptor() { delete mRep; }

FileWriteDescriptorImp* Internal::getRep(FileWriteDescriptor const* descriptor)
{
    // Every handle's body is made by its constructor as the one implementation.
    return descriptor != nullptr ? static_cast<FileWriteDescriptorImp*>(descriptor->mRep) : nullptr;
}

bool FileWriteDescriptor::isCompatibleFormatCodec(ImageFormatCodec const* codec, DataModel const* model, Size size)
{
    // The null tests come first because the model is dereferenced for the call. A null model
    // therefore makes getCompatibleFormatCodecs count no codecs.
    return codec != nullptr && model != nullptr && codec->isEncodableImage(*model, size);
}

void FileWriteDescriptor::getCompatibleFormatCodecs(DataModel const* model, Size const& size,
                                                    ImageFormatCodec const**& codecs, int& count)
{
    VELLSession& session = VELLSession::current();
    int const registered = session.numberOfRegisteredCodecs();
    count = 0;
    // One slot per registered codec, so the loop cannot overrun the array. Only the first `count`
    // slots are filled; the rest stay uninitialised and must not be read.
    codecs = new ImageFormatCodec const*[static_cast<std::size_t>(registered > 0 ? registered : 0)];
    for (int i = 0; i < registered; ++i) {
        ImageFormatCodec const* codec = session.getCodecAt(i);
        if (codec == nullptr)
            continue;
        int const capability = codec->codecCapability();
        // The capability is compared for equality, not tested bit by bit, so a codec with any
        // further capability bit set is left out.
        bool const encodes = capability == (ImageFormatCodec::kDecode | ImageFormatCodec::kEncode) ||
                             capability == ImageFormatCodec::kEncode;
        if (encodes && isCompatibleFormatCodec(codec, model, size))
            codecs[count++] = codec;
    }
}

ImageFormatCodec const* FileWriteDescriptor::formatCodec() const { return mRep->formatCodec(); }

void FileWriteDescriptor::getFileSpecifier(FileSpecifier& file) const { mRep->getFileSpecifier(file); }

bool FileWriteDescriptor::setFileSpecifier(FileSpecifier const& file) { return mRep->setFileSpecifier(file); }

void FileWriteDescriptor::setOutputStream(DataStreamInterface* stream) { mRep->setOutputStream(stream); }

bool FileWriteDescriptor::createImageFrame(DataModel const& model, Size size)
{
    return mRep->createImageFrame(model, size);
}

bool FileWriteDescriptor::requiredPropertiesSet() const { return mRep->requiredPropertiesSet(); }

FormatCodecPropertySetIterator* FileWriteDescriptor::newPropertySetIterator() { return mRep->newPropertySetIterator(); }

FormatCodecPropertyInterface* FileWriteDescriptor::getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const
{
    return mRep->getProperty(id);
}

FormatCodecPropertyInterface* FileWriteDescriptor::getProperty(StringBuffer name) const
{
    return mRep->getProperty(name);
}

bool FileWriteDescriptor::setProperty(FormatCodecPropertyInterface const* property)
{
    return mRep->setProperty(property);
}

bool FileWriteDescriptor::setProperties(FileReadDescriptor const* source) { return mRep->setProperties(source); }

bool FileWriteDescriptor::writeImageFrame(RowProviderInterface* rows) { return mRep->writeImageFrame(rows); }

// The body is not usable until construct() has run: setOutputStream and createImageFrame use
// mCodec without a null test.
FileWriteDescriptorImp::FileWriteDescriptorImp() : mCodec(nullptr), mFile(), mWriteFile(nullptr), mFrame(nullptr) {}

FileWriteDescriptorImp::~FileWriteDescriptorImp()
{
    // The description belongs to the writer that made it.
    deleteFrame();
    delete mWriteFile;
}

void FileWriteDescriptorImp::deleteFrame()
{
    delete mFrame;
    // mFrame also serves as the sign that a frame exists, so it must be null again for the output
    // to be changeable and for a second deletion to do nothing.
    mFrame = nullptr;
}

void FileWriteDescriptorImp::construct(ImageFormatCodec const* codec)
{
    if (codec == nullptr)
        throw new FileDescriptorException(AsciiStringBuffer("FileWriteDescriptorImp::construct"),
                                          FileDescriptorException::kNoCodec);
    // The null codec has been refused by now, so a failed call leaves the earlier writer and frame
    // in place. From here on the frame goes before its writer.
    deleteFrame();
    delete mWriteFile;
    // Cleared before the codec is asked for a new writer: if that call throws, the destructor must
    // not delete the old writer a second time.
    mWriteFile = nullptr;
    mCodec = codec;
    mWriteFile = codec->writeImage();
}

void FileWriteDescriptorImp::getFileSpecifier(FileSpecifier& file) const { file = mFile; }

bool FileWriteDescriptorImp::setFileSpecifier(FileSpecifier const& file)
{
    // Tested before the name is looked at, so even an empty name throws while a frame exists.
    if (mFrame != nullptr)
        refuseWrite("FileWriteDescriptorImp::setFileSpecifier **Frame already created**");
    // The order matters: an empty name never reaches the writer, and a missing writer is ruled out
    // before it is called.
    if (file.string().isZero() || mWriteFile == nullptr || !mWriteFile->setFileName(file))
        return false;
    mFile = file;
    return true;
}

void FileWriteDescriptorImp::setOutputStream(DataStreamInterface* stream)
{
    // Streaming needs both the feature flag and the streaming interface. The cast gives null for a
    // codec without that interface, and the next test treats this like a missing flag.
    auto const* streaming = dynamic_cast<ImageFormatCodecStreamingInterface const*>(mCodec);
    if (!mCodec->isFormatFeature(ImageFormatCodec::kStreaming) || streaming == nullptr)
        refuseWrite("FileWriteDescriptorImp::setOutputStream **Codec not compatible**");
    // The frame's description belongs to the writer it came from.
    if (mFrame != nullptr)
        refuseWrite("FileWriteDescriptorImp::setOutputStream **Frame already created**");
    // The new writer is obtained before the old one is deleted, so a stream that yields none
    // leaves the descriptor with its earlier writer. mFile is not touched, so getFileSpecifier
    // goes on answering the last accepted file name.
    WriteImageFileInterface* writer = streaming->writeImage(stream);
    if (writer == nullptr)
        refuseWrite("FileWriteDescriptorImp::setOutputStream **Output file or stream not valid**");
    delete mWriteFile;
    mWriteFile = writer;
}

bool FileWriteDescriptorImp::createImageFrame(DataModel const& model, Size size)
{
    deleteFrame();
    if (!mCodec->isEncodableImage(model, size))
        return false;
    // A missing writer and a writer that gives no frame end in the same exception, whereas a model
    // the codec cannot encode has already returned false.
    WriteImageFileFrameInterface* frame = mWriteFile != nullptr ? mWriteFile->newWriteImageFileFrameInterface() : nullptr;
    if (frame == nullptr)
        refuseWrite("FileWriteDescriptorImp::createImageFrame **Output file or stream not valid**");
    // Holds the frame until it is fully described. If a call below throws, the frame is deleted
    // and mFrame stays null, so no half-described frame can be written.
    std::unique_ptr<WriteImageFileFrameInterface> described(frame);
    described->setDataModel(model.dataModelType());
    // Height goes first: an image 640 wide and 480 high is passed as (480, 640).
    described->setDimensions(size.height, size.width);
    described->setBitsPerPixel(DataModel::bitsPerPixel(model.bitsPerPixel()));
    described->setBitsUsedPerPixel(model.bitsUsedPerPixel());
    if (model.dataModelType() == DataModelAttributes::kRgbPaletteModel) {
        // The model type alone is not enough to reach the entries; a model that is not an
        // RgbPaletteModel object keeps its frame without a palette.
        if (auto const* palette = dynamic_cast<RgbPaletteModel const*>(&model))
            describePalette(*described, *palette);
    }
    mFrame = described.release();
    return true;
}

bool FileWriteDescriptorImp::requiredPropertiesSet() const
{
    return mFrame != nullptr && mFrame->requiredPropertiesSet();
}

FormatCodecPropertySetIterator* FileWriteDescriptorImp::newPropertySetIterator()
{
    return mFrame != nullptr ? mFrame->newPropertySetIterator() : nullptr;
}

FormatCodecPropertyInterface* FileWriteDescriptorImp::getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const
{
    return mFrame != nullptr ? mFrame->getProperty(id) : nullptr;
}

FormatCodecPropertyInterface* FileWriteDescriptorImp::getProperty(StringBuffer name) const
{
    return mFrame != nullptr ? mFrame->getProperty(name) : nullptr;
}

bool FileWriteDescriptorImp::setProperty(FormatCodecPropertyInterface const* property)
{
    return mFrame != nullptr && mFrame->setProperty(property);
}

bool FileWriteDescriptorImp::setProperties(FileReadDescriptor const* source)
{
    if (mFrame == nullptr || source == nullptr)
        return false;
    // The iterator is owned here and released on every way out, including an exception.
    std::unique_ptr<FormatCodecPropertySetIterator> properties(source->newPropertySetIterator());
    if (!properties)
        return false;
    for (properties->start(); !properties->endOfList(); properties->step()) {
        FormatCodecPropertyInterface* property = properties->openProperty();
        bool const taken = mFrame->setProperty(property);
        // Closed before the refusal is handled, so each opened property is closed on the early
        // return too. If the third of five is refused, the first two were already set, the frame
        // is reset, and the last two are not opened.
        properties->closeProperty();
        if (!taken) {
            mFrame->resetProperties();
            return false;
        }
    }
    return true;
}

bool FileWriteDescriptorImp::writeImageFrame(RowProviderInterface* rows)
{
    // Takes ownership before any test, so the provider is deleted even when the missing frame
    // makes refuseWrite throw.
    std::unique_ptr<RowProviderInterface> taken(rows);
    if (mFrame == nullptr || mWriteFile == nullptr)
        refuseWrite("FileWriteDescriptorImp::writeImageFrame **No frame created**");
    // Comes after the frame test: a null provider throws when there is no frame and gives false
    // when there is one.
    if (!taken)
        return false;
    // Releasing the provider to the iterator keeps the unique_ptr from deleting it as well.
    RowProviderToRowIterator iterator(taken.release());
    // The frame stays in place after the write, so setFileSpecifier and setOutputStream still
    // throw afterwards.
    return mWriteFile->writeImageFileFrame(mFrame, &iterator);
}

} // namespace Vell
