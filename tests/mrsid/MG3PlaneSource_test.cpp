// MG3 plane sources over whole files: the Planeset and Security packets found through the
// container, the memory model chosen by the environment, the estimate and the layout, and store
// clients that each read through a stream of their own.

#include "MG3PlaneFixtures.h"
#include "MG3PlanesetWriter.h"
#include "MG3TestStreams.h"
#include "SplitMix64.h"

#include "mrsid/lt_encryption.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_headerPacket.h"
#include "mrsid/mg3_imageSource.h"
#include "mrsid/mg3_packetDB.h"
#include "mrsid/mg3_planeSource.h"
#include "mrsid/mg3_securityPacket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace MG3PlaneSource_test {

using namespace DororoDire;
using MrSidTest::Bytes;
using MrSidTest::PlaneArray;
using MrSidTest::PlanesetLayout;
using MrSidTest::PlanesetWriter;

namespace {

using MrSidTest::BytesDelegate;

// An image lock with one old-format key record, as the library writes it.
Bytes imageLockData()
{
    Bytes data{1, 1, 1};
    Bytes const key(20, 7);
    data.push_back(0);
    data.push_back(20);
    data.insert(data.end(), {0, 0, 1});
    unsigned char digest[20];
    Encryption::sha(key.data(), key.size(), digest);
    data.insert(data.end(), digest, digest + 20);
    data.push_back(0);
    return data;
}

// Identifier, Header packet, an optional Security packet and the Planeset packet (when given) of
// image `image`.
Bytes sidFile(MG3ImageInfo const& info, unsigned image, PlanesetWriter const* planeset, Bytes const* security = nullptr)
{
    MG3PacketDB db;
    auto* header = new MG3HeaderPacket(MG3PacketType(MG3_PACKET_TYPE_HEADER, 0, 0, image, 0, 0));
    header->setImageInfo(new MG3ImageInfo(info), true);
    if (info.isLocked())
        header->setLock(info.getKeyIdWidth());
    db.addProxyByObject(nullptr, header);
    if (security != nullptr)
        db.addProxyByIndirectStream(nullptr, MG3PacketType(MG3_PACKET_TYPE_SECURITY, 0, 0, image, 0, 0),
                                    new BytesDelegate(*security));
    auto stream = MrSidTest::memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    EXPECT_EQ(db.write(writer), LT_STS_Success);
    Bytes bytes = MrSidTest::streamContents(*stream);
    if (planeset != nullptr) {
        Bytes const packet = planeset->packet(image);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    return bytes;
}

// A file opened as the single-image reader opens it: container, image source, plane source.
struct OpenFile {
    std::unique_ptr<LTIODynamicMemStream> stream;
    std::unique_ptr<MG3FileSimpleContainer> container;
    std::unique_ptr<MG3FileSimpleImageSource> imageSource;
    std::unique_ptr<MG3FileSimplePlaneSource> planeSource;

    LT_STATUS open(Bytes const& bytes, unsigned image, MG3MemoryModel model, bool keepOpen = false)
    {
        stream = MrSidTest::memoryStream(bytes);
        stream->close();
        container = std::make_unique<MG3FileSimpleContainer>(*stream, keepOpen);
        LT_STATUS status = container->initialize();
        if (status != LT_STS_Success)
            return status;
        imageSource = std::make_unique<MG3FileSimpleImageSource>(*container, image);
        if ((status = imageSource->initialize()) != LT_STS_Success)
            return status;
        planeSource = std::make_unique<MG3FileSimplePlaneSource>(*imageSource, model);
        return planeSource->initialize();
    }
};

// The environment variable set for one scope, and put back after it.
class ScopedMemoryModel {
public:
    explicit ScopedMemoryModel(char const* value)
    {
        char const* old = std::getenv(kName);
        mHad = old != nullptr;
        if (mHad)
            mOld = old;
        if (value != nullptr)
            setenv(kName, value, 1);
        else
            unsetenv(kName);
    }
    ~ScopedMemoryModel()
    {
        if (mHad)
            setenv(kName, mOld.c_str(), 1);
        else
            unsetenv(kName);
    }

private:
    static constexpr char const* kName = "LT_MG3_MEMORY_MODEL";
    bool mHad = false;
    std::string mOld;
};

} // namespace

// Two clients of one source read every subblock, each through its own stream.
TEST(MG3PlaneSource, ClientsReadEverySubblock)
{
    ScopedMemoryModel const unset(nullptr);
    VellTest::SplitMix64 rng(122);
    struct Case {
        char const* what;
        MG3PlanesetStyle style;
        MG3PlanesetOrder order;
        bool longCodes;
        MG3MemoryModel model;
        unsigned image;
        bool keepOpen;
    } const cases[] = {
        {"data first, pipe, partial", MG3_PLANESET_STYLE_DATA_FIRST, MG3_PLANESET_ORDER_PIPE, true,
         MG3_MEMORY_MODEL_PARTIAL, 0, false},
        {"data first, short codes, default", MG3_PLANESET_STYLE_DATA_FIRST, MG3_PLANESET_ORDER_PIPE, false,
         MG3_MEMORY_MODEL_DEFAULT, 3, true},
        {"interleaved, subband order, full", MG3_PLANESET_STYLE_INTERLEAVED, MG3_PLANESET_ORDER_SUBBAND, true,
         MG3_MEMORY_MODEL_FULL, 1, false},
        {"raster blocks, short codes", MG3_PLANESET_STYLE_RASTER_BLOCKS, MG3_PLANESET_ORDER_PIPE, false,
         MG3_MEMORY_MODEL_PARTIAL, 2, true},
    };
    for (Case const& c : cases) {
        PlanesetLayout layout;
        layout.style = c.style;
        layout.order = c.order;
        layout.longCodes = c.longCodes;
        layout.optimizable = true;
        auto const info = MrSidTest::makeInfo(77, 50, 2, 8, 2, 6, layout);
        PlanesetWriter writer(*info, layout);
        MrSidTest::fillPlanes(writer, *info, rng, 0);
        OpenFile file;
        ASSERT_EQ(file.open(sidFile(*info, c.image, &writer), c.image, c.model, c.keepOpen), LT_STS_Success) << c.what;
        MG3FileSimplePlaneSource& source = *file.planeSource;
        ASSERT_NE(source.getPlanesetPacket(), nullptr);
        EXPECT_EQ(source.getSecurityPacket(), nullptr);
        EXPECT_EQ(source.getImageInfo()->getPlanesetStyle(), c.style) << c.what;
        EXPECT_EQ(source.getImageInfo()->getPlanesetOrder(), c.order) << c.what;
        EXPECT_EQ(source.getPlaneStore(), source.getFilePlaneStore());

        std::unique_ptr<MG3PlaneStoreClient> first(source.createPlaneStoreClient());
        std::unique_ptr<MG3PlaneStoreClient> second(source.createPlaneStoreClient());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->getLock(), nullptr);
        auto& a = static_cast<MG3FilePlaneStoreClient&>(*first);
        auto& b = static_cast<MG3FilePlaneStoreClient&>(*second);
        EXPECT_NE(a.getReader().getStream(), b.getReader().getStream());
        ASSERT_EQ(a.openStream(), LT_STS_Success);
        ASSERT_EQ(b.openStream(), LT_STS_Success);
        for (auto const& [u, sb] : writer.subblockOrder()) {
            // The two clients interleave their reads.
            for (MG3PlaneStoreClient* client : {first.get(), second.get()}) {
                PlaneArray planes(info->getNumBands());
                ASSERT_EQ(client->getSubblockData(static_cast<unsigned char>(u), sb, planes.planes.data(), true),
                          LT_STS_Success)
                    << c.what;
                ASSERT_TRUE(MrSidTest::samePlanes(writer, *info, u, sb, planes)) << c.what;
            }
        }
        EXPECT_EQ(a.closeStream(), LT_STS_Success);
        EXPECT_EQ(b.closeStream(), LT_STS_Success);
    }
}

