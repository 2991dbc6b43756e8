// One band of a pixel: its colour, data type, precision and one value of that type.
#ifndef DORORODIRE_LTI_SAMPLE_H
#define DORORODIRE_LTI_SAMPLE_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_types.h"

#include <cstdint>

namespace DororoDire {

// The value is held in native byte order. The typed accessors read and write the storage as the
// named type without converting: callers use the accessor of the sample's own type. The storage
// is always as wide as the widest type, so an accessor of another width never reaches beyond it.
// Allocation failures throw LTUtilException with 8.
class LTISample {
public:
    // Generic colour, Uint8, precision 8, value 0.
    LTISample();
    // Precision 8 x the type's bytes; the value copied from `value`, or 0 for null.
    LTISample(LTIColor color, LTIDataType dataType, void const* value);
    LTISample(LTISample const& other);
    virtual ~LTISample();
    virtual LTISample& operator=(LTISample const& other);

    // Colours, types, precisions, byte counts and value bytes all equal.
    bool operator==(LTISample const& other) const;
    bool operator!=(LTISample const& other) const;

    LTIColor getColor() const { return mColor; }
    LTIDataType getDataType() const { return mDataType; }
    unsigned int getPrecision() const { return mPrecision; }
    unsigned int getNumBytes() const { return mNumBytes; }
    void const* getValueAddr() const { return mValue; }
    void setPrecision(unsigned char bits) { mPrecision = bits; }

    // 50016 when the data types differ, else 50017 when the colours differ, else 0.
    LT_STATUS checkImpedance(LTISample const& other) const;

    // The type's extremes; the smallest float values are the smallest positive normal numbers.
    // Unknown and reserved types keep their value.
    void setValueToMin();
    void setValueToMax();
    // The smaller (larger) of this value and the other's, both read as this sample's type. For
    // floats the other value is taken unless it is larger (smaller), so NaN on either side gives
    // the other value.
    void setValueToMin(LTISample const& other);
    void setValueToMax(LTISample const& other);

    void setValueAddr(void const* value);

    std::uint8_t getValueUint8() const;
    std::int8_t getValueSint8() const;
    std::uint16_t getValueUint16() const;
    std::int16_t getValueSint16() const;
    std::uint32_t getValueUint32() const;
    std::int32_t getValueSint32() const;
    std::uint64_t getValueUint64() const;
    std::int64_t getValueSint64() const;
    float getValueFloat32() const;
    double getValueFloat64() const;

    void setValueUint8(std::uint8_t v);
    void setValueSint8(std::int8_t v);
    void setValueUint16(std::uint16_t v);
    void setValueSint16(std::int16_t v);
    void setValueUint32(std::uint32_t v);
    void setValueSint32(std::int32_t v);
    void setValueUint64(std::uint64_t v);
    void setValueSint64(std::int64_t v);
    void setValueFloat32(float v);
    void setValueFloat64(double v);

    // Bytes of value storage every sample has, whatever its type.
    static constexpr unsigned int kStorageBytes = 16;

private:
    template <typename V> V load() const;
    template <typename V> void store(V v);
    template <typename V> void keepMin(LTISample const& other);
    template <typename V> void keepMax(LTISample const& other);

    unsigned char* mValue;
    unsigned int mNumBytes;
    unsigned int mPrecision;
    LTIDataType mDataType;
    LTIColor mColor;
};

} // namespace DororoDire

#endif
