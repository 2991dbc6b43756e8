// The rows of a MrSID frame, decoded by the file's reader in strips of many rows.
#include "InternalFormats/MrSID/MrSidRowIterator.h"

#include "InternalFormats/InternalFormatsMutex.h"
#include "InternalFormats/ViewRowIterator.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowPadding.h"
#include "Vell/StringBuffer.h"
#include "mrsid/lt_status.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_navigator.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/lti_utils.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>

namespace {

// This floor wins over the byte budget, so very wide rows can make a strip larger than the budget.
int const kMinStripRows = 10;
// Halvings beyond this leave no pixel of any int-sized image.
int const kMaxLevel = 30;

// Throws a pointer to a heap object, which the catcher must delete. Being noreturn, it lets the
// checks below go on without a return after it.
[[noreturn]] void fail(std::string const& message, Vell::FormatCodecException::ExceptionType type)
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message.c_str()), type);
}

// Caps byte counts beyond the int range: 600,000,000 columns of 32 bits make 2,400,000,000 bytes
// and answer INT_MAX.
int clampToInt(long long value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

// The type only supplies the size of a pixel; memcpy moves it, so neither buffer needs to be
// aligned for it. Each entry of columns must lie within the source row, as no bounds are checked
// here.
template <typename Pixel>
void gatherColumns(unsigned char* out, unsigned char const* in, std::vector<int> const& columns)
{
    std::size_t const n = columns.size();
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(out + i * sizeof(Pixel), in + static_cast<std::size_t>(columns[i]) * sizeof(Pixel), sizeof(Pixel));
}

} // namespace

MrSidRowIteratorUC::MrSidRowIteratorUC(DororoDire::LTIImageStage* stage, int imageHeight, int imageWidth,
                                       int pixelBits)
    : mStage(stage), mRegion(imageHeight, imageWidth), mImageHeight(imageHeight), mImageWidth(imageWidth),
      mPixelBits(pixelBits), mStripBytes(kDefaultStripBytes), mScaledSize(), mScaled(false), mReading(false), mLevel(0), mColumns(0), mRows(0),
      mCurrentRow(0), mSceneX(0), mSceneY(0), mSourceColumns(0), mSourceRows(0), mColumnSource(), mNavigator(),
      mStrip(), mStripRowBytes(0), mStripRows(0), mStripTop(-1), mStripHeight(0)
{
}

MrSidRowIteratorUC::~MrSidRowIteratorUC() = default;

int MrSidRowIteratorUC::coarsestLevel(DororoDire::LTIImage const& image)
{
    double const minMag = image.getMinMagnification();
    // The cap also bounds the loop below and keeps the later shifts by a level within the width of
    // an int.
    int level = std::min(DororoDire::LTIUtils::magToLevel(minMag), kMaxLevel);
    // The rounding of magToLevel may land below a minimum that is not a power of two.
    while (level > 0 && !(DororoDire::LTIUtils::levelToMag(level) >= minMag))
        --level;
    // A negative level counts as full resolution.
    return std::max(level, 0);
}

int MrSidRowIteratorUC::levelFor(Vell::Size const& region, Vell::Size const& scaled, int coarsestLevel)
{
    // With at most 30 here, the loop shifts by no more than 30 bits, which is defined for a 32-bit
    // int.
    int const top = std::min(coarsestLevel, kMaxLevel);
    int level = 0;
    // Goes one level down while the next halving still covers both sides. A region of 1000 x 800
    // scaled to 240 x 200 passes 500 x 400 and 250 x 200, stops at 125 x 100 and answers 2.
    while (level < top && (region.width >> (level + 1)) >= scaled.width &&
           (region.height >> (level + 1)) >= scaled.height)
        ++level;
    return level;
}

int MrSidRowIteratorUC::stripRowsFor(long long rowBytes, int rows, long long stripBytes)
{
    // A row of no bytes takes all rows, which avoids dividing by zero. With the default budget of
    // 209,715,200 bytes, rows of 40,000 bytes give 5242 rows, while rows of 100,000,000 bytes give
    // 2, raised to 10 below.
    long long strip = rowBytes > 0 ? stripBytes / rowBytes : rows;
    if (strip <= kMinStripRows)
        strip = kMinStripRows;
    // The rows wanted cap even the minimum: 4 wanted rows give a strip of 4, and none give 0.
    return static_cast<int>(std::min<long long>(strip, std::max(rows, 0)));
}

