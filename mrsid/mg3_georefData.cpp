// The georeference of an MG3 image and its byte layout.
#include "mrsid/mg3_georefData.h"

#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/lt_ioStreamWriter.h"
#include "mrsid/lt_utilException.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace DororoDire {

namespace {

// The low four bits of the record's first byte tell which sections follow it, in the order six
// doubles, Z number, no-data pixel, background pixel. With flags 0x05 and a no-data pixel of three
// 8-bit samples, the record takes 1 + 48 + 2 + 1 + 3 = 55 bytes.
unsigned char const kGeoData = 0x01;
unsigned char const kZNumber = 0x02;
unsigned char const kNoData = 0x04;
unsigned char const kBackground = 0x08;

// Null stands for "no pixel" and copies to null. An allocation failure becomes an LTUtilException,
// the type that replacePixel turns into a status.
LTIPixel* copyPixel(LTIPixel const* pixel)
{
    if (pixel == nullptr)
        return nullptr;
    try {
        return new LTIPixel(*pixel);
    } catch (std::bad_alloc const&) {
        throw LTUtilException(LT_STS_OutOfMemory);
    }
}

// The record's sample type as the imaging model's; Invalid for any other.
LTIDataType sampleType(unsigned char mg3Type)
{
    switch (mg3Type) {
    case 5: return LTIDataType::Uint8;
    case 6: return LTIDataType::Sint8;
    case 7: return LTIDataType::Uint16;
    case 8: return LTIDataType::Sint16;
    // Invalid makes readPixel refuse the record, so the switch that decodes samples there meets
    // only the four types above.
    default: return LTIDataType::Invalid;
    }
}

// Reads one pixel record into a new pixel of the colour space.
LT_STATUS readPixel(LTIOStreamReader<true>& reader, MG3ColorSpace colorSpace, LTIPixel*& pixel)
{
    // Cleared before anything can fail, because the caller has just deleted the pixel this pointer
    // referred to. An early return then leaves null and not a dangling pointer.
    pixel = nullptr;
    unsigned short count = 0;
    unsigned char type = 0;
    if (reader.get_uint16(count) != LT_STS_Success || reader.get_uint8(type) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    LTIDataType const dataType = sampleType(type);
    unsigned int const bands = MG3Type::getNumBands(colorSpace);
    // A band count of 0 from the colour space sets no expectation, so any non-zero count passes.
    // Otherwise the record must match it exactly: a three-band space refuses a count of 4.
    if (dataType == LTIDataType::Invalid || count == 0 || (bands != 0 && count != bands))
        return LT_STS_MG3_InvalidPacket;
    bool const wide = dataType == LTIDataType::Uint16 || dataType == LTIDataType::Sint16;
    std::vector<unsigned char> bytes;
    try {
        // The count is 16 bits wide, so the buffer is at most 65535 * 2 = 131070 bytes.
        bytes.resize(static_cast<size_t>(count) * (wide ? 2 : 1));
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    if (reader.read(bytes.data(), static_cast<unsigned int>(bytes.size())) != bytes.size())
        return LT_STS_MG3_ShortRead;
    try {
        // Samples of the record's type whatever the colour space: one without colours of its
        // own would otherwise leave them 8-bit.
        LTIColorSpace const space = MG3Type::toSDK(colorSpace);
        // This pixel serves only as a source of the colour space's band colours. The one returned
        // is built from the samples below.
        LTIPixel const layout(space, count, dataType);
        std::unique_ptr<LTISample[]> samples(new LTISample[count]);
        for (unsigned short b = 0; b < count; ++b) {
            LTISample const& given = layout.getSample(b);
            // A layout sample whose type differs from the record's does not lend its colour; the
            // band becomes Generic instead.
            LTIColor const color = given.getDataType() == dataType ? given.getColor() : LTIColor::Generic;
            samples[b] = LTISample(color, dataType, nullptr);
            // Band b starts at byte 2 * b for 16-bit samples and at byte b for 8-bit ones.
            unsigned char const* at = bytes.data() + (wide ? 2 * b : b);
            switch (dataType) {
            case LTIDataType::Uint8: samples[b].setValueUint8(at[0]); break;
            case LTIDataType::Sint8: samples[b].setValueSint8(static_cast<std::int8_t>(at[0])); break;
            // The high byte comes first: 0x01 0x2C gives 1 * 256 + 44 = 300.
            case LTIDataType::Uint16: samples[b].setValueUint16(static_cast<std::uint16_t>(at[0] << 8 | at[1])); break;
            // Only Sint16 is left here. The two bytes are joined as above and then taken as
            // signed, so 0xFF 0xFE gives -2.
            default: samples[b].setValueSint16(static_cast<std::int16_t>(at[0] << 8 | at[1])); break;
            }
        }
        pixel = new LTIPixel(samples.get(), count, space);
    } catch (LTUtilException const&) {
        return LT_STS_MG3_OutOfMemory;
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    return LT_STS_Success;
}

// Whether the pixel's samples are all of one type that a record can hold.
bool writable(LTIPixel const* pixel)
{
    // An absent pixel takes no bytes in the record, so it never prevents writing.
    if (pixel == nullptr)
        return true;
    MG3DataType const type = MG3Type::toMG3(pixel->getDataType());
    // Keep this range in step with the codes sampleType accepts, or write would produce records
    // that readPixel refuses.
    return type >= 5 && type <= 8;
}

// Writes the layout readPixel expects: band count, type code, then the samples in band order. The
// pixel must have passed writable first, since the switch treats every type it does not name as
// Sint16.
LT_STATUS writePixel(LTIOStreamWriter<true>& writer, LTIPixel const& pixel)
{
    LTIDataType const dataType = pixel.getDataType();
    unsigned short const count = pixel.getNumBands();
    if (writer.put_uint16(count) != LT_STS_Success ||
        writer.put_uint8(static_cast<unsigned char>(MG3Type::toMG3(dataType))) != LT_STS_Success)
        return LT_STS_MG3_ShortWrite;
    for (unsigned short b = 0; b < count; ++b) {
        LT_STATUS status;
        switch (dataType) {
        case LTIDataType::Uint8: status = writer.put_uint8(pixel.getSampleValueUint8(b)); break;
        case LTIDataType::Sint8: status = writer.put_int8(pixel.getSampleValueSint8(b)); break;
        case LTIDataType::Uint16: status = writer.put_uint16(pixel.getSampleValueUint16(b)); break;
        default: status = writer.put_int16(pixel.getSampleValueSint16(static_cast<short>(b))); break;
        }
        if (status != LT_STS_Success)
            return LT_STS_MG3_ShortWrite;
    }
    return LT_STS_Success;
}

} // namespace

MG3GeorefData::MG3GeorefData(MG3GeorefData const& other)
    : mHasGeoData(other.mHasGeoData), mXUL(other.mXUL), mYUL(other.mYUL), mXLR(other.mXLR), mYLR(other.mYLR),
      mXRes(other.mXRes), mYRes(other.mYRes), mNoData(copyPixel(other.mNoData)), mBackground(nullptr),
      mHasZNumber(other.mHasZNumber), mZNumber(other.mZNumber)
{
    // The destructor does not run for an object whose constructor throws, so the no-data copy made
    // in the initializer list has to be freed here if the second copy fails.
    try {
        mBackground = copyPixel(other.mBackground);
    } catch (...) {
        delete mNoData;
        throw;
    }
}

MG3GeorefData& MG3GeorefData::operator=(MG3GeorefData const& other)
{
    if (this == &other)
        return *this;
    // Both copies are made before anything held is deleted. If either throws, this object keeps
    // its old pixels and numbers.
    std::unique_ptr<LTIPixel> noData(copyPixel(other.mNoData));
    std::unique_ptr<LTIPixel> background(copyPixel(other.mBackground));
    delete mNoData;
    delete mBackground;
    mNoData = noData.release();
    mBackground = background.release();
    mHasGeoData = other.mHasGeoData;
    mXUL = other.mXUL;
    mYUL = other.mYUL;
    mXLR = other.mXLR;
    mYLR = other.mYLR;
    mXRes = other.mXRes;
    mYRes = other.mYRes;
    mHasZNumber = other.mHasZNumber;
    mZNumber = other.mZNumber;
    return *this;
}

MG3GeorefData::~MG3GeorefData()
{
    delete mNoData;
    delete mBackground;
}

// Also marks the georeference as present, which makes write emit the six numbers.
void MG3GeorefData::setGeoData(double xUL, double yUL, double xLR, double yLR, double xRes, double yRes)
{
    mXUL = xUL;
    mYUL = yUL;
    mXLR = xLR;
    mYLR = yLR;
    mXRes = xRes;
    mYRes = yRes;
    mHasGeoData = true;
}

// Returns the stored numbers whether or not the georeference is marked as present.
void MG3GeorefData::getGeoData(double& xUL, double& yUL, double& xLR, double& yLR, double& xRes,
                               double& yRes) const
{
    xUL = mXUL;
    yUL = mYUL;
    xLR = mXLR;
    yLR = mYLR;
    xRes = mXRes;
    yRes = mYRes;
}

void MG3GeorefData::setZNumber(unsigned int number)
{
    mZNumber = number;
    mHasZNumber = true;
}

namespace {

// Passing null just removes the held pixel. The pointer is nulled before copying, so a failed copy
// leaves no pixel and the destructor has nothing stale to delete.
LT_STATUS replacePixel(LTIPixel*& held, LTIPixel const* pixel)
{
    delete held;
    held = nullptr;
    try {
        held = copyPixel(pixel);
    } catch (LTUtilException const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    return LT_STS_Success;
}

} // namespace

LT_STATUS MG3GeorefData::setNoDataPixel(LTIPixel const* pixel)
{
    return replacePixel(mNoData, pixel);
}

LT_STATUS MG3GeorefData::setBackgroundPixel(LTIPixel const* pixel)
{
    return replacePixel(mBackground, pixel);
}

// Consumes the sections in the order write emits them. Fields are stored as they arrive, so a
// failure midway keeps those already read.
LT_STATUS MG3GeorefData::read(LTIOStreamInf& stream, MG3ColorSpace colorSpace)
{
    LTIOStreamReader<true> reader(stream);
    unsigned char flags = 0;
    if (reader.get_uint8(flags) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    // Only the low four bits have a meaning here. A byte such as 0x10 is refused, since the bytes
    // that follow could not be interpreted.
    if ((flags & 0xF0) != 0)
        return LT_STS_MG3_InvalidPacket;
    mHasGeoData = (flags & kGeoData) != 0;
    mHasZNumber = (flags & kZNumber) != 0;
    if (mHasGeoData) {
        // The order must match the array in write.
        double* const numbers[] = {&mXUL, &mYUL, &mXLR, &mYLR, &mXRes, &mYRes};
        for (double* number : numbers)
            if (reader.get_float64(*number) != LT_STS_Success)
                return LT_STS_MG3_ShortRead;
    }
    if (mHasZNumber && reader.get_uint32(mZNumber) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    if ((flags & kNoData) != 0) {
        delete mNoData;
        LT_STATUS const status = readPixel(reader, colorSpace, mNoData);
        if (status != LT_STS_Success)
            return status;
    }
    if ((flags & kBackground) != 0) {
        delete mBackground;
        LT_STATUS const status = readPixel(reader, colorSpace, mBackground);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS MG3GeorefData::write(LTIOStreamInf& stream) const
{
    // Checked before the first byte goes out, so a pixel type the record cannot hold leaves the
    // stream untouched.
    if (!writable(mNoData) || !writable(mBackground))
        return LT_STS_MG3_NotSupported;
    LTIOStreamWriter<true> writer(stream);
    // Pixels have no separate presence flag: a non-null pointer sets the bit.
    unsigned char const flags = static_cast<unsigned char>((mHasGeoData ? kGeoData : 0) | (mHasZNumber ? kZNumber : 0) |
                                                           (mNoData != nullptr ? kNoData : 0) |
                                                           (mBackground != nullptr ? kBackground : 0));
    if (writer.put_uint8(flags) != LT_STS_Success)
        return LT_STS_MG3_ShortWrite;
    if (mHasGeoData) {
        double const numbers[] = {mXUL, mYUL, mXLR, mYLR, mXRes, mYRes};
        for (double number : numbers)
            if (writer.put_float64(number) != LT_STS_Success)
                return LT_STS_MG3_ShortWrite;
    }
    if (mHasZNumber && writer.put_uint32(mZNumber) != LT_STS_Success)
        return LT_STS_MG3_ShortWrite;
    if (mNoData != nullptr) {
        LT_STATUS const status = writePixel(writer, *mNoData);
        if (status != LT_STS_Success)
            return status;
    }
    if (mBackground != nullptr)
        return writePixel(writer, *mBackground);
    return LT_STS_Success;
}

} // namespace DororoDire
