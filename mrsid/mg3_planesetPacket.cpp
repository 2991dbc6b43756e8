// The Planeset packet of an MG3 image: how its planes are ordered and laid out, and where they
// begin and end in the file.
#include "mrsid/mg3_planesetPacket.h"

#include "mrsid/lt_ioStreamUtils.h"

namespace DororoDire {

// Holds what a planeset says about the order and layout of the coded planes, and fills it from a
// stream. The reader turns down unsupported versions before it touches the stream, works out where
// the packet's data ends, takes the ten fixed bytes, and stores the rest as a range of file
// positions without loading it. Copies and comparisons leave that range out, so a copy starts with
// a range of 0 to 0. The writer refuses every request.
MG3PlanesetPacket::MG3PlanesetPacket(MG3PacketType const& type)
    : MG3Packet(type), m_order(MG3_PLANESET_ORDER_INVALID), m_style(static_cast<MG3PlanesetStyle>(5)), m_value(0),
      m_planesStart(0), m_planesEnd(0)
{
}

DBObject* MG3PlanesetPacket::createCopy() const
{
    auto* copy = new MG3PlanesetPacket(getPacketType());
    copy->m_order = m_order;
    copy->m_style = m_style;
    copy->m_value = m_value;
    return copy;
}

bool MG3PlanesetPacket::operator==(MG3Packet const& other) const
{
    // The cast gives null for another class. With the typed reference, the last comparison picks
    // the overload for this class; comparing with other itself would call this method again
    // without end.
    auto const* planeset = dynamic_cast<MG3PlanesetPacket const*>(&other);
    return other.getPacketTypeEnum() == MG3_PACKET_TYPE_PLANESET && planeset != nullptr && *this == *planeset;
}

bool MG3PlanesetPacket::operator==(MG3PlanesetPacket const& other) const
{
    return m_order == other.m_order && m_style == other.m_style && m_value == other.m_value;
}

long long MG3PlanesetPacket::getPacketHeaderLength() const
{
    // A header read with a shorter length field, or with a reserved field, is not the header
    // the type would write.
    MG3PacketType const& type = getPacketType();
    return type.hasPosition() ? type.getHeaderLength() : type.computeHeaderLength();
}

LT_STATUS MG3PlanesetPacketReader::read(LTIOStreamReader<true>& reader, long long dataLength)
{
    if (m_packet.getVersionMajor() != 0 || m_packet.getVersionMinor() > 1)
        return LT_STS_MG3_NotMG3;
    LTIOStreamInf& stream = reader.getStream();
    long long const start = stream.tell();
    if (start < 0)
        return LT_STS_MG3_ShortRead;
    long long const streamEnd = LTIOStreamUtils::getEndPos(stream);
    // A negative length means up to the stream's end; otherwise, from position 100 with length 50,
    // the data ends at 150.
    long long const end = dataLength < 0 ? streamEnd : start + dataLength;
    if (streamEnd < 0 || end > streamEnd || end < start)
        return LT_STS_MG3_InvalidPacket;
    unsigned char order = 0;
    unsigned char style = 0;
    unsigned long long value = 0;
    if (reader.get_uint8(order) != LT_STS_Success || reader.get_uint8(style) != LT_STS_Success ||
        reader.get_uint64(value) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    // One byte of order, one of style and eight of value make ten. The test follows the reads, so
    // a stream that runs out gives a short read, while a declared length of 6 with more bytes
    // behind it gives an invalid packet.
    if (end - start < 10)
        return LT_STS_MG3_InvalidPacket;
    long long const planesStart = stream.tell();
    if (planesStart < 0)
        return LT_STS_MG3_ShortRead;
    // The packet is changed only from here on, so a failed read leaves its earlier values in
    // place.
    m_packet.setPlanesetOrder(static_cast<MG3PlanesetOrder>(order));
    m_packet.setPlanesetStyle(static_cast<MG3PlanesetStyle>(style));
    m_packet.setPlanesetValue(value);
    m_packet.setPlanesRange(planesStart, end);
    return LT_STS_Success;
}

LT_STATUS MG3PlanesetPacketWriter::write(LTIOStreamWriter<true>&) { return LT_STS_MG3_NotSupported; }

} // namespace DororoDire