// Follows the region and scale as they are set now, whereas scaledRowBytes uses the column count
// frozen by beginReadingRows. The two differ if the settings change in between.
int MrSidRowIteratorUC::rowBytes() { return clampToInt(static_cast<long long>(numColumns()) * mPixelBits / 8); }

int MrSidRowIteratorUC::scaledRowBytes() { return clampToInt(static_cast<long long>(mColumns) * mPixelBits / 8); }

int MrSidRowIteratorUC::numRows()
{
    if (mRegion.isEmpty())
        return 0;
    return mScaled ? std::max(mScaledSize.height, 0) : mRegion.numRows();
}

int MrSidRowIteratorUC::numColumns()
{
    if (mRegion.isEmpty())
        return 0;
    return mScaled ? std::max(mScaledSize.width, 0) : mRegion.numColumns();
}

void MrSidRowIteratorUC::setRegionToExtents() { mRegion.setToExtents(); }

void MrSidRowIteratorUC::setStart(int row, int column) { mRegion.setStart(row, column); }

void MrSidRowIteratorUC::getStart(int& row, int& column)
{
    row = mRegion.firstRow();
    column = mRegion.firstColumn();
}

void MrSidRowIteratorUC::setEnd(int lastRow, int lastColumn) { mRegion.setEnd(lastRow, lastColumn); }

void MrSidRowIteratorUC::getEnd(int& lastRow, int& lastColumn)
{
    lastRow = mRegion.lastRow();
    lastColumn = mRegion.lastColumn();
}

void MrSidRowIteratorUC::setScaledSize(Vell::Size const& size)
{
    mScaledSize = size;
    // Compared with the image, not the region, so a small window may be enlarged: a 100 x 100
    // window of a 1000 x 1000 image scaled to 200 x 200 stays at level 0 and repeats samples.
    mScaled = size.width < mImageWidth && size.height < mImageHeight;
}

void MrSidRowIteratorUC::resetScaleFactor() { mScaled = false; }

bool MrSidRowIteratorUC::incrementRowPointer()
{
    // Moves on without a range check and answers true even past the last row; getRow is what
    // refuses such a row.
    ++mCurrentRow;
    return true;
}

void MrSidRowIteratorUC::checkPixels() const
{
    DororoDire::LTIPixel const& pixel = mStage->getPixelProps();
    unsigned int const sampleBytes = DororoDire::LTIUtils::getNumBytes(pixel.getDataType());
    unsigned short const bands = pixel.getNumBands();
    // The export in loadStrip steps by mPixelBits / 8 bytes a pixel, so the samples of a pixel
    // must fit that step: one of 1 byte, one of 2 bytes, or three of 1 byte in 4.
    bool const fits = (mPixelBits == 8 && bands == 1 && sampleBytes == 1) ||
                      (mPixelBits == 16 && bands == 1 && sampleBytes == 2) ||
                      (mPixelBits == 32 && bands == 3 && sampleBytes == 1);
    if (!fits)
        fail("MrSidRowIteratorUC::beginReadingRows: the image's pixels do not fit the row layout",
             Vell::FormatCodecException::kUnsupportedDataModel);
}

