// MG3 metadata packets and their byte layout.
#include "mrsid/mg3_metadataPacket.h"

#include "mrsid/lt_ioStreamUtils.h"

#include <new>

namespace DororoDire {

// Holds the bytes of one metadata packet and moves them between memory and a stream as a 4-byte
// count followed by the data. The descriptor turns its three numbers into the packet type used as
// a key. The packet owns its array; the reader checks the count against both the packet and the
// stream before it allocates, then hands the array over through setMetadata, and the writer
// produces the same layout.
MG3PacketType MG3MetadataDesc::setupType() const
{
    return MG3PacketType(MG3_PACKET_TYPE_METADATA, mSubType, mSubSubType, mImageNumber,
                         MG3MetadataPacket::getDefaultMajorVersion(), MG3MetadataPacket::getDefaultMinorVersion());
}

MG3MetadataPacket::~MG3MetadataPacket()
{
    delete[] mData;
}

DBObject* MG3MetadataPacket::createCopy() const
{
    bool ok = true;
    // The ok flag, not a null result, tells failure. Until setMetadata takes the array it belongs
    // to this method, which frees it if the packet cannot be made.
    unsigned char* const bytes = MG3PacketBytes::copy(mData, mLength, ok);
    if (!ok)
        return nullptr;
    auto* copy = new (std::nothrow) MG3MetadataPacket(getPacketType());
    if (copy == nullptr) {
        delete[] bytes;
        return nullptr;
    }
    copy->setMetadata(bytes, mLength);
    return copy;
}

bool MG3MetadataPacket::operator==(MG3Packet const& other) const
{
    auto const* metadata = dynamic_cast<MG3MetadataPacket const*>(&other);
    // The cast pointer's static type selects the overload that compares bytes. Sub types and image
    // numbers are not compared.
    return other.getPacketTypeEnum() == MG3_PACKET_TYPE_METADATA && metadata != nullptr && *this == *metadata;
}

bool MG3MetadataPacket::operator==(MG3MetadataPacket const& other) const
{
    return MG3PacketBytes::equal(mData, mLength, other.mData, other.mLength);
}

void MG3MetadataPacket::setMetadata(unsigned char* bytes, unsigned int length)
{
    // Passing the held array again just changes its length; deleting it first would leave mData
    // dangling.
    if (bytes != mData)
        delete[] mData;
    mData = bytes;
    mLength = bytes != nullptr ? length : 0;
}

void MG3MetadataPacket::setDiskOffset(long long offset, long long length)
{
    mDiskOffsetKnown = true;
    mDataOffset = offset;
    mDataLength = length;
}

// Both outputs are written even when the result is false; they are then -1.
bool MG3MetadataPacket::getDiskOffset(long long& offset, long long& length) const
{
    offset = mDataOffset;
    length = mDataLength;
    return mDiskOffsetKnown;
}

LT_STATUS MG3MetadataPacketReader::read(LTIOStreamReader<true>& reader, long long dataLength)
{
    LTIOStreamInf& stream = reader.getStream();
    long long const position = stream.tell();
    long long const end = LTIOStreamUtils::getEndPos(stream);
    if (position < 0 || end < position)
        return LT_STS_MG3_ShortRead;
    long long const left = end - position;
    long long const length = dataLength == -1 ? left : dataLength;
    // A declared length too short for the length word is malformed; a file that ends first is
    // truncated.
    if (length < 4)
        return dataLength == -1 ? LT_STS_MG3_ShortRead : LT_STS_MG3_InvalidPacket;
    mPacket.setDiskOffset(position, dataLength);

    unsigned int count = 0;
    if (reader.get_uint32(count) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    // The packet's own limit is tested before the stream's, to tell malformed from truncated. With
    // dataLength 20 and 12 bytes left, a count of 17 is invalid, while 10 fits the packet's 16 but
    // not the stream's 8 and is a short read. With dataLength -1 the two limits are equal.
    if (count > length - 4)
        return LT_STS_MG3_InvalidPacket;
    if (count > left - 4)
        return LT_STS_MG3_ShortRead;
    unsigned char* bytes = nullptr;
    LT_STATUS const status = MG3PacketBytes::read(stream, count, bytes);
    if (status != LT_STS_Success)
        return status;
    // Reached only after a full read, so a failed one leaves the packet's earlier bytes in place.
    mPacket.setMetadata(bytes, count);
    return LT_STS_Success;
}

LT_STATUS MG3MetadataPacketWriter::write(LTIOStreamWriter<true>& writer)
{
    unsigned int const count = mPacket.getMetadataLength();
    if (writer.put_uint32(count) != LT_STS_Success)
        return LT_STS_MG3_ShortWrite;
    // An empty packet is just its zero count; its data pointer may be null.
    if (count == 0)
        return LT_STS_Success;
    return writer.getStream().write(mPacket.getMetadata(), count) == count ? LT_STS_Success : LT_STS_MG3_ShortWrite;
}

} // namespace DororoDire
