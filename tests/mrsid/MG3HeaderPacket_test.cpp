// The MG3 Header packet: its flag word, the image record and the support block read into an
// image description, every refusal of a record the decoder could not use, and the writer.

#include "MG3TestFiles.h"

#include "mrsid/mg3_container.h"
#include "mrsid/mg3_headerPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MG3HeaderPacket_test {

using namespace DororoDire;
using namespace MG3Test;

namespace {

// The 32-byte image record.
struct Record {
    // The defaults make a record the reader accepts, so a test can change the one field it is
    // about and put a refusal down to that change. The whole-image rectangle 0, 0, 999, 999
    // expected further down depends on the 1000 by 1000 here.
    unsigned width = 1000;
    unsigned height = 1000;
    unsigned char levels = 4;
    unsigned short bands = 3;
    unsigned char planes = 8;
    unsigned short subblockSize = 64;
    unsigned char bits = 8;
    int rangeMin = 0;
    int rangeMax = 255;
    unsigned char space = 10;
    unsigned char space2 = 10;
    unsigned char transform = 0;
    unsigned boundary = 1;
    unsigned char wavelet = 1;
    unsigned char bac = 3;

    // Field order and widths are the packet layout itself: 4+4+1+2+1+2+1+4+4+1+1+1+4+1+1 is 32
    // bytes. Swapping two calls or changing a width shifts every later field.
    Bytes bytes() const
    {
        Bytes b;
        putBE(b, width, 4);
        putBE(b, height, 4);
        putBE(b, levels, 1);
        putBE(b, bands, 2);
        putBE(b, planes, 1);
        putBE(b, subblockSize, 2);
        putBE(b, bits, 1);
        // Converting to unsigned keeps the two's-complement pattern, so a minimum of -32768 goes
        // out as FF FF 80 00.
        putBE(b, static_cast<unsigned>(rangeMin), 4);
        putBE(b, static_cast<unsigned>(rangeMax), 4);
        putBE(b, space, 1);
        putBE(b, space2, 1);
        putBE(b, transform, 1);
        putBE(b, boundary, 4);
        putBE(b, wavelet, 1);
        putBE(b, bac, 1);
        return b;
    }
};

// The optional block after the record. Both corners are inclusive, so 0, 0, 999, 999 covers 1000
// columns and rows. The offset is signed so that a test can also offer the reader a negative one.
struct Support {
    int x0, y0, x1, y1;
    signed char offset;
};

// Gives 40 bytes without a support and 57 with one. The flag word is not adjusted to the pointer:
// a caller that passes a support must also set 0x8000, or the two disagree.
Bytes headerData(unsigned long long flags, Record const& record, Support const* support = nullptr)
{
    Bytes b;
    putBE(b, flags, 8);
    append(b, record.bytes());
    if (support != nullptr) {
        for (int v : {support->x0, support->y0, support->x1, support->y1})
            putBE(b, static_cast<unsigned>(v), 4);
        // The offset takes a single byte, so -1 is stored as 0xFF.
        b.push_back(static_cast<unsigned char>(support->offset));
    }
    return b;
}

// Reads the packet data as a header of image 7 with the given packet version.
LT_STATUS readHeader(Bytes const& data, MG3HeaderPacket& packet, long long length = -2)
{
    // A length of -2 is this helper's own mark for the real size of the data. Other values go to
    // the reader unchanged: 39 declares a packet one byte short of its record, and -1 declares one
    // that runs to the end of the stream.
    auto stream = memoryStream(data);
    LTIOStreamReader<true> reader(*stream);
    return MG3HeaderPacketReader(packet).read(reader, length == -2 ? static_cast<long long>(data.size()) : length);
}

// The 7 is the image number that the image info must report after reading. Version 0.0 is the
// accepted default; the refusal cases pass 1.0 and 0.1.
MG3PacketType headerType(unsigned char major = 0, unsigned char minor = 0)
{
    return MG3PacketType(MG3_PACKET_TYPE_HEADER, 0, 0, 7, major, minor);
}

// Returns whatever reached the stream, also when the writer reports an error. The status check is
// an EXPECT, so a caller can go on to inspect the bytes of a failed write.
Bytes written(MG3HeaderPacket const& packet, LT_STATUS expected = 0)
{
    auto stream = memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    EXPECT_EQ(MG3HeaderPacketWriter(packet).write(writer), expected);
    return streamContents(*stream);
}

} // namespace

