// MG2 file layout and database: headers, band data, geometry at scales, block grids and the
// database read from a stream, with hostile headers and tables.
#include "MG2TestSupport.h"
#include "MrSidTestSupport.h"

#include "mrsid/lt_encryption.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_status.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace MG2Layout_test {

using namespace DororoDire;
using MG2Test::Rect;

namespace {

using Bytes = std::vector<unsigned char>;

// Appends v high byte first, as shifts of 24, 16, 8 and 0 pick the bytes: 0x01020304 becomes 1, 2,
// 3, 4. The expected bytes in these tests rest on this order.
void put32(Bytes& b, unsigned int v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}

// A file header: magic, version, counts, sizes, offsets, then the given trailing bytes.
Bytes headerBytes(Bytes const& version, unsigned int bands, unsigned int levels, unsigned int width,
                  unsigned int height, Bytes const& tail)
{
    // With two levels the fixed part is 51 bytes: 4 of magic, 3 of version, 16 for the four
    // numbers and 7 offsets of 4 bytes. The expected data positions in the header test are counted
    // from that.
    Bytes b = {'m', 's', 'i', 'd'};
    b.insert(b.end(), version.begin(), version.end());
    put32(b, bands);
    put32(b, levels);
    put32(b, width);
    put32(b, height);
    // A pyramid of n levels has 3n + 1 subbands, so two levels give the offsets 1000 to 1006. The
    // bound on levels keeps the hostile cases small: with 2^31 - 1 levels the loop would otherwise
    // push about two thousand million offsets, so those headers carry no offset table.
    for (unsigned int k = 0; k < 3 * levels + 1 && levels < 32; ++k)
        put32(b, 1000 + k);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// An optional header group: 0xFF, the marker byte, then big-endian 32-bit fields with no length in
// front. D0 with its one field takes 6 bytes and D2 with its five takes 22.
Bytes group(unsigned char marker, std::vector<unsigned int> const& fields)
{
    Bytes b = {0xFF, marker};
    for (unsigned int f : fields)
        put32(b, f);
    return b;
}

// Joins the parts in the order given, which matters because the reader takes the groups as they
// come.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (Bytes const& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A grid whose blocks are never fetched.
class GridOnly : public MG2SubbandInfo {
public:
    using MG2SubbandInfo::MG2SubbandInfo;
    // Hands out a fresh block on each call and gives its ownership to the caller. The index in
    // failOn also gets a block, but with a short-read status, so a walk over the grid has to look
    // at the status and not just at the pointer.
    LT_STATUS getBlock(unsigned int index, MG2Block*& block, bool& callerOwns) override
    {
        fetched.push_back(index);
        block = new MG2Block(1, index, getBlockSupport(index));
        callerOwns = true;
        return index == failOn ? LT_STS_MG2_ShortRead : LT_STS_Success;
    }
    std::vector<unsigned int> fetched;
    // No grid in these tests has an index this high, so fetching succeeds until a test sets
    // another value.
    unsigned int failOn = UINT_MAX;
};

// A database of the image's geometry only.
class GeometryDB : public MG2DBInfo {
public:
    // Runs init in the constructor, so sizes, supports and subband dimensions can be asked for at
    // once without any stream behind them.
    GeometryDB(unsigned int width, unsigned int height, unsigned int levels) : MG2DBInfo(nullptr, false, true)
    {
        unsigned char const version[3] = {1, 0, 1};
        init(width, height, levels, 1, version);
    }
    // The tests that use this class do not copy it, so there is nothing to build here.
    MG2DBInfo* clone() const override { return nullptr; }
};

} // namespace

// Reads each header from memory and compares the status and, on success, the parsed fields. The
// accepted cases share one geometry of 100 x 50 with two levels, which is why the subband count
// and the last offset are checked against constants.
TEST(MG2Layout, FileHeaderGroupsAndVersions)
{
    Bytes const v101 = {1, 0, 1};
    struct {
        char const* what;
        Bytes bytes;
        LT_STATUS status;
        // The defaults from here on let a refused header list just its name, bytes and status.
        unsigned int metadata = 0;
        bool virtualSupport = false;
        // Without a D2 group the support is the whole image, (0, 0) - (99, 49) for 100 x 50, at
        // scale 0.
        Rect support = Rect();
        int scale = 0;
        // The position just after the D3 marker, or 0 when the groups end in other bytes. With D3
        // directly behind the 51 fixed bytes it is 53; with D0 and D2 in between it is 51 + 6 + 22
        // + 2 = 81.
        long long dataPosition = 0;
    } const cases[] = {
        {"D3 at once", headerBytes(v101, 1, 2, 100, 50, {0xFF, 0xD3}), 0, 0, false, Rect(0, 0, 99, 49), 0, 53},
        {"D0, D2, D3", headerBytes(v101, 3, 2, 100, 50, concat({group(0xD0, {777}), group(0xD2, {5, 6, 50, 40, 1}), {0xFF, 0xD3}})),
         0, 777, true, Rect(5, 6, 50, 40), 1, 81},
        {"D2 without D0", headerBytes(v101, 1, 2, 100, 50, concat({group(0xD2, {0, 0, 9, 9, static_cast<unsigned int>(-2)}), {0, 0}})),
         0, 0, true, Rect(0, 0, 9, 9), -2, 0},
        {"other bytes end the header", headerBytes(v101, 4, 2, 100, 50, {0xFF, 0xD9}), 0, 0, false, Rect(0, 0, 99, 49), 0, 0},
        {"version 1.1.9", headerBytes({1, 1, 9}, 1, 2, 100, 50, {0xFF, 0xD3}), 0, 0, false, Rect(0, 0, 99, 49), 0, 53},
        {"version 0.9.9", headerBytes({0, 9, 9}, 1, 2, 100, 50, {0xFF, 0xD3}), 0, 0, false, Rect(0, 0, 99, 49), 0, 53},
        {"version 1.2.0", headerBytes({1, 2, 0}, 1, 2, 100, 50, {0xFF, 0xD3}), LT_STS_MG2_Version},
        {"version 2.0.0", headerBytes({2, 0, 0}, 1, 2, 100, 50, {0xFF, 0xD3}), LT_STS_MG2_Version},
        {"not msid", Bytes{'m', 's', 'i', 'e', 1, 0, 1}, LT_STS_MG2_NotMG2},
        {"1000 bands", headerBytes(v101, 1000, 2, 100, 50, {0xFF, 0xD3}), LT_STS_MG2_BadContent},
        {"no bands", headerBytes(v101, 0, 2, 100, 50, {0xFF, 0xD3}), LT_STS_MG2_BadContent},
        {"2^31 - 1 levels", headerBytes(v101, 1, 0x7FFFFFFF, 100, 50, {}), LT_STS_MG2_BadContent},
        {"32 levels", headerBytes(v101, 1, 32, 100, 50, {}), LT_STS_MG2_BadContent},
        {"width 0", headerBytes(v101, 1, 2, 0, 50, {0xFF, 0xD3}), LT_STS_MG2_BadContent},
        {"height 2^31", headerBytes(v101, 1, 2, 100, 0x80000000u, {0xFF, 0xD3}), LT_STS_MG2_BadContent},
        {"inverted virtual support", headerBytes(v101, 1, 2, 100, 50, concat({group(0xD2, {9, 0, 8, 9, 0}), {0xFF, 0xD3}})),
         LT_STS_MG2_BadContent},
        {"virtual scale 40", headerBytes(v101, 1, 2, 100, 50, concat({group(0xD2, {0, 0, 8, 9, 40}), {0xFF, 0xD3}})),
         LT_STS_MG2_BadContent},
    };
    for (auto const& c : cases) {
        auto stream = MG2Test::memoryStream(c.bytes);
        // The support stream is handed over closed, so it has to be opened before the header can
        // read from it.
        stream->open();
        MG2FileHeader header;
        ASSERT_EQ(header.read(*stream), c.status) << c.what;
        // After a refusal the header's fields are not looked at; the test makes no demand on what
        // they hold.
        if (c.status != 0)
            continue;
        // The pair of bytes that ends the groups is consumed whether it is D3 or something else,
        // so the stream stands at the end of the given bytes in each accepted case.
        EXPECT_EQ(stream->tell(), static_cast<long long>(c.bytes.size())) << c.what;
        EXPECT_EQ(header.getNumSubbands(), 7u);
        EXPECT_EQ(header.getSubbandOffset(6), 1006u);
        EXPECT_EQ(header.getMetadataOffset(), c.metadata) << c.what;
        EXPECT_EQ(header.hasVirtualSupport(), c.virtualSupport) << c.what;
        EXPECT_EQ(header.getVirtualSupport(), c.support) << c.what;
        EXPECT_EQ(header.getVirtualScale(), c.scale) << c.what;
        EXPECT_EQ(header.getDataPosition(), c.dataPosition) << c.what;
    }
}

// Pins the written form byte for byte and then reads the same bytes back, so that a matching
// mistake in writer and reader cannot cancel out.
TEST(MG2Layout, WritersLayTheBytesOut)
{
    // The writer leaves out D3 and the groups it has nothing for.
    MG2FileHeader header(3, 2, 100, 50);
    // Two levels need 3 x 2 + 1 = 7 offsets; these are the same values that headerBytes puts into
    // the expected bytes.
    for (unsigned int k = 0; k < 7; ++k)
        header.setSubbandOffset(k, 1000 + k);
    header.setMetadataOffset(777);
    header.setVirtualSupport(Rect(5, 6, 50, 40), 1);
    auto stream = MG2Test::memoryStream({});
    stream->open();
    ASSERT_EQ(header.write(*stream), 0u);
    // The header was built without a version, and the writer puts down 1.1.0. The groups follow
    // the offsets as D0 and then D2.
    EXPECT_EQ(MG2Test::streamBytes(*stream),
              headerBytes({1, 1, 0}, 3, 2, 100, 50, concat({group(0xD0, {777}), group(0xD2, {5, 6, 50, 40, 1})})));

    unsigned char const dither[2] = {7, 9};
    auto subband = MG2Test::memoryStream({});
    subband->open();
    // Writes 8 bytes: the marker FF AC, the two dither offsets and the block count. The blocks'
    // own headers come straight after it in the same stream.
    ASSERT_EQ(MG2SubbandHeader(2, dither).write(*subband), 0u);
    MG2BlockHeader block(2, Rect(64, 0, 99, 63));
    // Only band 1 gets an offset; band 0 keeps 0, and the expected bytes show it written as four
    // zero bytes.
    block.setDataOffset(1, 0x01020304);
    ASSERT_EQ(block.write(*subband), 0u);
    // Fills the place of one more two-band block header with 0xFF. Two band offsets and four
    // coordinates of 4 bytes each make the 24 bytes appended to the expected data below.
    ASSERT_EQ(MG2SubbandHeader::writeFakeBlocks(2, 1, *subband), 0u);
    Bytes expected = {0xFF, 0xAC, 7, 9, 0, 0, 0, 2, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0, 63};
    expected.insert(expected.end(), 24, 0xFF);
    EXPECT_EQ(MG2Test::streamBytes(*subband), expected);
    // Block headers have a fixed size for a given band count, so block 1 of two-band blocks lies
    // behind the 8-byte subband header and one block header of 24 bytes.
    EXPECT_EQ(MG2SubbandHeader::getBlockOffset(2, 1), 8u + 24u);

    // Read back.
    subband->seek(0, LTIO_SEEK_DIR_BEG);
    MG2SubbandHeader readSubband;
    // The band count is not stored in a block header, so the reader must be told it beforehand; a
    // wrong count would take coordinates for offsets.
    MG2BlockHeader readBlock(2);
    ASSERT_EQ(readSubband.read(*subband), 0u);
    ASSERT_EQ(readBlock.read(*subband), 0u);
    EXPECT_EQ(readSubband.getNumBlocks(), 2u);
    EXPECT_EQ(readSubband.getDitherOffsets()[1], 9);
    EXPECT_EQ(readBlock.getRect(), Rect(64, 0, 99, 63));
    EXPECT_EQ(readBlock.getDataOffset(0), 0u);
    EXPECT_EQ(readBlock.getDataOffset(1), 0x01020304u);

    // Changes just the second marker byte, so the refusal comes from the marker and not from the
    // rest of the data.
    Bytes wrongMarker = expected;
    wrongMarker[1] = 0xAD;
    auto bad = MG2Test::memoryStream(wrongMarker);
    bad->open();
    EXPECT_EQ(MG2SubbandHeader().read(*bad), LT_STS_MG2_BadContent);
}

// Cuts a header with both groups after n bytes, so the end falls inside the magic, the numbers,
// the offsets, the groups and in front of the closing marker. Each cut must be reported as a short
// read and not as bad content.
TEST(MG2Layout, TruncatedHeadersReadShort)
{
    Bytes const full = headerBytes({1, 0, 1}, 3, 2, 100, 50, concat({group(0xD0, {777}), group(0xD2, {5, 6, 50, 40, 1}), {0xFF, 0xD3}}));
    // For this 81-byte header n runs from 0 to 79; the prefix that ends on the lone last 0xFF is
    // not tried.
    for (std::size_t n = 0; n + 1 < full.size(); ++n) {
        auto stream = MG2Test::memoryStream(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        stream->open();
        MG2FileHeader header;
        EXPECT_EQ(header.read(*stream), LT_STS_MG2_ShortRead) << n;
    }
}

// Builds band data by hand and checks which record tables are accepted. Offsets count from the
// start of the stream, and here the band starts at byte 0, so the end of its own table is also the
// lowest offset allowed.
TEST(MG2Layout, BandData)
{
    // Marker, 16 counts, the symbols, bin width, record size, record offsets.
    auto band = [](Bytes const& counts, std::vector<unsigned int> const& tail) {
        Bytes b = {0xFF, 0xAA};
        b.insert(b.end(), counts.begin(), counts.end());
        // The 16 counts say how many symbol bytes follow, so the length of the table depends on
        // them: 2 + 16 + 0 + 12 + 16 = 46 bytes with four records and no symbols, 48 with two
        // symbols.
        unsigned int symbols = 0;
        for (unsigned char c : counts)
            symbols += c;
        for (unsigned int i = 0; i < symbols; ++i)
            b.push_back(static_cast<unsigned char>(i));
        float const binWidth = 1.5f;
        unsigned int bits;
        // The bin width is stored as the bit pattern of a 32-bit float, high byte first; 1.5 gives
        // 3F C0 00 00. Copying the bytes avoids a numeric conversion, which would store 1.
        std::memcpy(&bits, &binWidth, 4);
        put32(b, bits);
        for (unsigned int v : tail)
            put32(b, v);
        return b;
    };
    Bytes const noCodes(16, 0);
    Bytes twoCodes(16, 0);
    twoCodes[0] = 2;
    struct {
        char const* what;
        Bytes bytes;
        // The block size is not part of the band data. The reader needs it to work out how many
        // offsets to expect: 100 / 64 and 70 / 64, both rounded up, give 2 x 2.
        LTIGeomDim<int> block;
        // The first byte after the band. An offset equal to it is accepted, as for a record at 100
        // with the band ending at 100, while 101 is refused.
        long long bandEnd;
        LT_STATUS status;
        unsigned int records = 0;
    } const cases[] = {
        // 100 x 70 samples in records of 64 x 64: 2 x 2 records; the table ends at byte 46.
        {"four records", band(noCodes, {64, 64, 46, 50, 60, 60}), {100, 70}, 100, 0, 4},
        {"symbols", band(twoCodes, {64, 64, 48, 49, 50, 51}), {100, 70}, 100, 0, 4},
        {"last record at the band's end", band(noCodes, {64, 64, 46, 50, 60, 100}), {100, 70}, 100, 0, 4},
        {"record width 0", band(noCodes, {0, 64}), {100, 70}, 100, LT_STS_MG2_BadContent},
        {"record height below 0", band(noCodes, {64, static_cast<unsigned int>(-5)}), {100, 70}, 100, LT_STS_MG2_BadContent},
        {"falling offsets", band(noCodes, {64, 64, 46, 60, 50, 70}), {100, 70}, 100, LT_STS_MG2_BadContent},
        {"offset inside the table", band(noCodes, {64, 64, 45, 50, 60, 70}), {100, 70}, 100, LT_STS_MG2_BadContent},
        {"offset past the band", band(noCodes, {64, 64, 46, 50, 60, 101}), {100, 70}, 100, LT_STS_MG2_BadContent},
        {"2^60 records", band(noCodes, {1, 1}), {1 << 30, 1 << 30}, 100, LT_STS_MG2_BadContent},
        {"empty block", band(noCodes, {64, 64}), {0, 70}, 100, LT_STS_MG2_BadContent},
        {"table cut short", band(noCodes, {64, 64, 46, 50}), {100, 70}, 100, LT_STS_MG2_ShortRead},
        {"wrong marker", Bytes{0xFF, 0xAB, 0, 0}, {100, 70}, 100, LT_STS_MG2_BadContent},
    };
    for (auto const& c : cases) {
        auto stream = MG2Test::memoryStream(c.bytes);
        stream->open();
        MG2BandData data;
        // The null argument is the place of the key, so the tables are taken as plain bytes.
        ASSERT_EQ(data.read(*stream, c.block, nullptr, c.bandEnd), c.status) << c.what;
        if (c.status != 0)
            continue;
        EXPECT_EQ(data.getNumRecords(), c.records) << c.what;
        EXPECT_EQ(data.getBinWidth(), 1.5f);
        EXPECT_EQ(data.getRecordWidth(), 64);
        // Byte 2 is the first of the 16 counts. The others are zero in the accepted cases, so it
        // equals the whole number of symbols.
        EXPECT_EQ(data.getNumSymbols(), static_cast<unsigned int>(c.bytes[2]));
        // The bounded read agrees with the read to the stream's end, and the writer with both.
        Bytes padded = c.bytes;
        // Without a given end the stream's length is the limit, and an offset of 100 would lie
        // past a 46-byte stream. The zeros make the stream as long as the band.
        padded.resize(static_cast<std::size_t>(c.bandEnd), 0);
        auto again = MG2Test::memoryStream(padded);
        again->open();
        MG2BandData unbounded;
        ASSERT_EQ(unbounded.read(*again, c.block, nullptr), 0u);
        auto written = MG2Test::memoryStream({});
        written->open();
        ASSERT_EQ(data.write(*written, nullptr), 0u);
        EXPECT_EQ(MG2Test::streamBytes(*written), c.bytes) << c.what;
    }
}

// Checks sizes at scales, the area of a subband needed for an area of its parent, and the mapping
// of a requested scene to the stored image.
TEST(MG2Layout, GeometryAtScales)
{
    GeometryDB const db(1000, 600, 5);
    struct {
        int scale;
        int width;
        int height;
    } const dims[] = {{0, 1000, 600}, {1, 500, 300}, {3, 125, 75}, {5, 32, 19}, {-2, 4000, 2400}};
    // Each scale halves the size and rounds up, so 1000 x 600 at scale 5 is 31.25 x 18.75 and
    // becomes 32 x 19. Negative scales enlarge: -2 multiplies by four.
    for (auto const& d : dims)
        EXPECT_EQ(db.getDimsAtScale(d.scale), LTIGeomDim<int>(d.width, d.height)) << d.scale;

    // The width and height are the parent's, and the two flags choose the high-pass half in x and
    // in y. An odd size splits unevenly: of 81 rows the high half gets 40, so its last row is 39.
    struct {
        Rect parent;
        int width;
        int height;
        int xHigh;
        int yHigh;
        Rect child;
    } const children[] = {
        {Rect(0, 0, 9, 9), 100, 100, 0, 0, Rect(0, 0, 6, 6)},
        {Rect(0, 0, 9, 9), 100, 100, 1, 1, Rect(0, 0, 6, 6)},
        // ceil(7 / 2) = 4, trunc(13 / 2) = 6, widened to five samples.
        {Rect(10, 10, 10, 10), 100, 100, 0, 0, Rect(4, 4, 8, 8)},
        {Rect(10, 10, 10, 10), 100, 100, 1, 0, Rect(3, 4, 7, 8)},
        // Clamped to the child's size at the far edge, in each direction on its own.
        {Rect(95, 40, 99, 40), 100, 81, 0, 1, Rect(46, 18, 49, 22)},
        {Rect(95, 80, 99, 80), 100, 81, 1, 1, Rect(45, 38, 49, 39)},
        // A parent one sample wide has no high-pass child.
        {Rect(0, 0, 0, 5), 1, 10, 1, 0, Rect(0, 0, -1, 4)},
    };
    // Clamping comes after the widening, so a result at the edge may be less than five samples
    // wide: the rows 38 to 39 are just two.
    for (auto const& c : children)
        EXPECT_EQ(MG2DBInfo::getChildSupport(c.parent, c.width, c.height, c.xHigh, c.yHigh), c.child)
            << c.parent.x0 << "," << c.parent.y0 << " " << c.xHigh << c.yHigh;

    LTIGeomRect<int, true> real;
    int scale = 0;
    // With no virtual support the rectangle and the scale come back unchanged. Scale 3 is 125 x
    // 75, so x = 124 is the last column and the request ending at 125 below is refused.
    EXPECT_EQ(db.getRealSupport(Rect(100, 50, 124, 74), 3, real, scale), 0u);
    EXPECT_EQ(real, Rect(100, 50, 124, 74));
    EXPECT_EQ(scale, 3);
    EXPECT_EQ(db.getRealSupport(Rect(100, 50, 125, 74), 3, real, scale), LT_STS_MG2_SceneOutside);

    // Subband sizes from the database's rule and the test's own.
    for (unsigned int k = 0; k < 16; ++k)
        EXPECT_EQ(db.getSubbandDims(k), MG2Test::subbandDims(1000, 600, 5, static_cast<int>(k))) << k;
    // Five levels have 3 x 5 + 1 = 16 subbands, numbered 0 to 15. An index past them gives an
    // empty size and not an error.
    EXPECT_EQ(db.getSubbandDims(16), LTIGeomDim<int>(0, 0));
}

// Checks how a presented rectangle, given in the coordinates of one stored scale, shifts the
// scales and origins that callers see.
TEST(MG2Layout, VirtualSupport)
{
    // The stored image is 1000 x 600; the presented one is its half-resolution rectangle
    // (10, 20) - (109, 69), so its scale 0 is the stored scale 1.
    GeometryDB db(1000, 600, 5);
    db.setVirtualSupport(Rect(10, 20, 109, 69), 1);
    struct {
        int scale;
        Rect support;
    } const cases[] = {
        {0, Rect(10, 20, 109, 69)},
        {1, Rect(5, 10, 54, 34)},
        {-1, Rect(20, 40, 219, 139)},
        {4, Rect(0, 1, 6, 4)},
    };
    // Going down a scale halves both corners and rounds down: 109 becomes 54 at scale 1 and 6 at
    // scale 4. Going up takes the far edge to the last of the doubled samples, so 109 becomes 2 x
    // 109 + 1 = 219.
    for (auto const& c : cases)
        EXPECT_EQ(db.getVirtualSupport(c.scale), c.support) << c.scale;
    EXPECT_EQ(db.getDimsAtScale(0), LTIGeomDim<int>(100, 50));
    LTIGeomRect<int, true> real;
    int stored = 0;
    // Requests are relative to the presented rectangle: its corner (10, 20) is added, so (99, 49)
    // lands on (109, 69), and the scale is raised by the virtual scale, from 0 to 1.
    EXPECT_EQ(db.getRealSupport(Rect(0, 0, 99, 49), 0, real, stored), 0u);
    EXPECT_EQ(real, Rect(10, 20, 109, 69));
    EXPECT_EQ(stored, 1);
    // The presented image is 50 rows high, so row 50 is refused although the stored image has
    // samples there.
    EXPECT_EQ(db.getRealSupport(Rect(0, 0, 99, 50), 0, real, stored), LT_STS_MG2_SceneOutside);

    // Never past the stored image at the stored scale (500 x 300 at scale 1).
    db.setVirtualSupport(Rect(400, 250, 600, 350), 1);
    EXPECT_EQ(db.getVirtualSupport(0), Rect(400, 250, 499, 299));
    EXPECT_EQ(db.getVirtualSupport(1), Rect(200, 125, 249, 149));
    // The size follows the clamped rectangle: 499 - 400 + 1 = 100 and 299 - 250 + 1 = 50.
    EXPECT_EQ(db.getDimsAtScale(0), LTIGeomDim<int>(100, 50));
}

// Checks that a set of blocks is accepted only as a full grid over the subband, and that lookups
// and walks over the grid find the right blocks.
TEST(MG2Layout, BlockGrids)
{
    // Subband 1 of a 200 x 128, 1-level image is 100 x 64.
    GeometryDB db(200, 128, 1);
    unsigned char const two[2] = {0, 0};
    {
        GridOnly grid(1, db);
        // The right-hand block comes first on purpose: a block's index is its place in this list,
        // while rows and columns come from its position.
        Rect const rects[] = {Rect(64, 0, 99, 63), Rect(0, 0, 63, 63)};
        ASSERT_EQ(grid.init(two, 2, rects), 0u);
        EXPECT_EQ(grid.getNumCols(), 2u);
        EXPECT_EQ(grid.getNumRows(), 1u);
        EXPECT_EQ(grid.getBounds(), Rect(0, 0, 99, 63));
        unsigned int index = 9;
        // Cell (0, 0) is the left block, which was listed second, so its index is 1.
        ASSERT_TRUE(grid.getIndexForRowCol(0, 0, index));
        EXPECT_EQ(index, 1u);
        ASSERT_TRUE(grid.getIndexForRowCol(0, 1, index));
        EXPECT_EQ(index, 0u);
        EXPECT_FALSE(grid.getIndexForRowCol(1, 0, index));
        EXPECT_EQ(grid.getBlockSupport(0u), Rect(64, 0, 99, 63));
        unsigned int* heights = nullptr;
        unsigned int* widths = nullptr;
        // Allocates both arrays and leaves them to the caller, hence the two array deletes below.
        grid.buildSidletRowCol(heights, widths);
        EXPECT_EQ(heights[0], 64u);
        EXPECT_EQ(widths[0], 64u);
        EXPECT_EQ(widths[1], 36u);
        delete[] heights;
        delete[] widths;
    }
    // Each set breaks the rule that the blocks tile the 100 x 64 subband as rows times columns,
    // with one block per cell. Covering the area is not enough: the wide block over two columns
    // leaves no gap and is still refused.
    struct {
        char const* what;
        std::vector<Rect> rects;
    } const bad[] = {
        {"inverted", {Rect(0, 0, 63, 63), Rect(99, 0, 64, 63)}},
        {"overlapping", {Rect(0, 0, 63, 63), Rect(50, 0, 99, 63)}},
        {"gap", {Rect(0, 0, 59, 63), Rect(64, 0, 99, 63)}},
        {"outside the subband", {Rect(0, 0, 63, 63), Rect(64, 0, 100, 63)}},
        {"short of the subband", {Rect(0, 0, 63, 62), Rect(64, 0, 99, 62)}},
        {"one block in two cells", {Rect(0, 0, 99, 31), Rect(0, 32, 63, 63), Rect(64, 32, 99, 63)}},
        {"two blocks in one cell", {Rect(0, 0, 63, 63), Rect(0, 0, 63, 63), Rect(64, 0, 99, 63)}},
    };
    for (auto const& c : bad) {
        GridOnly grid(1, db);
        EXPECT_EQ(grid.init(two, static_cast<unsigned int>(c.rects.size()), c.rects.data()), LT_STS_MG2_BadContent)
            << c.what;
    }

    // A 3 x 4 regular grid over 100 x 64: the blocks meeting a rectangle, row by row.
    GridOnly grid(1, db);
    unsigned int const heights[] = {20, 20, 24};
    unsigned int const widths[] = {30, 30, 30, 10};
    ASSERT_EQ(grid.init(two, 12, 3, heights, 4, widths), 0u);
    unsigned int r0, r1, c0, c1;
    // The columns start at 0, 30, 60 and 90 and the rows at 0, 20 and 40. The rectangle from 35 to
    // 65 and 15 to 45 therefore meets columns 1 and 2 and rows 0 to 2. Parts outside the subband
    // are cut off first.
    struct {
        Rect rect;
        bool meets;
        unsigned int r0, r1, c0, c1;
    } const bounds[] = {
        {Rect(35, 15, 65, 45), true, 0, 2, 1, 2},
        {Rect(-50, -50, 5, 5), true, 0, 0, 0, 0},
        {Rect(95, 60, 500, 500), true, 2, 2, 3, 3},
        {Rect(100, 0, 120, 10), false, 0, 0, 0, 0},
    };
    for (auto const& b : bounds) {
        ASSERT_EQ(grid.getRowColBoundForSupport(b.rect, r0, r1, c0, c1), b.meets);
        // When nothing is met, the four outputs are not examined.
        if (b.meets) {
            EXPECT_EQ(std::vector<unsigned int>({r0, r1, c0, c1}), std::vector<unsigned int>({b.r0, b.r1, b.c0, b.c1}));
        }
    }
    MG2BlockIter walk(grid);
    std::vector<unsigned int> seen;
    // The end of the walk shows as a null block with a success status, so the loop tests the
    // pointer and the body tests the status.
    for (LT_STATUS s = walk.begin(Rect(35, 15, 65, 45)); walk.getBlock() != nullptr; s = walk.next()) {
        ASSERT_EQ(s, 0u);
        seen.push_back(walk.getBlock()->getIndex());
    }
    EXPECT_EQ(seen, std::vector<unsigned int>({1, 2, 5, 6, 9, 10}));
    // A rectangle beside the subband is an empty walk and not an error.
    EXPECT_EQ(walk.begin(Rect(100, 0, 120, 10)), 0u);
    EXPECT_EQ(walk.getBlock(), nullptr);
    // Block 6 is the fourth one the same rectangle visits, so three blocks should come through
    // before the failure.
    grid.failOn = 6;
    seen.clear();
    LT_STATUS s = walk.begin(Rect(35, 15, 65, 45));
    // Here the status ends the loop as well, and s is kept outside it so that the error can be
    // checked afterwards.
    for (; s == 0 && walk.getBlock() != nullptr; s = walk.next())
        seen.push_back(walk.getBlock()->getIndex());
    EXPECT_EQ(s, LT_STS_MG2_ShortRead);
    EXPECT_EQ(seen, std::vector<unsigned int>({1, 2, 5}));
}

// Writes a small image to memory and follows it through the database: headers by init, blocks
// through a subband, then the records of a band.
TEST(MG2Layout, DatabaseFromAStream)
{
    // Subband 6 of this 90 x 70 image is 45 x 35, so blocks of 32 x 32 make a 2 x 2 grid, and 45
    // is the row stride used when block 0 is zeroed below.
    MG2Test::Image image = MG2Test::randomImage(90, 70, 2, 3, 21);
    // A block of subband 6 without any data.
    for (auto& band : image.indices[6])
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                band[static_cast<std::size_t>(y * 45 + x)] = 0;
    Bytes const file = MG2Test::writeFile(image);
    auto stream = MG2Test::memoryStream(file);
    MG2FileDBInfo db(stream.get(), nullptr, true, false, false);
    ASSERT_EQ(db.init(), 0u);
    // init leaves the stream closed, so the stream has to be opened again before blocks are
    // fetched.
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(db.getNumSubbands(), 7u);
    EXPECT_EQ(db.getNumBands(), 3u);
    EXPECT_EQ(db.getWidth(), 90u);

    MG2SubbandInfo* info = db.getSubbandInfo(6);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getNumBlocks(), 4u);
    EXPECT_EQ(info->getDitherOffsets()[0], image.dither[6][0]);
    ASSERT_EQ(db.openStream(), 0u);
    MG2Block* block = nullptr;
    bool owns = false;
    ASSERT_EQ(info->getBlock(0, block, owns), 0u);
    // The pointer takes the block over because getBlock reports that the caller owns it, which the
    // next line confirms.
    std::unique_ptr<MG2Block> first(block);
    EXPECT_TRUE(owns);
    // A band with no data in a block is a null pointer and the fetch still succeeds, so callers
    // must test for it.
    EXPECT_EQ(block->getBand(0), nullptr);
    // The last record of a band runs to the next block holding data.
    ASSERT_EQ(info->getBlock(1, block, owns), 0u);
    std::unique_ptr<MG2Block> second(block);
    MG2Band* band = block->getBand(2);
    ASSERT_NE(band, nullptr);
    // Block 1 covers the remaining 13 columns and 32 rows. Records of 16 x 8 make that one column
    // of four.
    EXPECT_EQ(band->getNumRecords(), 4u);
    EXPECT_EQ(band->getRecordDims(), LTIGeomDim<int>(16, 8));
    unsigned char const* data = nullptr;
    for (unsigned int r = 0; r < band->getNumRecords(); ++r) {
        ASSERT_EQ(band->getRecord(r, data), 0u);
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xA3);
        // The two bytes after each record start the next record, block or band.
        unsigned int const length = band->getRecordLength(r);
        // The length leaves out the two bytes behind the record, yet the fetched data still holds
        // them, so reading at this index is valid.
        EXPECT_EQ(data[length], 0xFF) << r;
    }
    // Record numbers start at 0, so the count itself is the first bad one.
    EXPECT_EQ(band->getRecord(band->getNumRecords(), data), LT_STS_BadParam);
    EXPECT_EQ(db.closeStream(), 0u);

