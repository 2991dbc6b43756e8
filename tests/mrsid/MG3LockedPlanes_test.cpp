// Locked planesets read through the plane store: a file with a Security packet and a Planeset
// packet whose planes were enciphered through the lock, read back through a store client that
// holds the packet's lock.

#include "LockTestSupport.h"
#include "MG3LockRecords.h"
#include "MG3PlanesetWriter.h"
#include "MG3TestStreams.h"

#include "mrsid/mg3_lock.h"
#include "mrsid/mg3_packetDB.h"
#include "mrsid/mg3_planeReader.h"
#include "mrsid/mg3_planeStore.h"
#include "mrsid/mg3_planesetPacket.h"
#include "mrsid/mg3_securityPacket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace MG3LockedPlanes_test {

using namespace DororoDire;
using namespace LockTest;
using MrSidTest::PlanesetLayout;
using MrSidTest::PlanesetWriter;
using MrSidTest::StoredPlane;

namespace {

// The one image number used in the image info, in both packets and in the lookups. They have to
// agree, or findSinglePacket looks for a packet the file does not hold.
unsigned const kImage = 1;

// Only the key id width varies between the cases. The planeset writer and the plane reader both
// take it from this info, so the ids are read at the width they were written with.
MG3ImageInfo lockedInfo(unsigned keyIdWidth)
{
    // 128 x 96, two levels, subblocks of 16, two bands of 4 planes.
    return MG3ImageInfo(kImage, 128, 96, 2, 2, 4, 16, static_cast<MG3DataType>(5), 0, 255,
                        static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY,
                        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                        MG3_BOUNDARY_CONDITION_DEFAULT, true, static_cast<unsigned char>(keyIdWidth), false,
                        MG3_PLANESET_ORDER_PIPE, MG3_PLANESET_STYLE_DATA_FIRST);
}

// The plain bytes of one plane follow from its position alone, so readAll can compute them again
// instead of keeping a copy. The length runs from 5 to 27 bytes, so no plane is empty. For u=1,
// b=2, band=1, p=3 the sum is 17, giving 5 + 17 = 22 bytes, the first of them 37 + 22 + 5 + 9 =
// 73.
Bytes plainPlane(unsigned u, unsigned b, unsigned band, unsigned p)
{
    Bytes bytes(5 + (u * 7 + b * 3 + band + p) % 23);
    // The values count up by one along the plane and wrap at 256, so a shifted or cut plane also
    // fails the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(u * 37 + b * 11 + band * 5 + p * 3 + i);
    return bytes;
}

// Every plane of the image, enciphered through the locking lock as an encoder does.
PlanesetWriter lockedPlaneset(MG3ImageInfo const& info, LTLock& lock)
{
    PlanesetLayout layout;
    layout.keyIdWidth = info.getKeyIdWidth();
    PlanesetWriter writer(info, layout);
    for (unsigned u = 0; u < info.getNumSubbands(); ++u) {
        for (unsigned b = 0; b < info.getNumSubblocks(u); ++b) {
            for (unsigned band = 0; band < info.getNumBands(); ++band) {
                for (unsigned p = 0; p < info.getNumPlanes(); ++p) {
                    StoredPlane stored;
                    stored.bytes = plainPlane(u, b, band, p);
                    MG3PlaneData data;
                    // This points into stored.bytes, so what the lock does to the data in place is
                    // what setPlane stores. The size is not read back: a plane keeps its length
                    // when it is enciphered.
                    data.data = stored.bytes.data();
                    data.size = static_cast<unsigned>(stored.bytes.size());
                    EXPECT_EQ(LTLock::MyLock(&lock, MG3PlaneDesc(static_cast<unsigned char>(u), b,
                                                                 static_cast<unsigned short>(band),
                                                                 static_cast<unsigned char>(p)),
                                             data),
                              0u);
                    // The key id stored beside the plane is the one found in data after the lock
                    // has run, so this must follow MyLock.
                    stored.keyId = data.keyId;
                    writer.setPlane(u, b, band, p, stored);
                }
            }
        }
    }
    return writer;
}

// The file: identifier, the Security packet, the Planeset packet.
struct LockedFile {
    // Declared before db, so it is destroyed after the database that was loaded from it.
    std::unique_ptr<LTIODynamicMemStream> stream;
    MG3PacketDB db;
    // Found in db and not deleted here. Both pointers stay null if the lookup fails or the packet
    // has another class, which the test checks before it uses them.
    MG3SecurityPacket* security = nullptr;
    MG3PlanesetPacket* planeset = nullptr;
    Bytes bytes;