// Each case goes through the reader, is compared with both the packet and its image info, and is
// then written again, so reader and writer must agree on every flag used here.
TEST(MG3HeaderPacket, FlagWordsAndSupportBlocks)
{
    struct Case {
        char const* what;
        unsigned long long flags;
        bool hasSupport;
        Support support;
        bool isVirtual;
        bool locked;
        unsigned char keyIdWidth;
        bool optimizable;
        bool mseSecure;
    };
    // The flags break down by bit: 0x4 is optimizable, 0x8 locked, 0x8000 a support block and
    // 0x10000 MSE-secure. Bits 0x30 choose the key id width: 0x20 is 1 byte, 0x10 is 2, both are
    // 4, neither is 0. So 0x28 | 6 is locked with 1-byte ids, while 0x30 without 0x8 gives neither
    // lock nor width.
    Case const cases[] = {
        {"new packet", 6, false, {}, false, false, 0, true, false},
        {"not optimizable", 2, false, {}, false, false, 0, false, false},
        {"cropped support", 0x8006, true, {10, 20, 109, 219, 0}, true, false, 0, true, false},
        {"whole support", 0x8006, true, {0, 0, 999, 999, 0}, false, false, 0, true, false},
        {"scaled whole support", 0x8006, true, {0, 0, 999, 999, 2}, true, false, 0, true, false},
        {"MSE-secure", 0x10006, false, {}, false, false, 0, true, true},
        {"locked, key ids of 1 byte", 0x28 | 6, false, {}, false, true, 1, true, false},
        {"locked, key ids of 2 bytes", 0x18 | 6, false, {}, false, true, 2, true, false},
        {"locked, key ids of 4 bytes", 0x38 | 6, false, {}, false, true, 4, true, false},
        {"locked, no key ids", 0x08 | 6, false, {}, false, true, 0, true, false},
        {"key id bits without the lock", 0x30 | 6, false, {}, false, false, 0, true, false},
        {"bit 7 kept", 0x86, false, {}, false, false, 0, true, false},
    };
    for (Case const& c : cases) {
        MG3HeaderPacket packet(headerType());
        Bytes const data = headerData(c.flags, Record(), c.hasSupport ? &c.support : nullptr);
        ASSERT_EQ(readHeader(data, packet), 0u) << c.what;
        MG3ImageInfo const* info = packet.getImageInfo();
        ASSERT_NE(info, nullptr) << c.what;
        EXPECT_EQ(packet.getFlags(), c.flags) << c.what;
        EXPECT_EQ(info->getImageNumber(), 7u) << c.what;
        // A support block alone does not make an image virtual. It has to crop the image or carry
        // a scale offset: 0, 0, 999, 999 with offset 0 stays non-virtual, and the same rectangle
        // with offset 2 does not.
        EXPECT_EQ(info->isVirtual(), c.isVirtual) << c.what;
        MG3ImageInfo::Rect const expected =
            c.hasSupport ? MG3ImageInfo::Rect(c.support.x0, c.support.y0, c.support.x1, c.support.y1)
                         : MG3ImageInfo::Rect(0, 0, 999, 999);
        EXPECT_EQ(info->getSupport(), expected) << c.what;
        EXPECT_EQ(info->getScaleOffset(), c.hasSupport ? c.support.offset : 0) << c.what;
        EXPECT_EQ(info->isLocked(), c.locked) << c.what;
        EXPECT_EQ(packet.isLocked(), c.locked) << c.what;
        EXPECT_EQ(info->getKeyIdWidth(), c.keyIdWidth) << c.what;
        EXPECT_EQ(info->isOptimizable(), c.optimizable) << c.what;
        EXPECT_EQ(packet.isMSESecure(), c.mseSecure) << c.what;
        EXPECT_FALSE(packet.isShifted()) << c.what;
        // What was read writes back byte for byte.
        EXPECT_EQ(written(packet), data) << c.what;
    }
}

