// The fax coder against libtiff: pages coded by libtiff decode to libtiff's own rows, and pages
// coded by the library decode with libtiff to the source rows.

#include "CcittTestPages.h"

#include "ByteStream.h"
#include "TestSupport.h"
#include "Vell/DataStreamInterface.h"
#include "VellFormats/CCITT/Ccitt.h"
#include "VellFormats/CCITT/Decode.h"
#include "VellFormats/CCITT/Encode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using CcittTest::Page;
using CcittTest::TiffCoding;

// Compares the library's fax coder with libtiff in both directions, for each combination of coding
// scheme, fill order and page. In one direction libtiff writes a file, its raw strips are read
// out, and the library's decoder turns them into a page. In the other the library codes each
// strip, the strips are stored unchanged in a TIFF, and libtiff decodes it. A scheme holds both
// sides' settings for the same coding, so the two must be kept in step. The source pages are built
// once and shared by the cases.
struct Scheme {
    char const* name;
    std::uint16_t compression;
    std::uint32_t group3Options;
    CCITT::EncodeMethod method;
    unsigned decodeFlags; // as the TIFF reader sets them up
    unsigned encodeFlags; // what makes this TIFF compression
    bool libtiffDecodes;  // libtiff's word-aligned decoding misreads even its own files
};

