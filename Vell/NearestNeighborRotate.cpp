// Nearest-neighbour placement under an affine map: the temporary copy, the clip of each row's line
// and the fixed-point walks of every pixel width.
#include "Vell/NearestNeighborRotate.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/DirectTileContextImp.h"
#include "Vell/ImageFilter.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Vell {
namespace {

using DMA = DataModelAttributes;

[[noreturn]] void refuseNearest(char const* text, ImageFilterException::ExceptionType type)
{
    throw new ImageFilterException(AsciiStringBuffer(text), type);
}

int clampToInt(double v)
{
    // Written as a negated comparison so that NaN also lands on INT_MIN. Casting a double outside
    // the range of int is undefined, hence the tests before the cast.
    if (!(v >= static_cast<double>(INT_MIN)))
        return INT_MIN;
    return v > static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}


// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2.
int roundHalfUp(double v) { return clampToInt(std::floor(v + 0.5)); }

bool finite(Point2d const& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The 16.16 step per output column on one axis, as a magnitude and a direction.
void stepOf(double delta, int width, int& step, int& sign)
{
    // A delta of 50 over 100 columns gives step 32768, half a pixel per column; a delta of -25
    // gives step 16384 with sign -1.
    step = clampToInt(std::floor(delta / width * 65536.0 + 0.5));
    sign = step < 0 ? -1 : 1;
    // INT_MIN has no positive counterpart in int, so it becomes INT_MAX. Keeping the step
    // non-negative lets the walks carry with a shift and a mask in either direction.
    if (step < 0)
        step = step == INT_MIN ? INT_MAX : -step;
}

} // namespace

// Sizes the output from the mapped corners of the input, derives the way back from output to
// input, and copies the input into a temporary tiled image. The copy is needed because rows arrive
// top to bottom while a slanted output row reads pixels from many input rows.
NearestNeighborRotate::NearestNeighborRotate(RowProviderInterface* input, Matrix2d const& inputToOutput,
                                             ImagePixel fill)
    : mLastColumn(0), mLastRow(0), mStepX(0), mStepY(0), mFractionX(0), mFractionY(0), mSourceX(0), mSourceY(0),
      mSignX(1), mSignY(1), mFirstColumn(0), mLastOutputColumn(0), mCurrentRow(0), mBytesPerRow(0), mFill(fill),
      mRowX(0), mRowY(0)
{
    // Everything that can be refused is checked before the input becomes the copy's.
    if (input == nullptr || input->dataModel() == nullptr)
        refuseNearest("No valid inputs", ImageFilterException::kNoValidInputs);
    DataModel const& model = *input->dataModel();
    Size const in = input->size();
    if (in.width < 1 || in.height < 1)
        refuseNearest("NearestNeighborRotate: an input without pixels", ImageFilterException::kInvalidInput);
    DMA::BitsPerPixel const bpp = model.bitsPerPixel();
    if (bpp < DMA::kBits1 || bpp > DMA::kBits64)
        refuseNearest("NearestNeighborRotate: pixels wider than 64 bits", ImageFilterException::kInvalidInput);

    // These are the outer edges of the raster, so the far corners use width and height and not the
    // last pixel's index.
    Point2d const outer[4] = {Point2d(0, 0), Point2d(in.width, 0), Point2d(in.width, in.height),
                              Point2d(0, in.height)};
    Point2d mapped[4];
    double lowX = 0.0;
    double lowY = 0.0;
    for (int i = 0; i < 4; ++i) {
        mapped[i] = outer[i];
        mapped[i].transformBy(inputToOutput);
        if (!finite(mapped[i]))
            refuseNearest("NearestNeighborRotate: the map has no finite image", ImageFilterException::kInvalidInput);
        lowX = i == 0 ? mapped[i].x : std::min(lowX, mapped[i].x);
        lowY = i == 0 ? mapped[i].y : std::min(lowY, mapped[i].y);
    }
    // Moves the smallest mapped coordinates to 0. A quarter turn taking (x, y) to (-y, x) maps a 4
    // by 3 input to x from -3 to 0, so lowX is -3 and the shift is 3.
    Matrix2d const shifted = Matrix2d::translation(Vector2d(-lowX, -lowY)) * inputToOutput;
    long long minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        mapped[i] = outer[i];
        mapped[i].transformBy(shifted);
        long long const x = roundHalfUp(mapped[i].x);
        long long const y = roundHalfUp(mapped[i].y);
        minX = i == 0 ? x : std::min(minX, x);
        maxX = i == 0 ? x : std::max(maxX, x);
        minY = i == 0 ? y : std::min(minY, y);
        maxY = i == 0 ? y : std::max(maxY, y);
    }
    // Both rounded ends count, hence the 1: the quarter turn of a 4 by 3 input spans 0 to 3 and 0
    // to 4, an output of 4 by 5. The arithmetic is in long long so the size test below sees the
    // true values before they are narrowed.
    long long const width = maxX - minX + 1;
    long long const height = maxY - minY + 1;
    long long const pixelBits = DataModel::bitsPerPixel(bpp);
    if (width > INT_MAX || height > INT_MAX || (width * pixelBits + 7) / 8 > INT_MAX - 8)
        refuseNearest("NearestNeighborRotate: the output is too large", ImageFilterException::kInvalidInput);
    mOutputSize = Size(static_cast<int>(width), static_cast<int>(height));
    // Maps the output frame back onto the input: the mapped origin and its two edges go to (0, 0),
    // the width and the height. It uses the unrounded corners, so rounding the size does not skew
    // the sampling.
    mOutputToInput.setToAlignCoordSys(mapped[0], mapped[1] - mapped[0], mapped[3] - mapped[0], Point2d(0, 0),
                                      Vector2d(in.width, 0), Vector2d(0, in.height));
    for (auto const& row : mOutputToInput.m)
        for (double v : row)
            if (!std::isfinite(v))
                refuseNearest("NearestNeighborRotate: the map is singular", ImageFilterException::kInvalidInput);
    mBytesPerRow = DataModel::bytesPerRow(mOutputSize.width, bpp);

