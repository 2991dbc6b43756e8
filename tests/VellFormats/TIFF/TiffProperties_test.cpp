// The TIFF tag properties: compressions offered, values held, and the tags each writes into a directory.
#include "TestSupport.h"
#include "TiffTagFixtures.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffProperties.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using C = TiffCompressionType;
using Organization = Vell::FormatCodecDataOrganization;
using TagTest::Image;

using VellTest::text;

// Reads a tag that libtiff keeps as 16 bits. TIFFGetField is variadic and stores through the
// pointer by the field's own width, so this must be used for 16-bit fields and long32 for 32-bit
// ones. An absent tag records a failure without ending the test, and 0xFFFF comes back.
std::uint16_t short16(TIFF* tif, std::uint32_t tag)
{
    std::uint16_t v = 0xFFFF;
    EXPECT_EQ(TIFFGetField(tif, tag, &v), 1) << "tag " << tag;
    return v;
}

// The 32-bit counterpart of short16, for fields such as rows per strip, tile sides and the subfile
// type. Passing such a field to short16 would make libtiff write four bytes into a two-byte
// variable.
std::uint32_t long32(TIFF* tif, std::uint32_t tag)
{
    std::uint32_t v = 0xFFFFFFFFu;
    EXPECT_EQ(TIFFGetField(tif, tag, &v), 1) << "tag " << tag;
    return v;
}

// The fixture hands out directories to write into. Writers are held by the test bodies, so they
// are destroyed before the fixture and its temporary directory.
class TiffProperties : public ::testing::Test {
protected:
    void SetUp() override { TagTest::quiet(); }

    // A directory being written: 64 x 64 gray unless said otherwise.
    std::unique_ptr<TagTest::Writer> writer(Image const& image = Image().sized(64, 64))
    {
        // The counter is raised before use, giving w1.tif, w2.tif and so on, so a test that asks
        // for several writers never reopens a file that an earlier one still holds.
        return std::make_unique<TagTest::Writer>(dir.file("w" + std::to_string(++files) + ".tif"), image);
    }

    VellTest::TempDir dir;
    // GoogleTest builds a new fixture for each test, so numbering starts again from 0 every time.
    int files = 0;
};

TEST_F(TiffProperties, CompressionsOfferedPerLayout)
{
    struct Case {
        char const* what;
        int bitsPerPixel;
        unsigned short photometric;
        unsigned short samples;
        // The codes offered, in their order. Each list starts with 0, which the insertion of LZW
        // and the check of index 0 below both rely on.
        std::vector<int> withoutLzw; // with LZW, LZW follows none
    };
    // Depth alone does not decide the list: at 16 bits and two samples, photometric 2 offers 7
    // while photometric 1 does not, and at 24 bits photometric 6 loses the 7 that photometric 2
    // has. The codes for the fax schemes, 4, 3, 1 and 2, appear for 1-bit images alone.
    Case const cases[] = {
        {"1-bit", 1, 0, 1, {0, 4, 3, 1, 2, 6, 8}},
        {"8-bit gray", 8, 1, 1, {0, 7, 6, 8}},
        {"8-bit palette", 8, 3, 1, {0, 6, 8}},
        {"4-bit gray", 4, 1, 1, {0, 7, 6, 8}},
        {"16-bit one sample", 16, 1, 1, {0, 8}},
        {"16-bit RGB of two samples", 16, 2, 2, {0, 7, 6, 8}},
        {"16-bit gray and alpha", 16, 1, 2, {0, 6, 8}},
        {"24-bit RGB", 24, 2, 3, {0, 7, 6, 8}},
        {"24-bit YCbCr", 24, 6, 3, {0, 6, 8}},
        {"32-bit four samples", 32, 2, 4, {0, 6, 8}},
        {"32-bit one sample", 32, 1, 1, {0, 8}},
        {"48-bit RGB", 48, 2, 3, {0, 6, 8}},
    };
    for (Case const& c : cases) {
        TiffCompression const without(c.bitsPerPixel, c.photometric, c.samples, C::kNoCompression, false, false);
        EXPECT_EQ(TagTest::offered(without), c.withoutLzw) << c.what;
        std::vector<int> withLzw = c.withoutLzw;
        // Code 5 goes second, so {0, 7, 6, 8} is expected to become {0, 5, 7, 6, 8}. The order
        // matters because selection works by index.
        withLzw.insert(withLzw.begin() + 1, 5);
        // Both flags change together between the two objects, so this loop does not show which of
        // them admits LZW.
        TiffCompression const with(c.bitsPerPixel, c.photometric, c.samples, C::kNoCompression, true, true);
        EXPECT_EQ(TagTest::offered(with), withLzw) << c.what;
        EXPECT_EQ(with.getSelectedIndex(), 0) << c.what;
        EXPECT_EQ(with.getIdentifier(), Vell::FormatCodecPropertyInterface::kCompression);
        EXPECT_EQ(with.getDataType(), Vell::FormatCodecPropertyInterface::kDataExclusiveSet);
        EXPECT_TRUE(with.isRequired());
        // Names come back in these tests as the decimal digits of their message identifiers, as
        // the property built from 14135 and 14136 in the last test shows.
        EXPECT_EQ(text(with.getName()), "14105");
    }
}