// Nearly every field gets a value unlike the default, so a field that is skipped or read from the
// wrong place shows up.
TEST(MG3HeaderPacket, RecordFieldsAndSampleTypes)
{
    Record r;
    r.width = 5000;
    r.height = 4000;
    r.levels = 6;
    r.bands = 4;
    r.planes = 15;
    r.subblockSize = 32;
    r.bits = 15;
    r.rangeMin = -32768;
    r.rangeMax = 32767;
    r.space = 11;
    r.space2 = 9;
    r.transform = 2;
    // Four different bytes, so a wrong byte order or a misplaced read cannot give the same number.
    r.boundary = 0x01020304;
    r.wavelet = 2;
    r.bac = 5;
    MG3HeaderPacket packet(headerType());
    ASSERT_EQ(readHeader(headerData(6, r), packet), 0u);
    MG3ImageInfo const& info = *packet.getImageInfo();
    EXPECT_EQ(info.getWidth(), 5000u);
    EXPECT_EQ(info.getHeight(), 4000u);
    EXPECT_EQ(info.getNumLevels(), 6);
    EXPECT_EQ(info.getNumBands(), 4);
    EXPECT_EQ(info.getNumPlanes(), 15);
    EXPECT_EQ(info.getSubblockSize(), 32);
    EXPECT_EQ(info.getDataType(), static_cast<MG3DataType>(8)) << "15 bits of precision are signed 16-bit";
    EXPECT_EQ(info.getRangeMin(), -32768);
    EXPECT_EQ(info.getRangeMax(), 32767);
    EXPECT_EQ(info.getColorSpace(), static_cast<MG3ColorSpace>(11));
    EXPECT_EQ(info.getColorSpace2(), static_cast<MG3ColorSpace>(9));
    EXPECT_EQ(info.getColorTransform(), static_cast<MG3ColorTransform>(2));
    EXPECT_EQ(info.getBoundaryCondition(), static_cast<MG3BoundaryCondition>(0x01020304));
    EXPECT_EQ(info.getWaveletType(), static_cast<MG3WaveletType>(2));
    EXPECT_EQ(info.getBacType(), static_cast<MG3BacType>(5));
    // Four subbands for each level and one more: 4 * 6 + 1 = 25.
    EXPECT_EQ(info.getNumSubbands(), 25u);
}

