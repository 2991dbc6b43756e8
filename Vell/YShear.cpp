// The pipelined vertical shears of gray and RGBA rows over a scrolling window of input rows.
#include "Vell/YShear.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace Vell {

namespace {

// Throws a pointer to a new exception, so handlers must catch ImageFilterException* and not a
// reference.
[[noreturn]] void refuseYShear(char const* text, ImageFilterException::ExceptionType type)
{
    throw new ImageFilterException(AsciiStringBuffer(text), type);
}

// Converting a double outside the int range is undefined, so such values are held at the limits
// and NaN becomes INT_MIN. The cast drops fractions, which is harmless here because callers pass
// whole numbers.
int clampToIntY(double value)
{
    if (std::isnan(value) || value < static_cast<double>(INT_MIN))
        return INT_MIN;
    if (value > static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

// Tabulates the share of each level that a column passes on to the next output row. With a
// fraction of 0.25, level 200 maps to 50. The fraction lies from 0 to below 1, so entries never
// exceed their own level.
void buildColumnWeights(unsigned char* table, double fraction)
{
    for (int k = 0; k < 256; ++k)
        table[k] = static_cast<unsigned char>(std::nearbyint(k * fraction));
}

// Copies the bytes instead of casting the pointer, so rows need no particular alignment. The word
// has the machine's byte order.
std::uint32_t wordAt(unsigned char const* bytes)
{
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

} // namespace

// Sets only a neutral state. The derived constructors call construct, which runs constructBase and
// then builds the column tables from its results.
YShear::YShear()
    : mFill(DataModelAttributes::kPixel1), mShear(0.0), mExtent(0.0), mReferenceTerm(0), mRowsProduced(0),
      mRowsRead(0), mWindowRows(0), mWidth(0), mInputHeight(0), mInput(nullptr), mPixelBytes(1)
{
    mFill.setToZero();
}

YShear::~YShear() = default;

void YShear::constructBase(RowProviderInterface* input, double const& shear, ImagePixel fill, int width,
                           DataModel const& wanted, DataModelAttributes::PixelType fillType, char const* message)
{
    // Everything that can be refused is checked before the input becomes ours.
    if (input == nullptr)
        refuseYShear("YShear: no input", ImageFilterException::kInvalidInput);
    if (!std::isfinite(shear))
        refuseYShear("YShear: the shear factor is not finite", ImageFilterException::kInvalidInput);
    Size const inputSize = input->size();
    if (inputSize.height < 1)
        refuseYShear("YShear: an input without rows", ImageFilterException::kInvalidInput);
    if (width < 1 || width > inputSize.width)
        refuseYShear("YShear: a width outside the input's", ImageFilterException::kInvalidInput);
    // From here on the pixel size is either 4 bytes or 1, and paintNewest relies on that to choose
    // its blit.
    mPixelBytes = wanted.bitsPerPixel() == DataModelAttributes::kBits32 ? 4 : 1;
    mShear = shear;
    mWidth = width;
    mInputHeight = inputSize.height;
    // The reference term makes the smallest displacement zero for either sign of the shear, so
    // offsets into the window never start below zero.
    mReferenceTerm = shear < 0.0 ? 1 : width;
    // The largest displacement over all columns. For a width of 5, a shear of 0.5 gives 0.5 * 4 =
    // 2 at the last column, and -0.5 gives -0.5 * -4 = 2 at the first.
    mExtent = shear < 0.0 ? shear * (mReferenceTerm - static_cast<double>(width)) : shear * (mReferenceTerm - 1.0);
    double const grow = std::ceil(mExtent);
    // Eight bytes of slack per slot: providers round rows up to a multiple of 8 bytes.
    double const slotBytes = static_cast<double>(inputSize.width) * mPixelBytes + 8.0;
    // Compared as doubles, since a large factor would overflow an int before the test. Only after
    // it are the casts of grow to int valid.
    if (static_cast<double>(mInputHeight) + grow > INT_MAX || (grow + 1.0) * slotBytes > INT_MAX)
        refuseYShear("YShear: the output or the window is too large", ImageFilterException::kInvalidInput);
    mOutputSize = Size(width, mInputHeight + static_cast<int>(grow));
    // Offsets run from 0 to grow, which takes grow + 1 slots: an extent of 2 needs a window of 3
    // rows and adds 2 rows to the output.
    mWindowRows = static_cast<int>(grow) + 1;

    if (!connectInput(input, wanted))
        refuseYShear("No valid inputs", ImageFilterException::kNoValidInputs);
    init(mOutputSize);
    // The fill can be converted only once the input is connected, so a fill of the wrong type is
    // found after the input has been taken.
    convertColor(fill);
    if (fill.pixelType() != fillType)
        refuseYShear(message, ImageFilterException::kInvalidInput);
    mFill = fill;
    // Rows are drawn from the connected input from here on, not through the parameter.
    mInput = ImageFilter::input(0);

    mRowsProduced = 0;
    int const rowBytes = mInput->bytesPerRow();
    // Repeats the size test with the real row length, which the estimate above could only
    // approximate. Rows shorter than the output width would let the column loops read past a slot.
    if (rowBytes < width * mPixelBytes || static_cast<long long>(rowBytes) * mWindowRows > INT_MAX)
        refuseYShear("YShear: the input's rows do not fit the window", ImageFilterException::kInvalidInput);
    mWindow.set(mWindowRows, rowBytes);
    unsigned char* const* slots = mWindow.rows();
    // Paints every slot but the last with fill, to stand for rows before the input's first; the
    // first input row then completes the window. A window of one row has nothing to paint.
    for (int i = 0; i + 1 < mWindowRows; ++i)
        paintNewest(slots[i]);
    mInput->getNextRow(mWindow);
    mRowsRead = 1;
}

// Writes mWidth pixels, the sheared part of the row. An input wider than that leaves the rest of
// the slot alone, and the column loops do not read it.
void YShear::paintNewest(unsigned char* slot)
{
    if (mPixelBytes == 4)
        pixelDraw32(slot, wordAt(mFill.data()), mWidth);
    else
        pixelDraw8(slot, mFill.data()[0], mWidth);
}

// Before rounding, this is column * shear for a shear of zero or more and (column + 1 - width) *
// shear for a negative one. With width 5 and -0.5, column 0 gives 2 and column 4 gives 0.
double YShear::columnDisplacement(int column) const
{
    return (static_cast<double>(column) + mReferenceTerm - mWidth) * mShear;
}

// Moves the window on by one row, with fill once the input is used up. It must follow the making
// of the output row, because scrolling gives up a slot that row may still need.
void YShear::advance()
{
    mWindow.scroll();
    if (mRowsRead < mInputHeight) {
        mInput->getNextRow(mWindow);
        ++mRowsRead;
    } else {
        paintNewest(mWindow.dataPtr());
    }
}

void YShear::checkSkip(int count)
{
    if (count < 0)
        refuseYShear("YShear: a negative number of rows to skip", ImageFilterException::kInvalidInput);
}

// A skip may be far longer than the image, so the count stops at INT_MAX instead of wrapping
// round.
void YShear::addProduced(int count)
{
    long long const produced = static_cast<long long>(mRowsProduced) + count;
    mRowsProduced = produced > INT_MAX ? INT_MAX : static_cast<int>(produced);
}

// Called before a row is made, so a short buffer is refused while the window and the counters are
// still unchanged.
void YShear::checkOutput(DataBuffer& out, int pixelBytes) const
{
    if (out.dataPtr() == nullptr || out.numBytes() < mWidth * pixelBytes)
        refuseYShear("YShear: the row buffer is shorter than a row", ImageFilterException::kInvalidInput);
}

unsigned char const* const* YShear::windowRows() const { return mWindow.rows(); }

// Turns the displacements into a slot index per column and, if asked, a table of 256 weights per
// column. Needs the width, reference term and window size from constructBase.
void YShear::columnOffsets(std::vector<int>& offsets, std::vector<unsigned char>* weights) const
{
    offsets.assign(static_cast<std::size_t>(mWidth), 0);
    if (weights != nullptr)
        weights->assign(static_cast<std::size_t>(mWidth) * 256, 0);
    for (int i = 0; i < mWidth; ++i) {
        double const v = columnDisplacement(i);
        int offset;
        if (weights != nullptr) {
            // Interpolating takes the slot at the rounded-up displacement and the distance back to
            // the exact one: 1.25 gives offset 2 and fraction 0.75. The fraction is taken before
            // the clamp below.
            offset = clampToIntY(std::ceil(v));
            buildColumnWeights(weights->data() + static_cast<std::size_t>(i) * 256, offset - v);
        } else {
            // Rounds to the nearest slot with halves going up: 1.25 gives 1 and 1.5 gives 2.
            offset = clampToIntY(std::floor(v + 0.5));
        }
        // The geometry keeps offsets inside the window; the clamp only guards the slots.
        offsets[static_cast<std::size_t>(i)] = std::min(std::max(offset, 0), mWindowRows - 1);
    }
}

int YShear::rowsRemaining()
{
    // Not held at zero: once 3 rows beyond the end have been read or skipped, the result is -3.
    long long const remaining = static_cast<long long>(mOutputSize.height) - mRowsProduced;
    return remaining < INT_MIN ? INT_MIN : static_cast<int>(remaining);
}

void YShear::transform(Point2d& point) const
{
    // The formula of columnDisplacement for a point, without rounding. With width 5 and shear
    // -0.5, a point at x = 0 moves by 2.
    point.y += mShear < 0.0 ? mShear * (point.x + 1.0 - mWidth) : mShear * point.x;
}

void YShear::transform(Offset& offset) const
{
    // Whole offsets use the displacement rounded up: a shear of 0.5 at x = 3 moves by ceil(1.5) =
    // 2. The sum is then held within the int range.
    double const move = mShear < 0.0 ? std::ceil(mShear * (static_cast<double>(offset.x) - mWidth + 1.0))
                                     : std::ceil(mShear * offset.x);
    offset.y = clampToIntY(static_cast<double>(offset.y) + move);
}

namespace {

// Skips beyond this many rows find the window all fill and change nothing more.
int effectiveSkips(int count, int unread, int windowRows)
{
    // The unread rows must pass first, then one fill row for each slot. The extra step lets the
    // interpolating shears take their carries from a window that is all fill. With 4 unread rows
    // and a window of 3, a skip of 1000 does 8 steps.
    long long const settle = static_cast<long long>(unread) + windowRows + 1;
    return static_cast<int>(std::min<long long>(count, settle));
}

} // namespace

GrayYShearRounded::GrayYShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    // A null input passes width 0, so that constructBase reports it instead of its size being read
    // here.
    construct(input, shear, fill, input != nullptr ? input->size().width : 0);
}

GrayYShearRounded::GrayYShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int width)
{
    construct(input, shear, fill, width);
}

GrayYShearRounded::~GrayYShearRounded() = default;

void GrayYShearRounded::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int width)
{
    RgbGrayModel const gray;
    constructBase(input, shear, fill, width, gray, DataModelAttributes::kPixelGray, "GrayYShearInterpolated");
    // Has to follow constructBase, which sets the geometry the offsets are computed from. The null
    // argument selects rounding to whole rows.
    columnOffsets(mOffsets, nullptr);
}

