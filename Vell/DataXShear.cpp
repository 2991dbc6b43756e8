// Horizontal shears of plain numeric samples.
#include "Vell/DataXShear.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/StringBuffer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Vell {

namespace {

// Shifts rows of 16- and 32-bit samples sideways, rounded to whole samples or blended with the
// right-hand neighbour. Each constructor sets the sample width and then calls construct, which
// checks the input against it before the base is set up. From then on shiftRow is the per-row
// step: the interpolated classes go through shiftBlended with the blendSamples instance for their
// type, and the rounded ones pass only the width to shiftRounded. Rows are worked in place: the
// input row is read to the start of the output buffer, moved right, and the margins are painted
// with the fill.
template <typename T>
T readSample(unsigned char const* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The share of v that moves one pixel left: an integer rounded to nearest, ties to even.
template <typename T>
long long integerShare(T v, double fraction)
{
    // The tie rule rests on the default floating-point rounding mode, which nearbyint follows.
    // With fraction 0.5, 5 gives 2.5 and so 2, while 7 gives 3.5 and so 4. A double holds every
    // 32-bit integer exactly, so only the product is rounded.
    return static_cast<long long>(std::nearbyint(static_cast<double>(v) * fraction));
}

// Clamps while the value is still a long long, because narrowing first would wrap: for 16-bit
// unsigned samples 65540 becomes 65535 and -3 becomes 0.
template <typename T>
T saturateData(long long value)
{
    if (value > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (value < static_cast<long long>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(value);
}

// Blends w samples at the start of `data` into place at `shift`, right to left so the overlap is
// safe. Each valid sample becomes v - share(v) + share(right neighbour) when that neighbour is
// valid, else stays v.
template <typename T>
void blendSamples(unsigned char* data, int width, int shift, double fraction, unsigned char const* fillBytes)
{
    // The fill is copied out bytewise and needs no alignment; the row is addressed as T below and
    // must be aligned for it.
    T const fill = readSample<T>(fillBytes);
    T* samples = reinterpret_cast<T*>(data);
    bool rightValid = false;
    if constexpr (std::is_floating_point<T>::value) {
        float rightShare = 0.0f;
        // Needs shift >= 0: each write lands at or right of the sample just read, so the samples
        // still to be read stay intact.
        for (int i = width - 1; i >= 0; --i) {
            float const v = samples[i];
            if (v == fill) {
                samples[i + shift] = v;
                rightValid = false;
                continue;
            }
            float const share = static_cast<float>(static_cast<double>(v) * fraction);
            // The order of the sum matters in float: regrouping it can change the last bits of the
            // result.
            samples[i + shift] = rightValid ? (rightShare + v) - share : v;
            rightShare = share;
            rightValid = true;
        }
    } else {
        // With samples 100, 200, 40, fraction 0.25, shift 2 and a fill of 0: 40 has no right
        // neighbour and stays 40 at index 4, 200 - 50 + 10 gives 160 at index 3, and 100 - 25 + 50
        // gives 125 at index 2. The share of the leftmost sample, 25, is dropped.
        long long rightShare = 0;
        for (int i = width - 1; i >= 0; --i) {
            T const v = samples[i];
            if (v == fill) {
                samples[i + shift] = v;
                // Clearing the flag also retires the old rightShare, so the next sample to the
                // left keeps its full value instead of taking a share from across the gap.
                rightValid = false;
                continue;
            }
            long long const share = integerShare(v, fraction);
            samples[i + shift] = rightValid ? saturateData<T>(static_cast<long long>(v) - share + rightShare) : v;
            rightShare = share;
            rightValid = true;
        }
    }
}

} // namespace

// Zero stands until the derived constructor's body runs; construct compares the input's bits with
// eight times this value, so the width has to be set first.
DataXShear::DataXShear() : mSampleBytes(0) {}

DataXShear::~DataXShear() = default;

// Reads one input row into the output buffer and shears it there. The buffer must hold the output
// width, and the pointer is taken before the read, so the read has to fill that same memory.
void DataXShear::shiftBlended(DataBuffer& row, Blend blend)
{
    double fraction;
    int const shift = rowShift(fraction);
    unsigned char* data = row.dataPtr();
    mInput->getNextRow(row);
    // Without a positive fraction there is nothing to blend, and the row is moved by whole samples
    // only.
    if (fraction <= 0.0) {
        plainShift(data, shift, mSampleBytes);
        return;
    }
    int const width = mInputSize.width;
    // The right margin starts at shift + width, beyond the unread input, so it may be painted
    // before the blend. With input width 100, output width 110 and shift 4, it is the 6 samples
    // from index 104.
    paintFill(data, shift + width, mOutputSize.width - shift - width, mSampleBytes);
    blend(data, width, shift, fraction, mFill.data());
    // Painted last, because until the blend is done these first `shift` positions still hold input
    // samples.
    paintFill(data, 0, shift, mSampleBytes);
}

void DataXShear::construct(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    // A row of wider samples than the input's would overrun the consumer's buffer.
    DataModel const* model = input != nullptr ? input->dataModel() : nullptr;
    // Only the width is compared, so signed and unsigned samples of equal width both pass and are
    // read as the class's own type. An input without a model is passed on unchecked. The exception
    // is thrown as a pointer, which whoever catches it must delete.
    if (model != nullptr && DataModel::bitsPerPixel(model->bitsPerPixel()) != 8 * mSampleBytes)
        throw new ImageFilterException(AsciiStringBuffer("DataXShear: the input's samples are not the shear's"),
                                       ImageFilterException::kInvalidInput);
    constructBase(input, shear, fill, rows, nullptr);
}

Data16uXShearInterpolated::Data16uXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    // Assigned in the body because the member belongs to the base, whose constructor has already
    // set it to 0.
    mSampleBytes = 2;
    // Every row of the input is taken. The null test only guards the call to size(); a null input
    // still goes on to construct, with 0 rows.
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data16uXShearInterpolated::Data16uXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 2;
    construct(input, shear, fill, rows);
}

Data16uXShearInterpolated::~Data16uXShearInterpolated() = default;

void Data16uXShearInterpolated::shiftRow(DataBuffer& row) { shiftBlended(row, &blendSamples<std::uint16_t>); }

Data16uXShearRounded::Data16uXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 2;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data16uXShearRounded::Data16uXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 2;
    construct(input, shear, fill, rows);
}

Data16uXShearRounded::~Data16uXShearRounded() = default;

void Data16uXShearRounded::shiftRow(DataBuffer& row) { shiftRounded(row, mSampleBytes); }

Data16sXShearInterpolated::Data16sXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 2;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data16sXShearInterpolated::Data16sXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 2;
    construct(input, shear, fill, rows);
}

