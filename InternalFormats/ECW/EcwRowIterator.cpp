// The rows of an ECW frame, read through a view of the iterator's own.
#include "InternalFormats/ECW/EcwRowIterator.h"

#include "InternalFormats/ECW/EcwView.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileIdentity.h"
#include "VellFormats/Correlation/SideFileAccess.h"

// Delivers the rows of a frame's chosen region from a view owned by the iterator. The constructor
// opens the view and lists the bands from 0 up, beginReadingRows sets the view to the region, and
// each getRow then takes the next line through readyView. A view that failed to open is reported
// only by beginReadingRows, which has to succeed before the first getRow.
EcwRowIteratorUC::EcwRowIteratorUC(Vell::FileSpecifier const& file, int rows, int columns, int bitsUsedPerPixel,
                                   int bandCount)
    : ViewRowIterator(rows, columns, bitsUsedPerPixel),
      mView(InternalFormats::ecwViewOpener().openView(Vell::singleByteText(file.string()))), mBands(), mViewSet(false)
{
    for (int band = 0; band < bandCount; ++band)
        mBands.push_back(band);
}

EcwRowIteratorUC::~EcwRowIteratorUC() = default;

void EcwRowIteratorUC::beginReadingRows()
{
    mCurrentRow = mRegion.firstRow();
    // Cleared first, so that a failure below leaves no earlier window readable.
    mViewSet = false;
    if (!mView)
        InternalFormats::throwCorruptFile("EcwRowIteratorUC::beginReadingRows");
    // An empty region is no error here, but mViewSet stays false and a getRow would throw.
    if (numRows() == 0 || numColumns() == 0)
        return;
    // The corners are inclusive and come from the region; the last two arguments are the output
    // size.
    if (!mView->setView(static_cast<int>(mBands.size()), mBands.data(), mRegion.firstColumn(), mRegion.firstRow(),
                        mRegion.lastColumn(), mRegion.lastRow(), numColumns(), numRows()))
        InternalFormats::throwCorruptFile("EcwRowIteratorUC::beginReadingRows");
    mViewSet = true;
}

// mViewSet is true only after setView succeeded on a non-null mView, which makes the dereference
// valid.
InternalFormats::EcwView& EcwRowIteratorUC::readyView(char const* operation)
{
    if (!mViewSet)
        InternalFormats::throwCorruptFile(operation);
    return *mView;
}

EcwRowIteratorUC_8_8::EcwRowIteratorUC_8_8(Vell::FileSpecifier const& file, int rows, int columns)
    : EcwRowIteratorUC(file, rows, columns, 8, 1)
{
}

void EcwRowIteratorUC_8_8::getRow(Vell::DataBuffer* row)
{
    checkRowBuffer(row, "EcwRowIteratorUC_8_8::getRow");
    if (!readyView("EcwRowIteratorUC_8_8::getRow").readLineBIL(row->dataPtr()))
        InternalFormats::throwCorruptFile("EcwRowIteratorUC_8_8::getRow");
    padRow(row);
}

EcwRowIteratorUC_24_32::EcwRowIteratorUC_24_32(Vell::FileSpecifier const& file, int rows, int columns)
    : EcwRowIteratorUC(file, rows, columns, 24, 3)
{
}

void EcwRowIteratorUC_24_32::getRow(Vell::DataBuffer* row)
{
    checkRowBuffer(row, "EcwRowIteratorUC_24_32::getRow");
    if (!readyView("EcwRowIteratorUC_24_32::getRow").readLineRGB(row->dataPtr()))
        InternalFormats::throwCorruptFile("EcwRowIteratorUC_24_32::getRow");
    // The decoder fills three bytes per column, so 100 columns arrive as 300 bytes and leave as
    // 400; the buffer must hold the wider row.
    expandrgb2rgba(row);
    padRow(row);
}

void EcwRowIteratorUC_24_32::expandrgb2rgba(Vell::DataBuffer* row) { expandRgbToRgba(row->dataPtr(), numColumns()); }

EcwRowIteratorUC_32_32::EcwRowIteratorUC_32_32(Vell::FileSpecifier const& file, int rows, int columns)
    : EcwRowIteratorUC(file, rows, columns, 32, 4)
{
}

void EcwRowIteratorUC_32_32::getRow(Vell::DataBuffer* row)
{
    checkRowBuffer(row, "EcwRowIteratorUC_32_32::getRow");
    if (!readyView("EcwRowIteratorUC_32_32::getRow").readLineRGBA(row->dataPtr()))
        InternalFormats::throwCorruptFile("EcwRowIteratorUC_32_32::getRow");
    padRow(row);
}
