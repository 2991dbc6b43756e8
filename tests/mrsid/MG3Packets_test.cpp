// MG3 identifiers, packet headers, the lazy packet database and its packet kinds, checked
// against an independent lister of the header layout.

#include "MG3TestStreams.h"
#include "MrSidTestSupport.h"

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/mg3_packetDB.h"
#include "mrsid/mg3_types.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace MG3Packets_test {

using namespace DororoDire;

namespace {

using Bytes = std::vector<unsigned char>;
using MrSidTest::BytesDelegate;
using MrSidTest::memoryStream;
using MrSidTest::streamContents;
using MrSidTest::WrappedStream;

// Four ident bytes and four single-byte version fields, eight in all. Tests that add up stream
// sizes rely on that 8.
Bytes identifier(unsigned char major = 3, unsigned char minor = 0, unsigned char tweak = 26, unsigned char letter = 't')
{
    return {'m', 's', 'i', 'd', major, minor, tweak, letter};
}

void append(Bytes& to, Bytes const& more) { to.insert(to.end(), more.begin(), more.end()); }

// A header with a length field of `width` bytes and no optional fields but those given.
Bytes header(unsigned char typeByte, unsigned char packageByte, Bytes const& fields, unsigned width,
             unsigned long long length)
{
    // Nothing is derived from or checked against the arguments: `fields` has to hold what
    // packageByte announces, in header order and big-endian. That lets the tests build headers a
    // writer would not produce.
    Bytes bytes{typeByte, packageByte};
    append(bytes, fields);
    // Big-endian, highest byte first: width 2 and length 0x1234 give 0x12, then 0x34. Bytes above
    // the width are cut off.
    for (unsigned i = 0; i < width; ++i)
        bytes.push_back(static_cast<unsigned char>(length >> (8 * (width - 1 - i))));
    return bytes;
}

// Interrupts at the very first question, since the counter is raised before it is compared. 77 is
// no status expected elsewhere in these tests, so seeing it shows that the delegate's own value
// was passed through.
class StopAfter : public LTIInterruptDelegate {
public:
    LT_STATUS checkInterrupt() override { return ++calls >= 1 ? 77 : 0; }
    int calls = 0;
};

// Keeps every reported fraction in order and answers 0, so the operation under test goes on.
class Progress : public LTIProgressDelegate {
public:
    LT_STATUS reportProgress(float fraction) override
    {
        fractions.push_back(fraction);
        return 0;
    }
    std::vector<float> fractions;
};

// The packet as the independent lister prints it; -1 lengths as the bytes to the end.
std::string listing(MG3PacketType const& type, long long dataLength, long long streamEnd, long long dataOffset)
{
    // This wording is compared with the lister's output as text, so a changed label or space fails
    // every comparison. The int casts keep byte-sized versions from printing as characters.
    std::ostringstream out;
    out << "packet offset=" << type.getHeaderOffset() << " type=" << type.getType() << " sub=" << type.getSubType()
        << " subsub=" << type.getSubSubType() << " reserved=" << type.getReserved()
        << " image=" << type.getImageNumber() << " major=" << int(type.getMajorVersion())
        << " minor=" << int(type.getMinorVersion()) << " header=" << type.getHeaderLength()
        << " data=" << (dataLength == -1 ? streamEnd - dataOffset : dataLength);
    return out.str();
}

// Our scan of a stream in the lister's words; the status last.
std::vector<std::string> ourListing(LTIOStreamInf& stream, LT_STATUS& status)
{
    std::vector<std::string> lines;
    MG3PacketDB db;
    LTIOStreamReader<true> reader(stream);
    // The scan starts at the stream's current position, so the stream is rewound first.
    stream.seek(0, LTIO_SEEK_DIR_BEG);
    // A failed scan does not return early: the packets found before the fault are still listed,
    // and the caller judges the status.
    status = db.loadImage(reader);
    MG3Version const& v = db.getVersion();
    // The version line comes first even when the scan failed, so a full listing has one line more
    // than there are packets. The letter goes through unsigned char so that 0xE0 prints as 224 and
    // not as -32.
    lines.push_back("version " + std::to_string(v.getMajor()) + "." + std::to_string(v.getMinor()) + "." +
                    std::to_string(v.getTweak()) + "." + std::to_string(static_cast<unsigned char>(v.getLetter())));
    long long const end = LTIOStreamUtils::getEndPos(stream);
    for (DBObjectProxy* proxy : db.getRootProxies()) {
        // The data offset and length are known only to a body that lies in a stream, which is what
        // a scanned packet has.
        auto const* body = dynamic_cast<DBObjectProxyImpStream const*>(proxy->getBody());
        auto const& type = static_cast<MG3PacketType const&>(proxy->getType());
        lines.push_back(listing(type, body->getDataLength(), end, body->getDataOffset()));
    }
    return lines;
}

// The lister's lines and exit status for a file.
std::vector<std::string> pythonListing(std::string const& path, int& exitStatus)
{
    // The system's interpreter when there is one: version-manager shims take seconds to start.
    std::string const python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string const command = python + " " + VellTest::dataFile("../mrsid/mg3_list.py") + " " + path;
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    // EXPECT, because ASSERT cannot be used in a function that returns a value; the test below it
    // does the returning. exitStatus then keeps what the caller put in.
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr)
        return lines;
    std::string line;
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // The exit status is available only from pclose, after the output has been read to its end. A
    // lister ended by a signal gives -1, which matches neither the 0 nor the 1 the tests expect.
    int const raw = pclose(pipe);
    exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return lines;
}

