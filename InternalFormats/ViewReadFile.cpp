// What the ECW and JPEG 2000 read files have in common.
#include "InternalFormats/ViewReadFile.h"

#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"

namespace InternalFormats {

// newSideFiles runs while the members are being initialized and uses mCodec, mFile and mFinder, so
// mSideFiles must stay declared after them. The codec and the finder are not owned and must
// outlive this object.
ViewReadFile::ViewReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& file,
                           Vell::FindFileInterface* finder)
    : mCodec(codec), mFile(file), mFinder(finder), mSideFiles(newSideFiles())
{
}

ViewReadFile::~ViewReadFile() = default;

Vell::FormatCodecPropertySetIterator* ViewReadFile::newSideFiles() const
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(
        new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, mCodec, mFile, mFinder));
    // An empty set is destroyed on return and reported as null, so frames need only a null test.
    return set->numProperties() > 0 ? set.release() : nullptr;
}

Vell::FormatCodecPropertySetIterator* ViewReadFile::takeSideFiles()
{
    // Without side files mSideFiles is null from the start, so each call searches anew.
    return mSideFiles ? mSideFiles.release() : newSideFiles();
}

Vell::ImageFormatCodec const* ViewReadFile::formatCodec() const { return &mCodec; }

Vell::FileSpecifier const* ViewReadFile::fileName() const { return &mFile; }

int ViewReadFile::numFilesInClosureSet() const { return 1; }

Vell::FileSpecifier ViewReadFile::getClosureSetMember(int) const { return mFile; }

int ViewReadFile::numFrames() const { return 1; }

} // namespace InternalFormats
