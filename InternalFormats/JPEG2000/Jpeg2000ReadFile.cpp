// A JPEG 2000 file opened for reading.
#include "InternalFormats/JPEG2000/Jpeg2000ReadFile.h"

#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000ReadFileFrame.h"
#include "Vell/FileIdentity.h"

#include <utility>

// Hands out frames that share one opened file: the first getFrame opens it and keeps it in mInput,
// and later calls reuse it.
Jpeg2000ReadFile::Jpeg2000ReadFile(Jpeg2000FormatCodec const& codec, Vell::FileSpecifier const& file,
                                   Vell::FindFileInterface* finder, std::shared_ptr<Jpeg2000::InputFile const> input)
    : ViewReadFile(codec, file, finder), mInput(std::move(input))
{
}

Jpeg2000ReadFile::~Jpeg2000ReadFile() = default;

Vell::ReadImageFileFrameInterface* Jpeg2000ReadFile::getFrame(int)
{
    // A failed open leaves mInput null, so the next call tries again; this call passes the null
    // on, and the frame's constructor throws.
    if (!mInput) {
        auto input = std::make_shared<Jpeg2000::InputFile>();
        if (input->open(Vell::singleByteText(mFile.string())))
            mInput = std::move(input);
    }
    return new Jpeg2000ReadFileFrame(mFile, mInput, takeSideFiles());
}