// Binary mode keeps 0x0A bytes as they are. An existing file is replaced, and the stream closes on
// return, so the lister started afterwards sees all the bytes.
void writeFile(std::string const& path, Bytes const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Identifier

TEST(MG3Version, IdentifiersReadWithTheirStatus)
{
    struct Case {
        char const* what;
        Bytes bytes;
        LT_STATUS status;
    };
    Bytes upper{'M', 'S', 'I', 'D', 3, 0, 26, 't'};
    // 2001 is the status of a short read and 2006 of an identifier that was read but refused. The
    // letter is compared as a signed char: 0xE0 is -32, below 't', and passes, while as an
    // unsigned 224 it would be refused.
    Case const cases[] = {
        {"oldest letter", identifier(3, 0, 26, 'a'), 0},
        {"default", identifier(), 0},
        {"letter above the default", identifier(3, 0, 26, 'u'), 2006},
        {"tweak above", identifier(3, 0, 27, 't'), 2006},
        {"major below", identifier(2, 0, 26, 't'), 2006},
        {"letter byte negative as signed", identifier(3, 0, 26, 0xE0), 0},
        {"seven bytes", Bytes{'m', 's', 'i', 'd', 3, 0, 26}, 2001},
        {"upper-case ident", upper, 2006},
        {"empty", Bytes{}, 2001},
    };
    for (Case const& c : cases) {
        auto stream = memoryStream(c.bytes);
        MG3Version version;
        EXPECT_EQ(version.read(*stream), c.status) << c.what;
        // Only complete identifiers with the right ident are looked at. The size test comes first
        // because the empty case has no byte 0.
        if (c.bytes.size() == 8 && c.bytes[0] == 'm') {
            EXPECT_EQ(version.getTweak(), c.bytes[6]) << c.what << ": bytes kept even when refused";
            EXPECT_EQ(static_cast<unsigned char>(version.getLetter()), c.bytes[7]) << c.what;
        }
    }
}

TEST(MG3Version, WritesReadsAndNamesVersions)
{
    MG3Version const version(3, 0, 26, 'q');
    auto stream = memoryStream();
    ASSERT_EQ(version.write(*stream), 0u);
    EXPECT_EQ(streamContents(*stream), identifier(3, 0, 26, 'q'));
    stream->seek(0, LTIO_SEEK_DIR_BEG);
    // Starts with four values that all differ from the written ones where they can be told apart,
    // so a field the read skipped would not go unnoticed.
    MG3Version back(1, 1, 1, 'a');
    ASSERT_EQ(back.read(*stream), 0u);
    EXPECT_TRUE(back == version);
    EXPECT_TRUE(back.is3026q());
    EXPECT_FALSE(back.is3026r());
    EXPECT_TRUE(MG3Version::getTiledVersion2().is3026r());
    EXPECT_TRUE(MG3Version::getSignedDataVersion() == MG3Version(3, 0, 26, 's'));
    // toString allocates the text and the caller releases it with delete[].
    char* text = nullptr;
    version.toString(text);
    EXPECT_STREQ(text, "3.0.26.q");
    delete[] text;
}

// ---------------------------------------------------------------------------------------------
// Packet headers

TEST(MG3PacketType, HeadersReadFieldByField)
{
    struct Case {
        char const* what;
        Bytes bytes;
        LT_STATUS status;
        unsigned type, sub, subsub, reserved, image, major, minor;
        long long length, headerLength;
    };
    // The second byte tells what follows. Its low two bits give the length's width as 1, 2, 4 or 8
    // bytes, bits 2 and 3 announce the image number and the reserved field, bits 4-5 the sub-sub
    // type's width and bits 6-7 the sub type's. So 0x63 is a 1-byte sub type (200), a 2-byte
    // sub-sub type (1, 44 = 300) and an 8-byte length. Bit 6 of the first byte announces the two
    // version bytes.
    Case const cases[] = {
        {"versions, 8-byte length", header(0x42, 0x03, {1, 0}, 8, 500), 0, 2, 0, 0, 0, 0, 1, 0, 500, 12},
        {"1-byte length", header(0x01, 0x00, {}, 1, 0xFF), 0, 1, 0, 0, 0, 0, 0, 0, 255, 3},
        {"2-byte length", header(0x04, 0x01, {}, 2, 0x1234), 0, 4, 0, 0, 0, 0, 0, 0, 0x1234, 4},
        {"4-byte length all ones is not -1", header(0x07, 0x02, {}, 4, 0xFFFFFFFF), 0, 7, 0, 0, 0, 0, 0, 0,
         0xFFFFFFFFll, 6},
        {"8-byte all ones is -1", header(0x00, 0x03, {}, 8, ~0ull), 0, 0, 0, 0, 0, 0, 0, 0, -1, 10},
        {"every field", header(0x45, 0xFF, {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 9, 8}, 8, 7), 0, 5,
         65536, 2, 3, 4, 9, 8, 7, 28},
        {"1- and 2-byte sub types", header(0x02, 0x63, {200, 1, 44}, 8, 0), 0, 2, 200, 300, 0, 0, 0, 0, 0, 13},
        {"type bit 7 read to the end, refused", header(0x91, 0x03, {}, 8, 16), 2006, 1, 0, 0, 0, 0, 0, 0, 16, 10},
        {"type bit 5", header(0x21, 0x00, {}, 1, 1), 2006, 1, 0, 0, 0, 0, 0, 0, 1, 3},
        {"type bit 4", header(0x11, 0x00, {}, 1, 1), 2006, 1, 0, 0, 0, 0, 0, 0, 1, 3},
    };
    for (Case const& c : cases) {
        auto stream = memoryStream(c.bytes);
        MG3PacketType type;
        LTIOStreamReader<true> reader(*stream);
        long long length = 0;
        // Refused headers go through the same checks as good ones: the fields are filled, the type
        // is cut to its low four bits (0x91 gives 1), and only the status tells them apart.
        ASSERT_EQ(type.readHeader(reader, length), c.status) << c.what;
        EXPECT_EQ(static_cast<unsigned>(type.getType()), c.type) << c.what;
        EXPECT_EQ(type.getSubType(), c.sub) << c.what;
        EXPECT_EQ(type.getSubSubType(), c.subsub) << c.what;
        EXPECT_EQ(type.getReserved(), c.reserved) << c.what;
        EXPECT_EQ(type.getImageNumber(), c.image) << c.what;
        EXPECT_EQ(type.getMajorVersion(), c.major) << c.what;
        EXPECT_EQ(type.getMinorVersion(), c.minor) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        EXPECT_EQ(type.getHeaderLength(), c.headerLength) << c.what;
        // Ending exactly behind the header shows that every announced field was consumed and
        // nothing of the data was.
        EXPECT_EQ(stream->tell(), static_cast<long long>(c.bytes.size())) << c.what;
        EXPECT_TRUE(type.hasPosition());
    }
}

TEST(MG3PacketType, EveryTruncatedHeaderIsAShortRead)
{
    // Every optional field at its full width: 2 + 18 + 8 = 28 bytes, so the cuts at 0 to 27 fall
    // inside or in front of each field once.
    Bytes const full = header(0x45, 0xFF, {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 9, 8}, 8, 7);
    for (size_t size = 0; size < full.size(); ++size) {
        auto stream = memoryStream(Bytes(full.begin(), full.begin() + static_cast<long>(size)));
        MG3PacketType type;
        LTIOStreamReader<true> reader(*stream);
        long long length = 0;
        EXPECT_EQ(type.readHeader(reader, length), 2001u) << size << " bytes";
    }
}

TEST(MG3PacketType, WrittenHeadersChooseTheNarrowestWidths)
{
    struct Case {
        char const* what;
        MG3PacketType type;
        // Kept apart from the type because the constructor has no argument for it.
        unsigned reserved;
        Bytes bytes; // without the eight placeholder length bytes
    };
    // A zero field is left out. Sub types take 1 byte up to 255, 2 up to 65535 and 4 above, while
    // image and reserved numbers take 4 whenever present. One non-zero version writes both bytes.
    // The length is written 8 bytes wide in each case, so the package byte ends in binary 11.
    Case const cases[] = {
        {"bare", MG3PacketType(MG3_PACKET_TYPE_HEADER, 0, 0, 0, 0, 0), 0, {0x01, 0x03}},
        {"sub type 300", MG3PacketType(MG3_PACKET_TYPE_METADATA, 300, 0, 0, 0, 0), 0, {0x02, 0x83, 0x01, 0x2C}},
        {"sub type 255", MG3PacketType(MG3_PACKET_TYPE_METADATA, 255, 0, 0, 0, 0), 0, {0x02, 0x43, 0xFF}},
        {"sub type 65536", MG3PacketType(MG3_PACKET_TYPE_METADATA, 65536, 0, 0, 0, 0), 0,
         {0x02, 0xC3, 0, 1, 0, 0}},
        {"sub-sub 65535", MG3PacketType(MG3_PACKET_TYPE_METADATA, 0, 65535, 0, 0, 0), 0, {0x02, 0x23, 0xFF, 0xFF}},
        {"image number 1", MG3PacketType(MG3_PACKET_TYPE_PLANESET, 0, 0, 1, 0, 0), 0, {0x04, 0x07, 0, 0, 0, 1}},
        {"reserved before image", MG3PacketType(MG3_PACKET_TYPE_PLANESET, 0, 0, 2, 0, 0), 5,
         {0x04, 0x0F, 0, 0, 0, 5, 0, 0, 0, 2}},
        {"minor version only", MG3PacketType(MG3_PACKET_TYPE_PLANESET, 0, 0, 0, 0, 1), 0, {0x44, 0x03, 0, 1}},
        {"kind 15", MG3PacketType(static_cast<MG3PacketTypeEnum>(15), 1, 1, 0, 2, 3), 0,
         {0x4F, 0x53, 1, 1, 2, 3}},
    };
    // Taken by value, as setReserved changes the type and the table is const.
    for (Case c : cases) {
        c.type.setReserved(c.reserved);
        Bytes expected = c.bytes;
        // The placeholder for a length not yet known is 0x00000000FFFFFFFF. It reads back as
        // 4294967295, not as the -1 that means "to the end".
        append(expected, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
        auto stream = memoryStream();
        LTIOStreamWriter<true> writer(*stream);
        long long lengthOffset = -1;
        ASSERT_EQ(c.type.writeHeader(writer, lengthOffset), 0u) << c.what;
        EXPECT_EQ(streamContents(*stream), expected) << c.what;
        // The stream starts empty, so the offset of the length equals the number of bytes in front
        // of it.
        EXPECT_EQ(lengthOffset, static_cast<long long>(c.bytes.size())) << c.what;
        EXPECT_EQ(c.type.computeHeaderLength(), static_cast<long long>(expected.size())) << c.what;

        // The five widths worked out for writing have to be the ones a reader recovers from the
        // package byte alone.
        unsigned char w[5];
        unsigned char const package = c.type.computePackageByte(0, w[0], w[1], w[2], w[3], w[4]);
        EXPECT_EQ(package, c.bytes[1]) << c.what;
        unsigned char p[5];
        MG3PacketType::parsePackageByte(package, p[0], p[1], p[2], p[3], p[4]);
        EXPECT_EQ(Bytes(w, w + 5), Bytes(p, p + 5)) << c.what;

        // What was written reads back as the same key.
        stream->seek(0, LTIO_SEEK_DIR_BEG);
        LTIOStreamReader<true> reader(*stream);
        MG3PacketType back;
        long long length = 0;
        ASSERT_EQ(back.readHeader(reader, length), 0u) << c.what;
        EXPECT_EQ(length, 0xFFFFFFFFll) << c.what;
        EXPECT_TRUE(back == c.type) << c.what;
        // Compared one by one because equality of types does not look at the version bytes; a lost
        // one would pass the check above.
        EXPECT_EQ(back.getReserved(), c.reserved) << c.what;
        EXPECT_EQ(back.getMajorVersion(), c.type.getMajorVersion()) << c.what;
        EXPECT_EQ(back.getMinorVersion(), c.type.getMinorVersion()) << c.what;
    }
}

TEST(MG3PacketType, RewriteHeaderPatchesTheLengthAndReturns)
{
    MG3PacketType const type(MG3_PACKET_TYPE_HEADER, 0, 0, 0, 0, 0);
    auto stream = memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    long long lengthOffset = 0;
    ASSERT_EQ(type.writeHeader(writer, lengthOffset), 0u);
    Bytes const data(500, 0xAB);
    ASSERT_EQ(stream->write(data.data(), 500), 500u);
    // The length can only be filled in once the data is written. After patching, the position has
    // to be back at the end, 2 + 8 + 500 = 510, or the next packet would overwrite this one's
    // data.
    ASSERT_EQ(type.rewriteHeader(writer, lengthOffset, 500), 0u);
    EXPECT_EQ(stream->tell(), 510);
    Bytes const bytes = streamContents(*stream);
    // 0x01F4 is 500.
    EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 10), (Bytes{0, 0, 0, 0, 0, 0, 0x01, 0xF4}));
    EXPECT_EQ(Bytes(bytes.begin() + 10, bytes.end()), data);
}