void GrayYShearRounded::getNextRow(DataBuffer& out)
{
    checkOutput(out, 1);
    unsigned char* row = out.dataPtr();
    unsigned char const* const* slots = windowRows();
    int const* offsets = mOffsets.data();
    // Each column copies from its own slot, so one output row draws on several input rows and
    // nothing is blended.
    for (int i = 0; i < mWidth; ++i)
        row[i] = slots[offsets[i]][i];
    advance();
    addProduced(1);
}

void GrayYShearRounded::skipRows(int count)
{
    checkSkip(count);
    // Only the steps that can still change the window are carried out, while the full count goes
    // into the rows produced.
    int const steps = effectiveSkips(count, mInputHeight - mRowsRead, mWindowRows);
    for (int k = 0; k < steps; ++k)
        advance();
    addProduced(count);
}

GrayYShearInterpolated::GrayYShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill)
    : mShearer(nullptr), mCarries(nullptr)
{
    construct(input, shear, fill, input != nullptr ? input->size().width : 0);
}

GrayYShearInterpolated::GrayYShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                               int width)
    : mShearer(nullptr), mCarries(nullptr)
{
    construct(input, shear, fill, width);
}

GrayYShearInterpolated::~GrayYShearInterpolated()
{
    // The carries come from the shearer's allocate, so they must go back through it before the
    // shearer is deleted.
    if (mShearer != nullptr) {
        if (mCarries != nullptr)
            mShearer->deallocate(mCarries);
        delete mShearer;
    }
}