    std::unique_ptr<MG2DBInfo> copy(db.clone());
    ASSERT_NE(copy, nullptr);
    // The copy answers from its own state, without another call to init.
    EXPECT_EQ(copy->getNumBands(), 3u);
    EXPECT_NE(copy->getSubbandInfo(6), nullptr);

    // Starts at 1 so that the 0 checked below must have been written by the call; 0 stands for a
    // file without metadata.
    unsigned int metadata = 1;
    // The static call reads a header from the stream it is given, so the stream is opened and
    // closed around it here.
    stream->open();
    EXPECT_EQ(MG2FileDBInfo::getMetadataOffset(*stream, metadata), 0u);
    EXPECT_EQ(metadata, 0u);
    stream->close();
}

// Starts from a valid file and changes a few bytes at a time, so that each refusal has one known
// cause. Damage in the headers must show in init, damage in the band data when the block is
// fetched.
TEST(MG2Layout, HostileDatabases)
{
    MG2Test::Image const image = MG2Test::randomImage(40, 30, 1, 1, 5);
    Bytes const file = MG2Test::writeFile(image);
    auto init = [](Bytes const& bytes) {
        auto stream = MG2Test::memoryStream(bytes);
        MG2FileDBInfo db(stream.get(), nullptr, false, false, true);
        return db.init();
    };
    // The untouched file must pass, or the refusals below would prove nothing.
    ASSERT_EQ(init(file), 0u);
    // Subband 0's header follows the file header (30 bytes): FF AC, two dither bytes, the count.
    std::size_t const subband = 4 + 3 + 16 + 4 * 4;
    // These two checks confirm the computed position; a group written into the file header would
    // move the marker, and the patches would hit other bytes.
    ASSERT_EQ(file[subband], 0xFF);
    ASSERT_EQ(file[subband + 1], 0xAC);
    // Overwrites bytes in a copy and keeps the length, so the rest of the file stays in place. The
    // replacement must fit inside the file.
    auto patched = [&](std::size_t at, Bytes const& with) {
        Bytes b = file;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // Byte 23 is the first subband offset, behind 4 + 3 + 16 bytes. In the subband the count is at
    // 4, and the first block header starts at 8 with one band offset, so its left edge is at 12;
    // setting that to 30 puts it past the right edge of a subband 20 samples wide.
    struct {
        char const* what;
        Bytes bytes;
        LT_STATUS status;
    } const cases[] = {
        {"2^31 blocks", patched(subband + 4, {0x80, 0, 0, 0}), LT_STS_MG2_BadContent},
        {"three blocks", patched(subband + 4, {0, 0, 0, 3}), LT_STS_MG2_BadContent},
        {"wrong subband marker", patched(subband, {0xFF, 0xAD}), LT_STS_MG2_BadContent},
        {"inverted block", patched(subband + 8 + 4, {0, 0, 0, 30}), LT_STS_MG2_BadContent},
        {"subband offset past the end", patched(23, {0x7F, 0, 0, 0}), LT_STS_MG2_ShortRead},
        {"cut in the block headers", Bytes(file.begin(), file.begin() + static_cast<long>(subband + 12)), LT_STS_MG2_BadContent},
    };
    for (auto const& c : cases)
        EXPECT_EQ(init(c.bytes), c.status) << c.what;

    // Band data whose record offsets fall are refused when the block is fetched.
    Bytes falling = file;
    std::size_t const blockHeader = subband + 8;
    // The first field of the block header is the offset of its only band, put together here high
    // byte first.
    unsigned int const bandOffset = (static_cast<unsigned int>(falling[blockHeader]) << 24) |
                                    (static_cast<unsigned int>(falling[blockHeader + 1]) << 16) |
                                    (static_cast<unsigned int>(falling[blockHeader + 2]) << 8) | falling[blockHeader + 3];
    // Skips the marker, the 16 counts, the symbols and the 12 bytes of bin width and record size
    // to reach the record offsets.
    std::size_t const offsets = bandOffset + 2 + 16 + MG2Test::fullTable().huffval.size() + 12;
    // Exchanges the first two offsets, so the second is now the smaller one.
    std::swap_ranges(falling.begin() + static_cast<long>(offsets), falling.begin() + static_cast<long>(offsets + 4),
                     falling.begin() + static_cast<long>(offsets + 4));
    auto stream = MG2Test::memoryStream(falling);
    MG2FileDBInfo db(stream.get(), nullptr, false, true, false);
    // init still succeeds, because it does not check the record tables.
    ASSERT_EQ(db.init(), 0u);
    MG2Block* block = nullptr;
    bool owns = false;
    EXPECT_EQ(db.getSubbandInfo(0)->getBlock(0, block, owns), LT_STS_MG2_BadContent);
    // A failed fetch must leave no block behind, since the caller would not know to free it.
    EXPECT_EQ(block, nullptr);
}

// Checks that a key changes the Huffman tables and nothing else in the band data, and that reading
// with the same key restores them.
TEST(MG2Layout, LockedBandTables)
{
    // The counts are enciphered as one message and the symbols as a second, each from the
    // cipher's starting vector; the rest of the band data is plain.
    Encryption key;
    key.setKey("band tables");
    MG2Test::Table const table = MG2Test::fullTable();
    // Records of 8 x 8 over 20 x 10 samples make 3 x 2 = 6, which gives the six offsets 400 to
    // 405.
    MG2BandData data(LTIGeomDim<int>(20, 10), LTIGeomDim<int>(8, 8), 2.0f);
    data.setHuffman(table.bits, table.huffval.data());
    for (unsigned int r = 0; r < data.getNumRecords(); ++r)
        data.setRecordOffset(r, 400 + r);
    auto stream = MG2Test::memoryStream({});
    stream->open();
    ASSERT_EQ(data.write(*stream, &key), 0u);
    Bytes const written = MG2Test::streamBytes(*stream);
    Bytes counts(table.bits, table.bits + 16);
    Bytes symbols = table.huffval;
    // The two arrays are enciphered in separate calls. One call over both together would carry the
    // cipher's state from the counts into the symbols and give other bytes.
    key.encrypt(counts.data(), counts.size());
    key.encrypt(symbols.data(), symbols.size());
    // Marker, counts, 256 symbols, bin width with record size, and six offsets: 310 bytes. Bytes 2
    // to 17 are the counts and 18 to 273 the symbols, so 274 is where the plain part starts.
    ASSERT_EQ(written.size(), 2u + 16 + 256 + 12 + 4 * 6);
    EXPECT_EQ(Bytes(written.begin() + 2, written.begin() + 18), counts);
    EXPECT_EQ(Bytes(written.begin() + 18, written.begin() + 274), symbols);
    auto plain = MG2Test::memoryStream({});
    plain->open();
    ASSERT_EQ(data.write(*plain, nullptr), 0u);
    Bytes const unlocked = MG2Test::streamBytes(*plain);
    EXPECT_EQ(Bytes(written.begin() + 274, written.end()), Bytes(unlocked.begin() + 274, unlocked.end()));

    Bytes padded = written;
    // The offsets reach 405, so the band must end beyond that to be accepted; the padding gives
    // the stream the 500 bytes passed as the band's end.
    padded.resize(500, 0);
    auto in = MG2Test::memoryStream(padded);
    in->open();
    MG2BandData back;
    ASSERT_EQ(back.read(*in, LTIGeomDim<int>(20, 10), &key, 500), 0u);
    EXPECT_EQ(Bytes(back.getBits(), back.getBits() + 16), Bytes(table.bits, table.bits + 16));
    // The symbol count comes from the deciphered counts, so this comparison also fails if they
    // were read wrongly.
    EXPECT_EQ(Bytes(back.getHuffval(), back.getHuffval() + back.getNumSymbols()), table.huffval);
    EXPECT_EQ(back.getRecordOffset(5), 405u);
}

} // namespace MG2Layout_test
