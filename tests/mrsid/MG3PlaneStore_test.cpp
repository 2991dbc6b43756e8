// MG3 plane index: the Planeset packet, the plane readers of every layout and the full and
// partial position tables, read back against planesets from the test writer.

#include "MG3PlaneFixtures.h"
#include "MG3PlanesetWriter.h"
#include "MG3TestStreams.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include "mrsid/mg3_packetDB.h"
#include "mrsid/mg3_planeReader.h"
#include "mrsid/mg3_planeStore.h"
#include "mrsid/mg3_planesetPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace MG3PlaneStore_test {

using namespace DororoDire;
using MrSidTest::Bytes;
using MrSidTest::PlaneArray;
using MrSidTest::fillPlanes;
using MrSidTest::makeInfo;
using MrSidTest::samePlanes;
using MrSidTest::PlanesetLayout;
using MrSidTest::PlanesetWriter;
using MrSidTest::StoredPlane;

namespace {

// An MG3 file holding one Planeset packet, and that packet as the packet database loads it.
struct PlanesetFile {
    // The whole file image: eight header bytes, then the packet. It stays here after loading
    // because reader() copies it into a new stream on every call.
    Bytes bytes;
    std::unique_ptr<LTIODynamicMemStream> stream;
    MG3PacketDB db;
    // Found in db and not deleted here, so it must not be used once this struct is gone. It is
    // null until load() succeeds.
    MG3PlanesetPacket* packet = nullptr;

    LT_STATUS load(Bytes const& packetBytes)
    {
        bytes = {'m', 's', 'i', 'd', 3, 0, 26, 't'};
        bytes.insert(bytes.end(), packetBytes.begin(), packetBytes.end());
        stream = MrSidTest::memoryStream(bytes);
        LTIOStreamReader<true> reader(*stream);
        LT_STATUS status = db.loadImage(reader);
        if (status != LT_STS_Success)
            return status;
        // The search fixes the packet type and image number 1 and leaves the rest open, so both
        // code forms (minor versions 0 and 1) are found. Tests must therefore build their packets
        // with packet(1).
        MG3Packet* found = nullptr;
        status = db.findSinglePacket(MG3PacketType(MG3_PACKET_TYPE_PLANESET, MG3PacketType::ANY_SUBTYPE,
                                                   MG3PacketType::ANY_SUBSUBTYPE, 1, MG3PacketType::ANY_MAJOR_VERSION,
                                                   MG3PacketType::ANY_MINOR_VERSION),
                                     found);
        packet = dynamic_cast<MG3PlanesetPacket*>(found);
        // A failed lookup keeps its own status. A lookup that succeeds but yields another class of
        // packet becomes MissingObject, so success guarantees a non-null packet.
        return status != LT_STS_Success ? status : (packet == nullptr ? LT_STS_MG3_MissingObject : LT_STS_Success);
    }

    // A reader over a stream of its own, as each client has.
    MG3FilePlaneReader* reader(MG3ImageInfo const& info) const
    {
        // Each call builds a separate stream, so readers do not move each other's position. The
        // stream is not deleted here but goes into create with the reader, and callers take
        // ownership of the returned pointer.
        auto* own = new LTIODynamicMemStream();
        own->initialize(4096, 1.6f);
        own->open();
        own->write(bytes.data(), static_cast<unsigned>(bytes.size()));
        own->close();
        return MG3FilePlaneReader::create(info, *packet, own, true, info.isOptimizable(), info.getKeyIdWidth(), false);
    }
};

// Names the failing combination in assertion messages. The random section count, planeset value
// and image size are left out; the fixed seed of the sweep brings them back on a rerun.
std::string describe(PlanesetLayout const& l)
{
    return "style " + std::to_string(l.style) + " order " + std::to_string(l.order) +
           (l.longCodes ? " long" : " short") + (l.optimizable ? " optimizable" : "") + " key id " +
           std::to_string(l.keyIdWidth) + " run " + std::to_string(l.maxAbsentRun);
}

// A store of the model over the file, every subblock read back through a client in a random
// order, a second time in file order.
void checkRoundTrip(PlanesetWriter const& writer, MG3ImageInfo const& info, PlanesetFile const& file,
                    MG3MemoryModel model, VellTest::SplitMix64& rng, std::string const& what)
{
    MG3FilePlaneStore store(info, model);
    {
        // The reader that builds the table is destroyed at the end of this scope, before the
        // client reads a plane. The table therefore has to work without it.
        std::unique_ptr<MG3FilePlaneReader> lengths(file.reader(info));
        ASSERT_NE(lengths, nullptr) << what;
        ASSERT_EQ(store.initialize(*lengths), LT_STS_Success) << what;
    }
    MG3FilePlaneStoreClient client(store, file.reader(info), nullptr);
    ASSERT_EQ(client.openStream(), LT_STS_Success);
    // A Fisher-Yates shuffle: with 3 subblocks, i = 3 swaps index 2 with one of 0..2, then i = 2
    // swaps index 1 with one of 0..1. Requests then jump both forwards and backwards in the file,
    // which exercises the position the partial table remembers between requests.
    std::vector<std::pair<unsigned, unsigned>> order = writer.subblockOrder();
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[static_cast<std::size_t>(rng.next() % i)]);
    order.insert(order.end(), writer.subblockOrder().begin(), writer.subblockOrder().end());
    for (auto const& [u, b] : order) {
        // A new array for each subblock, so planes left from the previous one cannot hide a plane
        // that was not delivered.
        PlaneArray got(info.getNumBands());
        ASSERT_EQ(client.getSubblockData(static_cast<unsigned char>(u), b, got.planes.data(), true), LT_STS_Success)
            << what;
        ASSERT_TRUE(samePlanes(writer, info, u, b, got))
            << what << (model == MG3_MEMORY_MODEL_FULL ? " full" : " partial");
        // What the writer stored decides the expected answer: one plane in any band is enough. The
        // range b..b includes both ends, so it asks about exactly this subblock.
        bool any = false;
        for (unsigned band = 0; band < info.getNumBands() && !any; ++band)
            for (unsigned p = 0; p < info.getNumPlanes() && !any; ++p)
                any = writer.getPlane(u, b, band, p) != nullptr;
        ASSERT_EQ(client.hasSubblocksInRange(static_cast<unsigned char>(u), b, b), any) << what;
    }
    EXPECT_EQ(client.closeStream(), LT_STS_Success);
}

} // namespace

