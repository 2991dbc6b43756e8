// The one frame of a MrSID file.
#include "InternalFormats/MrSID/MrSidReadFileFrame.h"

#include "InternalFormats/InternalFormatsMutex.h"
#include "InternalFormats/MrSID/MrSidCorrelation.h"
#include "InternalFormats/MrSID/MrSidPropertySetIterator.h"
#include "InternalFormats/MrSID/MrSidRowIterator.h"
#include "InternalFormats/MrSID/MrSidSampleFormat.h"
#include "InternalFormats/ViewFileInfo.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_utils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <string>

namespace {

// Halvings beyond this leave no pixel of any int-sized image.
int const kMaxFrameLevel = 30;

// layoutOf and getProperty both ask this, so the images delivered as plain 16-bit data are the
// same ones that answer a sample format.
bool isGray16(DororoDire::LTIImage const& image)
{
    return image.getColorSpace() == DororoDire::LTIColorSpace::Gray && image.getNumBands() == 1 &&
           image.getDataType() == DororoDire::LTIDataType::Uint16;
}

} // namespace

bool MrSidReadFileFrame::layoutOf(DororoDire::LTIImage const& image, Layout& layout)
{
    using DororoDire::LTIColorSpace;
    using DororoDire::LTIDataType;
    using Vell::DataModelAttributes;
    // The reader's sizes are unsigned and the frame keeps them as int. Refusing large ones here
    // keeps the casts in the constructor exact; a width of 3,000,000,000 would not fit.
    if (image.getWidth() > static_cast<unsigned int>(INT_MAX) || image.getHeight() > static_cast<unsigned int>(INT_MAX))
        return false;
    LTIColorSpace const space = image.getColorSpace();
    LTIDataType const type = image.getDataType();
    unsigned short const bands = image.getNumBands();
    if (space == LTIColorSpace::Gray && bands == 1 && type == LTIDataType::Uint8)
        layout = {DataModelAttributes::kRgbGrayModel, DataModelAttributes::kBits8, 8, 8};
    else if (isGray16(image))
        layout = {DataModelAttributes::kPlainDataModel, DataModelAttributes::kBits16, 16, 16};
    else if (space == LTIColorSpace::RGB && bands == 3 && type == LTIDataType::Uint8)
        layout = {DataModelAttributes::kRgbModel, DataModelAttributes::kBits32, 24, 32};
    else
        return false;
    return true;
}

MrSidReadFileFrame::MrSidReadFileFrame(DororoDire::LTIImageStage* stage, CorrelationPropertySetIterator* set)
    : mSideFiles(set), mLayout(), mStage(stage), mWidth(0), mHeight(0)
{
    // The null test must come first, as layoutOf takes a reference. The exception is a heap object
    // that the catcher deletes, and mSideFiles, already built by then, frees the set when the
    // constructor throws.
    if (stage == nullptr || !layoutOf(*stage, mLayout))
        throw new Vell::FormatCodecException(
            Vell::AsciiStringBuffer("MrSidReadFileFrame: the image has no data model of this codec"),
            Vell::FormatCodecException::kUnsupportedDataModel);
    mWidth = static_cast<int>(stage->getWidth());
    mHeight = static_cast<int>(stage->getHeight());
    // Done once here with the size just stored; newPropertySetIterator and getProperty later only
    // look through the results.
    InternalFormats::readSideFiles(mSideFiles.get(), mHeight, mWidth);
}

MrSidReadFileFrame::~MrSidReadFileFrame() = default;

bool MrSidReadFileFrame::isSupportedAccessMethod(AccessMethod method) const
{
    return method == kSequentialRows || method == kSubRegion || method == kSubSampling;
}

int MrSidReadFileFrame::index() const { return 0; }

void MrSidReadFileFrame::dimensions(int& rows, int& columns) const
{
    rows = mHeight;
    columns = mWidth;
}

Vell::DataModelAttributes::DataModelType MrSidReadFileFrame::dataModel() const { return mLayout.dataModel; }

Vell::DataModelAttributes::BitsPerPixel MrSidReadFileFrame::bitsPerPixel() const { return mLayout.bitsPerPixel; }

int MrSidReadFileFrame::bitsUsedPerPixel() const { return mLayout.bitsUsed; }

Vell::DataModelAttributes::DataType MrSidReadFileFrame::dataType() const
{
    return Vell::DataModelAttributes::kDataTypeUnsigned;
}

Vell::DataModelAttributes::BitFields MrSidReadFileFrame::bitFields() const
{
    return Vell::DataModelAttributes::kNoBitFields;
}

Vell::Orientation MrSidReadFileFrame::dataOrientation() { return Vell::kRowsDownLeftToRight; }

int MrSidReadFileFrame::numPaletteEntries() { return 0; }

