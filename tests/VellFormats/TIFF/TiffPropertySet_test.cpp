// The property set of a TIFF directory: what GDAL- and libtiff-made files read as, and what a writer is offered.
#include "TestSupport.h"
#include "TiffTagFixtures.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/TIFF/TiffPropertySetIterator.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using C = TiffCompressionType;
using Organization = Vell::FormatCodecDataOrganization;
using VoidData = Vell::FormatCodecVoidDataProperty;
using TagTest::first;
using TagTest::Image;
using TagTest::kinds;
using TagTest::PropertySet;
using Kinds = std::vector<std::string>;

using VellTest::text;

// The order in which a set hands out its text properties, as kinds names them. It isn't numeric:
// text5 stands last. Set beside the values checked in the "texts" case below, text3 is the artist
// and text5 the date and time. Reading and writing sets are both compared against this one list.
Kinds const kTexts = {"text3", "text4", "text8", "text9", "text10", "text11", "text12", "text5"};

// Appends the parts in the order given and keeps duplicates, so {"colour", "colour"} stays two
// entries. The order matters because the result is compared as a whole with what a set yields.
Kinds join(std::initializer_list<Kinds> parts)
{
    Kinds out;
    for (Kinds const& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Gives each test a temporary directory and a counter for file names, so the cases of one table
// can each write a file without reusing the path of an earlier case.
class TiffPropertySet : public ::testing::Test {
protected:
    void SetUp() override
    {
        TagTest::quiet();
        // GDAL needs its drivers registered before a test can create or open a dataset.
        // Registering again for the next test does no harm.
        GDALAllRegister();
    }

    // The counter is raised before it is used: the first call for "read" in a test gives
    // read1.tif, the next read2.tif. The counter is shared by all names, so a following "lzw"
    // would be lzw3.tif.
    std::string file(std::string const& name) { return dir.file(name + std::to_string(++files) + ".tif"); }

    VellTest::TempDir dir;
    int files = 0;
};

// The selected index is a position in the offered list, not a compression type, and the same type
// sits at different positions in different lists. It is therefore translated through
// getCompressionType before comparing. A set without a compression property answers -1.
int selected(TiffFormatCodecPropertySetIterator& set)
{
    TiffCompression* compression = first<TiffCompression>(set);
    return compression != nullptr ? int(compression->getCompressionType(compression->getSelectedIndex())) : -1;
}

// Each case writes one file, reads its property set back and compares the kinds in order. A case
// may then look into single properties through its check.
TEST_F(TiffPropertySet, DirectoriesReadAsTheirTags)
{
    using Check = std::function<void(TiffFormatCodecPropertySetIterator&)>;
    // A null check means that only the kinds are compared; the loop at the end tests for it before
    // calling.
    struct Case {
        char const* what;
        std::function<void(std::string const&)> make;
        Kinds expected;
        Check check;
    };
    // Packs an image and its tag function into a maker that needs only a path. Both are captured
    // by value because the maker is kept in the table and runs long after the arguments of this
    // call are gone.
    auto libtiff = [](Image image, TagTest::Tags tags = {}) {
        return [image, tags](std::string const& path) { TagTest::writeImage(path, image, tags); };
    };
    // Builds a check for the layout. The cases below use kind 0 for a single strip, 1 for tiles
    // and 2 for several strips. The outputs start at 0, so an expected -1 proves that the getter
    // wrote "does not apply" rather than leaving the variable alone. A strip length beyond the
    // image, 500 rows for 100, counts as a single strip.
    auto organisation = [](int kind, int rows, int tileWidth, int tileHeight) {
        return [=](TiffFormatCodecPropertySetIterator& set) {
            TiffDataOrganization* o = first<TiffDataOrganization>(set);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(int(o->getOrganization()), kind);
            int r = 0;
            o->getRowsPerStrip(r);
            EXPECT_EQ(r, rows);
            int w = 0;
            int h = 0;
            o->getTileDimensions(w, h);
            EXPECT_EQ(w, tileWidth);
            EXPECT_EQ(h, tileHeight);
        };
    };
    // A 1-bit palette image whose two colours are given channel by channel.
    using Pair = std::array<std::uint16_t, 2>;
    // libtiff reads 2^BitsPerSample entries from each of the three pointers, which is why a 1-bit
    // image takes arrays of exactly two. The colours come as channel runs: the first colour is
    // red[0], green[0], blue[0]. The lambda is mutable so that data() yields non-const pointers
    // into its own copies.
    auto twoColours = [libtiff](Pair red, Pair green, Pair blue) {
        return libtiff(Image().layout(1, 1, PHOTOMETRIC_PALETTE), [=](TIFF* t) mutable {
            TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        });
    };
    // The tail shared by many of the expected lists. Sets with a fill order can't use it, because
    // "fill" falls between "organisation" and "format"; those cases spell out their list.
    Kinds const plain = {"compression", "organisation", "format"};
    Case const cases[] = {
        {"8-bit gray in one strip", libtiff(Image()), join({{"photometric"}, plain}),
         [](TiffFormatCodecPropertySetIterator& set) {
             // 1 is TIFF's number for black is zero; the white-is-zero case below expects 0.
             EXPECT_EQ(first<TiffPhotometricInterpretation>(set)->photometricInterpretation(), 1);
             // The offered types depend on the samples. 5 is LZW, as the test with LZW switched
             // off shows. 7 is present here and for 8-bit RGB and RGBA, but missing from the
             // 16-bit, the palette and the 1-bit lists below.
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 7, 6, 8}));
             EXPECT_EQ(selected(set), C::kNoCompression);
             EXPECT_EQ(first<TiffDataOrganization>(set)->getOrganization(), Organization::kOtherOrganization);
             EXPECT_EQ(first<TiffSampleFormatProperty>(set)->getValue(), Vell::FormatCodecSampleFormatProperty::kUnsignedInteger);
             // Looking a property up by its kind has to give the same object that walking the set
             // gives, not an equal copy; the comparison is between pointers.
             EXPECT_EQ(set.openProperty(Vell::FormatCodecPropertyInterface::kDataOrganization),
                       first<TiffDataOrganization>(set));
         }},
        {"8-bit gray made by GDAL", [](std::string const& p) { TagTest::gdalImage(p, 20, 20, 1, GDT_Byte); },
         join({{"photometric"}, plain}), organisation(0, -1, -1, -1)},
        {"1-bit white is zero, least significant bit first, Group 4",
         libtiff(Image().sized(64, 16).layout(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTFAX4),
                 [](TIFF* t) { TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB); }),
         {"photometric", "compression", "organisation", "fill", "format"},
         [](TiffFormatCodecPropertySetIterator& set) {
             EXPECT_EQ(first<TiffPhotometricInterpretation>(set)->photometricInterpretation(), 0);
             // The property counts from 0, unlike the tag, where FILLORDER_LSB2MSB is 2. The next
             // case sets no fill order and expects 0, the most significant bit first.
             EXPECT_EQ(first<TiffFillOrder>(set)->fillOrder(), 1);
             // One-bit samples add 4, 3, 1 and 2 to the list and lose 7. The 1-bit palette image
             // further down gets the same list, so the bit depth decides here and not the
             // photometric interpretation.
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 4, 3, 1, 2, 6, 8}));
             EXPECT_EQ(selected(set), C::kCcittGroup4);
         }},
        {"1-bit black is zero, word-aligned run lengths",
         libtiff(Image().sized(64, 16).layout(1, 1, PHOTOMETRIC_MINISBLACK).coded(COMPRESSION_CCITTRLEW)),
         {"photometric", "compression", "organisation", "fill", "format"},
         [](TiffFormatCodecPropertySetIterator& set) {
             EXPECT_EQ(first<TiffFillOrder>(set)->fillOrder(), 0);
             EXPECT_EQ(selected(set), C::kCcittRleWordAligned);
         }},
        {"tiles 256 x 128", libtiff(Image().sized(300, 200).tiles(256, 128)), join({{"photometric"}, plain}),
         organisation(1, -1, 256, 128)},
        {"strips of 16 rows in 100", libtiff(Image().sized(40, 100).strips(16)), join({{"photometric"}, plain}),
         organisation(2, 16, -1, -1)},
        {"strips longer than the image", libtiff(Image().sized(40, 100).strips(500)), join({{"photometric"}, plain}),
         organisation(0, -1, -1, -1)},
        {"RGBA, unassociated alpha", libtiff(Image().layout(8, 4, PHOTOMETRIC_RGB).extra({EXTRASAMPLE_UNASSALPHA})),
         join({{"transparency"}, plain}),
         [](TiffFormatCodecPropertySetIterator& set) {
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 7, 6, 8}));
             // The kind of the extra sample decides whether there is a transparency property:
             // unassociated and unspecified samples give one, while the associated alpha of the
             // next case gives none.
             EXPECT_EQ(first<TiffTransparency>(set)->getTransparencyModel(), Vell::FormatCodecTransparency::kAlphaChannel);
         }},
        {"RGBA, associated alpha", libtiff(Image().layout(8, 4, PHOTOMETRIC_RGB).extra({EXTRASAMPLE_ASSOCALPHA})),
         plain, nullptr},
        {"RGBA, unspecified extra sample",
         libtiff(Image().layout(8, 4, PHOTOMETRIC_RGB).extra({EXTRASAMPLE_UNSPECIFIED})),
         join({{"transparency"}, plain}), nullptr},
        // libtiff reads the fourth sample as an unspecified extra one.
        {"four RGB samples without extra samples", libtiff(Image().layout(8, 4, PHOTOMETRIC_RGB)),
         join({{"transparency"}, plain}),
         [](TiffFormatCodecPropertySetIterator& set) {
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 7, 6, 8}));
         }},
        {"48-bit RGB", libtiff(Image().layout(16, 3, PHOTOMETRIC_RGB)), plain,
         [](TiffFormatCodecPropertySetIterator& set) {
             // Against the 8-bit RGB list only 7 is gone; 5, 6 and 8 stay available for unsigned
             // 16-bit samples.
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 6, 8}));
         }},
        {"RGBA made by GDAL",
         [](std::string const& p) { TagTest::gdalImage(p, 20, 20, 4, GDT_Byte, {"PHOTOMETRIC=RGB", "ALPHA=YES"}); },
         join({{"transparency"}, plain}), nullptr},
        {"RGB made by GDAL", [](std::string const& p) { TagTest::gdalImage(p, 20, 20, 3, GDT_Byte); }, plain,
         [](TiffFormatCodecPropertySetIterator& set) {
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 7, 6, 8}));
         }},
        {"1-bit palette of 16-bit colours", twoColours({0x1000, 0x8000}, {0x2000, 0xFF00}, {0x3000, 0x0080}),
         join({{"colour", "colour"}, plain}),
         [](TiffFormatCodecPropertySetIterator& set) {
             // The set holds two colour properties and first would find just the background, so
             // the whole set is walked to collect both in their order.
             std::vector<Vell::FormatCodecColorProperty*> colours;
             for (set.start(); !set.endOfList(); set.step())
                 if (auto* c = dynamic_cast<Vell::FormatCodecColorProperty*>(set.openProperty()))
                     colours.push_back(c);
             // An assertion rather than an expectation, because the lines below index both
             // elements.
             ASSERT_EQ(colours.size(), 2u);
             EXPECT_EQ(colours[0]->getType(), Vell::FormatCodecColorProperty::kBackgroundColor);
             EXPECT_EQ(colours[1]->getType(), Vell::FormatCodecColorProperty::kForegroundColor);
             // Colours of more than 8 bits are taken by their high bytes.
             Vell::ImagePixel const background = colours[0]->getColor();
             // Traced for this entry: red 0x8000 gives 0x80, green 0xFF00 gives 0xFF and blue
             // 0x0080 gives 0x00, since its low byte is dropped.
             Vell::ImagePixel const foreground = colours[1]->getColor();
             EXPECT_EQ(background.pixelType(), Vell::DataModelAttributes::kPixelRgba);
             // The colour map has three channels; the fourth byte is the alpha of an opaque pixel,
             // 255.
             EXPECT_EQ(std::vector<unsigned char>(background.data(), background.data() + 4),
                       (std::vector<unsigned char>{0x10, 0x20, 0x30, 255}));
             EXPECT_EQ(std::vector<unsigned char>(foreground.data(), foreground.data() + 4),
                       (std::vector<unsigned char>{0x80, 0xFF, 0x00, 255}));
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 4, 3, 1, 2, 6, 8}));
         }},
        {"1-bit palette of 8-bit colours", twoColours({10, 200}, {20, 100}, {30, 50}),
         join({{"colour", "colour"}, plain}),
         [](TiffFormatCodecPropertySetIterator& set) {
             // The largest value in this map is 200, so the entries are taken as they stand.
             // Taking high bytes here would turn 10 and 30 into 0.
             Vell::ImagePixel const background = first<Vell::FormatCodecColorProperty>(set)->getColor();
             EXPECT_EQ(background.data()[0], 10);
             EXPECT_EQ(background.data()[2], 30);
         }},
        {"8-bit palette", libtiff(Image().layout(8, 1, PHOTOMETRIC_PALETTE)), plain,
         [](TiffFormatCodecPropertySetIterator& set) {
             // A palette of 256 colours gives no colour properties; those appear for the two
             // entries of a 1-bit palette. The list also shows that palette indices aren't offered
             // 7.
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 6, 8}));
         }},
        {"old Deflate code", libtiff(Image().coded(COMPRESSION_DEFLATE)), join({{"photometric"}, plain}),
         [](TiffFormatCodecPropertySetIterator& set) { EXPECT_EQ(selected(set), C::kDeflate); }},
        {"resolution in centimetres",
         libtiff(Image(),
                 [](TIFF* t) {
                     // TIFF stores resolutions as fractions. 300 and 150 are whole numbers and
                     // survive that exactly, so the check can compare doubles for equality.
                     TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
                     TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0);
                     TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
                 }),
         join({{"density", "photometric"}, plain}),
         [](TiffFormatCodecPropertySetIterator& set) {
             TiffDensity* density = first<TiffDensity>(set);
             double x = 0.0;
             double y = 0.0;
             density->getValues(x, y);
             EXPECT_EQ(x, 300.0);
             EXPECT_EQ(y, 150.0);
             Vell::FormatCodecDensity::Units units;
             density->getUnits(units);
             EXPECT_EQ(units, Vell::FormatCodecDensity::kPerCentimeter);
             EXPECT_EQ(set.openProperty(Vell::FormatCodecPropertyInterface::kDensity), density);
         }},
        {"texts, sample range, signed samples",
         libtiff(Image().layout(16, 1, PHOTOMETRIC_MINISBLACK),
                 [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
                     TIFFSetField(t, TIFFTAG_DATETIME, "2024:01:02 03:04:05");
                     TIFFSetField(t, TIFFTAG_SOFTWARE, "ours");
                     TIFFSetField(t, TIFFTAG_MODEL, "m");
                     TIFFSetField(t, TIFFTAG_MAKE, "k");
                     TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "d");
                     TIFFSetField(t, TIFFTAG_HOSTCOMPUTER, "h");
                     TIFFSetField(t, TIFFTAG_COPYRIGHT, "c");
                     TIFFSetField(t, TIFFTAG_ARTIST, "a");
                     TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, 10);
                     TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, 4000);
                 }),
         join({{"photometric", "compression", "organisation"}, kTexts, {"range", "format"}}),
         [](TiffFormatCodecPropertySetIterator& set) {
             // Collects the texts in the order of the set, which the next comparison matches
             // against the order of kTexts.
             std::vector<std::string> values;
             for (set.start(); !set.endOfList(); set.step())
                 if (auto* t = dynamic_cast<TiffText*>(set.openProperty())) {
                     Vell::StringBuffer value;
                     t->getValue(value);
                     values.push_back(text(value));
                     EXPECT_EQ(value.type(), Vell::StringBuffer::kSingleByte);
                 }
             EXPECT_EQ(values, (std::vector<std::string>{"a", "c", "h", "d", "k", "m", "ours", "2024:01:02 03:04:05"}));
             unsigned short low = 0;
             unsigned short high = 0;
             first<TiffSampleRange>(set)->getRange(low, high);
             EXPECT_EQ(low, 10);
             EXPECT_EQ(high, 4000);
             EXPECT_EQ(first<TiffSampleFormatProperty>(set)->getValue(), Vell::FormatCodecSampleFormatProperty::kSignedInteger);
             // Signed 16-bit samples lose 6 as well as 7; the unsigned 48-bit RGB case still had
             // 6.
             EXPECT_EQ(TagTest::offered(*first<TiffCompression>(set)), (std::vector<int>{0, 5, 8}));
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = file("read");
        c.make(path);
        PropertySet set = TagTest::propertiesOf(path);
        EXPECT_EQ(kinds(*set), c.expected);
        if (c.check)
            c.check(*set);
    }
}