// Every style, code form, order, optimization and key id width, with absent runs across bands
// and whole subblocks: each subblock's planes come back byte-identical through both tables.
TEST(MG3PlaneStore, EveryLayoutReadsBack)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // One generator feeds all 96 combinations (3 styles, 2 code forms, 2 orders, 2 optimizable
    // settings, 4 key id widths). Adding, removing or reordering a draw changes the sizes and
    // planes of every later combination.
    VellTest::SplitMix64 rng(47);
    for (MG3PlanesetStyle style : {MG3_PLANESET_STYLE_INTERLEAVED, MG3_PLANESET_STYLE_DATA_FIRST,
                                   MG3_PLANESET_STYLE_RASTER_BLOCKS}) {
        for (bool longCodes : {true, false}) {
            for (MG3PlanesetOrder order : {MG3_PLANESET_ORDER_PIPE, MG3_PLANESET_ORDER_SUBBAND}) {
                for (bool optimizable : {false, true}) {
                    for (unsigned keyIdWidth : {0u, 1u, 2u, 4u}) {
                        PlanesetLayout layout;
                        layout.style = style;
                        layout.longCodes = longCodes;
                        layout.order = order;
                        layout.optimizable = optimizable;
                        layout.keyIdWidth = keyIdWidth;
                        // One to three sections. The next line sets the longest absent run to 0 in
                        // about half the cases and to 1..6 in the others.
                        layout.sections = 1 + static_cast<unsigned>(rng.next() % 3);
                        layout.maxAbsentRun = rng.next() % 2 == 0 ? 0 : 1 + rng.next() % 6;
                        layout.planesetValue = rng.next();
                        std::string const what = describe(layout);
                        // Width 61..80, height 40, two levels, subblocks of 8, one to three bands
                        // and one to six planes. Most of these widths are not multiples of 8, so
                        // subblocks at the right edge are cut short.
                        auto const info = makeInfo(61 + static_cast<unsigned>(rng.next() % 20), 40, 2, 8,
                                                   static_cast<unsigned short>(1 + rng.next() % 3),
                                                   static_cast<unsigned char>(1 + rng.next() % 6), layout);
                        PlanesetWriter writer(*info, layout);
                        fillPlanes(writer, *info, rng, keyIdWidth);
                        PlanesetFile file;
                        ASSERT_EQ(file.load(writer.packet(1)), LT_STS_Success) << what;
                        EXPECT_EQ(file.packet->getPlanesetStyle(), style);
                        EXPECT_EQ(file.packet->getPlanesetOrder(), order);
                        EXPECT_EQ(file.packet->getPlanesetValue(), layout.planesetValue);
                        checkRoundTrip(writer, *info, file, MG3_MEMORY_MODEL_FULL, rng, what);
                        // The partial table is paired with the data-first style alone, here and in
                        // DamagedPlanesets; the other two styles go through the full table.
                        if (style == MG3_PLANESET_STYLE_DATA_FIRST)
                            checkRoundTrip(writer, *info, file, MG3_MEMORY_MODEL_PARTIAL, rng, what);
                        // A failed ASSERT inside checkRoundTrip returns from that helper only.
                        // Without this check the sweep would carry on and bury the first failure
                        // under later ones.
                        if (HasFatalFailure())
                            return;
                    }
                }
            }
        }
    }
}

