// MG3 metadata packets: the descriptor that names one, the packet with its bytes, and its reader
// and writer.
#ifndef DORORODIRE_MG3_METADATAPACKET_H
#define DORORODIRE_MG3_METADATAPACKET_H

#include "mrsid/mg3_packet.h"

namespace DororoDire {

// Names a metadata packet by its header's sub type, sub-sub type and image number.
class MG3MetadataDesc {
public:
    MG3MetadataDesc() = default;
    MG3MetadataDesc(unsigned int subType, unsigned int subSubType, unsigned int imageNumber)
        : mSubType(subType), mSubSubType(subSubType), mImageNumber(imageNumber)
    {
    }

    unsigned int getSubType() const { return mSubType; }
    unsigned int getSubSubType() const { return mSubSubType; }
    unsigned int getImageNumber() const { return mImageNumber; }
    bool operator==(MG3MetadataDesc const& other) const
    {
        return mSubType == other.mSubType && mSubSubType == other.mSubSubType && mImageNumber == other.mImageNumber;
    }
    bool operator!=(MG3MetadataDesc const& other) const { return !(*this == other); }

    // The packet key of the descriptor: kind 2, version 0.0.
    MG3PacketType setupType() const;

private:
    unsigned int mSubType = 0;
    unsigned int mSubSubType = 0;
    unsigned int mImageNumber = 0;
};

// Kind 2: a 4-byte length, then that many bytes of metadata.
class MG3MetadataPacket : public MG3Packet {
public:
    static unsigned int const s_defaultSubType = 0;
    static unsigned int const s_defaultSubSubType = 0;
    static unsigned char const s_defaultMajorVersion = 0;
    static unsigned char const s_defaultMinorVersion = 0;
    static unsigned int getDefaultSubType() { return s_defaultSubType; }
    static unsigned int getDefaultSubSubType() { return s_defaultSubSubType; }
    static unsigned char getDefaultMajorVersion() { return s_defaultMajorVersion; }
    static unsigned char getDefaultMinorVersion() { return s_defaultMinorVersion; }

    explicit MG3MetadataPacket(MG3PacketType const& type) : MG3Packet(type) {}
    ~MG3MetadataPacket() override;
    MG3MetadataPacket(MG3MetadataPacket const&) = delete;
    MG3MetadataPacket& operator=(MG3MetadataPacket const&) = delete;

    using MG3Packet::operator==;
    // The bytes, not where they were read from. Null when memory runs out.
    DBObject* createCopy() const override;
    bool operator==(MG3Packet const& other) const override;
    // Every byte counts, zero bytes included.
    bool operator==(MG3MetadataPacket const& other) const;

    // Takes an array made with new[], releasing the one held before.
    void setMetadata(unsigned char* bytes, unsigned int length);
    unsigned char const* getMetadata() const { return mData; }
    unsigned int getMetadataLength() const { return mLength; }

    // Where the packet's data lay in the file it was read from.
    void setDiskOffset(long long offset, long long length);
    // False when the packet was not read from a file.
    bool getDiskOffset(long long& offset, long long& length) const;

private:
    unsigned char* mData = nullptr;
    unsigned int mLength = 0;
    bool mDiskOffsetKnown = false;
    long long mDataOffset = -1;
    long long mDataLength = -1;
};

class MG3MetadataPacketReader : public MG3PacketReader {
public:
    explicit MG3MetadataPacketReader(MG3MetadataPacket& packet) : mPacket(packet) {}
    // A length of -1 runs to the stream's end. Before anything is allocated: 2005 when the
    // packet's data cannot hold the length word or the bytes it announces, 2001 when the stream
    // ends first. 2001 short read, 2012 no memory.
    LT_STATUS read(LTIOStreamReader<true>& reader, long long dataLength) override;

private:
    MG3MetadataPacket& mPacket;
};

class MG3MetadataPacketWriter : public MG3PacketWriter {
public:
    explicit MG3MetadataPacketWriter(MG3MetadataPacket const& packet) : mPacket(packet) {}
    // 2002 on a short write.
    LT_STATUS write(LTIOStreamWriter<true>& writer) override;

private:
    MG3MetadataPacket const& mPacket;
};

} // namespace DororoDire

#endif
