// PNG chunk properties: values read against libpng's own reading, and what each class writes.
#include "ByteStream.h"
#include "PngTestSupport.h"
#include "TestSupport.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ImagePixel.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/PNG/PngProperties.h"
#include "VellFormats/PNG/PngPropertySetIterator.h"

#include <gdal.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;
using PngTest::Bytes;

using VellTest::text;

// Property names are numbers written as text, such as "11105" for a gamma, so the tests compare
// them as plain strings.
std::string nameOf(Property const& p) { return text(p.getName()); }

std::string valueOf(Vell::FormatCodecStringProperty const& p)
{
    Vell::StringBuffer value;
    p.getValue(value);
    return text(value);
}

// A dynamic_cast of a null pointer is null too, so a missing member and a member of another kind
// both give -1. A wrong layout then shows as a failed comparison instead of a crash.
int selectedOf(Vell::FormatCodecInclusivePropertySetInterface const& set, int member)
{
    auto const* e = dynamic_cast<Vell::FormatCodecExclusivePropertySetInterface const*>(set.getProperty(member));
    return e != nullptr ? e->getSelectedIndex() : -1;
}

// The result stays -1.0 when the member is missing or is not a double, a value that none of the
// expected widths and heights has.
double doubleOf(Vell::FormatCodecInclusivePropertySetInterface const& set, int member)
{
    double value = -1.0;
    if (auto const* d = dynamic_cast<Vell::FormatCodecDoubleProperty const*>(set.getProperty(member)))
        d->getValue(value);
    return value;
}

// Gives -1 when the member is missing or not an int. An offset of -1 could not be told from that
// failure, so the expected offsets are chosen positive.
int intOf(Vell::FormatCodecInclusivePropertySetInterface const& set, int member)
{
    auto const* i = dynamic_cast<Vell::FormatCodecIntProperty const*>(set.getProperty(member));
    return i != nullptr ? i->getValue() : -1;
}

// The fields of a bKGD or tRNS colour that the colour type uses.
void expectColor(int colorType, png_color_16 const& stored, png_color_16 const& expected)
{
    // Gray has to be tested first and palette before RGB: a palette type also carries the colour
    // bit (3 is 2 for colour plus 1 for palette), so it would otherwise be compared as red, green
    // and blue. The unused fields are left out because libpng fills some of them when it reads a
    // bKGD.
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        EXPECT_EQ(stored.gray, expected.gray);
    } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
        EXPECT_EQ(stored.index, expected.index);
    } else {
        EXPECT_EQ(stored.red, expected.red);
        EXPECT_EQ(stored.green, expected.green);
        EXPECT_EQ(stored.blue, expected.blue);
    }
}

// The last argument is made from type and depth, for example 208 for 8-bit RGB, so repeated calls
// for one format pass the same number while the formats used here pass different ones. Five pixels
// below 8 bits do not fill whole bytes: at 4 bits a row is 20 bits long.
PngTest::Image smallImage(int colorType, int depth)
{
    return PngTest::randomImage(5, 3, colorType, depth, static_cast<std::uint64_t>(colorType * 100 + depth));
}

// A frame over bytes, with the read file it needs.
struct Opened {
    // Declared before the frame because members are destroyed in reverse order: the frame goes
    // first, while the file it needs still exists.
    std::unique_ptr<Vell::ReadImageFileInterface> file;
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame;
};

// Every test writes its PNG to disk and opens it through the codec, then asks the frame for
// properties in one of three ways: the whole set in order, one by its PNG name, or one by its
// general identifier. The three can differ, as some properties are found by name but are not in
// the set.
class PngPropertiesTest : public VellTest::SessionTest {
protected:
    // Both members stay null if the codec does not open the file, so a caller has to check the
    // frame before using it. Calls with the default name write to the same path; a test therefore
    // queries one result before it opens the next.
    Opened open(Bytes const& bytes, std::string const& name = "image.png")
    {
        std::string const path = dir.file(name);
        PngTest::writeFile(path, bytes);
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        Opened opened;
        opened.file.reset(codec.openImage(&spec));
        if (opened.file != nullptr)
            opened.frame.reset(opened.file->getFrame(0));
        return opened;
    }

    // The read set's properties, copied out.
    static std::vector<std::unique_ptr<Property>> readSet(Vell::ReadImageFileFrameInterface& frame)
    {
        // The caller owns the iterator, which is deleted when this function returns. The
        // properties it hands out are cloned for that reason, and the vector owns the clones.
        // start() has to come before the first endOfList().
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame.newPropertySetIterator());
        std::vector<std::unique_ptr<Property>> properties;
        for (set->start(); !set->endOfList(); set->step())
            properties.emplace_back(set->openProperty()->clone());
        return properties;
    }

    // The codec turns the identifier into the property name that the frame is searched by. The
    // result is null both when nothing is found and when the found property is not a T, so checks
    // for absence use the base class Property, which leaves absence as the only reason for null.
    template <class T>
    std::unique_ptr<T> byName(Vell::ReadImageFileFrameInterface& frame, PngFormatCodec::PngIdentifier id)
    {
        Vell::StringBuffer name;
        codec.getPngPropertyName(id, name);
        std::unique_ptr<Property> found(frame.getProperty(name));
        // Ownership moves only when the cast succeeds. After a failed cast the property stays with
        // found, which deletes it, so an object of the wrong class does not leak.
        auto* typed = dynamic_cast<T*>(found.get());
        if (typed != nullptr)
            found.release();
        return std::unique_ptr<T>(typed);
    }

    // Works as byName does, null result and ownership included, but searches by the general
    // identifier. It suits density, colour, transparency and correlation; many PNG classes share
    // kCodecSpecific and have to be asked for by name.
    template <class T>
    static std::unique_ptr<T> byId(Vell::ReadImageFileFrameInterface& frame, Property::PropertyIdentifier id)
    {
        std::unique_ptr<Property> found(frame.getProperty(id));
        auto* typed = dynamic_cast<T*>(found.get());
        if (typed != nullptr)
            found.release();
        return std::unique_ptr<T>(typed);
    }

    PngFormatCodec const codec;
};

// The ten keywords in the file's order (tEXt and zTXt alternating), an unknown keyword and an
// iTXt entry.
std::vector<png_text> textEntries(std::vector<std::string>& keep)
{
    keep.clear();
    std::vector<png_text> entries;
    char const* const keys[] = {"Comment", "Title", "Copyright", "Author", "Description", "Creation Time",
                                "Software", "Disclaimer", "Warning", "Source", "Ambient", "Translated"};
    // The texts are all stored before the second loop takes their data() pointers. Growing the
    // vector moves the strings, and a short one such as "text of Title" keeps its characters
    // inside the string object, so an earlier pointer would dangle. The caller must keep the
    // vector alive and unchanged for as long as the entries are used.
    for (char const* key : keys)
        keep.push_back(std::string("text of ") + key);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        png_text entry{};
        // png_text wants a non-const key, but png_set_text copies it and does not write through
        // the pointer, so the cast from a literal does no harm.
        entry.key = const_cast<char*>(keys[i]);
        entry.text = keep[i].data();
        // Even indices give tEXt and odd ones zTXt: "Comment" at 0 is plain, "Title" at 1 is
        // compressed. The last entry, at 11, would be zTXt by this rule and is changed to iTXt
        // just below.
        entry.compression = i % 2 == 0 ? PNG_TEXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_zTXt;
        if (i + 1 == std::size(keys))
            entry.compression = PNG_ITXT_COMPRESSION_NONE;
        entries.push_back(entry);
    }
    return entries;
}

