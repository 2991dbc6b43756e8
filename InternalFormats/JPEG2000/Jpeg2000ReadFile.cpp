// A JPEG 2000 file opened for reading.
#include "InternalFormats/JPEG2000/Jpeg2000ReadFile.h"

#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000ReadFileFrame.h"

Jpeg2000ReadFile::Jpeg2000ReadFile(Jpeg2000FormatCodec const& codec, Vell::FileSpecifier const& file,
                                   Vell::FindFileInterface* finder)
    : ViewReadFile(codec, file, finder)
{
}

Jpeg2000ReadFile::~Jpeg2000ReadFile() = default;

Vell::ReadImageFileFrameInterface* Jpeg2000ReadFile::getFrame(int)
{
    return new Jpeg2000ReadFileFrame(mFile, takeSideFiles());
}