TEST_F(TiffProperties, CompressionSelectionAndWrittenCode)
{
    // The current compression is selected when offered; JPEG is not offered for a palette.
    TiffCompression palette(8, 3, 1, C::kJpeg, false, true);
    // A current compression that is not in the list is no error: the selection falls back to index
    // 0, which is no compression.
    EXPECT_EQ(palette.getSelectedIndex(), 0);
    TiffCompression gray(8, 1, 1, C::kJpeg, false, true);
    EXPECT_EQ(gray.getCompressionType(gray.getSelectedIndex()), C::kJpeg);
    // Group 4 is not in the list for 8-bit gray, so the request is refused and the earlier
    // selection must survive it.
    EXPECT_FALSE(gray.selectCompression(C::kCcittGroup4));
    EXPECT_EQ(gray.getCompressionType(gray.getSelectedIndex()), C::kJpeg);
    // An index below or beyond the list answers no compression instead of reading outside it.
    EXPECT_EQ(gray.getCompressionType(-1), C::kNoCompression);
    EXPECT_EQ(gray.getCompressionType(99), C::kNoCompression);

    struct Case {
        C::Compression compression;
        int bitsPerPixel;
        std::uint16_t written;
        char const* name;
    };
    // Two alternatives share one written code: plain and word-aligned CCITT RLE both end up as
    // COMPRESSION_CCITTRLE, so reading the tag back cannot tell them apart. JPEG is tried at 8
    // bits because the 1-bit list does not offer it.
    Case const cases[] = {
        {C::kNoCompression, 1, COMPRESSION_NONE, "14107"},
        {C::kCcittRle, 1, COMPRESSION_CCITTRLE, "14109"},
        {C::kCcittRleWordAligned, 1, COMPRESSION_CCITTRLE, "14111"},
        {C::kCcittGroup3, 1, COMPRESSION_CCITTFAX3, "14113"},
        {C::kCcittGroup4, 1, COMPRESSION_CCITTFAX4, "14115"},
        {C::kLzw, 1, COMPRESSION_LZW, "14117"},
        {C::kPackBits, 1, COMPRESSION_PACKBITS, "14119"},
        {C::kJpeg, 8, COMPRESSION_JPEG, "14123"},
        {C::kDeflate, 1, COMPRESSION_ADOBE_DEFLATE, "14182"},
    };
    for (Case const& c : cases) {
        TiffCompression compression(c.bitsPerPixel, 1, 1, C::kNoCompression, true, true);
        ASSERT_TRUE(compression.selectCompression(c.compression)) << c.name;
        // Each case gets a fresh directory whose bits per sample match the property, so no
        // compression set by an earlier case can satisfy the check.
        auto w = writer(Image().sized(64, 64).layout(std::uint16_t(c.bitsPerPixel), 1, 1));
        EXPECT_TRUE(compression.write(w->get())) << c.name;
        EXPECT_EQ(short16(w->get(), TIFFTAG_COMPRESSION), c.written) << c.name;
        EXPECT_EQ(text(C(c.compression).getName()), c.name);
        EXPECT_FALSE(C(c.compression).write(w->get())) << "an alternative writes through its set";
    }
    // A compression beyond the table is written as none, under the name of none.
    TiffCompression beyond(8, 1, 1, C::kNoCompression, false, false);
    C const unknown(static_cast<C::Compression>(9));
    EXPECT_EQ(text(unknown.getName()), "14107");
    beyond.appendProperty(&unknown);
    // Appended properties go to the end, so the last index is the one just added.
    beyond.setSelectedIndex(beyond.getNumProperties() - 1);
    auto w = writer();
    // LZW is stored first so that finding COMPRESSION_NONE afterwards proves that write replaced
    // the tag and did not merely leave a default.
    TIFFSetField(w->get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    EXPECT_TRUE(beyond.write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_COMPRESSION), COMPRESSION_NONE);
    // An empty selected slot writes nothing.
    beyond.setSelectedIndex(50);
    EXPECT_FALSE(beyond.write(w->get()));
}