// Each case spoils one thing in an otherwise accepted header and pins the exact status, because
// callers can tell the kinds of refusal apart by it.
TEST(MG3HeaderPacket, RefusalsAndTheirStatus)
{
    // Takes the default record, lets the lambda alter it and returns the copy, so that a case fits
    // into one table row.
    auto with = [](auto&& change) {
        Record r;
        change(r);
        return r;
    };
    // Only crop is valid here, and it serves the short-length case. The others each break one
    // rule: inverted has x1 = 9 left of x0 = 10, left starts at -1, deep has offset 5 where the
    // record has 4 levels, and negative has offset -1.
    Support const crop{10, 20, 109, 219, 0};
    Support const inverted{10, 20, 9, 219, 0};
    Support const left{-1, 0, 9, 9, 0};
    Support const deep{0, 0, 9, 9, 5};
    Support const negative{0, 0, 9, 9, -1};
    struct Case {
        char const* what;
        Bytes data;
        LT_STATUS status;
        MG3PacketType type;
        long long length;
    };
    // The statuses fall into three groups: 2006 for flag bits the reader does not take, 2001 for
    // an unknown packet version or coder type, and 2005 for sizes, supports and lengths that do
    // not hold together. For the emptied subband, a width of 4 halves to 2, then 1, and the third
    // level has a high-pass width of 0.
    Case const cases[] = {
        {"shifted", headerData(0x20006, Record()), 2006, headerType(), -2},
        {"reserved bit 0", headerData(7, Record()), 2006, headerType(), -2},
        {"reserved bit 6", headerData(0x46, Record()), 2006, headerType(), -2},
        {"reserved bit 8", headerData(0x106, Record()), 2006, headerType(), -2},
        {"reserved bit 14", headerData(0x4006, Record()), 2006, headerType(), -2},
        {"reserved bit 18", headerData(0x40006, Record()), 2006, headerType(), -2},
        {"reserved bit 63", headerData(0x8000000000000006ull, Record()), 2006, headerType(), -2},
        {"packet version 1.0", headerData(6, Record()), 2001, headerType(1, 0), -2},
        {"packet version 0.1", headerData(6, Record()), 2001, headerType(0, 1), -2},
        {"coder type 0", headerData(6, with([](Record& r) { r.bac = 0; })), 2001, headerType(), -2},
        {"coder type 6", headerData(6, with([](Record& r) { r.bac = 6; })), 2001, headerType(), -2},
        {"32 levels", headerData(6, with([](Record& r) { r.levels = 32; })), 2005, headerType(), -2},
        {"levels that empty a subband", headerData(6, with([](Record& r) { r.width = 4; r.levels = 3; })), 2005,
         headerType(), -2},
        {"subblock size 0", headerData(6, with([](Record& r) { r.subblockSize = 0; })), 2005, headerType(), -2},
        {"width 0", headerData(6, with([](Record& r) { r.width = 0; })), 2005, headerType(), -2},
        {"height 0", headerData(6, with([](Record& r) { r.height = 0; })), 2005, headerType(), -2},
        {"no bands", headerData(6, with([](Record& r) { r.bands = 0; })), 2005, headerType(), -2},
        {"no planes", headerData(6, with([](Record& r) { r.planes = 0; })), 2005, headerType(), -2},
        {"33 planes", headerData(6, with([](Record& r) { r.planes = 33; })), 2005, headerType(), -2},
        {"65,536 subblock rows",
         headerData(6, with([](Record& r) { r.height = 65536; r.subblockSize = 1; r.levels = 0; })), 2005,
         headerType(), -2},
        {"65,536 subblock columns",
         headerData(6, with([](Record& r) { r.width = 131072 * 2; r.subblockSize = 2; r.levels = 1; })), 2005,
         headerType(), -2},
        {"data shorter than the record", headerData(6, Record()), 2005, headerType(), 39},
        {"data shorter than the support", headerData(0x8006, Record(), &crop), 2005, headerType(), 56},
        {"support inverted", headerData(0x8006, Record(), &inverted), 2005, headerType(), -2},
        {"support left of the image", headerData(0x8006, Record(), &left), 2005, headerType(),
         -2},
        {"scale offset past the levels", headerData(0x8006, Record(), &deep), 2005,
         headerType(), -2},
        {"negative scale offset", headerData(0x8006, Record(), &negative), 2005, headerType(), -2},
    };
    for (Case const& c : cases) {
        MG3HeaderPacket packet(c.type);
        EXPECT_EQ(readHeader(c.data, packet, c.length), c.status) << c.what;
    }

    // The largest geometry that is taken.
    MG3HeaderPacket edge(headerType());
    // Several limits are met at once. A width of 131,070 halves to 65,535 columns of 1, one below
    // the refused 65,536; 32 planes is the maximum; and a height of 4 still leaves 1 row in the
    // high-pass subbands of level 2.
    EXPECT_EQ(readHeader(headerData(6, with([](Record& r) { r.levels = 2; r.planes = 32; r.width = 65535 * 2;
                                                           r.height = 4; r.subblockSize = 1; })),
                         edge),
              0u);
}

// Cuts a 57-byte packet at every length from 0 to 56, so the end falls inside each field in turn,
// the flag word and the support block included.
TEST(MG3HeaderPacket, TruncatedPacketsAreRefused)
{
    Support const crop{10, 20, 109, 219, 1};
    Bytes const whole = headerData(0x8006, Record(), &crop);
    for (size_t size = 0; size < whole.size(); ++size) {
        Bytes const cut(whole.begin(), whole.begin() + static_cast<long>(size));
        // Declared as long as what is there, and as running to the stream's end.
        MG3HeaderPacket declared(headerType());
        // The two ways of running short have different statuses: 2005 when the declared length is
        // too small for the contents, 2001 when the length is open and the stream itself ends
        // early.
        EXPECT_EQ(readHeader(cut, declared), 2005u) << size;
        MG3HeaderPacket toTheEnd(headerType());
        EXPECT_EQ(readHeader(cut, toTheEnd, -1), 2001u) << size;
    }
    // Through a file: the container opens, the image's header does not load.
    Packet cutHeader = header(1, Bytes(whole.begin(), whole.begin() + 30));
    auto stream = memoryStream(file({cutHeader}));
    MG3FileSimpleContainer container(*stream, true);
    ASSERT_EQ(container.initialize(), 0u);
    MG3Packet* packet = nullptr;
    // 30 bytes hold the flag word and 22 of the record's 32. Since initialize() succeeds, the
    // damage is reported only by the lookup that needs the header's contents.
    EXPECT_EQ(container.db_findSinglePacket(MG3PacketType(MG3_PACKET_TYPE_HEADER, 0, 0, 1, 0, 0), packet), 2005u);
}

