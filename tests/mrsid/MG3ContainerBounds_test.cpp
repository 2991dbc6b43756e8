// Hostile MG3 containers end in bounded time: the packet limit of a scan, a file of zeros after
// its identifier, and very many images.

#include "MG3TestFiles.h"

#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_packetDB.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace DororoDire;
using namespace MG3Test;

namespace {

// The smallest header: type 0, package byte 0 (a one-byte length), length 0.
Bytes emptyPackets(std::size_t count) { return Bytes(count * 3, 0); }

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
        auto stream = memStream(emptyPackets(c.packets));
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
    auto first = memStream(emptyPackets(3));
    LTIOStreamReader<true> firstReader(*first);
    ASSERT_EQ(db.addProxiesByStream(nullptr, firstReader, -1), 0u);
    auto second = memStream(emptyPackets(3));
    LTIOStreamReader<true> secondReader(*second);
    EXPECT_EQ(db.addProxiesByStream(nullptr, secondReader, -1), 2005u);
    EXPECT_EQ(db.getNumObjects(), 5u);
}

TEST(MG3PacketLimit, AFileOfZerosAfterItsIdentifierIsRefusedQuickly)
{
    // One packet more than the default limit; the scan stops at the limit instead of keeping a
    // proxy for every three bytes.
    Bytes bytes = identifier();
    append(bytes, emptyPackets(static_cast<std::size_t>(DB::kDefaultMaxScannedPackets) + 1));
    auto stream = memStream(bytes);
    MG3FileSimpleContainer container(*stream, true);
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(container.initialize(), 2005u);
    EXPECT_LT(secondsSince(start), 30.0);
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
    auto stream = memStream(file(packets));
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
