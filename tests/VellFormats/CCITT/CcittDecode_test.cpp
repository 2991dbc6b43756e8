// The fax decoder on small hand-made codes, its errors, and hostile input.

#include "CcittTestPages.h"

#include "ByteStream.h"
#include "TestSupport.h"
#include "Vell/DataStreamInterface.h"
#include "Vell/VELLException.h"
#include "VellFormats/CCITT/Ccitt.h"
#include "VellFormats/CCITT/Decode.h"
#include "VellFormats/CCITT/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using CcittTest::bytesFromBits;

using namespace CcittTest::T4Codes;

// A decoder reading one block from memory.
struct Block {
    std::unique_ptr<CCITTDecoder> decoder{CCITTDecoder::construct()};
    // Declared before the stream because members are initialised in declaration order and the
    // stream is built on this buffer. It also has to live as long as the stream reads from it.
    Bytes data;
    DecodeBlockStream stream;
    // Bytes of a row, rounded up to whole bytes: width 16 gives 2 and width 18 gives 3.
    int rowBytes;

    Block(CCITT::EncodeMethod method, unsigned flags, int width, Bytes bytes, CCITT::FillOrder order = CCITT::MsbToLsb)
        : data(std::move(bytes)), stream(data.data(), static_cast<int>(data.size())), rowBytes((width + 7) / 8)
    {
        // The order matters: set up the decoder, open the stream, then hand it over. decodeRow
        // throws without a stream, and an unopened stream delivers nothing.
        decoder->setupDecoder(method, order, flags, width);
        stream.open(Vell::DataStreamInterface::kRead);
        decoder->decodeByRow(&stream);
    }
    // Decodes `rows` rows into a buffer filled with `fill` beforehand.
    bool rows(int rows, Bytes& out, std::uint8_t fill = 0xAA)
    {
        // The fill value shows which bytes the decoder wrote; a byte that still holds 0xAA was not
        // touched.
        out.assign(static_cast<std::size_t>(rows * rowBytes), fill);
        return decoder->decodeRow(out.data(), static_cast<int>(out.size()));
    }
};

std::string message(Vell::VELLException const& e) { return VellTest::text(e.getMessage()); }