void MrSidRowIteratorUC::beginReadingRows()
{
    // A read may be started again without doneReadingRows. Dropping the old strip and clearing
    // mReading first means that a failure further down leaves an iterator whose getRow refuses.
    releaseStrip();
    mReading = false;
    if (mStage == nullptr)
        fail("MrSidRowIteratorUC::beginReadingRows: no image", Vell::FormatCodecException::kCorruptImageFile);
    checkPixels();

    // Freezes the delivered size, so region or scale changes made during a read take effect at the
    // next beginReadingRows.
    mColumns = numColumns();
    mRows = numRows();
    Vell::Size const region(mRegion.numColumns(), mRegion.numRows());
    mLevel = 0;
    if (mScaled && !mRegion.isEmpty())
        mLevel = levelFor(region, Vell::Size(mColumns, mRows), coarsestLevel(*mStage));
    // Start and size are shifted separately. At level 2 a window from column 400 with 1000 columns
    // becomes column 100 with 250 columns.
    mSceneX = mRegion.firstColumn() >> mLevel;
    mSceneY = mRegion.firstRow() >> mLevel;
    mSourceColumns = region.width >> mLevel;
    mSourceRows = region.height >> mLevel;
    // Nearest sampling needs at least one source sample for the rows and columns promised.
    if (mColumns > 0 && mRows > 0 && (mSourceColumns <= 0 || mSourceRows <= 0))
        fail("MrSidRowIteratorUC::beginReadingRows: no pixels to read", Vell::FormatCodecException::kInvalidRowIteratorDimensions);

    long long const pixelBytes = mPixelBits / 8;
    long long const stripRowBytes = mSourceColumns * pixelBytes;
    // Both widths are checked, since the source row may be wider or, for an enlarged window,
    // narrower than the delivered one. Later casts of the row sizes to int and unsigned int rely
    // on this.
    if (stripRowBytes > INT_MAX || static_cast<long long>(mColumns) * pixelBytes > INT_MAX)
        fail("MrSidRowIteratorUC::beginReadingRows: rows too wide", Vell::FormatCodecException::kInvalidRowIteratorDimensions);
    mStripRows = stripRowsFor(stripRowBytes, mSourceRows, mStripBytes);
    // Ten rows of the widest rows need not fit a 32-bit address space.
    unsigned long long const stripBytes = static_cast<unsigned long long>(stripRowBytes) * mStripRows;
    if (stripBytes > std::numeric_limits<std::size_t>::max() / 2)
        fail("MrSidRowIteratorUC::beginReadingRows: strips too large", Vell::FormatCodecException::kInvalidRowIteratorDimensions);
    mStripRowBytes = static_cast<std::size_t>(stripRowBytes);

    try {
        // Left empty when the widths agree, which getRow takes as the sign to copy the row whole.
        if (mSourceColumns != mColumns) {
            mColumnSource.resize(static_cast<std::size_t>(mColumns));
            for (int i = 0; i < mColumns; ++i)
                mColumnSource[static_cast<std::size_t>(i)] =
                    InternalFormats::ViewRowIterator::nearestSource(i, mSourceColumns, mColumns);
        }
        // Filled once per read, not per strip: exports replace the colour bytes only, so the
        // fourth byte of a 32-bit pixel keeps this value from strip to strip.
        mStrip.assign(mStripRowBytes * static_cast<std::size_t>(mStripRows), 0xFF);
        mNavigator.reset(new DororoDire::LTINavigator(*mStage));
    } catch (std::bad_alloc const&) {
        releaseStrip();
        fail("MrSidRowIteratorUC::beginReadingRows: no memory for a strip", Vell::FormatCodecException::kCorruptImageFile);
    }
    mCurrentRow = 0;
    // Set last, so every failure above leaves the iterator not reading.
    mReading = true;
}

void MrSidRowIteratorUC::loadStrip(int top)
{
    using namespace DororoDire;
    // Marks the strip as empty before its bytes are touched. If the decode fails, a later getRow
    // cannot take half-written rows for good ones.
    mStripTop = -1;
    mStripHeight = 0;
    // The last strip may be shorter: 25 source rows in strips of 10 load 10, 10 and 5.
    int const height = std::min(mStripRows, mSourceRows - top);
    LTIScene const wanted(mSceneX, static_cast<double>(mSceneY) + top, mSourceColumns, height,
                          LTIUtils::levelToMag(mLevel));
    char const* name = mStage->getName();
    std::string const where = std::string("MrSidRowIteratorUC::getRow: ") + (name != nullptr ? name : "image") +
                              ", strip at row " + std::to_string(mSceneY + top) + " of level " + std::to_string(mLevel);
    // Clipping trims a scene that overhangs the image instead of refusing it, so the resulting
    // size is compared too. A trimmed scene would not fill the strip as getRow expects.
    if (mNavigator->setScene(wanted, LTINavigator::STYLE_CLIP) != LT_STS_Success ||
        mNavigator->getNumCols() != mSourceColumns ||
        mNavigator->getNumRows() != height)
        fail(where + " lies outside the image", Vell::FormatCodecException::kCorruptImageFile);

    LT_STATUS status = LT_STS_Success;
    try {
        LTISceneBuffer buffer(mStage->getPixelProps(), static_cast<unsigned int>(mSourceColumns),
                              static_cast<unsigned int>(height), nullptr);
        {
            // The inner block ends the lock before the export, which only copies from the local
            // buffer to this iterator's strip.
            InternalFormats::AutoMutexLocker codecLock;
            status = mStage->read(*mNavigator, buffer);
        }
        // The steps passed are bytes per pixel, per row and per sample. For RGB the first is 4 and
        // the last 1, which leaves a gap of one byte after blue.
        if (status == LT_STS_Success)
            status = buffer.exportData(mStrip.data(), static_cast<unsigned int>(mPixelBits / 8),
                                       static_cast<unsigned int>(mStripRowBytes),
                                       LTIUtils::getNumBytes(mStage->getPixelProps().getDataType()));
    } catch (LTUtilException const& e) {
        // An exception that carries a success status is turned into a failure, or it would pass
        // the test below as a decoded strip.
        status = e.getStatus() != LT_STS_Success ? e.getStatus() : LT_STS_Failure;
    } catch (std::bad_alloc const&) {
        status = LT_STS_OutOfMemory;
    } catch (std::exception const&) {
        status = LT_STS_Failure;
    }
    // Tested before the general failure so that a changed file gets its own message.
    if (status == LT_STS_UTIL_FileChanged)
        fail(std::string("MrSID file \"") + (name != nullptr ? name : "") + "\" has changed since it was opened",
             Vell::FormatCodecException::kCorruptImageFile);
    if (status != LT_STS_Success)
        fail(where + " does not decode (status " + std::to_string(status) + ")",
             Vell::FormatCodecException::kCorruptImageFile);
    // Recorded only now that the rows are complete; getRow trusts these two values to decide what
    // it can copy.
    mStripTop = top;
    mStripHeight = height;
}

