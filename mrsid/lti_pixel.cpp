// A pixel: a colour space and one sample per band.
#include "mrsid/lti_pixel.h"

#include "mrsid/lt_utilException.h"

#include <algorithm>
#include <new>

namespace DororoDire {

namespace {

// The colours a colour space gives its first bands, and how many; Multiband colours every band.
struct Coloring {
    LTIColor const* colors;
    // The number of entries in `colors` that may be used; it is not read when everyBand is set.
    unsigned int count;
    bool everyBand;
};

// The tables are static because the returned Coloring points into them after the call has ended. A
// colour space without colours gets a null table with count 0, so the loop in createSamples never
// reads it.
Coloring coloringOf(LTIColorSpace colorSpace)
{
    static LTIColor const rgb[] = {LTIColor::Red, LTIColor::Green, LTIColor::Blue};
    static LTIColor const fourColor[] = {LTIColor::FourColor0, LTIColor::FourColor1, LTIColor::FourColor2,
                                         LTIColor::FourColor3};
    static LTIColor const gray[] = {LTIColor::Gray};
    static LTIColor const generic[] = {LTIColor::Generic, LTIColor::Generic, LTIColor::Generic,
                                       LTIColor::Generic};
    switch (colorSpace) {
    case LTIColorSpace::RGB: return {rgb, 3, false};
    case LTIColorSpace::FourColor: return {fourColor, 4, false};
    case LTIColorSpace::Gray: return {gray, 1, false};
    case LTIColorSpace::ThreeBandGeneric: return {generic, 3, false};
    case LTIColorSpace::FourBandGeneric: return {generic, 4, false};
    case LTIColorSpace::Multiband: return {generic, 0, true};
    default: return {nullptr, 0, false};
    }
}

// The non-throwing new lets a failed array allocation be reported as the library's own exception
// instead of std::bad_alloc. A count of 0 still gives a non-null array, which deleteSamples can
// release like any other.
LTISample* newSamples(unsigned short count)
{
    auto* samples = new (std::nothrow) LTISample[count];
    if (samples == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return samples;
}

} // namespace

LTIPixel::LTIPixel(LTIColorSpace colorSpace, unsigned short numBands, LTIDataType dataType,
                   LTISample const* samples)
    : mSamples(nullptr), mNumBands(numBands), mColorSpace(colorSpace)
{
    // A given array decides everything about the samples, colours included; the colour space is
    // then only stored beside them and not applied to them.
    if (samples != nullptr)
        createSamples(samples);
    else
        createSamples(dataType);
}

LTIPixel::LTIPixel(LTISample const* samples, unsigned short numBands, LTIColorSpace colorSpace)
    : mSamples(nullptr), mNumBands(numBands), mColorSpace(colorSpace)
{
    createSamples(samples);
}

LTIPixel::LTIPixel(LTIPixel const& other)
    : mSamples(nullptr), mNumBands(other.mNumBands), mColorSpace(other.mColorSpace)
{
    // The new pixel gets its own array, so changing or destroying either pixel leaves the other's
    // samples alone.
    createSamples(other.mSamples);
}

LTIPixel::~LTIPixel()
{
    deleteSamples();
}

LTIPixel& LTIPixel::operator=(LTIPixel const& other)
{
    // Self-assignment would also work with the order used below; the test spares it a needless
    // allocation and copy.
    if (this != &other) {
        // Built before the old samples go, so a failed allocation leaves this pixel as it was.
        LTISample* samples = newSamples(other.mNumBands);
        std::copy(other.mSamples, other.mSamples + other.mNumBands, samples);
        deleteSamples();
        mSamples = samples;
        // The band count must change together with the array, since the loops and the check in
        // sampleAt take it as the array's length.
        mNumBands = other.mNumBands;
        mColorSpace = other.mColorSpace;
    }
    return *this;
}

// Any array already held is not released here, so this suits a pixel that owns none yet, as in the
// constructors. newSamples has filled the array with default samples, and the loop replaces only
// the coloured ones.
void LTIPixel::createSamples(LTIDataType dataType)
{
    mSamples = newSamples(mNumBands);
    Coloring const coloring = coloringOf(mColorSpace);
    // RGB with 5 bands colours bands 0 to 2 and leaves 3 and 4 at their defaults; RGB with 2 bands
    // colours both and goes no further. The type is spelled out for std::min because the count and
    // mNumBands have different types.
    unsigned int const colored = coloring.everyBand ? mNumBands : std::min<unsigned int>(coloring.count, mNumBands);
    // When every band is coloured the table is not indexed, as it has four entries and a Multiband
    // pixel may have more bands.
    for (unsigned int b = 0; b < colored; ++b)
        mSamples[b] = LTISample(coloring.everyBand ? LTIColor::Generic : coloring.colors[b], dataType, nullptr);
}

// `samples` must hold at least mNumBands elements, as its length cannot be checked here. Null
// leaves the default samples made by newSamples.
void LTIPixel::createSamples(LTISample const* samples)
{
    mSamples = newSamples(mNumBands);
    if (samples != nullptr)
        std::copy(samples, samples + mNumBands, mSamples);
}

void LTIPixel::deleteSamples()
{
    delete[] mSamples;
    // Clearing the pointer makes a second call harmless, because deleting null does nothing.
    mSamples = nullptr;
}

bool LTIPixel::operator==(LTIPixel const& other) const
{
    // The band counts are compared before the samples, and a difference ends the test there;
    // std::equal takes its length from this pixel alone and could otherwise read past the end of
    // the other's array.
    return mColorSpace == other.mColorSpace && mNumBands == other.mNumBands &&
           std::equal(mSamples, mSamples + mNumBands, other.mSamples);
}

bool LTIPixel::operator!=(LTIPixel const& other) const
{
    return !(*this == other);
}

// The single bounds check behind the accessors that take a band. The index is a long so that each
// unsigned short fits and a negative short, which getSampleValueSint16 can pass, stays negative
// and is refused. A const pixel still hands out a writable sample, because constness covers the
// pointer and not what it points to.
LTISample& LTIPixel::sampleAt(long band) const
{
    if (band < 0 || band >= mNumBands)
        throw LTUtilException(LT_STS_BadParam);
    return mSamples[band];
}

// The reference points into the pixel's own array, so it dangles once the pixel is assigned to
// from another or destroyed.
LTISample& LTIPixel::getSample(unsigned short band) { return sampleAt(band); }
LTISample const& LTIPixel::getSample(unsigned short band) const { return sampleAt(band); }

LTIDataType LTIPixel::getDataType() const
{
    // Without this test the next step would read sample 0 of an empty array.
    if (mNumBands == 0)
        return LTIDataType::Invalid;
    LTIDataType const first = mSamples[0].getDataType();
    for (unsigned int b = 1; b < mNumBands; ++b)
        if (mSamples[b].getDataType() != first)
            return LTIDataType::Invalid;
    return first;
}

// Each band is asked for its own size, so mixed types add up correctly: bands of 1, 2 and 4 bytes
// give 7, where getMaxBytesPerSample gives 4.
unsigned int LTIPixel::getNumBytes() const
{
    unsigned int bytes = 0;
    for (unsigned int b = 0; b < mNumBands; ++b)
        bytes += mSamples[b].getNumBytes();
    return bytes;
}

unsigned int LTIPixel::getMaxBytesPerSample() const
{
    unsigned int bytes = 0;
    for (unsigned int b = 0; b < mNumBands; ++b)
        bytes = std::max(bytes, mSamples[b].getNumBytes());
    return bytes;
}

// The first difference found decides the status, so pixels that differ in both data type and band
// count report only the data type. The order of the tests is therefore part of the result.
LT_STATUS LTIPixel::checkImpedance(LTIPixel const& other) const
{
    if (getDataType() != other.getDataType())
        return LT_STS_DataTypeMismatch;
    if (mColorSpace != other.mColorSpace)
        return LT_STS_ColorMismatch;
    if (mNumBands != other.mNumBands)
        return LT_STS_BandCountMismatch;
    return LT_STS_Success;
}

void const* LTIPixel::getSampleValueAddr(unsigned short band) const { return sampleAt(band).getValueAddr(); }

void LTIPixel::setSampleValueAddr(unsigned short band, void const* value) const
{
    // This compiles in a const method because sampleAt returns a writable sample.
    sampleAt(band).setValueAddr(value);
}

// The typed getters and setters for one band all go through sampleAt, so a bad index throws before
// any sample is read or written.
unsigned char LTIPixel::getSampleValueUint8(unsigned short band) const { return sampleAt(band).getValueUint8(); }
signed char LTIPixel::getSampleValueSint8(unsigned short band) const { return sampleAt(band).getValueSint8(); }
unsigned short LTIPixel::getSampleValueUint16(unsigned short band) const { return sampleAt(band).getValueUint16(); }
short LTIPixel::getSampleValueSint16(short band) const { return sampleAt(band).getValueSint16(); }
float LTIPixel::getSampleValueFloat32(unsigned short band) const { return sampleAt(band).getValueFloat32(); }

void LTIPixel::setSampleValueUint8(unsigned short band, unsigned char v) { sampleAt(band).setValueUint8(v); }
void LTIPixel::setSampleValueSint8(unsigned short band, signed char v) { sampleAt(band).setValueSint8(v); }
void LTIPixel::setSampleValueUint16(unsigned short band, unsigned short v) { sampleAt(band).setValueUint16(v); }
void LTIPixel::setSampleValueSint16(unsigned short band, short v) { sampleAt(band).setValueSint16(v); }
void LTIPixel::setSampleValueFloat32(unsigned short band, float v) { sampleAt(band).setValueFloat32(v); }

// One loop serves the five value types: the caller passes the LTISample setter and V follows from
// it. The template is defined in this source file and only declared in the header, so its uses
// belong here too.
template <typename V>
void LTIPixel::setEveryBand(void (LTISample::*setter)(V), V value)
{
    for (unsigned int b = 0; b < mNumBands; ++b)
        (mSamples[b].*setter)(value);
}

template <typename V>
void LTIPixel::setEachBand(void (LTISample::*setter)(V), V const* values)
{
    // The null test sits in the loop condition, so a null array ends the loop before the first
    // element is read. Otherwise `values` must hold one element for each band, since only the band
    // count limits the reads.
    for (unsigned int b = 0; values != nullptr && b < mNumBands; ++b)
        (mSamples[b].*setter)(values[b]);
}

void LTIPixel::setSampleValuesUint8(unsigned char v) { setEveryBand(&LTISample::setValueUint8, v); }
void LTIPixel::setSampleValuesSint8(signed char v) { setEveryBand(&LTISample::setValueSint8, v); }
void LTIPixel::setSampleValuesUint16(unsigned short v) { setEveryBand(&LTISample::setValueUint16, v); }
void LTIPixel::setSampleValuesSint16(short v) { setEveryBand(&LTISample::setValueSint16, v); }
void LTIPixel::setSampleValuesFloat32(float v) { setEveryBand(&LTISample::setValueFloat32, v); }

// These overloads differ from the ones above only in taking a pointer: a pointer gives each band
// its own element, a plain value goes to every band.
void LTIPixel::setSampleValuesUint8(unsigned char const* v) { setEachBand(&LTISample::setValueUint8, v); }
void LTIPixel::setSampleValuesSint8(signed char const* v) { setEachBand(&LTISample::setValueSint8, v); }
void LTIPixel::setSampleValuesUint16(unsigned short const* v) { setEachBand(&LTISample::setValueUint16, v); }
void LTIPixel::setSampleValuesSint16(short const* v) { setEachBand(&LTISample::setValueSint16, v); }
void LTIPixel::setSampleValuesFloat32(float const* v) { setEachBand(&LTISample::setValueFloat32, v); }

// Each sample sets its own minimum, so bands of different data types need no separate cases here.
void LTIPixel::setSampleValuesToMin()
{
    for (unsigned int b = 0; b < mNumBands; ++b)
        mSamples[b].setValueToMin();
}

void LTIPixel::setSampleValuesToMax()
{
    for (unsigned int b = 0; b < mNumBands; ++b)
        mSamples[b].setValueToMax();
}

} // namespace DororoDire
