// The raw and embedded generation-2 MG3 packet kinds.
#include "mrsid/mg3_packet.h"

#include "mrsid/lt_ioStreamUtils.h"

#include <cstring>
#include <new>

namespace DororoDire {

// Keeps the data of two packet kinds: a raw packet owns a new[] array, freed here, while an
// embedded image is recorded only as a start and an end offset. A raw read first bounds the size
// with `dataLength`, then lets `read` allocate and fill the array, and hands it to `setRawData`
// last, so a failed read leaves the packet as it was. Raw bytes are written back out unchanged;
// writing an embedded image is refused.
MG3UnknownPacket::~MG3UnknownPacket()
{
    delete[] mData;
}

unsigned char* MG3PacketBytes::copy(unsigned char const* bytes, unsigned int length, bool& ok)
{
    ok = true;
    if (length == 0)
        return nullptr;
    auto* const copied = new (std::nothrow) unsigned char[length];
    if (copied == nullptr)
        ok = false;
    else
        std::memcpy(copied, bytes, length);
    return copied;
}

bool MG3PacketBytes::equal(unsigned char const* a, unsigned int aLength, unsigned char const* b, unsigned int bLength)
{
    // Empty packets can hold null, so length 0 is settled before memcmp sees the pointers.
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

LT_STATUS MG3PacketBytes::dataLength(LTIOStreamInf& stream, long long declared, long long& position, unsigned int& count)
{
    count = 0;
    position = stream.tell();
    if (position < 0)
        return LT_STS_MG3_ShortRead;
    long long const end = LTIOStreamUtils::getEndPos(stream);
    if (end < 0)
        return LT_STS_MG3_ShortRead;
    long long const left = end - position;
    long long const length = declared == -1 ? left : declared;
    // Comparing with the bytes left avoids adding a huge declared length to the position, which
    // could overflow. With position 100 and end 150, -1 gives 50, while 60 and -2 are both
    // refused.
    if (length < 0 || length > left || length > 0xFFFFFFFFll)
        return LT_STS_MG3_InvalidPacket;
    count = static_cast<unsigned int>(length);
    return LT_STS_Success;
}

LT_STATUS MG3PacketBytes::read(LTIOStreamInf& stream, unsigned int count, unsigned char*& bytes)
{
    bytes = nullptr;
    if (count == 0)
        return LT_STS_Success;
    bytes = new (std::nothrow) unsigned char[count];
    if (bytes == nullptr)
        return LT_STS_MG3_OutOfMemory;
    // A partly filled array is freed here, so after a failure the caller has nothing to release.
    if (stream.read(bytes, count) != count) {
        delete[] bytes;
        bytes = nullptr;
        return LT_STS_MG3_ShortRead;
    }
    return LT_STS_Success;
}

DBObject* MG3UnknownPacket::createCopy() const
{
    bool ok = true;
    // Null is the normal result for an empty packet, so `ok` is what tells running out of memory
    // apart from it.
    unsigned char* const bytes = MG3PacketBytes::copy(mData, mLength, ok);
    if (!ok)
        return nullptr;
    auto* copy = new MG3UnknownPacket(getPacketType());
    copy->setRawData(bytes, mLength);
    return copy;
}

bool MG3UnknownPacket::operator==(MG3Packet const& other) const
{
    auto const* raw = dynamic_cast<MG3UnknownPacket const*>(&other);
    // The cast alone is not enough, because a raw packet can carry a type of another kind. `*raw`
    // has the concrete class, so the last comparison picks the byte-wise overload instead of
    // calling this one again.
    return other.getPacketTypeEnum() == MG3_PACKET_TYPE_INVALID && raw != nullptr && *this == *raw;
}

bool MG3UnknownPacket::operator==(MG3UnknownPacket const& other) const
{
    return MG3PacketBytes::equal(mData, mLength, other.mData, other.mLength);
}

void MG3UnknownPacket::setRawData(unsigned char* bytes, unsigned int length)
{
    // Passing the array already held only changes its length; deleting it then would leave mData
    // dangling.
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
    long long position = 0;
    unsigned int count = 0;
    LT_STATUS status = MG3PacketBytes::dataLength(stream, dataLength, position, count);
    if (status != LT_STS_Success)
        return status;
    unsigned char* bytes = nullptr;
    status = MG3PacketBytes::read(stream, count, bytes);
    if (status != LT_STS_Success)
        return status;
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
    // Also catches an unknown stream end, which is negative. From start 1000, length 200 gives end
    // 1200, one past the last byte; length 0 gives an empty range, which passes.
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