// gAMA, pHYs per metre, oFFs, sCAL in radians and texts: the values libpng reads, in the read
// set's order.
TEST_F(PngPropertiesTest, ChunkValuesAreThoseLibpngReads)
{
    std::vector<std::string> keep;
    std::vector<png_text> const texts = textEntries(keep);
    // The callback puts the chunks into the writer's info. Horizontal and vertical values differ
    // in each chunk, so that a swap of the two would be noticed.
    Bytes const bytes = PngTest::encode(smallImage(PNG_COLOR_TYPE_RGB, 8), [&](png_structp png, png_infop info) {
        png_set_gAMA(png, info, 0.5);
        png_set_pHYs(png, info, 3780, 2835, PNG_RESOLUTION_METER);
        png_set_oFFs(png, info, 12, 34, PNG_OFFSET_MICROMETER);
        png_set_sCAL(png, info, PNG_SCALE_RADIAN, 0.0015, 0.0025);
        png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    });
    // A second, independent reading of the same bytes by libpng alone. Comparing with it instead
    // of with the numbers set above also takes in the rounding that happens when values are stored
    // in the file.
    PngTest::Reader const oracle(bytes);
    Opened opened = open(bytes);
    ASSERT_NE(opened.frame, nullptr);
    auto const set = readSet(*opened.frame);

    std::vector<std::string> names;
    for (auto const& p : set)
        names.push_back(nameOf(*p));
    // Gamma, density, scale and page offset come first, then the texts in file order. The second
    // "11157", at the end, belongs to "Ambient": an unknown keyword is held as a Title.
    // "Translated" has no name here because an iTXt entry gives no property, so twelve entries
    // make eleven texts.
    std::vector<std::string> const expectedNames = {"11105", "11107", "11111", "11123", "11155", "11157", "11143",
                                                    "11139", "11141", "11145", "11147", "11149", "11151", "11153",
                                                    "11157"};
    EXPECT_EQ(names, expectedNames);

    double gamma = 0.0;
    png_get_gAMA(oracle.png, oracle.info, &gamma);
    // The comparison of names does not stop the test, so at() is used here and below: it throws if
    // the set is shorter than expected, where [] would read past the end.
    auto const* gammaProperty = dynamic_cast<PngGamma const*>(set.at(0).get());
    ASSERT_NE(gammaProperty, nullptr);
    double read = 0.0;
    gammaProperty->getValue(read);
    EXPECT_DOUBLE_EQ(read, gamma);

    png_uint_32 ppmX = 0;
    png_uint_32 ppmY = 0;
    int unit = -1;
    png_get_pHYs(oracle.png, oracle.info, &ppmX, &ppmY, &unit);
    auto const* density = dynamic_cast<PngDensity const*>(set.at(1).get());
    ASSERT_NE(density, nullptr);
    double x = 0.0;
    double y = 0.0;
    density->getValues(x, y);
    // Starts at a unit other than the expected one, so a getUnits() that left it untouched would
    // fail the check.
    Vell::FormatCodecDensity::Units units = Vell::FormatCodecDensity::kNoUnits;
    density->getUnits(units);
    // The chunk counts pixels per metre and the property per centimetre: 3780 / 100 is 37.8 and
    // 2835 / 100 is 28.35.
    EXPECT_DOUBLE_EQ(x, ppmX / 100.0);
    EXPECT_DOUBLE_EQ(y, ppmY / 100.0);
    EXPECT_EQ(units, Vell::FormatCodecDensity::kPerCentimeter);
    // A fixed number beside the ones derived from libpng, so that an error shared by both readings
    // would still be seen.
    EXPECT_DOUBLE_EQ(x, 37.8);

    int scaleUnit = 0;
    double width = 0.0;
    double height = 0.0;
    png_get_sCAL(oracle.png, oracle.info, &scaleUnit, &width, &height);
    auto const* scale = dynamic_cast<PngScale const*>(set.at(2).get());
    ASSERT_NE(scale, nullptr);
    // Member 2 is the unit, and its selected index has the same number as libpng's unit constant.
    // That is why the index can be compared with both the constant and the value read.
    EXPECT_EQ(selectedOf(*scale, 2), PNG_SCALE_RADIAN);
    EXPECT_EQ(selectedOf(*scale, 2), scaleUnit);
    EXPECT_DOUBLE_EQ(doubleOf(*scale, 0), width);
    EXPECT_DOUBLE_EQ(doubleOf(*scale, 1), height);

    png_int_32 offsetX = 0;
    png_int_32 offsetY = 0;
    int offsetUnit = 0;
    png_get_oFFs(oracle.png, oracle.info, &offsetX, &offsetY, &offsetUnit);
    auto const* offset = dynamic_cast<PngPageOffset const*>(set.at(3).get());
    ASSERT_NE(offset, nullptr);
    // Members 0 and 1 are the horizontal and vertical offsets and member 2 the unit, the same
    // layout as in the scale. The offsets stay in the unit of the file and are not converted.
    EXPECT_EQ(intOf(*offset, 0), offsetX);
    EXPECT_EQ(intOf(*offset, 1), offsetY);
    EXPECT_EQ(selectedOf(*offset, 2), offsetUnit);
    EXPECT_EQ(offsetUnit, PNG_OFFSET_MICROMETER);

    png_textp oracleTexts = nullptr;
    int count = 0;
    png_get_text(oracle.png, oracle.info, &oracleTexts, &count);
    // libpng counts the iTXt entry too, so its list is one longer than the texts in the set. The
    // loop below stops before it.
    ASSERT_EQ(count, 12);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(oracleTexts[i].key);
        // The texts start at position 4, behind gamma, density, scale and page offset, so entry i
        // of libpng's list is property 4 + i.
        auto const* t = dynamic_cast<PngText const*>(set.at(4 + static_cast<std::size_t>(i)).get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(valueOf(*t), oracleTexts[i].text);
        Vell::StringBuffer keyword;
        t->getKeyword(keyword);
        // Entry 10 is "Ambient". Its text is kept, but the property reports "Title" as its
        // keyword.
        EXPECT_EQ(text(keyword), i == 10 ? std::string("Title") : std::string(oracleTexts[i].key));
        // The maximum is one byte more than the text: "text of Title" has 13 bytes, so the
        // property reports 14.
        EXPECT_EQ(t->maximumStringBytes(), static_cast<int>(oracleTexts[i].text_length) + 1);
    }

    // By name, the first entry of the keyword, wherever it stands.
    auto const copyright = byName<PngText>(*opened.frame, PngFormatCodec::kPngCopyright);
    ASSERT_NE(copyright, nullptr);
    EXPECT_EQ(valueOf(*copyright), "text of Copyright");
    EXPECT_EQ(copyright->pngId(), PngFormatCodec::kPngCopyright);
    // Two properties carry the name "11157", the real Title and the later "Ambient". The search
    // must stop at the first in file order.
    auto const title = byName<PngText>(*opened.frame, PngFormatCodec::kPngTitle);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(valueOf(*title), "text of Title");
    auto const density2 = byId<PngDensity>(*opened.frame, Property::kDensity);
    ASSERT_NE(density2, nullptr);
    // Asking for the base class makes this a check that no property of any class has the
    // identifier.
    EXPECT_EQ(byId<Property>(*opened.frame, Property::kColor), nullptr);
    EXPECT_EQ(byId<Property>(*opened.frame, Property::kTransparency), nullptr) << "RGB without tRNS";
    EXPECT_EQ(byName<Property>(*opened.frame, PngFormatCodec::kPngSrgbIntent), nullptr);
}

// pHYs without a unit is a plain ratio; a zero value is no density at all.
TEST_F(PngPropertiesTest, DensityWithoutUnitIsTheRatio)
{
    struct Case {
        png_uint_32 x;
        png_uint_32 y;
        bool given;
    };
    // The second case has one valid value, which shows that a single zero is enough for the whole
    // density to be left out.
    for (Case const c : {Case{3, 2, true}, Case{0, 2, false}}) {
        Opened opened = open(PngTest::encode(smallImage(PNG_COLOR_TYPE_GRAY, 8), [&](png_structp png, png_infop info) {
            png_set_pHYs(png, info, c.x, c.y, PNG_RESOLUTION_UNKNOWN);
        }));
        auto const density = byId<PngDensity>(*opened.frame, Property::kDensity);
        ASSERT_EQ(density != nullptr, c.given);
        if (density == nullptr)
            continue;
        double x = 0.0;
        double y = 0.0;
        density->getValues(x, y);
        // Starts at a real unit, so the check for kNoUnits passes only if getUnits() writes to it.
        Vell::FormatCodecDensity::Units units = Vell::FormatCodecDensity::kPerInch;
        density->getUnits(units);
        // Without a unit the numbers pass through unchanged; the division by 100 applies to values
        // per metre only.
        EXPECT_EQ(x, 3.0);
        EXPECT_EQ(y, 2.0);
        EXPECT_EQ(units, Vell::FormatCodecDensity::kNoUnits);
        EXPECT_EQ(density->getCapabilty(), 3);
    }
}

