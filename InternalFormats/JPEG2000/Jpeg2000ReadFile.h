// A JPEG 2000 file opened for reading: one frame, made on request.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000READFILE_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000READFILE_H

#include "InternalFormats/JPEG2000/Jpeg2000Decoder.h"
#include "InternalFormats/ViewReadFile.h"

#include <memory>

class Jpeg2000FormatCodec;

// The file is opened once, for the first frame, and every frame and row iterator made from this
// read file or its clones reads through that descriptor: they all read the file that was opened,
// whatever is later renamed over its name, and one descriptor serves them all.
class Jpeg2000ReadFile : public InternalFormats::ViewReadFile {
public:
    // `input`: the file as another read file opened it (for a clone), or null.
    Jpeg2000ReadFile(Jpeg2000FormatCodec const& codec, Vell::FileSpecifier const& file, Vell::FindFileInterface* finder,
                     std::shared_ptr<Jpeg2000::InputFile const> input = nullptr);
    ~Jpeg2000ReadFile() override;

    // The file's one frame whatever the index. Throws FormatCodecException type 8 when the
    // file cannot be decoded.
    Vell::ReadImageFileFrameInterface* getFrame(int index) override;

    // The file as opened; null until a frame has opened it.
    std::shared_ptr<Jpeg2000::InputFile const> const& input() const { return mInput; }

private:
    std::shared_ptr<Jpeg2000::InputFile const> mInput;
};

#endif