    // Builds the file in memory, then loads it again to find the two packets. The checks are
    // EXPECT because gtest's ASSERT macros cannot be used in a constructor.
    LockedFile(Bytes const& securityData, unsigned char securityMajor, PlanesetWriter const& writer)
    {
        // A database of its own frames the Security packet: the write calls the delegate for the
        // data and puts the identifier and the packet header around it. The planeset packet comes
        // from its writer already framed and is simply appended.
        MG3PacketDB framing;
        framing.addProxyByIndirectStream(nullptr, MG3PacketType(MG3_PACKET_TYPE_SECURITY, 0, 0, kImage, securityMajor, 0),
                                         new Delegate(securityData));
        auto framed = memoryStream();
        LTIOStreamWriter<true> writer_(*framed);
        EXPECT_EQ(framing.write(writer_), 0u);
        bytes = streamContents(*framed);
        Bytes const planesetPacket = writer.packet(kImage);
        bytes.insert(bytes.end(), planesetPacket.begin(), planesetPacket.end());

        stream = MrSidTest::memoryStream(bytes);
        LTIOStreamReader<true> reader(*stream);
        EXPECT_EQ(db.loadImage(reader), 0u);
        // The lookups leave subtypes and versions open, so the packet is found whatever
        // securityMajor was given.
        MG3Packet* found = nullptr;
        EXPECT_EQ(db.findSinglePacket(MG3PacketType(MG3_PACKET_TYPE_SECURITY, MG3PacketType::ANY_SUBTYPE,
                                                    MG3PacketType::ANY_SUBSUBTYPE, kImage,
                                                    MG3PacketType::ANY_MAJOR_VERSION, MG3PacketType::ANY_MINOR_VERSION),
                                      found),
                  0u);
        security = dynamic_cast<MG3SecurityPacket*>(found);
        found = nullptr;
        EXPECT_EQ(db.findSinglePacket(MG3PacketType(MG3_PACKET_TYPE_PLANESET, MG3PacketType::ANY_SUBTYPE,
                                                    MG3PacketType::ANY_SUBSUBTYPE, kImage,
                                                    MG3PacketType::ANY_MAJOR_VERSION, MG3PacketType::ANY_MINOR_VERSION),
                                      found),
                  0u);
        planeset = dynamic_cast<MG3PlanesetPacket*>(found);
    }

    // Gives a new reader over its own copy of the whole file, so the two readers in readAll do not
    // share a stream position. The planeset pointer must not be null. The stream is filled and
    // closed here; readAll has the client open it before reading.
    MG3FilePlaneReader* reader(MG3ImageInfo const& info) const
    {
        auto* own = new LTIODynamicMemStream();
        own->initialize(4096, 1.6f);
        own->open();
        own->write(bytes.data(), static_cast<unsigned>(bytes.size()));
        own->close();
        return MG3FilePlaneReader::create(info, *planeset, own, true, false, info.getKeyIdWidth(), false);
    }

    // Keeps its own copy of the packet data and writes it in one call. A short write becomes
    // status 2002.
    class Delegate : public DBIndirectStreamDelegate {
    public:
        explicit Delegate(Bytes bytes) : mBytes(std::move(bytes)) {}
        LT_STATUS invoke(LTIOStreamInf& s) override
        {
            return s.write(mBytes.data(), static_cast<unsigned>(mBytes.size())) == mBytes.size() ? 0 : 2002;
        }

    private:
        Bytes mBytes;
    };
};

// Room for 32 planes a band, however many the image has, so plane p of a band lies at band * 32 +
// p: with two bands there are 64 entries, and plane 2 of band 1 is entry 34. The destructor clears
// the planes on the early return from readAll too.
struct PlaneArray {
    explicit PlaneArray(unsigned bands) : planes(static_cast<size_t>(bands) * 32) {}
    ~PlaneArray() { clearPlanes(planes.data(), planes.size()); }
    std::vector<MG3PlaneData> planes;
};

// Reads every subblock through a client holding the lock; the first failing status, and whether
// every plane came back as plainPlane.
LT_STATUS readAll(MG3ImageInfo const& info, LockedFile const& file, LTLock* lock, bool unlock, bool& allPlain)
{
    // Cleared only by a mismatch, so after a failing status it may still be true. It means
    // something only together with status 0.
    allPlain = true;
    MG3FilePlaneStore store(info, MG3_MEMORY_MODEL_FULL);
    {
        // This reader only serves to initialize the store and goes at the end of the block. The
        // client below gets a second one to read the planes with.
        std::unique_ptr<MG3FilePlaneReader> lengths(file.reader(info));
        EXPECT_EQ(store.initialize(*lengths), 0u);
    }
    MG3FilePlaneStoreClient client(store, file.reader(info), lock);
    EXPECT_EQ(client.openStream(), 0u);
    for (unsigned u = 0; u < info.getNumSubbands(); ++u) {
        for (unsigned b = 0; b < info.getNumSubblocks(u); ++b) {
            PlaneArray got(info.getNumBands());
            LT_STATUS const status = client.getSubblockData(static_cast<unsigned char>(u), b, got.planes.data(), unlock);
            if (status != 0)
                return status;
            for (unsigned band = 0; band < info.getNumBands(); ++band) {
                for (unsigned p = 0; p < info.getNumPlanes(); ++p) {
                    MG3PlaneData const& plane = got.planes[band * 32 + p];
                    // Compares length and content together, so a plane of the wrong size counts as
                    // a mismatch.
                    if (Bytes(plane.data, plane.data + plane.size) != plainPlane(u, b, band, p))
                        allPlain = false;
                }
            }
        }
    }
    return 0;
}

} // namespace

