// What the ECW and JPEG 2000 frames have in common.
#include "InternalFormats/ViewFrame.h"

#include "InternalFormats/ViewFileInfo.h"
#include "Vell/FormatCodecCorrelation.h"

namespace InternalFormats {

// The size stays 0 x 0 until setSize runs, and with 8 bits used the frame reports gray until a
// derived class changes mBitsUsed.
ViewFrame::ViewFrame(Vell::FileSpecifier const& file, Vell::FormatCodecPropertySetIterator* sideFiles)
    : mFile(file), mSideFiles(sideFiles), mWidth(0), mHeight(0), mBitsUsed(8)
{
}

ViewFrame::~ViewFrame() = default;

bool ViewFrame::isSupportedAccessMethod(AccessMethod method) const
{
    return method == kSequentialRows || method == kSubRegion || method == kSubSampling;
}

int ViewFrame::index() const { return 0; }

void ViewFrame::dimensions(int& rows, int& columns) const
{
    rows = mHeight;
    columns = mWidth;
}

Vell::DataModelAttributes::DataModelType ViewFrame::dataModel() const
{
    // Only 8 counts as gray. RGB and RGBA share one model and one pixel size, so bitsUsedPerPixel
    // is what tells 24 from 32.
    return mBitsUsed == 8 ? Vell::DataModelAttributes::kRgbGrayModel : Vell::DataModelAttributes::kRgbModel;
}

Vell::DataModelAttributes::BitsPerPixel ViewFrame::bitsPerPixel() const
{
    return mBitsUsed == 8 ? Vell::DataModelAttributes::kBits8 : Vell::DataModelAttributes::kBits32;
}

int ViewFrame::bitsUsedPerPixel() const { return mBitsUsed; }

Vell::DataModelAttributes::DataType ViewFrame::dataType() const { return Vell::DataModelAttributes::kDataTypeUnsigned; }

Vell::DataModelAttributes::BitFields ViewFrame::bitFields() const { return Vell::DataModelAttributes::kNoBitFields; }

Vell::Orientation ViewFrame::dataOrientation() { return Vell::kRowsDownLeftToRight; }

int ViewFrame::numPaletteEntries() { return 0; }

void ViewFrame::getPaletteEntries(int, unsigned char*) {}

bool ViewFrame::canProvideTileSize(int, int*) const { return false; }

// Both sources hand out a clone, so the caller owns the result and the frame keeps its own
// correlation. Null means another property was asked for or no valid correlation was found.
Vell::FormatCodecPropertyInterface* ViewFrame::getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id)
{
    if (id != Vell::FormatCodecPropertyInterface::kCorrelation)
        return nullptr;
    Vell::FormatCodecCorrelation const* own = fileCorrelation();
    if (own != nullptr && own->isValid())
        return own->clone();
    return firstValidSideCorrelation(mSideFiles.get());
}

Vell::FormatCodecPropertyInterface* ViewFrame::getProperty(Vell::StringBuffer const&) { return nullptr; }

bool ViewFrame::getAvailableResolution(Vell::Size const& region, Vell::Size const& requested, Vell::Size& available,
                                       Vell::Size& toRead)
{
    return viewAvailableResolution(region, requested, available, toRead);
}

// The side files are read again on each call, since their correlations depend on the image size.
// No orientation is passed, so theirs is left alone, and a null set is accepted.
void ViewFrame::setSize(int rows, int columns)
{
    mHeight = rows;
    mWidth = columns;
    readSideFiles(mSideFiles.get(), rows, columns);
}

// Adds the file's own correlation only; those of the side files come from
// appendValidSideCorrelations. A derived class that wants the file's own first, as getProperty
// prefers it, must call this one before the other.
void ViewFrame::appendFileCorrelation(Vell::FormatCodecPropertySetIterator& set) const
{
    Vell::FormatCodecCorrelation const* own = fileCorrelation();
    if (own != nullptr && own->isValid())
        set.appendProperty(own);
}

} // namespace InternalFormats
