// The Security packet: its data layout, byte-exact rewriting of what was read, the statuses of
// hostile packet data, and the packet found and rewritten through the packet database.

#include "LockTestSupport.h"
#include "MG3LockRecords.h"

#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/mg3_lock.h"
#include "mrsid/mg3_packetDB.h"
#include "mrsid/mg3_securityPacket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace MG3SecurityPacket_test {

using namespace DororoDire;
using namespace LockTest;
using VellTest::passwordUserKey;

namespace {

// The major version picks the key record format that the reader uses, 0 for old records and 1 for
// new ones. The other type fields stay 0 apart from the image number.
MG3PacketType securityType(unsigned char major = 0, unsigned int image = 0)
{
    return MG3PacketType(MG3_PACKET_TYPE_SECURITY, 0, 0, image, major, 0);
}

// Returned together because a test has to know where the reader stopped as well as whether it
// succeeded.
struct ReadResult {
    LT_STATUS status;
    long long position; // of the packet stream afterwards
};

// Reads packet data that starts 3 bytes into a stream and is followed by 4 more bytes.
ReadResult readPacket(MG3SecurityPacket& packet, Bytes const& data, long long length)
{
    // The 3 bytes in front catch a reader that counts from the start of the stream. The 4 bytes
    // behind mean that reading too far shows up as a wrong position or status, not as the end of
    // the stream.
    auto stream = memoryStream(Bytes{9, 9, 9} + data + Bytes{8, 8, 8, 8});
    stream->seek(3, LTIO_SEEK_DIR_BEG);
    LTIOStreamReader<true> reader(*stream);
    // The length covers the packet data alone and may be wrong on purpose. It is handed on
    // unchecked, so that the reader has to judge it against what is left in the stream.
    LT_STATUS const status = MG3SecurityPacketReader(packet).read(reader, length);
    return {status, stream->tell()};
}

// A status other than the expected one fails the test without stopping it, and whatever was
// written up to then is still returned. Callers that expect an error can drop the result.
Bytes written(MG3SecurityPacket const& packet, LT_STATUS expected = 0)
{
    auto stream = memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    EXPECT_EQ(MG3SecurityPacketWriter(packet).write(writer), expected);
    return streamContents(*stream);
}

// An old record is made from the password alone and carries no content key, so nothing but the
// password has to be given.
Bytes oldKey(char const* password)
{
    Bytes record;
    VellTest::appendOldKeyRecord(record, passwordUserKey(password));
    return record;
}

// A new record also carries the content key, which the right password gives back, as
// MajorVersionChoosesTheKeyRecordFormat shows.
Bytes newKey(Bytes const& contentKey, char const* password)
{
    Bytes record;
    VellTest::appendNewKeyRecord(record, contentKey, passwordUserKey(password));
    return record;
}

} // namespace

TEST(MG3SecurityPacket, NewPacketsWriteTheirCodesKindAndLockRecord)
{
    MG3SecurityPacket packet(securityType());
    EXPECT_EQ(packet.getCipher(), 1u);
    EXPECT_EQ(packet.getSha(), 1u);
    EXPECT_EQ(packet.getLock(), nullptr);
    written(packet, 2002); // nothing to write a lock from

    // A lock that must ask for its key when there is no provider is not taken.
    auto* refused = new LTLockImage;
    refused->setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
    // A refused lock still belongs to the caller: the same pointer is offered again further down,
    // so setLock must not delete it when it returns false.
    EXPECT_FALSE(packet.setLock(refused));
    EXPECT_EQ(packet.getLock(), nullptr);
    EXPECT_FALSE(packet.setLock(nullptr));

    // With a provider registered, the lock that was refused above is now accepted. Nothing else
    // about it has changed.
    MrSIDSimplePasswordDelegate delegate("write me");
    delegate.registerProvider();
    ASSERT_TRUE(packet.setLock(refused));
    // The three bytes are cipher 1, sha 1 and lock kind 1. An image lock has a single key, so one
    // record follows.
    EXPECT_EQ(written(packet), fromHex("010101") + oldKey("write me"));

    // The lock's two numbers follow the kind in the packet as 01 04. The first is the last key's
    // index, so keys 0 and 1 exist and two records are written.
    auto* scale = new LTLockScale(1, 4);
    scale->setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
    ASSERT_TRUE(packet.setLock(scale)); // the image lock goes
    // The code goes out as it was set: 7 becomes the second byte, between cipher 01 and lock kind
    // 02.
    packet.setSha(static_cast<MG3SecurityPacket::Sha>(7));
    EXPECT_EQ(written(packet), fromHex("0107020104") + oldKey("write me") + oldKey("write me"));
}