// bKGD of every colour type in the terms of the delivered rows.
TEST_F(PngPropertiesTest, BackgroundIsReadAsTheRowsShowIt)
{
    struct Case {
        char const* what;
        int colorType;
        int depth;
        // Filled in the order of libpng's struct: index, red, green, blue, gray. A gray case
        // therefore has its value last and a palette case first.
        png_color_16 chunk;
        Attributes::PixelType type;
        std::vector<int> value;
    };
    // Low gray depths are stretched to 0..255: level 2 of 3 becomes 2 * 255 / 3 = 170, and level 9
    // of 15 becomes 9 * 17 = 153. One-bit gray is bitonal and keeps its 1. Sixteen-bit values keep
    // their high byte, so 0x1234 becomes 0x12. Images with an alpha channel report kPixel1 with
    // zero bytes, whatever the chunk holds.
    Case const cases[] = {
        {"1-bit gray", PNG_COLOR_TYPE_GRAY, 1, {0, 0, 0, 0, 1}, Attributes::kPixelBitonal, {1}},
        {"2-bit gray scaled", PNG_COLOR_TYPE_GRAY, 2, {0, 0, 0, 0, 2}, Attributes::kPixelGray, {170}},
        {"4-bit gray scaled", PNG_COLOR_TYPE_GRAY, 4, {0, 0, 0, 0, 9}, Attributes::kPixelGray, {153}},
        {"8-bit gray", PNG_COLOR_TYPE_GRAY, 8, {0, 0, 0, 0, 200}, Attributes::kPixelGray, {200}},
        {"16-bit gray by its high byte", PNG_COLOR_TYPE_GRAY, 16, {0, 0, 0, 0, 0x1234}, Attributes::kPixelGray, {0x12}},
        {"palette index", PNG_COLOR_TYPE_PALETTE, 4, {3, 0, 0, 0, 0}, Attributes::kPixelPaletteIndex, {3}},
        {"8-bit RGB", PNG_COLOR_TYPE_RGB, 8, {0, 10, 20, 30, 0}, Attributes::kPixelRgba, {10, 20, 30}},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, {0, 0x1234, 0x5678, 0x9ABC, 0}, Attributes::kPixelRgba, {0x12, 0x56, 0x9A}},
        {"gray with alpha sets none", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0, 0, 0, 0, 7}, Attributes::kPixel1, {0}},
        {"RGBA sets none", PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 1, 2, 3, 0}, Attributes::kPixel1, {0, 0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const bytes = PngTest::encode(smallImage(c.colorType, c.depth), [&](png_structp png, png_infop info) {
            png_set_bKGD(png, info, &c.chunk);
        });
        PngTest::Reader const oracle(bytes);
        png_color_16p stored = nullptr;
        ASSERT_NE(png_get_bKGD(oracle.png, oracle.info, &stored), 0u);
        // Makes sure first that the file really holds the colour that was set, so that a later
        // failure points at the codec and not at the test data.
        expectColor(c.colorType, *stored, c.chunk);
        Opened opened = open(bytes);
        auto const background = byId<PngBackground>(*opened.frame, Property::kColor);
        // A property is expected for the alpha types as well: the chunk is there, and only the
        // colour it yields is empty.
        ASSERT_NE(background, nullptr);
        Vell::ImagePixel const pixel = background->getColor();
        EXPECT_EQ(pixel.pixelType(), c.type);
        for (std::size_t i = 0; i < c.value.size(); ++i)
            EXPECT_EQ(pixel.data()[i], c.value[i]) << i;
        EXPECT_EQ(background->getType(), Vell::FormatCodecColorProperty::kBackgroundColor);
    }
}

// tRNS of every colour type in the terms of the delivered rows.
TEST_F(PngPropertiesTest, TransparencyIsReadAsTheRowsShowIt)
{
    struct Case {
        char const* what;
        int colorType;
        int depth;
        png_color_16 key;
        // An empty list means that the case marks a colour by its key; a filled one gives the
        // alphas of the first palette entries. The loop uses this to choose how the chunk is set.
        std::vector<png_byte> alphas;
        Vell::FormatCodecTransparency::Model model;
        int transparentEntry;  // gray: the level of alpha 0
        int count;
        std::vector<int> keyBytes;
    };
    using T = Vell::FormatCodecTransparency;
    // The transparent gray level is named as the rows deliver it: 0x1234 by its high byte 0x12,
    // 2-bit level 1 as 85, 4-bit level 15 as 255, and 1-bit level 1 still as 1. Fields that a
    // model does not use hold -1 or an empty list.
    Case const cases[] = {
        {"16-bit gray 0x1234 marks 0x12", PNG_COLOR_TYPE_GRAY, 16, {0, 0, 0, 0, 0x1234}, {}, T::kGrayAlphas, 0x12, 256, {}},
        {"8-bit gray", PNG_COLOR_TYPE_GRAY, 8, {0, 0, 0, 0, 200}, {}, T::kGrayAlphas, 200, 256, {}},
        {"2-bit gray scaled", PNG_COLOR_TYPE_GRAY, 2, {0, 0, 0, 0, 1}, {}, T::kGrayAlphas, 85, 256, {}},
        {"4-bit gray scaled", PNG_COLOR_TYPE_GRAY, 4, {0, 0, 0, 0, 15}, {}, T::kGrayAlphas, 255, 256, {}},
        {"1-bit gray", PNG_COLOR_TYPE_GRAY, 1, {0, 0, 0, 0, 1}, {}, T::kGrayAlphas, 1, 256, {}},
        {"palette with three alphas", PNG_COLOR_TYPE_PALETTE, 8, {}, {10, 20, 30}, T::kPaletteAlphas, -1, 3, {}},
        {"8-bit RGB key", PNG_COLOR_TYPE_RGB, 8, {0, 1, 2, 3, 0}, {}, T::kKeyColors, -1, 1, {1, 2, 3}},
        {"16-bit RGB key by its high bytes", PNG_COLOR_TYPE_RGB, 16, {0, 0x1234, 0x5678, 0x9ABC, 0}, {}, T::kKeyColors, -1, 1, {0x12, 0x56, 0x9A}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const bytes = PngTest::encode(smallImage(c.colorType, c.depth), [&](png_structp png, png_infop info) {
            if (c.alphas.empty())
                png_set_tRNS(png, info, nullptr, 1, &c.key);
            else
                png_set_tRNS(png, info, c.alphas.data(), static_cast<int>(c.alphas.size()), nullptr);
        });
        PngTest::Reader const oracle(bytes);
        png_bytep oracleAlphas = nullptr;
        int oracleCount = 0;
        png_color_16p oracleKey = nullptr;
        // Reading the chunk back gives the count and the alphas that the palette case is compared
        // with, and stops the test if the writer stored no tRNS.
        ASSERT_NE(png_get_tRNS(oracle.png, oracle.info, &oracleAlphas, &oracleCount, &oracleKey), 0u);
        Opened opened = open(bytes);
        auto const transparency = byId<PngTransparency>(*opened.frame, Property::kTransparency);
        ASSERT_NE(transparency, nullptr);
        EXPECT_EQ(transparency->getTransparencyModel(), c.model);
        // A property read from a file reports -1 here, while one built for writing reports 2, as
        // the template test checks.
        EXPECT_EQ(transparency->getUsage(), -1);
        if (c.model == T::kGrayAlphas) {
            unsigned char table[256] = {};
            ASSERT_TRUE(transparency->getGrayAlphas(table));
            // The whole table is checked, because a single gray key means exactly one level with
            // alpha 0 and 255 everywhere else. The table starts at zero, so entries that were
            // never filled in would fail.
            for (int level = 0; level < 256; ++level)
                EXPECT_EQ(table[level], level == c.transparentEntry ? 0 : 255) << level;
            EXPECT_EQ(transparency->numKeyColors(), c.count);
        } else if (c.model == T::kPaletteAlphas) {
            unsigned char table[256] = {};
            ASSERT_TRUE(transparency->getPaletteAlphas(table));
            // A tRNS chunk may be shorter than the palette, and entries beyond it are opaque. With
            // three alphas the table must read 10, 20, 30 and then 255 up to its end.
            for (int i = 0; i < 256; ++i)
                EXPECT_EQ(table[i], i < oracleCount ? oracleAlphas[i] : 255) << i;
            EXPECT_EQ(transparency->numKeyColors(), oracleCount);
        } else {
            unsigned char key[3] = {};
            ASSERT_TRUE(transparency->getKeyColors(key));
            EXPECT_EQ(transparency->numKeyColors(), 1);
            // Three components of 8 bits, for a 16-bit file too, since the key is reduced to the
            // high bytes just as the rows are.
            EXPECT_EQ(transparency->keyColorComponentBits(), 24);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(key[i], c.keyBytes[static_cast<std::size_t>(i)]) << i;
        }
    }

    // RGBA images carry their alpha; gray images without tRNS have no transparency.
    Opened rgba = open(PngTest::encode(smallImage(PNG_COLOR_TYPE_RGB_ALPHA, 8)));
    // No tRNS chunk is written here. The property comes from the colour type alone, so its model
    // is the alpha channel and not a table or a key.
    auto const alpha = byId<PngTransparency>(*rgba.frame, Property::kTransparency);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getTransparencyModel(), Vell::FormatCodecTransparency::kAlphaChannel);
    Opened gray = open(PngTest::encode(smallImage(PNG_COLOR_TYPE_GRAY, 8)));
    EXPECT_EQ(byId<Property>(*gray.frame, Property::kTransparency), nullptr);
}

