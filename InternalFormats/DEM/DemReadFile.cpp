// A USGS DEM file opened for reading: two frames over one data set read lazily.
#include "InternalFormats/DEM/DemReadFile.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DemDataSetAccess.h"
#include "InternalFormats/DEM/DemLocal.h"
#include "InternalFormats/DEM/DemReadFileFrame.h"
#include "Vell/ImageFormatCodec.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"

#include <new>

DemReadFile::DemReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& file,
                         CorrelationPropertySetIterator* sideFiles)
    : mCodec(codec), mFile(file), mStream(DemLocal::openStream(file)), mDataSet(nullptr), mSideFiles(sideFiles)
{
    if (mStream != nullptr) {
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
        std::fclose(mStream);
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
    if (mCodec.isDecodableFile(mFile, nullptr) != Vell::ImageFormatCodec::kDecodable)
        return nullptr;
    // Measuring the raster reads every profile: a file that contradicts itself is refused here.
    DemDataSetAccess const access(mDataSet, &mLock);
    int rows = 0;
    int columns = 0;
    access.rasterSize(rows, columns);
    access.refuseInconsistentFile();
    return new (std::nothrow) DemReadFileFrame(mDataSet, index, mSideFiles, &mLock);
}
