// The type key of an MG3 packet and the byte layout of the packet header that encodes it.
#ifndef DORORODIRE_MG3_PACKETTYPE_H
#define DORORODIRE_MG3_PACKETTYPE_H

#include "mrsid/mg3_db.h"

namespace DororoDire {

enum MG3PacketTypeEnum : unsigned int {
    MG3_PACKET_TYPE_INVALID = 0,
    MG3_PACKET_TYPE_HEADER = 1,
    MG3_PACKET_TYPE_METADATA = 2,
    MG3_PACKET_TYPE_INDEX = 3,
    MG3_PACKET_TYPE_PLANESET = 4,
    MG3_PACKET_TYPE_SECURITY = 5,
    MG3_PACKET_TYPE_CONTENTS = 6,
    MG3_PACKET_TYPE_MG2IMAGE = 7,
};

class MG3PacketType : public DBObjectType {
public:
    static unsigned int const ANY_SUBTYPE = 0xFFFFFFFFu;
    static unsigned int const ANY_SUBSUBTYPE = 0xFFFFFFFFu;
    static unsigned int const ANY_IMAGE_NUMBER = 0xFFFFFFFFu;
    static unsigned char const ANY_MAJOR_VERSION = 0xFF;
    static unsigned char const ANY_MINOR_VERSION = 0xFF;

    MG3PacketType();
    MG3PacketType(MG3PacketTypeEnum type, unsigned int subType, unsigned int subSubType, unsigned int imageNumber,
                  unsigned char majorVersion, unsigned char minorVersion);
    MG3PacketType(MG3PacketType const& other) = default;
    MG3PacketType& operator=(MG3PacketType const& other) = default;

    // Keeps every field, the reserved one included, so that a rewritten header keeps it too.
    DBObjectType* createCopy() const override;
    // Type, sub type, sub-sub type and image number each equal or a wildcard on either side.
    bool operator==(DBObjectType const& other) const override;
    bool operator==(MG3PacketType const& other) const;
    // True when other's key (type, sub type, sub-sub type, image number, reserved) is the smaller,
    // so sorting with it puts the largest key first.
    bool operator<(MG3PacketType const& other) const;

    // The header from the current position; the data length is -1 for eight bytes of ones.
    // 2001 on a short read; 2006 for reserved type-byte bits, after the whole header is read.
    LT_STATUS readHeader(LTIOStreamReader<true>& reader, long long& dataLength) override;
    // 2004 when the position is unknown, 2002 on a short write, else the seeks' status.
    LT_STATUS rewriteHeader(LTIOStreamWriter<true>& writer, long long lengthOffset,
                            long long dataLength) const override;
    // 2002 on a short write or an unknown position.
    LT_STATUS writeHeader(LTIOStreamWriter<true>& writer, long long& lengthOffset) const override;

    static char const* name(MG3PacketTypeEnum type);
    long long computeHeaderLength() const;
    // The length is not looked at: the writer always uses eight length bytes.
    unsigned char computePackageByte(long long length, unsigned char& subTypeWidth, unsigned char& subSubTypeWidth,
                                     unsigned char& imageNumberWidth, unsigned char& reservedWidth,
                                     unsigned char& lengthWidth) const;
    static void parsePackageByte(unsigned char packageByte, unsigned char& subTypeWidth,
                                 unsigned char& subSubTypeWidth, unsigned char& imageNumberWidth,
                                 unsigned char& reservedWidth, unsigned char& lengthWidth);

    MG3PacketTypeEnum getType() const { return mType; }
    unsigned int getSubType() const { return mSubType; }
    unsigned int getSubSubType() const { return mSubSubType; }
    unsigned int getImageNumber() const { return mImageNumber; }
    unsigned int getReserved() const { return mReserved; }
    unsigned char getMajorVersion() const { return mMajor; }
    unsigned char getMinorVersion() const { return mMinor; }
    bool hasPosition() const { return mHasPosition; }
    long long getHeaderOffset() const { return mHeaderOffset; }
    long long getHeaderLength() const { return mHeaderLength; }

    void setType(MG3PacketTypeEnum type) { mType = type; }
    void setSubType(unsigned int v) { mSubType = v; }
    void setSubSubType(unsigned int v) { mSubSubType = v; }
    void setImageNumber(unsigned int v) { mImageNumber = v; }
    void setReserved(unsigned int v) { mReserved = v; }
    void setMajorVersion(unsigned char v) { mMajor = v; }
    void setMinorVersion(unsigned char v) { mMinor = v; }

private:
    MG3PacketTypeEnum mType;
    unsigned char mMajor;
    unsigned char mMinor;
    unsigned int mSubType;
    unsigned int mSubSubType;
    unsigned int mImageNumber;
    unsigned int mReserved;
    bool mHasPosition;
    long long mHeaderOffset;
    long long mHeaderLength;
};

} // namespace DororoDire

#endif