    // The fill goes through the input filter's colour conversions so that it matches the pixels
    // the rows will hold. This must happen before the type check and before the copy is built with
    // it.
    if (auto const* filter = dynamic_cast<ImageFilter const*>(input))
        filter->convertColor(mFill);
    // Plain data has no colour to convert, so the fill just takes on the model's pixel type.
    if (model.dataModelType() == DMA::kPlainDataModel)
        mFill.setPixelType(model.pixelType());
    if (mFill.pixelType() != model.pixelType())
        refuseNearest("NearestNeighborRotate: the fill is not a pixel of the input's model",
                      ImageFilterException::kInvalidInput);

    // The map is affine, so the step is the same on every row and the choice of row 1 cancels out
    // in the differences.
    Point2d first(0, 1);
    Point2d last(mOutputSize.width - 1, 1);
    first.transformBy(mOutputToInput);
    last.transformBy(mOutputToInput);
    // The distance between the first and last column is divided by the full width. An unrotated
    // input 4 wide has an output 5 wide and a step of 52429, so columns 0 to 4 sample input
    // columns 0, 0, 1, 2 and 3.
    stepOf(last.x - first.x, mOutputSize.width, mStepX, mSignX);
    stepOf(last.y - first.y, mOutputSize.width, mStepY, mSignY);

    mImage.reset(new TiledImage);
    mImage->construct_temporary(in, &model, mFill, DataModel::kTileSizeAny);
    mImage->paste(input, Offset(0, 0), false);
    mCopier.reset(newPixelCopier(bpp, false, nullptr));

    // Enough tiles for the tiles one output row crosses: a tile row or column, two when slanted.
    int tileRows = 0;
    int tileColumns = 0;
    mImage->numTiles(tileRows, tileColumns);
    Vector2d along(mOutputSize.width, 0.0);
    along.transformBy(mOutputToInput);
    // The larger component tells whether an output row runs mainly across tile columns or down
    // tile rows. In a grid of 3 tile rows and 5 tile columns, a slightly slanted row asks for 10
    // cached tiles and a level one for 5.
    int cached = std::fabs(along.x) > std::fabs(along.y) ? tileColumns * (along.y != 0.0 ? 2 : 1)
                                                         : tileRows * (along.x != 0.0 ? 2 : 1);
    mContext.reset(new DirectTileContextImp(mImage.get(), std::max(cached, 1)));
    mLastColumn = in.width - 1;
    mLastRow = in.height - 1;
    // Taken back from the copy, so the fill painted around the picture is the copy's own clear
    // colour.
    mFill = mImage->clearColor();
}

NearestNeighborRotate::~NearestNeighborRotate() = default;

