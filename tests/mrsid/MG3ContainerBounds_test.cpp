// Hostile MG3 containers end in bounded work: the packet limit of a scan, a file of zeros after
// its identifier, and very many images.

#include "MG3TestFiles.h"
#include "TestSupport.h"

#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_packetDB.h"

#include <gtest/gtest.h>

namespace MG3ContainerBounds_test {

using namespace DororoDire;
using namespace MG3Test;

namespace {

// The smallest header: type 0, package byte 0 (a one-byte length), length 0.
Bytes emptyPackets(std::size_t count) { return Bytes(count * 3, 0); }

} // namespace

TEST(MG3PacketLimit, AScanAcceptsExactlyTheLimit)
{
    struct Case {
        unsigned long long limit;
        std::size_t packets;
        LT_STATUS status;
        unsigned int proxies;
    } const cases[] = {
        {4, 4, 0, 4},          // at the limit
        {4, 5, 2005, 4},       // one past it: refused, the first four stay
        {1, 3, 2005, 1},
        {0, 1, 2005, 0},
        {0, 0, 0, 0},          // nothing to refuse
    };
    for (Case const& c : cases) {
        auto stream = memoryStream(emptyPackets(c.packets));
        MG3PacketDB db;
        db.setMaxScannedPackets(c.limit);
        LTIOStreamReader<true> reader(*stream);
        EXPECT_EQ(db.addProxiesByStream(nullptr, reader, -1), c.status) << c.limit << " " << c.packets;
        EXPECT_EQ(db.getNumObjects(), c.proxies) << c.limit << " " << c.packets;
    }
}

TEST(MG3PacketLimit, TheLimitCountsEveryScanOfTheDatabase)
{
    MG3PacketDB db;
    db.setMaxScannedPackets(5);
    auto first = memoryStream(emptyPackets(3));
    LTIOStreamReader<true> firstReader(*first);
    ASSERT_EQ(db.addProxiesByStream(nullptr, firstReader, -1), 0u);
    auto second = memoryStream(emptyPackets(3));
    LTIOStreamReader<true> secondReader(*second);
    EXPECT_EQ(db.addProxiesByStream(nullptr, secondReader, -1), 2005u);
    EXPECT_EQ(db.getNumObjects(), 5u);
}

TEST(MG3PacketLimit, AFileOfZerosAfterItsIdentifierIsRefusedInOnePass)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // One packet more than the default limit; the scan stops at the limit instead of keeping a
    // proxy for every three bytes.
    Bytes bytes = identifier();
    append(bytes, emptyPackets(static_cast<std::size_t>(DB::kDefaultMaxScannedPackets) + 1));
    // The scan reads each header once, in a few calls, and seeks over its data: a scan that reads
    // anything twice, or goes back, shows at the stream.
    auto inner = memoryStream(bytes);
    MrSidTest::WrappedStream stream(*inner);
    MG3FileSimpleContainer container(stream, true);
    EXPECT_EQ(container.initialize(), 2005u);
    unsigned long long const packets = DB::kDefaultMaxScannedPackets + 1;
    EXPECT_LE(stream.bytesRead, bytes.size());
    EXPECT_LE(stream.reads + stream.seeks, 8 * packets) << stream.reads << " reads, " << stream.seeks << " seeks";
}

TEST(MG3PacketLimit, ManyImagesAreListedInFileOrderOnce)
{
    // Every image number twice, the second time as an MG2 packet that must not change its type.
    unsigned const images = 5000;
    std::vector<Packet> packets;
    for (unsigned i = 0; i < images; ++i)
        packets.push_back(header(images - i));
    for (unsigned i = 0; i < images; ++i)
        packets.push_back(mg2(i + 1, {}));
    auto stream = memoryStream(file(packets));
    MG3FileSimpleContainer container(*stream, true);
    ASSERT_EQ(container.initialize(), 0u);
    ASSERT_EQ(container.getImageList().size(), images);
    EXPECT_EQ(container.getImageList().front(), MG3ImageDesc(images, MG3_IMAGE_TYPE_MG3));
    EXPECT_EQ(container.getImageList().back(), MG3ImageDesc(1, MG3_IMAGE_TYPE_MG3));
    EXPECT_FALSE(container.hasMG2Data());
    MG3ImageDesc desc;
    EXPECT_EQ(container.getImageDesc(777, desc), 0u);
    EXPECT_EQ(desc, MG3ImageDesc(777, MG3_IMAGE_TYPE_MG3));
    EXPECT_EQ(container.getImageDesc(images + 1, desc), 2009u);
}

