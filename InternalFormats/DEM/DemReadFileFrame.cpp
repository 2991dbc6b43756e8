// One frame of a DEM read file: the elevations (frame 0) or a gray picture of them (frame 1).
#include "InternalFormats/DEM/DemReadFileFrame.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DemLocal.h"
#include "InternalFormats/DEM/DemPropertySetIterator.h"
#include "InternalFormats/DEM/DemRowIterators.h"
#include "InternalFormats/DEM/DemVizRowIterator.h"
#include "InternalFormats/ViewFileInfo.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"

#include <memory>
#include <new>

namespace {

using Attributes = Vell::DataModelAttributes;

// Ground units 1 (feet) and 2 (metres) against elevation units 1 (feet) and 2 (metres).
double const kFeetPerMetre = 3.28084;
// Whichever factor applies is multiplied into a ground spacing, never into an elevation. With
// ground in feet and elevations in metres, a spacing of 30 becomes 30 * 0.3048 = 9.144 metres.
double const kMetresPerFoot = 0.3048;

} // namespace

DemReadFileFrame::DemReadFileFrame(DEMDataSet* dataSet, int frameIndex, CorrelationPropertySetIterator* sideFiles,
                                   std::mutex* lock)
    : mSideFiles(sideFiles), mSideFilesPrepared(false), mAccess(dataSet, lock), mFrameIndex(frameIndex),
      mDataModelType(Attributes::kPlainDataModel), mBitsPerPixel(Attributes::kBits1), mShading(false), mColoration(1),
      mViewMode(kViewElevation), mExaggeration(5.0f), mPaletteEntries(0), mPalette()
{
    // Without a valid data set the initial plain 1-bit model stays in place, and bitsUsedPerPixel
    // then gives 0.
    if (dataSet != nullptr && dataSet->isValid()) {
        mDataModelType = frameIndex == 0 ? Attributes::kPlainDataModel : Attributes::kRgbGrayModel;
        mBitsPerPixel = frameIndex == 0 ? Attributes::kBits32 : Attributes::kBits8;
        // getRowIterator picks the 32-bit elevation rows by this mode, so it has to be set
        // together with kBits32 above.
        if (frameIndex == 0)
            mViewMode = kViewRawData;
    }
}

DemReadFileFrame::~DemReadFileFrame() = default;

bool DemReadFileFrame::isSupportedAccessMethod(AccessMethod method) const { return method == kSequentialRows; }

int DemReadFileFrame::index() const { return mFrameIndex; }

// Swaps the raster's axes, because a row of this frame is one profile: a raster 400 rows high with
// 300 profiles is reported as 300 rows of 400 columns.
void DemReadFileFrame::dimensions(int& rows, int& columns) const
{
    int rasterRows = 0;
    int profiles = 0;
    mAccess.rasterSize(rasterRows, profiles);
    rows = profiles;
    columns = rasterRows;
    // One unknown side resets both, which agrees with the 1 x 1 size of an empty row iterator.
    if (rows < 1 || columns < 1)
        rows = columns = 1;
}

Attributes::DataModelType DemReadFileFrame::dataModel() const { return mDataModelType; }

Attributes::BitsPerPixel DemReadFileFrame::bitsPerPixel() const { return mBitsPerPixel; }

int DemReadFileFrame::bitsUsedPerPixel() const
{
    return mBitsPerPixel == Attributes::kBits8 ? 8 : mBitsPerPixel == Attributes::kBits32 ? 32 : 0;
}

Attributes::DataType DemReadFileFrame::dataType() const { return Attributes::kDataTypeFloat; }

Attributes::BitFields DemReadFileFrame::bitFields() const { return Attributes::kNoBitFields; }

Vell::Orientation DemReadFileFrame::dataOrientation() { return Vell::kColumnsRightBottomToTop; }

int DemReadFileFrame::numPaletteEntries() { return 0; }

void DemReadFileFrame::getPaletteEntries(int, unsigned char*) {}

bool DemReadFileFrame::canProvideTileSize(int, int*) const { return false; }