TEST_F(TiffProperties, PhotometricAndFillOrder)
{
    auto w = writer();
    TiffPhotometricInterpretation const blackIsZero(TiffPhotometricInterpretation::kBlackIsZero);
    EXPECT_EQ(blackIsZero.photometricInterpretation(), 1);
    EXPECT_EQ(blackIsZero.getNumProperties(), 2);
    EXPECT_EQ(text(blackIsZero.getProperty(1)->getName()), "14137");
    // RGB is neither of the two values under test, so reading back min-is-black shows that write
    // really changed the tag.
    TIFFSetField(w->get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    EXPECT_TRUE(blackIsZero.write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
    TiffPhotometricInterpretation const whiteIsZero(TiffPhotometricInterpretation::kWhiteIsZero);
    EXPECT_TRUE(whiteIsZero.write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISWHITE);

    // The order given is the one selected; the selection decides what is written.
    TiffFillOrder lsb(TiffFillOrder::kLeastSignificantBitFirst);
    EXPECT_EQ(lsb.fillOrder(), 1);
    // The default index follows the order given to the constructor, here 1 for least significant
    // bit first. Index 0 stands for most significant bit first, as the written tags below confirm.
    EXPECT_EQ(lsb.getDefaultPropertyIndex(), 1);
    EXPECT_TRUE(lsb.isContextSensitive());
    EXPECT_TRUE(lsb.write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_FILLORDER), FILLORDER_LSB2MSB);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> const copy(lsb.clone());
    EXPECT_EQ(dynamic_cast<TiffFillOrder&>(*copy).fillOrder(), 1);
    lsb.setSelectedIndex(0);
    EXPECT_TRUE(lsb.write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_FILLORDER), FILLORDER_MSB2LSB);
    TiffFillOrder msb(TiffFillOrder::kMostSignificantBitFirst);
    EXPECT_EQ(msb.getSelectedIndex(), 0);
    msb.setSelectedIndex(1);
    EXPECT_TRUE(msb.write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_FILLORDER), FILLORDER_LSB2MSB);
}

TEST_F(TiffProperties, TextsHoldTheirDefaultsAndWriteTerminatedBytes)
{
    struct Case {
        TiffFormatCodec::TiffId id;
        std::uint32_t tag;
        char const* name;
        char const* defaultText;
    };
    // Each text identifier is paired with its own tag, name and default. The defaults do not
    // follow a fixed offset from the names, so a new text needs all four columns filled in.
    Case const cases[] = {
        {TiffFormatCodec::kTiffArtist, TIFFTAG_ARTIST, "14147", "14163"},
        {TiffFormatCodec::kTiffCopyright, TIFFTAG_COPYRIGHT, "14149", "14164"},
        {TiffFormatCodec::kTiffDateTime, TIFFTAG_DATETIME, "14161", "14170"},
        {TiffFormatCodec::kTiffHostComputer, TIFFTAG_HOSTCOMPUTER, "14151", "14165"},
        {TiffFormatCodec::kTiffImageDescription, TIFFTAG_IMAGEDESCRIPTION, "14153", "14166"},
        {TiffFormatCodec::kTiffMake, TIFFTAG_MAKE, "14155", "14167"},
        {TiffFormatCodec::kTiffModel, TIFFTAG_MODEL, "14157", "14168"},
        {TiffFormatCodec::kTiffSoftware, TIFFTAG_SOFTWARE, "14159", "14169"},
    };
    auto w = writer();
    for (Case const& c : cases) {
        // A null value makes the text take its default. This local variable hides the function
        // text, which is why the helper is called by its qualified name inside the loop.
        TiffText const text(c.id, nullptr);
        Vell::StringBuffer value;
        text.getValue(value);
        EXPECT_EQ(VellTest::text(value), c.defaultText);
        EXPECT_EQ(VellTest::text(text.getName()), c.name);
        EXPECT_EQ(text.getUsage(), 2);
        ASSERT_TRUE(text.write(w->get())) << c.name;
        char* stored = nullptr;
        // For an ASCII tag libtiff returns a pointer into its own storage. The string must not be
        // freed and is valid only until the tag is set again or the directory goes away.
        ASSERT_EQ(TIFFGetField(w->get(), c.tag, &stored), 1);
        EXPECT_STREQ(stored, c.defaultText);
    }

    // Only the bytes before a zero are written, and a text without a zero is written whole.
    Vell::StringBuffer const embedded(7, reinterpret_cast<unsigned char const*>("ab\0cdef"), Vell::StringBuffer::kSingleByte);
    TiffText const cut(TiffFormatCodec::kTiffArtist, &embedded);
    ASSERT_TRUE(cut.write(w->get()));
    char* stored = nullptr;
    TIFFGetField(w->get(), TIFFTAG_ARTIST, &stored);
    EXPECT_STREQ(stored, "ab");
    // The count of 3 leaves out the literal's closing zero. Since libtiff copies ASCII tags up to
    // a zero, write has to supply the terminator itself.
    Vell::StringBuffer const open(3, reinterpret_cast<unsigned char const*>("xyz"), Vell::StringBuffer::kSingleByte);
    ASSERT_TRUE(TiffText(TiffFormatCodec::kTiffMake, &open).write(w->get()));
    TIFFGetField(w->get(), TIFFTAG_MAKE, &stored);
    EXPECT_STREQ(stored, "xyz");

    // The byte order is described, never written; wide texts are refused.
    TiffText byteOrder(TiffFormatCodec::kTiffByteOrder, nullptr);
    EXPECT_EQ(byteOrder.getUsage(), 1);
    EXPECT_EQ(text(byteOrder.getName()), "14171");
    EXPECT_FALSE(byteOrder.write(w->get()));
    // An identifier that names a numeric tag can be given to the constructor, but write refuses
    // it.
    EXPECT_FALSE(TiffText(TiffFormatCodec::kTiffCompression, nullptr).write(w->get()));
    Vell::StringBuffer const wide(8, reinterpret_cast<unsigned char const*>("a\0\0\0\0\0\0\0"), Vell::StringBuffer::kWide);
    // A refused value must leave the old one in place, so the default 14174 is still read back
    // below.
    EXPECT_FALSE(byteOrder.setValue(wide));
    Vell::StringBuffer kept;
    byteOrder.getValue(kept);
    EXPECT_EQ(text(kept), "14174");
    // The constructor cannot report a refusal, so a wide value handed to it shows up as a failure
    // only when written.
    TiffText const wideValue(TiffFormatCodec::kTiffModel, &wide);
    EXPECT_FALSE(wideValue.write(w->get()));
}

