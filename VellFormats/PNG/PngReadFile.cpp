// A PNG file or byte stream opened for reading.
#include "VellFormats/PNG/PngReadFile.h"

#include "Vell/DataStreamInterface.h"
#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/PNG/PngDecoder.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/PNG/PngLocal.h"
#include "VellFormats/PNG/PngReadFileFrame0.h"
#include "VellFormats/SourceBytes.h"

namespace {

// Opens a PNG source, decodes its header at once and hands out its single frame and the decoders
// for its rows. A file is held through a shared pointer that closes it when the last holder lets
// go, while a stream is a plain pointer closed by the destructor. The frame count becomes 1 only
// after the decoder has been built, so an unopened source has neither decoder nor frames. Rows are
// obtained through decoderForRows, which replaces the current decoder from its second call on.
std::shared_ptr<std::FILE> openShared(Vell::FileSpecifier const& file)
{
    std::FILE* opened = PngLocal::openFile(file.string());
    if (opened == nullptr)
        return nullptr;
    return std::shared_ptr<std::FILE>(opened, [](std::FILE* f) { Vell::closeRegularFile(f); });
}

} // namespace

PngReadFile::PngReadFile(PngFormatCodec const& codec, Vell::FileSpecifier const& file,
                         CorrelationPropertySetIterator* correlations)
    : mCorrelations(correlations), mCodec(codec), mFile(file), mStdioFile(openShared(file)), mStream(nullptr),
      mDecoder(), mSourceBytes(-1), mRowsTaken(false), mFrames(0)
{
    if (mStdioFile == nullptr)
        return;
    // Measured before the decoder exists, because reading the header moves the file position.
    mSourceBytes = SourceBytes::left(mStdioFile.get());
    mDecoder = std::make_shared<PngDecoder>(mStdioFile, mSourceBytes);
    mFrames = 1;
}

PngReadFile::PngReadFile(PngFormatCodec const& codec, Vell::DataStreamInterface* stream)
    : mCorrelations(), mCodec(codec), mFile(), mStdioFile(), mStream(stream), mDecoder(), mSourceBytes(-1),
      mRowsTaken(false), mFrames(0)
{
    if (mStream == nullptr)
        return;
    mSourceBytes = SourceBytes::left(mStream);
    mDecoder = std::make_shared<PngDecoder>(mStream, mSourceBytes);
    mFrames = 1;
}

PngReadFile::~PngReadFile()
{
    // The decoder goes first, so that this object's hold on it ends while the stream is still
    // open.
    mDecoder.reset();
    if (mStream != nullptr)
        mStream->close();
}

Vell::ImageFormatCodec const* PngReadFile::formatCodec() const { return &mCodec; }

Vell::FileSpecifier const* PngReadFile::fileName() const { return &mFile; }

int PngReadFile::numFilesInClosureSet() const { return 1; }

Vell::FileSpecifier PngReadFile::getClosureSetMember(int) const { return mFile; }

int PngReadFile::numFrames() const { return mFrames; }

Vell::ReadImageFileFrameInterface* PngReadFile::getFrame(int index)
{
    if (index != 0 || mDecoder == nullptr)
        return nullptr;
    // The caller owns the frame, which is given this object and a raw pointer to the correlation
    // set still owned here.
    return new PngReadFileFrame0(*this, mCorrelations.get());
}

std::shared_ptr<PngDecoder> PngReadFile::decoderForRows()
{
    // Thrown as a pointer, so a handler must catch FormatCodecException* rather than a reference.
    if (mDecoder == nullptr)
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Corrupt image file"),
                                             Vell::FormatCodecException::kCorruptImageFile);
    // The flag is never cleared: the second call rewinds even if no row was read after the first.
    if (!mRowsTaken) {
        mRowsTaken = true;
        return mDecoder;
    }
    // Old and new decoders share one file or stream position, so rows of an earlier decoder must
    // not be read on after this.
    bool const rewound = mStdioFile != nullptr ? std::fseek(mStdioFile.get(), 0, SEEK_SET) == 0
                                               : mStream != nullptr && mStream->reset();
    if (!rewound)
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Corrupt image file"),
                                             Vell::FormatCodecException::kCorruptImageFile);
    // The decoder of the header stays until its successor has read the header too.
    std::shared_ptr<PngDecoder> fresh = mStdioFile != nullptr ? std::make_shared<PngDecoder>(mStdioFile, mSourceBytes)
                                                              : std::make_shared<PngDecoder>(mStream, mSourceBytes);
    // This drops the hold on the previous decoder; a reference taken from decoder() before stays
    // valid only while someone else still shares it.
    mDecoder = fresh;
    return fresh;
}
