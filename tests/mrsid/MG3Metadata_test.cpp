// MG3 metadata packets, the container's metadata reader and the tool that rewrites a file with
// edited metadata, checked against the independent packet lister.

#include "ClassicalMetadataBlock.h"
#include "MG3TestFiles.h"
#include "MrSidTestSupport.h"

#include "mrsid/lti_metadataClassicalReader.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_metadataReader.h"
#include "mrsid/mg3_metadataTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace MG3Metadata_test {

using namespace DororoDire;
using namespace MG3Test;

namespace {

// The numbers are subtype, subsubtype and image number, the order descText prints them in.
MG3MetadataDesc const kClassical(1, 0, 0);
MG3MetadataDesc const kMeta(0, 0, 0);
MG3MetadataDesc const kGeo(3, 0, 0);

// Writes fixed bytes, with or without the length word in front.
class BytesAdder : public MG3MetadataAdderDelegate {
public:
    // A nonzero status makes invoke fail before it writes anything. With length false the bytes
    // must begin with their own length word.
    BytesAdder(Bytes bytes, bool length, LT_STATUS status = 0) : mBytes(std::move(bytes)), mLength(length), mStatus(status) {}
    LT_STATUS invoke(MG3MetadataDesc const&, LTIOStreamInf& stream) override
    {
        // Counted before the status is looked at, so a failing call counts too.
        ++calls;
        if (mStatus != 0)
            return mStatus;
        // An adder with nothing to write succeeds without touching the stream.
        if (mBytes.empty())
            return 0;
        return stream.write(mBytes.data(), static_cast<unsigned>(mBytes.size())) == mBytes.size() ? 0 : 2002;
    }
    // True asks for the length word to be put in front: 61 62 63 then becomes 00 00 00 03 61 62 63
    // in the packet.
    bool useLength() const override { return mLength; }
    int calls = 0;

private:
    Bytes mBytes;
    bool mLength;
    LT_STATUS mStatus;
};

// The old bytes with one more byte after them.
class AppendByte : public MG3MetadataModifierDelegate {
public:
    explicit AppendByte(unsigned char byte) : mByte(byte) {}
    LT_STATUS modify(MG3MetadataDesc const&, LTIOStreamInf& oldBytes, LTIOStreamInf& out) override
    {
        // The old bytes arrive without their length word, and the new length is worked out from
        // what is written. Appending 0x21 to the four bytes of "meta" gives a packet with length
        // 5.
        LT_STATUS const status = LTIOStreamUtils::copyStream(out, oldBytes);
        if (status != 0)
            return status;
        return out.write(&mByte, 1) == 1 ? 0 : 2002;
    }

private:
    unsigned char mByte;
};

// Asks to stop at the very first check. The value 66 is unlike the other statuses here, so the
// test can tell that it came through unchanged.
class StopAfterFirst : public LTIInterruptDelegate {
public:
    LT_STATUS checkInterrupt() override { return 66; }
};

Bytes georefBytes()
{
    // Corners and resolution, then an 8-bit gray no-data pixel of 7.
    Bytes b{0x05};
    // Six big-endian doubles. The bytes 40 10 give 4.0 and each step of the second byte adds 0.25,
    // so they run 4.0, 4.25, 4.5, 4.75, 5.0, 5.25 in the order xUL, yUL, xLR, yLR, xRes, yRes.
    for (int i = 0; i < 6; ++i)
        append(b, {0x40, static_cast<unsigned char>(0x10 + i), 0, 0, 0, 0, 0, 0});
    append(b, {0x00, 0x01, 0x05, 0x07});
    return b;
}

// A file with a header, the metadata packets (0, 0, 0), (3, 0, 0) and (1, 0, 0), an unknown
// packet and an embedded image.
std::vector<Packet> sampleFile()
{
    // Three records, which the reader test counts after reading the block back. Tests also refer
    // to the packets below by position: 1, 3 and 5 are the metadata, 5 being this block, so a
    // change of order must be carried into them.
    VellTest::ClassicalMetadataBlock block;
    block.scalar("IMAGE::WIDTH", VellTest::ClassicalMetadataBlock::UINT32, 640u)
        .text("IMAGE::COLOR_SCHEME", "gray")
        .values("IMAGE::XY_ORIGIN", VellTest::ClassicalMetadataBlock::FLOAT64, std::vector<double>{1.5, -2.5});
    return {header(0, {1, 2, 3}), metadata(0, 0, 0, {'m', 'e', 't', 'a'}), Packet{0, Bytes(300, 0xAB)},
            metadata(3, 0, 0, georefBytes()), mg2(4, Bytes(100, 0x5A)), metadata(1, 0, 0, block.bytes())};
}

std::string descText(MG3MetadataDesc const& d)
{
    return std::to_string(d.getSubType()) + "," + std::to_string(d.getSubSubType()) + "," +
           std::to_string(d.getImageNumber());
}

std::vector<std::string> descTexts(std::vector<MG3MetadataDesc> const& list)
{
    std::vector<std::string> out;
    for (MG3MetadataDesc const& d : list)
        out.push_back(descText(d));
    return out;
}

// The lister's lines with their offsets taken out, so that packets compare wherever they lie.
std::vector<std::string> packetsOf(std::string const& path)
{
    // Starts at -1, so a listing that never sets the status fails the check below.
    int exitStatus = -1;
    std::vector<std::string> lines = pythonListing(path, true, exitStatus);
    EXPECT_EQ(exitStatus, 0);
    std::vector<std::string> out;
    for (std::string const& line : lines) {
        // rfind with position 0 matches only at the start of the line, which skips whatever else
        // the lister prints.
        if (line.rfind("packet ", 0) != 0)
            continue;
        // The text before the type field is dropped, along with the space in front of it. If the
        // field were missing, npos + 1 wraps to 0 and the whole line is kept.
        size_t const from = line.find(" type=");
        out.push_back(line.substr(from + 1));
    }
    return out;
}

// The listing of a metadata packet written alone.
std::string metadataLine(MG3MetadataDesc const& d, Bytes const& bytes, std::string const& path)
{
    // Replaces whatever the path held. The file has a single packet, so its line is the first;
    // at() throws if the lister printed none.
    writeFile(path, file({metadata(d.getSubType(), d.getSubSubType(), d.getImageNumber(), bytes)}));
    return packetsOf(path).at(0);
}

} // namespace

