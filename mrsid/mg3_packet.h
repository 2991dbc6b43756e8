// MG3 packets: the packet base, its reader and writer bases, and the raw and embedded
// generation-2 packet kinds.
#ifndef DORORODIRE_MG3_PACKET_H
#define DORORODIRE_MG3_PACKET_H

#include "mrsid/mg3_packetType.h"

namespace DororoDire {

class MG3Packet : public DBObject {
public:
    explicit MG3Packet(MG3PacketType const& type) : DBObject(type) {}

    using DBObject::operator==;
    DBObject* createCopy() const override = 0;
    // No packet kind holds further packets.
    bool isContainer() const override { return false; }
    virtual bool operator==(MG3Packet const& other) const = 0;

    MG3PacketType const& getPacketType() const { return static_cast<MG3PacketType const&>(getType()); }
    MG3PacketTypeEnum getPacketTypeEnum() const { return getPacketType().getType(); }
    unsigned char getVersionMajor() const { return getPacketType().getMajorVersion(); }
    unsigned char getVersionMinor() const { return getPacketType().getMinorVersion(); }
};

class MG3PacketReader : public DBObjectReader {};
class MG3PacketWriter : public DBObjectWriter {};

// The byte arrays that packets keep (made with new[]; null for none).
namespace MG3PacketBytes {
// A copy of the first length bytes; null when length is 0 or memory runs out (ok false).
unsigned char* copy(unsigned char const* bytes, unsigned int length, bool& ok);
// Every byte counts, zero bytes included.
bool equal(unsigned char const* a, unsigned int aLength, unsigned char const* b, unsigned int bLength);
// The length of a packet's data from the stream's position (kept in position): the declared
// length, or what is left when it is -1. 2001 when the position or the end is unknown; 2005 for
// a negative length, one past the stream's end, or one of 2^32 or more.
LT_STATUS dataLength(LTIOStreamInf& stream, long long declared, long long& position, unsigned int& count);
// Reads count bytes into a new array (null for 0): 2012 no memory, 2001 short read.
LT_STATUS read(LTIOStreamInf& stream, unsigned int count, unsigned char*& bytes);
} // namespace MG3PacketBytes

// Kind 0 and any packet read as raw bytes.
class MG3UnknownPacket : public MG3Packet {
public:
    explicit MG3UnknownPacket(MG3PacketType const& type) : MG3Packet(type) {}
    ~MG3UnknownPacket() override;
    MG3UnknownPacket(MG3UnknownPacket const&) = delete;
    MG3UnknownPacket& operator=(MG3UnknownPacket const&) = delete;

    using MG3Packet::operator==;
    DBObject* createCopy() const override;
    bool operator==(MG3Packet const& other) const override;
    // Every byte counts, zero bytes included.
    bool operator==(MG3UnknownPacket const& other) const;

    // Takes an array made with new[], releasing the one held before.
    void setRawData(unsigned char* bytes, unsigned int length);
    void getRawData(unsigned char*& bytes, unsigned int& length) const;

private:
    unsigned char* mData = nullptr;
    unsigned int mLength = 0;
};

class MG3UnknownPacketReader : public MG3PacketReader {
public:
    explicit MG3UnknownPacketReader(MG3UnknownPacket& packet) : mPacket(packet) {}
    // A length of -1 reads to the stream's end. 2005 for a length of 2^32 or more or beyond the
    // bytes left, before anything is allocated; 2001 short read, 2012 no memory.
    LT_STATUS read(LTIOStreamReader<true>& reader, long long dataLength) override;

private:
    MG3UnknownPacket& mPacket;
};

class MG3UnknownPacketWriter : public MG3PacketWriter {
public:
    explicit MG3UnknownPacketWriter(MG3UnknownPacket const& packet) : mPacket(packet) {}
    // 2002 on a short write.
    LT_STATUS write(LTIOStreamWriter<true>& writer) override;

private:
    MG3UnknownPacket const& mPacket;
};

// Kind 7: where an embedded generation-2 image lies in the file; its bytes are not read.
class MG3MG2Packet : public MG3Packet {
public:
    static unsigned int const s_defaultSubType = 0;
    static unsigned int const s_defaultSubSubType = 0;
    static unsigned char const s_defaultMajorVersion = 0;
    static unsigned char const s_defaultMinorVersion = 0;
    static unsigned int getDefaultSubType() { return s_defaultSubType; }
    static unsigned int getDefaultSubSubType() { return s_defaultSubSubType; }
    static unsigned char getDefaultMajorVersion() { return s_defaultMajorVersion; }
    static unsigned char getDefaultMinorVersion() { return s_defaultMinorVersion; }

    explicit MG3MG2Packet(MG3PacketType const& type) : MG3Packet(type) {}

    using MG3Packet::operator==;
    DBObject* createCopy() const override;
    bool operator==(MG3Packet const& other) const override;
    bool operator==(MG3MG2Packet const& other) const;

    long long getStartOffset() const { return mStart; }
    long long getEndOffset() const { return mEnd; }
    void setStartOffset(long long offset) { mStart = offset; }
    void setEndOffset(long long offset) { mEnd = offset; }

private:
    long long mStart = 0;
    long long mEnd = 0;
};

class MG3MG2PacketReader : public MG3PacketReader {
public:
    explicit MG3MG2PacketReader(MG3MG2Packet& packet) : mPacket(packet) {}
    // 2001 when the position is unknown.
    LT_STATUS read(LTIOStreamReader<true>& reader, long long dataLength) override;

private:
    MG3MG2Packet& mPacket;
};

// A loaded embedded image is never serialised: 2014. Unloaded ones are copied by their proxies.
class MG3MG2PacketWriter : public MG3PacketWriter {
public:
    explicit MG3MG2PacketWriter(MG3MG2Packet const&) {}
    LT_STATUS write(LTIOStreamWriter<true>& writer) override;
};

} // namespace DororoDire

#endif