void GrayYShearInterpolated::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int width)
{
    RgbGrayModel const gray;
    constructBase(input, shear, fill, width, gray, DataModelAttributes::kPixelGray, "GrayYShearInterpolated");
    columnOffsets(mOffsets, &mWeights);
    mShearer = newRowShearer(DataModelAttributes::kBits8, mWidth, false);
    mCarries = static_cast<unsigned char*>(mShearer->allocate(mWidth));
    if (mCarries == nullptr)
        throw std::bad_alloc();
    // Starts each column as if a fill pixel had gone before it, so the first row blends against
    // the fill. Level 200 with a fraction of 0.25 starts with a carry of 50.
    unsigned char const level = mFill.data()[0];
    for (int i = 0; i < mWidth; ++i)
        mCarries[i] = mWeights[static_cast<std::size_t>(i) * 256 + level];
}

void GrayYShearInterpolated::getNextRow(DataBuffer& out)
{
    checkOutput(out, 1);
    mShearer->vshearRow(out.dataPtr(), const_cast<unsigned char const**>(windowRows()), mOffsets.data(),
                        mWeights.data(), mCarries);
    // Only after the row is written, since vshearRow reads the current window.
    advance();
    addProduced(1);
}

void GrayYShearInterpolated::skipRows(int count)
{
    checkSkip(count);
    int const steps = effectiveSkips(count, mInputHeight - mRowsRead, mWindowRows);
    for (int k = 0; k < steps; ++k) {
        unsigned char const* const* slots = windowRows();
        // A skipped row still decides what the next one blends with. The carries are taken from
        // the window before it advances, so they end up as if the last skipped row had been
        // delivered.
        for (int i = 0; i < mWidth; ++i)
            mCarries[i] = mWeights[static_cast<std::size_t>(i) * 256 + slots[mOffsets[i]][i]];
        advance();
    }
    addProduced(count);
}