// The packet's data is a four-byte big-endian length followed by that many bytes. The cases set
// that length against the packet's length and against what the stream really holds.
TEST(MG3MetadataPacket, ReaderChecksLengthsBeforeAllocating)
{
    struct Case {
        char const* what;
        Bytes bytes;
        // -1 means up to the end of the stream. Another negative length is refused with 2005, as
        // is one below the four bytes of the length word.
        long long dataLength;
        LT_STATUS status;
        std::string metadata;
        // Shows how far a failed read got: 0 if the length word could not be read, 4 if it was
        // read but the bytes it promises are not there. With length 5 in a packet of 7, 4 + 5 = 9
        // does not fit, so the read stops at 4 with 2005. In a packet of 9 it fits, but the stream
        // ends at 7, which gives 2001.
        long long position;
    };
    Case const cases[] = {
        {"three bytes", {0, 0, 0, 3, 'a', 'b', 'c'}, 7, 0, "abc", 7},
        {"longer packet keeps the rest unread", {0, 0, 0, 1, 'a', 'b', 'c'}, 7, 0, "a", 5},
        {"no bytes", {0, 0, 0, 0}, 4, 0, "", 4},
        {"to the stream's end", {0, 0, 0, 2, 'x', 'y'}, -1, 0, "xy", 6},
        {"length past the packet", {0, 0, 0, 5, 'a', 'b', 'c'}, 7, 2005, "", 4},
        {"huge length past the packet", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, -1, 2005, "", 4},
        {"packet past the stream", {0, 0, 0, 5, 'a', 'b', 'c'}, 9, 2001, "", 4},
        {"packet too short for the length", {0, 0, 0, 1, 'a'}, 3, 2005, "", 0},
        {"negative packet length", {0, 0, 0, 1, 'a'}, -7, 2005, "", 0},
        {"stream too short for the length", {0, 0}, -1, 2001, "", 0},
    };
    for (Case const& c : cases) {
        auto stream = memoryStream(c.bytes);
        MG3MetadataPacket packet(MG3MetadataDesc(1, 2, 3).setupType());
        LTIOStreamReader<true> reader(*stream);
        EXPECT_EQ(MG3MetadataPacketReader(packet).read(reader, c.dataLength), c.status) << c.what;
        // Checked for the failing cases too: they must leave the packet with no metadata.
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(packet.getMetadata()), packet.getMetadataLength()),
                  c.metadata)
            << c.what;
        EXPECT_EQ(stream->tell(), c.position) << c.what;
        long long offset = 0, length = 0;
        if (c.status == 0) {
            EXPECT_TRUE(packet.getDiskOffset(offset, length)) << c.what;
            EXPECT_EQ(offset, 0) << c.what;
            // The length recorded is the one passed in, not the number of bytes used: 7 for the
            // packet with an unread rest, and -1 for the one read to the stream's end.
            EXPECT_EQ(length, c.dataLength) << c.what;
        }
    }
}