// The second argument of propertiesOf switches LZW on or off for the same file. When it is off, 5
// leaves the list and the selection falls back to index 0, although the directory itself says LZW.
TEST_F(TiffPropertySet, LzwIsOfferedOnlyWhenEnabled)
{
    std::string const path = file("lzw");
    TagTest::writeImage(path, Image().coded(COMPRESSION_LZW));
    PropertySet off = TagTest::propertiesOf(path, false);
    EXPECT_EQ(TagTest::offered(*first<TiffCompression>(*off)), (std::vector<int>{0, 7, 6, 8}));
    EXPECT_EQ(first<TiffCompression>(*off)->getSelectedIndex(), 0);
    PropertySet on = TagTest::propertiesOf(path, true);
    EXPECT_EQ(selected(*on), C::kLzw);
}

// Covers when a directory yields page information, when it yields an association, and which
// association it is. The two are independent: a mask has an association without a page, and a
// position alone gives neither.
TEST_F(TiffPropertySet, PagesAndAssociations)
{
    using A = Vell::FormatCodecAssociation;
    struct Case {
        char const* what;
        TagTest::Tags tags;
        // Kept as an int so that -1 can stand for "no association property" beside the values of
        // the enumeration.
        int association; // -1 none
        bool page;
        // 0 means that getPageNumber is expected to answer false, so a case can't ask for a stored
        // page number 0 that counts as present.
        int number;
        int count;
        double x;
        double y;
        char const* document;
    };
    Case const cases[] = {
        {"page number of a full image", [](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 3, 10); }, A::kPage, true, 3,
         10, 0.0, 0.0, ""},
        {"reduced resolution whatever the page says",
         [](TIFF* t) {
             // The subfile type outranks the page number: the association is the reduced
             // resolution, while the page information still reports page 3 of 10.
             TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
             TIFFSetField(t, TIFFTAG_PAGENUMBER, 3, 10);
         },
         A::kReducedResolution, true, 3, 10, 0.0, 0.0, ""},
        {"a transparency mask", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_MASK); },
         A::kTransparencyMask, false, 0, 0, 0.0, 0.0, ""},
        {"a page", [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE); }, A::kPage, false, 0, 0, 0.0,
         0.0, ""},
        {"names and positions",
         [](TIFF* t) {
             // A document or page name is enough for page information and a page association, even
             // with no page number; the positions then come along with it.
             TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "atlas");
             TIFFSetField(t, TIFFTAG_PAGENAME, "plate");
             TIFFSetField(t, TIFFTAG_XPOSITION, 1.5);
             TIFFSetField(t, TIFFTAG_YPOSITION, 2.5);
         },
         A::kPage, true, 0, 0, 1.5, 2.5, "atlas"},
        {"positions alone", [](TIFF* t) { TIFFSetField(t, TIFFTAG_XPOSITION, 1.5); }, -1, false, 0, 0, 0.0, 0.0, ""},
        {"a page number out of range", [](TIFF* t) { TIFFSetField(t, TIFFTAG_PAGENUMBER, 65535, 40000); }, A::kPage,
         true, 0, 0, 0.0, 0.0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = file("page");
        TagTest::writeImage(path, Image(), c.tags);
        PropertySet set = TagTest::propertiesOf(path);
        Kinds got = kinds(*set);
        // Page information and association follow the tag properties, in that order, so they can
        // be appended to the fixed start.
        Kinds expected = {"photometric", "compression", "organisation", "format"};
        if (c.page)
            expected.push_back("page");
        if (c.association >= 0)
            expected.push_back("association");
        EXPECT_EQ(got, expected);
        if (c.association >= 0) {
            EXPECT_EQ(int(first<TiffAssociation>(*set)->getType()), c.association);
        }
        if (!c.page)
            continue;
        TiffPageInformation* page = first<TiffPageInformation>(*set);
        // A start value that no case expects. Even when getPageNumber answers false it has to
        // write 0 here.
        int number = -7;
        // For 65535 of 40000 the property exists but holds no usable number: the answer is false,
        // and number and count both read 0.
        EXPECT_EQ(page->getPageNumber(number), c.number != 0);
        EXPECT_EQ(number, c.number);
        // The count has no getter used here; it is taken from the sub-property at index 3, which
        // has to be an int property.
        EXPECT_EQ(dynamic_cast<Vell::FormatCodecIntProperty*>(page->getProperty(3))->getValue(), c.count);
        // Starting at -1 shows that getPosition writes 0.0 when the directory has no positions.
        double x = -1.0;
        double y = -1.0;
        page->getPosition(x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        Vell::StringBuffer document;
        page->getDocumentName(document);
        EXPECT_EQ(text(document), c.document);
    }
}

