// The fax encoder: its codes on small rows, alignment and fill options, full buffers, coding row by
// row, and round trips through the decoder.

#include "CcittTestPages.h"

#include "TestSupport.h"
#include "Vell/VELLException.h"
#include "VellFormats/CCITT/Ccitt.h"
#include "VellFormats/CCITT/Decode.h"
#include "VellFormats/CCITT/Encode.h"
#include "VellFormats/CCITT/common.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using CcittTest::bytesFromBits;

using namespace CcittTest::T4Codes;

// Runs the fax encoder over small hand-made rows and generated pages, and checks the coded bytes,
// the return value and the reported count. One helper sets an encoder up; the other codes whole
// packed rows and hands back just the bytes reported as written, so a test can compare two byte
// vectors. The row interface has its own call order: encodeByRow() gives the output buffer,
// encodeRow() fills it, resetOutputPointer() starts it again, and endEncodingRows() or Fax3Close()
// finishes the code. A final pair of tests sends the code back through the decoder and checks the
// span finders alone.
std::unique_ptr<Encoder> encoder(CCITT::EncodeMethod method, unsigned flags, int width,
                                 CCITT::FillOrder order = CCITT::MsbToLsb)
{
    std::unique_ptr<Encoder> e(new Encoder());
    e->setupEncoder(method, order, static_cast<CCITT::EncodeFlags>(flags), width);
    return e;
}