void MrSidRowIteratorUC::getRow(Vell::DataBuffer* row)
{
    // Also catches a pointer moved past the end by incrementRowPointer.
    if (!mReading || mCurrentRow < 0 || mCurrentRow >= mRows)
        fail("MrSidRowIteratorUC::getRow: no such row", Vell::FormatCodecException::kCorruptImageFile);
    std::size_t const bytes = static_cast<std::size_t>(scaledRowBytes());
    if (row == nullptr || row->numBytes() < static_cast<int>(bytes) || (bytes > 0 && row->dataPtr() == nullptr))
        fail("MrSidRowIteratorUC::getRow: buffer smaller than a row", Vell::FormatCodecException::kInvalidParameter);
    // A row without columns succeeds here without decoding anything.
    if (bytes == 0)
        return;
    int const source = mSourceRows == mRows ? mCurrentRow
                                            : InternalFormats::ViewRowIterator::nearestSource(mCurrentRow, mSourceRows, mRows);
    // A strip starts at the row needed, not at a multiple of its height. Reading 25 rows in order
    // with strips of 10 loads at 0, 10 and 20; rows skipped before a load are not decoded for it.
    if (mStripTop < 0 || source < mStripTop || source >= mStripTop + mStripHeight)
        loadStrip(source);
    unsigned char const* from = mStrip.data() + static_cast<std::size_t>(source - mStripTop) * mStripRowBytes;
    unsigned char* out = row->dataPtr();
    if (mColumnSource.empty()) {
        std::memcpy(out, from, bytes);
    } else {
        // checkPixels has admitted only 8, 16 and 32 bits, so the default case is the 4-byte
        // pixel.
        switch (mPixelBits) {
        case 8: gatherColumns<std::uint8_t>(out, from, mColumnSource); break;
        case 16: gatherColumns<std::uint16_t>(out, from, mColumnSource); break;
        default: gatherColumns<std::uint32_t>(out, from, mColumnSource); break;
        }
    }
    // None of the caller's bytes show past the pixels.
    Vell::zeroRowPadding(row, std::int64_t(bytes), std::int64_t(bytes));
}

void MrSidRowIteratorUC::doneReadingRows()
{
    // Frees the strip memory before the iterator itself goes; beginReadingRows can start another
    // read with the same region and scale.
    releaseStrip();
    mReading = false;
}

void MrSidRowIteratorUC::releaseStrip()
{
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity
    // of a strip that may hold 200 MiB. An empty mColumnSource also resets the next read to
    // copying whole rows.
    std::vector<unsigned char>().swap(mStrip);
    std::vector<int>().swap(mColumnSource);
    mNavigator.reset();
    mStripTop = -1;
    mStripHeight = 0;
}