// Gives directly the input column that the walks reach step by step at output column k. With mRowX
// 10, step 32768 and sign -1, column 3 gives 10 - 98304 / 65536 = 9. The two must agree: clipLine
// checks bounds with this, and the walks do not check again. The product is taken in 64 bits
// because step times column can exceed an int.
long long NearestNeighborRotate::sampleX(long long k) const
{
    return mRowX + mSignX * (static_cast<long long>(mStepX) * k / 65536);
}

long long NearestNeighborRotate::sampleY(long long k) const
{
    return mRowY + mSignY * (static_cast<long long>(mStepY) * k / 65536);
}

bool NearestNeighborRotate::inside(long long k) const
{
    long long const x = sampleX(k);
    long long const y = sampleY(k);
    return x >= 0 && x <= mLastColumn && y >= 0 && y <= mLastRow;
}

// Finds the output columns whose samples fall inside the input and sets the walk's starting state
// for the first of them. A geometric clip rejects rows that miss the input and gives rough ends;
// the exact ends come from testing samples with inside. On false the row is all fill and the walk
// state must not be used.
bool NearestNeighborRotate::clipLine(Offset& start, Offset& end)
{
    // The walk truncates toward the row's start, so its samples lie up to a pixel off the segment:
    // the segment is clipped to the image grown by a pixel, lest a sample inside be missed.
    double x0 = start.x, y0 = start.y, x1 = end.x, y1 = end.y;
    double const left = -1.0;
    double const top = -1.0;
    double const right = mLastColumn + 1.0;
    double const bottom = mLastRow + 1.0;
    // One bit per edge: 1 above, 2 below, 4 right, 8 left. Zero means the point is within the
    // grown image.
    auto code = [left, top, right, bottom](double x, double y) {
        int c = 0;
        if (y < top)
            c |= 1;
        else if (y > bottom)
            c |= 2;
        if (x < left)
            c |= 8;
        else if (x > right)
            c |= 4;
        return c;
    };
    int c0 = code(x0, y0);
    int c1 = code(x1, y1);
    // Each pass settles one edge of one end: four passes do.
    for (int pass = 0; pass < 8 && (c0 | c1) != 0; ++pass) {
        // A shared bit puts both ends beyond the same edge, so the segment cannot cross the image.
        if ((c0 & c1) != 0)
            return false;
        int const outside = c0 != 0 ? c0 : c1;
        double x;
        double y;
        // The divisors here cannot be 0: the ends share no outside bit after the test above, so
        // they differ along the axis being cut.
        if ((outside & 3) != 0) {
            y = (outside & 1) != 0 ? top : bottom;
            x = x0 + (x1 - x0) * (y - y0) / (y1 - y0);
        } else {
            x = (outside & 8) != 0 ? left : right;
            y = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
        }
        if (outside == c0) {
            x0 = x;
            y0 = y;
            c0 = code(x0, y0);
        } else {
            x1 = x;
            y1 = y;
            c1 = code(x1, y1);
        }
    }
    if ((c0 | c1) != 0)
        return false;
    start = Offset(roundHalfUp(x0), roundHalfUp(y0));
    end = Offset(roundHalfUp(x1), roundHalfUp(y1));

    // The columns from the clipped ends, then refined: the samples inside form one run, and the
    // rounded ends may sit a few columns off it.
    int const lastOutput = mOutputSize.width - 1;
    // Turns a distance in input pixels into a column count, taking the larger count of the two
    // axes: a dx of 10 at step 32768 is 20 columns. An axis with step 0 has no say, and the
    // fallback serves when both are 0.
    auto estimate = [this](double dx, double dy, long long fallback) {
        long long k = -1;
        if (mStepX != 0)
            k = std::llabs(static_cast<long long>(std::nearbyint(dx * 65536.0 / mStepX)));
        if (mStepY != 0)
            k = std::max(k, std::llabs(static_cast<long long>(std::nearbyint(dy * 65536.0 / mStepY))));
        return k < 0 ? fallback : k;
    };
    // Aims one pixel beyond the clipped end, so the estimate tends to fall late and the search
    // back from it stays short.
    long long last = estimate(static_cast<double>(end.x) - mRowX + mSignX, static_cast<double>(end.y) - mRowY + mSignY,
                              lastOutput);
    last = std::min<long long>(std::max<long long>(last, 0), lastOutput);
    // Looks back from the estimate first and forward only if nothing was found. When both fail, no
    // sample of this row is inside, although its segment touched the grown image.
    if (!inside(last)) {
        long long k = last;
        while (k >= 0 && !inside(k))
            --k;
        if (k < 0) {
            // The estimate fell before the run.
            k = last + 1;
            while (k <= lastOutput && !inside(k))
                ++k;
            if (k > lastOutput)
                return false;
        }
        last = k;
    }
    // The estimate may have stopped short within the run, so the end is pushed on until the next
    // sample leaves the image.
    while (last < lastOutput && inside(last + 1))
        ++last;
    long long first = estimate(static_cast<double>(start.x) - mRowX, static_cast<double>(start.y) - mRowY, 0);
    // Held at or below `last`, which is known to be inside. That is what ends the forward search
    // below.
    first = std::min(std::max<long long>(first, 0), last);
    if (inside(first)) {
        while (first > 0 && inside(first - 1))
            --first;
    } else {
        while (!inside(first))
            ++first;
    }
    mFirstColumn = static_cast<int>(first);
    mLastOutputColumn = static_cast<int>(last);
    // Source and fraction must describe the same column. With step 49152 and first 3 the product
    // is 147456: the source has moved 2 pixels and the fraction is 16384, from which the walk
    // carries on as sampleX would.
    mSourceX = static_cast<int>(sampleX(first));
    mSourceY = static_cast<int>(sampleY(first));
    mFractionX = static_cast<int>((static_cast<long long>(mStepX) * first) & 0xFFFF);
    mFractionY = static_cast<int>((static_cast<long long>(mStepY) * first) & 0xFFFF);
    return true;
}