TEST(MG3PacketType, WildcardsEqualityAndOrder)
{
    using T = MG3PacketType;
    // The wildcard value for each field of a key.
    unsigned const any = 0xFFFFFFFFu;
    struct Case {
        T a, b;
        bool equal;
        bool aLess; // a < b: b's key is the smaller
    };
    // Fields are compared in the order type, sub type, sub-sub type, image number, and the version
    // bytes count for nothing. A wildcard matches in equality but is ordered by its plain number:
    // 0xFFFFFFFF against 77 is both equal and a < b. Code that sorts keys must therefore not take
    // "neither is less" to mean "equal".
    Case const cases[] = {
        {T(MG3_PACKET_TYPE_HEADER, 1, 2, 3, 0, 0), T(MG3_PACKET_TYPE_HEADER, 1, 2, 3, 9, 9), true, false},
        {T(MG3_PACKET_TYPE_HEADER, any, 2, 3, 0, 0), T(MG3_PACKET_TYPE_HEADER, 77, 2, 3, 0, 0), true, true},
        {T(MG3_PACKET_TYPE_HEADER, 1, any, any, 0, 0), T(MG3_PACKET_TYPE_HEADER, 1, 5, 6, 0, 0), true, true},
        // The type orders as a signed number: the wildcard sorts below every kind.
        {T(static_cast<MG3PacketTypeEnum>(any), 0, 0, 0, 0, 0), T(MG3_PACKET_TYPE_PLANESET, 0, 0, 0, 0, 0), true,
         false},
        {T(MG3_PACKET_TYPE_HEADER, 1, 2, 3, 0, 0), T(MG3_PACKET_TYPE_HEADER, 1, 2, 4, 0, 0), false, false},
        {T(MG3_PACKET_TYPE_PLANESET, 0, 0, 0, 0, 0), T(MG3_PACKET_TYPE_HEADER, 9, 9, 9, 0, 0), false, true},
        {T(MG3_PACKET_TYPE_HEADER, 2, 0, 0, 0, 0), T(MG3_PACKET_TYPE_HEADER, 1, 9, 9, 0, 0), false, true},
        {T(MG3_PACKET_TYPE_HEADER, 1, 2, 3, 0, 0), T(MG3_PACKET_TYPE_HEADER, 1, 2, 3, 0, 0), true, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Case const& c = cases[i];
        EXPECT_EQ(c.a == c.b, c.equal) << i;
        EXPECT_EQ(c.b == c.a, c.equal) << i;
        // Comparing through the base class has to reach the same rule, since the database's
        // proxies hand out their types as DBObjectType.
        EXPECT_EQ(static_cast<DBObjectType const&>(c.a) == static_cast<DBObjectType const&>(c.b), c.equal) << i;
        EXPECT_EQ(c.a < c.b, c.aLess) << i;
    }
    // The reserved field orders keys that are otherwise equal.
    T low(MG3_PACKET_TYPE_HEADER, 0, 0, 0, 0, 0), high = low;
    // Again the larger key counts as the lesser one.
    high.setReserved(1);
    EXPECT_TRUE(high < low);
    EXPECT_FALSE(low < high);
    EXPECT_STREQ(T::name(MG3_PACKET_TYPE_MG2IMAGE), "MG2Image");
    // Kinds without a name give a null pointer, which must not be printed as text.
    EXPECT_EQ(T::name(MG3_PACKET_TYPE_INVALID), nullptr);
    EXPECT_EQ(T::name(static_cast<MG3PacketTypeEnum>(8)), nullptr);
}

// ---------------------------------------------------------------------------------------------
// MG3 data types and colour spaces

TEST(MG3Type, TablesBothWays)
{
    // 0 is the answer for anything the tables lack: no data type has 12 bits of precision, and
    // type 99 has no bits.
    EXPECT_EQ(MG3Type::getDataTypeFromBitsPrecision(12), 0u);
    EXPECT_EQ(MG3Type::getDataTypeFromBitsPrecision(15), 8u);
    EXPECT_TRUE(MG3Type::isSigned(static_cast<MG3DataType>(8)));
    EXPECT_FALSE(MG3Type::isSigned(static_cast<MG3DataType>(7)));
    EXPECT_EQ(MG3Type::getNumBytes(static_cast<MG3DataType>(13)), 4u);
    EXPECT_EQ(MG3Type::getNumBytes(static_cast<MG3DataType>(3)), 3u);
    EXPECT_EQ(MG3Type::getNumBytes(static_cast<MG3DataType>(0)), 0u);
    EXPECT_EQ(MG3Type::getNumBits(static_cast<MG3DataType>(99)), 0u);
    // Pairs of precision and data type, checked in both directions. Odd precisions such as 15
    // belong to signed types, whose sign takes one bit of the 16.
    unsigned const precisions[][2] = {{7, 6},   {8, 5},   {15, 8},  {16, 7},  {24, 13},
                                      {31, 10}, {32, 9},  {48, 14}, {63, 12}, {64, 11}};
    for (auto const& p : precisions) {
        auto const type = MG3Type::getDataTypeFromBitsPrecision(static_cast<unsigned char>(p[0]));
        EXPECT_EQ(type, p[1]) << p[0];
        EXPECT_EQ(MG3Type::getNumBitsPrecision(type), p[0]);
    }
    // The six integer types lie 4 apart in the two numberings, so 1 becomes 5 and 6 becomes 10.
    for (unsigned t = 1; t <= 6; ++t) {
        auto const lti = static_cast<LTIDataType>(t);
        EXPECT_EQ(MG3Type::toMG3(lti), t + 4);
        EXPECT_EQ(MG3Type::toSDK(MG3Type::toMG3(lti)), lti);
    }
    EXPECT_EQ(MG3Type::toMG3(LTIDataType::Float32), 0u);
    // Triples of SDK colour space, MG3 colour space and band count. The last has a counterpart in
    // both directions but a band count of 0.
    unsigned const spaces[][3] = {{1, 10, 3}, {3, 11, 4}, {4, 1, 1}, {8, 5, 0}};
    for (auto const& s : spaces) {
        auto const lti = static_cast<LTIColorSpace>(s[0]);
        EXPECT_EQ(MG3Type::toMG3(lti), s[1]);
        EXPECT_EQ(MG3Type::toSDK(MG3Type::toMG3(lti)), lti);
        EXPECT_EQ(MG3Type::getNumBands(static_cast<MG3ColorSpace>(s[1])), s[2]);
    }
    EXPECT_EQ(MG3Type::toSDK(static_cast<MG3ColorSpace>(8)), LTIColorSpace::Invalid);
    EXPECT_EQ(MG3Type::getNumBands(static_cast<MG3ColorSpace>(9)), 4u);
    EXPECT_EQ(MG3Type::getNumBands(static_cast<MG3ColorSpace>(2)), 0u);
    EXPECT_EQ(MG3Type::toMG3(LTIColorSpace::FourBandPlain), 0u);

    // A tool without delegates reports success and is not interrupted, so both pointers may be
    // null. Once one is set, its status comes back unchanged.
    MG3Tool tool(nullptr, nullptr);
    EXPECT_EQ(tool.setProgressStatus(0.5f), 0u);
    EXPECT_EQ(tool.getInterruptStatus(), 0u);
    StopAfter stop;
    tool.setInterruptDelegate(&stop);
    EXPECT_EQ(tool.getInterruptStatus(), 77u);
}

// ---------------------------------------------------------------------------------------------
// Packet database

namespace {

struct Packet {
    MG3PacketType type;
    Bytes data;
};

// A file with the packets, written by our database writer.
Bytes writeDatabase(std::vector<Packet> const& packets, MG3Version const& version = MG3Version())
{
    MG3PacketDB db;
    db.setVersion(version);
    // The expectations in this helper cannot stop the test, so a failed write still returns
    // whatever reached the stream.
    for (Packet const& p : packets)
        EXPECT_NE(db.addProxyByIndirectStream(nullptr, p.type, new BytesDelegate(p.data)), nullptr);
    auto stream = memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    EXPECT_EQ(db.write(writer), 0u);
    return streamContents(*stream);
}

MG3Packet* single(MG3PacketDB& db, MG3PacketType const& type, LT_STATUS expected = 0)
{
    // A non-null marker, so a search that leaves the pointer alone is not mistaken for one that
    // sets it to null. It must not be dereferenced.
    MG3Packet* packet = reinterpret_cast<MG3Packet*>(1);
    EXPECT_EQ(db.findSinglePacket(type, packet), expected);
    return packet;
}

MG3PacketType anyOf(MG3PacketTypeEnum kind)
{
    // Fits every packet of one kind. The two version zeros do not narrow the match, since equality
    // ignores them.
    return MG3PacketType(kind, MG3PacketType::ANY_SUBTYPE, MG3PacketType::ANY_SUBSUBTYPE,
                         MG3PacketType::ANY_IMAGE_NUMBER, 0, 0);
}

} // namespace

TEST(MG3PacketDB, RandomFilesListAsTheIndependentListerSees)
{
    VellTest::TempDir dir;
    MrSidTest::SplitMix64 random(0x45);
    for (int file = 0; file < 12; ++file) {
        std::vector<Packet> packets;
        unsigned const count = static_cast<unsigned>(random.next() % 7);
        for (unsigned i = 0; i < count; ++i) {
            // Field values around every width boundary.
            auto pick = [&random]() -> unsigned {
                // The last value is the largest that is not the wildcard 0xFFFFFFFF.
                static unsigned const values[] = {0, 1, 255, 256, 65535, 65536, 0x12345678, 0xFFFFFFFEu};
                return values[random.next() % 8];
            };
            // C++ does not fix the order in which these arguments draw, so another compiler may
            // build other packets from the same seed. The comparisons hold regardless, as both
            // listings come from the same bytes.
            MG3PacketType type(static_cast<MG3PacketTypeEnum>(random.next() % 16), pick(), pick(), pick(),
                               static_cast<unsigned char>(random.next() % 3),
                               static_cast<unsigned char>(random.next() % 3));
            type.setReserved(random.next() % 3 == 0 ? pick() : 0);
            Bytes data(random.next() % 40);
            for (auto& b : data)
                b = static_cast<unsigned char>(random.next());
            packets.push_back({type, data});
        }
        // Letters 'a' to 't' only; a later one would be refused on reading with 2006.
        MG3Version const version(3, 0, 26, static_cast<char>('a' + random.next() % 20));
        Bytes const bytes = writeDatabase(packets, version);
        std::string const path = dir.file("random" + std::to_string(file) + ".sid");
        writeFile(path, bytes);

        auto stream = memoryStream(bytes);
        LT_STATUS status = 1;
        std::vector<std::string> const ours = ourListing(*stream, status);
        ASSERT_EQ(status, 0u) << file;
        // One line for the version and one for each packet.
        ASSERT_EQ(ours.size(), count + 1) << file;
        int exitStatus = -1;
        // The lister fills exitStatus during this call, so its check has to follow.
        EXPECT_EQ(pythonListing(path, exitStatus), ours) << file;
        EXPECT_EQ(exitStatus, 0) << file;

        // The data written is the data given.
        MG3PacketDB db;
        LTIOStreamReader<true> reader(*stream);
        // The listing above left the stream at some later position.
        stream->seek(0, LTIO_SEEK_DIR_BEG);
        ASSERT_EQ(db.loadImage(reader), 0u);
        for (unsigned i = 0; i < count; ++i) {
            auto const* body = dynamic_cast<DBObjectProxyImpStream const*>(db.getRootProxies()[i]->getBody());
            ASSERT_EQ(body->getDataLength(), static_cast<long long>(packets[i].data.size()));
            // The data offset counts from the start of the file, identifier included, so it can
            // index `bytes` directly.
            EXPECT_TRUE(std::equal(packets[i].data.begin(), packets[i].data.end(),
                                   bytes.begin() + body->getDataOffset()));
        }
    }
}

TEST(MG3PacketDB, HostileFilesListTheSameOrFailInBoth)
{
    VellTest::TempDir dir;
    Bytes const id = identifier();
    struct Case {
        char const* what;
        Bytes packets;
        LT_STATUS status;
    };
    // A packet of type 1 with two data bytes and an empty one of type 7 with a 2-byte length. The
    // variant below adds a header that claims 1000 bytes with nothing behind it.
    Bytes twoGood = header(0x01, 0x00, {}, 1, 2);
    append(twoGood, {9, 9});
    append(twoGood, header(0x07, 0x01, {}, 2, 0));
    Bytes thenPastEnd = twoGood;
    append(thenPastEnd, header(0x00, 0x02, {}, 4, 1000));
    Case const cases[] = {
        {"identifier only", {}, 0},
        {"three packets", twoGood, 0},
        {"past the end after two", thenPastEnd, 2005},
        {"length minus the header", header(0x00, 0x03, {}, 8, static_cast<unsigned long long>(-10)), 2005},
        {"length 2^63", header(0x00, 0x03, {}, 8, 1ull << 63), 2005},
        {"length -1 runs to the end", header(0x00, 0x03, {}, 8, ~0ull), 0},
        {"truncated header", Bytes{0x41, 0x03, 1}, 2001},
        {"reserved type bit", header(0x81, 0x00, {}, 1, 0), 2006},
    };
    for (Case const& c : cases) {
        Bytes bytes = id;
        append(bytes, c.packets);
        // Data for the -1 packet to cover, so that its listed length is 33 and not 0.
        if (std::string(c.what) == "length -1 runs to the end")
            append(bytes, Bytes(33, 5));
        auto stream = memoryStream(bytes);
        LT_STATUS status = 0;
        std::vector<std::string> const ours = ourListing(*stream, status);
        EXPECT_EQ(status, c.status) << c.what;
        std::string const path = dir.file("hostile.sid");
        writeFile(path, bytes);
        int exitStatus = -1;
        std::vector<std::string> theirs = pythonListing(path, exitStatus);
        // The lister only tells success from failure; the particular status is checked on our side
        // alone.
        EXPECT_EQ(exitStatus, c.status == 0 ? 0 : 1) << c.what;
        if (exitStatus == 1) {
            ASSERT_FALSE(theirs.empty());
            // rfind with start 0 can match only at the front, so this asks whether the line begins
            // with "error ".
            EXPECT_EQ(theirs.back().rfind("error ", 0), 0u) << c.what;
            // The error line has no counterpart in our listing and is removed before the two are
            // compared.
            theirs.pop_back();
        }
        // The packets before the fault are kept and listed alike.
        EXPECT_EQ(theirs, ours) << c.what;
    }
}

TEST(MG3PacketDB, HostileStreamsEndWithAStatusQuickly)
{
    // Every prefix of a file, and lengths that point backwards, beyond or to the far end.
    Bytes file = identifier();
    // The sizes at which a prefix is a complete file. Entry k is the end after k packets, so an
    // index found here is also the expected packet count.
    std::vector<size_t> ends{file.size()};
    append(file, header(0x42, 0xF3, {0, 0, 1, 0, 0, 0, 0, 2, 1, 0}, 8, 4));
    append(file, {1, 2, 3, 4});
    ends.push_back(file.size());
    append(file, header(0x00, 0x00, {}, 1, 3));
    append(file, {5, 6, 7});
    ends.push_back(file.size());
    append(file, header(0x07, 0x02, {}, 4, 0));
    ends.push_back(file.size());
    // What the scan and the loads cost, counted at the stream: no byte is read twice and the calls
    // are of the stream's size. A length that sends the scan back, or a read of what a length
    // claims, would show there; the streams' limit of calls ends a scan that would not end.
    unsigned long long const callLimit = 10000;
    auto const bounded = [](WrappedStream const& stream, std::size_t size) -> ::testing::AssertionResult {
        // The + 2 leaves room for the calls an empty stream needs, where 2 * size is 0.
        if (stream.bytesRead <= size && stream.reads + stream.seeks <= 2 * size + 2)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << stream.reads << " reads, " << stream.seeks << " seeks, "
                                             << stream.bytesRead << " bytes of " << size;
    };
    for (size_t size = 0; size <= file.size(); ++size) {
        auto inner = memoryStream(Bytes(file.begin(), file.begin() + static_cast<long>(size)));
        WrappedStream stream(*inner, ~0ull, callLimit);
        MG3PacketDB db;
        LTIOStreamReader<true> reader(stream);
        LT_STATUS const status = db.loadImage(reader);
        auto const packets = std::find(ends.begin(), ends.end(), size);
        // Any other prefix cuts an identifier, a header or a packet's data, and the scan has to
        // notice all three.
        if (packets != ends.end()) {
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(db.getNumObjects(), static_cast<unsigned>(packets - ends.begin()));
        } else {
            EXPECT_NE(status, 0u) << size;
        }
        // Packets found before a fault are loaded as well. The results are ignored, as only the
        // cost counts: the scan and the loads together may read each byte once.
        for (DBObjectProxy* proxy : db.getRootProxies()) {
            DBObject* object = nullptr;
            db.loadObject(proxy, object, true);
        }
        EXPECT_TRUE(bounded(stream, size)) << size;
    }
    // As signed numbers these are -2, -10, the smallest value, the largest, 2^62 and 1000. The
    // largest would overflow if added to an offset without a check, and 1000 simply exceeds the 16
    // bytes present.
    for (unsigned long long length : {~0ull - 1, ~0ull - 9, 1ull << 63, (1ull << 63) - 1, 1ull << 62, 1000ull}) {
        Bytes bytes = identifier();
        append(bytes, header(0x00, 0x03, {}, 8, length));
        append(bytes, Bytes(16, 0));
        auto inner = memoryStream(bytes);
        WrappedStream stream(*inner, ~0ull, callLimit);
        MG3PacketDB db;
        LTIOStreamReader<true> reader(stream);
        EXPECT_EQ(db.loadImage(reader), 2005u) << length;
        EXPECT_EQ(db.getNumObjects(), 0u);
        EXPECT_TRUE(bounded(stream, bytes.size())) << length;
    }
}

TEST(MG3PacketDB, OpeningReadsHeadersOnlyAndLoadsOnDemand)
{
    Bytes bytes = identifier();
    Bytes const raw(16, 0);
    Bytes data16{0, 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15};
    append(bytes, header(0x01, 0x07, {0, 0, 0, 1}, 8, 4000)); // header, image 1
    append(bytes, Bytes(4000, 1));
    append(bytes, header(0x01, 0x07, {0, 0, 0, 2}, 8, 4000)); // header, image 2
    append(bytes, Bytes(4000, 2));
    append(bytes, header(0x04, 0x03, {}, 8, 3000)); // planeset
    append(bytes, Bytes(3000, 3));
    // Taken before the header is appended, hence the 3 for its two leading bytes and 1-byte
    // length.
    long long const mg2Offset = static_cast<long long>(bytes.size()) + 3;
    append(bytes, header(0x07, 0x00, {}, 1, 200)); // embedded generation-2 image
    append(bytes, Bytes(200, 7));
    append(bytes, header(0x03, 0x00, {}, 1, 0)); // index: no class
    append(bytes, header(0x06, 0x00, {}, 1, 0)); // contents: no class
    append(bytes, header(0x00, 0x00, {}, 1, 16)); // raw bytes, a zero inside
    append(bytes, data16);
    auto inner = memoryStream(bytes);
    MrSidTest::WrappedStream stream(*inner);
    MG3PacketDB db;
    LTIOStreamReader<true> reader(stream);
    ASSERT_EQ(db.loadImage(reader), 0u);
    // The identifier and the seven headers, 58 bytes, out of more than eleven thousand. Opening
    // costs the same however large the packets are.
    EXPECT_EQ(stream.bytesRead, 8u + 14 + 14 + 10 + 3 + 3 + 3 + 3);
    EXPECT_EQ(db.getNumObjects(), 7u);

    // Duplicate keys: no single packet, both in file order.
    EXPECT_EQ(single(db, anyOf(MG3_PACKET_TYPE_HEADER)), nullptr);
    std::vector<DBObjectProxy*> both;
    db.findAllProxies(anyOf(MG3_PACKET_TYPE_HEADER), both);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(static_cast<MG3PacketType const&>(both[1]->getType()).getImageNumber(), 2u);

    // Kinds without a packet class have proxies but fail on load, and again on a retry.
    EXPECT_EQ(single(db, anyOf(MG3_PACKET_TYPE_INDEX), 2010), nullptr);
    EXPECT_EQ(single(db, anyOf(MG3_PACKET_TYPE_CONTENTS), 2010), nullptr);
    EXPECT_EQ(single(db, anyOf(MG3_PACKET_TYPE_CONTENTS), 2010), nullptr);

    unsigned long long const before = stream.bytesRead;
    auto* mg2 = dynamic_cast<MG3MG2Packet*>(single(db, anyOf(MG3_PACKET_TYPE_MG2IMAGE)));
    ASSERT_NE(mg2, nullptr);
    EXPECT_EQ(mg2->getStartOffset(), mg2Offset);
    EXPECT_EQ(mg2->getEndOffset(), mg2Offset + 200);
    EXPECT_EQ(stream.bytesRead, before) << "the embedded image's bytes are not read";

    // Moves the underlying stream directly, past the counting wrapper, to a place no packet load
    // would end at by chance.
    inner->seek(77, LTIO_SEEK_DIR_BEG);
    auto* unknown = dynamic_cast<MG3UnknownPacket*>(single(db, anyOf(MG3_PACKET_TYPE_INVALID)));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(inner->tell(), 77) << "loading restores the position";
    unsigned char* got = nullptr;
    unsigned int length = 0;
    // The array stays with the packet; the test does not free it.
    unknown->getRawData(got, length);
    ASSERT_EQ(length, 16u);
    EXPECT_EQ(Bytes(got, got + 16), data16);
    unsigned long long const loaded = stream.bytesRead;
    EXPECT_EQ(single(db, anyOf(MG3_PACKET_TYPE_INVALID)), unknown) << "the same object again";
    EXPECT_EQ(stream.bytesRead, loaded) << "and no second read";

    // Equality looks at every byte, also after a zero byte.
    MG3UnknownPacket other(MG3PacketType(MG3_PACKET_TYPE_INVALID, 0, 0, 0, 0, 0));
    auto* copy = new unsigned char[16];
    std::memcpy(copy, data16.data(), 16);
    // The packet takes the array over, so it has to come from new[] and is not deleted here.
    other.setRawData(copy, 16);
    EXPECT_TRUE(other == *static_cast<MG3Packet*>(unknown));
    auto* changed = new unsigned char[16];
    std::memcpy(changed, data16.data(), 16);
    // Byte 12 lies behind the zero at index 8, where a comparison that stopped at a zero would
    // miss the change.
    changed[12] ^= 1;
    other.setRawData(changed, 16); // the first array is freed here
    EXPECT_FALSE(other == *static_cast<MG3Packet*>(unknown));
    // The copy belongs to the caller, hence the unique_ptr.
    std::unique_ptr<DBObject> clone(unknown->createCopy());
    EXPECT_TRUE(*static_cast<MG3Packet*>(clone.get()) == *static_cast<MG3Packet*>(unknown));
    EXPECT_FALSE(*static_cast<MG3Packet*>(mg2) == *static_cast<MG3Packet*>(unknown));
    std::unique_ptr<DBObject> mg2Copy(mg2->createCopy());
    EXPECT_TRUE(*static_cast<MG3Packet*>(mg2Copy.get()) == *static_cast<MG3Packet*>(mg2));

    // A specific image number finds one header packet.
    DBObjectProxy* second = nullptr;
    db.findProxy(MG3PacketType(MG3_PACKET_TYPE_HEADER, MG3PacketType::ANY_SUBTYPE, MG3PacketType::ANY_SUBSUBTYPE, 2,
                               0, 0),
                 second);
    EXPECT_EQ(second, both[1]);

    // The loaded embedded image cannot be written back; unloaded packets copy through.
    auto out = memoryStream();
    LTIOStreamWriter<true> writer(*out);
    // 2014 comes from the generation-2 packet loaded above: a loaded object goes through its
    // writer, while an unloaded one is copied from its source.
    EXPECT_EQ(db.write(writer), 2014u);
}

TEST(MG3PacketDB, RewritingChangesOnlyTheLengths)
{
    // Each packet has a different length width. Rewriting widens them all to 8 bytes, which
    // changes only the low two bits of the package byte: 0x40 becomes 0x43, 0x8D 0x8F and 0x22
    // 0x23, and 0x03 stays.
    Bytes bytes = identifier(3, 0, 26, 'r');
    append(bytes, header(0x41, 0x40, {7, 1, 2}, 1, 3)); // 1-byte length
    append(bytes, {1, 2, 3});
    append(bytes, header(0x02, 0x8D, {1, 0, 0, 0, 0, 9, 0, 0, 0, 4}, 2, 2)); // 2-byte, reserved, image
    append(bytes, {4, 5});
    append(bytes, header(0x0C, 0x22, {0x10, 0x00}, 4, 0)); // 4-byte, empty
    append(bytes, header(0x00, 0x03, {}, 8, 5)); // already 8 bytes
    append(bytes, {6, 7, 8, 9, 10});
    auto source = memoryStream(bytes);
    MG3PacketDB db;
    LTIOStreamReader<true> reader(*source);
    ASSERT_EQ(db.loadImage(reader), 0u);
    Progress progress;
    db.setProgressDelegate(&progress);
    auto out = memoryStream();
    LTIOStreamWriter<true> writer(*out);
    ASSERT_EQ(db.write(writer), 0u);
    // One report before each of the four packets and one at the end. Quarters are exact in a
    // float, so comparing with == is sound.
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));

    Bytes expected = identifier(3, 0, 26, 'r');
    append(expected, header(0x41, 0x43, {7, 1, 2}, 8, 3));
    append(expected, {1, 2, 3});
    append(expected, header(0x02, 0x8F, {1, 0, 0, 0, 0, 9, 0, 0, 0, 4}, 8, 2));
    append(expected, {4, 5});
    append(expected, header(0x0C, 0x23, {0x10, 0x00}, 8, 0));
    append(expected, header(0x00, 0x03, {}, 8, 5));
    append(expected, {6, 7, 8, 9, 10});
    EXPECT_EQ(streamContents(*out), expected);

    // A copied database writes the same bytes.
    MG3PacketDB copy;
    // The copy carries the version along; a default one would write the letter 't' instead of 'r'.
    ASSERT_EQ(copy.copyDatabase(db), 0u);
    EXPECT_TRUE(copy.getVersion() == MG3Version(3, 0, 26, 'r'));
    auto again = memoryStream();
    LTIOStreamWriter<true> againWriter(*again);
    ASSERT_EQ(copy.write(againWriter), 0u);
    EXPECT_EQ(streamContents(*again), expected);
}

