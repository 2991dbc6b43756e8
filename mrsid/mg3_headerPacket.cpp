// The MG3 Header packet and the byte layout of its image record.
#include "mrsid/mg3_headerPacket.h"

#include "mrsid/lt_utilException.h"

#include <memory>
#include <new>

namespace DororoDire {

namespace {

// Bytes of the flag word, the image record and the support block.
long long const kFlagBytes = 8;
// The sum of the fields readImageInfo takes: width and height 8, levels 1, bands 2, planes 1,
// subblock size 2, bits 1, the two range ends 8, two colour spaces and the transform 3, boundary
// 4, wavelet 1 and coder type 1. A field added there changes this number too.
long long const kRecordBytes = 32;
// Four 32-bit corners, 16 bytes, and one byte of scale offset.
long long const kSupportBytes = 17;

// Turns the flag word into the key id width in bytes, the inverse of the bits setLock sets.
// Without the lock flag the width is 0, whatever bits 4 and 5 hold.
unsigned char keyIdWidthOf(unsigned long long flags)
{
    if ((flags & MG3HeaderPacket::s_flagLocked) == 0)
        return 0;
    // Bit 4 weighs two and bit 5 one in the index. Flags 0x28 give index 1 and one byte, 0x18
    // index 2 and two bytes, 0x38 index 3 and four bytes.
    static unsigned char const widths[] = {0, 1, 2, 4};
    unsigned const low = (flags & MG3HeaderPacket::s_flagKeyIdLow) != 0 ? 1 : 0;
    unsigned const high = (flags & MG3HeaderPacket::s_flagKeyIdHigh) != 0 ? 1 : 0;
    // (bit 4, bit 5) = (0, 1) is one byte, (1, 0) two.
    return widths[low * 2 + high];
}

// Tells whether the support is the whole image. Corners are inclusive, so a 100 by 50 image needs
// (0, 0, 99, 49). The sums are made in 64 bits because an unsigned width of 0 less 1 would wrap.
bool fullSupport(MG3ImageInfo const& info)
{
    MG3ImageInfo::Rect const& s = info.getSupport();
    return s.x0 == 0 && s.y0 == 0 && static_cast<long long>(s.x1) == static_cast<long long>(info.getWidth()) - 1 &&
           static_cast<long long>(s.y1) == static_cast<long long>(info.getHeight()) - 1;
}

} // namespace

MG3HeaderPacket::~MG3HeaderPacket()
{
    // A borrowed image info stays with its owner.
    if (mOwnsImageInfo)
        delete mImageInfo;
}

DBObject* MG3HeaderPacket::createCopy() const
{
    auto* copy = new (std::nothrow) MG3HeaderPacket(getPacketType());
    if (copy == nullptr)
        return nullptr;
    if (mImageInfo != nullptr) {
        MG3ImageInfo* info = nullptr;
        // Copying the image info allocates both the object and its subband table, and either can
        // throw. Callers are told by null, so the exception ends here and the half-made packet is
        // released.
        try {
            info = new MG3ImageInfo(*mImageInfo);
        } catch (...) {
            delete copy;
            return nullptr;
        }
        copy->setImageInfo(info, true);
    }
    // Copied after setImageInfo, which may raise the support flag. Assigning the source's word
    // last keeps the copy equal to the source under operator==.
    copy->mShift = mShift;
    copy->mFlags = mFlags;
    return copy;
}

bool MG3HeaderPacket::operator==(MG3Packet const& other) const
{
    // The cast gives null for another packet class, so the comparison below is reached with a real
    // header packet.
    auto const* header = dynamic_cast<MG3HeaderPacket const*>(&other);
    return other.getPacketTypeEnum() == MG3_PACKET_TYPE_HEADER && header != nullptr && *this == *header;
}

bool MG3HeaderPacket::operator==(MG3HeaderPacket const& other) const
{
    if (mShift != other.mShift || mFlags != other.mFlags)
        return false;
    // With one info missing the packets differ, with both missing they match; comparing the
    // pointers gives both answers without following a null.
    if (mImageInfo == nullptr || other.mImageInfo == nullptr)
        return mImageInfo == other.mImageInfo;
    return *mImageInfo == *other.mImageInfo;
}

void MG3HeaderPacket::setImageInfo(MG3ImageInfo* info, bool owns)
{
    // Passing the pointer already held must not free it, so a caller can use the same info again
    // just to change who owns it.
    if (mOwnsImageInfo && info != mImageInfo)
        delete mImageInfo;
    mImageInfo = info;
    mOwnsImageInfo = owns;
    // The flag is raised here but not lowered: a later info that is not virtual leaves it as it
    // was. It also reflects the info at this moment, so a change of its virtual state afterwards
    // does not reach the flags.
    if (info != nullptr && info->isVirtual())
        mFlags |= s_flagSupport;
}

void MG3HeaderPacket::setIsMSESecure(bool secure)
{
    if (secure)
        mFlags |= s_flagMSESecure;
    else
        mFlags &= ~s_flagMSESecure;
}

// Keeps the shift and its flag in step, a shift of 0 clearing the flag. setFlags replaces the word
// without touching the shift, so code that uses both must set them to agree.
void MG3HeaderPacket::setShift(signed char shift)
{
    mShift = shift;
    if (shift != 0)
        mFlags |= s_flagShifted;
    else
        mFlags &= ~s_flagShifted;
}

void MG3HeaderPacket::setLock(unsigned char keyIdWidth)
{
    mFlags |= s_flagLocked;
    // Both width bits are cleared first, or going from 4 bytes to 1 would leave bit 4 set and
    // keyIdWidthOf would still read 4.
    mFlags &= ~(s_flagKeyIdLow | s_flagKeyIdHigh);
    // Must stay the mirror of the table in keyIdWidthOf. The packet's flags alone change here; the
    // lock state and key id width in the image info are separate.
    switch (keyIdWidth) {
    case 1: mFlags |= s_flagKeyIdHigh; break;
    case 2: mFlags |= s_flagKeyIdLow; break;
    case 4: mFlags |= s_flagKeyIdLow | s_flagKeyIdHigh; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

bool MG3HeaderPacketReader::readImageInfo(MG3ImageInfo*& info, LTIOStreamReader<true>& reader,
                                          unsigned char majorVersion, unsigned char minorVersion,
                                          unsigned int imageNumber)
{
    // Null from the start, so a caller sees no stale pointer after a false return.
    info = nullptr;
    if (majorVersion != 0 || minorVersion != 0)
        return false;
    unsigned int width = 0, height = 0, boundary = 0;
    unsigned char levels = 0, planes = 0, bits = 0, space = 0, space2 = 0, transform = 0, wavelet = 0, bac = 0;
    unsigned short bands = 0, subblockSize = 0;
    int rangeMin = 0, rangeMax = 0;
    // The order of these calls is the layout of the record and must match writeImageInfo field for
    // field. The chain stops at the first failed read, leaving the stream wherever that read left
    // it.
    if (reader.get_uint32(width) != LT_STS_Success || reader.get_uint32(height) != LT_STS_Success ||
        reader.get_uint8(levels) != LT_STS_Success || reader.get_uint16(bands) != LT_STS_Success ||
        reader.get_uint8(planes) != LT_STS_Success || reader.get_uint16(subblockSize) != LT_STS_Success ||
        reader.get_uint8(bits) != LT_STS_Success || reader.get_int32(rangeMin) != LT_STS_Success ||
        reader.get_int32(rangeMax) != LT_STS_Success || reader.get_uint8(space) != LT_STS_Success ||
        reader.get_uint8(space2) != LT_STS_Success || reader.get_uint8(transform) != LT_STS_Success ||
        reader.get_uint32(boundary) != LT_STS_Success || reader.get_uint8(wavelet) != LT_STS_Success ||
        reader.get_uint8(bac) != LT_STS_Success)
        return false;
    // Tested before the image info is made, so a false return leaves nothing to free.
    if (bac < 1 || bac > 5)
        return false;
    // The planeset packet supplies the real order and style.
    info = new MG3ImageInfo(imageNumber, width, height, levels, bands, planes, subblockSize,
                            MG3Type::getDataTypeFromBitsPrecision(bits), rangeMin, rangeMax,
                            static_cast<MG3ColorSpace>(space), static_cast<MG3ColorSpace>(space2),
                            static_cast<MG3ColorTransform>(transform), static_cast<MG3WaveletType>(wavelet),
                            static_cast<MG3SubblockType>(0), 0, static_cast<MG3BacType>(bac),
                            static_cast<MG3BoundaryCondition>(boundary), false, 0, false,
                            static_cast<MG3PlanesetOrder>(0), static_cast<MG3PlanesetStyle>(5));
    return true;
}

// Reads the flag word, the image record and, if flagged, the support block, in that order. The
// image info is handed to the packet early and then completed in place; the packet's own flags
// change last, once nothing can fail any more.
LT_STATUS MG3HeaderPacketReader::read(LTIOStreamReader<true>& reader, long long dataLength)
{
    // A length of -1 runs to the stream's end, where short reads tell.
    bool const bounded = dataLength != -1;
    // At least 40 bytes, flag word and image record, must be there before anything is read.
    if (bounded && dataLength < kFlagBytes + kRecordBytes)
        return LT_STS_MG3_InvalidPacket;
    unsigned long long flags = 0;
    if (reader.get_uint64(flags) != LT_STS_Success)
        return LT_STS_MG3_ShortRead;
    if ((flags & MG3HeaderPacket::s_reservedFlags) != 0)
        return LT_STS_MG3_NotMG3;
    bool const support = (flags & MG3HeaderPacket::s_flagSupport) != 0;
    // The flags are known now, so the minimum rises to 57 bytes when a support block must follow.
    if (bounded && support && dataLength < kFlagBytes + kRecordBytes + kSupportBytes)
        return LT_STS_MG3_InvalidPacket;

    MG3ImageInfo* made = nullptr;
    try {
        // The record holds no image number; it comes from the packet type, as does the version
        // that readImageInfo tests.
        MG3PacketType const& type = mPacket.getPacketType();
        if (!readImageInfo(made, reader, type.getMajorVersion(), type.getMinorVersion(), type.getImageNumber()))
            return LT_STS_MG3_ShortRead;
    } catch (LTUtilException const&) {
        return LT_STS_MG3_OutOfMemory;
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    // The packet owns the info from here on, so the error returns below need no clean-up. After
    // such a failure the packet holds the new info, possibly without its support and lock state,
    // beside its earlier flags.
    mPacket.setImageInfo(made, true);
    MG3ImageInfo& info = *made;
    // Done before the support block is used, so the sizes compared in fullSupport are known to be
    // non-zero and within the signed 32-bit range.
    LT_STATUS const geometry = info.checkGeometry();
    if (geometry != LT_STS_Success)
        return geometry;

    // Without the block the info keeps the support its constructor gave it, the whole image at
    // offset 0.
    if (support) {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        signed char offset = 0;
        if (reader.get_int32(x0) != LT_STS_Success || reader.get_int32(y0) != LT_STS_Success ||
            reader.get_int32(x1) != LT_STS_Success || reader.get_int32(y1) != LT_STS_Success ||
            reader.get_int8(offset) != LT_STS_Success)
            return LT_STS_MG3_ShortRead;
        // The shown part is a rectangle of the virtual image, which has at most the coded
        // image's levels above it.
        if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || offset < 0 || offset > static_cast<int>(info.getNumLevels()))
            return LT_STS_MG3_InvalidPacket;
        info.setSupport(MG3ImageInfo::Rect(x0, y0, x1, y1));
        info.setScaleOffset(offset);
        // Needs the support set just above, as fullSupport reads it back from the info. A block
        // that names the whole image at offset 0 leaves the image not virtual, although the
        // support flag stays in the packet.
        info.setVirtual(offset != 0 || !fullSupport(info));
    }
    info.setLocked((flags & MG3HeaderPacket::s_flagLocked) != 0);
    info.setKeyIdWidth(keyIdWidthOf(flags));
    info.setOptimizable((flags & MG3HeaderPacket::s_flagOptimizable) != 0);
    if ((flags & MG3HeaderPacket::s_flagShifted) != 0)
        return LT_STS_MG3_NotMG3;
    // setShift edits the flag word, so it goes before setFlags, which then stores the word exactly
    // as read.
    mPacket.setShift(0);
    mPacket.setFlags(flags);
    return LT_STS_Success;
}

// ---------------------------------------------------------------------------------------------
// Writing

bool MG3HeaderPacketWriter::writeImageInfo(MG3ImageInfo const* info, LTIOStreamWriter<true>& writer)
{
    if (info == nullptr)
        return false;
    // Mirrors readImageInfo field by field. The sample type goes out as its bit count, which the
    // reader turns back into a type. Subblock type, coder parameter, planeset order and style have
    // no place in the record.
    return writer.put_uint32(info->getWidth()) == LT_STS_Success &&
           writer.put_uint32(info->getHeight()) == LT_STS_Success &&
           writer.put_uint8(info->getNumLevels()) == LT_STS_Success &&
           writer.put_uint16(info->getNumBands()) == LT_STS_Success &&
           writer.put_uint8(info->getNumPlanes()) == LT_STS_Success &&
           writer.put_uint16(info->getSubblockSize()) == LT_STS_Success &&
           writer.put_uint8(static_cast<unsigned char>(info->getDomainBitsOfPrecision())) == LT_STS_Success &&
           writer.put_int32(info->getRangeMin()) == LT_STS_Success &&
           writer.put_int32(info->getRangeMax()) == LT_STS_Success &&
           writer.put_uint8(static_cast<unsigned char>(info->getColorSpace())) == LT_STS_Success &&
           writer.put_uint8(static_cast<unsigned char>(info->getColorSpace2())) == LT_STS_Success &&
           writer.put_uint8(static_cast<unsigned char>(info->getColorTransform())) == LT_STS_Success &&
           writer.put_uint32(static_cast<unsigned int>(info->getBoundaryCondition())) == LT_STS_Success &&
           writer.put_uint8(static_cast<unsigned char>(info->getWaveletType())) == LT_STS_Success &&
           writer.put_uint8(static_cast<unsigned char>(info->getBacType())) == LT_STS_Success;
}

LT_STATUS MG3HeaderPacketWriter::write(LTIOStreamWriter<true>& writer)
{
    MG3ImageInfo const* info = mPacket.getImageInfo();
    if (info == nullptr)
        return LT_STS_MG3_MissingObject;
    // Worked out in a local word, so writing leaves the packet unchanged. The key id width bits
    // come from the packet, not from the image info.
    unsigned long long flags = mPacket.getFlags();
    if (info->isOptimizable())
        flags |= MG3HeaderPacket::s_flagOptimizable;
    else
        flags &= ~MG3HeaderPacket::s_flagOptimizable;
    // Unlike the optimizable flag, the lock is added but not removed: a packet locked through
    // setLock stays locked even if its image info is not.
    if (info->isLocked())
        flags |= MG3HeaderPacket::s_flagLocked;
    if (writer.put_uint64(flags) != LT_STS_Success || !writeImageInfo(info, writer))
        return LT_STS_MG3_ShortWrite;
    // Decided by the flag just written, not by whether the info is virtual, so the block is
    // present exactly when a reader will look for it.
    if ((flags & MG3HeaderPacket::s_flagSupport) != 0) {
        MG3ImageInfo::Rect const& s = info->getSupport();
        if (writer.put_int32(s.x0) != LT_STS_Success || writer.put_int32(s.y0) != LT_STS_Success ||
            writer.put_int32(s.x1) != LT_STS_Success || writer.put_int32(s.y1) != LT_STS_Success ||
            writer.put_int8(info->getScaleOffset()) != LT_STS_Success)
            return LT_STS_MG3_ShortWrite;
    }
    return (flags & MG3HeaderPacket::s_flagShifted) != 0 ? LT_STS_MG3_NotSupported : LT_STS_Success;
}

} // namespace DororoDire