void NearestNeighborRotate::paintOutside(unsigned char* out) const
{
    // The columns from mFirstColumn to mLastOutputColumn are left to the walk. In a row 10 wide
    // with a run from 2 to 6, this paints 2 pixels from column 0 and 3 from column 7.
    if (mFirstColumn > 0)
        mCopier->draw(out, 0, mFill, mFirstColumn);
    int const after = mOutputSize.width - 1 - mLastOutputColumn;
    if (after > 0)
        mCopier->draw(out, mLastOutputColumn + 1, mFill, after);
}

// One carry rule for every width: a fraction reaching 65536 moves the source by each whole pixel.
template <class Pixel, class Get>
void NearestNeighborRotate::walk(unsigned char* out, Get get) const
{
    paintOutside(out);
    long long x = mSourceX;
    long long y = mSourceY;
    long long fx = mFractionX;
    long long fy = mFractionY;
    long long const stepX = mStepX;
    long long const stepY = mStepY;
    int const signX = mSignX;
    int const signY = mSignY;
    for (int column = mFirstColumn; column <= mLastOutputColumn; ++column) {
        Pixel const value = get(static_cast<int>(x), static_cast<int>(y));
        // Copied as bytes, so the row buffer needs no alignment for the pixel type.
        std::memcpy(out + static_cast<std::size_t>(column) * sizeof(Pixel), &value, sizeof(Pixel));
        // The fraction counts along the step's magnitude and the sign is applied to the carry
        // alone. From 49152, a step of 49152 makes 98304: the source moves 1 pixel and 32768
        // remains. A step above 65536 skips input pixels.
        fx += stepX;
        x += signX * (fx >> 16);
        fx &= 0xFFFF;
        fy += stepY;
        y += signY * (fy >> 16);
        fy &= 0xFFFF;
    }
}

void NearestNeighborRotate::getOneBitRows(DataBuffer& out) const
{
    unsigned char* row = out.dataPtr();
    // Has to come before the loop, since the ends of the run can share a byte with the fill.
    paintOutside(row);
    long long x = mSourceX;
    long long y = mSourceY;
    long long fx = mFractionX;
    long long fy = mFractionY;
    for (int column = mFirstColumn; column <= mLastOutputColumn; ++column) {
        // Pixel 0 is the highest bit of a byte: column 10 is mask 0x20 in byte 1.
        unsigned char const mask = static_cast<unsigned char>(0x80 >> (column & 7));
        unsigned char& byte = row[column >> 3];
        // Sets or clears the one bit and keeps its neighbours, including fill bits already painted
        // in that byte.
        byte = static_cast<unsigned char>(mContext->get1(static_cast<int>(x), static_cast<int>(y)) != 0 ? byte | mask
                                                                                                       : byte & ~mask);
        fx += mStepX;
        x += mSignX * (fx >> 16);
        fx &= 0xFFFF;
        fy += mStepY;
        y += mSignY * (fy >> 16);
        fy &= 0xFFFF;
    }
}

// The byte-sized widths differ just in the pixel type and the context's getter; the walk itself is
// shared.
void NearestNeighborRotate::getEightBitRows(DataBuffer& out) const
{
    DirectTileContextImp& context = *mContext;
    walk<unsigned char>(out.dataPtr(), [&context](int x, int y) { return context.get8(x, y); });
}