// Lookups by kind and image number go through an index; they must find what a walk of every
// proxy finds, in the same order, also for proxies whose image number is the wildcard and after
// proxies are added or removed.
TEST(MG3PacketLookup, IndexedLookupsFindWhatAWalkFinds)
{
    unsigned const any = MG3PacketType::ANY_IMAGE_NUMBER;
    std::vector<Packet> packets = {Packet{0, {1}, 0, 0, 1}, Packet{0, {2}, 0, 0, 2}, Packet{0, {3}, 1, 0, 2},
                                   Packet{0, {4}, 0, 0, 3}, Packet{0, {5}, 0, 0, any}, Packet{0, {6}, 2, 0, 0}};
    auto stream = memoryStream(file(packets));
    MG3PacketDB db;
    LTIOStreamReader<true> reader(*stream);
    ASSERT_EQ(db.loadImage(reader), 0u);
    auto key = [](unsigned image, unsigned sub = MG3PacketType::ANY_SUBTYPE) {
        return MG3PacketType(MG3_PACKET_TYPE_INVALID, sub, MG3PacketType::ANY_SUBSUBTYPE, image,
                             MG3PacketType::ANY_MAJOR_VERSION, MG3PacketType::ANY_MINOR_VERSION);
    };
    auto agree = [&](MG3PacketType const& search) -> ::testing::AssertionResult {
        std::vector<MG3Packet*> got;
        if (LT_STATUS s = db.findMultiplePackets(search, got))
            return ::testing::AssertionFailure() << "status " << s;
        std::vector<DBObjectProxy*> walk;
        db.findAllProxies(search, walk);
        if (got.size() != walk.size())
            return ::testing::AssertionFailure() << got.size() << " found, " << walk.size() << " walked";
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != walk[i]->getObject())
                return ::testing::AssertionFailure() << "match " << i << " differs";
        MG3Packet* single = nullptr;
        db.findSinglePacket(search, single);
        if ((single != nullptr) != (walk.size() == 1))
            return ::testing::AssertionFailure() << "single match " << (single != nullptr);
        return ::testing::AssertionSuccess() << walk.size();
    };
    for (unsigned image : {0u, 1u, 2u, 3u, 4u, any})
        for (unsigned sub : {0u, 1u, MG3PacketType::ANY_SUBTYPE})
            EXPECT_TRUE(agree(key(image, sub))) << image << " " << sub;
    // Every image's search also meets the wildcard proxy: image 1 has two matches, no single one.
    std::vector<MG3Packet*> one;
    ASSERT_EQ(db.findMultiplePackets(key(1), one), 0u);
    EXPECT_EQ(one.size(), 2u);

    auto* added = new MG3UnknownPacket(MG3PacketType(MG3_PACKET_TYPE_INVALID, 0, 0, 4, 0, 0));
    DBObjectProxy* proxy = db.addProxyByObject(nullptr, added);
    ASSERT_NE(proxy, nullptr);
    std::vector<MG3Packet*> four;
    ASSERT_EQ(db.findMultiplePackets(key(4), four), 0u);
    ASSERT_EQ(four.size(), 2u);
    EXPECT_EQ(four[1], added);
    ASSERT_TRUE(db.removeProxy(proxy));
    delete proxy;
    EXPECT_TRUE(agree(key(4)));
}

// Without wildcard proxies the index alone answers, and still in file order.
TEST(MG3PacketLookup, IndexedLookupsKeepFileOrder)
{
    std::vector<Packet> packets;
    for (unsigned i = 0; i < 300; ++i)
        packets.push_back(Packet{0, {static_cast<unsigned char>(i)}, i % 3, 0, i % 7});
    auto stream = memoryStream(file(packets));
    MG3PacketDB db;
    LTIOStreamReader<true> reader(*stream);
    ASSERT_EQ(db.loadImage(reader), 0u);
    for (unsigned image = 0; image < 8; ++image) {
        MG3PacketType const search(MG3_PACKET_TYPE_INVALID, 1, 0, image, 0, 0);
        std::vector<MG3Packet*> got;
        ASSERT_EQ(db.findMultiplePackets(search, got), 0u);
        std::vector<DBObjectProxy*> walk;
        db.findAllProxies(search, walk);
        ASSERT_EQ(got.size(), walk.size()) << image;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], walk[i]->getObject());
    }
}

} // namespace MG3ContainerBounds_test
