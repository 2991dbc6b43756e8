// Horizontal shears of gray and RGBA rows and the geometry every horizontal shear shares.
#include "Vell/XShear.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/StringBuffer.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace Vell {

namespace {

// Delivers an image row by row, each row moved right within the consumer's own buffer and the
// uncovered pixels painted with a fill. The derived constructors go through constructBase, which
// checks the arguments, connects the input and sets the row count. After that getNextRow derives
// the row's term from that count and calls shiftRow, which reads one input row into the front of
// the buffer and shifts it there, by whole pixels or through a RowShearer. One rounding,
// shearShift, serves the output size, the rows and the point transforms, so they agree. Refusals
// are thrown as pointers and must be caught as such.
[[noreturn]] void refuseXShear(char const* text, ImageFilterException::ExceptionType type)
{
    throw new ImageFilterException(AsciiStringBuffer(text), type);
}

int clampLong(long long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// The table takes a level to its share f * level, ties to even; f in [1/255, 0.5] keeps every
// entry at or below its level and the blend of two levels inside 0 to 255.
void buildWeights(unsigned char* weights, double fraction)
{
    // The row's fraction f scales every level: with f = 0.25, level 10 gives 2.5 and is stored as
    // 2, level 255 gives 63.75 and is stored as 64.
    weights[0] = 0;
    for (int v = 1; v < 256; ++v)
        weights[v] = static_cast<unsigned char>(std::nearbyint(v * fraction));
}

} // namespace

int shearShift(double displacement)
{
    // Halves go up: 1.5 becomes 2 and -0.5 becomes 0. The limits are tested while the value is
    // still a double, because converting not-a-number or an out-of-range double to int is
    // undefined.
    double const shift = std::floor(displacement + 0.5);
    if (std::isnan(shift) || shift < static_cast<double>(INT_MIN))
        return INT_MIN;
    if (shift > static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(shift);
}

Size xShearOutput(Size input, double const& shear)
{
    long long const rows = input.height;
    // The term of the row that moves furthest: the last row for a factor of 0 or more, the first
    // for a negative one. With 5 rows and a factor of -0.5 it is -4, so the output is 2 pixels
    // wider than the input.
    long long const term = shear < 0.0 ? 1 - rows : rows - 1;
    long long const width = static_cast<long long>(input.width) + shearShift(shear * static_cast<double>(term));
    return Size(clampLong(width), input.height);
}

// Leaves an object that produces nothing: with no rows remaining, getNextRow returns before it
// touches the null input. The fill is a placeholder until constructBase stores the converted one.
XShear::XShear()
    : mShear(0.0), mFill(DataModelAttributes::kPixel1), mRowsRemaining(0), mInput(nullptr), mRowBase(0),
      mCurrentTerm(0)
{
    mFill.setToZero();
}

XShear::~XShear() = default;

void XShear::constructBase(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                           DataModel const* wanted)
{
    // Everything that can be refused is checked before the input becomes ours.
    if (input == nullptr)
        refuseXShear("XShear: no input", ImageFilterException::kInvalidInput);
    // An infinite factor times the zero term of the unshifted row would be not-a-number, which
    // shearShift turns into the lowest int.
    if (!std::isfinite(shear))
        refuseXShear("XShear: the shear factor is not finite", ImageFilterException::kInvalidInput);
    if (rows < 1)
        refuseXShear("XShear: fewer than one row", ImageFilterException::kInvalidInput);
    int const width = input->size().width;
    DataModel const* model = wanted != nullptr ? wanted : input->dataModel();
    if (width < 1 || model == nullptr)
        refuseXShear("XShear: an input without pixels", ImageFilterException::kInvalidInput);
    mShear = shear;
    mInputSize = Size(width, rows);
    // Chosen so that base less rows remaining is the row's term. With 5 rows the terms run from 5
    // - 5 = 0 to 4, or for a negative factor from 1 - 5 = -4 to 0.
    mRowBase = shear < 0.0 ? 1 : rows;
    // With at least one row, the term never has the opposite sign to the factor, so their product
    // is not negative and the output is never narrower than the input.
    long long const term = shear < 0.0 ? 1 - static_cast<long long>(rows) : static_cast<long long>(rows) - 1;
    long long const outputWidth = width + static_cast<long long>(shearShift(shear * static_cast<double>(term)));
    // Eight bytes of slack: rows are rounded up to a multiple of 8 bytes.
    long long const pixelBits = 1LL << (model->bitsPerPixel() + 2);
    // The width is tested first, so the product in long long cannot overflow. At 32 bits a pixel,
    // a width of 600,000,000 needs 2,400,000,000 bytes and is refused.
    if (outputWidth > INT_MAX || (outputWidth * pixelBits + 7) / 8 > INT_MAX - 8)
        refuseXShear("XShear: the output row is too long", ImageFilterException::kInvalidInput);
    mOutputSize = Size(static_cast<int>(outputWidth), rows);

    bool const connected = wanted != nullptr ? connectInput(input, *wanted) : connectInput(input);
    if (!connected)
        refuseXShear("No valid inputs", ImageFilterException::kNoValidInputs);
    init(mOutputSize);
    // paintFill copies the fill's raw bytes into rows, so the colour must be converted to the
    // output's pixel form before it is stored.
    convertColor(fill);
    mFill = fill;
    mRowsRemaining = rows;
    // Rows are pulled from whatever the base holds as input 0 once connected, not from the pointer
    // passed in.
    mInput = ImageFilter::input(0);
}

void XShear::getNextRow(DataBuffer& row)
{
    if (mRowsRemaining <= 0)
        return;
    // The consumer's buffer takes the whole output row; a shorter one would be overrun.
    if (row.numBytes() < bytesPerRow() || row.dataPtr() == nullptr)
        refuseXShear("XShear: the row buffer is shorter than a row", ImageFilterException::kInvalidInput);
    // The term must be taken before the count drops, or every row would get the shift of the next
    // one. The count drops before shiftRow runs, so a row whose input throws still counts as
    // produced.
    mCurrentTerm = static_cast<long long>(mRowBase) - mRowsRemaining;
    --mRowsRemaining;
    shiftRow(row);
}

int XShear::rowsRemaining() { return mRowsRemaining; }

void XShear::skipRows(int count)
{
    // Rows cannot be given back: the shift would leave the output row.
    if (count < 0)
        refuseXShear("XShear: a negative number of rows to skip", ImageFilterException::kInvalidInput);
    // Lowering the count also advances the term of the next row. Skipping more rows than remain
    // leaves a negative count, which getNextRow treats as finished.
    mRowsRemaining = clampLong(static_cast<long long>(mRowsRemaining) - count);
}

long long XShear::rowTerm(long long y) const { return mShear < 0.0 ? y - mInputSize.height + 1 : y; }

// Uses the same term and rounding as the rows themselves. With 5 input rows and a factor of -0.5,
// row 1 has term -3 and displacement 1.5, so x = 10 becomes 12.
void XShear::transform(Offset& offset) const
{
    int const shift = shearShift(mShear * static_cast<double>(rowTerm(offset.y)));
    offset.x = clampLong(static_cast<long long>(offset.x) + shift);
}

// A fractional y gives a fractional term, but x still moves by a whole number of pixels.
void XShear::transform(Point2d& point) const
{
    double const term = mShear < 0.0 ? point.y + 1.0 - mInputSize.height : point.y;
    point.x += shearShift(mShear * term);
}

int XShear::rowShift(double& fraction) const
{
    double const displacement = mShear * static_cast<double>(mCurrentTerm);
    int shift = shearShift(displacement);
    // The geometry keeps every shift inside the row; the clamp only guards the buffer.
    int const most = mOutputSize.width - mInputSize.width;
    if (shift < 0)
        shift = 0;
    else if (shift > most)
        shift = most;
    // Lies above -0.5 and at most 0.5 while the clamp is idle: displacement 1.5 gives shift 2 and
    // fraction 0.5, displacement 1.25 gives shift 1 and fraction -0.25.
    fraction = shift - displacement;
    return shift;
}

void XShear::paintFill(unsigned char* data, int first, int count, int pixelBytes) const
{
    // The margin to the right is empty for the row with the largest shift, so a count of zero is
    // ordinary.
    if (count <= 0)
        return;
    unsigned char const* value = mFill.data();
    unsigned char* start = data + static_cast<long long>(first) * pixelBytes;
    switch (pixelBytes) {
    case 1:
        pixelDraw8(start, value[0], count);
        break;
    case 2: {
        unsigned short v;
        // Copying the bytes avoids reading the fill through a pointer of another type or
        // alignment.
        std::memcpy(&v, value, sizeof v);
        pixelDraw16(start, v, count);
        break;
    }
    default: {
        unsigned int v;
        std::memcpy(&v, value, sizeof v);
        pixelDraw32(start, v, count);
        break;
    }
    }
}

void XShear::plainShift(unsigned char* data, int shift, int pixelBytes) const
{
    int const width = mInputSize.width;
    // The order matters. This margin starts at or beyond the end of the input row, so painting it
    // first harms no pixel, while the left gap still holds input pixels until they are moved. With
    // input width 100, output width 102 and shift 1, pixel 101 is filled, 0 to 99 move to 1 to
    // 100, then pixel 0 is filled.
    paintFill(data, shift + width, mOutputSize.width - shift - width, pixelBytes);
    if (shift > 0) {
        // Source and destination overlap whenever the shift is less than the width, which memcpy
        // does not allow.
        std::memmove(data + static_cast<long long>(shift) * pixelBytes, data,
                     static_cast<std::size_t>(width) * pixelBytes);
        paintFill(data, 0, shift, pixelBytes);
    }
}

void XShear::shiftRounded(DataBuffer& row, int pixelBytes)
{
    double fraction;
    int const shift = rowShift(fraction);
    unsigned char* data = row.dataPtr();
    mInput->getNextRow(row);
    plainShift(data, shift, pixelBytes);
}

void XShear::shiftThroughShearer(DataBuffer& row, RowShearer* shearer, unsigned char* weights, int pixelBytes)
{
    double fraction;
    int const shift = rowShift(fraction);
    unsigned char* data = row.dataPtr();
    mInput->getNextRow(row);
    // Negative fractions take this path too, so buildWeights never converts a negative product to
    // an unsigned byte.
    if (255.0 * fraction < 1.0) {
        plainShift(data, shift, pixelBytes);
        return;
    }
    int const width = mInputSize.width;
    // Everything after the input row is painted before the blend, so a blend reaching one pixel
    // past the last input pixel finds the fill there. The left gap has to wait until the shearer
    // has read the pixels lying in it.
    paintFill(data, width, mOutputSize.width - width, pixelBytes);
    buildWeights(weights, fraction);
    shearer->shearRow(data + static_cast<long long>(shift) * pixelBytes, data, weights);
    paintFill(data, 0, shift, pixelBytes);
}

// A null input passes 0 rows, and constructBase tests the pointer before the count, so the refusal
// names the missing input.
GrayXShearRounded::GrayXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

GrayXShearRounded::GrayXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    construct(input, shear, fill, rows);
}

GrayXShearRounded::~GrayXShearRounded() = default;

void GrayXShearRounded::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    RgbGrayModel const gray;
    constructBase(input, shear, fill, rows, &gray);
    // shiftRow treats the fill as one byte a pixel, so a fill that did not convert to gray is
    // refused. By now the input is connected and goes with the filter.
    if (mFill.pixelType() != DataModelAttributes::kPixelGray)
        refuseXShear("GrayXShear", ImageFilterException::kInvalidInput);
}

