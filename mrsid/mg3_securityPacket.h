// The Security packet of a locked MG3 image: the lock over its coded planes, and the packet's
// bytes as read, so that the packet is written back unchanged.
#ifndef DORORODIRE_MG3_SECURITYPACKET_H
#define DORORODIRE_MG3_SECURITYPACKET_H

#include "mrsid/mg3_packet.h"

namespace DororoDire {

class LTLock;

// Data: cipher code, sha code, lock kind (one byte each), then the lock's record. Major version
// 0 packets hold old-format key records, any other new-format ones.
class MG3SecurityPacket : public MG3Packet {
public:
    // Carried, not interpreted.
    enum Cipher : unsigned char { CIPHER_BLOWFISH = 1 };
    enum Sha : unsigned char { SHA_SHA1 = 1 };

    static unsigned int const s_defaultSubType = 0;
    static unsigned int const s_defaultSubSubType = 0;
    static unsigned char const s_defaultMajorVersion = 0;
    static unsigned char const s_defaultMinorVersion = 0;
    static unsigned int getDefaultSubType() { return s_defaultSubType; }
    static unsigned int getDefaultSubSubType() { return s_defaultSubSubType; }
    static unsigned char getDefaultMajorVersion() { return s_defaultMajorVersion; }
    static unsigned char getDefaultMinorVersion() { return s_defaultMinorVersion; }

    explicit MG3SecurityPacket(MG3PacketType const& type);
    ~MG3SecurityPacket() override;
    MG3SecurityPacket(MG3SecurityPacket const&) = delete;
    MG3SecurityPacket& operator=(MG3SecurityPacket const&) = delete;

    using MG3Packet::operator==;
    // Read again from the raw bytes; null without them or when they no longer read.
    DBObject* createCopy() const override;
    bool operator==(MG3Packet const& other) const override;
    // Equal codes; the locks are not compared.
    bool operator==(MG3SecurityPacket const& other) const;

    Cipher getCipher() const { return mCipher; }
    void setCipher(Cipher cipher) { mCipher = cipher; }
    Sha getSha() const { return mSha; }
    void setSha(Sha sha) { mSha = sha; }

    LTLock* getLock() const { return mLock; }
    // Readies the lock for locking and takes it, deleting the previous one; false, with nothing
    // taken, for a null lock or one that cannot be readied.
    bool setLock(LTLock* lock);

    LTIOStreamInf* getRawDataStream() const { return mRawData; }
    // Takes the stream, deleting the previous one.
    void setRawDataStream(LTIOStreamInf* stream);

private:
    Cipher mCipher;
    Sha mSha;
    LTLock* mLock;
    LTIOStreamInf* mRawData;
};

class MG3SecurityPacketReader : public MG3PacketReader {
public:
    explicit MG3SecurityPacketReader(MG3SecurityPacket& packet) : mPacket(packet) {}
    // A length of -1 reads to the stream's end. 2005 for a negative length or one beyond the
    // bytes left (before anything is allocated), an unknown lock kind, or a lock record the lock
    // refuses; 2001 short read or lost position; 2012 no memory. The raw bytes are kept as soon
    // as they are read; the reader is left after the lock's record.
    LT_STATUS read(LTIOStreamReader<true>& reader, long long dataLength) override;

private:
    MG3SecurityPacket& mPacket;
};

class MG3SecurityPacketWriter : public MG3PacketWriter {
public:
    explicit MG3SecurityPacketWriter(MG3SecurityPacket const& packet) : mPacket(packet) {}
    // The raw bytes unchanged when the packet was read, else the codes and the lock's record.
    // 2002 short write, a lock that cannot save itself or no lock; 2001 raw bytes that cannot be
    // read back; 2012 no memory.
    LT_STATUS write(LTIOStreamWriter<true>& writer) override;

private:
    MG3SecurityPacket const& mPacket;
};

} // namespace DororoDire

#endif