TEST(CcittDecoder, DecodesSmallCodes)
{
    struct Case {
        char const* what;
        CCITT::EncodeMethod method;
        unsigned flags;
        int width;
        std::string bits;
        int rows;
        Bytes expected;
    };
    // Black is a 1 bit. White 2, black 3, zero runs of white and black, then white 3 give
    // 00111000, or 0x38. In the extended case 2560 + 40 fills the 2600 columns. In the extension
    // case the reference row is white to column 16, so VL3 stops at 13 and the remaining three
    // columns take the black that is due: 0x00, 0x07. Two V0 codes then repeat that row.
    Case const cases[] = {
        {"all-white Group 3 row", CCITT::Group3OneD, 0, 1728, EOL + W1728 + W0, 1, Bytes(216, 0x00)},
        {"row starting black", CCITT::Group3OneD, 0, 8, EOL + W0 + B3 + "1100", 1, {0xE0}},
        {"white and black 0 in mid-row", CCITT::ModifiedHuffman, 0, 8, W2 + B3 + W0 + B0 + W3, 1, {0x38}},
        {"extended make-up codes", CCITT::ModifiedHuffman, 0, 2600, W2560 + "00101001", 1, Bytes(325, 0x00)},
        {"byte-aligned rows", CCITT::ModifiedHuffman, 0x1110, 8, W8 + "000" + W2 + "0010", 2, {0x00, 0x3F}},
        {"word-aligned rows", CCITT::ModifiedHuffman, CCITT::WordAlign, 8, W8 + "00000000000" + W2 + "0010", 2,
         {0x00, 0x3F}},
        {"Group 3 two-dimensional rows", CCITT::Group3TwoD, 0, 8,
         EOL + "1" + W2 + B3 + W3 + EOL + "0" + V0 + V0 + V0 + EOL + "1" + W8, 3, {0x38, 0x38, 0x00}},
        {"Group 4 rows", CCITT::Group4, 0, 16, H + W4 + B8 + V0 + V0 + V0 + V0 + PASS + V0, 2, {0x0F, 0xF0, 0x0F, 0xF0}},
        {"extension code in mid-row takes the colour due", CCITT::Group4, 0, 16, VL3 + EXT + V0 + V0, 2,
         {0x00, 0x07, 0x00, 0x07}},
        {"two-dimensional EOL in mid-row takes the colour due", CCITT::Group3TwoD, 0, 16,
         EOL + "0" + VL3 + "0000000" + "0000" + "1" + "1" + W16, 2, {0x00, 0x07, 0x00, 0x00}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Block block(c.method, c.flags, c.width, bytesFromBits(c.bits));
        Bytes out;
        EXPECT_TRUE(block.rows(c.rows, out));
        EXPECT_EQ(c.expected, out);
    }
}

TEST(CcittDecoder, AlignsOnInputBitsOnly)
{
    // The last row is shorter than the look-ahead of the row before it: zero bits stand in for
    // the missing input there, and must not move the row boundary.
    for (unsigned flags : {unsigned(CCITT::ByteAlign), unsigned(CCITT::WordAlign), 0x1110u}) {
        SCOPED_TRACE(flags);
        // The first row is white 7, black 5, white 3 and black 3, 18 columns in 14 bits. Two zero
        // bits bring it to bit 16, a byte and a word boundary alike, so all three flag values read
        // the white 18 of the second row from there.
        Block block(CCITT::ModifiedHuffman, flags, 18, bytesFromBits("1111" + std::string("0011") + W3 + B3 + "00" + "0100111"));
        Bytes out;
        EXPECT_TRUE(block.rows(2, out, 0x00));
        EXPECT_EQ(Bytes({0x01, 0xF1, 0xC0, 0x00, 0x00, 0x00}), out);
        // The bits left after the second row are padding up to the byte, which must not count as a
        // third row.
        EXPECT_FALSE(block.rows(1, out, 0x00));
    }
}

TEST(CcittDecoder, DecodesWholeRowsForThePartOfARow)
{
    Block block(CCITT::Group4, 0, 16, bytesFromBits(H + W4 + B8 + V0 + "111" + "111"));
    // The buffer has room for three full rows although 5 bytes are asked for, because the decoder
    // writes the whole of the last row it starts.
    Bytes out(6, 0xAA);
    EXPECT_TRUE(block.decoder->decodeRow(out.data(), 5)); // two and a half rows: three
    EXPECT_EQ(Bytes({0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0}), out);
    // A length of zero or less asks for no rows: it succeeds and leaves the buffer alone, which is
    // why a null pointer will do in the next call.
    EXPECT_TRUE(block.decoder->decodeRow(out.data(), 0));
    EXPECT_TRUE(block.decoder->decodeRow(nullptr, -3));
}

TEST(CcittDecoder, InputEndingInARowLeavesItWhiteAndFails)
{
    // Row 3 has white 5 and black 8 when the input ends; its last bit is the start of a code.
    Block block(CCITT::Group4, 0, 16, bytesFromBits(H + W4 + B8 + V0 + "111" + "011" + "011" + "0"));
    Bytes out;
    // White 5 and black 8 are kept as 0x07, 0xF8 and the rest of the row is white. The failure
    // stops the call there, so row 4 keeps its fill.
    EXPECT_FALSE(block.rows(4, out));
    EXPECT_EQ(Bytes({0x0F, 0xF0, 0x0F, 0xF0, 0x07, 0xF8, 0xAA, 0xAA}), out); // row 4 is not touched
    // Once the input has run out, each further call fails again without an exception and still
    // clears its row, as the 0xAA fill is gone.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(block.rows(1, out));
        EXPECT_EQ(Bytes({0x00, 0x00}), out);
    }
    // One-dimensional rows: the input ends where the second row should begin.
    Block oneD(CCITT::ModifiedHuffman, CCITT::ByteAlign, 16, bytesFromBits(W16 + "00"));
    EXPECT_FALSE(oneD.rows(3, out));
    EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x00, 0xAA, 0xAA}), out);
}

