// One band of a pixel.
#include "mrsid/lti_sample.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_utils.h"

#include <cstring>
#include <limits>
#include <new>

namespace DororoDire {

namespace {

// Holds one band's value as raw bytes in a heap block of fixed size, next to its data type, colour
// and precision. The typed getters and setters copy bytes through load and store without
// consulting the data type. Operations that depend on the type go through forValueType, which
// turns the runtime type into a C++ type. The block starts zeroed, so a sample made without a
// value reads as 0.
unsigned char* newStorage()
{
    auto* storage = new (std::nothrow) unsigned char[LTISample::kStorageBytes]();
    if (storage == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return storage;
}

// Calls f with a value of the C++ type of a data type; does nothing for types without one.
// numeric_limits' min() of a float type is its smallest positive normal number, which is the
// smallest value the image model gives such samples.
template <typename F>
void forValueType(LTIDataType dataType, F&& f)
{
    switch (dataType) {
    case LTIDataType::Uint8: f(std::uint8_t()); break;
    case LTIDataType::Sint8: f(std::int8_t()); break;
    case LTIDataType::Uint16: f(std::uint16_t()); break;
    case LTIDataType::Sint16: f(std::int16_t()); break;
    case LTIDataType::Uint32: f(std::uint32_t()); break;
    case LTIDataType::Sint32: f(std::int32_t()); break;
    case LTIDataType::Float32: f(float()); break;
    case LTIDataType::Float64: f(double()); break;
    case LTIDataType::Uint64: f(std::uint64_t()); break;
    case LTIDataType::Sint64: f(std::int64_t()); break;
    default: break;
    }
}

} // namespace

LTISample::LTISample()
    : LTISample(LTIColor::Generic, LTIDataType::Uint8, nullptr)
{
}

LTISample::LTISample(LTIColor color, LTIDataType dataType, void const* value)
    : mValue(newStorage()),
      mNumBytes(LTIUtils::getNumBytes(dataType)),
      mPrecision(8 * mNumBytes),
      mDataType(dataType),
      mColor(color)
{
    // Copies just the type's width; the rest of the storage stays zero. The precision starts as
    // the full width, 16 bits for Uint16.
    if (value != nullptr)
        std::memcpy(mValue, value, mNumBytes);
}

LTISample::LTISample(LTISample const& other)
    : mValue(newStorage()),
      mNumBytes(other.mNumBytes),
      mPrecision(other.mPrecision),
      mDataType(other.mDataType),
      mColor(other.mColor)
{
    // The whole storage is copied, so typed getters wider than the sample's type also read the
    // same from both.
    std::memcpy(mValue, other.mValue, kStorageBytes);
}

LTISample::~LTISample()
{
    delete[] mValue;
}

LTISample& LTISample::operator=(LTISample const& other)
{
    // Source and destination of memcpy must not overlap, so assigning a sample to itself is
    // skipped.
    if (this != &other) {
        // The storage has one size for every type, so the old one serves.
        std::memcpy(mValue, other.mValue, kStorageBytes);
        mNumBytes = other.mNumBytes;
        mPrecision = other.mPrecision;
        mDataType = other.mDataType;
        mColor = other.mColor;
    }
    return *this;
}

bool LTISample::operator==(LTISample const& other) const
{
    // Values are compared as bytes over the type's width. For floating types 0.0 and -0.0
    // therefore differ, while two NaNs with the same bits are equal.
    return mColor == other.mColor && mDataType == other.mDataType && mPrecision == other.mPrecision &&
           mNumBytes == other.mNumBytes && std::memcmp(mValue, other.mValue, mNumBytes) == 0;
}

bool LTISample::operator!=(LTISample const& other) const
{
    return !(*this == other);
}

LT_STATUS LTISample::checkImpedance(LTISample const& other) const
{
    // When both type and colour differ, the type mismatch is the one reported. Precision and value
    // play no part.
    if (mDataType != other.mDataType)
        return LT_STS_DataTypeMismatch;
    if (mColor != other.mColor)
        return LT_STS_ColorMismatch;
    return LT_STS_Success;
}

// Copying bytes avoids alignment and aliasing trouble with the raw storage. V decides how many
// bytes are read and how they are interpreted; nothing is converted from the sample's own type.
template <typename V>
V LTISample::load() const
{
    V v;
    std::memcpy(&v, mValue, sizeof v);
    return v;
}

template <typename V>
void LTISample::store(V v)
{
    // Overwrites sizeof v bytes and leaves the data type as it is, so V should be the sample's own
    // type.
    std::memcpy(mValue, &v, sizeof v);
}

template <typename V>
void LTISample::keepMin(LTISample const& other)
{
    // Both values are read as this sample's type, so other needs the same type for a meaningful
    // result. Mine 5 and theirs 9 keep 5. If either is NaN the comparison is false and theirs is
    // taken.
    V const mine = load<V>();
    V const theirs = other.load<V>();
    store<V>(theirs > mine ? mine : theirs);
}

template <typename V>
void LTISample::keepMax(LTISample const& other)
{
    // Mirrors keepMin, including that a NaN on either side leads to theirs.
    V const mine = load<V>();
    V const theirs = other.load<V>();
    store<V>(theirs < mine ? mine : theirs);
}

void LTISample::setValueToMin()
{
    // The tag's value is unused; it carries the type into the lambda. Sint16 becomes -32768 and
    // Uint8 becomes 0.
    forValueType(mDataType, [this](auto tag) { store(std::numeric_limits<decltype(tag)>::min()); });
}

void LTISample::setValueToMax()
{
    // Takes the limit of the whole type and ignores the precision: a Uint16 sample of precision 12
    // still gets 65535.
    forValueType(mDataType, [this](auto tag) { store(std::numeric_limits<decltype(tag)>::max()); });
}

void LTISample::setValueToMin(LTISample const& other)
{
    // Calling this for one sample after another leaves the running minimum in this one.
    forValueType(mDataType, [&](auto tag) { keepMin<decltype(tag)>(other); });
}

void LTISample::setValueToMax(LTISample const& other)
{
    forValueType(mDataType, [&](auto tag) { keepMax<decltype(tag)>(other); });
}

void LTISample::setValueAddr(void const* value)
{
    // The caller supplies at least mNumBytes bytes in this sample's type; null keeps the current
    // value.
    if (value != nullptr)
        std::memcpy(mValue, value, mNumBytes);
}

// None of these getters checks the type: reading a Float32 sample through getValueUint32 returns
// its bit pattern, not a converted number.
std::uint8_t LTISample::getValueUint8() const { return load<std::uint8_t>(); }
std::int8_t LTISample::getValueSint8() const { return load<std::int8_t>(); }
std::uint16_t LTISample::getValueUint16() const { return load<std::uint16_t>(); }
std::int16_t LTISample::getValueSint16() const { return load<std::int16_t>(); }
std::uint32_t LTISample::getValueUint32() const { return load<std::uint32_t>(); }
std::int32_t LTISample::getValueSint32() const { return load<std::int32_t>(); }
std::uint64_t LTISample::getValueUint64() const { return load<std::uint64_t>(); }
std::int64_t LTISample::getValueSint64() const { return load<std::int64_t>(); }
float LTISample::getValueFloat32() const { return load<float>(); }
double LTISample::getValueFloat64() const { return load<double>(); }

// Setters narrower than the sample's type replace just the leading bytes of storage: setValueUint8
// on a Uint16 sample leaves its second byte unchanged.
void LTISample::setValueUint8(std::uint8_t v) { store(v); }
void LTISample::setValueSint8(std::int8_t v) { store(v); }
void LTISample::setValueUint16(std::uint16_t v) { store(v); }
void LTISample::setValueSint16(std::int16_t v) { store(v); }
void LTISample::setValueUint32(std::uint32_t v) { store(v); }
void LTISample::setValueSint32(std::int32_t v) { store(v); }
void LTISample::setValueUint64(std::uint64_t v) { store(v); }
void LTISample::setValueSint64(std::int64_t v) { store(v); }
void LTISample::setValueFloat32(float v) { store(v); }
void LTISample::setValueFloat64(double v) { store(v); }

} // namespace DororoDire
