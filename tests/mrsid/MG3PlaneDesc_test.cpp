// MG3 plane descriptors and their records, plane data records, and the iterators that walk an
// image's planes in file order.

#include "MG3TestStreams.h"
#include "SplitMix64.h"

#include "mrsid/MG3PlaneData.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_ordering.h"
#include "mrsid/mg3_planeDesc.h"
#include "mrsid/mg3_subblockIter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace MG3PlaneDesc_test {

using namespace DororoDire;
using MrSidTest::Bytes;

namespace {

// The bands and planes come after the subblock size in this helper's parameters but before it in
// the constructor call, so keep the two orders apart when editing. The pipe order stored in the
// info does not fix how a test walks the image, because the iterators are given their order
// separately by init.
MG3ImageInfo makeInfo(unsigned int width, unsigned int height, unsigned char levels, unsigned short size,
                      unsigned short bands, unsigned char planes)
{
    return MG3ImageInfo(0, width, height, levels, bands, planes, size, static_cast<MG3DataType>(5), 0, 255,
                        static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY,
                        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                        MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, MG3_PLANESET_ORDER_PIPE,
                        MG3_PLANESET_STYLE_INTERLEAVED);
}

// Returns a string of its own, so results can be collected in vectors and compared later. The
// pointer from tostring() leads into a buffer that the thread reuses and would not serve for that.
std::string text(MG3PlaneDesc const& d)
{
    return std::to_string(d.subband) + "." + std::to_string(d.subblock) + "." + std::to_string(d.band) + "." +
           std::to_string(d.plane);
}

// An owned copy of bytes, as the readers allocate them.
unsigned char* ownedBytes(Bytes const& bytes)
{
    // The array comes from new[] and passes to the caller, which hands it to MG3PlaneData::set
    // with the owned argument true. From then on the plane frees it.
    unsigned char* p = new unsigned char[bytes.size()];
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST(MG3PlaneDesc, IndexTextAndOrder)
{
    MG3PlaneDesc const d(3, 5, 1, 7);
    // The fields sit side by side in 64 bits: plane in bits 0 to 7, band in 8 to 23, subblock in
    // 24 to 55 and subband from 56 up. Here 3, 5, 1 and 7 land there without overlapping.
    EXPECT_EQ(d.to_index(), (3ull << 56) + (5ull << 24) + (1ull << 8) + 7);
    EXPECT_STREQ(d.tostring(), "<3.5.1.7>");
    // The subblock and band are one below the largest values of 32 and 16 bits, so a field cut too
    // narrow or shifted wrongly would fail the round trip through to_index().
    MG3PlaneDesc const big(200, 0xFFFFFFFEu, 0xFFFE, 31);
    EXPECT_EQ(MG3PlaneDesc(big.to_index()), big);
    EXPECT_EQ(MG3PlaneDesc(MG3ComponentDesc(4, 9, 2), 6), MG3PlaneDesc(4, 9, 2, 6));

    // Sorting orders by subband, then subblock, then band, then plane.
    std::vector<MG3PlaneDesc> descs = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 1, 3, 0}, {0, 1, 2, 9},
                                       {0, 1, 2, 1}, {0, 0, 0, 0}, {0, 256, 0, 0}, {0, 1, 256, 0}};
    // The two entries with 256 show that fields are compared as numbers. On a little-endian host a
    // comparison of raw memory would see 256 as 00 01 and place it before 1.
    std::qsort(descs.data(), descs.size(), sizeof(MG3PlaneDesc), &MG3PlaneDesc::compare);
    std::vector<std::string> sorted;
    for (MG3PlaneDesc const& e : descs)
        sorted.push_back(text(e));
    EXPECT_EQ(sorted, (std::vector<std::string>{"0.0.0.0", "0.1.2.1", "0.1.2.9", "0.1.3.0", "0.1.256.0", "0.2.0.0",
                                                "0.256.0.0", "1.0.0.0"}));
    EXPECT_EQ(MG3PlaneDesc::compare(&descs[0], &descs[0]), 0);
}