TEST_F(TiffProperties, SampleRangePageDensityAssociationTransparencyAndFormat)
{
    auto w = writer();
    TiffSampleRange range;
    // Both start at 1, which is neither expected result, so the checks cannot pass on untouched
    // variables.
    unsigned short low = 1;
    unsigned short high = 1;
    ASSERT_TRUE(range.getRange(low, high));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
    EXPECT_TRUE(range.write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_MINSAMPLEVALUE), 0);
    EXPECT_EQ(short16(w->get(), TIFFTAG_MAXSAMPLEVALUE), 255);
    // An upper value of 4000 does not fit in 8 bits, so it shows that the range is kept at full
    // width. Writing through the clone shows that the range travels with it.
    ASSERT_TRUE(range.setRange(3, 4000));
    std::unique_ptr<Vell::FormatCodecPropertyInterface> const rangeCopy(range.clone());
    EXPECT_TRUE(dynamic_cast<TiffSampleRange&>(*rangeCopy).write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_MINSAMPLEVALUE), 3);
    EXPECT_EQ(short16(w->get(), TIFFTAG_MAXSAMPLEVALUE), 4000);

    // Page numbers outside 0 to 32767 keep the default; positions come back x first.
    for (int number : {40000, -1}) {
        TiffPageInformation const page(nullptr, nullptr, number, 2, nullptr, nullptr);
        // The 7 shows that getPageNumber stores the default 0 even when it returns false, so
        // callers must look at the result and not at the number.
        int got = 7;
        EXPECT_FALSE(page.getPageNumber(got));
        EXPECT_EQ(got, 0);
    }
    Vell::AsciiStringBuffer const document("atlas");
    double const x = 1.5;
    double const y = 2.5;
    // Null arguments mark the parts that are missing: the page name is null here, so getPageName
    // answers false while the document name is found.
    TiffPageInformation const page(&document, nullptr, 3, 10, &x, &y);
    Vell::StringBuffer name;
    EXPECT_TRUE(page.getDocumentName(name));
    EXPECT_EQ(text(name), "atlas");
    EXPECT_FALSE(page.getPageName(name));
    int number = 0;
    EXPECT_TRUE(page.getPageNumber(number));
    EXPECT_EQ(number, 3);
    // The page count has no use of a getter here; it is reached as the property at index 3, so the
    // order in which the parts are appended matters.
    auto const* count = dynamic_cast<Vell::FormatCodecIntProperty const*>(page.getProperty(3));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->getValue(), 10);
    double gotX = 0.0;
    double gotY = 0.0;
    EXPECT_TRUE(page.getPosition(gotX, gotY));
    EXPECT_EQ(gotX, 1.5);
    EXPECT_EQ(gotY, 2.5);
    // Even a fully filled page description is not written to the directory.
    EXPECT_FALSE(page.write(w->get()));

    struct DensityCase {
        Vell::FormatCodecDensity::Units units;
        std::uint16_t written;
    };
    for (DensityCase const c : {DensityCase{Vell::FormatCodecDensity::kNoUnits, RESUNIT_NONE},
                                DensityCase{Vell::FormatCodecDensity::kPerCentimeter, RESUNIT_CENTIMETER},
                                DensityCase{Vell::FormatCodecDensity::kPerInch, RESUNIT_INCH}}) {
        TiffDensity density(1.0, 1.0, c.units);
        // The two values differ so that swapped axes would be noticed, and both are exact as
        // floats, so plain equality is enough when libtiff returns them as float.
        density.setValues(300.0, 150.0);
        EXPECT_EQ(density.getCapabilty(), 3);
        ASSERT_TRUE(density.write(w->get()));
        EXPECT_EQ(short16(w->get(), TIFFTAG_RESOLUTIONUNIT), c.written);
        float xResolution = 0.0f;
        float yResolution = 0.0f;
        TIFFGetField(w->get(), TIFFTAG_XRESOLUTION, &xResolution);
        TIFFGetField(w->get(), TIFFTAG_YRESOLUTION, &yResolution);
        EXPECT_EQ(xResolution, 300.0f);
        EXPECT_EQ(yResolution, 150.0f);
    }
    TiffDensity negative(1.0, 1.0, Vell::FormatCodecDensity::kPerInch);
    // One negative axis is enough to refuse the write. TIFF stores resolutions as unsigned
    // rationals, which cannot hold it.
    negative.setValues(-1.0, 1.0);
    EXPECT_FALSE(negative.write(w->get()));

    using Association = Vell::FormatCodecAssociation;
    EXPECT_TRUE(TiffAssociation(Association::kReducedResolution).write(w->get()));
    EXPECT_EQ(long32(w->get(), TIFFTAG_SUBFILETYPE), std::uint32_t{FILETYPE_REDUCEDIMAGE});
    // Of the four associations tried, only the reduced resolution has a written form; the others
    // report false.
    for (auto type : {Association::kPage, Association::kTransparencyMask, Association::kOtherAssociation})
        EXPECT_FALSE(TiffAssociation(type).write(w->get())) << type;

    // The directory was set up as gray, so the count of 4 samples comes from this write.
    EXPECT_TRUE(TiffTransparency().write(w->get()));
    EXPECT_EQ(short16(w->get(), TIFFTAG_SAMPLESPERPIXEL), 4);

    using Format = Vell::FormatCodecSampleFormatProperty;
    struct FormatCase {
        int format;
        std::uint16_t written;
    };
    // The 7 is a value outside the three named formats, and it is written as void data instead of
    // being refused.
    for (FormatCase const c : {FormatCase{Format::kUnsignedInteger, SAMPLEFORMAT_UINT},
                               FormatCase{Format::kSignedInteger, SAMPLEFORMAT_INT},
                               FormatCase{Format::kFloatingPoint, SAMPLEFORMAT_IEEEFP}, FormatCase{7, SAMPLEFORMAT_VOID}}) {
        ASSERT_TRUE(TiffSampleFormatProperty(static_cast<Format::SampleFormat>(c.format)).write(w->get()));
        EXPECT_EQ(short16(w->get(), TIFFTAG_SAMPLEFORMAT), c.written);
    }
}