// The no-data text is interpreted by the type of the samples, so the same tag can give a short, an
// int, a float or no property at all.
TEST_F(TiffPropertySet, NoDataValueFollowsTheSamples)
{
    struct Case {
        char const* what;
        std::function<void(std::string const&)> make;
        int type; // 0: no property
        double value;
    };
    // A null noData makes a file without the tag, which the "Int16 without" case relies on.
    auto gdal = [](GDALDataType type, char const* noData) {
        return [=](std::string const& p) { TagTest::gdalImage(p, 8, 8, 1, type, {}, noData); };
    };
    // Writes the tag directly through libtiff, so that the text can be one that doesn't fit the
    // samples, such as "abc" or 70000 in 16 bits.
    auto libtiff = [](int bits, int format, char const* noData) {
        return [=](std::string const& p) {
            TagTest::writeImage(p, Image().layout(std::uint16_t(bits), 1, PHOTOMETRIC_MINISBLACK), [&](TIFF* t) {
                TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
                TiffPrivateTag tag(TiffVoidDataProperty::kTag, TiffPrivateTag::kTiffAscii);
                // The count of a TIFF ASCII value includes the terminating zero, hence the + 1:
                // "nan" is written with a count of 4.
                tag.setValue(reinterpret_cast<unsigned char const*>(noData), std::strlen(noData) + 1);
                ASSERT_TRUE(tag.write(t));
            });
        };
    };
    // NaN compares unequal to itself, so the loop tests for it with isnan instead of comparing
    // with this value.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Signed 16-bit samples give a short, signed 32-bit an int and floating point a float; the
    // unsigned cases give no property. Integer values have to fit: -9999.5 rounds to the even
    // -10000 and is kept, while 70000 exceeds 32767 and is dropped, as is nan. Floating-point
    // samples are more lenient: "abc" still gives a property, with the value 0.
    Case const cases[] = {
        {"GDAL Int16 -9999", gdal(GDT_Int16, "-9999"), VoidData::kShortValue, -9999},
        {"GDAL Float32 1e30", gdal(GDT_Float32, "1e30"), VoidData::kFloatValue, 1e30},
        {"GDAL Int32", gdal(GDT_Int32, "-2147483648"), VoidData::kIntValue, -2147483648.0},
        {"GDAL Float32 nan", gdal(GDT_Float32, "nan"), VoidData::kFloatValue, nan},
        {"GDAL UInt16", gdal(GDT_UInt16, "7"), 0, 0},
        {"GDAL Byte", gdal(GDT_Byte, "0"), 0, 0},
        {"GDAL Float64 reads as a float", gdal(GDT_Float64, "0.1"), VoidData::kFloatValue, 0.1},
        {"Int16 without a no-data tag", gdal(GDT_Int16, nullptr), 0, 0},
        {"halves round to even", libtiff(16, SAMPLEFORMAT_INT, "-9999.5"), VoidData::kShortValue, -10000},
        {"a number the samples cannot hold", libtiff(16, SAMPLEFORMAT_INT, "70000"), 0, 0},
        {"nan in integer samples", libtiff(32, SAMPLEFORMAT_INT, "nan"), 0, 0},
        {"text that is no number", libtiff(32, SAMPLEFORMAT_IEEEFP, "abc"), VoidData::kFloatValue, 0},
        {"no-data tag of another type",
         [](std::string const& p) {
             TagTest::writeImage(p, Image().layout(16, 1, PHOTOMETRIC_MINISBLACK), [](TIFF* t) {
                 TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
                 // The number 5 would suit the samples, but it is stored as a SHORT. Only the type
                 // of the tag is unusual, and that alone leaves the set without a no-data
                 // property.
                 TiffPrivateTag tag(TiffVoidDataProperty::kTag, TiffPrivateTag::kTiffShort);
                 unsigned short const value = 5;
                 tag.setValue(&value, 1);
                 tag.write(t);
             });
         },
         0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = file("nodata");
        c.make(path);
        PropertySet set = TagTest::propertiesOf(path);
        TiffVoidDataProperty* noData = first<TiffVoidDataProperty>(*set);
        // The case ends here because everything below dereferences noData.
        if (c.type == 0) {
            EXPECT_EQ(noData, nullptr);
            continue;
        }
        ASSERT_NE(noData, nullptr);
        EXPECT_EQ(set->openProperty(Vell::FormatCodecPropertyInterface::kVoidData), noData);
        // The type of v below chooses the getValue overload, so a wrong data type has to stop the
        // test before it asks for the wrong one.
        ASSERT_EQ(int(noData->dataType()), c.type);
        if (c.type == VoidData::kShortValue) {
            std::int16_t v = 0;
            EXPECT_TRUE(noData->getValue(v));
            // The stored integer is compared as a double, which holds every 16-bit and 32-bit
            // integer exactly.
            EXPECT_EQ(v, c.value);
        } else if (c.type == VoidData::kIntValue) {
            std::int32_t v = 0;
            EXPECT_TRUE(noData->getValue(v));
            EXPECT_EQ(v, c.value);
        } else {
            float v = 0.0f;
            EXPECT_TRUE(noData->getValue(v));
            if (std::isnan(c.value)) {
                EXPECT_TRUE(std::isnan(v));
            } else {
                // The expected number is narrowed first: 0.1 as a float differs from 0.1 as a
                // double, so comparing without the cast would fail for a correct value.
                EXPECT_EQ(v, static_cast<float>(c.value));
            }
        }
    }
}

// Checks which strip length, tile size and layout a writing set proposes for an image, which
// layouts it refuses, and that making the proposal leaves the handle as it was.
TEST_F(TiffPropertySet, WritersAreOfferedLayoutsByImageSize)
{
    struct Case {
        char const* what;
        Image image;
        int organization;
        int rows;
        int tile; // 0: none offered
        std::vector<int> refused;
    };
    // In six cases the row count is 8192 divided by the bytes of a row, rounded down: 1000 bytes
    // give 8 rows, 2000 give 4, 600 give 13 and 250 give 32. The 8000-wide RGB image, with 24000
    // bytes a row, expects 4 instead, and the 100 x 100 gray one 1. The tile side shrinks as
    // pixels grow: 512 for 1 bit, 256 for 4 and 8, 128 for 24 and 32, and no tiles for 16-bit
    // gray.
    Case const cases[] = {
        {"1000 x 1000 8-bit gray", Image().sized(1000, 1000), 1, 8, 256, {}},
        {"1000 x 1000 16-bit gray", Image().sized(1000, 1000).layout(16, 1, PHOTOMETRIC_MINISBLACK), 2, 4, 0, {1}},
        {"200 x 200 RGB under JPEG", Image().sized(200, 200).layout(8, 3, PHOTOMETRIC_RGB).coded(COMPRESSION_JPEG), 0,
         13, 128, {2}},
        {"8000 x 8000 RGB", Image().sized(8000, 8000).layout(8, 3, PHOTOMETRIC_RGB), 2, 4, 128, {0}},
        {"100 x 100 8-bit gray", Image().sized(100, 100), 0, 1, 256, {}},
        {"2000 x 2000 bilevel under Group 4",
         Image().sized(2000, 2000).layout(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTFAX4), 0, 32, 512, {}},
        {"1000 x 1000 4-bit gray", Image().sized(1000, 1000).layout(4, 1, PHOTOMETRIC_MINISBLACK), 2, 16, 256, {1}},
        {"1000 x 1000 32-bit samples", Image().sized(1000, 1000).layout(32, 1, PHOTOMETRIC_MINISBLACK), 2, 2, 128, {1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        TagTest::Writer w(file("offer"), c.image);
        // The second argument allows LZW and the third asks for the writing form, which offers
        // properties no tag has set yet. The set is declared after the writer, so it is destroyed
        // while the handle is still open.
        PropertySet set(createTiffIterator(w.get(), true, true));
        TiffDataOrganization* o = first<TiffDataOrganization>(*set);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(int(o->getOrganization()), c.organization);
        int rows = 0;
        o->getRowsPerStrip(rows);
        EXPECT_EQ(rows, c.rows);
        int width = 0;
        int height = 0;
        o->getTileDimensions(width, height);
        // Where no tiles are offered, both dimensions have to come back as -1, the same answer a
        // reader gives for strips.
        EXPECT_EQ(width, c.tile != 0 ? c.tile : -1);
        EXPECT_EQ(height, c.tile != 0 ? c.tile : -1);
        for (int refused : c.refused)
            EXPECT_FALSE(o->setOrganization(static_cast<Organization::Organization>(refused))) << refused;
        // Offering sets no tag.
        std::uint32_t value = 0;
        // TIFFGetField answers 0 for a tag that isn't set. The tag list count in the last check
        // covers the private tags, which the two queries don't.
        EXPECT_EQ(TIFFGetField(w.get(), TIFFTAG_ROWSPERSTRIP, &value), 0);
        EXPECT_EQ(TIFFGetField(w.get(), TIFFTAG_TILEWIDTH, &value), 0);
        EXPECT_EQ(TIFFGetTagListCount(w.get()), 0);
    }
}

// Without tags to go by, a writing set still offers density, texts, no-data value and association,
// each with a neutral or default value. RGB gets a transparency property where gray gets a
// photometric one and a gray curve.
TEST_F(TiffPropertySet, WritersAreOfferedDefaults)
{
    TagTest::Writer rgb(file("rgb"), Image().sized(300, 300).layout(8, 3, PHOTOMETRIC_RGB));
    PropertySet set(createTiffIterator(rgb.get(), false, true));
    EXPECT_EQ(kinds(*set), join({{"density", "transparency", "compression", "organisation"}, kTexts,
                                 {"format", "nodata", "association"}}));
    EXPECT_EQ(TagTest::offered(*first<TiffCompression>(*set)), (std::vector<int>{0, 7, 6, 8}));
    for (set->start(); !set->endOfList(); set->step())
        if (auto* t = dynamic_cast<TiffText*>(set->openProperty())) {
            Vell::StringBuffer value;
            Vell::StringBuffer defaultValue;
            t->getValue(value);
            t->getDefaultValue(defaultValue);
            // A fresh text already holds its default, and that default is never empty, so writing
            // the set unchanged writes something for each text.
            EXPECT_EQ(text(value), text(defaultValue));
            EXPECT_FALSE(text(value).empty());
        }
    EXPECT_EQ(first<TiffVoidDataProperty>(*set)->dataType(), VoidData::kNoValue);
    EXPECT_EQ(first<TiffAssociation>(*set)->getType(), Vell::FormatCodecAssociation::kOtherAssociation);
    double x = 0.0;
    double y = 0.0;
    first<TiffDensity>(*set)->getValues(x, y);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 1.0);

    // A gray writer gets an empty curve and no page information even when the handle has a page.
    TagTest::Writer gray(file("gray"), Image());
    // Both tags are set before the set is created. The compression has to be picked up as the
    // selection; the page number must not bring page information into the list.
    TIFFSetField(gray.get(), TIFFTAG_PAGENUMBER, 1, 2);
    TIFFSetField(gray.get(), TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    PropertySet graySet(createTiffIterator(gray.get(), true, true));
    EXPECT_EQ(kinds(*graySet), join({{"density", "photometric", "compression", "organisation"}, kTexts,
                                     {"gray", "format", "nodata", "association"}}));
    EXPECT_EQ(first<TiffGrayResponseCurve>(*graySet)->responseLevels(), 0);
    EXPECT_EQ(selected(*graySet), C::kPackBits);
}

// Sends each offered property to the handle, writes pixels in the layout that results and reads
// the file back, once through GDAL and once through the property set.
TEST_F(TiffPropertySet, OfferedPropertiesWriteAReadableFile)
{
    std::string const path = file("written");
    {
        TagTest::Writer w(path, Image().sized(300, 300));
        PropertySet set(createTiffIterator(w.get(), true, true));
        // The choice has to be made before the loop, because the loop writes the compression tag
        // from the current selection.
        first<TiffCompression>(*set)->selectCompression(C::kDeflate);
        for (set->start(); !set->endOfList(); set->step()) {
            Vell::FormatCodecPropertyInterface* p = set->openProperty();
            // Sample format and no-data value are handled in branches of their own, each with its
            // own write call. For the no-data value false is expected, since a fresh one holds
            // kNoValue.
            if (auto* property = dynamic_cast<TiffProperty*>(p)) {
                bool const written = property->write(w.get());
                // Nothing is written for texts of no tag, curves without levels, other associations.
                bool const expected = !dynamic_cast<TiffGrayResponseCurve*>(p) && !dynamic_cast<TiffAssociation*>(p);
                EXPECT_EQ(written, expected) << text(p->getName());
            } else if (auto* format = dynamic_cast<TiffSampleFormatProperty*>(p)) {
                EXPECT_TRUE(format->write(w.get()));
            } else if (auto* noData = dynamic_cast<TiffVoidDataProperty*>(p)) {
                EXPECT_FALSE(noData->write(w.get()));
            }
        }
        // The image was described without tiles, so a tiled handle shows that the organisation
        // property set the tags. The loop below can only write tiles if it did.
        ASSERT_TRUE(TIFFIsTiled(w.get()));
        std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(w.get())), 0);
        // 300 x 300 pixels in tiles of 256 make 2 x 2 tiles, filled with 0, 40, 80 and 120.
        for (std::uint32_t t = 0; t < TIFFNumberOfTiles(w.get()); ++t) {
            std::fill(tile.begin(), tile.end(), std::uint8_t(t * 40));
            ASSERT_GE(TIFFWriteEncodedTile(w.get(), t, tile.data(), tmsize_t(tile.size())), 0);
        }
    }
    // The block above has ended, so the writer is closed and the directory is in the file. Opening
    // it any earlier would find an unfinished TIFF.
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    int blockWidth = 0;
    int blockHeight = 0;
    GDALGetBlockSize(GDALGetRasterBand(ds, 1), &blockWidth, &blockHeight);
    EXPECT_EQ(blockWidth, 256);
    EXPECT_EQ(blockHeight, 256);
    std::uint8_t corner = 0;
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 299, 299, 1, 1, &corner, 1, 1, GDT_Byte, 0, 0), CE_None);
    // Pixel (299, 299) lies in the second column and second row of tiles, which is tile 3, and 3 *
    // 40 = 120.
    EXPECT_EQ(corner, 120);
    EXPECT_STREQ(GDALGetMetadataItem(ds, "TIFFTAG_ARTIST", nullptr), "14163");
    GDALClose(ds);

    PropertySet read = TagTest::propertiesOf(path);
    // The gray curve, the no-data value and the association were offered but wrote nothing, so
    // they are missing when the file is read.
    EXPECT_EQ(kinds(*read), join({{"density", "photometric", "compression", "organisation"}, kTexts, {"format"}}));
    EXPECT_EQ(selected(*read), C::kDeflate);
}

