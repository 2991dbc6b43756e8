// The classical metadata block reader: a block made by tests/data/mrsid/classical/make_block.py
// lists back exactly, and every short or hostile block fails with 50505, keeping what came before.

#include "MrSidTestSupport.h"

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_metadataClassicalReader.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_metadataRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ClassicalReader_test {

using namespace DororoDire;

namespace {

using Bytes = std::vector<unsigned char>;

unsigned int const kBad = 50505;

// A stream over the bytes, at position 0.
struct ByteStream {
    // Writing moves the position to the end of the data, so the constructor seeks back to 0 before
    // a reader gets the stream. Empty input skips the write, as an empty vector's data() may be
    // null; the truncation test starts with that case.
    explicit ByteStream(Bytes const& bytes)
    {
        EXPECT_EQ(stream.initialize(64, 1.5f), 0u);
        EXPECT_EQ(stream.open(), 0u);
        if (!bytes.empty())
            stream.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        stream.seek(0, LTIO_SEEK_DIR_BEG);
    }
    LTIODynamicMemStream stream;
};

// Returns the reader's status and leaves in the database whatever was stored before a failure,
// which is how the tests see what was kept. The stream ends with this call.
unsigned int readBlock(Bytes const& bytes, LTIMetadataDatabase& database)
{
    ByteStream s(bytes);
    return LTIMetadataClassicalReader(database, s.stream).read();
}

// Big-endian block building.
struct Block {
    // The builders append to b and return the block itself, so calls chain in the order of the
    // bytes. Nothing is checked, which lets the tests state lengths and types that are not true.
    Bytes b;
    // Keeps the low 16 bits, high byte first: 0x0102 becomes 01 02.
    Block& u16(unsigned int v)
    {
        b.push_back(static_cast<unsigned char>(v >> 8));
        b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // Shifts of 24, 16, 8 and 0 put the highest byte first: 256 becomes 00 00 01 00.
    Block& u32(std::uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(v >> s));
        return *this;
    }
    // With terminated = false the closing zero byte is left out, for strings that run into the end
    // of the stream.
    Block& text(std::string const& t, bool terminated = true)
    {
        b.insert(b.end(), t.begin(), t.end());
        if (terminated)
            b.push_back(0);
        return *this;
    }
    // Leading word, name, type, count and dimensions.
    Block& head(std::string const& name, std::uint32_t type, std::int32_t count, std::vector<std::uint32_t> dims)
    {
        // The count and the number of dimensions are written independently, so a record can
        // contradict itself. A count of -1 goes out as FF FF FF FF.
        u32(0).text(name).u32(type).u32(static_cast<std::uint32_t>(count)).u32(static_cast<std::uint32_t>(dims.size()));
        for (std::uint32_t d : dims)
            u32(d);
        return *this;
    }
    // One value of the file's type 3 with a single dimension of 1. The file's type numbers are not
    // those of the database: this record is listed with type 5.
    Block& scalar32(std::string const& name, std::uint32_t value) { return head(name, 3, 1, {1}).u32(value); }
    // A leading word of 0 and an empty name, five zero bytes in all; the empty name is what ends
    // the block.
    Block& end() { return u32(0).text(""); }
};

// The first word, then a zero word. Masking turns -1 into FF FF, the 16-bit form of the same
// number.
Block header(int first = 1)
{
    Block b;
    return b.u16(static_cast<unsigned int>(first) & 0xFFFFu).u16(0);
}

// The values of a record as text: integers in decimal, floats as the double they hold (%.17g),
// texts as they are; joined by ';'.
std::string values(LTIMetadataRecord const& r)
{
    // getArrayData demands these two outputs, but only the data pointer is used. It is untyped, so
    // the cast in each case below must match the record's data type.
    unsigned int numDims = 0;
    unsigned int const* dims = nullptr;
    void const* data = r.getArrayData(numDims, dims);
    std::ostringstream out;
    for (unsigned long long i = 0; i < r.getNumValues(); ++i) {
        if (i > 0)
            out << ';';
        char number[40];
        switch (r.getDataType()) {
        // The unary plus promotes the 8-bit value to int; without it the stream would print a
        // character, "A" instead of 65.
        case LTI_METADATA_DATATYPE_UINT8: out << +static_cast<std::uint8_t const*>(data)[i]; break;
        case LTI_METADATA_DATATYPE_SINT8: out << +static_cast<std::int8_t const*>(data)[i]; break;
        case LTI_METADATA_DATATYPE_UINT16: out << static_cast<std::uint16_t const*>(data)[i]; break;
        case LTI_METADATA_DATATYPE_SINT16: out << static_cast<std::int16_t const*>(data)[i]; break;
        case LTI_METADATA_DATATYPE_UINT32: out << static_cast<std::uint32_t const*>(data)[i]; break;
        case LTI_METADATA_DATATYPE_SINT32: out << static_cast<std::int32_t const*>(data)[i]; break;
        case LTI_METADATA_DATATYPE_FLOAT32:
            // Seventeen significant digits tell any two doubles apart, so equal text means equal
            // value. The float 0.1 prints as 0.10000000149011612.
            std::snprintf(number, sizeof number, "%.17g", static_cast<double>(static_cast<float const*>(data)[i]));
            out << number;
            break;
        case LTI_METADATA_DATATYPE_FLOAT64:
            std::snprintf(number, sizeof number, "%.17g", static_cast<double const*>(data)[i]);
            out << number;
            break;
        // Text records hold an array of pointers, one zero-terminated string per value.
        case LTI_METADATA_DATATYPE_ASCII: out << static_cast<char const* const*>(data)[i]; break;
        default: out << '?'; break;
        }
    }
    return out.str();
}

// Dimensions 2 and 3 give "2x3"; a record without dimensions gives an empty string.
std::string dimsOf(LTIMetadataRecord const& r)
{
    std::string out;
    for (unsigned int i = 0; i < r.getNumDims(); ++i)
        out += (i > 0 ? "x" : "") + std::to_string(r.getDims()[i]);
    return out;
}

// name -> "type|dims|values"
std::map<std::string, std::string> listing(LTIMetadataDatabase const& database)
{
    // The map sorts by name, so comparisons do not depend on the order in which the database holds
    // its records.
    std::map<std::string, std::string> out;
    for (unsigned int i = 0; i < database.getIndexCount(); ++i) {
        LTIMetadataRecord const* r = nullptr;
        EXPECT_EQ(database.getDataByIndex(i, r), 0u);
        out[r->getTagName()] = std::to_string(r->getDataType()) + "|" + dimsOf(*r) + "|" + values(*r);
    }
    return out;
}

// The generator's floats are in Python's repr: written again as %.17g to compare with ours.
std::string normalised(std::string const& type, std::string const& list)
{
    // Only types 9 and 10 are rewritten; other lists pass through as they are. For type 10,
    // "0.1;2.5" becomes "0.10000000000000001;2.5", the same form values() prints.
    if (type != "9" && type != "10")
        return list;
    std::string out;
    std::istringstream in(list);
    std::string token;
    while (std::getline(in, token, ';')) {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", std::strtod(token.c_str(), nullptr));
        out += (out.empty() ? "" : ";") + std::string(number);
    }
    return out;
}

// A missing file fails the expectation but still returns, with an empty vector, so callers need
// their own check where no bytes would make a test pass idly.
Bytes fixture()
{
    std::ifstream in(VellTest::dataFile("mrsid/classical/block.bin"), std::ios::binary);
    EXPECT_TRUE(in.good());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(LTIMetadataClassicalReader, GeneratedBlockListsBackExactly)
{
    std::map<std::string, std::string> expected;
    std::ifstream in(VellTest::dataFile("mrsid/classical/block.txt"));
    std::string line;
    while (std::getline(in, line)) {
        // The first three bars split the line into name, type, dimensions and values; later bars
        // belong to the values. In "N|5|1|256" they stand at 1, 3 and 5, so substr(2, 4) below
        // yields "5|1|" with its closing bar, and "256" follows.
        std::size_t const a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
        std::string const type = line.substr(a + 1, b - a - 1);
        expected[line.substr(0, a)] = line.substr(a + 1, c - a) + normalised(type, line.substr(c + 1));
    }
    // An unreadable or shortened list would otherwise go unnoticed up to the comparison, where it
    // could only confuse.
    ASSERT_EQ(expected.size(), 18u);

    LTIMetadataDatabase database;
    EXPECT_EQ(readBlock(fixture(), database), 0u);
    // The second IMAGE::WIDTH replaced the first; IMAGE::SOM never arrives.
    EXPECT_EQ(listing(database), expected);
}

TEST(LTIMetadataClassicalReader, EveryTruncationFailsKeepingEarlierRecords)
{
    Bytes const whole = fixture();
    // Guards the loop: with an empty fixture it would not run at all.
    ASSERT_GT(whole.size(), 2000u);
    std::size_t previous = 0;
    // Tries every proper prefix, from no bytes to all but the last, each with a fresh database so
    // that the count belongs to that prefix alone.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        LTIMetadataDatabase database;
        ASSERT_EQ(readBlock(Bytes(whole.begin(), whole.begin() + static_cast<long>(size)), database), kBad) << size;
        // Records arrive in order and are never lost as the block grows.
        ASSERT_GE(database.getIndexCount(), previous) << size;
        previous = database.getIndexCount();
    }
    // The longest prefix lacks just the final byte, so all 18 records are in and only the end of
    // the block is cut.
    EXPECT_EQ(previous, 18u);
}

TEST(LTIMetadataClassicalReader, MarkersHeaderAndScalars)
{
    struct Case {
        char const* what;
        Block block;
        unsigned int status;
        std::vector<std::string> names;
    };
    // The last case has no end marker after "garbage", so status 0 is possible only if reading
    // stops at IMAGE::EOM.
    Case const cases[] = {
        {"empty first name", header().end(), 0, {}},
        {"first word 2", header(2).scalar32("A", 1).end(), kBad, {}},
        {"first word -1 is read", header(-1).scalar32("A", 1).end(), 0, {"A"}},
        {"SOM and EOM never stored; nothing after EOM read",
         header().head("IMAGE::SOM", 2, 1, {1}).u16(7).scalar32("A", 1).head("IMAGE::EOM", 2, 1, {1}).u16(7)
             .scalar32("B", 2).text("garbage"),
         0, {"A"}},
    };
    for (Case const& c : cases) {
        LTIMetadataDatabase database;
        EXPECT_EQ(readBlock(c.block.b, database), c.status) << c.what;
        std::vector<std::string> names;
        // Names come out of the map sorted, so the expected lists must be sorted too.
        for (auto const& [name, value] : listing(database))
            names.push_back(name);
        EXPECT_EQ(names, c.names) << c.what;
    }

    // Big-endian 00 00 01 00 reads as 256.
    LTIMetadataDatabase database;
    EXPECT_EQ(readBlock(header().scalar32("IMAGE::WIDTH", 256).end().b, database), 0u);
    EXPECT_EQ(listing(database)["IMAGE::WIDTH"], "5|1|256");
}

TEST(LTIMetadataClassicalReader, HostileRecordsFailKeepingEarlierOnes)
{
    struct Case {
        char const* what;
        Block record;
        // Ends the stream, so no later zero byte can end it.
        bool last = false;
    };
    // Eleven dimensions of 1 multiply to 1 and agree with the count of 1, leaving the number of
    // dimensions as the only thing wrong.
    std::vector<std::uint32_t> const eleven(11, 1);
    // In the two cases that run past the end, count and dimension agree, so the failure must come
    // from the data: 0x10000000 values are announced and four bytes follow. Of a million strings
    // only "a" and "b" are there, and the five zero bytes of the end marker can pass for just five
    // empty ones.
    Case const cases[] = {
        {"11 dimensions", Block().head("X", 3, 1, eleven).u32(1)},
        {"type 4", Block().head("X", 4, 1, {1}).u32(1)},
        {"type 0", Block().head("X", 0, 1, {1}).u32(1)},
        {"type 11", Block().head("X", 11, 1, {1}).u32(1)},
        {"negative count", Block().head("X", 1, -1, {1}).u16(0)},
        {"count above the dimensions", Block().head("X", 1, 3, {2}).u16(0).u16(0)},
        {"count below the dimensions", Block().head("X", 1, 1, {2}).u16(0)},
        {"dimensions whose product wraps 32 bits", Block().head("X", 1, 1, {65536, 65536, 1}).u32(1)},
        {"name over 4096 bytes", Block().u32(0).text(std::string(4097, 'n')).u32(3).u32(1).u32(1).u32(1).u32(0)},
        {"name without a terminator", Block().u32(0).text("IMAGE::WIDTH", false), true},
        {"text without a terminator", Block().head("T", 5, 1, {1}).text("abc", false), true},
        {"values past the end (huge count)", Block().head("X", 7, 0x10000000, {0x10000000}).u32(0)},
        {"strings past the end", Block().head("T", 5, 1000000, {1000000}).text("a").text("b")},
    };
    for (Case const& c : cases) {
        // A good record goes first and the bad one after it, so each case shows both the failure
        // and what survives it.
        Block block = header().scalar32("KEPT", 7);
        block.b.insert(block.b.end(), c.record.b.begin(), c.record.b.end());
        if (!c.last)
            block.end();
        LTIMetadataDatabase database;
        EXPECT_EQ(readBlock(block.b, database), kBad) << c.what;
        // Exactly one record means the bad one was not stored, not even in part.
        EXPECT_EQ(database.getIndexCount(), 1u) << c.what;
        EXPECT_TRUE(database.has("KEPT")) << c.what;
    }

    // A name of exactly 4096 bytes is taken.
    LTIMetadataDatabase database;
    // The accepted side of the limit whose other side, 4097 bytes, is among the cases above.
    std::string const longest(4096, 'n');
    EXPECT_EQ(readBlock(header().scalar32(longest, 1).end().b, database), 0u);
    EXPECT_TRUE(database.has(longest.c_str()));
}

} // namespace

} // namespace ClassicalReader_test