// Makes a new iterator on each call and hands it to the caller; the result is null when the
// allocation fails.
Vell::RowIteratorInterface* DemReadFileFrame::getRowIterator()
{
    int rasterRows = 0;
    int profiles = 0;
    // Zero sizes are passed on deliberately: the iterator then becomes an empty one whose single
    // row is zeroed.
    if (mAccess.dataSet() == nullptr || !mAccess.dataSet()->isValid() || !mAccess.rasterSize(rasterRows, profiles))
        rasterRows = profiles = 0;
    DEMDataSet* dataSet = mAccess.dataSet();
    std::mutex* lock = mAccess.lock();
    // The index is tested before the view mode, because a gray frame keeps kViewElevation and
    // would otherwise fall through to the coloured view.
    if (mFrameIndex > 0)
        return new (std::nothrow) DemRowIteratorThumb(dataSet, profiles, rasterRows, lock);
    if (mViewMode == kViewRawData)
        return new (std::nothrow) DemRowIteratorData32(dataSet, profiles, rasterRows, lock);

    std::unique_ptr<DemVizRowIterator> view(new (std::nothrow) DemVizRowIterator(dataSet, profiles, rasterRows, lock));
    if (view == nullptr)
        return nullptr;
    // setColoration casts its argument without checking it, so values other than 1 and 2 are
    // turned into 0 here.
    view->setColoration(mColoration == 1 || mColoration == 2 ? mColoration : 0);
    view->setDataInterp(mViewMode == kViewSlope || mViewMode == kViewAspect ? mViewMode : kViewElevation);
    view->setExaggeration(mExaggeration);
    view->setShading(mShading);
    // setPalette ignores fewer than three entries or a null pointer, so a frame without a palette
    // keeps the iterator's built-in one.
    view->setPalette(mPaletteEntries, mPalette.get());
    if (DEMHeader const* header = mAccess.header()) {
        view->setIncomingLight(header->angle());
        // Slopes need ground distances in the elevations' unit.
        double scale = 1.0;
        // Only differing units are scaled: ground in metres with elevations in feet turns a
        // spacing of 30 into 30 * 3.28084 = 98.4252 feet. Ground units other than 1 and 2 keep the
        // factor 1.
        if (header->groundUnits() != header->elevUnits())
            scale = header->groundUnits() == 2 ? kFeetPerMetre : header->groundUnits() == 1 ? kMetresPerFoot : 1.0;
        // Replaces the unscaled header spacing that the iterator's constructor stored.
        view->setResolutionX(header->xResolution() * scale);
        view->setResolutionY(header->yResolution() * scale);
    }
    return view.release();
}

void DemReadFileFrame::prepareSideFiles()
{
    if (mSideFilesPrepared || mSideFiles == nullptr)
        return;
    int profiles = 0;
    int rasterRows = 0;
    // The first result is the profile count and the second the raster's rows, so the two are
    // handed to readSideFiles in the opposite order.
    dimensions(profiles, rasterRows);
    // The profiles are the DEM's own columns: a side file's quarter turns do not apply to them.
    mAccess.locked(
        [&] { InternalFormats::readSideFiles(mSideFiles, rasterRows, profiles, Vell::kRowsDownLeftToRight); });
    // Set only once the read has returned, so later calls skip it.
    mSideFilesPrepared = true;
}

Vell::FormatCodecPropertySetIterator* DemReadFileFrame::newPropertySetIterator()
{
    // Runs before the locked block below and not inside it, because it enters locked itself and
    // one thread cannot take a std::mutex twice.
    prepareSideFiles();
    DemPropertySetIterator* set = nullptr;
    mAccess.locked([&] {
        set = DemPropertySetIterator::createIterator(mAccess.dataSet(), mFrameIndex);
        // Leaves only the lambda; the outer method then returns the null set.
        if (set == nullptr)
            return;
        InternalFormats::appendValidSideCorrelations(*set, mSideFiles);
        // Started after the side-file georeferences are appended, so that the set is complete when
        // iteration begins.
        set->start();
    });
    return set;
}

// Builds a fresh property set for each lookup. Since the DEM's own georeference precedes those of
// the side files, it is the one met first when both carry the same identifier.
Vell::FormatCodecPropertyInterface* DemReadFileFrame::getProperty(
    Vell::FormatCodecPropertyInterface::PropertyIdentifier id)
{
    return DemLocal::firstCopy(newPropertySetIterator(),
                     [id](Vell::FormatCodecPropertyInterface const& property) { return property.getIdentifier() == id; });
}

Vell::FormatCodecPropertyInterface* DemReadFileFrame::getProperty(Vell::StringBuffer const& name)
{
    return DemLocal::firstCopy(newPropertySetIterator(), [&name](Vell::FormatCodecPropertyInterface const& property) {
        return DemLocal::isSameString(property.getName(), name);
    });
}