TEST(MG3PacketDB, ToTheEndLengthsAndInterruptedWrites)
{
    Bytes bytes = identifier();
    append(bytes, header(0x00, 0x00, {}, 1, 2));
    append(bytes, {1, 2});
    // A sub type of 5 tells this packet from the first, which is of the same kind.
    append(bytes, header(0x00, 0x43, {5}, 8, ~0ull));
    Bytes const tail{9, 8, 7, 6, 5, 4, 3};
    append(bytes, tail);
    auto source = memoryStream(bytes);
    MG3PacketDB db;
    LTIOStreamReader<true> reader(*source);
    ASSERT_EQ(db.loadImage(reader), 0u);
    ASSERT_EQ(db.getNumObjects(), 2u);

    // The -1 packet is last and takes every byte to the end, also when written back.
    StopAfter stop;
    db.setInterruptDelegate(&stop);
    auto out = memoryStream();
    LTIOStreamWriter<true> writer(*out);
    // The interrupt is asked after a packet is complete: 8 identifier bytes, a header widened from
    // 3 to 10 and 2 data bytes make the 20 below.
    EXPECT_EQ(db.write(writer), 77u);
    EXPECT_EQ(streamContents(*out).size(), 8u + 10 + 2) << "stops after the first packet";
    // Null removes the delegate, and the same database can then be written again from the start.
    db.setInterruptDelegate(nullptr);
    auto whole = memoryStream();
    LTIOStreamWriter<true> wholeWriter(*whole);
    ASSERT_EQ(db.write(wholeWriter), 0u);
    Bytes const written = streamContents(*whole);
    EXPECT_EQ(Bytes(written.end() - 7, written.end()), tail);
    // The lowest byte of the big-endian length sits directly in front of the 7 data bytes. Written
    // back, the packet has a real length and no longer -1.
    EXPECT_EQ(written[written.size() - 8], 7u) << "the patched length counts the tail";

    MG3Packet* packet = nullptr;
    MG3PacketType const sub5(MG3_PACKET_TYPE_INVALID, 5, MG3PacketType::ANY_SUBSUBTYPE,
                             MG3PacketType::ANY_IMAGE_NUMBER, 0, 0);
    ASSERT_EQ(db.findSinglePacket(sub5, packet), 0u);
    auto* unknown = dynamic_cast<MG3UnknownPacket*>(packet);
    ASSERT_NE(unknown, nullptr);
    unsigned char* got = nullptr;
    unsigned int length = 0;
    unknown->getRawData(got, length);
    EXPECT_EQ(Bytes(got, got + length), tail);
    std::vector<MG3Packet*> all;
    ASSERT_EQ(db.findMultiplePackets(anyOf(MG3_PACKET_TYPE_INVALID), all), 0u);
    ASSERT_EQ(all.size(), 2u);
    // Both searches give the same object, so a packet loaded once is shared and not built again.
    EXPECT_EQ(all[1], packet);
}

