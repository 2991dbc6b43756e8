// One frame of a DEM read file: the elevations (frame 0) or a gray picture of them (frame 1).
#ifndef VELL_INTERNALFORMATS_DEM_DEMREADFILEFRAME_H
#define VELL_INTERNALFORMATS_DEM_DEMREADFILEFRAME_H

#include "InternalFormats/DEM/DemDataSetAccess.h"
#include "Vell/ReadImageFileInterface.h"

#include <memory>
#include <mutex>

class CorrelationPropertySetIterator;
class DEMDataSet;

// Rows are the profiles, each delivered from the bottom of the raster up (data orientation 6):
// the image is as wide as there are profiles and as high as the raster's rows. Frame 0 gives
// 32-bit float elevations (the void elevation where there is none), frame 1 8-bit gray levels
// (0 where there is none). The frame's view settings (shading, coloration, view mode,
// exaggeration, palette) are fixed when it is made; only a frame 0 over a data set that is not
// valid builds the coloured view.
//
// The data set and the side-file set belong to the read file, which outlives the frame; every
// use of them holds the read file's lock, when one is given. Rows that reach a profile which
// contradicts the file throw Vell::FormatCodecException* (type 8); nothing else throws.
class DemReadFileFrame : public Vell::ReadImageFileFrameInterface {
public:
    DemReadFileFrame(DEMDataSet* dataSet, int frameIndex, CorrelationPropertySetIterator* sideFiles,
                     std::mutex* lock = nullptr);
    ~DemReadFileFrame() override;

    DemReadFileFrame(DemReadFileFrame const&) = delete;
    DemReadFileFrame& operator=(DemReadFileFrame const&) = delete;

    bool isSupportedAccessMethod(AccessMethod method) const override;
    int index() const override;
    // The number of profiles, then the raster's rows; 1 and 1 when either is unknown.
    void dimensions(int& rows, int& columns) const override;
    Vell::DataModelAttributes::DataModelType dataModel() const override;
    Vell::DataModelAttributes::BitsPerPixel bitsPerPixel() const override;
    int bitsUsedPerPixel() const override;
    Vell::DataModelAttributes::DataType dataType() const override;
    Vell::DataModelAttributes::BitFields bitFields() const override;
    Vell::Orientation dataOrientation() override;
    int numPaletteEntries() override;
    void getPaletteEntries(int count, unsigned char* bytes) override;
    Vell::RowIteratorInterface* getRowIterator() override;
    bool canProvideTileSize(int edge, int* provided) const override;
    // The DEM's properties for this frame, its own georeference first, then each valid side-file
    // georeference (the side files are read on the first call only).
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;

    // View modes; a frame 0 over a valid data set gives raw data.
    enum ViewMode : int {
        kViewElevation = 0,
        kViewSlope = 1,
        kViewAspect = 2,
        kViewRawData = 3
    };

private:
    // Gives the side files the image size and has them read, once.
    void prepareSideFiles();

    CorrelationPropertySetIterator* mSideFiles;
    bool mSideFilesPrepared;
    DemDataSetAccess mAccess;
    int mFrameIndex;
    Vell::DataModelAttributes::DataModelType mDataModelType;
    Vell::DataModelAttributes::BitsPerPixel mBitsPerPixel;
    bool mShading;
    int mColoration;
    int mViewMode;
    float mExaggeration;
    int mPaletteEntries;
    std::unique_ptr<unsigned char[]> mPalette;
};

#endif