RgbYShearRounded::RgbYShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                   bool transparency)
    : mTransparency(false)
{
    construct(input, shear, fill, input != nullptr ? input->size().width : 0, transparency);
}

RgbYShearRounded::RgbYShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int width,
                                   bool transparency)
    : mTransparency(false)
{
    construct(input, shear, fill, width, transparency);
}

RgbYShearRounded::~RgbYShearRounded() = default;

void RgbYShearRounded::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int width,
                                 bool transparency)
{
    mTransparency = transparency;
    RgbModel const rgba(32);
    constructBase(input, shear, fill, width, rgba, DataModelAttributes::kPixelRgba, "RgbYShearRounded");
    columnOffsets(mOffsets, nullptr);
}

void RgbYShearRounded::getNextRow(DataBuffer& out)
{
    checkOutput(out, 4);
    unsigned char* row = out.dataPtr();
    unsigned char const* const* slots = windowRows();
    int const* offsets = mOffsets.data();
    // Copies whole 4-byte pixels, alpha included, each from the slot its column's offset selects.
    for (int i = 0; i < mWidth; ++i)
        std::memcpy(row + 4 * static_cast<std::size_t>(i), slots[offsets[i]] + 4 * static_cast<std::size_t>(i), 4);
    advance();
    addProduced(1);
}

void RgbYShearRounded::skipRows(int count)
{
    checkSkip(count);
    int const steps = effectiveSkips(count, mInputHeight - mRowsRead, mWindowRows);
    for (int k = 0; k < steps; ++k)
        advance();
    addProduced(count);
}

RgbYShearInterpolated::RgbYShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                             bool transparency)
    : mTransparency(false)
{
    construct(input, shear, fill, input != nullptr ? input->size().width : 0, transparency);
}

RgbYShearInterpolated::RgbYShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                             int width, bool transparency)
    : mTransparency(false)
{
    construct(input, shear, fill, width, transparency);
}

RgbYShearInterpolated::~RgbYShearInterpolated() = default;

void RgbYShearInterpolated::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int width,
                                      bool transparency)
{
    // Set before the carries are built, because weightedPart reads the flag.
    mTransparency = transparency;
    RgbModel const rgba(32);
    constructBase(input, shear, fill, width, rgba, DataModelAttributes::kPixelRgba, "RgbYShearInterpolated");
    columnOffsets(mOffsets, &mWeights);
    std::uint32_t const fillWord = wordAt(mFill.data());
    mCarries.resize(static_cast<std::size_t>(mWidth));
    // The carries begin with the fill's weighted part, as though a row of fill came before the
    // first output row.
    for (int i = 0; i < mWidth; ++i)
        mCarries[static_cast<std::size_t>(i)] = weightedPart(fillWord, mWeights.data() + static_cast<std::size_t>(i) * 256);
}