TEST(MG3PacketDB, UnknownPacketReaderChecksLengthsBeforeAllocating)
{
    struct Case {
        long long length;
        LT_STATUS status;
        unsigned expected;
    };
    // The stream holds 20 bytes, so -1 means 20 and 21 is one too many. 2^32 would become 0 if cut
    // to 32 bits before the check, and pass as an empty packet.
    Case const cases[] = {{16, 0, 16}, {-1, 0, 20}, {0, 0, 0}, {21, 2005, 0}, {1ll << 32, 2005, 0},
                          {-2, 2005, 0}, {1ll << 62, 2005, 0}};
    for (Case const& c : cases) {
        auto stream = memoryStream(Bytes(20, 3));
        MG3UnknownPacket packet(MG3PacketType(MG3_PACKET_TYPE_INVALID, 0, 0, 0, 0, 0));
        MG3UnknownPacketReader packetReader(packet);
        LTIOStreamReader<true> reader(*stream);
        EXPECT_EQ(packetReader.read(reader, c.length), c.status) << c.length;
        unsigned char* got = nullptr;
        // Starts at 99 so that an expected 0 has to be stored by the packet and is not just left
        // over.
        unsigned int length = 99;
        packet.getRawData(got, length);
        EXPECT_EQ(length, c.expected) << c.length;
    }
}

