// A JPEG file or byte stream opened for reading.
#include "VellFormats/JFIF/JfifReadFile.h"

#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/JFIF/JfifReadFileFrame.h"

// Takes ownership of the side-file set. The specifier is copied before the set is adopted, so if
// that copy throws the set still belongs to the caller.
JfifReadFile::JfifReadFile(JfifFormatCodec const& codec, Vell::FileSpecifier const& file,
                           CorrelationPropertySetIterator* correlations)
    : mCodec(codec), mFile(file), mCorrelations(correlations), mStream(nullptr), mIsStream(false)
{
}

JfifReadFile::JfifReadFile(JfifFormatCodec const& codec, Vell::DataStreamInterface* stream)
    : mCodec(codec), mFile(), mCorrelations(), mStream(stream), mIsStream(true)
{
}

// Defined here, where the side-file set is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete one.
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
    // Tests the flag rather than the pointer, so a null stream gives an empty frame instead of an
    // attempt to open an empty name.
    if (mIsStream)
        return new JfifReadFileFrame(mStream);
    return new JfifReadFileFrame(mFile.string(), mCorrelations.get());
}