TEST(CcittDecoder, Group4BlockEndsWithEofb)
{
    // Row 1 is coded in full and the three 1 bits repeat it as row 2. The two EOL codes after that
    // are the end mark.
    Block block(CCITT::Group4, 0, 16, bytesFromBits(H + W4 + B8 + V0 + "111" + EOL + EOL));
    Bytes out;
    EXPECT_TRUE(block.rows(1, out));
    EXPECT_TRUE(block.rows(1, out));
    EXPECT_EQ(Bytes({0x0F, 0xF0}), out);
    // The end mark is a plain end of data: a false return with a white row, repeated on later
    // calls, and no exception.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(block.rows(1, out));
        EXPECT_EQ(Bytes({0x00, 0x00}), out);
    }
}

TEST(CcittDecoder, BadCodesNameTheTableAndPosition)
{
    struct Case {
        CCITT::EncodeMethod method;
        int width;
        std::string bits;
        char const* message;
    };
    // x is the number of columns decoded before the bad code. White 10 and black 7 give 17, and
    // VL1 against a white reference row of 32 gives 31. The table named is the one in use at that
    // point.
    Case const cases[] = {
        {CCITT::ModifiedHuffman, 32, W10 + B7 + "000000001000", "Bad code word in WhiteTable at scanline (x 17)"},
        {CCITT::ModifiedHuffman, 32, W1 + "0000000010000", "Bad code word in BlackTable at scanline (x 1)"},
        {CCITT::Group4, 32, H + W1 + "000000000000", "Bad code word in BlackTable at scanline (x 1)"},
        {CCITT::Group4, 32, VL1 + "0000000" + "0100", "Bad code word in EOL at scanline (x 31)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.message);
        // The eight 1 bits after the code make sure the decoder fails on the bad code and not
        // because the input is at its end.
        Block block(c.method, 0, c.width, bytesFromBits(c.bits + "11111111"));
        Bytes out;
        auto e = VellTest::caught<Vell::VELLException>([&] { block.rows(1, out); });
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.message, message(*e));
    }
}

TEST(CcittDecoder, StepBeforeTheReferenceStartIsABadCode)
{
    // The reference row is all black, so it begins with a white run of 0; two VL1 codes would step
    // back before the start of its list.
    Block block(CCITT::Group4, 0, 16, bytesFromBits(H + W0 + B16 + VL1 + VL1 + "1111"));
    Bytes out;
    EXPECT_TRUE(block.rows(1, out));
    EXPECT_EQ(Bytes({0xFF, 0xFF}), out);
    auto e = VellTest::caught<Vell::VELLException>([&] { block.rows(1, out); });
    ASSERT_NE(nullptr, e);
    // The position is printed as an unsigned 32-bit number. One column before column 0 is -1,
    // which reads as 4294967295.
    EXPECT_EQ("Bad code word in MainTable at scanline (x 4294967295)", message(*e));
}

TEST(CcittDecoder, RunListOverflowIsABadCode)
{
    // VL3 codes that keep recording runs of 0 without reaching the width.
    std::string bits;
    // The first VL3 goes back three columns from the white reference row's end, 8 - 3 = 5. The
    // later ones do not advance, so x is still 5 when the list of runs is full.
    for (int i = 0; i < 60; ++i)
        bits += VL3;
    Block block(CCITT::Group4, 0, 8, bytesFromBits(bits));
    Bytes out;
    auto e = VellTest::caught<Vell::VELLException>([&] { block.rows(1, out); });
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("Bad code word in MainTable at scanline (x 5)", message(*e));
}

TEST(CcittDecoder, EndlessMakeUpCodesCannotOverflowThePosition)
{
    // A million 2560 make-up codes: far beyond any 32-bit position. The row is cut back to white.
    std::string bits;
    // Each make-up code is 12 bits, and the string holds one character per bit. Together the codes
    // ask for 2,560,000,000 columns, more than a signed 32-bit position can hold.
    bits.reserve(12 * 1000000 + 64);
    for (int i = 0; i < 1000000; ++i)
        bits += W2560;
    bits += W0 + B0;
    Block block(CCITT::ModifiedHuffman, 0, 16, bytesFromBits(bits));
    Bytes out;
    // The row is valid in spite of its length: everything beyond column 16 is dropped, so the call
    // succeeds.
    EXPECT_TRUE(block.rows(1, out));
    EXPECT_EQ(Bytes({0x00, 0x00}), out);
}