// The rows come by value so that the encoder can be given a writable pointer. Without `ok` a
// failed call fails the test; with it the caller receives the result and judges it.
Bytes encodeBlock(Encoder& e, Bytes rows, int capacity = 4096, bool* ok = nullptr)
{
    // A capacity of zero or less still gets one byte of storage, while the encoder is told the
    // capacity as asked.
    Bytes out(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
    // Starting at -1 makes a call that never sets the count come out below as an empty result.
    int written = -1;
    bool const done = e.encodeBlock(rows.data(), static_cast<int>(rows.size()), out.data(), capacity, written);
    if (ok != nullptr)
        *ok = done;
    else
        EXPECT_TRUE(done);
    out.resize(static_cast<std::size_t>(written > 0 ? written : 0));
    return out;
}

// Each expected text is the complete code, so it also fixes what follows the last row: two EOLs
// for Group 4, nothing but zero bits up to the next byte for the other methods.
TEST(CcittEncoder, CodesSmallRows)
{
    struct Case {
        char const* what;
        CCITT::EncodeMethod method;
        unsigned flags;
        int width;
        Bytes rows;
        std::string bits;
    };
    // Runs of 64 and more take make-up codes, then a terminating code even for a rest of zero:
    // 2600 = 2560 + 40, 2624 = 2560 + 64 + 0. A row begins with a white run, so 0xFF needs a white
    // run of 0 first. In Group 4 the first row codes its 4 white and 8 black pixels after H and
    // its white tail as V0; the second row matches at all three run ends. W8 has 5 bits, so it
    // takes 3 zeros to reach a byte and 11 to reach a word.
    Case const cases[] = {
        {"all-white Group 3 row", CCITT::Group3OneD, 0, 1728, Bytes(216, 0), EOL + W1728 + W0},
        {"run of 2600", CCITT::ModifiedHuffman, CCITT::NoEol, 2600, Bytes(325, 0), W2560 + W40},
        {"run of 2624", CCITT::ModifiedHuffman, CCITT::NoEol, 2624, Bytes(328, 0), W2560 + W64 + W0},
        {"row starting black", CCITT::ModifiedHuffman, CCITT::NoEol, 8, {0xFF}, W0 + B8},
        {"Group 3 two-dimensional rows alternate", CCITT::Group3TwoD, 0, 8, {0x00, 0x00, 0x00},
         EOL + "1" + W8 + EOL + "0" + V0 + EOL + "1" + W8},
        {"Group 4 second identical row is all V0", CCITT::Group4, 0, 16, {0x0F, 0xF0, 0x0F, 0xF0},
         H + W4 + B8 + V0 + V0 + V0 + V0 + EOL + EOL},
        // 5 bits free before the second EOL: one zero bit; 2 free before the third: six.
        {"fill bits", CCITT::Group3OneD, CCITT::FillBits, 8, {0x7F, 0xFF, 0x7F},
         "0000" + EOL + W1 + B7 + "0" + EOL + W0 + B8 + "000000" + EOL + W1 + B7},
        {"byte-aligned rows", CCITT::ModifiedHuffman, CCITT::ByteAlign | CCITT::NoEol, 8, {0x00, 0x00, 0x00},
         W8 + "000" + W8 + "000" + W8 + "000"},
        {"word-aligned rows", CCITT::ModifiedHuffman, CCITT::WordAlign | CCITT::NoEol, 8, {0x00, 0x00},
         W8 + "00000000000" + W8 + "00000000000"},
        {"both alignment bits align to bytes", CCITT::ModifiedHuffman, 0x1110, 8, {0x00, 0x00, 0x00},
         W8 + "000" + W8 + "000" + W8 + "000"},
        {"two-dimensional rows are not aligned", CCITT::Group3TwoD, CCITT::ByteAlign, 8, {0x00, 0x00, 0x00},
         EOL + "1" + W8 + "000000" + EOL + "0" + V0 + EOL + "1" + W8},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new encoder for each case keeps bit position and reference row from carrying over.
        std::unique_ptr<Encoder> e = encoder(c.method, c.flags, c.width);
        EXPECT_EQ(bytesFromBits(c.bits), encodeBlock(*e, c.rows));
    }
}

// Fill order changes the order of bits inside each finished byte, padding included, and nothing
// else. Reversing the MSB-first result must therefore give the LSB-first one, with the same
// length.
TEST(CcittEncoder, FillOrderLsbToMsbReversesEveryByte)
{
    CcittTest::Page const page = CcittTest::makeDocumentPage(173, 40, 3);
    for (CCITT::EncodeMethod method : {CCITT::ModifiedHuffman, CCITT::Group3TwoD, CCITT::Group4}) {
        Bytes msb = encodeBlock(*encoder(method, 0x1110, page.width), page.bits, 1 << 16);
        Bytes const lsb = encodeBlock(*encoder(method, 0x1110, page.width, CCITT::LsbToMsb), page.bits, 1 << 16);
        ReverseBits(msb.data(), msb.size());
        EXPECT_EQ(msb, lsb);
    }
}

// One encoder serves every call here, so the exact fit at the end also shows that the failures
// before it left no state behind.
TEST(CcittEncoder, FullBufferFailsWithoutWritingPastIt)
{
    CcittTest::Page const page = CcittTest::makeDocumentPage(300, 50, 9);
    std::unique_ptr<Encoder> e = encoder(CCITT::Group4, 0, page.width);
    std::size_t const needed = encodeBlock(*e, page.bits, 1 << 16).size();
    // 0 and -4 leave no room at all, 1 and 7 run out early, and half the needed size runs out
    // partway through the page.
    for (int capacity : {0, -4, 1, 7, static_cast<int>(needed) / 2}) {
        SCOPED_TRACE(capacity);
        // Guard bytes after the capacity must stay as they are.
        Bytes out(static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 16, 0x5A);
        Bytes rows = page.bits;
        int written = -1;
        EXPECT_FALSE(e->encodeBlock(rows.data(), static_cast<int>(rows.size()), out.data(), capacity, written));
        for (std::size_t i = static_cast<std::size_t>(capacity > 0 ? capacity : 0); i < out.size(); ++i)
            ASSERT_EQ(0x5A, out[i]);
        // The row interface has to keep the same limit. endEncodingRows() is called even after the
        // failed row, because writing out what is still pending must not pass the capacity either.
        e->encodeByRow(out.data(), capacity);
        EXPECT_FALSE(e->encodeRow(rows.data(), static_cast<int>(rows.size()), written));
        e->endEncodingRows(written);
        for (std::size_t i = static_cast<std::size_t>(capacity > 0 ? capacity : 0); i < out.size(); ++i)
            ASSERT_EQ(0x5A, out[i]);
    }
    // The limit is exact: one byte fewer than needed fails, and the needed size itself is enough.
    bool ok = true;
    encodeBlock(*e, page.bits, static_cast<int>(needed) - 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(needed, encodeBlock(*e, page.bits, static_cast<int>(needed)).size());
}

// Cutting the page into pieces must not change the code. Bits of an unfinished byte, and the
// reference row of the two-dimensional methods, have to survive from one encodeRow() call to the
// next.
TEST(CcittEncoder, RowByRowGivesTheBlock)
{
    CcittTest::Page const page = CcittTest::makeDocumentPage(411, 64, 12);
    struct Case {
        CCITT::EncodeMethod method;
        unsigned flags;
    };
    Case const cases[] = {{CCITT::ModifiedHuffman, CCITT::WordAlign | CCITT::NoEol},
                          {CCITT::Group3OneD, CCITT::FillBits},
                          {CCITT::Group3TwoD, CCITT::ByteAlign},
                          {CCITT::Group4, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.method);
        for (CCITT::FillOrder order : {CCITT::MsbToLsb, CCITT::LsbToMsb}) {
            Bytes const block = encodeBlock(*encoder(c.method, c.flags, page.width, order), page.bits, 1 << 16);
            std::unique_ptr<Encoder> e = encoder(c.method, c.flags, page.width, order);
            Bytes buffer(600);
            Bytes joined;
            e->encodeByRow(buffer.data(), static_cast<int>(buffer.size()));
            // 64 rows in threes make 21 full pieces and a last one of a single row at y = 63.
            for (int y = 0; y < page.height; y += 3) {
                int const rows = page.height - y < 3 ? page.height - y : 3;
                Bytes in = page.rows(y, rows);
                int written = 0;
                ASSERT_TRUE(e->encodeRow(in.data(), static_cast<int>(in.size()), written));
                // `written` counts from the start of the buffer, so these bytes must be copied
                // before resetOutputPointer() lets the next piece overwrite them.
                joined.insert(joined.end(), buffer.begin(), buffer.begin() + written);
                e->resetOutputPointer();
            }
            int written = 0;
            // What is still held back comes out here, such as the closing EOLs of Group 4. It
            // lands at the start of the buffer because the pointer was reset after the last piece.
            e->endEncodingRows(written);
            joined.insert(joined.end(), buffer.begin(), buffer.begin() + written);
            EXPECT_EQ(block, joined);
        }
    }
}

TEST(CcittEncoder, CloseAppendsRtcForWordAlignedBlocks)
{
    // The 0xEE filling shows whether the padding byte is really written as zero or merely skipped.
    Bytes buffer(64, 0xEE);
    std::unique_ptr<Encoder> e = encoder(CCITT::Group3TwoD, CCITT::WordAlign, 8);
    e->encodeByRow(buffer.data(), static_cast<int>(buffer.size()));
    Bytes row{0x00};
    int written = 0;
    ASSERT_TRUE(e->encodeRow(row.data(), 1, written));
    e->Fax3Close();
    // Six EOLs, each with tag bit 0, make 6 * 13 = 78 bits. The row before them has 12 + 1 + 5 =
    // 18 bits, padded to 32, so the 110 bits fill 14 bytes.
    std::string rtc;
    for (int i = 0; i < 6; ++i)
        rtc += EOL + "0";
    // The one-dimensional row is padded to a byte and then to an even offset.
    Bytes const expected = bytesFromBits(EOL + "1" + W8 + "000000" + "00000000" + rtc);
    // The count is asserted first because the next check builds a range of that length.
    ASSERT_EQ(static_cast<int>(expected.size()), e->outputCount());
    EXPECT_EQ(expected, Bytes(buffer.begin(), buffer.begin() + e->outputCount()));
}

// Misuse throws, whereas a full buffer returns false: coding before setupEncoder(), a width of 0,
// and null rows.
TEST(CcittEncoder, RefusesMisuse)
{
    std::unique_ptr<Encoder> e(new Encoder());
    Bytes rows(4), out(64);
    int written = 0;
    EXPECT_NE(nullptr, VellTest::caught<Vell::VELLException>(
                           [&] { e->encodeBlock(rows.data(), 4, out.data(), 64, written); }));
    EXPECT_NE(nullptr, VellTest::caught<Vell::VELLException>(
                           [&] { e->setupEncoder(CCITT::Group4, CCITT::MsbToLsb, CCITT::FillBits, 0); }));
    std::unique_ptr<CCITTEncoder> made(CCITTEncoder::construct());
    ASSERT_NE(nullptr, made);
    // 32 pixels are exactly the 4 bytes passed. The good call comes first, so the later throw can
    // be put down to the null pointer alone.
    made->setupEncoder(CCITT::Group4, CCITT::MsbToLsb, static_cast<CCITT::EncodeFlags>(0), 32);
    EXPECT_TRUE(made->encodeBlock(rows.data(), 4, out.data(), 64, written));
    EXPECT_NE(nullptr, VellTest::caught<Vell::VELLException>(
                           [&] { made->encodeBlock(nullptr, 4, out.data(), 64, written); }));
}

// Every method and option decodes back to the rows, over widths around the byte and word edges.
TEST(CcittEncoder, RoundTripsThroughTheDecoder)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        CCITT::EncodeMethod method;
        unsigned encodeFlags;
        unsigned decodeFlags;
    };
    // Nonzero decode flags appear just with Modified Huffman, whose rows have no EOL to find the
    // next row by. Padded Group 3 rows decode with 0, because zeros ahead of an EOL count as fill.
    Case const cases[] = {
        {CCITT::ModifiedHuffman, CCITT::NoEol, 0},
        {CCITT::ModifiedHuffman, CCITT::ByteAlign | CCITT::NoEol, CCITT::ByteAlign},
        {CCITT::ModifiedHuffman, CCITT::WordAlign | CCITT::NoEol, CCITT::WordAlign},
        {CCITT::ModifiedHuffman, 0x1110, 0x1110},
        {CCITT::Group3OneD, 0, 0},
        {CCITT::Group3OneD, CCITT::FillBits | CCITT::ByteAlign, 0},
        {CCITT::Group3TwoD, 0, 0},
        {CCITT::Group3TwoD, CCITT::FillBits | CCITT::WordAlign, 0},
        {CCITT::Group4, 0, 0},
    };
    // The widths lie around the byte edge, around 64, where make-up codes begin, and above 2560,
    // the longest run a single make-up code covers.
    for (int width : {1, 7, 8, 9, 63, 64, 65, 127, 200, 2561, 2700}) {
        for (int kind = 0; kind < 3; ++kind) {
            // Half-black noise gives short runs, 3 percent black gives long white ones, and the
            // document page mixes both with rows that resemble the row above.
            CcittTest::Page const page = kind == 0   ? CcittTest::makeNoisePage(width, 24, width, 50)
                                         : kind == 1 ? CcittTest::makeNoisePage(width, 24, width + 1, 3)
                                                     : CcittTest::makeDocumentPage(width, 24, width);
            for (Case const& c : cases) {
                SCOPED_TRACE(testing::Message() << "width " << width << " kind " << kind << " method " << c.method
                                                << " flags " << c.encodeFlags);
                for (CCITT::FillOrder order : {CCITT::MsbToLsb, CCITT::LsbToMsb}) {
                    Bytes code = encodeBlock(*encoder(c.method, c.encodeFlags, width, order), page.bits, 1 << 18);
                    std::unique_ptr<CCITTDecoder> decoder(CCITTDecoder::construct());
                    decoder->setupDecoder(c.method, order, c.decodeFlags, width);
                    Bytes out(page.bits.size(), 0);
                    DecodeBlockStream stream(code.data(), static_cast<int>(code.size()));
                    stream.open(Vell::DataStreamInterface::kRead);
                    decoder->decodeByRow(&stream);
                    // One call decodes all 24 rows, as the size passed is that of the whole page.
                    // Whole bytes are compared next, so the unused bits at the end of each row
                    // must come back as zeros.
                    EXPECT_TRUE(decoder->decodeRow(out.data(), static_cast<int>(out.size())));
                    EXPECT_EQ(page.bits, out);
                }
            }
        }
    }
}

// The row holds 79 zeros, 80 ones, three zeros, four ones from bit 162, and two zeros. The
// arguments are a start bit and an end bit that is not included, and a span is cut at that end: 3
// to 13 gives 10, and the empty range at 10 gives 0. Starting at 3 or 79 makes the span begin
// inside a byte and then cross whole ones.
TEST(CcittEncoder, FindsSpans)
{
    Bytes row = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x3C};
    EXPECT_EQ(79, find0span(row.data(), 0, 168));
    EXPECT_EQ(76, find0span(row.data(), 3, 168));
    EXPECT_EQ(10, find0span(row.data(), 3, 13));
    EXPECT_EQ(0, find0span(row.data(), 79, 168));
    EXPECT_EQ(80, find1span(row.data(), 79, 168));
    EXPECT_EQ(4, find1span(row.data(), 162, 168));
    EXPECT_EQ(2, find0span(row.data(), 166, 168));
    EXPECT_EQ(0, find1span(row.data(), 10, 10));
}

} // namespace
