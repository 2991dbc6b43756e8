// A MrSID file opened for reading: the MrSID front reader and its one frame.
#ifndef VELL_INTERNALFORMATS_MRSID_MRSIDREADFILE_H
#define VELL_INTERNALFORMATS_MRSID_MRSIDREADFILE_H

#include "Vell/FileSpecifier.h"
#include "Vell/ReadImageFileInterface.h"

#include <memory>

class CorrelationPropertySetIterator;

namespace DororoDire {
class LTIImageStage;
} // namespace DororoDire

// The reader is made and initialised (world files off, default memory use, stream opened on
// use) when the file is opened, outside the codec mutex; a file it cannot initialise leaves the
// read file without one, and getFrame then answers null. A locked file initialises: a missing or
// wrong password shows when rows are decoded.
//
// The read file keeps the side-file set and gives each frame a copy of its own. Frames (and
// their row iterators) use the read file's reader and must be deleted before it.
class MrSidReadFile : public Vell::ReadImageFileInterface {
public:
    // Takes over the side-file set (may be null).
    MrSidReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& spec,
                  CorrelationPropertySetIterator* set);
    ~MrSidReadFile() override;
    MrSidReadFile(MrSidReadFile const&) = delete;
    MrSidReadFile& operator=(MrSidReadFile const&) = delete;

    Vell::ImageFormatCodec const* formatCodec() const override;
    Vell::FileSpecifier const* fileName() const override;
    // 1: the file itself, whatever the index.
    int numFilesInClosureSet() const override;
    Vell::FileSpecifier getClosureSetMember(int index) const override;
    int numFrames() const override;
    // The one frame whatever the index, built under the codec mutex; null without a reader or
    // for an image of a layout the frame does not deliver.
    Vell::ReadImageFileFrameInterface* getFrame(int index) override;

    // The initialised reader, or null.
    DororoDire::LTIImageStage* reader() const { return mReader.get(); }

private:
    Vell::ImageFormatCodec const& mCodec;
    Vell::FileSpecifier mFile;
    std::unique_ptr<DororoDire::LTIImageStage> mReader;
    std::unique_ptr<CorrelationPropertySetIterator> mSideFiles;
};

#endif
