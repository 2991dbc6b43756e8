// A JPEG file or byte stream opened for reading: one frame.
#ifndef VELLFORMATS_JFIF_JFIFREADFILE_H
#define VELLFORMATS_JFIF_JFIFREADFILE_H

#include "Vell/FileSpecifier.h"
#include "Vell/ReadImageFileInterface.h"

#include <memory>

namespace Vell {
class DataStreamInterface;
}
class CorrelationPropertySetIterator;
class JfifFormatCodec;

// Opens nothing itself: each frame it hands out reads the file (or the stream) anew. The codec
// must outlive it; frames must be deleted before it, since they use its side-file set.
class JfifReadFile : public Vell::ReadImageFileInterface {
public:
    // Takes the side-file set, which may be null.
    JfifReadFile(JfifFormatCodec const& codec, Vell::FileSpecifier const& file,
                 CorrelationPropertySetIterator* correlations);
    // The stream stays the caller's, open for reading, and must outlive the read file.
    JfifReadFile(JfifFormatCodec const& codec, Vell::DataStreamInterface* stream);
    ~JfifReadFile() override;

    JfifReadFile(JfifReadFile const&) = delete;
    JfifReadFile& operator=(JfifReadFile const&) = delete;

    Vell::ImageFormatCodec const* formatCodec() const override;
    // An empty specifier (of kind kNone) for a stream.
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() const override;
    Vell::FileSpecifier getClosureSetMember(int index) const override;
    int numFrames() const override;
    // A new frame for index 0, null for any other; a file that cannot be opened gives the empty
    // frame (height and width -1, model 0, no side file), which a read descriptor refuses.
    // libjpeg's errors in the header raise Vell::FormatCodecException (kCorruptImageFile).
    Vell::ReadImageFileFrameInterface* getFrame(int index) override;

private:
    JfifFormatCodec const& mCodec;
    Vell::FileSpecifier mFile;
    std::unique_ptr<CorrelationPropertySetIterator> mCorrelations;
    Vell::DataStreamInterface* mStream;
    bool mIsStream;
};

#endif
