// MG2 record decoding: code tables, the two byte-loading rules, clipped and resumed decoding, and
// hostile tables and records.
#include "MG2TestSupport.h"
#include "MrSidTestSupport.h"

#include "mrsid/mg2_huffman.h"
#include "mrsid/mg2_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace MG2Huffman_test {

using namespace DororoDire;
using MG2Test::Rect;
using MrSidTest::thrownStatus;

namespace {

using Bytes = std::vector<unsigned char>;

struct Tables {
    unsigned char bits[16] = {};
    Bytes huffval;
};

Tables tables(std::vector<std::pair<int, int>> const& counts, Bytes huffval)
{
    Tables t;
    for (auto const& c : counts)
        t.bits[c.first - 1] = static_cast<unsigned char>(c.second);
    t.huffval = std::move(huffval);
    return t;
}

// Decodes `wanted` of a record of the rectangle; the state comes back through `state`.
std::vector<int> decode(MG2HuffmanDecode const& h, Bytes const& record, Rect const& rect, Rect const& wanted,
                        std::unique_ptr<MG2HuffmanDecode::State>* state = nullptr)
{
    std::vector<int> out(static_cast<std::size_t>((wanted.x1 - wanted.x0 + 1) * (wanted.y1 - wanted.y0 + 1)), 0);
    MG2HuffmanDecode::State const* resume = state != nullptr ? state->get() : nullptr;
    MG2HuffmanDecode::State* next = h.decompress(record.data(), out.data(), rect, wanted, resume, record.size());
    if (state != nullptr)
        state->reset(next);
    else
        delete next;
    return out;
}

std::vector<int> slice(std::vector<int> const& all, int width, Rect const& r)
{
    std::vector<int> out;
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x)
            out.push_back(all[static_cast<std::size_t>(y * width + x)]);
    return out;
}

// Samples of a record: runs of zeros of every length class, literals and explicit values.
std::vector<int> randomSamples(std::size_t count, std::uint64_t seed)
{
    VellTest::SplitMix64 rng(seed);
    std::vector<int> s;
    while (s.size() < count) {
        std::uint64_t const r = rng.next() % 100;
        if (r < 30)
            s.insert(s.end(), static_cast<std::size_t>(rng.next() % (r < 5 ? 400 : 40)), 0);
        else if (r < 90)
            s.push_back(static_cast<int>(rng.next() % 149) - 73);
        else
            s.push_back(static_cast<int>(rng.next() % 131071) - 65535);
    }
    s.resize(count);
    return s;
}

} // namespace

TEST(MG2Huffman, AnnexKLuminanceDCTableGivesItsCodes)
{
    Tables const t = tables({{2, 1}, {3, 5}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}},
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    MG2HuffmanDecode const h(t.bits, t.huffval.data());
    struct {
        unsigned int code;
        int length;
        int symbol;
    } const cases[] = {
        {0b00, 2, 0},       {0b010, 3, 1},        {0b011, 3, 2},         {0b100, 3, 3},
        {0b101, 3, 4},      {0b110, 3, 5},        {0b1110, 4, 6},        {0b11110, 5, 7},
        {0b111110, 6, 8},   {0b1111110, 7, 9},    {0b11111110, 8, 10},   {0b111111110, 9, 11},
        {0b0, 1, -1},       {0b111111111, 9, -1}, {0b0100, 4, -1},
    };
    for (auto const& c : cases)
        EXPECT_EQ(h.lookup(c.code, c.length), c.symbol) << c.code << "/" << c.length;
}

TEST(MG2Huffman, HostileTablesAreRefusedAtConstruction)
{
    Bytes const symbols(300, 180);
    struct {
        char const* what;
        std::vector<std::pair<int, int>> counts;
    } const cases[] = {
        {"300 codes", {{9, 255}, {10, 45}}},
        {"three codes of one bit", {{1, 3}}},
        {"over-subscribed at 8 bits", {{7, 100}, {8, 57}}},
        {"256 codes that need more than 255 inner nodes", {{15, 1}, {16, 255}}},
    };
    for (auto const& c : cases) {
        Tables const t = tables(c.counts, symbols);
        EXPECT_EQ(thrownStatus([&] { MG2HuffmanDecode const h(t.bits, t.huffval.data()); }), LT_STS_MG2_BadCode)
            << c.what;
    }
    // The complete code of 256 symbols needs exactly 255 inner nodes.
    MG2Test::Table const full = MG2Test::fullTable();
    EXPECT_EQ(thrownStatus([&] { MG2HuffmanDecode const h(full.bits, full.huffval.data()); }), -1);
}