TEST(MG3MetadataPacket, CopiesCompareEveryByteAndWriteBack)
{
    // Both packets share one type, so only their bytes can make them differ.
    MG3PacketType const type = MG3MetadataDesc(3, 0, 1).setupType();
    MG3MetadataPacket a(type), b(type);
    a.setMetadata(new unsigned char[4]{'a', 'b', 0, 'c'}, 4);
    a.setMetadata(new unsigned char[4]{'a', 'b', 0, 'c'}, 4); // the first array is freed
    b.setMetadata(new unsigned char[4]{'a', 'b', 0, 'd'}, 4);
    EXPECT_FALSE(a == b) << "bytes after a zero byte count";
    // Set before the copy is made. The copy compares equal without having it, so the disk offset
    // takes no part in the comparison.
    a.setDiskOffset(100, 8);
    std::unique_ptr<DBObject> copy(a.createCopy());
    auto const& same = dynamic_cast<MG3MetadataPacket const&>(*copy);
    EXPECT_TRUE(a == same);
    // The casts compare the packets through their base class, which has to reach the same answer
    // as the direct comparison.
    EXPECT_TRUE(static_cast<MG3Packet const&>(a) == static_cast<MG3Packet const&>(same));
    long long offset = 0, length = 0;
    EXPECT_FALSE(same.getDiskOffset(offset, length)) << "where the bytes came from is not copied";
    EXPECT_EQ(same.getPacketType().getSubType(), 3u);
    // Has the same subtype, subsubtype and image number as a, but another packet type and class,
    // so it must not compare equal.
    MG3UnknownPacket other(MG3PacketType(MG3_PACKET_TYPE_INVALID, 3, 0, 1, 0, 0));
    EXPECT_FALSE(static_cast<MG3Packet const&>(a) == static_cast<MG3Packet const&>(other));

    auto stream = memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    ASSERT_EQ(MG3MetadataPacketWriter(a).write(writer), 0u);
    EXPECT_EQ(streamContents(*stream), (Bytes{0, 0, 0, 4, 'a', 'b', 0, 'c'}));
}