TEST_F(TiffProperties, DataOrganizationTileRuleAndWrittenLayout)
{
    TiffDataOrganization tiles(Organization::kTiled, 16);
    // TIFF wants tile sides that are multiples of 16. 100 is 6.25 times 16 and fails in either
    // position, while 256 and 128 are 16 and 8 times it. Zero is refused as well, although it
    // divides evenly.
    EXPECT_FALSE(tiles.setTileDimensions(100, 100));
    EXPECT_FALSE(tiles.setTileDimensions(256, 100));
    EXPECT_FALSE(tiles.setTileDimensions(0, 128));
    EXPECT_TRUE(tiles.setTileDimensions(256, 128));
    int width = 0;
    int height = 0;
    tiles.getTileDimensions(width, height);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 128);

    TiffDataOrganization allowance(Organization::kStrips, 16);
    // Disallowing an organization only blocks later requests for it. The refused call leaves
    // strips in force, and a value outside the enumeration is refused in the same way.
    allowance.setOrganizationAllowance(Organization::kTiled, false);
    EXPECT_FALSE(allowance.setOrganization(Organization::kTiled));
    EXPECT_EQ(allowance.getOrganization(), Organization::kStrips);
    EXPECT_FALSE(allowance.setOrganization(static_cast<Organization::Organization>(5)));
    EXPECT_TRUE(allowance.setOrganization(Organization::kOtherOrganization));

    struct Case {
        char const* what;
        Organization::Organization organization;
        int rows;        // current rows per strip, -1 none
        int defaultRows; // -1 none
        std::uint16_t compression;
        std::uint32_t rowsWritten; // 0: tiles
    };
    // All images are 100 rows long, so 100 means one strip. A single strip ignores the 16 rows it
    // is given, and strips use their own rows, then the default, then the whole length. For JPEG,
    // 8 is a minimum and not a step: 5 rises to 8, but 9 stays 9 and does not become 16.
    Case const cases[] = {
        {"single strip", Organization::kOtherOrganization, 16, -1, COMPRESSION_NONE, 100},
        {"strips at least the length", Organization::kStrips, 100, -1, COMPRESSION_NONE, 100},
        {"strips of 16", Organization::kStrips, 16, -1, COMPRESSION_NONE, 16},
        {"strips without rows take the default", Organization::kStrips, -1, 12, COMPRESSION_NONE, 12},
        {"strips without any rows are one strip", Organization::kStrips, -1, -1, COMPRESSION_NONE, 100},
        {"JPEG strips of 5 become 8", Organization::kStrips, 5, -1, COMPRESSION_JPEG, 8},
        {"JPEG strips of 9 stay", Organization::kStrips, 9, -1, COMPRESSION_JPEG, 9},
    };
    for (Case const& c : cases) {
        TiffDataOrganization organization(c.organization, 16);
        if (c.rows > 0)
            organization.setRowsPerStrip(c.rows);
        // The default is passed even when it is -1, which must count as no default; the case
        // without any rows depends on that.
        organization.setDefaultRowsPerStrip(c.defaultRows);
        // The compression is put in the directory before the layout is written, because the JPEG
        // minimum for strips depends on it.
        auto w = writer(Image().sized(64, 100).coded(c.compression));
        EXPECT_TRUE(organization.write(w->get())) << c.what;
        EXPECT_EQ(long32(w->get(), TIFFTAG_ROWSPERSTRIP), c.rowsWritten) << c.what;
        EXPECT_EQ(TIFFIsTiled(w->get()), 0) << c.what;
    }

    // Tiles without a size of their own take the default; a layout of strips cannot follow them.
    TiffDataOrganization defaulted(Organization::kTiled, 16);
    auto w = writer(Image().sized(300, 300));
    // With neither a size of its own nor a default there is nothing to write, so the call fails
    // until the default is given.
    EXPECT_FALSE(defaulted.write(w->get()));
    defaulted.setDefaultTileDimensions(64, 32);
    EXPECT_TRUE(defaulted.write(w->get()));
    EXPECT_EQ(long32(w->get(), TIFFTAG_TILEWIDTH), 64u);
    EXPECT_EQ(long32(w->get(), TIFFTAG_TILELENGTH), 32u);
    // These are the 256 by 128 tiles set at the top of the test. One tiled layout may replace
    // another in the same directory.
    EXPECT_TRUE(tiles.write(w->get()));
    EXPECT_EQ(long32(w->get(), TIFFTAG_TILEWIDTH), 256u);
    TiffDataOrganization strips(Organization::kStrips, 16);
    strips.setRowsPerStrip(8);
    EXPECT_FALSE(strips.write(w->get()));
}