TEST(MG2Huffman, WholeRecordFormsStopAtTheMarker)
{
    // Code 0 is a sample of value 0, code 10 the run of nothing.
    Tables const t = tables({{1, 1}, {2, 1}}, {180, 0});
    MG2HuffmanDecode const h(t.bits, t.huffval.data());
    struct {
        Bytes record;
        unsigned int room;
        unsigned int count;
        LT_STATUS status;
    } const cases[] = {
        {{0xFF, 0xA3, 0x00, 0xFF, 0xD9}, 100, 8, 0},
        {{0xFF, 0xA3, 0xAA, 0xFF, 0xD9}, 100, 0, 0},
        {{0xFF, 0xA3, 0x00, 0x00, 0xFF, 0xD9}, 5, 5, 0},
        {{0xFF, 0xA3, 0xFF, 0xD9}, 100, 0, 0},
        {{0xFF, 0xA4, 0x00}, 100, 0, LT_STS_MG2_BadContent},
    };
    for (auto const& c : cases) {
        std::vector<short> out(c.room + 1, 77);
        unsigned int count = c.room;
        EXPECT_EQ(h.decodeData(c.record.data(), out.data(), count, c.record.size()), c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(out[c.room], 77);
        auto stream = MG2Test::memoryStream(c.record);
        stream->open();
        unsigned int streamCount = c.room;
        EXPECT_EQ(h.decodeData(*stream, out.data(), streamCount), c.status);
        EXPECT_EQ(streamCount, c.count);
    }
    // Runs come out as zeros, values as they are.
    MG2Test::Table const full = MG2Test::fullTable();
    MG2HuffmanDecode const all(full.bits, full.huffval.data());
    std::vector<int> const samples = randomSamples(500, 3);
    Bytes record = MG2Test::encodeRecord(samples, full);
    record.insert(record.end(), {0xFF, 0xA3});
    std::vector<short> out(600);
    unsigned int count = 600;
    EXPECT_EQ(all.decodeData(record.data(), out.data(), count, record.size()), 0u);
    ASSERT_GE(count, 500u);
    for (std::size_t i = 0; i < 500; ++i)
        ASSERT_EQ(out[i], static_cast<short>(samples[i])) << i;
}

TEST(MG2Huffman, ByteLoadingRulesOfCodesAndExtraBits)
{
    // Code 0: symbol 103 (16 extra bits).
    Tables const one = tables({{1, 1}}, {103});
    MG2HuffmanDecode const explicit16(one.bits, one.huffval.data());
    Rect const single(0, 0, 0, 0);
    // Extra bits that meet a marker read as ones: 7 zero bits, then 9 ones.
    EXPECT_EQ(decode(explicit16, {0xFF, 0xA3, 0x00, 0xFF, 0xD9}, single, single)[0], 511);
    // Extra bits pass a stuffed FF 00 as one data byte.
    EXPECT_EQ(decode(explicit16, {0xFF, 0xA3, 0x7F, 0xFF, 0x00, 0x80, 0xFF, 0xD9}, single, single)[0], 65535);

    // Codes 0 and 1: samples 0 and 1. A code walk steps past the byte after any FF, marker or not.
    Tables const bit = tables({{1, 2}}, {180, 181});
    MG2HuffmanDecode const ones(bit.bits, bit.huffval.data());
    Rect const row(0, 0, 23, 0);
    std::vector<int> const expected = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(decode(ones, {0xFF, 0xA3, 0x0F, 0xFF, 0x80, 0x0F, 0xFF, 0xD9}, row, row), expected);
    EXPECT_EQ(decode(ones, {0xFF, 0xA3, 0x0F, 0xFF, 0x00, 0x0F, 0xFF, 0xD9}, row, row), expected);
}

TEST(MG2Huffman, EmptyRecordsAndBadRecords)
{
    MG2Test::Table const full = MG2Test::fullTable();
    MG2HuffmanDecode const h(full.bits, full.huffval.data());
    Rect const rect(0, 0, 15, 3);
    Rect const part(0, 0, 3, 1);
    std::vector<int> out(8, 0);
    // FF followed by a non-zero byte first: nothing stored, no further call.
    Bytes const empty = {0xFF, 0xA3, 0xFF, 0xA3, 0x12};
    EXPECT_EQ(h.decompress(empty.data(), out.data(), rect, part, nullptr, empty.size()), nullptr);
    EXPECT_EQ(out, std::vector<int>(8, 0));

    Bytes const wrongStart = {0xFF, 0xA4, 0x00, 0x00};
    EXPECT_EQ(thrownStatus([&] { decode(h, wrongStart, rect, part); }), LT_STS_MG2_RecordStart);
    EXPECT_EQ(thrownStatus([&] { decode(h, Bytes{0xFF}, rect, part); }), LT_STS_MG2_RecordStart);

    // A code the tables lack: only 0 and 10 exist, the data starts 11.
    Tables const two = tables({{1, 1}, {2, 1}}, {181, 0});
    MG2HuffmanDecode const small(two.bits, two.huffval.data());
    EXPECT_EQ(thrownStatus([&] { decode(small, {0xFF, 0xA3, 0xC0, 0xFF, 0xD9}, rect, part); }), LT_STS_MG2_BadCode);
    // Runs of nothing to the end of a record without an end marker: the decoder stops at the
    // record's last byte (the buffer is exactly the record, so a read past it is caught).
    Bytes const endless = {0xFF, 0xA3, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(thrownStatus([&] { decode(small, endless, rect, part); }), LT_STS_MG2_BadCode);
    // A wanted rectangle outside the record.
    EXPECT_EQ(thrownStatus([&] { decode(h, empty, rect, Rect(10, 0, 16, 0)); }), LT_STS_MG2_ExtractFit);
}

TEST(MG2Huffman, ClippedDecodingMatchesTheWholeRecord)
{
    MG2Test::Table const full = MG2Test::fullTable();
    MG2HuffmanDecode const h(full.bits, full.huffval.data());
    // A record of 64 columns whose run of 200 zeros (symbol 105) crosses rows.
    std::vector<int> samples(64 * 6, 3);
    for (int i = 0; i < 10; ++i)
        samples[static_cast<std::size_t>(i)] = i + 1;
    std::fill(samples.begin() + 10, samples.begin() + 210, 0);
    struct {
        Rect rect;
        std::vector<int> samples;
    } const records[] = {
        {Rect(100, 40, 163, 45), samples},
        {Rect(0, 0, 36, 22), randomSamples(37 * 23, 11)},
        {Rect(5, 9, 5, 30), randomSamples(22, 12)},
    };
    for (auto const& r : records) {
        // The two bytes after a record in a file start whatever follows it.
        Bytes record = MG2Test::encodeRecord(r.samples, full);
        record.insert(record.end(), {0xFF, 0xA3});
        int const width = r.rect.x1 - r.rect.x0 + 1;
        int const height = r.rect.y1 - r.rect.y0 + 1;
        std::vector<int> const whole = decode(h, record, r.rect, r.rect);
        ASSERT_EQ(whole, r.samples);
        VellTest::SplitMix64 rng(static_cast<std::uint64_t>(width));
        for (int trial = 0; trial < 40; ++trial) {
            int const x0 = static_cast<int>(rng.next() % static_cast<std::uint64_t>(width));
            int const y0 = static_cast<int>(rng.next() % static_cast<std::uint64_t>(height));
            int const x1 = x0 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(width - x0));
            int const y1 = y0 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(height - y0));
            Rect const local(x0, y0, x1, y1);
            Rect const wanted(r.rect.x0 + x0, r.rect.y0 + y0, r.rect.x0 + x1, r.rect.y0 + y1);
            std::unique_ptr<MG2HuffmanDecode::State> state;
            EXPECT_EQ(decode(h, record, r.rect, wanted, &state), slice(whole, width, local));
            // A state comes back unless the wanted part ends at the record's end.
            EXPECT_EQ(state == nullptr, x1 == width - 1 && y1 == height - 1);
        }
    }
}