TEST(CcittDecoder, FillOrderLsbToMsbReadsReversedBytes)
{
    Bytes bytes = bytesFromBits(EOL + "1" + W2 + B3 + W3 + EOL + "0" + V0 + V0 + V0 + EOL + "1" + W0 + B8);
    // The same code with the bits of each byte turned round. With LsbToMsb the decoder has to undo
    // this and find the rows 0x38, its repeat by three V0 codes, and all black.
    ReverseBits(bytes.data(), bytes.size());
    Block block(CCITT::Group3TwoD, 0, 8, bytes, CCITT::LsbToMsb);
    Bytes out;
    EXPECT_TRUE(block.rows(3, out));
    EXPECT_EQ(Bytes({0x38, 0x38, 0xFF}), out);
}

TEST(CcittDecoder, RefusesMisuse)
{
    std::unique_ptr<CCITTDecoder> decoder(CCITTDecoder::construct());
    unsigned char row[4] = {};
    // Neither setup nor input has been given yet, so asking for a row is an error and not the
    // false return used at the end of data.
    EXPECT_NE(nullptr, VellTest::caught<Vell::VELLException>([&] { decoder->decodeRow(row, 4); }));
    for (int width : {0, -5})
        EXPECT_NE(nullptr, VellTest::caught<Vell::VELLException>(
                               [&] { decoder->setupDecoder(CCITT::Group4, CCITT::MsbToLsb, 0, width); }));
    decoder->setupDecoder(CCITT::Group4, CCITT::MsbToLsb, 0, 16);
    EXPECT_NE(nullptr, VellTest::caught<Vell::VELLException>([&] { decoder->decodeByRow(nullptr); }));
    // Setup alone is not enough: the null stream was refused, so the decoder still has nothing to
    // read from.
    EXPECT_NE(nullptr, VellTest::caught<Vell::VELLException>([&] { decoder->decodeRow(row, 4); }));

    // After a whole block the decoder holds no input any more.
    Bytes code = bytesFromBits(H + W4 + B8 + V0 + "111");
    // Decodes the two rows of 2 bytes in a single call, without a stream from the caller. The
    // first byte of row 1 and the last byte of row 2 are checked.
    decoder->decodeBlock(code.data(), static_cast<int>(code.size()), row, 4);
    EXPECT_EQ(0x0F, row[0]);
    EXPECT_EQ(0xF0, row[3]);
    EXPECT_NE(nullptr, VellTest::caught<Vell::VELLException>([&] { decoder->decodeRow(row, 4); }));
}

TEST(CcittDecoder, BlockStreamReadsOnceOpened)
{
    unsigned char data[3] = {1, 2, 3};
    DecodeBlockStream stream(data, 3);
    unsigned char got[4] = {};
    int delivered = -1;
    // Before open() a read fails, and the count is set to 0 instead of keeping its old value of
    // -1.
    EXPECT_FALSE(stream.read(1, got, delivered));
    EXPECT_EQ(0, delivered);
    EXPECT_FALSE(stream.open(Vell::DataStreamInterface::kWrite));
    EXPECT_TRUE(stream.open(Vell::DataStreamInterface::kRead));
    EXPECT_FALSE(stream.open(Vell::DataStreamInterface::kRead));
    EXPECT_TRUE(stream.read(2, got, delivered));
    EXPECT_EQ(2, delivered);
    // Two of the three bytes are gone, so a request for four returns false but still delivers the
    // one that is left. Callers have to look at the count as well as the result.
    EXPECT_FALSE(stream.read(4, got, delivered));
    EXPECT_EQ(1, delivered);
    EXPECT_EQ(3, got[0]);
    EXPECT_FALSE(stream.read(1, got, delivered));
    EXPECT_EQ(0, delivered);
    EXPECT_FALSE(stream.write(1, data));
    // Goes back to the first byte, which the next read confirms. It works on an open stream; after
    // close() it returns false, while a second close() does no harm.
    EXPECT_TRUE(stream.reset());
    EXPECT_TRUE(stream.read(1, got, delivered));
    EXPECT_EQ(1, got[0]);
    stream.close();
    stream.close();
    EXPECT_FALSE(stream.reset());
}

