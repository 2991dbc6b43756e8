// The Header packet of an MG3 wavelet image: its flag word and the image record from which the
// image's description is built, with the packet's reader and writer.
#ifndef DORORODIRE_MG3_HEADERPACKET_H
#define DORORODIRE_MG3_HEADERPACKET_H

#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_packet.h"

namespace DororoDire {

// Flag bits (bit 0 the least significant): 1 set in new packets; 2 optimizable planes; 3 locked
// planes; 4 and 5 the width of the key ids in front of locked planes; 7 kept; 15 a support block
// follows the image record; 16 MSE-secure; 17 shifted. Every other bit is reserved.
class MG3HeaderPacket : public MG3Packet {
public:
    static unsigned int const s_defaultSubType = 0;
    static unsigned int const s_defaultSubSubType = 0;
    static unsigned char const s_defaultMajorVersion = 0;
    static unsigned char const s_defaultMinorVersion = 0;
    static unsigned int getDefaultSubType() { return s_defaultSubType; }
    static unsigned int getDefaultSubSubType() { return s_defaultSubSubType; }
    static unsigned char getDefaultMajorVersion() { return s_defaultMajorVersion; }
    static unsigned char getDefaultMinorVersion() { return s_defaultMinorVersion; }

    static unsigned long long const s_flagNew = 1ull << 1;
    static unsigned long long const s_flagOptimizable = 1ull << 2;
    static unsigned long long const s_flagLocked = 1ull << 3;
    static unsigned long long const s_flagKeyIdLow = 1ull << 4;
    static unsigned long long const s_flagKeyIdHigh = 1ull << 5;
    static unsigned long long const s_flagSupport = 1ull << 15;
    static unsigned long long const s_flagMSESecure = 1ull << 16;
    static unsigned long long const s_flagShifted = 1ull << 17;
    // Bits 0, 6, 8 to 14 and 18 to 63.
    static unsigned long long const s_reservedFlags = 0xFFFFFFFFFFFC7F41ull;

    explicit MG3HeaderPacket(MG3PacketType const& type) : MG3Packet(type) {}
    ~MG3HeaderPacket() override;
    MG3HeaderPacket(MG3HeaderPacket const&) = delete;
    MG3HeaderPacket& operator=(MG3HeaderPacket const&) = delete;

    using MG3Packet::operator==;
    // With its own copy of the image info; null when memory runs out.
    DBObject* createCopy() const override;
    bool operator==(MG3Packet const& other) const override;
    // The same shift, flags and image info.
    bool operator==(MG3HeaderPacket const& other) const;

    MG3ImageInfo* getImageInfo() const { return mImageInfo; }
    // Releases an owned image info held before; sets the support flag for a virtual image.
    void setImageInfo(MG3ImageInfo* info, bool owns);

    unsigned long long getFlags() const { return mFlags; }
    void setFlags(unsigned long long flags) { mFlags = flags; }
    bool isLocked() const { return (mFlags & s_flagLocked) != 0; }
    bool isMSESecure() const { return (mFlags & s_flagMSESecure) != 0; }
    void setIsMSESecure(bool secure);
    bool isShifted() const { return (mFlags & s_flagShifted) != 0; }
    signed char getShift() const { return mShift; }
    // A non-zero shift marks the packet shifted.
    void setShift(signed char shift);
    // Locked, with key ids of 0, 1, 2 or 4 bytes (another width sets the lock alone).
    void setLock(unsigned char keyIdWidth);

private:
    MG3ImageInfo* mImageInfo = nullptr;
    bool mOwnsImageInfo = false;
    signed char mShift = 0;
    unsigned long long mFlags = s_flagNew | s_flagOptimizable;
};

class MG3HeaderPacketReader : public MG3PacketReader {
public:
    explicit MG3HeaderPacketReader(MG3HeaderPacket& packet) : mPacket(packet) {}
    // 2001 short read, a packet version other than 0.0 or a coder type outside 1 to 5; 2005 for
    // packet data too short for the record, geometry the decoder cannot use (see
    // MG3ImageInfo::checkGeometry) or a support block that is no rectangle inside the virtual
    // image's levels; 2006 for a reserved or the shifted flag; 2012 no memory.
    LT_STATUS read(LTIOStreamReader<true>& reader, long long dataLength) override;
    // The 32-byte image record into a new image info the caller owns, whose support is the whole
    // image. False for a short read, a version other than 0.0 or a coder type outside 1 to 5.
    // Throws LTUtilException(8) when the image info cannot be made.
    static bool readImageInfo(MG3ImageInfo*& info, LTIOStreamReader<true>& reader, unsigned char majorVersion,
                              unsigned char minorVersion, unsigned int imageNumber);

private:
    MG3HeaderPacket& mPacket;
};

class MG3HeaderPacketWriter : public MG3PacketWriter {
public:
    explicit MG3HeaderPacketWriter(MG3HeaderPacket const& packet) : mPacket(packet) {}
    // 2002 short write, 2010 without an image info; 2014 after writing a shifted header, which
    // no reader takes.
    LT_STATUS write(LTIOStreamWriter<true>& writer) override;
    static bool writeImageInfo(MG3ImageInfo const* info, LTIOStreamWriter<true>& writer);

private:
    MG3HeaderPacket const& mPacket;
};

} // namespace DororoDire

#endif