void GrayXShearRounded::shiftRow(DataBuffer& row) { shiftRounded(row, 1); }

GrayXShearInterpolated::GrayXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill)
    : mWeights(), mShearer(nullptr)
{
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

GrayXShearInterpolated::GrayXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                               int rows)
    : mWeights(), mShearer(nullptr)
{
    construct(input, shear, fill, rows);
}

GrayXShearInterpolated::~GrayXShearInterpolated() { delete mShearer; }

void GrayXShearInterpolated::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    RgbGrayModel const gray;
    constructBase(input, shear, fill, rows, &gray);
    if (mFill.pixelType() != DataModelAttributes::kPixelGray)
        refuseXShear("GrayXShear", ImageFilterException::kInvalidInput);
    // Created last because a throw out of the constructor skips this class's destructor, and at
    // this point no earlier step can leave a shearer undeleted.
    mShearer = newRowShearer(DataModelAttributes::kBits8, mInputSize.width, true);
}

void GrayXShearInterpolated::shiftRow(DataBuffer& row) { shiftThroughShearer(row, mShearer, mWeights, 1); }

RgbXShearRounded::RgbXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                   bool transparency)
    : mTransparency(false)
{
    construct(input, shear, fill, input != nullptr ? input->size().height : 0, transparency);
}