TEST_F(TiffProperties, GrayResponseCurve)
{
    unsigned short const levels[] = {10, 20};
    auto curve = std::make_unique<TiffGrayResponseCurve>();
    EXPECT_EQ(curve->tenthDivisor(), 1);
    EXPECT_EQ(curve->unscaledData(), nullptr);
    float none[1] = {-1.0f};
    EXPECT_EQ(curve->getResponseLevels(none), 0);
    // The last argument divides the stored levels, so 10 and 20 over 100 come back as 0.1 and 0.2,
    // while unscaledData keeps the integers.
    curve->setResponseLevels(2, levels, 100);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> const copy(curve->clone());
    // The original is destroyed before the clone is read, so a clone that shared its levels would
    // be left reading freed memory.
    curve.reset();
    auto const& kept = dynamic_cast<TiffGrayResponseCurve const&>(*copy);
    float scaled[2] = {};
    ASSERT_EQ(kept.getResponseLevels(scaled), 2);
    EXPECT_EQ(scaled[0], 0.1f);
    EXPECT_EQ(scaled[1], 0.2f);
    EXPECT_EQ(kept.tenthDivisor(), 100);
    EXPECT_EQ(kept.unscaledData()[1], 20);

    // An empty curve, or one shorter than the samples call for, writes nothing at all.
    auto w = writer();
    EXPECT_FALSE(TiffGrayResponseCurve().write(w->get()));
    // A TIFF gray response curve has 2 to the power of bits per sample entries, so two levels
    // would suit only 1-bit samples.
    EXPECT_FALSE(kept.write(w->get()));
    // The count covers the tags libtiff keeps in its custom list. Zero shows that a refused curve
    // does not leave one of them behind.
    EXPECT_EQ(TIFFGetTagListCount(w->get()), 0);
    TiffGrayResponseCurve unknownUnit;
    // A divisor of 0 cannot scale anything, so the two levels passed in are reported as none.
    unknownUnit.setResponseLevels(2, levels, 0);
    EXPECT_EQ(unknownUnit.getResponseLevels(scaled), 0);
}