// "LT_MG3_MEMORY_MODEL" by prefix, and the partial table only where rows can be walked.
TEST(MG3PlaneSource, MemoryModel)
{
    MG3MemoryModel const full = MG3_MEMORY_MODEL_FULL;
    MG3MemoryModel const partial = MG3_MEMORY_MODEL_PARTIAL;
    MG3PlanesetStyle const dataFirst = MG3_PLANESET_STYLE_DATA_FIRST;
    MG3PlanesetOrder const pipe = MG3_PLANESET_ORDER_PIPE;
    struct Case {
        char const* value;
        MG3MemoryModel start;
        MG3PlanesetStyle style;
        MG3PlanesetOrder order;
        MG3MemoryModel chosen;
    } const cases[] = {
        {"partial", full, dataFirst, pipe, partial},
        {"partia", full, dataFirst, pipe, partial},
        {"partial table please", full, dataFirst, pipe, partial},
        {"parti", full, dataFirst, pipe, full},
        {"fullest", partial, dataFirst, pipe, full},
        {"Full", partial, dataFirst, pipe, partial},
        {"defaults", partial, dataFirst, pipe, full},
        {"", partial, dataFirst, pipe, partial},
        {nullptr, MG3_MEMORY_MODEL_DEFAULT, dataFirst, pipe, full},
        // The partial table falls back to the full one where rows cannot be walked.
        {"partial", full, MG3_PLANESET_STYLE_INTERLEAVED, pipe, full},
        {"partial", full, MG3_PLANESET_STYLE_RASTER_BLOCKS, pipe, full},
        {nullptr, partial, dataFirst, MG3_PLANESET_ORDER_SUBBAND, full},
    };
    for (Case const& c : cases) {
        ScopedMemoryModel const env(c.value);
        PlanesetLayout layout;
        layout.style = c.style;
        layout.order = c.order;
        auto const info = MrSidTest::makeInfo(64, 64, 1, 32, 1, 4, layout);
        PlanesetWriter const writer(*info, layout);
        OpenFile file;
        ASSERT_EQ(file.open(sidFile(*info, 1, &writer), 1, c.start), LT_STS_Success);
        EXPECT_EQ(file.planeSource->getMemoryModel(), c.chosen)
            << (c.value != nullptr ? c.value : "(unset)") << ", style " << c.style << ", order " << c.order;
        EXPECT_EQ(file.planeSource->getFilePlaneStore()->getMemoryModel(), c.chosen);
    }
}

