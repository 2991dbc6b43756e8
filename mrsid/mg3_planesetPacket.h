// The Planeset packet of an MG3 image: how its planes are ordered and laid out, and where they
// begin and end in the file.
#ifndef DORORODIRE_MG3_PLANESETPACKET_H
#define DORORODIRE_MG3_PLANESETPACKET_H

#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_packet.h"

namespace DororoDire {

class MG3PlanesetPacket : public MG3Packet {
public:
    static unsigned int const s_defaultSubType = 0;
    static unsigned int const s_defaultSubSubType = 0;
    static unsigned char const s_defaultMajorVersion = 0;
    static unsigned char const s_defaultMinorVersion = 1;
    static unsigned int getDefaultSubType() { return s_defaultSubType; }
    static unsigned int getDefaultSubSubType() { return s_defaultSubSubType; }
    static unsigned char getDefaultMajorVersion() { return s_defaultMajorVersion; }
    static unsigned char getDefaultMinorVersion() { return s_defaultMinorVersion; }

    explicit MG3PlanesetPacket(MG3PacketType const& type);

    using MG3Packet::operator==;
    // Type, order, style and value; the positions stay with the file the packet was read from.
    DBObject* createCopy() const override;
    bool operator==(MG3Packet const& other) const override;
    bool operator==(MG3PlanesetPacket const& other) const;

    MG3PlanesetOrder getPlanesetOrder() const { return m_order; }
    MG3PlanesetStyle getPlanesetStyle() const { return m_style; }
    unsigned long long getPlanesetValue() const { return m_value; }
    // Where the layout of lengths and data begins: the packet data's 11th byte.
    long long getPlanesStart() const { return m_planesStart; }
    // Just past the packet's data: nothing of the planeset lies beyond it.
    long long getPlanesEnd() const { return m_planesEnd; }
    // Minor version 1 codes plane lengths in the long form, 0 in the short one.
    bool hasLongLengthCodes() const { return getVersionMinor() == 1; }
    // The bytes of the packet's header in the file, or as written when it was never read.
    long long getPacketHeaderLength() const;

    void setPlanesetOrder(MG3PlanesetOrder order) { m_order = order; }
    void setPlanesetStyle(MG3PlanesetStyle style) { m_style = style; }
    void setPlanesetValue(unsigned long long value) { m_value = value; }
    void setPlanesRange(long long start, long long end)
    {
        m_planesStart = start;
        m_planesEnd = end;
    }

private:
    MG3PlanesetOrder m_order;
    MG3PlanesetStyle m_style;
    unsigned long long m_value;
    long long m_planesStart;
    long long m_planesEnd;
};

class MG3PlanesetPacketReader : public MG3PacketReader {
public:
    explicit MG3PlanesetPacketReader(MG3PlanesetPacket& packet) : m_packet(packet) {}
    // 2006 for a version above 0.1; 2001 on a short read or an unknown position; 2005 for data
    // shorter than its 10 fixed bytes or reaching past the stream.
    LT_STATUS read(LTIOStreamReader<true>& reader, long long dataLength) override;

private:
    MG3PlanesetPacket& m_packet;
};

// Planesets are not written back: 2014.
class MG3PlanesetPacketWriter : public MG3PacketWriter {
public:
    explicit MG3PlanesetPacketWriter(MG3PlanesetPacket const&) {}
    LT_STATUS write(LTIOStreamWriter<true>& writer) override;
};

} // namespace DororoDire

#endif