TEST_F(TiffProperties, RasterHeaderCorrelation)
{
    // The braces zero every field, so only the four values set below can influence the results.
    image_parms_8 parameters{};
    parameters.insertionX = 1000.0;
    parameters.insertionY = 2000.0;
    parameters.scale = 0.5;
    parameters.inverseResolution = 4.0;
    raster_header_8 header{};
    header.parms = parameters;
    TiffIstCorrelation const correlation(header);
    Vell::Point3d at;
    correlation.getInsertionPoint(at);
    EXPECT_EQ(at.x, 1000.0);
    EXPECT_EQ(at.y, 2000.0);
    EXPECT_EQ(at.z, 0.0);
    Vell::Vector2d v;
    // The header has a single scale, which serves for both axes.
    correlation.getScale(v);
    EXPECT_EQ(v.x, 0.5);
    EXPECT_EQ(v.y, 0.5);
    // The header stores the inverse, so 4.0 becomes a resolution of 1 / 4 = 0.25 on both axes.
    correlation.getResolution(v);
    EXPECT_EQ(v.x, 0.25);
    EXPECT_EQ(v.y, 0.25);
    Vell::FormatCodecCorrelation::Units units;
    correlation.getResolutionUnits(units);
    EXPECT_EQ(units, 6);
    EXPECT_TRUE(correlation.isValid());
    EXPECT_EQ(text(correlation.getName()), "14199");
    EXPECT_EQ(correlation.getUsage(), 1);

    // No resolution stands for 1; values that are not numbers make it invalid.
    parameters.inverseResolution = 0.0;
    TiffIstCorrelation const unit(parameters);
    unit.getResolution(v);
    EXPECT_EQ(v.x, 1.0);
    EXPECT_TRUE(unit.isValid());
    // The same parameters were valid a moment ago, so this one NaN coordinate alone makes the
    // correlation invalid.
    parameters.insertionY = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(TiffIstCorrelation(parameters).isValid());
}

TEST_F(TiffProperties, FieldItemsFollowTheFieldsForm)
{
    auto w = writer();
    // A tag of another type, a count the field cannot take, and text without its zero are refused.
    std::uint16_t const shorts[] = {1, 2};
    EXPECT_FALSE(TiffLocal::setFieldItems(w->get(), TIFFTAG_ARTIST, TIFF_SHORT, 1, shorts));
    // The count for ASCII includes the closing zero: 2 covers only the letters of \"ab\" and is
    // refused, while 3 is accepted.
    EXPECT_FALSE(TiffLocal::setFieldItems(w->get(), TIFFTAG_ARTIST, TIFF_ASCII, 2, "ab"));
    EXPECT_TRUE(TiffLocal::setFieldItems(w->get(), TIFFTAG_ARTIST, TIFF_ASCII, 3, "ab"));
    // This field holds a single value, so a second item is refused instead of being dropped. The
    // accepted call stores the first short, 1.
    EXPECT_FALSE(TiffLocal::setFieldItems(w->get(), TIFFTAG_INKSET, TIFF_SHORT, 2, shorts));
    EXPECT_TRUE(TiffLocal::setFieldItems(w->get(), TIFFTAG_INKSET, TIFF_SHORT, 1, shorts));
    EXPECT_EQ(short16(w->get(), TIFFTAG_INKSET), 1);
    float const white[] = {0.3127f, 0.329f};
    // The white point is a fixed pair, so one item is too few. Rational items are passed as
    // floats, not as numerator and denominator.
    EXPECT_FALSE(TiffLocal::setFieldItems(w->get(), TIFFTAG_WHITEPOINT, TIFF_RATIONAL, 1, white));
    EXPECT_TRUE(TiffLocal::setFieldItems(w->get(), TIFFTAG_WHITEPOINT, TIFF_RATIONAL, 2, white));
    float* stored = nullptr;
    ASSERT_EQ(TIFFGetField(w->get(), TIFFTAG_WHITEPOINT, &stored), 1);
    EXPECT_EQ(stored[1], 0.329f);
    EXPECT_FALSE(TiffLocal::setFieldItems(w->get(), 65000, TIFF_SHORT, 1, shorts)) << "an unknown field";
    EXPECT_FALSE(TiffLocal::setFieldItems(w->get(), TIFFTAG_GRAYRESPONSEUNIT, TIFF_SHORT, 1, shorts));
}