// Must stay the same formula as weightedWord below: this one makes the first carries, and the row
// loop adds them to parts computed by that one.
std::uint32_t RgbYShearInterpolated::weightedPart(std::uint32_t pixel, unsigned char const* table) const
{
    // Without transparency the constant 255 is added as carry and taken off as part, so the
    // pixel's own alpha passes through unblended: 128 + 255 - 255 = 128.
    std::uint32_t const alpha = mTransparency ? table[pixel >> 24] : 255u;
    return table[pixel & 0xFF] | static_cast<std::uint32_t>(table[(pixel >> 8) & 0xFF]) << 8 |
           static_cast<std::uint32_t>(table[(pixel >> 16) & 0xFF]) << 16 | alpha << 24;
}

namespace {

// The weighted part of an RGBA word by a column's table; alpha 255 unless it blends.
template <bool BlendAlpha>
inline std::uint32_t weightedWord(std::uint32_t pixel, unsigned char const* table)
{
    std::uint32_t const alpha = BlendAlpha ? table[pixel >> 24] : 255u;
    return table[pixel & 0xFF] | static_cast<std::uint32_t>(table[(pixel >> 8) & 0xFF]) << 8 |
           static_cast<std::uint32_t>(table[(pixel >> 16) & 0xFF]) << 16 | alpha << 24;
}

// The flag is a template argument, so the loop holds no test per pixel. The __restrict arguments
// promise that the output row, the tables and the carries do not overlap.
template <bool BlendAlpha>
void shearRgbaRow(unsigned char* __restrict row, unsigned char const* const* slots, int const* __restrict offsets,
                  unsigned char const* __restrict weights, std::uint32_t* __restrict carries, int width)
{
    for (int i = 0; i < width; ++i) {
        std::size_t const at = 4 * static_cast<std::size_t>(i);
        std::uint32_t const pixel = wordAt(slots[offsets[i]] + at);
        // What a pixel gives up here is exactly what the next row receives, so rounding in the
        // table neither adds nor loses level down a column. With fraction 0.25, a pixel of 200
        // after one of 100 becomes 200 + 25 - 50 = 175.
        std::uint32_t const part = weightedWord<BlendAlpha>(pixel, weights + static_cast<std::size_t>(i) * 256);
        // Every channel stays in 0 to 255, so the word arithmetic never carries between them.
        std::uint32_t const result = pixel + carries[i] - part;
        std::memcpy(row + at, &result, 4);
        carries[i] = part;
    }
}

// The carry half of shearRgbaRow, for rows that are passed over. It must weight pixels in the same
// way, or the first row after a skip would blend with the wrong share.
template <bool BlendAlpha>
void carryRgbaRow(unsigned char const* const* slots, int const* __restrict offsets,
                  unsigned char const* __restrict weights, std::uint32_t* __restrict carries, int width)
{
    for (int i = 0; i < width; ++i)
        carries[i] = weightedWord<BlendAlpha>(wordAt(slots[offsets[i]] + 4 * static_cast<std::size_t>(i)),
                                              weights + static_cast<std::size_t>(i) * 256);
}

} // namespace

void RgbYShearInterpolated::getNextRow(DataBuffer& out)
{
    checkOutput(out, 4);
    // The carries were built under this same flag, which is set once in construct; mixing the two
    // forms would upset the alpha of the blended pixels.
    if (mTransparency)
        shearRgbaRow<true>(out.dataPtr(), windowRows(), mOffsets.data(), mWeights.data(), mCarries.data(), mWidth);
    else
        shearRgbaRow<false>(out.dataPtr(), windowRows(), mOffsets.data(), mWeights.data(), mCarries.data(), mWidth);
    advance();
    addProduced(1);
}

void RgbYShearInterpolated::skipRows(int count)
{
    checkSkip(count);
    int const steps = effectiveSkips(count, mInputHeight - mRowsRead, mWindowRows);
    // The carries are refreshed before each advance, from the same window the skipped row would
    // have used.
    for (int k = 0; k < steps; ++k) {
        if (mTransparency)
            carryRgbaRow<true>(windowRows(), mOffsets.data(), mWeights.data(), mCarries.data(), mWidth);
        else
            carryRgbaRow<false>(windowRows(), mOffsets.data(), mWeights.data(), mCarries.data(), mWidth);
        advance();
    }
    addProduced(count);
}

} // namespace Vell