namespace {

// A planeset packet made by hand over `bytes` (its data is all of them), and a reader of a style.
struct HandReader {
    // The planes start `start` bytes into the data and end `end` bytes in (-1: at its end).
    HandReader(Bytes const& data, bool longCodes, MG3PlanesetStyle style, MG3ImageInfo const& info, long long start = 0,
               long long end = -1)
        : packet(MG3PacketType(MG3_PACKET_TYPE_PLANESET, 0, 0, 1, 0, longCodes ? 1 : 0))
    {
        // Style and order are set directly, not parsed from the data. The minor version given to
        // the packet type above selects the code form: 1 for long codes, 0 for short ones.
        packet.setPlanesetStyle(style);
        packet.setPlanesetOrder(MG3_PLANESET_ORDER_SUBBAND);
        // The range counts from the start of the reader's stream, which here holds bare packet
        // data with no file or packet header before it. Bytes past the end belong to no code,
        // which CodeBuffer relies on.
        packet.setPlanesRange(start, end < 0 ? static_cast<long long>(data.size()) : end);
        auto stream = MrSidTest::memoryStream(data);
        // The unique_ptr gives up the stream, so the reader has to own it from here. The false and
        // 0 stand where PlanesetFile::reader passes the optimizable flag and the key id width, so
        // these planes have neither.
        reader.reset(MG3FilePlaneReader::create(info, packet, stream.release(), true, false, 0, true));
    }
    // Declared before the reader so that it is constructed first and destroyed last; the reader is
    // made from it.
    MG3PlanesetPacket packet;
    std::unique_ptr<MG3FilePlaneReader> reader;
};

// The outcome of one readPlaneLength call, also used as the expected value in brace initializers,
// so the order of the fields matters.
struct Code {
    LT_STATUS status;
    bool present;
    bool raw;
    // For a present plane its size in bytes; for an absent code the number of consecutive absent
    // planes it covers.
    unsigned long long length;
    // The size of the code itself, not of the plane. CodeBuffer adds these up to find where the
    // stream must stand.
    unsigned int bytes;
};

Code readCode(MG3FilePlaneReader& reader)
{
    // Zeroed first, so the fields have defined values even if the call fails without setting them.
    Code c{};
    c.status = reader.readPlaneLength(c.present, c.raw, c.length, c.bytes);
    return c;
}

} // namespace

