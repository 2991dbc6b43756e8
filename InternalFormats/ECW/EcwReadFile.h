// An ECW file opened for reading: one frame, made on request under the codec mutex.
#ifndef VELL_INTERNALFORMATS_ECW_ECWREADFILE_H
#define VELL_INTERNALFORMATS_ECW_ECWREADFILE_H

#include "InternalFormats/ViewReadFile.h"

class EcwFormatCodec;

class EcwReadFile : public InternalFormats::ViewReadFile {
public:
    EcwReadFile(EcwFormatCodec const& codec, Vell::FileSpecifier const& file, Vell::FindFileInterface* finder);
    ~EcwReadFile() override;

    // The file's one frame whatever the index. Throws FormatCodecException type 8 when the
    // file cannot be decoded.
    Vell::ReadImageFileFrameInterface* getFrame(int index) override;
};

#endif