void MrSidReadFileFrame::getPaletteEntries(int, unsigned char*) {}

Vell::RowIteratorInterface* MrSidReadFileFrame::getRowIterator()
{
    InternalFormats::AutoMutexLocker codecLock;
    // Passes the stored pixel size, not the bits used: for RGB that is 32 rather than 24, so that
    // row sizes count the fourth byte. The iterator starts out with the size of the full image.
    return new MrSidRowIteratorUC(mStage, mHeight, mWidth, mLayout.pixelBits);
}

bool MrSidReadFileFrame::canProvideTileSize(int, int*) const { return false; }

Vell::FormatCodecPropertySetIterator* MrSidReadFileFrame::newPropertySetIterator()
{
    // Held by a unique_ptr so that the set is freed should appending the side correlations throw.
    std::unique_ptr<MrSidPropertySetIterator> set(new MrSidPropertySetIterator(mStage));
    InternalFormats::appendValidSideCorrelations(*set, mSideFiles.get());
    return set.release();
}

Vell::FormatCodecPropertyInterface* MrSidReadFileFrame::getProperty(
    Vell::FormatCodecPropertyInterface::PropertyIdentifier id)
{
    switch (id) {
    case Vell::FormatCodecPropertyInterface::kCorrelation: {
        // The caller receives a new object and owns it. An invalid correlation is freed when the
        // block is left, after the side files have been asked.
        std::unique_ptr<MrSidCorrelation> own(new MrSidCorrelation(mStage));
        if (own->isValid())
            return own.release();
        return InternalFormats::firstValidSideCorrelation(mSideFiles.get());
    }
    case Vell::FormatCodecPropertyInterface::kSampleFormat:
        return isGray16(*mStage) ? new MrSidSampleFormat(Vell::FormatCodecSampleFormatProperty::kUnsignedInteger)
                                 : nullptr;
    default:
        return nullptr;
    }
}

Vell::FormatCodecPropertyInterface* MrSidReadFileFrame::getProperty(Vell::StringBuffer const&) { return nullptr; }

bool MrSidReadFileFrame::getAvailableResolution(Vell::Size const& full, Vell::Size const& wanted, Vell::Size& lower,
                                                Vell::Size& upper)
{
    // The arithmetic lives in a static method that takes the coarsest level as a number, so it can
    // be run without an image.
    availableResolution(full, wanted, MrSidRowIteratorUC::coarsestLevel(*mStage), lower, upper);
    return true;
}

void MrSidReadFileFrame::availableResolution(Vell::Size const& full, Vell::Size const& wanted, int coarsestLevel,
                                             Vell::Size& lower, Vell::Size& upper)
{
    // Has to come first: the code below counts on a full size above zero and a wanted size smaller
    // than it on both axes.
    if (wanted.width >= full.width || wanted.height >= full.height || full.width <= 0 || full.height <= 0) {
        lower = upper = full;
        return;
    }
    // A file may claim more levels than its size has halvings; no size offered is empty.
    int top = std::min(std::max(coarsestLevel, 0), kMaxFrameLevel);
    // Lowers the level until both sides keep a pixel. A full size of 5 x 1000 with a coarsest
    // level of 4 ends at 2, since 5 >> 4 and 5 >> 3 are 0 and 5 >> 2 is 1.
    while (top > 0 && ((full.width >> top) < 1 || (full.height >> top) < 1))
        --top;
    auto const atLevel = [&full](int level) { return Vell::Size(full.width >> level, full.height >> level); };
    // Must stay ahead of the ratio, which would otherwise divide by a wanted height of zero.
    if (wanted.width <= 0 || wanted.height <= 0) {
        lower = upper = atLevel(top);
        return;
    }
    // Above 1, as the wanted height is below the full one.
    double const ratio = static_cast<double>(full.height) / static_cast<double>(wanted.height);
    // Looks for the first power of two that reaches the ratio. Full 1000 x 800 and wanted 300 x
    // 300 give 2.67: level 1 (factor 2) is too small, level 2 (factor 4) is larger, so lower is
    // 250 x 200 and upper 500 x 400.
    for (int level = 1; level <= top; ++level) {
        double const factor = std::ldexp(1.0, level);
        // Comparing doubles for equality works here: powers of two are exact, and a quotient of
        // two ints that is not a power of two cannot round to one. Full 1000 x 800 with wanted 300
        // x 200 gives exactly 4 and answers 300 x 200 twice.
        if (ratio == factor) {
            lower = upper = wanted;
            return;
        }
        if (ratio < factor) {
            lower = atLevel(level);
            upper = atLevel(level - 1);
            return;
        }
    }
    // Reached when the ratio exceeds the factor of the top level. With a top of 0 the loop does
    // not run and this answers the full size.
    lower = upper = atLevel(top);
}