TEST(CcittDecoder, TablesFollowTheCodeLists)
{
    struct Case {
        CCITTTableEntry const* table;
        int entries;
        int invalid;
    };
    // The sizes are 2 to the power of 12, 13 and 7, so a lookup takes that many bits of input at
    // once.
    Case const cases[] = {{CCITTWhiteTable(), 4096, 14}, {CCITTBlackTable(), 8192, 28}, {CCITTMainTable(), 128, 0}};
    for (Case const& c : cases) {
        int invalid = 0;
        for (int i = 0; i < c.entries; ++i)
            invalid += c.table[i].state == CCITTTableEntry::kInvalid ? 1 : 0;
        EXPECT_EQ(c.invalid, invalid);
    }
    // White 1728 is 010011011: index bits are the code's bits, first bit lowest.
    CCITTTableEntry const& makeUp = CCITTWhiteTable()[0x1B2 | (0x5 << 9)];
    EXPECT_EQ(CCITTTableEntry::kWhiteMakeUp, makeUp.state);
    EXPECT_EQ(9, makeUp.width);
    EXPECT_EQ(1728u, makeUp.value);
    // An EOL begins with eleven zero bits, so an index of all zeros leads to the EOL state.
    EXPECT_EQ(CCITTTableEntry::kEol, CCITTBlackTable()[0].state);
    EXPECT_EQ(CCITTTableEntry::kVerticalLeft, CCITTMainTable()[0x20].state); // 0000010
    EXPECT_EQ(3u, CCITTMainTable()[0x20].value);
}

// Decodes all rows; the outcome is the rows, whether they were complete, and any error text.
struct Outcome {
    Bytes rows;
    // To be read together with error: when decodeRow throws, this keeps the value it had before
    // that call.
    bool complete = false;
    std::string error;
    bool operator==(Outcome const& o) const { return rows == o.rows && complete == o.complete && error == o.error; }
};

Outcome decodeAll(CCITT::EncodeMethod method, unsigned flags, int width, int height, Bytes const& code, bool inMemory)
{
    Outcome outcome;
    std::unique_ptr<CCITTDecoder> decoder(CCITTDecoder::construct());
    decoder->setupDecoder(method, CCITT::MsbToLsb, flags, width);
    Bytes data = code;
    DecodeBlockStream block(data.data(), static_cast<int>(data.size()));
    VellTest::ByteStream bytes(data);
    // Both sources are built over the same bytes, but just the chosen one is opened and handed to
    // the decoder.
    Vell::DataStreamInterface& stream = inMemory ? static_cast<Vell::DataStreamInterface&>(block) : bytes;
    stream.open(Vell::DataStreamInterface::kRead);
    decoder->decodeByRow(&stream);
    int const rowBytes = (width + 7) / 8;
    // The rows start out as zeros, so rows that are not reached compare equal between two runs.
    // The cast comes first so that the product is formed in size_t.
    outcome.rows.assign(static_cast<std::size_t>(rowBytes) * height, 0x00);
    auto e = VellTest::caught<Vell::VELLException>([&] {
        outcome.complete = true;
        // In two calls, so that state carries over.
        int const first = height / 2;
        outcome.complete = decoder->decodeRow(outcome.rows.data(), first * rowBytes);
        // Goes on at the row where the first call stopped, so the reference row and the bit
        // position have to survive between calls. With 160 rows each call decodes 80.
        if (outcome.complete)
            outcome.complete = decoder->decodeRow(outcome.rows.data() + first * rowBytes, (height - first) * rowBytes);
    });
    if (e)
        outcome.error = message(*e);
    return outcome;
}

// The methods as the TIFF reader sets them up, and a page coded by the library's encoder.
struct Method {
    CCITT::EncodeMethod method;
    unsigned flags;
};

Method const kMethods[] = {{CCITT::ModifiedHuffman, 0x1110}, {CCITT::Group3OneD, 0}, {CCITT::Group3TwoD, 0},
                           {CCITT::Group4, 0}};

Bytes encodePage(CcittTest::Page const& page, Method const& m)
{
    std::unique_ptr<CCITTEncoder> encoder(CCITTEncoder::construct());
    encoder->setupEncoder(m.method, CCITT::MsbToLsb, static_cast<CCITT::EncodeFlags>(m.flags), page.width);
    Bytes rows = page.bits;
    // Room for code twice the size of the page plus 64 bytes; the vector is cut to the length
    // actually written further down.
    Bytes code(rows.size() * 2 + 64);
    int written = 0;
    EXPECT_TRUE(encoder->encodeBlock(rows.data(), static_cast<int>(rows.size()), code.data(),
                                     static_cast<int>(code.size()), written));
    code.resize(static_cast<std::size_t>(written));
    return code;
}