TEST(MG3PacketDB, ObjectsWrittenThroughTheirWriters)
{
    MG3PacketDB db;
    auto* packet = new MG3UnknownPacket(MG3PacketType(MG3_PACKET_TYPE_INVALID, 3, 0, 0, 0, 0));
    // The zeros show that the writer goes by the given length and does not stop at a zero byte.
    auto* raw = new unsigned char[4]{1, 0, 2, 0};
    packet->setRawData(raw, 4);
    ASSERT_NE(db.addProxyByObject(nullptr, packet), nullptr);
    auto* embedded = new MG3MG2Packet(MG3PacketType(MG3_PACKET_TYPE_MG2IMAGE, 0, 0, 0, 0, 0));
    ASSERT_NE(db.addProxyByObject(nullptr, embedded), nullptr);
    auto out = memoryStream();
    LTIOStreamWriter<true> writer(*out);
    // The embedded image fails the write, but the packet before it has been written by then, with
    // its length already patched to 4.
    EXPECT_EQ(db.write(writer), 2014u);
    Bytes expected = identifier();
    append(expected, header(0x00, 0x43, {3}, 8, 4));
    append(expected, {1, 0, 2, 0});
    Bytes const written = streamContents(*out);
    // Only the front is compared, since the failed second packet may have left bytes of its own
    // behind.
    ASSERT_GE(written.size(), expected.size());
    EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<long>(expected.size())), expected);
}

} // namespace MG3Packets_test