void NearestNeighborRotate::getSixteenBitRows(DataBuffer& out) const
{
    DirectTileContextImp& context = *mContext;
    walk<unsigned short>(out.dataPtr(), [&context](int x, int y) { return context.get16(x, y); });
}

void NearestNeighborRotate::getThirtyTwoBitRows(DataBuffer& out) const
{
    DirectTileContextImp& context = *mContext;
    walk<unsigned int>(out.dataPtr(), [&context](int x, int y) { return context.get32(x, y); });
}

void NearestNeighborRotate::getSixtyFourBitRows(DataBuffer& out) const
{
    DirectTileContextImp& context = *mContext;
    walk<unsigned long long>(out.dataPtr(), [&context](int x, int y) { return context.get64(x, y); });
}

// Maps the row's start into the input, clips the row's line with clipLine and hands the run to the
// walk for the pixel width. Rows come in order from mCurrentRow; after the last one the buffer is
// left untouched.
void NearestNeighborRotate::getNextRow(DataBuffer& out)
{
    if (mCurrentRow >= mOutputSize.height)
        return;
    if (out.dataPtr() == nullptr || out.numBytes() < mBytesPerRow)
        refuseNearest("NearestNeighborRotate: the row buffer is shorter than a row",
                      ImageFilterException::kInvalidInput);
    Point2d origin(0, mCurrentRow);
    origin.transformBy(mOutputToInput);
    // Each row starts on a whole input pixel with fraction 0, which sampleX and sampleY also
    // assume.
    mRowX = roundHalfUp(origin.x);
    mRowY = roundHalfUp(origin.y);
    mSourceX = mRowX;
    mSourceY = mRowY;
    mFractionX = 0;
    mFractionY = 0;
    mFirstColumn = 0;
    mLastOutputColumn = mOutputSize.width - 1;
    double const span = mOutputSize.width - 1.0;
    Offset start(mRowX, mRowY);
    // The input position of the last output column: with step 32768 and 101 columns the span is
    // 100, so the end lies 50 pixels from the start in the direction of the sign.
    Offset end(clampToInt(std::nearbyint(static_cast<double>(mStepX) * span / 65536.0) * mSignX + mRowX),
               clampToInt(std::nearbyint(static_cast<double>(mStepY) * span / 65536.0) * mSignY + mRowY));
    // Counted before the clip so that an all-fill row also uses up its turn, but after the buffer
    // check, so a refused buffer does not lose a row.
    ++mCurrentRow;
    if (!clipLine(start, end)) {
        mCopier->draw(out.dataPtr(), 0, mFill, mOutputSize.width);
        return;
    }
    switch (mImage->dataModel()->bitsPerPixel()) {
    case DMA::kBits1:
        getOneBitRows(out);
        break;
    case DMA::kBits8:
        getEightBitRows(out);
        break;
    case DMA::kBits16:
        getSixteenBitRows(out);
        break;
    case DMA::kBits32:
        getThirtyTwoBitRows(out);
        break;
    default:
        getSixtyFourBitRows(out);
        break;
    }
}

int NearestNeighborRotate::rowsRemaining() { return mOutputSize.height - mCurrentRow; }

Size NearestNeighborRotate::size() const { return mOutputSize; }

DataModel const* NearestNeighborRotate::dataModel() const { return mImage->dataModel(); }

bool NearestNeighborRotate::hasSpanInfo() const { return false; }

// Without span information the whole row is reported as one span, and false goes with it as in
// hasSpanInfo.
bool NearestNeighborRotate::getNextSpan(int& start, int& end)
{
    start = 0;
    end = mOutputSize.width;
    return false;
}

void NearestNeighborRotate::restartSpans() {}

int NearestNeighborRotate::numSpans() { return 1; }

int NearestNeighborRotate::bytesPerRow() const { return mBytesPerRow; }

bool NearestNeighborRotate::isValid() const { return true; }

// Takes a position in the input to its place in the output. The inverse includes the shift to 0,
// so for the quarter turn of a 4 by 3 input the corner (0, 0) goes to (3, 0).
void NearestNeighborRotate::rotate(Offset& offset) const
{
    Point2d p(offset.x, offset.y);
    p.transformBy(mOutputToInput.inverse());
    offset = Offset(roundHalfUp(p.x), roundHalfUp(p.y));
}

} // namespace Vell