// libpng reports gamma and sRGB present when only another colour chunk implies them; the read
// set holds only the chunks the file has.
TEST_F(PngPropertiesTest, GammaAndSrgbOnlyFromTheirOwnChunks)
{
    struct Case {
        char const* what;
        PngTest::Chunks chunks;
        // Serves twice: as a check that the chunk is in the file's bytes, and as the expectation
        // that the property exists. The same holds for srgb.
        bool gamma;
        bool srgb;
    };
    auto const srgbOnly = [](png_structp png, png_infop info) { png_set_sRGB(png, info, 2); };
    auto const srgbWithGamma = [](png_structp png, png_infop info) { png_set_sRGB_gAMA_and_cHRM(png, info, 2); };
    // The gamma 0.45455 (about 1 / 2.2) with the white point and primaries of sRGB, but without an
    // sRGB chunk. The file describes sRGB completely, yet no intent property may appear.
    auto const sRgbEndpoints = [](png_structp png, png_infop info) {
        png_set_gAMA(png, info, 0.45455);
        png_set_cHRM(png, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
    };
    // encode() gets a callback in this case too, so the case without colour chunks uses one that
    // does nothing.
    auto const none = [](png_structp, png_infop) {};
    Case const cases[] = {
        {"sRGB alone", srgbOnly, false, true},
        {"sRGB with gAMA and cHRM", srgbWithGamma, true, true},
        {"gAMA and the cHRM of sRGB", sRgbEndpoints, true, false},
        {"neither", none, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const bytes = PngTest::encode(smallImage(PNG_COLOR_TYPE_RGB, 8), c.chunks);
        // Looks at the raw bytes, because libpng's own answer about presence is just what cannot
        // be relied on here. If the writer added or dropped a chunk, the case would test something
        // else, so the test stops.
        ASSERT_EQ(PngTest::findChunk(bytes, "gAMA") != std::string::npos, c.gamma);
        ASSERT_EQ(PngTest::findChunk(bytes, "sRGB") != std::string::npos, c.srgb);
        Opened opened = open(bytes);
        auto const gamma = byName<PngGamma>(*opened.frame, PngFormatCodec::kPngGamma);
        auto const srgb = byName<PngSRGB>(*opened.frame, PngFormatCodec::kPngSrgbIntent);
        EXPECT_EQ(gamma != nullptr, c.gamma);
        EXPECT_EQ(srgb != nullptr, c.srgb);
        if (srgb != nullptr) {
            EXPECT_EQ(srgb->getSelectedIndex(), 2);
            EXPECT_EQ(srgb->intent(), 2);
        }
        // A gamma counts 1 and an sRGB intent 10, so one sum tells which of them are in the set
        // and how often: 11 is one of each, 2 would be a gamma listed twice.
        int inSet = 0;
        for (auto const& p : readSet(*opened.frame))
            inSet += dynamic_cast<PngGamma const*>(p.get()) != nullptr ? 1 : dynamic_cast<PngSRGB const*>(p.get()) != nullptr ? 10 : 0;
        EXPECT_EQ(inSet, (c.gamma ? 1 : 0) + (c.srgb ? 10 : 0));
    }
    // A gamma made from a reader without gAMA holds the default.
    Bytes const plain = PngTest::encode(smallImage(PNG_COLOR_TYPE_RGB, 8));
    PngTest::Reader const oracle(plain);
    double value = 0.0;
    // Built directly from libpng's structs, without the codec. Exact equality is right here, as
    // the default is not taken from a rounded value in the file.
    PngGamma(oracle.png, oracle.info).getValue(value);
    EXPECT_EQ(value, 0.45455);
}

// sBIT and the bit depth of gray images; interlacing and histogram presence.
TEST_F(PngPropertiesTest, SignificantBitsInterlacingAndHistogram)
{
    png_color_8 five{};
    five.gray = 5;
    Opened sbit = open(PngTest::encode(smallImage(PNG_COLOR_TYPE_GRAY, 8),
                                       [&](png_structp png, png_infop info) { png_set_sBIT(png, info, &five); }));
    // With an sBIT chunk the property can be found by name and holds the 5 of the chunk, not the
    // image's depth of 8.
    auto const bits = byName<PngGraySignificantBits>(*sbit.frame, PngFormatCodec::kPngGraySignificantBits);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->getValue(), 5);

    // Below 8 bits the depth is the significant bits, in the set; by name only with sBIT.
    PngTest::Image shallow = smallImage(PNG_COLOR_TYPE_GRAY, 4);
    shallow.interlaced = true;
    Opened fourBit = open(PngTest::encode(shallow));
    auto const set = readSet(*fourBit.frame);
    // Just the depth as significant bits and then the interlacing, in this order; no other chunk
    // in the file gives a property.
    ASSERT_EQ(set.size(), 2u);
    auto const* depthBits = dynamic_cast<PngGraySignificantBits const*>(set[0].get());
    ASSERT_NE(depthBits, nullptr);
    EXPECT_EQ(depthBits->getValue(), 4);
    bool interlaced = false;
    auto const* interlacing = dynamic_cast<PngInterlacing const*>(set[1].get());
    ASSERT_NE(interlacing, nullptr);
    interlacing->getValue(interlaced);
    EXPECT_TRUE(interlaced);
    // The set offers the depth of 4 as significant bits, but the search by name wants a real sBIT
    // chunk, which this file does not have. Code that looks in one place only can therefore get a
    // different answer.
    EXPECT_EQ(byName<Property>(*fourBit.frame, PngFormatCodec::kPngGraySignificantBits), nullptr);

    Opened eightBit = open(PngTest::encode(smallImage(PNG_COLOR_TYPE_GRAY, 8)));
    // At 8 bits the depth is no longer reported, and an image that is not interlaced gets no
    // interlacing property, so nothing is left.
    EXPECT_TRUE(readSet(*eightBit.frame).empty());

    // png_set_hIST reads one value for each palette entry, so the array must be at least as long
    // as the palette. A 4-bit palette has at most 16 entries.
    png_uint_16 histogram[16] = {1, 2, 3};
    Opened palette = open(PngTest::encode(smallImage(PNG_COLOR_TYPE_PALETTE, 4),
                                          [&](png_structp png, png_infop info) { png_set_hIST(png, info, histogram); }));
    auto const hist = byName<PngHistogram>(*palette.frame, PngFormatCodec::kPngHistogram);
    ASSERT_NE(hist, nullptr);
    // Only the presence of the chunk is reported: the property is found by name but holds no
    // entries, although the file has some. The read set leaves it out entirely.
    EXPECT_EQ(hist->numEntries(), 0);
    for (auto const& p : readSet(*palette.frame))
        EXPECT_EQ(dynamic_cast<PngHistogram const*>(p.get()), nullptr);
}

// A world file beside the image is read knowing the image's height: its lower-left corner is
// where GDAL puts it.
TEST_F(PngPropertiesTest, SideFileCorrelationKnowsTheImageSize)
{
    Bytes const bytes = PngTest::encode(PngTest::randomImage(40, 30, PNG_COLOR_TYPE_GRAY, 8, 3));
    // Lines of a world file: x size 2, two rotation terms of 0, y size -3, then 100 and 500 for
    // the centre of the upper-left pixel. It is written before the image is opened, so that it is
    // already there when the codec looks for it.
    PngTest::writeFile(dir.file("placed.pgw"), Bytes{'2', '\n', '0', '\n', '0', '\n', '-', '3', '\n', '1', '0', '0',
                                                     '\n', '5', '0', '0', '\n'});
    // The image needs the base name of the world file, since that is how a side file is matched to
    // its image; the default name would not find it.
    Opened opened = open(bytes, "placed.png");
    auto const correlation = byId<Vell::FormatCodecCorrelation>(*opened.frame, Property::kCorrelation);
    ASSERT_NE(correlation, nullptr);
    ASSERT_TRUE(correlation->isValid());

    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(dir.file("placed.png").c_str(), GA_ReadOnly);
    ASSERT_NE(dataset, nullptr);
    double gt[6] = {};
    ASSERT_EQ(GDALGetGeoTransform(dataset, gt), CE_None);
    GDALClose(dataset);
    Vell::Point3d corner;
    correlation->getInsertionPoint(corner);
    EXPECT_NEAR(corner.x, gt[0], 1e-9);
    // GDAL gives the outer corner of the first pixel, half a pixel from its centre: x = 100 - 1 =
    // 99 and y = 500 + 1.5 = 501.5. Thirty rows of -3 lead down to 501.5 - 90 = 411.5, which can
    // only be computed with the image height. The rotation terms are zero, so x does not change on
    // the way.
    EXPECT_NEAR(corner.y, gt[3] + 30 * gt[5], 1e-9);
    // The correlation must be in the read set as well, and once only.
    int inSet = 0;
    for (auto const& p : readSet(*opened.frame))
        inSet += dynamic_cast<Vell::FormatCodecCorrelation const*>(p.get()) != nullptr ? 1 : 0;
    EXPECT_EQ(inSet, 1);
}

// What each class writes into a plain libpng writer, read back by libpng.
class PngWriteTest : public VellTest::SessionTest {
protected:
    // Keeps what write() returned next to the finished file, so that a test can check that the
    // answer and the chunk agree.
    struct Written {
        bool answered = false;
        Bytes bytes;
    };

    // Takes any callable with libpng's write and info structs that returns a bool, so one helper
    // serves properties held by value and by pointer.
    template <class Write>
    static Written writeWith(PngTest::Image const& image, Write write)
    {
        PngTest::Writer writer;
        // The header must be set before write() is called, because properties adapt to its colour
        // type and depth. The image follows in finish(), after the property has had its chance to
        // change the info.
        writer.header(image);
        Written out;
        out.answered = write(writer.png, writer.info);
        out.bytes = writer.finish(image);
        return out;
    }
};

TEST_F(PngWriteTest, DensityAsPerMetreOrScaledRatio)
{
    struct Case {
        char const* what;
        double x;
        double y;
        Vell::FormatCodecDensity::Units units;
        bool written;
        png_uint_32 ppmX;
        png_uint_32 ppmY;
        int unit;
    };
    using D = Vell::FormatCodecDensity;
    // Per centimetre is multiplied by 100, so 37.8 becomes 3780. Per inch is divided by 0.0254: 72
    // gives 2834.6, rounded to 2835. A zero, a negative value or a NaN in one direction stops the
    // whole chunk, even if the other direction is valid.
    Case const cases[] = {
        {"37.8 per centimetre", 37.8, 37.8, D::kPerCentimeter, true, 3780, 3780, PNG_RESOLUTION_METER},
        {"72 per inch", 72.0, 72.0, D::kPerInch, true, 2835, 2835, PNG_RESOLUTION_METER},
        {"ratio 3 x 2", 3.0, 2.0, D::kNoUnits, true, 3000, 2000, PNG_RESOLUTION_UNKNOWN},
        {"ratio 1234.4 x 0.5", 1234.4, 0.5, D::kNoUnits, true, 1234, 5000, PNG_RESOLUTION_UNKNOWN},
        {"ratio with a zero", 0.0, 2.0, D::kNoUnits, false, 0, 0, 0},
        {"ratio below zero", 3.0, -2.0, D::kNoUnits, false, 0, 0, 0},
        {"not a number", std::nan(""), 2.0, D::kPerInch, false, 0, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PngDensity density;
        density.setValues(c.x, c.y);
        density.setUnits(c.units);
        Written const w = writeWith(smallImage(PNG_COLOR_TYPE_GRAY, 8),
                                    [&](png_structp png, png_infop info) { return density.write(png, info); });
        EXPECT_EQ(w.answered, c.written);
        PngTest::Reader const back(w.bytes);
        png_uint_32 x = 0;
        png_uint_32 y = 0;
        int unit = -1;
        // Getter and answer are held to the same expectation, so a property may neither claim a
        // chunk it did not write nor write one without saying so.
        ASSERT_EQ(png_get_pHYs(back.png, back.info, &x, &y, &unit) != 0, c.written);
        if (!c.written)
            continue;
        EXPECT_EQ(x, c.ppmX);
        EXPECT_EQ(y, c.ppmY);
        EXPECT_EQ(unit, c.unit);
    }
}

TEST_F(PngWriteTest, BackgroundAtTheDepthOfTheHeader)
{
    struct Case {
        char const* what;
        int colorType;
        int depth;
        Attributes::PixelType type;
        std::vector<unsigned char> value;
        bool written;
        png_color_16 expected;
    };
    // The reverse of the reading rules. For 16 bits the byte is repeated, 0x12 * 257 = 0x1212, and
    // for 2 bits it is brought back to its level, 170 * 3 / 255 = 2. A colour whose kind does not
    // fit the image, or one of kPixel1, writes nothing.
    Case const cases[] = {
        {"8-bit gray", PNG_COLOR_TYPE_GRAY, 8, Attributes::kPixelGray, {0x80}, true, {0, 0, 0, 0, 0x80}},
        {"16-bit gray spreads the byte", PNG_COLOR_TYPE_GRAY, 16, Attributes::kPixelGray, {0x12}, true, {0, 0, 0, 0, 0x1212}},
        {"2-bit gray to its level", PNG_COLOR_TYPE_GRAY, 2, Attributes::kPixelGray, {170}, true, {0, 0, 0, 0, 2}},
        {"1-bit bitonal", PNG_COLOR_TYPE_GRAY, 1, Attributes::kPixelBitonal, {1}, true, {0, 0, 0, 0, 1}},
        {"palette index", PNG_COLOR_TYPE_PALETTE, 8, Attributes::kPixelPaletteIndex, {5}, true, {5, 0, 0, 0, 0}},
        {"8-bit RGB", PNG_COLOR_TYPE_RGB, 8, Attributes::kPixelRgba, {10, 20, 30}, true, {0, 10, 20, 30, 0}},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, Attributes::kPixelRgba, {0x12, 0x34, 0x56}, true, {0, 0x1212, 0x3434, 0x5656, 0}},
        {"RGB colour on a gray image", PNG_COLOR_TYPE_GRAY, 8, Attributes::kPixelRgba, {1, 2, 3}, false, {}},
        {"gray level on a palette image", PNG_COLOR_TYPE_PALETTE, 8, Attributes::kPixelGray, {1}, false, {}},
        {"no colour", PNG_COLOR_TYPE_RGB, 8, Attributes::kPixel1, {}, false, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PngBackground background;
        Vell::ImagePixel pixel(c.type);
        // Sets just the bytes the case lists: one for a gray level, a bit or an index, three for
        // RGB, and none for kPixel1.
        for (std::size_t i = 0; i < c.value.size(); ++i)
            pixel.data()[i] = c.value[i];
        background.setColor(pixel, Vell::FormatCodecColorProperty::kBackgroundColor);
        PngTest::Image const image = PngTest::randomImage(4, 2, c.colorType, c.depth, 9);
        Written const w = writeWith(image, [&](png_structp png, png_infop info) { return background.write(png, info); });
        EXPECT_EQ(w.answered, c.written);
        PngTest::Reader const back(w.bytes);
        png_color_16p stored = nullptr;
        ASSERT_EQ(png_get_bKGD(back.png, back.info, &stored) != 0, c.written);
        if (!c.written)
            continue;
        expectColor(c.colorType, *stored, c.expected);
    }
}

TEST_F(PngWriteTest, TransparencyAtTheDepthOfTheHeader)
{
    unsigned char grayTable[256];
    std::fill(std::begin(grayTable), std::end(grayTable), 255);
    // Two levels are made transparent, although tRNS can hold only one for a gray image. The
    // expected chunks show that the lower one, 170, is taken and 200 is dropped.
    grayTable[170] = 0;
    grayTable[200] = 0;
    unsigned char opaque[256];
    std::fill(std::begin(opaque), std::end(opaque), 255);
    unsigned char paletteTable[256];
    std::fill(std::begin(paletteTable), std::end(paletteTable), 255);
    // Three different alphas occur in the first four entries (0, 100 and then 255), so a shifted
    // or cut table would be noticed.
    paletteTable[0] = 0;
    paletteTable[1] = 100;
    unsigned char const key[3] = {1, 2, 3};

    struct Case {
        char const* what;
        int colorType;
        int depth;
        std::function<void(PngTransparency&)> set;
        // The colour type handed to the constructor, kept apart from the image's own type so that
        // a case can pair palette alphas with an RGB image.
        int model;
        bool written;
        int count;
        png_color_16 expected;
    };
    // Keys follow the depth of the header: 170 is level 2 at 2 bits and 0xAAAA at 16 bits, and an
    // RGB key byte 1 becomes 0x101. For a palette the 256-entry table is cut to the number of
    // palette entries. Without a transparent level, a table or a key, and for an alpha channel, no
    // chunk is written.
    Case const cases[] = {
        {"8-bit gray: the first transparent level", PNG_COLOR_TYPE_GRAY, 8, [&](PngTransparency& t) { t.setGrayAlphas(grayTable); }, PNG_COLOR_TYPE_GRAY, true, 1, {0, 0, 0, 0, 170}},
        {"2-bit gray: its level", PNG_COLOR_TYPE_GRAY, 2, [&](PngTransparency& t) { t.setGrayAlphas(grayTable); }, PNG_COLOR_TYPE_GRAY, true, 1, {0, 0, 0, 0, 2}},
        {"16-bit gray: the byte spread", PNG_COLOR_TYPE_GRAY, 16, [&](PngTransparency& t) { t.setGrayAlphas(grayTable); }, PNG_COLOR_TYPE_GRAY, true, 1, {0, 0, 0, 0, 0xAAAA}},
        {"gray without a transparent level", PNG_COLOR_TYPE_GRAY, 8, [&](PngTransparency& t) { t.setGrayAlphas(opaque); }, PNG_COLOR_TYPE_GRAY, false, 0, {}},
        {"gray without a table", PNG_COLOR_TYPE_GRAY, 8, [](PngTransparency&) {}, PNG_COLOR_TYPE_GRAY, false, 0, {}},
        {"palette of 4: as many alphas", PNG_COLOR_TYPE_PALETTE, 2, [&](PngTransparency& t) { t.setPaletteAlphas(paletteTable); }, PNG_COLOR_TYPE_PALETTE, true, 4, {}},
        {"8-bit RGB key", PNG_COLOR_TYPE_RGB, 8, [&](PngTransparency& t) { t.setKeyColors(1, key); }, PNG_COLOR_TYPE_RGB, true, 1, {0, 1, 2, 3, 0}},
        {"16-bit RGB key", PNG_COLOR_TYPE_RGB, 16, [&](PngTransparency& t) { t.setKeyColors(1, key); }, PNG_COLOR_TYPE_RGB, true, 1, {0, 0x101, 0x202, 0x303, 0}},
        {"RGB without a key", PNG_COLOR_TYPE_RGB, 8, [](PngTransparency&) {}, PNG_COLOR_TYPE_RGB, false, 0, {}},
        {"palette alphas on an RGB image", PNG_COLOR_TYPE_RGB, 8, [&](PngTransparency& t) { t.setPaletteAlphas(paletteTable); }, PNG_COLOR_TYPE_PALETTE, false, 0, {}},
        {"alpha channel", PNG_COLOR_TYPE_RGB_ALPHA, 8, [](PngTransparency&) {}, PNG_COLOR_TYPE_RGB_ALPHA, false, 0, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PngTransparency transparency(c.model);
        // Fills in the table or key after construction; for the empty setters the property stays
        // as its constructor left it, which must not write a chunk.
        c.set(transparency);
        PngTest::Image const image = PngTest::randomImage(4, 2, c.colorType, c.depth, 11);
        Written const w = writeWith(image, [&](png_structp png, png_infop info) { return transparency.write(png, info); });
        EXPECT_EQ(w.answered, c.written);
        PngTest::Reader const back(w.bytes);
        png_bytep alphas = nullptr;
        int count = 0;
        png_color_16p stored = nullptr;
        ASSERT_EQ(png_get_tRNS(back.png, back.info, &alphas, &count, &stored) != 0, c.written);
        if (!c.written)
            continue;
        EXPECT_EQ(count, c.count);
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            EXPECT_EQ(alphas[0], 0);
            EXPECT_EQ(alphas[1], 100);
            EXPECT_EQ(alphas[3], 255);
            // A palette's chunk holds alphas and no key colour, so there is nothing for
            // expectColor to compare.
            continue;
        }
        expectColor(c.colorType, *stored, c.expected);
    }
}

// A palette's tRNS read from a file is written again as the same chunk, and a gray one too.
TEST_F(PngWriteTest, TransparencyReadIsWrittenAgainUnchanged)
{
    struct Case {
        char const* what;
        int colorType;
        int depth;
        std::vector<png_byte> alphas;
        png_color_16 key;
    };
    Case const cases[] = {
        {"palette with three alphas", PNG_COLOR_TYPE_PALETTE, 4, {7, 0, 99}, {}},
        {"4-bit gray", PNG_COLOR_TYPE_GRAY, 4, {}, {0, 0, 0, 0, 11}},
        {"8-bit RGB", PNG_COLOR_TYPE_RGB, 8, {}, {0, 9, 8, 7, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The same image is used for both files, so the header and palette that the property
        // adapts to are the same at reading and at writing.
        PngTest::Image const image = smallImage(c.colorType, c.depth);
        Bytes const original = PngTest::encode(image, [&](png_structp png, png_infop info) {
            if (c.alphas.empty())
                png_set_tRNS(png, info, nullptr, 1, &c.key);
            else
                png_set_tRNS(png, info, c.alphas.data(), static_cast<int>(c.alphas.size()), nullptr);
        });
        PngTest::Reader const first(original);
        // Read from libpng's structs and then written without any setter in between. The 4-bit
        // gray key 11 becomes level 187 in the table and must come back as 11. The palette's three
        // alphas must remain three and not grow to the size of the palette.
        PngTransparency const read(first.png, first.info);
        Written const w = writeWith(image, [&](png_structp png, png_infop info) { return read.write(png, info); });
        ASSERT_TRUE(w.answered);
        std::size_t const a = PngTest::findChunk(original, "tRNS");
        std::size_t const b = PngTest::findChunk(w.bytes, "tRNS");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        // The position found is the start of the chunk, whose first four bytes are the length, so
        // a + 3 is its lowest byte. The other three are zero for these short chunks. Twelve more
        // bytes cover the length field, the type and the checksum: three alphas give 15 bytes in
        // total.
        std::size_t const length = 12 + original[a + 3];
        // The compared range includes the length field, so a second chunk of another length
        // differs at once, even though the range is measured on the first.
        EXPECT_EQ(Bytes(original.begin() + static_cast<long>(a), original.begin() + static_cast<long>(a + length)),
                  Bytes(w.bytes.begin() + static_cast<long>(b), w.bytes.begin() + static_cast<long>(b + length)));
    }
}

TEST_F(PngWriteTest, CustomChunksAndSettings)
{
    png_color_8 significant{};
    // Each case brings a factory and its own check. The check gets libpng's reading for the values
    // and the raw bytes for questions that the reading cannot answer, such as which kind of chunk
    // was used.
    struct Case {
        char const* what;
        std::function<std::unique_ptr<PngCustomProperty>()> make;
        bool written;
        std::function<void(PngTest::Reader const&, Bytes const&)> check;
    };
    auto const gammaHalf = [] {
        auto g = std::make_unique<PngGamma>();
        g->setValue(0.5);
        return std::unique_ptr<PngCustomProperty>(std::move(g));
    };
    // Returns a factory that captures the unit by value. It runs later in the loop, when the
    // parameter of this outer lambda no longer exists, so a capture by reference would dangle.
    auto const scaleWith = [](int unit) {
        return [unit] {
            auto s = std::make_unique<PngScale>();
            // Members 0 and 1 are width and height and member 2 is the unit. The pointers belong
            // to the scale and are set in place, so they are not deleted here.
            dynamic_cast<Vell::FormatCodecDoubleProperty*>(s->getProperty(0))->setValue(2.5);
            dynamic_cast<Vell::FormatCodecDoubleProperty*>(s->getProperty(1))->setValue(3.5);
            dynamic_cast<Vell::FormatCodecExclusivePropertySetInterface*>(s->getProperty(2))->setSelectedIndex(unit);
            return std::unique_ptr<PngCustomProperty>(std::move(s));
        };
    };
    // A factory of the same kind as scaleWith, again with its value captured by copy.
    auto const bitsOf = [](int value) {
        return [value] {
            auto b = std::make_unique<PngGraySignificantBits>();
            b->setValue(value);
            return std::unique_ptr<PngCustomProperty>(std::move(b));
        };
    };
    Case const cases[] = {
        {"gamma", gammaHalf, true,
         [](PngTest::Reader const& r, Bytes const&) {
             double g = 0.0;
             ASSERT_NE(png_get_gAMA(r.png, r.info, &g), 0u);
             EXPECT_DOUBLE_EQ(g, 0.5);
         }},
        {"scale in radians", scaleWith(2), true,
         [](PngTest::Reader const& r, Bytes const&) {
             int unit = 0;
             double w = 0.0;
             double h = 0.0;
             ASSERT_NE(png_get_sCAL(r.png, r.info, &unit, &w, &h), 0u);
             EXPECT_EQ(unit, PNG_SCALE_RADIAN);
             EXPECT_DOUBLE_EQ(w, 2.5);
             EXPECT_DOUBLE_EQ(h, 3.5);
         }},
        {"scale without a unit", scaleWith(0), false,
         [](PngTest::Reader const& r, Bytes const&) { EXPECT_EQ(png_get_valid(r.png, r.info, PNG_INFO_sCAL), 0u); }},
        {"page offset in micrometres",
         [] {
             auto o = std::make_unique<PngPageOffset>();
             dynamic_cast<Vell::FormatCodecIntProperty*>(o->getProperty(0))->setValue(10);
             dynamic_cast<Vell::FormatCodecIntProperty*>(o->getProperty(1))->setValue(20);
             dynamic_cast<Vell::FormatCodecExclusivePropertySetInterface*>(o->getProperty(2))->setSelectedIndex(1);
             return std::unique_ptr<PngCustomProperty>(std::move(o));
         },
         true,
         [](PngTest::Reader const& r, Bytes const&) {
             png_int_32 x = 0;
             png_int_32 y = 0;
             int unit = 0;
             ASSERT_NE(png_get_oFFs(r.png, r.info, &x, &y, &unit), 0u);
             EXPECT_EQ(x, 10);
             EXPECT_EQ(y, 20);
             EXPECT_EQ(unit, PNG_OFFSET_MICROMETER);
         }},
        {"sRGB with its gAMA and cHRM",
         [] {
             auto s = std::make_unique<PngSRGB>();
             // The selected index is the rendering intent itself, so index 3 must be read back as
             // intent 3.
             s->setSelectedIndex(3);
             return std::unique_ptr<PngCustomProperty>(std::move(s));
         },
         true,
         [](PngTest::Reader const& r, Bytes const& bytes) {
             int intent = -1;
             ASSERT_NE(png_get_sRGB(r.png, r.info, &intent), 0u);
             EXPECT_EQ(intent, 3);
             // The sRGB property also writes matching gAMA and cHRM chunks. They are looked for in
             // the bytes, because libpng may report such values from the sRGB chunk alone.
             EXPECT_NE(PngTest::findChunk(bytes, "gAMA"), std::string::npos);
             EXPECT_NE(PngTest::findChunk(bytes, "cHRM"), std::string::npos);
         }},
        {"significant bits 5", bitsOf(5), true,
         [&](PngTest::Reader const& r, Bytes const&) {
             png_color_8p bits = &significant;
             ASSERT_NE(png_get_sBIT(r.png, r.info, &bits), 0u);
             EXPECT_EQ(bits->gray, 5);
         }},
        {"significant bits 4 write none", bitsOf(4), false,
         [](PngTest::Reader const& r, Bytes const&) { EXPECT_EQ(png_get_valid(r.png, r.info, PNG_INFO_sBIT), 0u); }},
        {"histogram without entries", [] { return std::unique_ptr<PngCustomProperty>(new PngHistogram()); }, false,
         [](PngTest::Reader const& r, Bytes const&) { EXPECT_EQ(png_get_valid(r.png, r.info, PNG_INFO_hIST), 0u); }},
        {"warning text as zTXt",
         [] {
             auto t = std::make_unique<PngText>(PngText::kWarning, Vell::AsciiStringBuffer(""), 4096);
             t->setValue(Vell::AsciiStringBuffer("mind the gap"));
             return std::unique_ptr<PngCustomProperty>(std::move(t));
         },
         true,
         [](PngTest::Reader const& r, Bytes const& bytes) {
             png_textp texts = nullptr;
             int count = 0;
             png_get_text(r.png, r.info, &texts, &count);
             ASSERT_EQ(count, 1);
             EXPECT_STREQ(texts[0].key, "Warning");
             EXPECT_STREQ(texts[0].text, "mind the gap");
             // libpng unpacks the text when reading, so only the bytes show that it was stored
             // compressed. Twelve characters are enough for zTXt; short texts are not written
             // plain.
             EXPECT_NE(PngTest::findChunk(bytes, "zTXt"), std::string::npos);
         }},
        {"a wide text is not written",
         [] {
             auto t = std::make_unique<PngText>(PngText::kTitle, Vell::AsciiStringBuffer(""), 4096);
             // The length of 8 is passed explicitly because the data has zero bytes inside; taken
             // as a C string it would end after the "a". The buffer is marked as wide, and that
             // makes write() refuse it.
             t->setValue(Vell::StringBuffer(8, reinterpret_cast<unsigned char const*>("a\0\0\0\0\0\0\0"), Vell::StringBuffer::kWide));
             return std::unique_ptr<PngCustomProperty>(std::move(t));
         },
         false,
         [](PngTest::Reader const& r, Bytes const&) {
             png_textp texts = nullptr;
             int count = 0;
             png_get_text(r.png, r.info, &texts, &count);
             EXPECT_EQ(count, 0);
         }},
        {"interlacing", [] {
             // This is a setting in the image header and not a chunk of its own, yet write()
             // answers true for it. It takes effect because the header has not gone into the file
             // before finish().
             auto i = std::make_unique<PngInterlacing>();
             i->setValue(true);
             return std::unique_ptr<PngCustomProperty>(std::move(i));
         },
         true,
         [](PngTest::Reader const& r, Bytes const&) {
             EXPECT_EQ(png_get_interlace_type(r.png, r.info), PNG_INTERLACE_ADAM7);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<PngCustomProperty> const property = c.make();
        Written const w = writeWith(smallImage(PNG_COLOR_TYPE_GRAY, 8),
                                    [&](png_structp png, png_infop info) { return property->write(png, info); });
        EXPECT_EQ(w.answered, c.written);
        PngTest::Reader const back(w.bytes);
        // An ASSERT inside a check returns from that lambda only, so the remaining cases still run
        // after a failure.
        c.check(back, w.bytes);
    }
}

// The zlib level shows in the first byte pair of the image data (FLEVEL: 0 fastest, 3 best).
TEST_F(PngWriteTest, CompressionLevelReachesZlib)
{
    struct Case {
        int asked;
        // The level in force after the request. A level that is not offered falls back to 6:
        // asking for 7 selects 6. FLEVEL shows that 7 did not slip through, since zlib would mark
        // it 3 and not 2.
        int selected;
        int flevel;
    };
    for (Case const c : {Case{1, 1, 0}, Case{9, 9, 3}, Case{6, 6, 2}, Case{7, 6, 2}}) {
        SCOPED_TRACE(c.asked);
        PngCompression const compression(c.asked);
        EXPECT_EQ(compression.getCompressionType(compression.getSelectedIndex()), c.selected);
        EXPECT_EQ(compression.getCompressionType(compression.getDefaultPropertyIndex()), 6);
        Written const w = writeWith(PngTest::randomImage(64, 64, PNG_COLOR_TYPE_GRAY, 8, 5),
                                    [&](png_structp png, png_infop info) { return compression.write(png, info); });
        // Compression changes how the writer works and adds no chunk, so a false answer is no
        // error here.
        EXPECT_FALSE(w.answered) << "no chunk";
        std::size_t const idat = PngTest::findChunk(w.bytes, "IDAT");
        ASSERT_NE(idat, std::string::npos);
        // The chunk starts with four length bytes and four type bytes, so the zlib header is at 8
        // and 9. FLEVEL is the top two bits of its second byte.
        EXPECT_EQ(w.bytes[idat + 9] >> 6, c.flevel);
    }
    PngCompression select(6);
    // Unlike the constructor, selectCompression() does not replace a level it does not offer: it
    // answers false and keeps the current selection.
    EXPECT_FALSE(select.selectCompression(7));
    EXPECT_EQ(select.getCompressionType(select.getSelectedIndex()), 6);
    EXPECT_TRUE(select.selectCompression(0));
    EXPECT_EQ(select.getCompressionType(select.getSelectedIndex()), 0);
    // getCompressionType() takes an index, not a level. An index outside the list gives the
    // default level 6.
    EXPECT_EQ(select.getCompressionType(42), 6);
}

// The write template offers every writable property for the header's colour type, in order.
TEST(PngTemplate, OffersEveryWritableProperty)
{
    struct Case {
        int colorType;
        Vell::FormatCodecTransparency::Model model;
        bool significantBits;
    };
    using T = Vell::FormatCodecTransparency;
    for (Case const c : {Case{PNG_COLOR_TYPE_GRAY, T::kGrayAlphas, true}, Case{PNG_COLOR_TYPE_PALETTE, T::kPaletteAlphas, false},
                         Case{PNG_COLOR_TYPE_RGB, T::kKeyColors, false}, Case{PNG_COLOR_TYPE_RGB_ALPHA, T::kAlphaChannel, false}}) {
        SCOPED_TRACE(c.colorType);
        PngTest::Writer writer;
        writer.header(PngTest::randomImage(2, 2, c.colorType, 8, 1));
        PngPropertySetIterator set;
        // Fills the set from the header set just above, which decides the transparency model and
        // whether significant bits are offered.
        PngLocal::createPngProperties(writer.png, writer.info, &set);
        std::vector<std::string> names;
        for (set.start(); !set.endOfList(); set.step())
            names.push_back(nameOf(*set.openProperty()));
        // Transparency comes first and compression second, then gamma, density, scale, page
        // offset, Title, the other keywords by rising number, background and sRGB. The histogram,
        // "11167", is not offered, in line with its writing nothing.
        std::vector<std::string> expected = {"11103", "11173", "11105", "11107", "11111", "11123", "11157",
                                             "11139", "11141", "11143", "11145", "11147", "11149", "11151",
                                             "11153", "11155", "11135", "11137"};
        // Significant bits are offered for gray alone and stand before the interlacing, which
        // closes the list for every colour type tested.
        if (c.significantBits)
            expected.push_back("11169");
        expected.push_back("11185");
        EXPECT_EQ(names, expected);
        // The loop above has run to the end of the list, so the set is started again to reach its
        // first property.
        set.start();
        auto const* transparency = dynamic_cast<PngTransparency const*>(set.openProperty());
        ASSERT_NE(transparency, nullptr);
        EXPECT_EQ(transparency->getTransparencyModel(), c.model);
        EXPECT_EQ(transparency->getUsage(), 2);
    }
}

// Identity of each class: identifier, data type, usage, context sensitivity, and a clone of the
// same class.
TEST(PngTemplate, ClassesCarryTheirIdentity)
{
    struct Case {
        std::shared_ptr<Property> property;
        Property::PropertyIdentifier id;
        int dataType;
        int usage;
        bool context;
        char const* name;
    };
    // Many classes share kCodecSpecific, so for those the name is what identifies them. A new
    // class needs a row here with a number of its own.
    Case const cases[] = {
        {std::make_shared<PngTransparency>(PNG_COLOR_TYPE_GRAY), Property::kTransparency, Property::kDataStructured, 2, true, "11103"},
        {std::make_shared<PngDensity>(), Property::kDensity, Property::kDataStructured, 2, false, "11107"},
        {std::make_shared<PngBackground>(), Property::kColor, Property::kDataStructured, 2, true, "11135"},
        {std::make_shared<PngGamma>(), Property::kCodecSpecific, Property::kDataDouble, 2, true, "11105"},
        {std::make_shared<PngScale>(), Property::kCodecSpecific, Property::kDataInclusiveSet, 2, false, "11111"},
        {std::make_shared<PngPageOffset>(), Property::kCodecSpecific, Property::kDataInclusiveSet, 2, false, "11123"},
        {std::make_shared<PngSRGB>(), Property::kCodecSpecific, Property::kDataExclusiveSet, 2, true, "11137"},
        {std::make_shared<PngHistogram>(), Property::kCodecSpecific, Property::kDataVoid, 2, true, "11167"},
        {std::make_shared<PngGraySignificantBits>(), Property::kCodecSpecific, Property::kDataInt, 2, true, "11169"},
        {std::make_shared<PngText>(PngText::kSource, Vell::AsciiStringBuffer(""), 4096), Property::kCodecSpecific, Property::kDataString, 2, false, "11153"},
        {std::make_shared<PngCompression>(6), Property::kCompression, Property::kDataExclusiveSet, 3, false, "11173"},
        {std::make_shared<PngInterlacing>(), Property::kCodecSpecific, Property::kDataBoolean, 2, true, "11185"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.property->getIdentifier(), c.id);
        EXPECT_EQ(c.property->getDataType(), c.dataType);
        EXPECT_EQ(c.property->getUsage(), c.usage);
        EXPECT_EQ(c.property->isContextSensitive(), c.context);
        EXPECT_FALSE(c.property->isRequired());
        EXPECT_EQ(nameOf(*c.property), c.name);
        std::unique_ptr<Property> const copy(c.property->clone());
        // Both pointers are dereferenced so that typeid gives the class of the object and not of
        // the pointer. A class that inherited its parent's clone() without overriding it would be
        // caught here.
        EXPECT_EQ(typeid(*copy), typeid(*c.property));
    }

    // Keywords, their identifiers and names.
    for (int k = PngText::kTitle; k <= PngText::kComment; ++k) {
        auto const keyword = static_cast<PngText::Keyword>(k);
        PngText const t(keyword, Vell::AsciiStringBuffer(""), 10);
        Vell::StringBuffer keywordText;
        t.getKeyword(keywordText);
        EXPECT_EQ(text(keywordText), PngText::getString(keyword));
        EXPECT_EQ(PngText::keywordOf(t.pngId()), keyword);
        // Title stands apart with 11157; the others rise in steps of two from 11139, so the last,
        // Comment with k = 9, gets 11139 + 16 = 11155. The keywords have to keep this order for
        // the formula to hold.
        EXPECT_EQ(nameOf(t), std::to_string(k == 0 ? 11157 : 11139 + 2 * (k - 1)));
    }
    // Ten is one past the last keyword. The result is null and not an empty string, so callers
    // with an unchecked value must test for it.
    EXPECT_EQ(PngText::getString(static_cast<PngText::Keyword>(10)), nullptr);
    EXPECT_STREQ(PngText::getString(PngText::kCreationTime), "Creation Time");

    // Composite members and entries.
    PngScale const scale;
    EXPECT_EQ(nameOf(*scale.getProperty(0)), "11113");
    EXPECT_EQ(nameOf(*scale.getProperty(1)), "11115");
    auto const* unit = dynamic_cast<PngEnumProperty const*>(scale.getProperty(2));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(nameOf(*unit), "11121");
    // The entries' numbers do not follow their order in the set: entry 0, no unit, has a higher
    // number than entry 2, radians. An index must not be derived from a name.
    EXPECT_EQ(nameOf(*unit->getProperty(0)), "11171");
    EXPECT_EQ(nameOf(*unit->getProperty(2)), "11119");
    PngPageOffset const offset;
    // The unit is reached here through the inclusive set interface, while selectedOf() uses the
    // exclusive one; the member has to answer to both.
    EXPECT_EQ(nameOf(*dynamic_cast<Vell::FormatCodecInclusivePropertySetInterface const*>(offset.getProperty(2))->getProperty(1)),
              "11133");
    PngSRGB const srgb;
    EXPECT_EQ(nameOf(*srgb.getProperty(3)), "11165");
    PngCompression const compression(0);
    EXPECT_EQ(nameOf(*compression.getProperty(4)), "11183");
    // A compression type can be built and named for level 7, although selectCompression() turns
    // that level down.
    EXPECT_EQ(nameOf(PngCompressionType(7)), "11181");
}

} // namespace