Data16sXShearInterpolated::~Data16sXShearInterpolated() = default;

// The signed type matters to the blend: -300 with a right neighbour of 100 and fraction 0.25 gives
// -300 + 75 + 25 = -200, whereas the same bytes read as unsigned would be 65236.
void Data16sXShearInterpolated::shiftRow(DataBuffer& row) { shiftBlended(row, &blendSamples<std::int16_t>); }

Data16sXShearRounded::Data16sXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 2;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data16sXShearRounded::Data16sXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 2;
    construct(input, shear, fill, rows);
}

Data16sXShearRounded::~Data16sXShearRounded() = default;

// Moving needs no knowledge of the sign, so this is the same call as in the unsigned class.
void Data16sXShearRounded::shiftRow(DataBuffer& row) { shiftRounded(row, mSampleBytes); }

Data32uXShearInterpolated::Data32uXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 4;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data32uXShearInterpolated::Data32uXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 4;
    construct(input, shear, fill, rows);
}

Data32uXShearInterpolated::~Data32uXShearInterpolated() = default;

// The sums are formed in long long, so the full unsigned 32-bit range fits before clamping.
void Data32uXShearInterpolated::shiftRow(DataBuffer& row) { shiftBlended(row, &blendSamples<std::uint32_t>); }

Data32uXShearRounded::Data32uXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 4;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data32uXShearRounded::Data32uXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 4;
    construct(input, shear, fill, rows);
}

Data32uXShearRounded::~Data32uXShearRounded() = default;

void Data32uXShearRounded::shiftRow(DataBuffer& row) { shiftRounded(row, mSampleBytes); }

Data32sXShearInterpolated::Data32sXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 4;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data32sXShearInterpolated::Data32sXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 4;
    construct(input, shear, fill, rows);
}

Data32sXShearInterpolated::~Data32sXShearInterpolated() = default;

void Data32sXShearInterpolated::shiftRow(DataBuffer& row) { shiftBlended(row, &blendSamples<std::int32_t>); }

Data32sXShearRounded::Data32sXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 4;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data32sXShearRounded::Data32sXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 4;
    construct(input, shear, fill, rows);
}

Data32sXShearRounded::~Data32sXShearRounded() = default;

void Data32sXShearRounded::shiftRow(DataBuffer& row) { shiftRounded(row, mSampleBytes); }

Data32fXShearInterpolated::Data32fXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 4;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data32fXShearInterpolated::Data32fXShearInterpolated(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 4;
    construct(input, shear, fill, rows);
}

Data32fXShearInterpolated::~Data32fXShearInterpolated() = default;

// Selects the floating-point branch, which neither rounds shares to whole numbers nor clamps the
// result.
void Data32fXShearInterpolated::shiftRow(DataBuffer& row) { shiftBlended(row, &blendSamples<float>); }

Data32fXShearRounded::Data32fXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill)
{
    mSampleBytes = 4;
    construct(input, shear, fill, input != nullptr ? input->size().height : 0);
}

Data32fXShearRounded::Data32fXShearRounded(RowProviderInterface* input, double const& shear, ImagePixel fill, int rows)
{
    mSampleBytes = 4;
    construct(input, shear, fill, rows);
}

Data32fXShearRounded::~Data32fXShearRounded() = default;

// Only the width is passed, so floats take the same path as 32-bit integers.
void Data32fXShearRounded::shiftRow(DataBuffer& row) { shiftRounded(row, mSampleBytes); }

} // namespace Vell