TEST_F(TiffPropertySet, OfferingMidWayLosesNoRows)
{
    // The writing form reserves the write buffer only while nothing is written to the directory.
    std::string const path = file("midway");
    {
        TagTest::Writer w(path, Image().sized(64, 64));
        // All 64 rows form one strip, so libtiff still holds the first ten in its write buffer
        // when the set is created at row 10. Replacing the buffer at that moment would lose them.
        TIFFSetField(w.get(), TIFFTAG_ROWSPERSTRIP, 64);
        std::vector<std::uint8_t> row(64);
        for (std::uint32_t y = 0; y < 64; ++y) {
            if (y == 10) {
                PropertySet const offered(createTiffIterator(w.get(), false, true));
                ASSERT_NE(first<TiffDataOrganization>(*offered), nullptr);
            }
            // Row y is filled with y + 1, so that even row 0 differs from the zeros a lost row
            // would leave.
            std::fill(row.begin(), row.end(), std::uint8_t(y + 1));
            ASSERT_EQ(TIFFWriteScanline(w.get(), row.data(), y, 0), 1);
        }
    }
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    std::vector<std::uint8_t> pixels(64 * 64);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, 64, 64, pixels.data(), 64, 64, GDT_Byte, 0, 0),
              CE_None);
    GDALClose(ds);
    // The rows are uniform, so one column is enough: row 9 has to read 10 and row 10, written
    // after the offer, 11.
    for (int y = 0; y < 64; ++y)
        EXPECT_EQ(pixels[std::size_t(y) * 64 + 5], y + 1) << "row " << y;
}

TEST_F(TiffPropertySet, NoHandleGivesAnEmptySet)
{
    // A null handle still gives an iterator, so callers can walk the result without testing it; it
    // just has no properties.
    PropertySet set(createTiffIterator(nullptr, true, false));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->numProperties(), 0);
}

} // namespace
