// A USGS DEM file opened for reading: two frames over one data set read lazily.
#include "InternalFormats/DEM/DemReadFile.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "InternalFormats/DEM/DemDataSetAccess.h"
#include "InternalFormats/DEM/DemLocal.h"
#include "InternalFormats/DEM/DemReadFileFrame.h"
#include "InternalFormats/ViewFileInfo.h"
#include "Vell/DebugOutput.h"
#include "Vell/FileIdentity.h"
#include "Vell/ImageFormatCodec.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/SourceBytes.h"

#include <new>
#include <string>

namespace {

// Every elevation is a field of six characters, so a file of n bytes holds fewer than n / 6 of
// them. Its raster may be larger, every other position void: around the profiles of a geographic
// DEM, which each cover their own span of latitude (a few percent of the raster), and in the
// columns of the profiles a file cut short has lost (the header's count of profiles stays). A
// thousand positions for every elevation the file could hold leaves room for a file cut to a
// thousandth of its profiles, and keeps the raster's floats within 700 times the file: more are
// profiles placed far apart with nothing between them.
long long const kElevationBytes = 6;
long long const kPositionsPerElevation = 1024;

void refuseRasterLargerThan(long long fileBytes, int rows, int columns)
{
    if (fileBytes < 0 || rows < 1 || columns < 1)
        return;
    if (static_cast<long long>(rows) * columns > kPositionsPerElevation * (fileBytes / kElevationBytes))
        InternalFormats::throwCorruptFile("DEM file too small for the raster its profiles span");
}

} // namespace

DemReadFile::DemReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& file,
                         CorrelationPropertySetIterator* sideFiles)
    : mCodec(codec), mFile(file), mStream(DemLocal::openStream(file, &mStreamBuffer)), mFileBytes(-1),
      mWholeReadChecked(false), mChanged(false), mDataSet(nullptr), mSideFiles(sideFiles)
{
    if (mStream != nullptr) {
        mOpened = Vell::stampOf(fileno(mStream));
        mFileBytes = SourceBytes::left(mStream);
        mDataSet = new (std::nothrow) DEMDataSet(mStream);
        // A file cut short still shows the profiles it holds.
        if (mDataSet != nullptr)
            mDataSet->setMeasuresReadableProfilesOnly(true);
    }
}

DemReadFile::~DemReadFile()
{
    delete mDataSet;
    delete mSideFiles;
    if (mStream != nullptr)
        Vell::closeRegularFile(mStream);
}

Vell::ImageFormatCodec const* DemReadFile::formatCodec() const { return &mCodec; }

Vell::FileSpecifier const* DemReadFile::fileName() const { return &mFile; }

int DemReadFile::numFilesInClosureSet() const { return 1; }

Vell::FileSpecifier DemReadFile::getClosureSetMember(int) const { return mFile; }

int DemReadFile::numFrames() const { return mStream != nullptr ? 2 : 0; }

Vell::ReadImageFileFrameInterface* DemReadFile::getFrame(int index)
{
    if (numFrames() == 0 || index < 0 || index > 1 || mDataSet == nullptr || !mDataSet->isValid())
        return nullptr;
    // Measuring the raster reads every profile: a file that contradicts itself, whose raster its
    // bytes cannot account for, or that changed since it was opened, is refused here, before any
    // row is read or paged. The path is not looked at again: a file removed or renamed over is
    // still read through the descriptor.
    DemDataSetAccess const access(mDataSet, &mLock);
    int rows = 0;
    int columns = 0;
    access.rasterSize(rows, columns);
    bool changed = false;
    access.locked([&] {
        checkWholeRead();
        changed = mChanged;
    });
    if (changed)
        InternalFormats::throwCorruptFile("DEM file changed since it was opened");
    access.refuseInconsistentFile();
    refuseRasterLargerThan(mFileBytes, rows, columns);
    return new (std::nothrow) DemReadFileFrame(mDataSet, index, mSideFiles, &mLock);
}

void DemReadFile::checkWholeRead()
{
    if (mWholeReadChecked)
        return;
    mWholeReadChecked = true;
    // What was read is another file's, or a mix, when the file is no longer the one opened.
    mChanged = !mOpened.isAsOpened(Vell::stampOf(fileno(mStream)));
    int const misnumbered = mDataSet->misnumberedProfile();
    DEMProfile const* profile = misnumbered >= 0 ? mDataSet->getProfile(misnumbered) : nullptr;
    if (profile == nullptr)
        return;
    try {
        std::string const note = "DEM profile " + std::to_string(misnumbered + 1) + " of \"" +
                                 Vell::singleByteText(mFile.string()) + "\" is numbered row " +
                                 std::to_string(profile->row()) + ", column " + std::to_string(profile->column()) +
                                 "; profiles are read in file order";
        Vell::tellDebugOutput(note.c_str());
    } catch (std::bad_alloc const&) {
        // A note is not worth failing the frame for.
    }
}
