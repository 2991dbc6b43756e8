// The MG3 container: image lists from packet headers alone, the keep-open rule of the file
// container, embedded generation-2 images as sub-streams, and lookups from several threads.

#include "MG3TestFiles.h"
#include "MrSidTestSupport.h"

#include "mrsid/lt_ioFileStream.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_metadataReader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace MG3Container_test {

using namespace DororoDire;
using namespace MG3Test;

namespace {

// Builds a repeatable pattern, so a test can regenerate the expected bytes from size and seed
// instead of keeping them. The seed shifts the start: seed 1 begins 2, 18, 34, while seed 2 begins
// with 4.
Bytes filler(size_t size, unsigned seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>((i * 131 + seed * 17) >> 3);
    return b;
}

// A file stream over the path, closed.
std::unique_ptr<LTIOFileStream> fileStream(std::string const& path)
{
    auto stream = std::make_unique<LTIOFileStream>();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(stream->initialize(path.c_str(), "rb"), 0u);
    return stream;
}

// Reads on from the stream's current position until a read yields nothing. The 333-byte buffer
// splits larger content unevenly: 1000 bytes arrive as three full reads and one of a single byte.
Bytes readAll(LTIOStreamInf& stream)
{
    Bytes out;
    unsigned char buffer[333];
    unsigned n;
    while ((n = stream.read(buffer, sizeof buffer)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

} // namespace

TEST(MG3Container, ImageListsFromTheFirstPacketOfEachImage)
{
    struct Case {
        char const* what;
        std::vector<Packet> packets;
        std::vector<MG3ImageDesc> images;
    };
    // An image enters the list at its first header or embedded-image packet, and that packet fixes
    // its type. In the mixed mosaic the metadata adds no entry, mg2(9) gives image 9 its type,
    // header(3) adds image 3, and the later header(9) changes nothing.
    Case const cases[] = {
        {"two wavelet images", {header(1), planeset(1), header(2)},
         {{1, MG3_IMAGE_TYPE_MG3}, {2, MG3_IMAGE_TYPE_MG3}}},
        {"embedded image first decides", {mg2(0, {1, 2}), header(0)}, {{0, MG3_IMAGE_TYPE_MG2}}},
        {"header first decides", {header(4), mg2(4, {1})}, {{4, MG3_IMAGE_TYPE_MG3}}},
        {"mixed mosaic in file order", {metadata(1, 0, 9, {7}), mg2(9, {}), header(3), header(9)},
         {{9, MG3_IMAGE_TYPE_MG2}, {3, MG3_IMAGE_TYPE_MG3}}},
        {"no images", {metadata(0, 0, 0, {1})}, {}},
        {"identifier only", {}, {}},
    };
    for (Case const& c : cases) {
        auto stream = memoryStream(file(c.packets));
        MG3FileSimpleContainer container(*stream, true);
        ASSERT_EQ(container.initialize(), 0u) << c.what;
        EXPECT_EQ(container.getImageList(), c.images) << c.what;
        EXPECT_EQ(container.isMosaic(), c.images.size() > 1) << c.what;
        // The expected flag comes from the image list, not from the packets: "header first
        // decides" contains an embedded-image packet, yet the flag must be false.
        bool mg2 = false;
        for (MG3ImageDesc const& d : c.images)
            mg2 = mg2 || d.getType() == MG3_IMAGE_TYPE_MG2;
        EXPECT_EQ(container.hasMG2Data(), mg2) << c.what;
        // Listing the images loaded no header or embedded-image packet.
        for (DBObjectProxy const* proxy : container.db_getDatabase()->getRootProxies()) {
            unsigned const kind = static_cast<MG3PacketType const&>(proxy->getType()).getType();
            // Metadata is exempt because opening the container already loads it.
            if (kind != MG3_PACKET_TYPE_METADATA) {
                EXPECT_EQ(proxy->getObject(), nullptr) << c.what;
            }
        }
        for (MG3ImageDesc const& d : c.images) {
            MG3ImageDesc found;
            EXPECT_EQ(container.getImageDesc(d.getNumber(), found), 0u) << c.what;
            EXPECT_EQ(found, d) << c.what;
        }
        // No case uses image number 5. The lookup must report 2009 and leave the caller's
        // descriptor alone, which the arbitrary number 77 makes visible.
        MG3ImageDesc untouched(77, MG3_IMAGE_TYPE_MG3);
        EXPECT_EQ(container.getImageDesc(5, untouched), 2009u) << c.what;
        EXPECT_EQ(untouched, MG3ImageDesc(77, MG3_IMAGE_TYPE_MG3)) << c.what;
    }
}

TEST(MG3Container, InitialisesOnceAndPassesTheDatabaseStatus)
{
    auto good = memoryStream(file({header(1)}));
    MG3FileSimpleContainer container(*good, true);
    EXPECT_EQ(container.getSourceVersion(), MG3Version());
    EXPECT_EQ(container.initialize(), 0u);
    EXPECT_EQ(container.getSourceVersion(), MG3Version(3, 0, 26, 't'));
    // A second call is refused with 2010 and must neither drop nor duplicate the images already
    // listed.
    EXPECT_EQ(container.initialize(), 2010u);
    EXPECT_EQ(container.getImageList().size(), 1u);

    // Lookups before initialisation have no database to ask.
    MG3FileSimpleContainer fresh(*good, true);
    MG3Packet* packet = nullptr;
    EXPECT_EQ(fresh.db_findSinglePacket(MG3PacketType(), packet), 2010u);

    struct Case {
        char const* what;
        Bytes bytes;
        LT_STATUS status;
    };
    Bytes older = file({header(1)});
    // Byte 7 holds the version letter, 't' in the files built here, so 'u' is one letter too new
    // and is refused with 2006.
    older[7] = 'u';
    Bytes pastEnd = file({header(1, {1, 2, 3})});
    // Cutting one payload byte leaves the packet's stated length reaching past the end. Opening
    // must notice this although it does not load header packets.
    pastEnd.resize(pastEnd.size() - 1);
    // A metadata payload starts with a four-byte length, high byte first. Three bytes cannot hold
    // that word, and 0, 0, 0, 5 promises five bytes where only three follow.
    Case const cases[] = {
        {"short identifier", Bytes{'m', 's', 'i', 'd', 3}, 2001},
        {"newer letter", older, 2006},
        {"packet past the end", pastEnd, 2005},
        // The metadata reader loads every metadata packet while the container opens.
        {"metadata shorter than its length word", file({Packet{2, {0, 0, 1}}}), 2005},
        {"metadata bytes past the packet", file({Packet{2, {0, 0, 0, 5, 'a', 'b', 'c'}}}), 2005},
    };
    for (Case const& c : cases) {
        auto stream = memoryStream(c.bytes);
        MG3FileSimpleContainer bad(*stream, false);
        EXPECT_EQ(bad.initialize(), c.status) << c.what;
    }
}

// The flag alone decides the final state, whatever the caller did before: a stream opened
// beforehand still ends up closed without keepOpen, and a closed one ends up open with it.
TEST(MG3FileSimpleContainer, KeepOpenDecidesWhetherTheStreamIsClosed)
{
    VellTest::TempDir dir;
    Bytes const bytes = file({header(1), metadata(0, 0, 1, {1, 2, 3}), mg2(2, filler(50, 1))});
    std::string const path = dir.file("keep.sid");
    writeFile(path, bytes);
    for (bool keepOpen : {false, true}) {
        for (bool openFirst : {false, true}) {
            auto stream = fileStream(path);
            if (openFirst) {
                ASSERT_EQ(stream->open(), 0u);
                // The database is read from the file's start wherever the stream stands.
                ASSERT_EQ(stream->seek(20, LTIO_SEEK_DIR_BEG), 0u);
            }
            MG3FileSimpleContainer container(*stream, keepOpen);
            ASSERT_EQ(container.initialize(), 0u) << keepOpen << openFirst;
            EXPECT_EQ(stream->isOpen(), keepOpen) << keepOpen << openFirst;
            EXPECT_EQ(container.getPositionAfterLoading(), static_cast<long long>(bytes.size()));
            EXPECT_EQ(container.getPhysicalFileSize(), static_cast<long long>(bytes.size()));
            EXPECT_EQ(stream->isOpen(), keepOpen) << "the size query leaves the stream as it was";
            EXPECT_EQ(container.getMetadataReader()->getList().size(), 1u);

            LTIOStreamInf* sub = nullptr;
            ASSERT_EQ(container.createMG2DataStream(2, sub), 0u);
            // The caller owns the returned stream, so it is wrapped at once and freed even if a
            // later assertion leaves the test.
            std::unique_ptr<LTIOStreamInf> owned(sub);
            EXPECT_EQ(stream->isOpen(), keepOpen);
            EXPECT_EQ(sub->isOpen(), keepOpen) << "a clone is as open as the container's stream";
            if (!sub->isOpen()) {
                ASSERT_EQ(sub->open(), 0u);
            }
            // Positions count from the start of the embedded image, not from the start of the
            // file.
            EXPECT_EQ(sub->tell(), 0);
            EXPECT_EQ(readAll(*sub), filler(50, 1));
            std::unique_ptr<LTIOStreamInf> clone(container.cloneStream());
            ASSERT_NE(clone, nullptr);
            EXPECT_EQ(clone->isOpen(), keepOpen);
        }
    }

    // A stream that cannot be opened.
    auto missing = fileStream(dir.file("missing.sid"));
    // A stream accepts the name of an absent file, so the failure only appears when the container
    // tries to open it. The size query then answers 0.
    MG3FileSimpleContainer none(*missing, false);
    EXPECT_NE(none.initialize(), 0u);
    EXPECT_EQ(none.getPhysicalFileSize(), 0);
}

TEST(MG3FileSimpleContainer, EmbeddedImagesReadExactlyTheirBytes)
{
    Bytes const first = filler(1000, 2);
    Bytes const last = filler(777, 3);
    // The second embedded image runs to the end of the file.
    Packet toTheEnd = mg2(6, last);
    // With -1 in place of a byte count, the image's end has to come from the file's size, so this
    // packet must be the last one.
    toTheEnd.length = -1;
    for (bool keepOpen : {false, true}) {
        auto stream = memoryStream(file({header(1), mg2(5, first), metadata(3, 0, 5, {0}), toTheEnd}));
        MG3FileSimpleContainer container(*stream, keepOpen);
        ASSERT_EQ(container.initialize(), 0u);
        struct Case {
            unsigned image;
            Bytes const* bytes;
        };
        for (Case const& c : {Case{5, &first}, Case{6, &last}}) {
            // A non-null start value shows that the call really sets the pointer. The ASSERT must
            // precede the unique_ptr, which would otherwise delete this invalid address.
            LTIOStreamInf* sub = reinterpret_cast<LTIOStreamInf*>(1);
            ASSERT_EQ(container.createMG2DataStream(c.image, sub), 0u) << c.image;
            std::unique_ptr<LTIOStreamInf> owned(sub);
            if (!sub->isOpen()) {
                ASSERT_EQ(sub->open(), 0u);
            }
            // The full read that follows also requires the size query to leave the position at the
            // start.
            EXPECT_EQ(LTIOStreamUtils::getEndPos(*sub), static_cast<long long>(c.bytes->size())) << c.image;
            EXPECT_EQ(readAll(*sub), *c.bytes) << c.image;
            // The embedded image cannot be left through its stream.
            EXPECT_NE(sub->seek(-1, LTIO_SEEK_DIR_BEG), 0u);
            EXPECT_NE(sub->seek(1, LTIO_SEEK_DIR_END), 0u);
        }
        // Wavelet images and absent numbers have no embedded bytes.
        for (unsigned image : {1u, 7u}) {
            // Unlike getImageDesc, a failed call here must overwrite its output, turning the
            // invalid pointer into null.
            LTIOStreamInf* sub = reinterpret_cast<LTIOStreamInf*>(1);
            EXPECT_EQ(container.createMG2DataStream(image, sub), 2009u) << image;
            EXPECT_EQ(sub, nullptr);
        }
    }
}

TEST(MG3FileSimpleContainer, OpeningReadsHeadersAndMetadataOnly)
{
    Bytes const big = filler(200000, 4);
    auto inner = memoryStream(file({header(1, filler(40, 5)), metadata(3, 0, 1, {0}), Packet{0, big}, mg2(2, big),
                                 metadata(1, 0, 1, filler(30, 6))}));
    MrSidTest::WrappedStream counting(*inner);
    MG3FileSimpleContainer container(counting, true);
    ASSERT_EQ(container.initialize(), 0u);
    // The two large payloads alone hold 400000 bytes, and the last metadata packet lies behind
    // them, so the container has to skip over them to reach it.
    EXPECT_LT(counting.bytesRead, 200u) << "only headers, identifier and metadata are read";
    // The lower bound keeps the test from passing if the wrapper counted nothing.
    EXPECT_GT(counting.bytesRead, 30u + 5u);
}

TEST(MG3Container, LookupsFromSeveralThreadsAreSerialised)
{
    // Loading a packet moves the shared stream; each thread loads embedded images of its own and
    // must see its own bytes.
    std::vector<Packet> packets;
    // Each image has its own length, 301 to 308 bytes, so a mixed-up packet shows in its offsets.
    for (unsigned image = 1; image <= 8; ++image)
        packets.push_back(mg2(image, filler(300 + image, image)));
    auto stream = memoryStream(file(packets));
    MG3FileSimpleContainer container(*stream, true);
    ASSERT_EQ(container.initialize(), 0u);
    // One counter per thread, so no two threads write the same element and no lock is needed.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t]() {
            for (unsigned round = 0; round < 20; ++round) {
                // Threads start two images apart and wrap around: thread 3 asks for 7, 8, 1, 2 and
                // so on. Twenty rounds take every thread through all eight images at least twice.
                unsigned const image = 1 + (t * 2 + round) % 8;
                MG3Packet* packet = nullptr;
                MG3PacketType const key(MG3_PACKET_TYPE_MG2IMAGE, 0, 0, image, 0, 0);
                if (container.db_findSinglePacket(key, packet) != 0 || packet == nullptr) {
                    ++failures[t];
                    // Skips the rest of the round, which would dereference the missing packet.
                    continue;
                }
                auto const* embedded = static_cast<MG3MG2Packet const*>(packet);
                if (embedded->getEndOffset() - embedded->getStartOffset() != 300 + image)
                    ++failures[t];
                std::vector<MG3Packet*> all;
                if (container.db_findMultiplePackets(MG3PacketType(MG3_PACKET_TYPE_MG2IMAGE, 0, 0, 0xFFFFFFFFu, 0, 0),
                                                     all) != 0)
                    ++failures[t];
                MG3PacketDB* copy = nullptr;
                if (container.db_copyDatabase(copy) != 0 || copy->getRootProxies().size() != 8)
                    ++failures[t];
                // The copy belongs to the caller and is freed every round. If copying failed, the
                // || above has already kept the pointer from being used.
                delete copy;
            }
        });
    }
    // Joining comes before the counters are read and before the container and stream, which the
    // threads use by reference, are destroyed.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace MG3Container_test