TEST(MG2Huffman, ResumedDecodingEqualsOnePass)
{
    MG2Test::Table const full = MG2Test::fullTable();
    MG2HuffmanDecode const h(full.bits, full.huffval.data());
    Rect const rect(64, 128, 64 + 40, 128 + 30);
    int const width = 41;
    int const height = 31;
    VellTest::SplitMix64 rng(5);
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<int> const samples = randomSamples(static_cast<std::size_t>(width * height), 100 + static_cast<std::uint64_t>(trial));
        Bytes record = MG2Test::encodeRecord(samples, full);
        record.insert(record.end(), {0xFF, 0xAA});
        // The columns stay, the rows come in bands of random heights, some skipped.
        int const x0 = static_cast<int>(rng.next() % 8);
        int const x1 = width - 1 - (trial % 2 == 0 ? 0 : static_cast<int>(rng.next() % 8));
        std::unique_ptr<MG2HuffmanDecode::State> state;
        int y = static_cast<int>(rng.next() % 3);
        bool stopped = false;
        while (y < height) {
            int const y1 = std::min(height - 1, y + static_cast<int>(rng.next() % 7));
            Rect const local(x0, y, x1, y1);
            Rect const wanted(rect.x0 + x0, rect.y0 + y, rect.x0 + x1, rect.y0 + y1);
            ASSERT_FALSE(stopped);
            EXPECT_EQ(decode(h, record, rect, wanted, &state), slice(samples, width, local)) << trial << " row " << y;
            stopped = state == nullptr;
            y = y1 + 1 + (rng.next() % 4 == 0 ? 2 : 0);
        }
    }
}

} // namespace MG2Huffman_test
