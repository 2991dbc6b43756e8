// A JPEG file or byte stream opened for reading.
#include "VellFormats/JFIF/JfifReadFile.h"

#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/JFIF/JfifReadFileFrame.h"

#include <memory>

JfifReadFile::JfifReadFile(JfifFormatCodec const& codec, Vell::FileSpecifier const& file,
                           CorrelationPropertySetIterator* correlations)
    : mCodec(codec), mFile(file), mCorrelations(correlations), mStream(nullptr), mIsStream(false)
{
}

JfifReadFile::JfifReadFile(JfifFormatCodec const& codec, Vell::DataStreamInterface* stream)
    : mCodec(codec), mFile(), mCorrelations(), mStream(stream), mIsStream(true)
{
}

JfifReadFile::~JfifReadFile() = default;

Vell::ImageFormatCodec const* JfifReadFile::formatCodec() const { return &mCodec; }

Vell::FileSpecifier const* JfifReadFile::fileName() const { return &mFile; }

int JfifReadFile::numFilesInClosureSet() const { return 1; }

Vell::FileSpecifier JfifReadFile::getClosureSetMember(int) const { return mFile; }

int JfifReadFile::numFrames() const { return 1; }

Vell::ReadImageFileFrameInterface* JfifReadFile::getFrame(int index)
{
    if (index != 0)
        return nullptr;
    if (mIsStream)
        return new JfifReadFileFrame(mStream);
    std::unique_ptr<JfifReadFileFrame> frame(new JfifReadFileFrame(mFile.string(), mCorrelations.get()));
    // A file that cannot be opened gives no frame, as in the other codecs: an empty one would stand
    // for an image, and side files, that were never read.
    int rows = 0;
    int columns = 0;
    frame->dimensions(rows, columns);
    return rows < 0 ? nullptr : frame.release();
}