TEST(CcittDecoder, CutCodeFailsFromTheRowItEndsIn)
{
    // Zero bits stand in for the input after the cut; a row they complete is not a decoded row.
    CcittTest::Page const page = CcittTest::makeDocumentPage(301, 160, 9);
    for (Method const& m : kMethods) {
        SCOPED_TRACE(m.method);
        Bytes const code = encodePage(page, m);
        // The cut is at least one byte and stays below the full length, so some of the code is
        // missing in every round. Steps of 7 bytes put the cuts at many different places in a row.
        for (std::size_t cut = 1; cut < code.size(); cut += 7) {
            Bytes data(code.begin(), code.begin() + std::ptrdiff_t(cut));
            std::unique_ptr<CCITTDecoder> decoder(CCITTDecoder::construct());
            decoder->setupDecoder(m.method, CCITT::MsbToLsb, m.flags, page.width);
            DecodeBlockStream stream(data.data(), static_cast<int>(data.size()));
            stream.open(Vell::DataStreamInterface::kRead);
            decoder->decodeByRow(&stream);
            Bytes row(static_cast<std::size_t>(page.rowBytes));
            int y = 0;
            // Stand-ins may also read as a bad code: the decoder's exception ends the block then.
            VellTest::caught<Vell::VELLException>([&] {
                while (y < page.height && decoder->decodeRow(row.data(), page.rowBytes)) {
                    // A failed ASSERT returns from the lambda, not from the test, so the check
                    // after it still runs. A row reported as decoded has to equal the page's row
                    // in every byte.
                    ASSERT_EQ(0, std::memcmp(row.data(), page.row(y), row.size())) << "cut " << cut << " row " << y;
                    ++y;
                }
            });
            // Holds for both ways the block can end, a false return or an exception: at least one
            // row must not be reported as decoded.
            EXPECT_LT(y, page.height) << "cut " << cut;
        }
    }
}

TEST(CcittDecoder, TruncatedAndCorruptedCodeEndsInTheLibrarysException)
{
    CcittTest::Page const page = CcittTest::makeDocumentPage(301, 160, 5);
    for (Method const& m : kMethods) {
        SCOPED_TRACE(m.method);
        Bytes const code = encodePage(page, m);

        // The undamaged code has to give back the page first; without that, agreement on damaged
        // code would prove little.
        Outcome const whole = decodeAll(m.method, m.flags, page.width, page.height, code, true);
        EXPECT_TRUE(whole.complete);
        EXPECT_EQ(page.bits, whole.rows);

        // The seed depends on the method alone, so each run tries the same damage and a failing
        // trial number can be repeated.
        CcittTest::Random rng(static_cast<std::uint32_t>(m.method) + 11);
        for (int trial = 0; trial < 120; ++trial) {
            Bytes bad = code;
            // The first 40 trials cut the code at a random length, possibly down to nothing. The
            // other 80 keep the length and flip one to six bits, and every fifth of these also
            // gets up to 16 random bytes.
            if (trial < 40) {
                bad.resize(static_cast<std::size_t>(rng.below(static_cast<int>(code.size()))));
            } else {
                for (int flips = rng.between(1, 6); flips > 0; --flips)
                    bad[static_cast<std::size_t>(rng.below(static_cast<int>(bad.size())))] ^=
                        static_cast<std::uint8_t>(1u << rng.below(8));
                if (trial % 5 == 0) // a run of garbage
                    for (int i = rng.below(static_cast<int>(bad.size())), n = 0; n < 16 && i < static_cast<int>(bad.size()); ++i, ++n)
                        bad[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng.next());
            }
            // No particular result is expected for damaged code. It has to end normally or in the
            // library's exception, with the same rows, completeness and error text from both
            // streams.
            Outcome const memory = decodeAll(m.method, m.flags, page.width, page.height, bad, true);
            Outcome const streamed = decodeAll(m.method, m.flags, page.width, page.height, bad, false);
            // Both readers of the input agree on every outcome.
            EXPECT_TRUE(memory == streamed) << "trial " << trial;
        }
    }
}

} // namespace