// Each case enciphers a whole image under one kind of lock, then reads the same file five ways:
// without a password, without the lock, with the lock but no unlocking, with a wrong password and
// with the right one.
TEST(MG3LockedPlanes, LockedPlanesetsReadBackThroughTheLock)
{
    struct Case {
        char const* what;
        MG3LockType kind;
        unsigned keyIdWidth;
        // The highest key number, counted from zero: 2 gives the three keys 0, 1 and 2. The image
        // lock does not use it.
        unsigned char lastKey;
    };
    for (Case const& c : {Case{"image lock", MG3_LOCK_TYPE_IMAGE, 0, 0}, Case{"scale lock", MG3_LOCK_TYPE_SCALE, 0, 1},
                          Case{"scene lock, 3 keys, 1-byte ids", MG3_LOCK_TYPE_SCENE, 1, 2},
                          Case{"scene lock, 256 keys, 2-byte ids", MG3_LOCK_TYPE_SCENE, 2, 255},
                          Case{"scene lock, 3 keys, 4-byte ids", MG3_LOCK_TYPE_SCENE, 4, 2}}) {
        SCOPED_TRACE(c.what);
        MG3ImageInfo const info = lockedInfo(c.keyIdWidth);
        // The writer's side: a packet with a lock readied under the password.
        MG3SecurityPacket writing(MG3PacketType(MG3_PACKET_TYPE_SECURITY, 0, 0, kImage, 0, 0));
        LTLock* lock = nullptr;
        switch (c.kind) {
        case MG3_LOCK_TYPE_IMAGE:
            lock = new LTLockImage;
            break;
        case MG3_LOCK_TYPE_SCALE:
            lock = new LTLockScale(c.lastKey, 2);
            break;
        default:
            lock = new LTLockScene(c.lastKey, 2, LTLockScene::Rect(8, 8, 71, 47), info);
            break;
        }
        // Chosen before setLock, which readies the lock with the password from the registered
        // delegate.
        lock->setKeyProviderType(KeyProvider::LOCK_TYPE_PASSWORD);
        {
            // The provider lives only for this block. The first read further down expects 2011 for
            // want of a password, so none may be left registered by then.
            MrSIDSimplePasswordDelegate delegate("planes");
            delegate.registerProvider();
            ASSERT_TRUE(writing.setLock(lock));
        }
        // Comes after setLock, since the planes are enciphered with the lock that call readied. No
        // password is needed any more at this point.
        PlanesetWriter const writer = lockedPlaneset(info, *lock);
        Bytes securityData;
        {
            auto stream = memoryStream();
            LTIOStreamWriter<true> w(*stream);
            ASSERT_EQ(MG3SecurityPacketWriter(writing).write(w), 0u);
            securityData = streamContents(*stream);
        }

        LockedFile const file(securityData, 0, writer);
        ASSERT_NE(file.security, nullptr);
        ASSERT_NE(file.planeset, nullptr);
        // A lock rebuilt from the stored packet, not the object that did the enciphering, so the
        // Security packet's data has to carry what reading needs.
        LTLock* const reading = file.security->getLock();
        ASSERT_NE(reading, nullptr);
        bool allPlain = false;
        // Without a password nothing is deciphered; without the lock a locked image gives 2011.
        EXPECT_EQ(readAll(info, file, reading, true, allPlain), 2011u);
        EXPECT_EQ(readAll(info, file, nullptr, true, allPlain), 2011u);
        // With unlock false the read succeeds and hands out the planes still enciphered, hence the
        // mismatch expected next.
        EXPECT_EQ(readAll(info, file, reading, false, allPlain), 0u);
        EXPECT_FALSE(allPlain);
        {
            CountingDelegate wrong("not it");
            wrong.registerProvider();
            EXPECT_EQ(readAll(info, file, reading, true, allPlain), 2011u);
            EXPECT_EQ(wrong.incorrect, 1); // the first locked plane ends the read
        }
        // Works on the same lock object that has just refused a wrong password, so a failed try
        // must not spoil a later one.
        MrSIDSimplePasswordDelegate right("planes");
        right.registerProvider();
        ASSERT_EQ(readAll(info, file, reading, true, allPlain), 0u);
        EXPECT_TRUE(allPlain);
    }
}

} // namespace MG3LockedPlanes_test