TEST(MG3PlaneReader, LengthCodes)
{
    auto const info = makeInfo(64, 64, 1, 32, 1, 8, PlanesetLayout());
    // In a first byte 0x80 marks a present plane, 0x40 raw, 0x20 that more bytes follow, and the
    // low five bits start the length. 0xA1 0x02 is thus present, 1 + (2 << 5) = 65. Later
    // long-form bytes add seven bits each, so eight bytes hold 5 + 7 * 7 = 54 bits. In the short
    // form the fourth byte gives all eight bits, 5 + 7 + 7 + 8 = 27, and ends the code whatever
    // its top bit says.
    struct Case {
        char const* what;
        bool longForm;
        Bytes bytes;
        Code expected;
    } const cases[] = {
        {"long: present, 1 + (2 << 5)", true, {0xA1, 0x02}, {0, true, false, 65, 2}},
        {"long: raw, one byte", true, {0xDF}, {0, true, true, 31, 1}},
        {"long: eight bytes", true, {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, {0, true, false, (1ull << 54) - 1, 8}},
        {"long: a ninth byte", true, {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, {2010, false, false, 0, 0}},
        {"short: absent 5 + (1 << 5) + (3 << 12)", false, {0x25, 0x81, 0x03}, {0, false, false, 5 + 32 + (3 << 12), 3}},
        {"short: the fourth byte keeps all 8 bits", false, {0x3F, 0xFF, 0xFF, 0xFF}, {0, false, false, (1ull << 27) - 1, 4}},
        {"short: a fourth byte ends it", false, {0xA0, 0x80, 0x80, 0x80, 0x7F}, {0, true, false, 1ull << 26, 4}},
        {"an absent run of none", true, {0x00}, {2001, false, false, 0, 0}},
        {"cut inside the code", true, {0xA1}, {2001, false, false, 0, 0}},
        {"nothing left", false, {}, {2001, false, false, 0, 0}},
    };
    for (Case const& c : cases) {
        // Every code is decoded straight from the stream and again through the read-ahead buffer,
        // and both ways must agree on status, value and size.
        for (bool buffered : {false, true}) {
            HandReader hand(c.bytes, c.longForm, MG3_PLANESET_STYLE_DATA_FIRST, *info);
            ASSERT_NE(hand.reader, nullptr);
            ASSERT_EQ(hand.reader->getStream()->seek(0, LTIO_SEEK_DIR_BEG), 0u);
            if (buffered) {
                // Asking for 64 bytes when fewer remain, or none, must still succeed. The shortage
                // shows up only when a code is read.
                ASSERT_EQ(hand.reader->fillLengthBuffer(64), LT_STS_Success);
            }
            Code const got = readCode(*hand.reader);
            EXPECT_EQ(got.status, c.expected.status) << c.what << (buffered ? " buffered" : "");
            // A failed read promises nothing about its outputs; the zeros in the failing cases are
            // placeholders and are not compared.
            if (c.expected.status == LT_STS_Success) {
                EXPECT_EQ(got.present, c.expected.present) << c.what;
                EXPECT_EQ(got.raw, c.expected.raw) << c.what;
                EXPECT_EQ(got.length, c.expected.length) << c.what;
                EXPECT_EQ(got.bytes, c.expected.bytes) << c.what;
            }
        }
    }
}

// The read-ahead buffer stops at the packet's data, and a flush leaves the stream just after the
// last code used.
TEST(MG3PlaneReader, CodeBuffer)
{
    auto const info = makeInfo(64, 64, 1, 32, 1, 8, PlanesetLayout());
    Bytes codes;
    // Lengths 0, 100, ... 3900. From 32 up a length no longer fits in the first byte's five bits,
    // for example 3900 = 28 + (121 << 5), so the codes differ in size and some can fall across the
    // end of a filled buffer.
    for (int i = 0; i < 40; ++i)
        PlanesetWriter::appendCode(codes, true, true, false, static_cast<unsigned long long>(i) * 100);
    Bytes data = codes;
    // A run of 0xFF bytes keeps asking for another byte. If the buffer took them in, the last read
    // below would see an overlong code, status 2010 in LengthCodes, instead of running out of
    // data.
    data.insert(data.end(), 30, 0xFF); // beyond the packet
    HandReader bounded(data, true, MG3_PLANESET_STYLE_DATA_FIRST, *info, 0, static_cast<long long>(codes.size()));
    MG3FilePlaneReader& reader = *bounded.reader;
    ASSERT_EQ(reader.getStream()->seek(0, LTIO_SEEK_DIR_BEG), 0u);
    unsigned long long used = 0;
    for (int i = 0; i < 40; ++i) {
        // Refilled before every code, often while unread bytes are still buffered. Those bytes
        // have to be kept and used first, or the lengths would no longer come out in sequence.
        ASSERT_EQ(reader.fillLengthBuffer(16), LT_STS_Success);
        Code const c = readCode(reader);
        ASSERT_EQ(c.status, LT_STS_Success) << i;
        EXPECT_EQ(c.length, static_cast<unsigned long long>(i) * 100);
        used += c.bytes;
        if (i == 17) {
            // By now the buffer has read beyond the 18 codes used, so the flush must move the
            // stream back. The loop then goes on, which shows that filling works again from the
            // new position.
            ASSERT_EQ(reader.flushLengthBuffer(), LT_STS_Success);
            EXPECT_EQ(reader.getStream()->tell(), static_cast<long long>(used));
        }
    }
    // The 0xFF bytes behind the packet's data never become a code.
    ASSERT_EQ(reader.fillLengthBuffer(16), LT_STS_Success);
    EXPECT_EQ(readCode(reader).status, LT_STS_MG3_ShortRead);
    // Even after the failed read, the flush leaves the stream at the end of the codes and not
    // among the 0xFF bytes.
    ASSERT_EQ(reader.flushLengthBuffer(), LT_STS_Success);
    EXPECT_EQ(reader.getStream()->tell(), static_cast<long long>(codes.size()));
}

namespace {

// Reads the lengths of a packet's data with a full table: the status, and the table's entries.
LT_STATUS readLengths(Bytes const& data, bool longCodes, MG3PlanesetStyle style, MG3ImageInfo const& info,
                      unsigned int* entries = nullptr)
{
    // The start of 10 skips the fixed bytes that dataOf puts in front, so the reader begins at the
    // layout's own first field.
    HandReader hand(data, longCodes, style, info, 10);
    if (!hand.reader)
        return LT_STS_MG3_OutOfMemory;
    MG3FilePlaneStore store(info, MG3_MEMORY_MODEL_FULL);
    LT_STATUS const status = store.initialize(*hand.reader);
    // The cast holds because the store was created with the full model. Callers compare the count
    // only when the status is success.
    if (entries != nullptr)
        *entries = static_cast<MG3FullMSPTable const*>(store.getTable())->getNumEntries();
    return status;
}

Bytes dataOf(std::initializer_list<Bytes> parts)
{
    // HandReader sets style and order itself and starts behind these ten bytes, so they act as
    // spacing here: offsets such as L = 18 include them.
    Bytes out{5, 2, 0, 0, 0, 0, 0, 0, 0, 0}; // order 5, style 2, value 0
    for (Bytes const& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The lowest n bytes of v, most significant first; higher bits are dropped. The loop tests i
// before decrementing it, so it runs from n - 1 down to 0: bigEndian(28, 4) gives 0, 0, 0, 0x1C.
Bytes bigEndian(unsigned long long v, unsigned n)
{
    Bytes out;
    for (unsigned i = n; i-- > 0;)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return out;
}

} // namespace

TEST(MG3PlaneReader, LayoutEdges)
{
    // 64 x 64, one level, subblocks of 32: five subblocks of one band and 4 planes: 20 planes.
    auto const info = makeInfo(64, 64, 1, 32, 1, 4, PlanesetLayout());
    // Present planes and absent runs must add up to exactly 20. One plane and a run of 19 fit,
    // while runs of 19 or 21 alone end in status 2001.
    Bytes allAbsent;
    PlanesetWriter::appendCode(allAbsent, true, false, false, 20);
    Bytes shortAbsent;
    PlanesetWriter::appendCode(shortAbsent, false, false, false, 20);
    Bytes onePlane; // a plane of 3 bytes, then the other 19 absent
    PlanesetWriter::appendCode(onePlane, true, true, false, 3);
    PlanesetWriter::appendCode(onePlane, true, false, false, 19);
    Bytes tooFew;
    PlanesetWriter::appendCode(tooFew, true, false, false, 19);
    Bytes tooMany;
    PlanesetWriter::appendCode(tooMany, true, false, false, 21);

    // Long-form L is the offset of the codes within the data. With no planes it is 10 fixed bytes
    // + 8 for L = 18, and three plane bytes make it 21. L = 20 with a 3-byte plane fails because
    // 18 + 3 passes 20. Short-form X adds the 14-byte header, so 28 means L = 14. Each raster
    // block repeats 18 or 21 wherever it stands, so its L counts as if the ten fixed bytes came
    // just before the block.
    struct Case {
        char const* what;
        Bytes data;
        bool longCodes;
        MG3PlanesetStyle style;
        LT_STATUS status;
        // Subblocks that have planes, not planes or blocks: the two raster blocks give 1 because
        // only the second holds a plane.
        unsigned int entries;
    } const cases[] = {
        {"data first, every plane absent", dataOf({bigEndian(18, 8), allAbsent}), true, MG3_PLANESET_STYLE_DATA_FIRST, 0,
         0},
        {"data first, one plane", dataOf({bigEndian(21, 8), {7, 8, 9}, onePlane}), true, MG3_PLANESET_STYLE_DATA_FIRST,
         0, 1},
        {"data first, runs short of the planes", dataOf({bigEndian(18, 8), tooFew}), true,
         MG3_PLANESET_STYLE_DATA_FIRST, 2001, 0},
        {"data first, runs past the planes", dataOf({bigEndian(18, 8), tooMany}), true, MG3_PLANESET_STYLE_DATA_FIRST,
         2001, 0},
        {"data first, L before the codes' room", dataOf({bigEndian(17, 8), allAbsent}), true,
         MG3_PLANESET_STYLE_DATA_FIRST, 2005, 0},
        {"data first, L past the packet", dataOf({bigEndian(20, 8), allAbsent}), true, MG3_PLANESET_STYLE_DATA_FIRST,
         2005, 0},
        {"data first, L of 2^63 and more", dataOf({bigEndian(~0ull, 8), allAbsent}), true,
         MG3_PLANESET_STYLE_DATA_FIRST, 2005, 0},
        {"data first, a plane past its room", dataOf({bigEndian(20, 8), {7, 8}, onePlane}), true,
         MG3_PLANESET_STYLE_DATA_FIRST, 2005, 0},
        // Short form: X counts from the packet's first byte; the hand-made header is 8 + 2 + 4.
        {"short form, X from the packet's start", dataOf({bigEndian(14 + 14, 4), shortAbsent}), false,
         MG3_PLANESET_STYLE_DATA_FIRST, 0, 0},
        {"short form, L below 10", dataOf({bigEndian(14 + 9, 4), shortAbsent}), false, MG3_PLANESET_STYLE_DATA_FIRST,
         2005, 0},
        {"short form, X below the header", dataOf({bigEndian(3, 4), shortAbsent}), false,
         MG3_PLANESET_STYLE_DATA_FIRST, 2005, 0},
        {"raster blocks, none", dataOf({bigEndian(0, 8)}), true, MG3_PLANESET_STYLE_RASTER_BLOCKS, 0, 0},
        {"raster blocks, two", dataOf({bigEndian(2, 8), bigEndian(18, 8), allAbsent, bigEndian(21, 8), {1, 2, 3}, onePlane}),
         true, MG3_PLANESET_STYLE_RASTER_BLOCKS, 0, 1},
        {"raster blocks, more than the data holds", dataOf({bigEndian(1ull << 40, 8), bigEndian(18, 8), allAbsent}), true,
         MG3_PLANESET_STYLE_RASTER_BLOCKS, 2005, 0},
        {"raster blocks, one missing", dataOf({bigEndian(2, 8), bigEndian(18, 8), allAbsent}), true,
         MG3_PLANESET_STYLE_RASTER_BLOCKS, 2005, 0},
        {"interleaved, one plane", dataOf({{0xA3 & 0x9F, 7, 8, 9}, Bytes{0x13}}), true, MG3_PLANESET_STYLE_INTERLEAVED, 0,
         1},
        {"interleaved, a plane past the packet", dataOf({{0x83, 7, 8}}), true, MG3_PLANESET_STYLE_INTERLEAVED, 2005, 0},
    };
    for (Case const& c : cases) {
        // No case expects 99, so a count that was never written cannot pass for a correct one.
        unsigned int entries = 99;
        EXPECT_EQ(readLengths(c.data, c.longCodes, c.style, *info, &entries), c.status) << c.what;
        if (c.status == LT_STS_Success && c.style == MG3_PLANESET_STYLE_DATA_FIRST) {
            // Any cut of the data ends with a status, never past it.
            for (std::size_t cut = 10; cut < c.data.size(); ++cut) {
                // Each prefix keeps the ten fixed bytes and loses at least the last byte. Short
                // prefixes cut into L itself, longer ones into the planes or the codes.
                LT_STATUS const status = readLengths(Bytes(c.data.begin(), c.data.begin() + static_cast<long>(cut)),
                                                     c.longCodes, c.style, *info);
                EXPECT_TRUE(status == LT_STS_MG3_ShortRead || status == LT_STS_MG3_InvalidPacket) << c.what << cut;
            }
        }
        if (c.status == LT_STS_Success) {
            EXPECT_EQ(entries, c.entries) << c.what;
        }
    }
}

namespace {

// A data-first planeset in pipe order with random planes, and the writer that made it.
struct Fixture {
    // The layout passed in decides style and code form; DamagedPlanesets uses this struct for all
    // three styles. Members are destroyed in reverse order, so the writer goes before the info and
    // layout it was built from.
    PlanesetLayout layout;
    std::unique_ptr<MG3ImageInfo> info;
    std::unique_ptr<PlanesetWriter> writer;

    explicit Fixture(PlanesetLayout const& l, unsigned seed = 5) : layout(l)
    {
        info = makeInfo(70, 50, 2, 8, 2, 5, layout);
        writer = std::make_unique<PlanesetWriter>(*info, layout);
        // The fixed seed gives the same planes on every run, so a damaged packet that fails can be
        // produced again.
        VellTest::SplitMix64 rng(seed);
        fillPlanes(*writer, *info, rng, layout.keyIdWidth);
    }
};

// Builds the store over the file and reads every subblock; the first failing status.
LT_STATUS readEverything(PlanesetFile const& file, MG3ImageInfo const& info, MG3MemoryModel model)
{
    MG3FilePlaneStore store(info, model);
    std::unique_ptr<MG3FilePlaneReader> lengths(file.reader(info));
    // OutOfMemory is not among the statuses expectedFailure accepts, so a reader that could not be
    // created still fails the test.
    if (!lengths)
        return LT_STS_MG3_OutOfMemory;
    LT_STATUS status = store.initialize(*lengths);
    if (status != LT_STS_Success)
        return status;
    MG3FilePlaneStoreClient client(store, file.reader(info), nullptr);
    if ((status = client.openStream()) != LT_STS_Success)
        return status;
    // Goes by subband, then subblock, whatever order the file uses. Damage can show while the
    // table is built or only here, when a plane is fetched.
    for (unsigned u = 0; u < info.getNumSubbands(); ++u) {
        for (unsigned b = 0; b < info.getNumSubblocks(u); ++b) {
            PlaneArray planes(info.getNumBands());
            status = client.getSubblockData(static_cast<unsigned char>(u), b, planes.planes.data(), false);
            if (status != LT_STS_Success)
                return status;
        }
    }
    return LT_STS_Success;
}

bool expectedFailure(LT_STATUS s)
{
    // Success counts too: random bytes may land inside plane data, which no length check sees, or
    // happen to form valid codes.
    return s == LT_STS_Success || s == LT_STS_MG3_ShortRead || s == LT_STS_MG3_InvalidPacket ||
           s == LT_STS_MG3_MissingObject;
}

} // namespace

// Packets cut at 200 places and codes with random bytes end in 2001, 2005 or 2010 (or read fine).
TEST(MG3PlaneStore, DamagedPlanesets)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    VellTest::SplitMix64 rng(2001);
    for (MG3PlanesetStyle style :
         {MG3_PLANESET_STYLE_INTERLEAVED, MG3_PLANESET_STYLE_DATA_FIRST, MG3_PLANESET_STYLE_RASTER_BLOCKS}) {
        PlanesetLayout layout;
        layout.style = style;
        // Raster blocks run with short codes and the other two styles with long ones, so both
        // forms meet damaged input.
        layout.longCodes = style != MG3_PLANESET_STYLE_RASTER_BLOCKS;
        layout.keyIdWidth = 2;
        layout.optimizable = true;
        Fixture const f(layout);
        MG3PacketType const type(MG3_PACKET_TYPE_PLANESET, 0, 0, 1, 0, layout.longCodes ? 1 : 0);
        // The data is built for a given header length, since short-form offsets count from the
        // packet's first byte. Taking its size off the whole packet then leaves just the header.
        Bytes const data = f.writer->packetData(type.computeHeaderLength());
        Bytes const whole = f.writer->packet(1);
        Bytes const header(whole.begin(), whole.end() - static_cast<long>(data.size()));
        for (int k = 0; k < 200; ++k) {
            // A packet whose data is cut: the header says the shorter length.
            std::size_t const cut = 10 + static_cast<std::size_t>(rng.next() % (data.size() - 10));
            Bytes packet = header;
            // Writes the cut length into the header's last eight bytes, lowest byte last: a cut of
            // 300 (0x012C) puts 0x2C in the final byte and 0x01 before it.
            for (int i = 0; i < 8; ++i)
                packet[packet.size() - 1 - i] = static_cast<unsigned char>(cut >> (8 * i));
            packet.insert(packet.end(), data.begin(), data.begin() + static_cast<long>(cut));
            PlanesetFile file;
            ASSERT_EQ(file.load(packet), LT_STS_Success);
            for (MG3MemoryModel model : {MG3_MEMORY_MODEL_FULL, MG3_MEMORY_MODEL_PARTIAL}) {
                if (model == MG3_MEMORY_MODEL_PARTIAL && style != MG3_PLANESET_STYLE_DATA_FIRST)
                    continue;
                LT_STATUS const status = readEverything(file, *f.info, model);
                // Success is not allowed here, unlike for the random bytes below, since a
                // shortened packet has always lost something that the full read needs.
                EXPECT_TRUE(status == LT_STS_MG3_ShortRead || status == LT_STS_MG3_InvalidPacket ||
                            status == LT_STS_MG3_MissingObject)
                    << "style " << style << " cut at " << cut << ": " << status;
            }

            // Random bytes anywhere after the fixed ten.
            Bytes noisy = f.writer->packet(1);
            // Keeping the noise out of the header and the ten fixed bytes leaves the style intact
            // and lets load() succeed, so the damage reaches the plane reader.
            std::size_t const start = header.size() + 10;
            for (int n = 0; n < 3; ++n)
                noisy[start + static_cast<std::size_t>(rng.next() % (noisy.size() - start))] =
                    static_cast<unsigned char>(rng.next());
            PlanesetFile noisyFile;
            ASSERT_EQ(noisyFile.load(noisy), LT_STS_Success);
            LT_STATUS const status = readEverything(noisyFile, *f.info, MG3_MEMORY_MODEL_FULL);
            EXPECT_TRUE(expectedFailure(status)) << "style " << style << ": " << status;
            if (style == MG3_PLANESET_STYLE_DATA_FIRST) {
                LT_STATUS const partial = readEverything(noisyFile, *f.info, MG3_MEMORY_MODEL_PARTIAL);
                EXPECT_TRUE(expectedFailure(partial)) << "partial: " << partial;
            }
        }
    }
}

TEST(MG3PlaneStore, Packets)
{
    PlanesetLayout layout;
    Fixture const f(layout);
    Bytes packet = f.writer->packet(1);
    // Type byte 0x44, package byte, image number, versions 0.1: minor version 2 is refused.
    ASSERT_EQ(packet[0], 0x44);
    ASSERT_EQ(packet[7], 1);
    packet[7] = 2;
    PlanesetFile refused;
    EXPECT_EQ(refused.load(packet), LT_STS_MG3_NotMG3);
    // Minor version 0 is a valid one, the short code form, so the major version set next is the
    // only reason for the refusal.
    packet[7] = 0;
    packet[6] = 1;
    PlanesetFile major;
    EXPECT_EQ(major.load(packet), LT_STS_MG3_NotMG3);

    // Fewer than the ten fixed bytes.
    Bytes const whole = f.writer->packet(1);
    Bytes const header(whole.begin(), whole.begin() + 16);
    Bytes tiny = header;
    tiny[15] = 9;
    tiny.insert(tiny.end(), 9, 1);
    PlanesetFile small;
    EXPECT_EQ(small.load(tiny), LT_STS_MG3_InvalidPacket);

    PlanesetFile file;
    ASSERT_EQ(file.load(f.writer->packet(1)), LT_STS_Success);
    // An offset in the file: 8 file header bytes, 16 packet header bytes and the 10 fixed bytes,
    // 34 in total.
    EXPECT_EQ(file.packet->getPlanesStart(), 8 + 16 + 10);
    EXPECT_EQ(file.packet->getPlanesEnd(), static_cast<long long>(file.bytes.size()));
    EXPECT_TRUE(file.packet->hasLongLengthCodes());
    std::unique_ptr<DBObject> copy(file.packet->createCopy());
    // The copy compares equal although its planes start at 0 and not at 34. Equality therefore
    // does not cover the position in the file, and a copy cannot be used to locate planes.
    EXPECT_TRUE(*file.packet == static_cast<MG3Packet const&>(*copy));
    EXPECT_EQ(static_cast<MG3PlanesetPacket&>(*copy).getPlanesStart(), 0);
    MG3PlanesetPacketWriter writer(*file.packet);
    auto out = MrSidTest::memoryStream();
    LTIOStreamWriter<true> streamWriter(*out);
    EXPECT_EQ(writer.write(streamWriter), LT_STS_MG3_NotSupported);
}

TEST(MG3PlaneStore, TablesAndClients)
{
    PlanesetLayout layout;
    layout.keyIdWidth = 1;
    // Not const, unlike in the other tests, because the info is switched to locked further down.
    Fixture f(layout, 9);
    MG3ImageInfo& info = *f.info;
    PlanesetFile file;
    ASSERT_EQ(file.load(f.writer->packet(1)), LT_STS_Success);

    // One entry per subblock with planes, however many planes it has.
    MG3FilePlaneStore full(info, MG3_MEMORY_MODEL_FULL);
    {
        std::unique_ptr<MG3FilePlaneReader> reader(file.reader(info));
        ASSERT_EQ(full.initialize(*reader), LT_STS_Success);
    }
    // Counted from the writer's planes, independently of the table under test.
    unsigned int withPlanes = 0;
    for (auto const& [u, b] : f.writer->subblockOrder()) {
        bool any = false;
        for (unsigned band = 0; band < info.getNumBands(); ++band)
            for (unsigned p = 0; p < info.getNumPlanes(); ++p)
                any = any || f.writer->getPlane(u, b, band, p) != nullptr;
        withPlanes += any ? 1 : 0;
    }
    auto const* table = static_cast<MG3FullMSPTable const*>(full.getTable());
    EXPECT_EQ(table->getNumEntries(), withPlanes);
    EXPECT_GT(table->getMemoryUsage(), 0u);

    MG3FilePlaneStoreClient client(full, file.reader(info), nullptr);
    ASSERT_EQ(client.openStream(), LT_STS_Success);
    // A range whose end lies before its start is empty, and a subband that does not exist has no
    // subblocks; both give false, not an error. An end of 0xFFFFFFFF, far past the last subblock,
    // must not stop the existing ones from being found.
    EXPECT_FALSE(client.hasSubblocksInRange(5, 5, 4));
    EXPECT_FALSE(client.hasSubblocksInRange(200, 0, 10));
    EXPECT_TRUE(client.hasSubblocksInRange(8, 0, 0xFFFFFFFFu) || withPlanes == 0);
    EXPECT_FALSE(client.havePlanesBeenUpdated());

    // A walk of the partial table records where it ended.
    MG3FilePlaneStore partial(info, MG3_MEMORY_MODEL_PARTIAL);
    {
        std::unique_ptr<MG3FilePlaneReader> reader(file.reader(info));
        ASSERT_EQ(partial.initialize(*reader), LT_STS_Success);
    }
    MG3FilePlaneStoreClient partialClient(partial, file.reader(info), nullptr);
    ASSERT_EQ(partialClient.openStream(), LT_STS_Success);
    // A subband of the finest level. It is 70 / 2 = 35 coefficients wide, so subblocks of 8 give
    // five columns, and indices 0 to columns - 1 form its first row.
    unsigned char const u = 8;
    unsigned int const columns = info.getSubblockCols(u);
    ASSERT_GE(columns, 3u);
    std::vector<unsigned int> present;
    for (unsigned int c = 0; c < columns; ++c) {
        bool any = false;
        for (unsigned band = 0; band < info.getNumBands(); ++band)
            for (unsigned p = 0; p < info.getNumPlanes(); ++p)
                any = any || f.writer->getPlane(u, c, band, p) != nullptr;
        if (any)
            present.push_back(c);
    }
    ASSERT_GE(present.size(), 3u) << "the fixture's first row of subband 8";
    // Requests move steadily forward through the row, and after each one the remembered position
    // must name the subblock just read, not an earlier one.
    for (std::size_t k = 1; k < present.size(); ++k) {
        PlaneArray planes(info.getNumBands());
        ASSERT_EQ(partialClient.getSubblockData(u, present[k], planes.planes.data(), false), LT_STS_Success);
        EXPECT_TRUE(samePlanes(*f.writer, info, u, present[k], planes));
        auto const* cache =
            dynamic_cast<MG3PartialMSPTableCache const*>(partialClient.getReader().getMSPTableCache());
        // Null if the reader has no cache or one of another kind, so this has to stop the test
        // before the fields are read.
        ASSERT_NE(cache, nullptr);
        EXPECT_TRUE(cache->m_valid);
        EXPECT_EQ(cache->m_desc.subblock, present[k]);
    }

    // A locked image: unlocking without the lock's keys gives 2011; without unlock the planes
    // come back as stored.
    info.setLocked(true);
    PlaneArray planes(info.getNumBands());
    // The store and client were made from this same info before it was locked, and the client
    // follows the change without being reopened. The next read shows that a refused request leaves
    // it usable.
    EXPECT_EQ(client.getSubblockData(u, present[0], planes.planes.data(), true), LT_STS_MG3_NoContentKey);
    EXPECT_EQ(client.getSubblockData(u, present[0], planes.planes.data(), false), LT_STS_Success);
    EXPECT_TRUE(samePlanes(*f.writer, info, u, present[0], planes));

    // A model that is neither table.
    MG3FilePlaneStore other(info, MG3_MEMORY_MODEL_DEFAULT);
    std::unique_ptr<MG3FilePlaneReader> reader(file.reader(info));
    // The default model is not mapped to one of the two tables. The constructor has no status to
    // return, so the refusal comes from initialize.
    EXPECT_EQ(other.initialize(*reader), LT_STS_MG3_NotForLayout);
}

} // namespace MG3PlaneStore_test