TEST(MG3HeaderPacket, WriterFlagsShiftAndCopies)
{
    MG3HeaderPacket packet(headerType());
    Support const crop{10, 20, 109, 219, 0};
    ASSERT_EQ(readHeader(headerData(0x8006, Record(), &crop), packet), 0u);

    // The optimizable bit follows the image info; the lock bit is added, never taken away.
    packet.getImageInfo()->setOptimizable(false);
    packet.getImageInfo()->setLocked(true);
    Bytes bytes = written(packet);
    // The flag word is big-endian, so its lowest bits are in the eighth byte. Here 0x02 is left
    // over, 0x04 is gone with optimizable, and 0x08 is the lock: 0x0A.
    EXPECT_EQ(bytes[7], 0x0A);
    packet.getImageInfo()->setLocked(false);
    packet.setLock(2);
    bytes = written(packet);
    // Clearing the info's lock does not undo the packet's own. setLock(2) brings 0x08 and the
    // 2-byte id bit 0x10, and with 0x02 that makes 0x1A.
    EXPECT_EQ(bytes[7], 0x1A);
    EXPECT_EQ(bytes.size(), 8u + 32 + 17);

    struct Case {
        unsigned char width;
        unsigned long long bits;
    };
    // A width of 3 has no code of its own and leaves the same bits as 0: locked, without key ids.
    for (Case const& c : {Case{0, 0x08}, Case{1, 0x28}, Case{2, 0x18}, Case{4, 0x38}, Case{3, 0x08}}) {
        MG3HeaderPacket p(headerType());
        p.setLock(c.width);
        EXPECT_EQ(p.getFlags() & 0x38, c.bits) << int(c.width);
    }

    packet.setIsMSESecure(true);
    EXPECT_TRUE(packet.isMSESecure());
    packet.setIsMSESecure(false);
    EXPECT_FALSE(packet.isMSESecure());

    // Copies are equal and own their image info.
    std::unique_ptr<DBObject> copied(packet.createCopy());
    auto& copy = dynamic_cast<MG3HeaderPacket&>(*copied);
    EXPECT_TRUE(copy == packet);
    EXPECT_NE(copy.getImageInfo(), packet.getImageInfo());
    // Changing the copy's info must leave the original alone. With a shared info both packets
    // would change together and still compare equal.
    copy.getImageInfo()->setScaleOffset(1);
    EXPECT_FALSE(copy == packet);
    // The same packet type is not enough for equality; an unknown packet differs from a header
    // even when both are compared through the base class.
    MG3UnknownPacket other(headerType());
    EXPECT_FALSE(static_cast<MG3Packet const&>(packet) == static_cast<MG3Packet const&>(other));

    // A shifted header is written and then refused; no reader takes it back.
    packet.setShift(3);
    EXPECT_TRUE(packet.isShifted());
    EXPECT_EQ(packet.getShift(), 3);
    // The error comes with a complete packet of 57 bytes, so the size of the output does not tell
    // a caller that the write failed. The status has to be checked.
    bytes = written(packet, 2014);
    EXPECT_EQ(bytes.size(), 8u + 32 + 17);
    MG3HeaderPacket back(headerType());
    EXPECT_EQ(readHeader(bytes, back), 2006u);
    packet.setShift(0);
    EXPECT_FALSE(packet.isShifted());

    // A virtual image info sets the support flag.
    MG3HeaderPacket fresh(headerType());
    EXPECT_EQ(fresh.getFlags(), 6u);
    auto* info = new MG3ImageInfo(*packet.getImageInfo());
    info->setVirtual(true);
    fresh.setImageInfo(info, true);
    // The copied info was made non-optimizable above, yet 0x4 is still set here: attaching an info
    // updates the support bit, while the optimizable bit is brought into line only on writing.
    EXPECT_EQ(fresh.getFlags(), 0x8006u);
    MG3HeaderPacket empty(headerType());
    // A header that was never given an image info has no record to write, and the writer reports
    // 2010.
    written(empty, 2010);
}

} // namespace MG3HeaderPacket_test