TEST_F(TiffProperties, NamesComeFromTheIdentifiers)
{
    // The property is held by unique_ptr, so a Case can be moved but not copied. The vector is
    // therefore filled by push_back, since an initializer list would need copies.
    struct Case {
        std::unique_ptr<Vell::FormatCodecPropertyInterface> property;
        char const* name;
        char const* description;
        int identifier;
        int usage;
        bool required;
        bool contextSensitive;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<TiffDensity>(1.0, 1.0, Vell::FormatCodecDensity::kPerInch), "14127", "14128", 3,
                     2, true, false});
    cases.push_back({std::make_unique<TiffDataOrganization>(Organization::kTiled, 16), "14125", "14126", 4, 2, true,
                     false});
    cases.push_back({std::make_unique<TiffAssociation>(Vell::FormatCodecAssociation::kPage), "14129", "14130", 5, 2,
                     false, true});
    cases.push_back({std::make_unique<TiffTransparency>(), "14131", "14132", 6, 2, false, true});
    cases.push_back({std::make_unique<TiffGrayResponseCurve>(), "14145", "14146", 0, 2, false, true});
    cases.push_back({std::make_unique<TiffSampleRange>(), "14180", "14181", 0, 2, false, false});
    cases.push_back({std::make_unique<TiffPageInformation>(nullptr, nullptr, 0, 0, nullptr, nullptr), "14204", "14205",
                     0, 1, false, false});
    cases.push_back({std::make_unique<TiffSampleFormatProperty>(Vell::FormatCodecSampleFormatProperty::kSignedInteger),
                     "14201", "14202", 14, 2, false, false});
    cases.push_back({std::make_unique<TiffVoidDataProperty>(), "14219", "14220", 15, 2, false, false});
    // The name does not depend on the tag number. Identifier 0 is shared by several classes in
    // this list, so it cannot be used to tell properties apart.
    cases.push_back({std::make_unique<TiffPrivateTag>(700, TiffPrivateTag::kTiffByte), "14175", "14176", 0, 2, false,
                     false});
    cases.push_back({std::make_unique<TiffVoidProperty>(14135, 14136), "14135", "14136", 0, 1, false, false});
    for (Case const& c : cases) {
        // Clones keep every field and their class.
        std::unique_ptr<Vell::FormatCodecPropertyInterface> const copy(c.property->clone());
        // The same checks run on the original and on its clone, so a field lost in cloning fails
        // here under the property's name.
        for (auto const* p : {c.property.get(), copy.get()}) {
            EXPECT_EQ(text(p->getName()), c.name);
            EXPECT_EQ(text(p->getDescription()), c.description) << c.name;
            EXPECT_EQ(int(p->getIdentifier()), c.identifier) << c.name;
            EXPECT_EQ(p->getUsage(), c.usage) << c.name;
            EXPECT_EQ(p->getLevel(), 1) << c.name;
            EXPECT_EQ(p->isRequired(), c.required) << c.name;
            EXPECT_EQ(p->isContextSensitive(), c.contextSensitive) << c.name;
        }
        // Dereferencing gives typeid the dynamic class. A class that inherited clone without
        // overriding it could pass the field checks above and would be caught only here.
        EXPECT_EQ(typeid(*copy), typeid(*c.property)) << c.name;
    }
    TiffDoubleProperty limited(14212, 14213);
    limited.setLimits(-1.0, 1.0);
    EXPECT_TRUE(limited.setValue(-0.5));
    // The refused 2.0 lies outside the limits of -1 to 1 and leaves -0.5 in place, which is read
    // back below. The default of 0.25 is kept apart from the value.
    EXPECT_FALSE(limited.setValue(2.0));
    limited.setDefaultValue(0.25);
    double value = 0.0;
    limited.getDefaultValue(value);
    EXPECT_EQ(value, 0.25);
    limited.getValue(value);
    EXPECT_EQ(value, -0.5);
    TiffStringProperty named(14206, 14207);
    named.setMaxStringBytes(16);
    // Setting a default does not fill in the current value, unlike a TiffText built with null,
    // whose value starts out as its default.
    named.setDefaultValue(Vell::AsciiStringBuffer("x"));
    EXPECT_EQ(named.maximumStringBytes(), 16);
    Vell::StringBuffer held;
    named.getValue(held);
    EXPECT_EQ(text(held), "");
    named.getDefaultValue(held);
    EXPECT_EQ(text(held), "x");
}

} // namespace