// The default model keeps the full table up to an estimate of 0xFFFFFFF bytes.
TEST(MG3PlaneSource, EstimateBoundary)
{
    ScopedMemoryModel const env("default");
    PlanesetLayout layout;
    // 64 x 64, one level, 32 x 32 subblocks: five subblocks of one band and one plane.
    auto const info = MrSidTest::makeInfo(64, 64, 1, 32, 1, 1, layout);
    auto estimate = [&info](unsigned long long value) {
        MG3PlanesetPacket packet(MG3PacketType(MG3_PACKET_TYPE_PLANESET, 0, 0, 1, 0, 1));
        packet.setPlanesetValue(value);
        return MG3FileSimplePlaneSource::getMemoryUsageForFullTable(*info, packet);
    };
    // The value's share is truncated after the multiplication by the double 3.4 in extended
    // precision: 10 x 3.4 is a hair below 34.
    EXPECT_EQ(estimate(0), 11814 + 40);
    EXPECT_EQ(estimate(5), 11814 + 40 + 16);
    EXPECT_EQ(estimate(10), 11814 + 40 + 33);
    EXPECT_EQ(estimate(~0ull), 9200000000000000000LL + 11814);

    // The smallest value whose estimate passes the limit.
    unsigned long long low = 0;
    unsigned long long high = 1ull << 32;
    while (low + 1 < high) {
        unsigned long long const mid = (low + high) / 2;
        (estimate(mid) > 0xFFFFFFF ? high : low) = mid;
    }
    ASSERT_LE(estimate(low), 0xFFFFFFF);
    ASSERT_GT(estimate(high), 0xFFFFFFF);
    for (auto const& [value, model] : {std::pair<unsigned long long, MG3MemoryModel>{low, MG3_MEMORY_MODEL_FULL},
                                       {high, MG3_MEMORY_MODEL_PARTIAL}}) {
        PlanesetLayout valued = layout;
        valued.planesetValue = value;
        PlanesetWriter const writer(*info, valued);
        OpenFile file;
        ASSERT_EQ(file.open(sidFile(*info, 1, &writer), 1, MG3_MEMORY_MODEL_DEFAULT), LT_STS_Success);
        EXPECT_EQ(file.planeSource->getMemoryModel(), model) << "estimate " << estimate(value);
        long long bytes = 0;
        EXPECT_EQ(MG3FileSimplePlaneSource::getMemoryUsageForFullTable(*file.container, 1, bytes), LT_STS_Success);
        EXPECT_EQ(bytes, estimate(value));
        EXPECT_EQ(MG3FileSimplePlaneSource::getMemoryUsageForFullTable(*file.container, 2, bytes),
                  LT_STS_MG3_MissingObject);
    }
}