TEST(MG3SecurityPacket, ReadPacketsRewriteByteForByte)
{
    Bytes const contentKey = fromHex("8899aabbccddeeff0011223344556677");
    // A negative edge and the largest 32-bit value show that the rectangle keeps its sign and full
    // width on the way through.
    int32_t const rect[4] = {-5, 10, 300, 0x7fffffff};
    struct Case {
        char const* what;
        unsigned char major;
        Bytes data;
        MG3LockType kind;
        unsigned keys;
        // Kept apart from the data's size because the reader stops after the last key record, even
        // when the packet has more bytes.
        size_t recordEnd; // where the lock's record ends in the data
    };
    Bytes const image = VellTest::securityPacketHead(1) + oldKey("a");
    // The last key is 1, so the head has to be followed by two records, and with major version 1
    // these are new ones. The scene lock below has last key 2 and three old records in the same
    // way.
    Bytes const scale = VellTest::securityPacketHead(2, 1, 9) + newKey(contentKey, "b") + newKey(contentKey, "c");
    Bytes const scene = VellTest::securityPacketHead(3, 2, 0, rect) + oldKey("d") + oldKey("e") + oldKey("f");
    // Digests no password gives and codes nobody interprets are kept as they are.
    Bytes odd = VellTest::securityPacketHead(1) + Bytes(26, 0xEE);
    // Only the cipher and sha codes are made odd. The lock kind has to stay a known one, since an
    // unknown kind is refused with status 2005.
    odd[0] = 0x42;
    odd[1] = 0x00;
    // In the last row the reader must stop 3 bytes before the end of the data, yet rewriting must
    // give those 3 bytes back too.
    Case const cases[] = {
        {"image lock, old records", 0, image, MG3_LOCK_TYPE_IMAGE, 1, image.size()},
        {"scale lock, new records", 1, scale, MG3_LOCK_TYPE_SCALE, 2, scale.size()},
        {"scene lock, old records", 0, scene, MG3_LOCK_TYPE_SCENE, 3, scene.size()},
        {"odd codes and digest", 0, odd, MG3_LOCK_TYPE_IMAGE, 1, odd.size()},
        {"bytes after the record", 0, image + Bytes{1, 2, 3}, MG3_LOCK_TYPE_IMAGE, 1, image.size()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is read once with its exact length and once with -1, which takes everything up
        // to the end of the stream.
        for (long long length : {static_cast<long long>(c.data.size()), -1ll}) {
            MG3SecurityPacket packet(securityType(c.major));
            Bytes data = c.data;
            if (length == -1) {
                // To the stream's end: nothing follows.
                auto stream = memoryStream(Bytes{9, 9, 9} + data);
                stream->seek(3, LTIO_SEEK_DIR_BEG);
                LTIOStreamReader<true> reader(*stream);
                ASSERT_EQ(MG3SecurityPacketReader(packet).read(reader, -1), 0u);
                // Even with -1 the position is the end of the lock's record, not the end of the
                // stream: 3 bytes short of it in the last case.
                EXPECT_EQ(stream->tell(), static_cast<long long>(3 + c.recordEnd));
            } else {
                ReadResult const result = readPacket(packet, data, length);
                // The checks below use the lock and the raw stream, so a failed read has to end
                // the test here.
                ASSERT_EQ(result.status, 0u);
                EXPECT_EQ(result.position, static_cast<long long>(3 + c.recordEnd));
            }
            // The getters give the bytes as read, so the odd case returns 0x42 and 0 although
            // nothing interprets these codes.
            EXPECT_EQ(packet.getCipher(), data[0]);
            EXPECT_EQ(packet.getSha(), data[1]);
            ASSERT_NE(packet.getLock(), nullptr);
            EXPECT_EQ(packet.getLock()->getType(), c.kind);
            EXPECT_EQ(packet.getLock()->getNumKeys(), c.keys);
            // The raw stream is what makes exact rewriting possible. Bytes after the record, for
            // example, are not part of the lock and could not be rebuilt from it.
            ASSERT_NE(packet.getRawDataStream(), nullptr);
            EXPECT_EQ(written(packet), data);
            // Twice: the raw bytes are not used up.
            EXPECT_EQ(written(packet), data);
        }
    }
}

TEST(MG3SecurityPacket, HostileDataEndsInStatuses)
{
    Bytes const image = VellTest::securityPacketHead(1) + oldKey("a");
    struct Case {
        char const* what;
        unsigned char major;
        Bytes data;
        // The marker is -2 because -1 already means "to the end of the stream" for the reader, and
        // the table needs other negative lengths as real input.
        long long length; // -2 stands for the data's own length
        LT_STATUS status;
        // Raw bytes are kept once the length is found to fit the stream, even if parsing them
        // fails later. The three rows with an impossible length are the ones that keep nothing.
        bool rawKept;
    };
    Bytes const zeroKey = VellTest::securityPacketHead(1) + fromHex("000001");
    // The byte c8 is the key length 200. Another 220 bytes follow it, so the record is refused for
    // the length itself and not because the data runs out.
    Bytes const longKey = VellTest::securityPacketHead(1) + fromHex("00c801") + Bytes(200 + 20, 0x11);
    // Some rows depend on the 4 bytes that readPacket puts behind the data. A length of size + 5
    // is one more than the size + 4 bytes left after the seek. The record cut short could borrow
    // its last byte from them, so 2005 shows that the reader keeps to the packet's length. A
    // length of 2^32 would turn into 0 if it were cut to 32 bits.
    Case const cases[] = {
        {"lock kind 4", 0, fromHex("010104") + oldKey("a"), -2, 2005, true},
        {"lock kind 0", 0, fromHex("010100") + oldKey("a"), -2, 2005, true},
        {"negative length", 0, image, -5, 2005, false},
        {"length beyond the stream", 0, image, static_cast<long long>(image.size()) + 5, 2005, false},
        {"length of 2^32", 0, image, 1ll << 32, 2005, false},
        {"no room for the codes", 0, fromHex("0101"), -2, 2001, true},
        {"new record with key length 0", 1, zeroKey, -2, 2005, true},
        {"new record with key length 200", 1, longKey, -2, 2005, true},
        {"record cut short", 0, Bytes(image.begin(), image.end() - 1), -2, 2005, true},
        {"record longer than the packet", 0, image, static_cast<long long>(image.size()) - 4, 2005, true},
        {"scale lock without its fields", 0, fromHex("010102"), -2, 2005, true},
    };
    for (Case const& c : cases) {
        MG3SecurityPacket packet(securityType(c.major));
        long long const length = c.length == -2 ? static_cast<long long>(c.data.size()) : c.length;
        // The row's name is in the message and the check does not stop the test, so one wrong
        // status does not hide the rows after it.
        EXPECT_EQ(readPacket(packet, c.data, length).status, c.status) << c.what;
        EXPECT_EQ(packet.getRawDataStream() != nullptr, c.rawKept) << c.what;
    }
}

TEST(MG3SecurityPacket, MajorVersionChoosesTheKeyRecordFormat)
{
    // The same bytes read as old records (26 bytes each) and as new ones.
    Bytes const data = VellTest::securityPacketHead(1) + newKey(fromHex("0123456789"), "pw");
    // The version is part of the packet's type, so it has to be given before the read. Nothing in
    // the data itself tells the two formats apart.
    MG3SecurityPacket asNew(securityType(1));
    ASSERT_EQ(readPacket(asNew, data, static_cast<long long>(data.size())).status, 0u);
    MG3SecurityPacket asOld(securityType(0));
    // Reading succeeds here too, because the new record is long enough to fill an old one. The
    // mistake comes out only when the key is tried.
    ASSERT_EQ(readPacket(asOld, data, static_cast<long long>(data.size())).status, 0u);

    // Reading needs no password. The delegate is registered after both reads and serves just the
    // two attempts to open a key.
    MrSIDSimplePasswordDelegate delegate("pw");
    delegate.registerProvider();
    LTMG3Key& key = asNew.getLock()->getKey(0);
    // The key's bytes are read right after this, and they are the content key only if the password
    // was accepted.
    ASSERT_TRUE(key.tryToGetContentKey("this image"));
    EXPECT_EQ(Bytes(key.getKeyBytes(), key.getKeyBytes() + key.getKeyLength()), fromHex("0123456789"));
    // Read as an old record, its digest is other bytes, which the password does not match.
    EXPECT_FALSE(asOld.getLock()->getKey(0).tryToGetContentKey("this image"));
}

TEST(MG3SecurityPacket, EqualityCopiesAndTheRawStream)
{
    // The two packets differ in lock kind, data length and password but share their cipher and sha
    // codes, which is all that the comparison looks at.
    Bytes const a = VellTest::securityPacketHead(1) + oldKey("a");
    Bytes const b = VellTest::securityPacketHead(2, 0, 3) + oldKey("b");
    MG3SecurityPacket first(securityType());
    MG3SecurityPacket second(securityType());
    ASSERT_EQ(readPacket(first, a, static_cast<long long>(a.size())).status, 0u);
    ASSERT_EQ(readPacket(second, b, static_cast<long long>(b.size())).status, 0u);
    // Equal codes make equal packets, whatever their locks.
    EXPECT_TRUE(first == second);
    // Through the base class the comparison has to give the same answer, and it has to be false
    // for a packet of another class, as the unknown packet below shows.
    EXPECT_TRUE(static_cast<MG3Packet const&>(first) == static_cast<MG3Packet const&>(second));
    second.setCipher(static_cast<MG3SecurityPacket::Cipher>(2));
    EXPECT_FALSE(first == second);
    MG3UnknownPacket unknown(MG3PacketType(MG3_PACKET_TYPE_INVALID, 0, 0, 0, 0, 0));
    EXPECT_FALSE(first == static_cast<MG3Packet const&>(unknown));

    // The caller owns the copy, so it goes straight into a unique_ptr. It comes back as the base
    // type and the cast proves its real class.
    std::unique_ptr<DBObject> copy(first.createCopy());
    auto* packet = dynamic_cast<MG3SecurityPacket*>(copy.get());
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(*packet == first);
    ASSERT_NE(packet->getLock(), nullptr);
    // The copy has a lock and a raw stream of its own. Sharing either would leave two packets
    // owning one object.
    EXPECT_NE(packet->getLock(), first.getLock());
    EXPECT_NE(packet->getRawDataStream(), first.getRawDataStream());
    EXPECT_EQ(written(*packet), a);
    // The source is written after the copy was made and written, which shows that copying took
    // nothing from its raw stream.
    EXPECT_EQ(written(first), a);

    MG3SecurityPacket fresh(securityType());
    // A packet that was never read has no raw bytes to make a copy from, so the result is null and
    // callers have to check for it.
    EXPECT_EQ(fresh.createCopy(), nullptr);
    // A replaced raw stream is the one written.
    first.setRawDataStream(memoryStream(b).release());
    // The raw stream goes before the parsed lock: first was read as an image lock, but it now
    // writes the scale lock packet b.
    EXPECT_EQ(written(first), b);
}

TEST(MG3SecurityPacket, FoundAndRewrittenThroughThePacketDatabase)
{
    Bytes const data = VellTest::securityPacketHead(2, 0, 4) + oldKey("db");
    Bytes file;
    {
        // The database that makes the file is gone before reading starts, so the second one has
        // nothing but the file's bytes to work from.
        MG3PacketDB db;
        // A packet of another type comes first, so the search below has something to pass over and
        // rewriting has a neighbour to preserve.
        db.addProxyByIndirectStream(nullptr, MG3PacketType(MG3_PACKET_TYPE_INVALID, 1, 0, 0, 0, 0),
                                    new BytesDelegate({1, 2, 3}));
        db.addProxyByIndirectStream(nullptr, securityType(0, 0), new BytesDelegate(data));
        auto stream = memoryStream();
        LTIOStreamWriter<true> writer(*stream);
        ASSERT_EQ(db.write(writer), 0u);
        file = streamContents(*stream);
    }
    auto source = memoryStream(file);
    LTIOStreamReader<true> reader(*source);
    MG3PacketDB db;
    ASSERT_EQ(db.loadImage(reader), 0u);
    MG3Packet* found = nullptr;
    // Subtypes are wildcards, while the image number and both versions have to match the 0 values
    // that securityType gave the packet.
    ASSERT_EQ(db.findSinglePacket(MG3PacketType(MG3_PACKET_TYPE_SECURITY, MG3PacketType::ANY_SUBTYPE,
                                                MG3PacketType::ANY_SUBSUBTYPE, 0, 0, 0),
                                  found),
              0u);
    auto* security = dynamic_cast<MG3SecurityPacket*>(found);
    ASSERT_NE(security, nullptr);
    ASSERT_NE(security->getLock(), nullptr);
    // The kind shows that the packet was parsed into its lock while it was being found, not just
    // handed over as bytes.
    EXPECT_EQ(security->getLock()->getType(), MG3_LOCK_TYPE_SCALE);

    auto out = memoryStream();
    LTIOStreamWriter<true> writer(*out);
    // The write comes after the packet was parsed, so this also checks that looking at a packet
    // does not change what is written.
    ASSERT_EQ(db.write(writer), 0u);
    EXPECT_EQ(streamContents(*out), file);
    // So does a copy of the database, whose packet is read again from its raw bytes.
    MG3PacketDB copy;
    // The copy is written without searching it first, so its packets go out straight after
    // copying.
    ASSERT_EQ(copy.copyDatabase(db), 0u);
    auto again = memoryStream();
    LTIOStreamWriter<true> againWriter(*again);
    ASSERT_EQ(copy.write(againWriter), 0u);
    EXPECT_EQ(streamContents(*again), file);
}

} // namespace MG3SecurityPacket_test
