// A JPEG 2000 file opened for reading: one frame, made on request.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000READFILE_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000READFILE_H

#include "InternalFormats/ViewReadFile.h"

class Jpeg2000FormatCodec;

class Jpeg2000ReadFile : public InternalFormats::ViewReadFile {
public:
    Jpeg2000ReadFile(Jpeg2000FormatCodec const& codec, Vell::FileSpecifier const& file, Vell::FindFileInterface* finder);
    ~Jpeg2000ReadFile() override;

    // The file's one frame whatever the index. Throws FormatCodecException type 8 when the
    // file cannot be decoded.
    Vell::ReadImageFileFrameInterface* getFrame(int index) override;
};

#endif