// Each thread formats into a buffer of its own.
TEST(MG3PlaneDesc, TextPerThread)
{
    // The descriptor is a temporary, yet the pointer stays usable because the text lives in this
    // thread's buffer. It is read again only after the other thread has formatted its own text.
    char const* mine = MG3PlaneDesc(1, 2, 3, 4).tostring();
    std::string theirs;
    std::thread other([&theirs, mine] {
        char const* p = MG3PlaneDesc(9, 9, 9, 9).tostring();
        // The text is copied into a std::string inside the thread, since a buffer belonging to
        // that thread need not outlive it. The pointers are compared here while both threads
        // exist.
        theirs = p != mine ? p : "shared";
    });
    // The join must come before theirs is read, as it is what orders the other thread's write
    // ahead of this thread's read.
    other.join();
    EXPECT_STREQ(mine, "<1.2.3.4>");
    EXPECT_EQ(theirs, "<9.9.9.9>");
}

TEST(MG3PlaneDesc, Validity)
{
    // Subband 8: 150 x 100, 4 x 5 subblocks; subband 0: 75 x 50, 2 x 3.
    MG3ImageInfo const info = makeInfo(300, 200, 2, 32, 3, 12);
    // Subband 8 has 20 subblocks, so index 19 is the last valid one and 20 the first refused. The
    // other refusals also go one past a limit: subband 9 with two levels, band 3 of 3, plane 12 of
    // 12 and subblock 6 of 6 in subband 0. Subband 255 lies far outside.
    struct Case {
        MG3PlaneDesc desc;
        bool valid;
    } const cases[] = {
        {{8, 19, 2, 11}, true},  {{9, 0, 0, 0}, false},  {{8, 20, 0, 0}, false},
        {{8, 0, 3, 0}, false},   {{8, 0, 0, 12}, false}, {{0, 3, 0, 0}, true},
        {{0, 5, 0, 0}, true},    {{0, 6, 0, 0}, false},  {{255, 0, 0, 0}, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.desc.isValid(info), c.valid) << text(c.desc);
}

TEST(MG3PlaneDesc, Records)
{
    auto stream = MrSidTest::memoryStream();
    LTIOStreamWriter<true> writer(*stream);
    ASSERT_TRUE(MG3PlaneDesc(3, 0x01020304u, 0x0506, 7).write(writer));
    // A record is eight bytes with the high byte first: one for the subband, four for the
    // subblock, two for the band and one for the plane.
    EXPECT_EQ(MrSidTest::streamContents(*stream), (Bytes{3, 1, 2, 3, 4, 5, 6, 7}));

    stream->seek(0, LTIO_SEEK_DIR_BEG);
    LTIOStreamReader<true> reader(*stream);
    MG3PlaneDesc back;
    ASSERT_TRUE(back.read(reader));
    EXPECT_EQ(back, MG3PlaneDesc(3, 0x01020304u, 0x0506, 7));

    Bytes const record{3, 1, 2, 3, 4, 5, 6, 7};
    // Lengths 0 to 7 stop inside each of the four fields in turn, so a failure must be reported
    // wherever the stream ends, for reading and for writing alike.
    for (unsigned int length = 0; length < 8; ++length) {
        auto cut = MrSidTest::memoryStream(Bytes(record.begin(), record.begin() + length));
        LTIOStreamReader<true> cutReader(*cut);
        EXPECT_FALSE(back.read(cutReader)) << length << " bytes";
        auto out = MrSidTest::memoryStream();
        MrSidTest::WrappedStream limited(*out, length);
        LTIOStreamWriter<true> limitedWriter(limited);
        EXPECT_FALSE(MG3PlaneDesc(1, 2, 3, 4).write(limitedWriter)) << length << " bytes";
    }
}

// ---------------------------------------------------------------------------------------------
// Plane data

TEST(MG3PlaneData, SetAndFree)
{
    MG3PlaneData p;
    p.set(ownedBytes({1, 2, 3}), true, 3, 0x1234, true);
    // The flags follow from the arguments: kLengthsPresent is set by the call itself, kDataPresent
    // by a buffer that holds bytes, kOwned by the second argument and kRaw by the last.
    EXPECT_EQ(p.flags, MG3PlaneData::kLengthsPresent | MG3PlaneData::kDataPresent | MG3PlaneData::kOwned |
                           MG3PlaneData::kRaw);
    EXPECT_EQ(p.size, 3u);
    EXPECT_EQ(p.optimizationValue, 0x1234);
    EXPECT_EQ(p.checksum(), 2u);

    // An owned buffer of no bytes is freed at once (the leak checker watches).
    p.set(ownedBytes({9}), true, 0, 0, false);
    EXPECT_EQ(p.data, nullptr);
    // kOwned stays although the buffer is gone, while kDataPresent is off because there are no
    // bytes. The flag alone therefore does not mean that there is something to free.
    EXPECT_EQ(p.flags, MG3PlaneData::kLengthsPresent | MG3PlaneData::kOwned);

    // A borrowed buffer is never freed.
    unsigned char borrowed[2] = {1, 1};
    p.set(borrowed, false, 2, 0, false);
    EXPECT_EQ(p.flags, MG3PlaneData::kLengthsPresent | MG3PlaneData::kDataPresent);
    p.deleteBuffer();
    EXPECT_EQ(p.data, nullptr);
    // deleteBuffer clears the pointer but leaves the flags as they were, so code that needs the
    // bytes must look at data and not at kDataPresent.
    EXPECT_EQ(p.flags, MG3PlaneData::kLengthsPresent | MG3PlaneData::kDataPresent);
    EXPECT_EQ(borrowed[1], 1);

    MG3PlaneData none;
    none.set(nullptr, false, 5, 0, false);
    // A null buffer counts as no data even with a size of 5, which is how a plane can carry its
    // lengths alone.
    EXPECT_EQ(none.flags, MG3PlaneData::kLengthsPresent);
}

TEST(MG3PlaneData, DeepCopy)
{
    unsigned char bytes[4] = {5, 6, 7, 8};
    MG3PlaneData source;
    source.set(bytes, false, 4, 77, true);
    source.keyId = 3;
    MG3PlaneData copy;
    // The target starts with an owned byte of its own, so the deep copy has to release that buffer
    // before it takes the new one.
    copy.set(ownedBytes({1}), true, 1, 0, false);
    ASSERT_EQ(copy.performDeepCopy(source), LT_STS_Success);
    ASSERT_NE(copy.data, bytes);
    EXPECT_EQ(Bytes(copy.data, copy.data + copy.size), (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(copy.keyId, 3u);
    EXPECT_EQ(copy.optimizationValue, 77);
    EXPECT_EQ(copy.flags, source.flags | MG3PlaneData::kOwned);
    // Changing the source array afterwards shows that the copy holds separate memory. The source
    // only borrowed the array, yet the copy has kOwned and must be freed.
    bytes[0] = 0;
    EXPECT_EQ(copy.data[0], 5);
    copy.deleteBuffer();

    MG3PlaneData empty;
    ASSERT_EQ(copy.performDeepCopy(empty), LT_STS_Success);
    EXPECT_EQ(copy.data, nullptr);
    // Copying a record without data succeeds and allocates nothing, but still sets kOwned. No
    // deleteBuffer is needed after it because data is null.
    EXPECT_EQ(copy.flags, MG3PlaneData::kOwned);
}

TEST(MG3PlaneData, RecordLayout)
{
    // A record is a flag byte, the size, the optimization value, the key id and then the data. The
    // flag byte 0x82 is lengths 0x80 plus raw 0x02. The size is stored seven bits at a time,
    // lowest first, with the high bit marking a further byte: 300 = 2 * 128 + 44 gives 0xAC, 0x02.
    // The key id keeps its low bytes, high byte first, so a width of 2 writes 03 04. With neither
    // part requested even the raw bit is left out.
    struct Case {
        char const* what;
        bool lengths;
        bool data;
        unsigned char keyIdWidth;
        Bytes expected;
    } const cases[] = {
        {"size 300: two size bytes", true, false, 0, {0x82, 0xAC, 0x02, 0x12, 0x34}},
        {"lengths, key id of 1", true, false, 1, {0x82, 0xAC, 0x02, 0x12, 0x34, 0x04}},
        {"lengths, key id of 2", true, false, 2, {0x82, 0xAC, 0x02, 0x12, 0x34, 0x03, 0x04}},
        {"lengths, key id of 4", true, false, 4, {0x82, 0xAC, 0x02, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04}},
        {"a key id of 3 bytes writes none", true, false, 3, {0x82, 0xAC, 0x02, 0x12, 0x34}},
        {"neither: one zero byte", false, false, 4, {0x00}},
    };
    std::vector<unsigned char> bytes(300);
    // Multiplying by 7, which is odd, gives 256 different byte values before the pattern repeats,
    // so shifted or swapped data would not compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    MG3PlaneData p;
    p.set(bytes.data(), false, 300, 0x1234, true);
    p.keyId = 0x01020304;
    for (Case const& c : cases) {
        auto stream = MrSidTest::memoryStream();
        LTIOStreamWriter<true> writer(*stream);
        ASSERT_EQ(p.write(writer, c.lengths, c.data, c.keyIdWidth), LT_STS_Success) << c.what;
        EXPECT_EQ(MrSidTest::streamContents(*stream), c.expected) << c.what;
    }

    // Lengths and data, read back into a fresh record; the owned bit is never written.
    MG3PlaneData owned;
    // The deep copy is there to get a record with kOwned set, so that the flag byte below can show
    // that the bit stays out of the stream.
    owned.performDeepCopy(p);
    for (unsigned char width : {0, 1, 2, 4}) {
        auto stream = MrSidTest::memoryStream();
        LTIOStreamWriter<true> writer(*stream);
        ASSERT_EQ(owned.write(writer, true, true, width), LT_STS_Success);
        Bytes const record = MrSidTest::streamContents(*stream);
        // 0xC2 is lengths 0x80, data 0x40 and raw 0x02; the owned bit 0x04 is missing.
        EXPECT_EQ(record[0], 0xC2);
        EXPECT_EQ(record.size(), 1u + 2 + 2 + width + 300);
        stream->seek(0, LTIO_SEEK_DIR_BEG);
        LTIOStreamReader<true> reader(*stream);
        MG3PlaneData back;
        bool lengths = false;
        bool data = false;
        ASSERT_EQ(back.read(reader, lengths, data, width), LT_STS_Success);
        EXPECT_TRUE(lengths);
        EXPECT_TRUE(data);
        EXPECT_EQ(back.size, 300u);
        EXPECT_EQ(back.optimizationValue, 0x1234);
        // Only the low bytes that fit the width come back, for example 0x0304 for a width of 2.
        // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
        EXPECT_EQ(back.keyId, width == 0 ? 0u : 0x01020304u & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1));
        // kOwned is set here although it was not in the record: read allocated the buffer itself,
        // and the caller has to free it.
        EXPECT_EQ(back.flags, MG3PlaneData::kLengthsPresent | MG3PlaneData::kDataPresent | MG3PlaneData::kRaw |
                                  MG3PlaneData::kOwned);
        EXPECT_EQ(Bytes(back.data, back.data + back.size), bytes);
        back.deleteBuffer();

        // Every cut of the record is a short read.
        for (std::size_t cut = 0; cut < record.size(); cut += cut < 12 ? 1 : 50) {
            // Cuts go byte by byte below 12, which covers the header of at most 1 + 2 + 2 + 4 = 9
            // bytes and the start of the data, then in steps of 50.
            auto shortStream = MrSidTest::memoryStream(Bytes(record.begin(), record.begin() + cut));
            LTIOStreamReader<true> shortReader(*shortStream);
            MG3PlaneData partial;
            EXPECT_EQ(partial.read(shortReader, lengths, data, width), LT_STS_MG3_ShortRead) << cut;
            // A read that fails may already have allocated its buffer, so the partial record is
            // released as well.
            partial.deleteBuffer();
        }
        // And every cut of the output a short write.
        for (unsigned long long limit = 0; limit < record.size(); limit += limit < 12 ? 1 : 50) {
            auto out = MrSidTest::memoryStream();
            MrSidTest::WrappedStream limited(*out, limit);
            LTIOStreamWriter<true> limitedWriter(limited);
            EXPECT_EQ(owned.write(limitedWriter, true, true, width), LT_STS_MG3_ShortWrite) << limit;
        }
    }
    owned.deleteBuffer();
}

TEST(MG3PlaneData, HostileRecords)
{
    // In the size cases the flag byte 0x80 announces lengths without data, so just the size is
    // tested. The size beyond 32 bits has 0x10 in its fifth byte, and 0x10 shifted by 28 is
    // exactly 2^32. In the stream case 0x0F in that place gives 2^32 - 1, which passes the range
    // check and must be stopped by the bytes that remain.
    struct Case {
        char const* what;
        Bytes record;
        LT_STATUS status;
    } const cases[] = {
        {"nine size bytes", {0x80, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0, 0}, LT_STS_MG3_MissingObject},
        {"eight size bytes are the most", {0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0, 0}, LT_STS_Success},
        {"a size beyond 32 bits", {0x80, 0x80, 0x80, 0x80, 0x80, 0x10, 0, 0}, LT_STS_MG3_InvalidPacket},
        // 4 GiB - 1 of data in a record of twelve bytes: refused before allocating.
        {"a size the stream cannot hold", {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 1, 2, 3, 4}, LT_STS_MG3_ShortRead},
        {"data without lengths keeps the old size", {0x40, 9, 8}, LT_STS_Success},
    };
    for (Case const& c : cases) {
        auto stream = MrSidTest::memoryStream(c.record);
        LTIOStreamReader<true> reader(*stream);
        MG3PlaneData p;
        // The last case has flag 0x40, data without lengths, so read takes the byte count from
        // this preset size: the two bytes 9 and 8.
        p.size = 2;
        bool lengths = false;
        bool data = false;
        EXPECT_EQ(p.read(reader, lengths, data, 0), c.status) << c.what;
        p.deleteBuffer();
    }

    // A flag byte with the owned bit does not make a borrowed buffer owned.
    unsigned char borrowed[1] = {1};
    MG3PlaneData p;
    // The pointer is set directly, not through set(), so no flag marks it as owned before the
    // read.
    p.data = borrowed;
    auto stream = MrSidTest::memoryStream(Bytes{0x04});
    LTIOStreamReader<true> reader(*stream);
    // Both start as true so that the checks below prove that read writes them even when the record
    // has neither part.
    bool lengths = true;
    bool data = true;
    EXPECT_EQ(p.read(reader, lengths, data, 0), LT_STS_Success);
    EXPECT_FALSE(lengths);
    EXPECT_FALSE(data);
    EXPECT_EQ(p.flags & MG3PlaneData::kOwned, 0);
    p.deleteBuffer(); // would free the stack array were it owned
}

// ---------------------------------------------------------------------------------------------
// Iterators

namespace {

std::vector<std::string> walk(MG3ImageInfo const& info, MG3PlanesetOrder order)
{
    MG3PlaneDescIter iter;
    // EXPECT_TRUE is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(iter.init(info, order));
    std::vector<std::string> out;
    for (iter.begin(); !iter.isEnd(); ++iter)
        out.push_back(text(iter.getDesc()));
    // Once the walk has ended, the descriptor holds the invalid marker in all four fields rather
    // than the last plane visited.
    EXPECT_EQ(iter.getDesc().subband, MG3PlaneDesc::m_invalid_subband);
    EXPECT_EQ(iter.getDesc().subblock, MG3PlaneDesc::m_invalid_subblock);
    EXPECT_EQ(iter.getDesc().band, MG3PlaneDesc::m_invalid_component);
    EXPECT_EQ(iter.getDesc().plane, MG3PlaneDesc::m_invalid_plane);
    return out;
}

} // namespace

TEST(MG3PlaneDescIter, StepsAndCarries)
{
    // One level over 64 x 64 makes five subbands of 32 x 32 with a single subblock each. With 2
    // bands of 3 planes that is 6 descriptors per subblock and 30 in all.
    MG3ImageInfo const info = makeInfo(64, 64, 1, 32, 2, 3);
    MG3PlaneDescIter iter;
    ASSERT_TRUE(iter.init(info, MG3_PLANESET_ORDER_SUBBAND));
    iter.begin();
    EXPECT_EQ(text(iter.getDesc()), "0.0.0.0");
    iter += 2;
    ++iter;
    EXPECT_EQ(text(iter.getDesc()), "0.0.1.0"); // from plane 2 of band 0 to band 1
    iter += 2;
    ++iter;
    EXPECT_EQ(text(iter.getDesc()), "1.0.0.0"); // from the last band's last plane to the next subblock

    iter.begin();
    iter += 7; // 7 = one subblock of 2 x 3 and one plane
    EXPECT_EQ(text(iter.getDesc()), "1.0.0.1");
    iter += 4; // 1 + 4 = 5: band 1, plane 2
    EXPECT_EQ(text(iter.getDesc()), "1.0.1.2");
    // A multiple of 6 moves by whole subblocks, so band 1 and plane 2 stay the same while the
    // subband goes from 1 to 4.
    iter += 6 * 3; // to the last plane of the last subblock
    EXPECT_EQ(text(iter.getDesc()), "4.0.1.2");
    ++iter;
    EXPECT_TRUE(iter.isEnd());
    // Advancing an iterator that has ended, by one or by more, leaves it at the end and does not
    // wrap to the start.
    ++iter;
    iter += 5;
    EXPECT_TRUE(iter.isEnd());

    // A run of absent planes far beyond the image ends the walk at once.
    iter.begin();
    // At 6 descriptors per subblock this jump spans about 7.7 * 10^17 subblocks, so the advance
    // has to stop at the image's end instead of counting them off.
    iter += 1ull << 62;
    EXPECT_TRUE(iter.isEnd());
    // The same iterator can be set up again with another order; begin() must follow before it is
    // used.
    ASSERT_TRUE(iter.init(info, MG3_PLANESET_ORDER_PIPE));
    iter.begin();
    iter += ~0ull;
    EXPECT_TRUE(iter.isEnd());
}

// Jumping by n lands where n single steps land, in both orders, up to and past the end.
TEST(MG3PlaneDescIter, JumpsEqualSteps)
{
    // The fixed seed gives the same 60 geometries on each run, so a failure can be repeated.
    VellTest::SplitMix64 rng(121);
    for (int k = 0; k < 60; ++k) {
        unsigned int const width = 8 + static_cast<unsigned int>(rng.next() % 120);
        unsigned int const height = 8 + static_cast<unsigned int>(rng.next() % 120);
        unsigned char const levels = static_cast<unsigned char>(rng.next() % 3);
        unsigned short const size = static_cast<unsigned short>(4 + rng.next() % 30);
        unsigned short const bands = static_cast<unsigned short>(1 + rng.next() % 4);
        unsigned char const planes = static_cast<unsigned char>(1 + rng.next() % 32);
        MG3ImageInfo const info = makeInfo(width, height, levels, size, bands, planes);
        // Sides are at least 8 and levels at most 2, so the smallest subband is still 2 wide and
        // high, and no random geometry runs into the empty subbands that init refuses.
        ASSERT_EQ(info.checkGeometry(), LT_STS_Success);
        for (MG3PlanesetOrder order : {MG3_PLANESET_ORDER_PIPE, MG3_PLANESET_ORDER_SUBBAND}) {
            std::vector<std::string> const steps = walk(info, order);
            ASSERT_EQ(steps.size(), info.getTotalSubblocks() * bands * planes);
            MG3PlaneDescIter iter;
            ASSERT_TRUE(iter.init(info, order));
            iter.begin();
            std::size_t at = 0;
            while (!iter.isEnd()) {
                ASSERT_EQ(text(iter.getDesc()), steps[at]);
                // Jumps run from 0 to one more than two whole subblocks. They cover standing
                // still, moving within a band, and carrying into the next band and over one or two
                // subblocks.
                unsigned long long const n = rng.next() % (2ull * bands * planes + 2);
                iter += n;
                at += static_cast<std::size_t>(n);
                if (at >= steps.size()) {
                    EXPECT_TRUE(iter.isEnd());
                }
            }
            // Together with the check inside the loop this fixes the end from both sides: the
            // iterator may end neither before the last descriptor nor after it.
            EXPECT_GE(at, steps.size());
        }
    }
}

TEST(MG3PlaneDescIter, SubblockOrders)
{
    // With one band and one plane each descriptor stands for one subblock, so the walk shows the
    // subblock order by itself and the texts end in .0.0.
    MG3ImageInfo const info = makeInfo(300, 200, 2, 32, 1, 1);
    // Subband order: subband by subband, row-major within each.
    std::vector<std::string> expected;
    for (unsigned int u = 0; u < info.getNumSubbands(); ++u)
        for (unsigned int b = 0; b < info.getNumSubblocks(u); ++b)
            expected.push_back(std::to_string(u) + "." + std::to_string(b) + ".0.0");
    EXPECT_EQ(walk(info, MG3_PLANESET_ORDER_SUBBAND), expected);

    // Pipe order: the ordering's positions 0, 1, 2, ...
    std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(32, 2, 200, 300));
    // The ordering was created with the height, 200, before the width, 300, the reverse of
    // makeInfo. It yields subband, row and column, which getSubblockIndex turns into the index a
    // descriptor holds.
    expected.clear();
    for (unsigned int p = 0; p < ordering->getNumSubblocks(); ++p) {
        unsigned char u = 0;
        unsigned short r = 0;
        unsigned short c = 0;
        ASSERT_TRUE(ordering->invert_ordering(p, u, r, c));
        expected.push_back(std::to_string(u) + "." + std::to_string(info.getSubblockIndex(u, r, c)) + ".0.0");
    }
    EXPECT_EQ(walk(info, MG3_PLANESET_ORDER_PIPE), expected);
    // 110 is five subbands of 2 x 3 subblocks, 30, plus four of 4 x 5, 80.
    EXPECT_EQ(expected.size(), 110u);
}

TEST(MG3PlaneDescIter, Refusals)
{
    EXPECT_EQ(MG3SubblockIter::create(MG3_PLANESET_ORDER_INVALID), nullptr);
    // The cast passes a number outside the two orders used in these tests. The factory answers
    // with null, and init turns the same kind of value into false.
    EXPECT_EQ(MG3SubblockIter::create(static_cast<MG3PlanesetOrder>(2)), nullptr);
    MG3PlaneDescIter iter;
    EXPECT_FALSE(iter.init(makeInfo(64, 64, 1, 32, 1, 1), static_cast<MG3PlanesetOrder>(3)));
    // Without bands, or without planes in the next check, a subblock has no descriptors to step
    // through, so init refuses the image before a walk can start.
    EXPECT_FALSE(iter.init(makeInfo(64, 64, 1, 32, 0, 1), MG3_PLANESET_ORDER_SUBBAND));
    EXPECT_FALSE(iter.init(makeInfo(64, 64, 1, 32, 1, 0), MG3_PLANESET_ORDER_SUBBAND));
    // A geometry without a pipe order: a 0-wide subband.
    EXPECT_FALSE(iter.init(makeInfo(4, 64, 3, 32, 1, 1), MG3_PLANESET_ORDER_PIPE));
}

} // namespace MG3PlaneDesc_test