TEST(MG3MetadataReader, ListsPacketsAndFindsGeoreferences)
{
    auto stream = memoryStream(file(sampleFile()));
    MG3FileSimpleContainer container(*stream, false);
    ASSERT_EQ(container.initialize(), 0u);
    MG3MetadataReader const& reader = *container.getMetadataReader();
    // Listed in file order, with the header, the unknown packet and the embedded image left out.
    EXPECT_EQ(descTexts(reader.getList()), (std::vector<std::string>{"0,0,0", "3,0,0", "1,0,0"}));
    EXPECT_TRUE(reader.lookup(kGeo));
    EXPECT_FALSE(reader.lookup(MG3MetadataDesc(3, 0, 1)));

    MG3GeorefData geo;
    bool found = false;
    EXPECT_EQ(reader.extractGeorefData(0, found, geo, static_cast<MG3ColorSpace>(1)), 0u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(geo.hasGeoData());
    ASSERT_NE(geo.getNoDataPixel(), nullptr);
    // The last byte of georefBytes.
    EXPECT_EQ(geo.getNoDataPixel()->getSampleValueUint8(0), 7);
    double xUL, yUL, xLR, yLR, xRes, yRes;
    geo.getGeoData(xUL, yUL, xLR, yLR, xRes, yRes);
    EXPECT_EQ(xUL, 4.0);
    EXPECT_EQ(yLR, 4.75);
    EXPECT_EQ(yRes, 5.25);

    MG3GeorefData none;
    // Set to true first, so that the false expected below must come from the call. An image
    // without a georeference is no error: the status is 0 and only found tells.
    found = true;
    EXPECT_EQ(reader.extractGeorefData(1, found, none, static_cast<MG3ColorSpace>(1)), 0u);
    EXPECT_FALSE(found);
    EXPECT_FALSE(none.hasGeoData());
    // A georeference whose pixel does not fit the image's colour space.
    EXPECT_EQ(reader.extractGeorefData(0, found, none, static_cast<MG3ColorSpace>(10)), 2005u);
    // The packet exists although its pixel was refused, so found and the status have to be looked
    // at separately.
    EXPECT_TRUE(found);

    // The classical block reads back with the imaging model's reader.
    auto block = memoryStream();
    ASSERT_EQ(reader.extract(kClassical, *block), 0u);
    // The extraction leaves the stream at its end, so it is rewound before the block is parsed.
    block->seek(0, LTIO_SEEK_DIR_BEG);
    LTIMetadataDatabase database;
    ASSERT_EQ(LTIMetadataClassicalReader(database, *block).read(), 0u);
    EXPECT_EQ(database.getIndexCount(), 3u);
    LTIMetadataRecord const* record = nullptr;
    ASSERT_EQ(database.get("IMAGE::WIDTH", record), 0u);
    // getScalarData is untyped, and the cast must match the type the sample stored: UINT32 here,
    // and FLOAT64 for the origin, whose second value is -2.5.
    EXPECT_EQ(*static_cast<unsigned int const*>(record->getScalarData()), 640u);
    ASSERT_EQ(database.get("IMAGE::XY_ORIGIN", record), 0u);
    unsigned int numDims = 0;
    unsigned int const* dims = nullptr;
    EXPECT_EQ(static_cast<double const*>(record->getArrayData(numDims, dims))[1], -2.5);
    ASSERT_EQ(database.get("IMAGE::COLOR_SCHEME", record), 0u);

    auto sink = memoryStream();
    EXPECT_EQ(reader.extract(MG3MetadataDesc(9, 9, 9), *sink), 2009u);
}

TEST(MG3MetadataSupport, RequestsThatConflictWithTheListsAreRefused)
{
    auto stream = memoryStream(file(sampleFile()));
    MG3FileSimpleContainer container(*stream, true);
    ASSERT_EQ(container.initialize(), 0u);
    BytesAdder adder({1}, true);
    AppendByte modifier(9);
    MG3MetadataDesc const absent(7, 7, 7);

    // Unlike the tool, this starts with an empty new list: a packet of the file is kept only if a
    // copy is requested.
    MG3MetadataSupport support(&container);
    ASSERT_EQ(support.initialize(), 0u);
    EXPECT_TRUE(support.getNewList().empty());
    struct Case {
        char const* what;
        LT_STATUS status;
        LT_STATUS expected;
    };
    // The requests run while this array is built, and a braced list is evaluated from top to
    // bottom, so each row depends on the ones above it. Moving a row changes the answers of the
    // others. In the row with the comma the status of the add is dropped and only that of the
    // modify is kept: a packet being added cannot be modified.
    Case const cases[] = {
        {"copy of a packet the file lacks", support.requestCopy(absent), 2009},
        {"modify before it is in the new list", support.requestModify(kMeta, modifier), 2009},
        {"remove before it is in the new list", support.requestRemove(kMeta), 2009},
        {"copy", support.requestCopy(kMeta), 0},
        {"copy twice", support.requestCopy(kMeta), 2009},
        {"add of a listed packet", support.requestAdd(kMeta, adder), 2009},
        {"modify of a copied packet", support.requestModify(kMeta, modifier), 0},
        {"modify of an added packet", (support.requestAdd(absent, adder), support.requestModify(absent, modifier)),
         2009},
        {"remove", support.requestRemove(absent), 0},
        {"remove twice", support.requestRemove(absent), 2009},
        {"add after removing", support.requestAdd(absent, adder), 0},
        {"copy of an image's packets, one listed already", support.requestCopyImage(0, false), 2009},
        {"copy of an image without packets", support.requestCopyImage(5, false), 0},
        {"copy of the georeference", support.requestCopy(kGeo), 0},
        {"copy of all, some listed already", support.requestCopyAll(false), 2009},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;
    // A refused bulk copy adds nothing: (1, 0, 0) was free to be copied both times, yet it is not
    // listed because another packet of the same request was.
    EXPECT_EQ(descTexts(support.getNewList()), (std::vector<std::string>{"0,0,0", "7,7,7", "3,0,0"}));
    // Without a database to work on, the run fails.
    EXPECT_EQ(support.execute(nullptr), 2009u);
}

// Runs a remove, a modify and two adds through the tool, then compares the listings of the old and
// the new file packet by packet.
TEST(MG3MetadataTool, RemovesAddsAndModifiesLeavingEveryOtherPacketAsItWas)
{
    VellTest::TempDir dir;
    std::vector<Packet> const packets = sampleFile();
    std::string const original = dir.file("original.sid");
    writeFile(original, file(packets));
    std::vector<std::string> const before = packetsOf(original);
    ASSERT_EQ(before.size(), packets.size());

    auto stream = memoryStream(file(packets));
    MG3FileSimpleContainer container(*stream, false);
    ASSERT_EQ(container.initialize(), 0u);
    // An embedded image that a reader has opened is still copied from the file.
    LTIOStreamInf* embedded = nullptr;
    ASSERT_EQ(container.createMG2DataStream(4, embedded), 0u);
    // The stream belongs to the caller.
    delete embedded;

    MG3MetadataTool tool(container);
    EXPECT_EQ(tool.remove(kGeo), 2010u) << "not initialised";
    ASSERT_EQ(tool.initialize(), 0u);
    // The tool starts with the file's metadata packets already in its list, so those not named in
    // a request are kept.
    EXPECT_EQ(descTexts(tool.getList()), (std::vector<std::string>{"0,0,0", "3,0,0", "1,0,0"}));
    EXPECT_EQ(tool.initialize(), 2010u);

    // Requests keep referring to their delegates, which are called when the file is written. They
    // must live until the last execute; abc serves one request, raw another.
    BytesAdder abc({0x61, 0x62, 0x63}, true);
    BytesAdder raw({0, 0, 0, 2, 0x64, 0x65}, false);
    AppendByte appendOne(0x21);
    EXPECT_EQ(tool.add(kMeta, abc), 2009u) << "already in the file";
    ASSERT_EQ(tool.remove(kGeo), 0u);
    EXPECT_FALSE(tool.lookup(kGeo));
    ASSERT_EQ(tool.modify(kMeta, appendOne), 0u);
    // Two packets that differ only in image number are separate entries.
    ASSERT_EQ(tool.add(MG3MetadataDesc(5, 6, 7), abc), 0u);
    ASSERT_EQ(tool.add(MG3MetadataDesc(5, 6, 8), raw), 0u);
    EXPECT_EQ(tool.modify(kGeo, appendOne), 2009u) << "removed";
    EXPECT_EQ(descTexts(tool.getList()), (std::vector<std::string>{"0,0,0", "1,0,0", "5,6,7", "5,6,8"}));

    long long offset = 0, length = 0;
    // Offset and length cover the packet's data, length word included, but not the packet header,
    // so they can be compared directly with packets[5].data.
    ASSERT_EQ(tool.getFileOffset(kClassical, offset, length), 0u);
    EXPECT_EQ(length, static_cast<long long>(packets[5].data.size()));
    Bytes const bytes = file(packets);
    EXPECT_TRUE(std::equal(packets[5].data.begin(), packets[5].data.end(), bytes.begin() + offset));
    // A packet no longer in the list gives 1 here, not the 2009 the requests return.
    EXPECT_EQ(tool.getFileOffset(kGeo, offset, length), 1u) << "no longer listed";

    auto out = memoryStream();
    ASSERT_EQ(tool.execute(*out), 0u);
    std::string const edited = dir.file("edited.sid");
    writeFile(edited, streamContents(*out));
    std::vector<std::string> const after = packetsOf(edited);

    // Untouched packets first, in their order and with their bytes; then the edits in the order
    // of the requests.
    std::vector<std::string> expected{before[0], before[2], before[4], before[5]};
    // The modified packet was second in the file and now comes after the untouched ones. before[1]
    // and before[3] are absent from the expected lines because one was rewritten and the other
    // removed.
    expected.push_back(metadataLine(kMeta, {'m', 'e', 't', 'a', 0x21}, dir.file("m.sid")));
    expected.push_back(metadataLine(MG3MetadataDesc(5, 6, 7), {0x61, 0x62, 0x63}, dir.file("a.sid")));
    // The raw adder's own length word is taken as the packet's, so the metadata is just the two
    // bytes after it.
    expected.push_back(metadataLine(MG3MetadataDesc(5, 6, 8), {0x64, 0x65}, dir.file("r.sid")));
    EXPECT_EQ(after, expected);

    // The container is as it was; the edited file opens with the edits.
    EXPECT_TRUE(container.getMetadataReader()->lookup(kGeo));
    auto reopened = memoryStream(streamContents(*out));
    MG3FileSimpleContainer again(*reopened, true);
    ASSERT_EQ(again.initialize(), 0u);
    // The order is that of the new file, where (0, 0, 0) has moved behind (1, 0, 0). The tool's
    // own list kept it first.
    EXPECT_EQ(descTexts(again.getMetadataReader()->getList()),
              (std::vector<std::string>{"1,0,0", "0,0,0", "5,6,7", "5,6,8"}));
    auto added = memoryStream();
    ASSERT_EQ(again.getMetadataReader()->extract(MG3MetadataDesc(5, 6, 7), *added), 0u);
    EXPECT_EQ(streamContents(*added), (Bytes{0x61, 0x62, 0x63}));

    // Writing again gives the same file: the edits produce their bytes each time.
    auto second = memoryStream();
    ASSERT_EQ(tool.execute(*second), 0u);
    EXPECT_EQ(streamContents(*second), streamContents(*out));
}

// Compares the written file byte for byte, so the framing around the added packet is checked as
// well.
TEST(MG3MetadataTool, AdderBytesBecomePacketData)
{
    struct Case {
        char const* what;
        Bytes bytes;
        bool length;
        // The packet data expected in the file. An adder that writes nothing still gets a length
        // word, of zero.
        Bytes data;
    };
    Case const cases[] = {
        {"with the length word", {0x61, 0x62, 0x63}, true, {0, 0, 0, 3, 0x61, 0x62, 0x63}},
        {"nothing", {}, true, {0, 0, 0, 0}},
        {"the adder writes it all", {0, 0, 0, 1, 0x7A}, false, {0, 0, 0, 1, 0x7A}},
    };
    for (Case const& c : cases) {
        auto stream = memoryStream(file({header(1)}));
        MG3FileSimpleContainer container(*stream, true);
        ASSERT_EQ(container.initialize(), 0u);
        MG3MetadataTool tool(container);
        ASSERT_EQ(tool.initialize(), 0u);
        BytesAdder adder(c.bytes, c.length);
        ASSERT_EQ(tool.add(MG3MetadataDesc(2, 0, 1), adder), 0u);
        auto out = memoryStream();
        ASSERT_EQ(tool.execute(*out), 0u) << c.what;
        Bytes expected = file({header(1), Packet{2, c.data, 2, 0, 1}});
        EXPECT_EQ(streamContents(*out), expected) << c.what;
    }
}

TEST(MG3MetadataTool, FailuresStopTheRunAndKeepTheRestQueued)
{
    auto stream = memoryStream(file(sampleFile()));
    MG3FileSimpleContainer container(*stream, true);
    ASSERT_EQ(container.initialize(), 0u);

    // An adder's failure passes through the write.
    MG3MetadataTool failing(container);
    ASSERT_EQ(failing.initialize(), 0u);
    // The status 4242 is used nowhere else, so seeing it from execute shows that the adder's own
    // failure is passed on.
    BytesAdder broken({}, true, 4242);
    ASSERT_EQ(failing.add(MG3MetadataDesc(9, 0, 0), broken), 0u);
    auto sink = memoryStream();
    EXPECT_EQ(failing.execute(*sink), 4242u);

    // A removal the database cannot honour ends the run; the later requests stay queued.
    MG3MetadataSupport support(&container);
    ASSERT_EQ(support.initialize(), 0u);
    ASSERT_EQ(support.requestCopyAll(true), 0u);
    BytesAdder adder({1, 2}, true);
    ASSERT_EQ(support.requestRemove(kGeo), 0u);
    ASSERT_EQ(support.requestAdd(MG3MetadataDesc(8, 0, 0), adder), 0u);
    // Holds no georeference to remove, so the first edit fails. The database staying empty shows
    // that the add queued behind it was not tried.
    MG3PacketDB empty;
    EXPECT_EQ(support.execute(&empty), 2009u);
    EXPECT_EQ(empty.getRootProxies().size(), 0u);
    MG3PacketDB* copy = nullptr;
    ASSERT_EQ(container.db_copyDatabase(copy), 0u);
    // The copied database belongs to the caller and is freed through this pointer.
    std::unique_ptr<MG3PacketDB> owned(copy);
    size_t const count = copy->getRootProxies().size();
    EXPECT_EQ(support.execute(copy), 0u);
    // The failed removal has left the queue. Had it run again here, the count would go down by one
    // and up by one and end where it began.
    EXPECT_EQ(copy->getRootProxies().size(), count + 1) << "the add ran, the removal did not run again";
    EXPECT_EQ(adder.calls, 0) << "the adder runs when the database is written";

    // An interrupt stops the rewrite after the first packet.
    StopAfterFirst stop;
    // The tool only queues and copies here; the delegate's status comes back from execute.
    MG3MetadataTool interrupted(container, nullptr, &stop);
    ASSERT_EQ(interrupted.initialize(), 0u);
    auto out = memoryStream();
    EXPECT_EQ(interrupted.execute(*out), 66u);

    // The static reader of georeferences works over a temporary tool.
    MG3GeorefData geo;
    // No tool is set up by the caller here, only the initialized container is passed, and the
    // georeference is found as it is through the metadata reader.
    bool found = false;
    EXPECT_EQ(MG3MetadataTool::extractGeorefData(container, 0, found, geo, static_cast<MG3ColorSpace>(1)), 0u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(geo.hasGeoData());
}

} // namespace MG3Metadata_test