RgbXShearRounded::RgbXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                                   bool transparency)
    : mTransparency(false)
{
    construct(input, shear, fill, rows, transparency);
}

RgbXShearRounded::~RgbXShearRounded() = default;

void RgbXShearRounded::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                                 bool transparency)
{
    mTransparency = transparency;
    RgbModel const rgba(32);
    constructBase(input, shear, fill, rows, &rgba);
    if (mFill.pixelType() != DataModelAttributes::kPixelRgba)
        refuseXShear("RgbXShearRounded", ImageFilterException::kInvalidInput);
}

void RgbXShearRounded::shiftRow(DataBuffer& row) { shiftRounded(row, 4); }

RgbXShearInterpolated::RgbXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                             bool transparency)
    : mWeights(), mShearer(nullptr), mTransparency(false)
{
    construct(input, shear, fill, input != nullptr ? input->size().height : 0, transparency);
}

RgbXShearInterpolated::RgbXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                             int rows, bool transparency)
    : mWeights(), mShearer(nullptr), mTransparency(false)
{
    construct(input, shear, fill, rows, transparency);
}

RgbXShearInterpolated::~RgbXShearInterpolated() { delete mShearer; }

void RgbXShearInterpolated::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows,
                                      bool transparency)
{
    mTransparency = transparency;
    RgbModel const rgba(32);
    constructBase(input, shear, fill, rows, &rgba);
    if (mFill.pixelType() != DataModelAttributes::kPixelRgba)
        refuseXShear("RgbXShearInterpolated", ImageFilterException::kInvalidInput);
    // The length is four times the pixel width, one entry for each channel byte, where the gray
    // shearer takes the pixel width itself.
    mShearer = newRowShearer(DataModelAttributes::kBits32, 4 * mInputSize.width, true);
}

void RgbXShearInterpolated::shiftRow(DataBuffer& row) { shiftThroughShearer(row, mShearer, mWeights, 4); }

} // namespace Vell