// MH and MHByteAlign are the same TIFF compression with 0x1110 used once for decoding and once for
// encoding, so both spellings of the flags meet libtiff in each direction.
Scheme const kSchemes[] = {
    {"MH", COMPRESSION_CCITTRLE, 0, CCITT::ModifiedHuffman, 0x1110, CCITT::ByteAlign | CCITT::NoEol, true},
    {"MHByteAlign", COMPRESSION_CCITTRLE, 0, CCITT::ModifiedHuffman, CCITT::ByteAlign, 0x1110, true},
    {"MHWord", COMPRESSION_CCITTRLEW, 0, CCITT::ModifiedHuffman, CCITT::WordAlign, CCITT::WordAlign | CCITT::NoEol,
     false},
    {"G3OneD", COMPRESSION_CCITTFAX3, 0, CCITT::Group3OneD, 0, 0, true},
    {"G3OneDFill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, CCITT::Group3OneD, 0, CCITT::FillBits, true},
    {"G3TwoD", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, CCITT::Group3TwoD, 0, 0, true},
    {"G3TwoDFill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, CCITT::Group3TwoD, 0,
     CCITT::FillBits, true},
    {"G4", COMPRESSION_CCITTFAX4, 0, CCITT::Group4, 0, 0, true},
};

struct PageKind {
    char const* name;
    int width;
    int height;
    int rowsPerStrip;
    bool noise;
};

// 1001 pixels leave 7 unused bits in the last byte, and 420 rows in strips of 37 give 11 full
// strips and one of 13 rows. A row of the narrow page is a single byte with 3 unused bits.
PageKind const kPages[] = {
    {"A4At300dpi", 2480, 3508, 3508, false},
    {"OddWidthStrips", 1001, 420, 37, false},
    {"WideNoise", 3001, 48, 16, true},
    {"Narrow", 5, 40, 40, true},
};

// Builds a page on first use and keeps it for the whole run, since drawing the A4 page for each
// case would be slow. The index is worked out from the address, so `kind` must be an element of
// kPages itself and not a copy.
Page const& page(PageKind const& kind)
{
    static std::vector<std::unique_ptr<Page>> made(sizeof kPages / sizeof kPages[0]);
    std::size_t const i = static_cast<std::size_t>(&kind - kPages);
    if (!made[i])
        made[i] = std::make_unique<Page>(kind.noise ? CcittTest::makeNoisePage(kind.width, kind.height, 7, 30)
                                                    : CcittTest::makeDocumentPage(kind.width, kind.height, 2024));
    return *made[i];
}

using Case = std::tuple<int, int, int>; // scheme, fill order, page

class CcittLibtiff : public ::testing::TestWithParam<Case> {
protected:
    Scheme const& scheme() const { return kSchemes[std::get<0>(GetParam())]; }
    // Index 0 is MSB first; caseName() relies on the same mapping.
    CCITT::FillOrder fillOrder() const { return std::get<1>(GetParam()) == 0 ? CCITT::MsbToLsb : CCITT::LsbToMsb; }
    // The fill order in the file has to match the one given to the coder, because raw strips are
    // stored and read without any change to their bits.
    TiffCoding coding() const
    {
        return TiffCoding{scheme().compression, scheme().group3Options,
                          static_cast<std::uint16_t>(fillOrder() == CCITT::MsbToLsb ? FILLORDER_MSB2LSB
                                                                                    : FILLORDER_LSB2MSB)};
    }
    PageKind const& kind() const { return kPages[std::get<2>(GetParam())]; }

    // Decodes each strip with the library's decoder into a page.
    Page decodeStrips(std::vector<std::vector<std::uint8_t>>& strips, bool throughInterface)
    {
        PageKind const& k = kind();
        Page out(k.width, k.height);
        // One decoder serves every strip. It is set up once, and decodeByRow() starts it afresh on
        // each strip's stream, so nothing from the strip before may leak into the next.
        std::unique_ptr<CCITTDecoder> decoder(CCITTDecoder::construct());
        decoder->setupDecoder(scheme().method, fillOrder(), scheme().decodeFlags, k.width);
        for (std::size_t s = 0; s < strips.size(); ++s) {
            int const y = static_cast<int>(s) * k.rowsPerStrip;
            // The last strip may be short: with 420 rows and strips of 37, it starts at 407 and
            // has 13.
            int const rows = k.height - y < k.rowsPerStrip ? k.height - y : k.rowsPerStrip;
            // The same bytes come either through a general stream or through the in-memory block
            // stream; the decoder must give the same rows for both.
            std::unique_ptr<Vell::DataStreamInterface> stream;
            if (throughInterface)
                stream = std::make_unique<VellTest::ByteStream>(strips[s]);
            else
                stream = std::make_unique<DecodeBlockStream>(strips[s].data(), static_cast<int>(strips[s].size()));
            EXPECT_TRUE(stream->open(Vell::DataStreamInterface::kRead));
            decoder->decodeByRow(stream.get());
            // Row by row, as the TIFF reader asks for them.
            for (int r = 0; r < rows; ++r)
                EXPECT_TRUE(decoder->decodeRow(out.row(y + r), out.rowBytes)) << "strip " << s << " row " << r;
            stream->close();
        }
        return out;
    }
};

void expectSamePage(Page const& expected, Page const& actual)
{
    // Equal sizes are required first, as the loop would otherwise read past the shorter page.
    ASSERT_EQ(expected.bits.size(), actual.bits.size());
    for (int y = 0; y < expected.height; ++y) {
        // Whole bytes are compared, unused bits at the row's end included. The first differing row
        // ends the check, so a decoder that loses its place does not report thousands of rows.
        if (std::memcmp(expected.row(y), actual.row(y), static_cast<std::size_t>(expected.rowBytes)) != 0) {
            ADD_FAILURE() << "row " << y << " differs";
            return;
        }
    }
}

TEST_P(CcittLibtiff, DecodesWhatLibtiffCodedAsLibtiffDoes)
{
    VellTest::TempDir dir;
    std::string const path = dir.file("libtiff.tif");
    CcittTest::writeTiff(path, page(kind()), coding(), kind().rowsPerStrip);
    // libtiff round-trips the page, but for word-aligned rows, which it codes right and decodes
    // wrong: those must come back as the source rows.
    Page const expected = scheme().libtiffDecodes ? CcittTest::readDecoded(path) : page(kind());
    // Checks the reference before it is used. Where libtiff's decoding is not relied on, both
    // sides are the source page and this holds by itself.
    expectSamePage(page(kind()), expected);

    std::vector<std::vector<std::uint8_t>> strips = CcittTest::readRawStrips(path);
    expectSamePage(expected, decodeStrips(strips, false));
    // The A4 page has 8,699,840 pixels and skips this second pass; the others, 420,420 at most,
    // take it.
    if (kind().width * kind().height < 1000000)
        expectSamePage(expected, decodeStrips(strips, true));
}

// Each strip is coded by its own encodeBlock() call and must stand alone, since a TIFF reader may
// start at any strip.
TEST_P(CcittLibtiff, LibtiffDecodesWhatTheEncoderCoded)
{
    PageKind const& k = kind();
    Page const& source = page(k);
    std::unique_ptr<CCITTEncoder> encoder(CCITTEncoder::construct());
    encoder->setupEncoder(scheme().method, fillOrder(), static_cast<CCITT::EncodeFlags>(scheme().encodeFlags), k.width);
    std::vector<std::vector<std::uint8_t>> strips;
    for (int y = 0; y < k.height; y += k.rowsPerStrip) {
        int const rows = k.height - y < k.rowsPerStrip ? k.height - y : k.rowsPerStrip;
        std::vector<std::uint8_t> in = source.rows(y, rows);
        // Noise can take more room coded than packed, so the buffer is larger than the input: the
        // narrow page's 40 bytes get 40 * 3 + 64 = 184.
        std::vector<std::uint8_t> out(in.size() * 3 + 64);
        int written = 0;
        ASSERT_TRUE(encoder->encodeBlock(in.data(), static_cast<int>(in.size()), out.data(),
                                         static_cast<int>(out.size()), written));
        out.resize(static_cast<std::size_t>(written));
        strips.push_back(out);
    }
    VellTest::TempDir dir;
    std::string const path = dir.file("vell.tif");
    CcittTest::writeRawTiff(path, k.width, k.height, coding(), k.rowsPerStrip, strips);
    if (scheme().libtiffDecodes) {
        expectSamePage(source, CcittTest::readDecoded(path));
    } else {
        // The same code as libtiff's own.
        std::string const reference = dir.file("libtiff.tif");
        CcittTest::writeTiff(reference, source, coding(), k.rowsPerStrip);
        // Compares the number of strips, their lengths and every byte.
        EXPECT_TRUE(CcittTest::readRawStrips(reference) == strips);
    }
    // And the library's decoder reads its own code back.
    expectSamePage(source, decodeStrips(strips, false));
}

// Gives names such as G4_Lsb_Narrow. GoogleTest needs them unique and made of letters, digits and
// underscores, which limits what the name fields of both tables may hold.
std::string caseName(::testing::TestParamInfo<Case> const& info)
{
    return std::string(kSchemes[std::get<0>(info.param)].name) + (std::get<1>(info.param) == 0 ? "_Msb_" : "_Lsb_") +
           kPages[std::get<2>(info.param)].name;
}

// The ranges come from the table sizes, so a new table entry is tested without a change here. Now
// 8 schemes, 2 fill orders and 4 pages make 64 cases for each test above.
INSTANTIATE_TEST_SUITE_P(Pages, CcittLibtiff,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(sizeof kSchemes / sizeof kSchemes[0])),
                                            ::testing::Range(0, 2),
                                            ::testing::Range(0, static_cast<int>(sizeof kPages / sizeof kPages[0]))),
                         caseName);

} // namespace
