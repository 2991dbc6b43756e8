// The raw and embedded generation-2 MG3 packet kinds.
#include "mrsid/mg3_packet.h"

#include "mrsid/lt_ioStreamUtils.h"

#include <cstring>
#include <new>

namespace DororoDire {

MG3UnknownPacket::~MG3UnknownPacket()
{
    delete[] mData;
}

DBObject* MG3UnknownPacket::createCopy() const
{
    auto* copy = new MG3UnknownPacket(getPacketType());
    if (mLength > 0) {
        auto* bytes = new (std::nothrow) unsigned char[mLength];
        if (bytes == nullptr) {
            delete copy;
            return nullptr;
        }
        std::memcpy(bytes, mData, mLength);
        copy->setRawData(bytes, mLength);
    }
    return copy;
}

bool MG3UnknownPacket::operator==(MG3Packet const& other) const
{
    auto const* raw = dynamic_cast<MG3UnknownPacket const*>(&other);
    return other.getPacketTypeEnum() == MG3_PACKET_TYPE_INVALID && raw != nullptr && *this == *raw;
}

bool MG3UnknownPacket::operator==(MG3UnknownPacket const& other) const
{
    return mLength == other.mLength && (mLength == 0 || std::memcmp(mData, other.mData, mLength) == 0);
}

void MG3UnknownPacket::setRawData(unsigned char* bytes, unsigned int length)
{
    if (bytes != mData)
        delete[] mData;
    mData = bytes;
    mLength = bytes != nullptr ? length : 0;
}

void MG3UnknownPacket::getRawData(unsigned char*& bytes, unsigned int& length) const
{
    bytes = mData;
    length = mLength;
}

LT_STATUS MG3UnknownPacketReader::read(LTIOStreamReader<true>& reader, long long dataLength)
{
    LTIOStreamInf& stream = reader.getStream();
    long long const position = stream.tell();
    long long const end = LTIOStreamUtils::getEndPos(stream);
    if (position < 0 || end < 0)
        return LT_STS_MG3_ShortRead;
    long long const left = end - position;
    long long const length = dataLength == -1 ? left : dataLength;
    if (length < 0 || length > left || length > 0xFFFFFFFFll)
        return LT_STS_MG3_InvalidPacket;
    unsigned int const count = static_cast<unsigned int>(length);
    unsigned char* bytes = nullptr;
    if (count > 0) {
        bytes = new (std::nothrow) unsigned char[count];
        if (bytes == nullptr)
            return LT_STS_MG3_OutOfMemory;
        if (stream.read(bytes, count) != count) {
            delete[] bytes;
            return LT_STS_MG3_ShortRead;
        }
    }
    mPacket.setRawData(bytes, count);
    return LT_STS_Success;
}

LT_STATUS MG3UnknownPacketWriter::write(LTIOStreamWriter<true>& writer)
{
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    mPacket.getRawData(bytes, length);
    if (length == 0)
        return LT_STS_Success;
    return writer.getStream().write(bytes, length) == length ? LT_STS_Success : LT_STS_MG3_ShortWrite;
}

DBObject* MG3MG2Packet::createCopy() const
{
    auto* copy = new MG3MG2Packet(getPacketType());
    copy->mStart = mStart;
    copy->mEnd = mEnd;
    return copy;
}

bool MG3MG2Packet::operator==(MG3Packet const& other) const
{
    auto const* embedded = dynamic_cast<MG3MG2Packet const*>(&other);
    return other.getPacketTypeEnum() == MG3_PACKET_TYPE_MG2IMAGE && embedded != nullptr && *this == *embedded;
}

bool MG3MG2Packet::operator==(MG3MG2Packet const& other) const
{
    return mStart == other.mStart && mEnd == other.mEnd;
}

LT_STATUS MG3MG2PacketReader::read(LTIOStreamReader<true>& reader, long long dataLength)
{
    long long const start = reader.getStream().tell();
    if (start < 0)
        return LT_STS_MG3_ShortRead;
    // A packet that runs to the stream's end ends where the stream does.
    long long const end = dataLength < 0 ? LTIOStreamUtils::getEndPos(reader.getStream()) : start + dataLength;
    if (end < start)
        return LT_STS_MG3_ShortRead;
    mPacket.setStartOffset(start);
    mPacket.setEndOffset(end);
    return LT_STS_Success;
}

LT_STATUS MG3MG2PacketWriter::write(LTIOStreamWriter<true>&)
{
    return LT_STS_MG3_NotSupported;
}

} // namespace DororoDire
