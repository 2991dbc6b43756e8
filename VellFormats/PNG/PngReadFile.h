// A PNG file or byte stream opened for reading: one frame.
#ifndef VELLFORMATS_PNG_PNGREADFILE_H
#define VELLFORMATS_PNG_PNGREADFILE_H

#include "Vell/FileSpecifier.h"
#include "Vell/ReadImageFileInterface.h"

#include <cstdio>
#include <memory>

namespace Vell {
class DataStreamInterface;
}
class CorrelationPropertySetIterator;
class PngDecoder;
class PngFormatCodec;

// Reads the header at construction: libpng's errors there raise Vell::FormatCodecException
// (kCorruptImageFile) and release the file, the stream and libpng. A file that cannot be opened
// gives a read file without frames. Rows are read forward once per decoder: each row iterator
// after the first reads the source again from its start. The codec must outlive the read file,
// and the frames (and their iterators) must be deleted before it.
class PngReadFile : public Vell::ReadImageFileInterface {
public:
    // Takes the side-file set, which may be null.
    PngReadFile(PngFormatCodec const& codec, Vell::FileSpecifier const& file, CorrelationPropertySetIterator* correlations);
    // The stream must be open for reading; the read file closes it when it is deleted.
    PngReadFile(PngFormatCodec const& codec, Vell::DataStreamInterface* stream);
    ~PngReadFile() override;

    PngReadFile(PngReadFile const&) = delete;
    PngReadFile& operator=(PngReadFile const&) = delete;

    Vell::ImageFormatCodec const* formatCodec() const override;
    // An empty specifier for a stream.
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() const override;
    Vell::FileSpecifier getClosureSetMember(int index) const override;
    int numFrames() const override;
    // A new frame for index 0 of a file that was read; null otherwise.
    Vell::ReadImageFileFrameInterface* getFrame(int index) override;

    // The decoder of the header, for the frames' properties.
    PngDecoder const& decoder() const { return *mDecoder; }
    // The bytes of the file or stream; -1 when a stream cannot tell.
    long long sourceBytes() const { return mSourceBytes; }
    // A decoder whose rows nobody has begun: the first time the one that read the header, then one
    // that has read the source again. Raises kCorruptImageFile when the source cannot be read again.
    std::shared_ptr<PngDecoder> decoderForRows();

private:
    std::unique_ptr<CorrelationPropertySetIterator> mCorrelations;
    PngFormatCodec const& mCodec;
    Vell::FileSpecifier mFile;
    std::shared_ptr<std::FILE> mStdioFile;
    Vell::DataStreamInterface* mStream;
    std::shared_ptr<PngDecoder> mDecoder;
    long long mSourceBytes;
    bool mRowsTaken;
    int mFrames;
};

#endif