TEST(MG3PlaneSource, PacketsAndLocks)
{
    ScopedMemoryModel const unset(nullptr);
    PlanesetLayout layout;
    layout.keyIdWidth = 1;
    auto info = MrSidTest::makeInfo(64, 64, 1, 32, 1, 4, layout);
    PlanesetWriter writer(*info, layout);
    VellTest::SplitMix64 rng(9);
    MrSidTest::fillPlanes(writer, *info, rng, 1);

    // No Planeset packet for the image.
    {
        OpenFile file;
        EXPECT_EQ(file.open(sidFile(*info, 1, nullptr), 1, MG3_MEMORY_MODEL_FULL), LT_STS_MG3_MissingObject);
    }
    // A Planeset packet of minor version 2.
    {
        Bytes bytes = sidFile(*info, 1, &writer);
        Bytes const packet = writer.packet(1);
        std::size_t const at = bytes.size() - packet.size();
        ASSERT_EQ(bytes[at], 0x44);
        bytes[at + 7] = 2;
        OpenFile file;
        EXPECT_EQ(file.open(bytes, 1, MG3_MEMORY_MODEL_FULL), LT_STS_MG3_NotMG3);
    }
    // A locked image with its lock: clients carry the lock; without a password nothing is
    // deciphered.
    info->setLocked(true);
    Bytes const lock = imageLockData();
    OpenFile file;
    ASSERT_EQ(file.open(sidFile(*info, 1, &writer, &lock), 1, MG3_MEMORY_MODEL_FULL), LT_STS_Success);
    ASSERT_NE(file.planeSource->getSecurityPacket(), nullptr);
    std::unique_ptr<MG3PlaneStoreClient> client(file.planeSource->createPlaneStoreClient());
    ASSERT_NE(client, nullptr);
    EXPECT_NE(client->getLock(), nullptr);
    ASSERT_EQ(static_cast<MG3FilePlaneStoreClient&>(*client).openStream(), LT_STS_Success);
    bool sawLocked = false;
    for (auto const& [u, sb] : writer.subblockOrder()) {
        PlaneArray planes(1);
        LT_STATUS const unlocked =
            client->getSubblockData(static_cast<unsigned char>(u), sb, planes.planes.data(), true);
        bool any = false;
        for (unsigned p = 0; p < 4; ++p) {
            auto const* stored = writer.getPlane(u, sb, 0, p);
            any = any || (stored != nullptr && !stored->bytes.empty());
        }
        EXPECT_EQ(unlocked, any ? LT_STS_MG3_NoContentKey : LT_STS_Success);
        sawLocked = sawLocked || any;
        ASSERT_EQ(client->getSubblockData(static_cast<unsigned char>(u), sb, planes.planes.data(), false),
                  LT_STS_Success);
        EXPECT_TRUE(MrSidTest::samePlanes(writer, *info, u, sb, planes));
    }
    EXPECT_TRUE(sawLocked);
}

} // namespace MG3PlaneSource_test
