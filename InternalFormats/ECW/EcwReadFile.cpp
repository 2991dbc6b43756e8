// An ECW file opened for reading.
#include "InternalFormats/ECW/EcwReadFile.h"

#include "InternalFormats/ECW/EcwFormatCodec.h"
#include "InternalFormats/ECW/EcwReadFileFrame.h"
#include "InternalFormats/InternalFormatsMutex.h"

// Hands out the frames of an ECW file, building a new EcwReadFileFrame on each getFrame call.
EcwReadFile::EcwReadFile(EcwFormatCodec const& codec, Vell::FileSpecifier const& file, Vell::FindFileInterface* finder)
    : ViewReadFile(codec, file, finder)
{
}

EcwReadFile::~EcwReadFile() = default;

Vell::ReadImageFileFrameInterface* EcwReadFile::getFrame(int)
{
    // Held while the frame's constructor opens its view, and released if that throws.
    InternalFormats::AutoMutexLocker codecLock;
    return new EcwReadFileFrame(mFile, takeSideFiles());
}
