// MG3 packet type keys and their headers.
#include "mrsid/mg3_packetType.h"

#include <new>
#include <tuple>

namespace DororoDire {

namespace {

// Width code of the sub type fields: 0 absent, 1, 2 or 4 bytes.
unsigned char packetWidthOf(unsigned int value)
{
    // The result is a byte count and never 3: 0xFF gives 1, 0x100 gives 2 and 0x10000 gives 4. A
    // zero value takes no bytes, and readField gives 0 back for it.
    return value == 0 ? 0 : value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
}

// Turns a byte count into its two-bit code, the index of that width in kFieldWidths; the two must
// stay inverse, so 4 bytes become code 3.
unsigned char widthCode(unsigned char width)
{
    return width == 0 ? 0 : width == 1 ? 1 : width == 2 ? 2 : 3;
}

// Indexed by a two-bit code from the package byte, where code 0 means the field is left out of the
// header.
unsigned char const kFieldWidths[4] = {0, 1, 2, 4};
// The length field is never left out, so code 0 already stands for one byte here.
unsigned char const kLengthWidths[4] = {1, 2, 4, 8};

// Big-endian, zero-extended; 2001 when the stream ends first.
LT_STATUS readField(LTIOStreamInf& stream, unsigned width, unsigned long long& value)
{
    // Cleared before the width test, so that a field left out of the header reads as 0 and not as
    // the previous field's value.
    value = 0;
    if (width == 0)
        return LT_STS_Success;
    unsigned char bytes[8];
    if (stream.read(bytes, width) != width)
        return LT_STS_MG3_ShortRead;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return LT_STS_Success;
}

bool writeField(LTIOStreamInf& stream, unsigned width, unsigned long long value)
{
    if (width == 0)
        return true;
    unsigned char bytes[8];
    // The highest byte goes first: 0x1234 in two bytes is shifted by 8 for 0x12, then by 0 for
    // 0x34.
    for (unsigned i = 0; i < width; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    return stream.write(bytes, width) == width;
}

} // namespace

MG3PacketType::MG3PacketType() : MG3PacketType(MG3_PACKET_TYPE_INVALID, 0, 0, 0, 0, 0) {}

// The offset and length of the header mean nothing until readHeader has set them; mHasPosition
// tells a key that went through readHeader from one built by hand.
MG3PacketType::MG3PacketType(MG3PacketTypeEnum type, unsigned int subType, unsigned int subSubType,
                             unsigned int imageNumber, unsigned char majorVersion, unsigned char minorVersion)
    : mType(type), mMajor(majorVersion), mMinor(minorVersion), mSubType(subType), mSubSubType(subSubType),
      mImageNumber(imageNumber), mReserved(0), mHasPosition(false), mHeaderOffset(0), mHeaderLength(0)
{
}

// Returns null when memory runs out, since the allocation doesn't throw.
DBObjectType* MG3PacketType::createCopy() const
{
    return new (std::nothrow) MG3PacketType(*this);
}

bool MG3PacketType::operator==(DBObjectType const& other) const
{
    // The pointer form of the cast gives null for another kind of key, which then compares unequal
    // instead of throwing.
    auto const* type = dynamic_cast<MG3PacketType const*>(&other);
    return type != nullptr && *this == *type;
}

bool MG3PacketType::operator==(MG3PacketType const& other) const
{
    // Because of the wildcards this equality isn't transitive: sub types 1 and 2 both equal the
    // wildcard but not each other. Versions and the reserved field take no part, so keys differing
    // in just those are equal.
    auto matches = [](unsigned int a, unsigned int b) { return a == 0xFFFFFFFFu || b == 0xFFFFFFFFu || a == b; };
    return matches(mType, other.mType) && matches(mSubType, other.mSubType) &&
           matches(mSubSubType, other.mSubSubType) && matches(mImageNumber, other.mImageNumber);
}

bool MG3PacketType::operator<(MG3PacketType const& other) const
{
    // Wildcards have no special meaning here: 0xFFFFFFFF is simply the largest number. Two keys
    // can therefore be equal under == and still be ordered, so a container sorted this way can't
    // stand in for a wildcard search.
    auto key = [](MG3PacketType const& t) {
        return std::make_tuple(static_cast<int>(t.mType), t.mSubType, t.mSubSubType, t.mImageNumber, t.mReserved);
    };
    return key(other) < key(*this);
}

char const* MG3PacketType::name(MG3PacketTypeEnum type)
{
    static char const* const names[8] = {nullptr,    "Header",   "Metadata", "Index",
                                         "Planeset", "Security", "Contents", "MG2Image"};
    // Value 0 is inside the table but has a null entry, so callers get null for it just as for
    // values of 8 and above.
    return static_cast<unsigned int>(type) < 8 ? names[type] : nullptr;
}

long long MG3PacketType::computeHeaderLength() const
{
    // The 2 is the type byte and the package byte, the 8 the length field. Sub type 5, image 1 and
    // version 1.0 give 2 + 1 + 4 + 2 + 8 = 17. The terms must follow what writeHeader emits.
    return 2 + packetWidthOf(mSubType) + packetWidthOf(mSubSubType) + (mImageNumber != 0 ? 4 : 0) +
           (mReserved != 0 ? 4 : 0) + ((mMajor != 0 || mMinor != 0) ? 2 : 0) + 8;
}

unsigned char MG3PacketType::computePackageByte(long long, unsigned char& subTypeWidth,
                                                unsigned char& subSubTypeWidth, unsigned char& imageNumberWidth,
                                                unsigned char& reservedWidth, unsigned char& lengthWidth) const
{
    subTypeWidth = packetWidthOf(mSubType);
    subSubTypeWidth = packetWidthOf(mSubSubType);
    imageNumberWidth = mImageNumber != 0 ? 4 : 0;
    reservedWidth = mReserved != 0 ? 4 : 0;
    lengthWidth = 8;
    // Sub type 0x1234 with image number 1 gives 0x80 | 0x04 | 0x03 = 0x87. The low bits 3 select
    // the eight-byte length in kLengthWidths.
    return static_cast<unsigned char>((widthCode(subTypeWidth) << 6) | (widthCode(subSubTypeWidth) << 4) |
                                      (reservedWidth != 0 ? 0x08 : 0) | (imageNumberWidth != 0 ? 0x04 : 0) | 0x03);
}

void MG3PacketType::parsePackageByte(unsigned char packageByte, unsigned char& subTypeWidth,
                                     unsigned char& subSubTypeWidth, unsigned char& imageNumberWidth,
                                     unsigned char& reservedWidth, unsigned char& lengthWidth)
{
    // Reverses computePackageByte: 0x87 gives a two-byte sub type, no sub-sub type, a four-byte
    // image number, no reserved field and eight length bytes. It also takes the shorter length
    // fields that the writer doesn't produce.
    subTypeWidth = kFieldWidths[(packageByte >> 6) & 3];
    subSubTypeWidth = kFieldWidths[(packageByte >> 4) & 3];
    reservedWidth = (packageByte & 0x08) != 0 ? 4 : 0;
    imageNumberWidth = (packageByte & 0x04) != 0 ? 4 : 0;
    lengthWidth = kLengthWidths[packageByte & 3];
}

LT_STATUS MG3PacketType::readHeader(LTIOStreamReader<true>& reader, long long& dataLength)
{
    LTIOStreamInf& stream = reader.getStream();
    mHasPosition = true;
    mHeaderOffset = stream.tell();
    if (mHeaderOffset < 0)
        return LT_STS_MG3_ShortRead;

    unsigned long long value = 0;
    LT_STATUS status = readField(stream, 1, value);
    if (status != LT_STS_Success)
        return status;
    unsigned char const typeByte = static_cast<unsigned char>(value);
    // Fields are stored as they are read, so a failure further on leaves the key partly
    // overwritten. For a type byte of 0x41 the kind is 1 and two version bytes follow.
    mType = static_cast<MG3PacketTypeEnum>(typeByte & 0x0F);
    bool const hasVersions = (typeByte & 0x40) != 0;
    // Only noted here and returned at the end, so that the data length and header length are set
    // even for a refused header.
    bool const invalid = (typeByte & 0xB0) != 0;

    if ((status = readField(stream, 1, value)) != LT_STS_Success)
        return status;
    unsigned char subWidth, subSubWidth, imageWidth, reservedWidth, lengthWidth;
    parsePackageByte(static_cast<unsigned char>(value), subWidth, subSubWidth, imageWidth, reservedWidth,
                     lengthWidth);

    if ((status = readField(stream, subWidth, value)) != LT_STS_Success)
        return status;
    mSubType = static_cast<unsigned int>(value);
    if ((status = readField(stream, subSubWidth, value)) != LT_STS_Success)
        return status;
    mSubSubType = static_cast<unsigned int>(value);
    // In the stream the reserved field comes before the image number; writeHeader keeps the same
    // order.
    if ((status = readField(stream, reservedWidth, value)) != LT_STS_Success)
        return status;
    mReserved = static_cast<unsigned int>(value);
    if ((status = readField(stream, imageWidth, value)) != LT_STS_Success)
        return status;
    mImageNumber = static_cast<unsigned int>(value);
    // A key may be read into more than once, so a header without version bytes has to reset them.
    mMajor = 0;
    mMinor = 0;
    if (hasVersions) {
        if ((status = readField(stream, 1, value)) != LT_STS_Success)
            return status;
        mMajor = static_cast<unsigned char>(value);
        if ((status = readField(stream, 1, value)) != LT_STS_Success)
            return status;
        mMinor = static_cast<unsigned char>(value);
    }
    if ((status = readField(stream, lengthWidth, value)) != LT_STS_Success)
        return status;
    dataLength = static_cast<long long>(value);

    long long const end = stream.tell();
    if (end < 0)
        return LT_STS_MG3_ShortRead;
    // Measured from the stream and not taken from computeHeaderLength, because a stored header may
    // use other field widths than the writer would choose.
    mHeaderLength = end - mHeaderOffset;
    return invalid ? LT_STS_MG3_NotMG3 : LT_STS_Success;
}

LT_STATUS MG3PacketType::writeHeader(LTIOStreamWriter<true>& writer, long long& lengthOffset) const
{
    LTIOStreamInf& stream = writer.getStream();
    // Version 0.0 is left out altogether; readHeader gives the same zeros back.
    bool const hasVersions = mMajor != 0 || mMinor != 0;
    unsigned char subWidth, subSubWidth, imageWidth, reservedWidth, lengthWidth;
    unsigned char const packageByte =
        computePackageByte(0, subWidth, subSubWidth, imageWidth, reservedWidth, lengthWidth);
    unsigned char const typeByte = static_cast<unsigned char>((mType & 0xFF) + (hasVersions ? 0x40 : 0));
    // The chain stops at the first failed write. A field of width 0 writes nothing and counts as
    // written.
    bool ok = writeField(stream, 1, typeByte) && writeField(stream, 1, packageByte) &&
              writeField(stream, subWidth, mSubType) && writeField(stream, subSubWidth, mSubSubType) &&
              writeField(stream, reservedWidth, mReserved) && writeField(stream, imageWidth, mImageNumber);
    if (ok && hasVersions)
        ok = writeField(stream, 1, mMajor) && writeField(stream, 1, mMinor);
    if (!ok)
        return LT_STS_MG3_ShortWrite;
    // The data length isn't known yet, so the caller keeps this offset and hands it to
    // rewriteHeader once the data is written.
    lengthOffset = stream.tell();
    if (lengthOffset < 0)
        return LT_STS_MG3_ShortWrite;
    return writeField(stream, 8, 0xFFFFFFFFull) ? LT_STS_Success : LT_STS_MG3_ShortWrite;
}

LT_STATUS MG3PacketType::rewriteHeader(LTIOStreamWriter<true>& writer, long long lengthOffset,
                                       long long dataLength) const
{
    LTIOStreamInf& stream = writer.getStream();
    // Remembered so that, on success, writing goes on behind the data. The early returns below
    // don't restore it.
    long long const saved = stream.tell();
    if (saved < 0)
        return LT_STS_MG3_NoPosition;
    LT_STATUS const status = stream.seek(lengthOffset, LTIO_SEEK_DIR_BEG);
    if (status != LT_STS_Success)
        return status;
    // Eight bytes, matching the length width that computePackageByte always announces; another
    // width would shift everything after the header.
    if (!writeField(stream, 8, static_cast<unsigned long long>(dataLength)))
        return LT_STS_MG3_ShortWrite;
    return stream.seek(saved, LTIO_SEEK_DIR_BEG);
}

} // namespace DororoDire
