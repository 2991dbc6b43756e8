// A USGS DEM file opened for reading: two frames over one data set read lazily.
#ifndef VELL_INTERNALFORMATS_DEM_DEMREADFILE_H
#define VELL_INTERNALFORMATS_DEM_DEMREADFILE_H

#include "Vell/FileIdentity.h"
#include "Vell/FileSpecifier.h"
#include "Vell/ReadImageFileInterface.h"

#include <cstdio>
#include <memory>
#include <mutex>

class CorrelationPropertySetIterator;
class DEMDataSet;

namespace Vell {
class ImageFormatCodec;
} // namespace Vell

// Frame 0 holds the elevations, frame 1 a gray picture of them. The file stays open while the
// read file lives; its header is parsed when it opens, and the first getFrame reads every profile
// through the same descriptor: rows then come from memory, and the file is not read again. A file
// removed or renamed over in between is still the one read; one whose identity changed (written
// over, touched: Vell::FileStamp) gives no frame.
//
// One lock, the read file's, serialises everything that reads the data set or the side files:
// frames and row iterators of one read file may be used on different threads (each frame and
// iterator by one thread at a time). Frames and iterators must go before the read file.
// A file with a profile that contradicts it (a field that is not a number, or more elevations
// counted than its records hold) is refused with Vell::FormatCodecException* (type 8) by
// getFrame, or by a row that reaches the profile. So is, by getFrame, a file whose raster is
// larger than its bytes could account for (profiles placed far apart, void between them), and a
// file changed since it was opened. Profiles numbered otherwise than their place are read in
// file order, and told once to the run time's debug output. Nothing else throws.
class DemReadFile : public Vell::ReadImageFileInterface {
public:
    // Takes the side-file set (which may be null) over. Only a plain path is opened.
    DemReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& file,
                CorrelationPropertySetIterator* sideFiles);
    ~DemReadFile() override;

    DemReadFile(DemReadFile const&) = delete;
    DemReadFile& operator=(DemReadFile const&) = delete;

    Vell::ImageFormatCodec const* formatCodec() const override;
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() const override;
    Vell::FileSpecifier getClosureSetMember(int index) const override;
    // 2 once the file was opened, else 0.
    int numFrames() const override;
    // Frames 0 and 1 of a file that parsed as a DEM; null otherwise. Reads every profile.
    Vell::ReadImageFileFrameInterface* getFrame(int index) override;

private:
    // Once every profile was read: whether the file was still the one opened, and the profiles'
    // numbering told. Under the lock.
    void checkWholeRead();

    Vell::ImageFormatCodec const& mCodec;
    Vell::FileSpecifier mFile;
    std::unique_ptr<char[]> mStreamBuffer;
    std::FILE* mStream;
    // The bytes of the file when it was opened; -1 when they cannot be told.
    long long mFileBytes;
    Vell::FileStamp mOpened;
    bool mWholeReadChecked;
    bool mChanged;
    DEMDataSet* mDataSet;
    CorrelationPropertySetIterator* mSideFiles;
    std::mutex mLock;
};

#endif
