// What the ECW and JPEG 2000 read files have in common: one file, one frame, side files.
#ifndef VELL_INTERNALFORMATS_VIEWREADFILE_H
#define VELL_INTERNALFORMATS_VIEWREADFILE_H

#include "Vell/FileSpecifier.h"
#include "Vell/ReadImageFileInterface.h"

#include <memory>

namespace Vell {
class FindFileInterface;
} // namespace Vell

namespace InternalFormats {

class ViewReadFile : public Vell::ReadImageFileInterface {
public:
    ~ViewReadFile() override;
    ViewReadFile(ViewReadFile const&) = delete;
    ViewReadFile& operator=(ViewReadFile const&) = delete;

    Vell::ImageFormatCodec const* formatCodec() const override;
    Vell::FileSpecifier const* fileName() const override;
    // 1: the file itself, whatever the index.
    int numFilesInClosureSet() const override;
    Vell::FileSpecifier getClosureSetMember(int index) const override;
    int numFrames() const override;

protected:
    // Builds the side-file set of the file (with the finder, which may be null).
    ViewReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& file, Vell::FindFileInterface* finder);

    // The side-file set for a new frame, the caller's: the one made at opening for the first
    // frame, a new one for each later frame; null when the file has none.
    Vell::FormatCodecPropertySetIterator* takeSideFiles();

    Vell::ImageFormatCodec const& mCodec;
    Vell::FileSpecifier mFile;

private:
    Vell::FormatCodecPropertySetIterator* newSideFiles() const;

    Vell::FindFileInterface* mFinder;
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> mSideFiles;
};

} // namespace InternalFormats

#endif
