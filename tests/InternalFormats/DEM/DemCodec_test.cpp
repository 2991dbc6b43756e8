// The DEM codec object, its file tests, its property classes and the sets and georeference it
// builds from a header.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DemCorrelation.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/DEM/DemLocal.h"
#include "InternalFormats/DEM/DemProperties.h"
#include "InternalFormats/DEM/DemPropertySetIterator.h"
#include "InternalFormats/DEM/DemReadFileFrame.h"
#include "Vell/DataModel.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/WriteImageFileInterface.h"
#include "tests/InternalFormats/DEM/DEMTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace {

using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;
using VellTest::patched;
using DemTest::readBytes;
using DemTest::writeBytes;

Vell::StringBuffer narrow(char const* text) { return Vell::AsciiStringBuffer(text); }

Vell::StringBuffer wide(wchar_t const* text)
{
    // The size is counted in bytes and includes the terminator: L"abc" gives (3 + 1) * 4 = 16
    // bytes where wchar_t has four bytes.
    return Vell::StringBuffer(static_cast<int>((std::wcslen(text) + 1) * sizeof(wchar_t)),
                              reinterpret_cast<unsigned char const*>(text), Vell::StringBuffer::kWide);
}

TEST(DemFormatCodec, DescribesItself)
{
    DemFormatCodec const codec;
    unsigned int major = 0, minor = 0, build = 0;
    codec.getLibVersionInfo(major, minor, build);
    EXPECT_EQ(std::vector<unsigned int>({major, minor, build}), std::vector<unsigned int>({1, 0, 103}));
    codec.getApiVersionInfo(major, minor);
    EXPECT_EQ(std::vector<unsigned int>({major, minor}), std::vector<unsigned int>({6, 0}));
    EXPECT_EQ(demApiVersion()->majorVersion(), 6);
    EXPECT_EQ(demApiVersion()->minorVersion(), 0);
    EXPECT_EQ(codec.codecCapability(), 0x11);
    EXPECT_EQ(codec.getFormatDecodabilityType(), 0);
    EXPECT_EQ(codec.getFormatOrganization(), 0);
    EXPECT_EQ(codec.getFormatFrameType(), 0);
    EXPECT_EQ(codec.getNumExtensions(), 1);
    std::vector<bool> features;
    // The range runs one past the features on either side, so entry k of the vector answers for
    // feature k - 1. The expected list thus says yes to features 0, 2, 3 and 5, and no to -1 and
    // 7.
    for (int feature = -1; feature <= 7; ++feature)
        features.push_back(codec.isFormatFeature(static_cast<Vell::ImageFormatCodec::FormatFeature>(feature)));
    EXPECT_EQ(features, std::vector<bool>({false, true, false, true, true, false, true, false, false}));
    // The internal codecs' texts are all empty.
    Vell::StringBuffer text = narrow("untouched");
    EXPECT_TRUE(codec.getFormatName(text));
    EXPECT_EQ(VellTest::text(text), "");
    // The codec reports a single extension, yet an index of 7 still yields a text, which holds
    // just its terminator.
    codec.getExtensionText(7, text);
    EXPECT_EQ(text.numDataBytes(), 1);
    // The caller owns the writer that writeImage returns. A writer that has been given nothing to
    // write hands out no frame writer, as the last line checks.
    std::unique_ptr<Vell::WriteImageFileInterface> writer(codec.writeImage());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->formatCodec(), &codec);
    EXPECT_EQ(writer->newWriteImageFileFrameInterface(), nullptr);
}

TEST(DemFormatCodec, EncodesOneFloatElevationPerPixel)
{
    DemFormatCodec const codec;
    struct Case {
        char const* name;
        Attributes::DataModelType model;
        Attributes::DataType type;
        Attributes::BitsPerPixel bits;
        Vell::Size size;
        // The refused cases each depart from an encodable image in one respect, so a failure
        // points at the rule that changed. The width limit lies one below the largest 32-bit int:
        // 2147483646 passes and 2147483647 does not.
        bool encodable;
    } const cases[] = {
        {"1 x 1 float", Attributes::kPlainDataModel, Attributes::kDataTypeFloat, Attributes::kBits32, {1, 1}, true},
        {"widest", Attributes::kPlainDataModel, Attributes::kDataTypeFloat, Attributes::kBits32, {2147483646, 1}, true},
        {"too wide", Attributes::kPlainDataModel, Attributes::kDataTypeFloat, Attributes::kBits32, {2147483647, 1},
         false},
        {"no rows", Attributes::kPlainDataModel, Attributes::kDataTypeFloat, Attributes::kBits32, {5, 0}, false},
        {"declared RGB", Attributes::kRgbModel, Attributes::kDataTypeFloat, Attributes::kBits32, {1, 1}, false},
        {"8 bits", Attributes::kPlainDataModel, Attributes::kDataTypeFloat, Attributes::kBits8, {1, 1}, false},
        {"signed integers", Attributes::kPlainDataModel, Attributes::kDataTypeSigned, Attributes::kBits32, {1, 1},
         false},
    };
    for (auto const& c : cases) {
        Vell::DataModel const model(c.model, c.type, c.bits);
        EXPECT_EQ(codec.isEncodableImage(model, c.size), c.encodable) << c.name;
    }
}

TEST(DemFormatCodec, NamesPropertiesOneToThirtyOne)
{
    DemFormatCodec const codec;
    for (int id = -1; id <= 40; ++id) {
        // The starting text tells two results apart: a known id replaces it with an empty name,
        // while a refused id must leave it as it was.
        Vell::StringBuffer name = narrow("untouched");
        bool const named = id >= 1 && id <= 31;
        EXPECT_EQ(codec.getDemPropertyName(id, name), named) << id;
        EXPECT_EQ(VellTest::text(name), named ? "" : "untouched") << id;
    }
    struct Case {
        char const* name;
        Property::PropertyIdentifier id;
        Vell::StringBuffer const* text;
        bool supported;
    } const emptyName{"", Property::kCodecSpecific, nullptr, false};
    Vell::StringBuffer const empty = narrow("");
    Vell::StringBuffer const x = narrow("x");
    // The property names are empty narrow texts. An empty wide name differs from them by its
    // character type, so it finds nothing although it has no characters either.
    Vell::StringBuffer const emptyWide = wide(L"");
    Case const cases[] = {
        {"association", Property::kAssociation, nullptr, true},
        {"transparency", Property::kTransparency, nullptr, true},
        {"correlation", Property::kCorrelation, nullptr, false},
        {"by an empty name", Property::kCodecSpecific, &empty, true},
        {"by the name x", Property::kCodecSpecific, &x, false},
        {"by an empty wide name", Property::kCodecSpecific, &emptyWide, false},
        emptyName,
    };
    // The query takes a pointer to a non-const buffer, hence the cast. The last case passes no
    // buffer at all, and a codec-specific lookup without a name is refused.
    for (auto const& c : cases)
        EXPECT_EQ(codec.isSupportedProperty(c.id, const_cast<Vell::StringBuffer*>(c.text)), c.supported) << c.name;
}

TEST(DemLocal, ComparesNamesOfLikeCharacterTypes)
{
    // Three bytes with no zero after them. The comparison must stop at the buffer's size and still
    // find it equal to the four-byte "abc".
    Vell::StringBuffer const unterminated(3, reinterpret_cast<unsigned char const*>("abc"), Vell::StringBuffer::kSingleByte);
    Vell::StringBuffer const multibyte(4, reinterpret_cast<unsigned char const*>("abc"), Vell::StringBuffer::kMultiByte);
    // This buffer is compared with itself and still expected to differ, so equal bytes are not
    // enough: the character type has to be one the comparison handles.
    Vell::StringBuffer const ansi(4, reinterpret_cast<unsigned char const*>("abc"), Vell::StringBuffer::kAnsi);
    struct Case {
        char const* name;
        Vell::StringBuffer a;
        Vell::StringBuffer b;
        bool same;
    } const cases[] = {
        {"equal single-byte texts", narrow("abc"), narrow("abc"), true},
        {"different single-byte texts", narrow("abc"), narrow("abd"), false},
        {"a text without its terminator", unterminated, narrow("abc"), true},
        {"single-byte against multibyte", narrow("abc"), multibyte, true},
        {"equal wide texts", wide(L"abc"), wide(L"abc"), true},
        {"different wide texts", wide(L"abc"), wide(L"ab"), false},
        {"narrow against wide", narrow("abc"), wide(L"abc"), false},
        {"ansi texts", ansi, ansi, false},
        {"two empty buffers", Vell::StringBuffer(), Vell::StringBuffer(), true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(DemLocal::isSameString(c.a, c.b), c.same) << c.name;
}

TEST(DemFormatCodec, DecodesFilesWhoseFirstRecordParses)
{
    DemFormatCodec const codec;
    VellTest::TempDir dir;
    writeBytes(dir.file("x.dem"), "This is a text file, named like a DEM.\n");
    // A blocking open of a pipe for reading waits for a writer, and none exists here, so a codec
    // that opened it that way would hang the test. The assertion keeps a failed mkfifo from
    // turning this into a second missing-file case.
    ASSERT_EQ(mkfifo(dir.file("pipe.dem").c_str(), 0600), 0);
    mkdir(dir.file("folder.dem").c_str(), 0700);
    struct Case {
        char const* name;
        Vell::FileSpecifier file;
        // In this table 0 stands for a file that can be decoded and 2 for one that cannot.
        int answer;
    } const cases[] = {
        {"a DEM", VellTest::pathSpec(VellTest::dataFile("dem/accuracy.dem")), 0},
        {"a text file named x.dem", VellTest::pathSpec(dir.file("x.dem")), 2},
        {"a missing file", VellTest::pathSpec(dir.file("missing.dem")), 2},
        {"a pipe", VellTest::pathSpec(dir.file("pipe.dem")), 2},
        {"a directory", VellTest::pathSpec(dir.file("folder.dem")), 2},
        {"an empty path", VellTest::pathSpec(""), 2},
        {"a file reference", Vell::FileSpecifier(narrow(VellTest::dataFile("dem/accuracy.dem").c_str()),
                                                 Vell::FileSpecifier::kFileReference), 2},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(codec.isDecodableFile(c.file, nullptr), c.answer) << c.name;
        // Opening yields an object even for a refused file, so callers learn of the refusal from
        // getFrame returning null, not from openImage.
        std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&c.file));
        ASSERT_NE(open, nullptr) << c.name;
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(0));
        EXPECT_EQ(frame != nullptr, c.answer == 0) << c.name;
        EXPECT_EQ(open->numFilesInClosureSet(), 1);
        // The closure set has one member, and the index 3 lies beyond it; the answer is still the
        // file itself.
        EXPECT_TRUE(open->getClosureSetMember(3) == c.file) << c.name;
    }
    // Only a file that opened has frames; a text file opens, but gives none.
    Vell::FileSpecifier const reference(narrow("x"), Vell::FileSpecifier::kFileReference);
    std::unique_ptr<Vell::ReadImageFileInterface> notPath(codec.openImage(&reference));
    EXPECT_EQ(notPath->numFrames(), 0);
    Vell::FileSpecifier const text = VellTest::pathSpec(dir.file("x.dem"));
    std::unique_ptr<Vell::ReadImageFileInterface> textFile(codec.openImage(&text));
    // The frame count does not show that a file is a DEM: this text file reports two frames, yet
    // getFrame(0) gave null for it above.
    EXPECT_EQ(textFile->numFrames(), 2);
}

TEST(DemFormatCodec, ClonesAnOpenFileAsASecondReader)
{
    DemFormatCodec const codec;
    Vell::FileSpecifier const file = VellTest::pathSpec(VellTest::dataFile("dem/three_profiles.dem"));
    std::unique_ptr<Vell::ReadImageFileInterface> first(codec.openImage(&file));
    std::unique_ptr<Vell::ReadImageFileInterface> second(codec.cloneOpenImage(first.get()));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.get(), first.get());
    EXPECT_TRUE(*second->fileName() == file);
    EXPECT_EQ(second->formatCodec(), &codec);
    // The first reader is destroyed before the second is used, so the clone must not depend on
    // anything the first one owns.
    first.reset();
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(second->getFrame(1));
    EXPECT_NE(frame, nullptr);
    EXPECT_EQ(codec.cloneOpenImage(nullptr), nullptr);
}

TEST(DemFormatCodec, NamesOnlyFilesItCouldCreate)
{
    DemFormatCodec const codec;
    VellTest::TempDir dir;
    std::string const fresh = dir.file("new.dem");
    EXPECT_TRUE(codec.isValidFileName(VellTest::pathSpec(fresh)));
    // Checking the name may involve creating the file, so its absence afterwards is part of the
    // contract. It also keeps the path fresh for the last check of this test.
    EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "the probe leaves no file";
    writeBytes(dir.file("old.dem"), "kept");
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(dir.file("old.dem"))));
    EXPECT_EQ(readBytes(dir.file("old.dem")), "kept");
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(dir.file("no/such/dir.dem"))));
    // The path itself was accepted above and still does not exist, so the refusal comes from the
    // specifier's type alone.
    EXPECT_FALSE(codec.isValidFileName(Vell::FileSpecifier(narrow(fresh.c_str()), Vell::FileSpecifier::kNone)));
}

// What a property is, whatever value it holds.
struct Shape {
    int demId;
    int identifier;
    int dataType;
    bool required;
    int usage;
    int level;

    bool operator==(Shape const& o) const
    {
        return demId == o.demId && identifier == o.identifier && dataType == o.dataType && required == o.required &&
               usage == o.usage && level == o.level;
    }
};

// Declared beside Shape so that GoogleTest finds it by argument-dependent lookup and prints the
// six fields of a mismatch instead of raw bytes.
std::ostream& operator<<(std::ostream& out, Shape const& s)
{
    return out << "{" << s.demId << ", " << s.identifier << ", " << s.dataType << ", " << s.required << ", " << s.usage
               << ", " << s.level << "}";
}

Shape shapeOf(Property const& property)
{
    // The DEM id belongs to a separate interface, reached by a cast at run time. The value -1
    // marks a property that does not implement it.
    auto const* dem = dynamic_cast<DemProperty const*>(&property);
    return {dem != nullptr ? dem->getDemPropertyId() : -1, property.getIdentifier(), property.getDataType(),
            property.isRequired(), property.getUsage(), property.getLevel()};
}

TEST(DemProperties, EachClassCarriesItsContractShapeThroughClones)
{
    Vell::StringBuffer const title = narrow("a title");
    using D = DemProperty;
    // The order matters: the expected shapes below and the later casts from properties[0], [1],
    // [9] and [10] go by position.
    std::vector<std::unique_ptr<Property>> properties;
    properties.emplace_back(new DemStringProperty(title, 19200, 19201, D::kDemTitle, true));
    properties.emplace_back(new DemIntProperty(7, 19214, 19215, D::kDemLevel, false));
    properties.emplace_back(new DemDoubleProperty(2.5, 19232, 19233, D::kDemMinimumElevation, true));
    properties.emplace_back(new DemBooleanProperty(true, 19238, 19239, D::kDemAccuracyRecord, false));
    properties.emplace_back(new DemDateProperty(1987, 19300, 19301, D::kDemSourceDate, false));
    properties.emplace_back(new DemPointProperty(1.0, 2.0, 19240, 19241, D::kDemXYResolution, true));
    properties.emplace_back(new DemLatLonProperty(34, 0, 0.0, -117, 30, 0.0, 19206, 19207, D::kDemSECornerLatLon, false));
    properties.emplace_back(new DemExclusivePropertySet(19216, 19217, D::kDemGroundReferenceSystem, true));
    properties.emplace_back(new DemVoidProperty(19121, 19120, D::kDemChoice, true));
    // The two transparency classes share the shape {33, 6, 9, true, -1, 1}, so only the typeid
    // check in the loop can tell a clone of one from a clone of the other.
    properties.emplace_back(new DemTransparency());
    properties.emplace_back(new DemVizTransparency(Vell::FormatCodecTransparency::kGrayAlphas));
    properties.emplace_back(new DemSampleFormat(DemSampleFormat::kFloatingPoint));
    properties.emplace_back(new DemAssociation(DemAssociation::kReducedResolution, 0));
    properties.emplace_back(new DemVoidData());
    properties.emplace_back(new DemCorrelation());
    Shape const expected[] = {
        {1, 0, 5, true, 2, 1},   {8, 0, 3, false, 2, 1},  {17, 0, 4, true, 2, 1},  {20, 0, 2, false, 2, 1},
        {24, 0, 8, false, 2, 1}, {21, 13, 9, true, 2, 1}, {4, 12, 9, false, 2, 1}, {9, 0, 7, true, 2, 1},
        {32, 0, 1, true, 1, 1},  {33, 6, 9, true, -1, 1}, {33, 6, 9, true, -1, 1}, {35, 14, 9, false, 1, 1},
        {36, 5, 9, false, 1, 1}, {37, 15, 0, true, 2, 1}, {34, 7, 9, true, 2, 1},
    };
    // Both lists have 15 entries. An assertion is used because a longer property list would make
    // the loop read past the end of the array.
    ASSERT_EQ(properties.size(), std::size(expected));
    for (std::size_t k = 0; k < properties.size(); ++k) {
        EXPECT_EQ(shapeOf(*properties[k]), expected[k]) << k;
        std::unique_ptr<Property> copy(properties[k]->clone());
        // Applied to the dereferenced pointers, typeid gives the dynamic types, so a clone that
        // falls back to a base class is caught even if its shape matches.
        EXPECT_EQ(typeid(*copy), typeid(*properties[k])) << k;
        EXPECT_EQ(shapeOf(*copy), expected[k]) << k;
        EXPECT_FALSE(copy->isContextSensitive()) << k;
        EXPECT_EQ(copy->getName().numDataBytes(), 1) << k;
    }

    // Values given once are value, default and both limits.
    auto const& level = dynamic_cast<DemIntProperty const&>(*properties[1]);
    int lower = 0, upper = 0, fallback = 0;
    level.getPropertyLimits(lower, upper);
    level.getDefaultValue(fallback);
    EXPECT_EQ(std::vector<int>({level.getValue(), fallback, lower, upper}), std::vector<int>({7, 7, 7, 7}));
    // "a title" has seven characters, and the terminator counts as the eighth byte.
    EXPECT_EQ(dynamic_cast<DemStringProperty const&>(*properties[0]).maximumStringBytes(), 8);
    // The key is the void elevation's bits; the gray view's level 0 alone is transparent.
    unsigned int key = 0;
    EXPECT_TRUE(dynamic_cast<Vell::FormatCodecTransparency const&>(*properties[9]).getKeyColors(&key));
    // As an IEEE single, the largest finite float has sign 0, exponent bits 254 and 23 mantissa
    // bits set, which together read 0x7F7FFFFF.
    EXPECT_EQ(key, 0x7F7FFFFFu);
    unsigned char alphas[256];
    ASSERT_TRUE(dynamic_cast<Vell::FormatCodecTransparency const&>(*properties[10]).getGrayAlphas(alphas));
    EXPECT_EQ(alphas[0], 0);
    // The range from level 1 to level 255 has 255 entries, and all of them must have the alpha
    // value 255.
    EXPECT_EQ(std::count(alphas + 1, alphas + 256, 255), 255);
    DemVizTransparency const palette(Vell::FormatCodecTransparency::kPaletteAlphas);
    ASSERT_TRUE(palette.getPaletteAlphas(alphas));
    // The sum accepts either order of one transparent and one opaque entry, 0 + 255 or 255 + 0.
    EXPECT_EQ(alphas[0] + alphas[1], 255);
}

TEST(DemProperties, TheVoidValueIsAlwaysAFloat)
{
    DemVoidData data;
    EXPECT_TRUE(data.setDataType(Vell::FormatCodecVoidDataProperty::kFloatValue));
    EXPECT_FALSE(data.setDataType(Vell::FormatCodecVoidDataProperty::kDoubleValue));
    // The refused change to double must leave the type as it was, not merely return false.
    EXPECT_EQ(data.dataType(), Vell::FormatCodecVoidDataProperty::kFloatValue);
    float value = 0.0f;
    ASSERT_TRUE(data.getValue(value));
    EXPECT_EQ(value, FLT_MAX);
}

TEST(DemCorrelation, DefaultsToAValidPlacementInMetres)
{
    DemCorrelation const correlation;
    EXPECT_TRUE(correlation.isValid());
    // Starting from ones means that the zeros expected below have to be written by the call.
    Vell::Point3d corner(1.0, 1.0, 1.0);
    correlation.getInsertionPoint(corner);
    EXPECT_EQ(corner, Vell::Point3d(0.0, 0.0, 0.0));
    Vell::FormatCodecCorrelation::Units units;
    correlation.getResolutionUnits(units);
    EXPECT_EQ(units, Vell::FormatCodecCorrelation::kMeters);
    correlation.getVerticalUnits(units);
    EXPECT_EQ(units, Vell::FormatCodecCorrelation::kMeters);
    EXPECT_TRUE(correlation.hasCoordinateSystemDescription());
    // The US survey foot is defined as 1200/3937 metre, which is 0.3048006096 to ten decimals. The
    // comparison is exact, so the constant must keep just these digits.
    EXPECT_EQ(DemCorrelation::conversionValueFromUSSurveyFootToMeters(), 0.3048006096);
    EXPECT_EQ(DemCorrelation::createCorrelation(nullptr), nullptr);
}

// The georeference of accuracy.dem (UTM zone 11, metres, NAD 27, NGVD 29) with one field changed.
TEST(DemCorrelation, UnitsAndCodesFollowTheHeader)
{
    std::string const base = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    struct Case {
        char const* name;
        int start;
        // A null field leaves the header as it is. Otherwise the text must have the full width of
        // its field, blanks included, because patched replaces exactly as many characters as it is
        // given.
        char const* field;
        int groundUnits;
        int verticalUnits;
        // The UTM codes are a base for the datum plus the zone: 26700 + 11 for NAD 27 and 32600 +
        // 11 for WGS 84. The geographic system on NAD 27 is 4267 and has no zone, and 0 means that
        // no code applies.
        int horizontalEPSG;
        int verticalEPSG;
    } const cases[] = {
        {"as written", 0, nullptr, 4, 4, 26711, 5102},
        {"no horizontal datum", 890, "  ", 4, 4, 0, 5102},
        {"WGS 84", 890, " 3", 4, 4, 32611, 5102},
        {"no vertical datum", 888, "  ", 4, 4, 26711, 0},
        {"NAVD 88", 888, " 3", 4, 4, 26711, 5103},
        {"ground in feet", 528, "     1", 8, 4, 26711, 5102},
        {"elevations in feet", 534, "     1", 4, 8, 26711, 5102},
        {"ground in radians", 528, "     0", 23, 4, 26711, 5102},
        {"geographic", 156, "     0", 4, 4, 4267, 5102},
        {"State Plane zone the tables lack", 156, "     2", 4, 4, 0, 5102},
    };
    VellTest::TempDir dir;
    for (auto const& c : cases) {
        std::string const path = dir.file("header.dem");
        // Neighbouring fields touch: six characters at 528 end just before the elevation unit at
        // 534, and two at 888 just before the horizontal datum at 890. A text one character longer
        // would change the next field too.
        writeBytes(path, c.field == nullptr ? base : patched(base, 0, c.start, c.field));
        DEMDataSet dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid()) << c.name;
        // The caller owns the correlation. An unknown system or datum still yields one, with a
        // code of 0 instead of a null result.
        std::unique_ptr<DemCorrelation> correlation(DemCorrelation::createCorrelation(&dataSet));
        ASSERT_NE(correlation, nullptr) << c.name;
        Vell::FormatCodecCorrelation::Units units;
        correlation->getResolutionUnits(units);
        EXPECT_EQ(units, c.groundUnits) << c.name;
        correlation->getVerticalUnits(units);
        EXPECT_EQ(units, c.verticalUnits) << c.name;
        // The value -1 is not an expected code, so a horizontal code of 0 must have been stored by
        // the call.
        int code = -1;
        correlation->getHorizontalEPSGCode(code);
        EXPECT_EQ(code, c.horizontalEPSG) << c.name;
        correlation->getVerticalEPSGCode(code);
        EXPECT_EQ(code, c.verticalEPSG) << c.name;
        // The outer south-west corner of the raster: the lowest profile start less half a cell.
        Vell::Point3d corner;
        correlation->getInsertionPoint(corner);
        // The corner is (499995, 4099695). It stays the same in the cases for feet, radians and
        // geographic coordinates, so a changed unit code relabels the numbers and does not convert
        // them.
        EXPECT_EQ(corner, Vell::Point3d(500010.0 - 15.0, 4100010.0 - 300.0 - 15.0, 0.0)) << c.name;
        Vell::Size size;
        correlation->getImageSize(size);
        // Profiles count as width and rows as height. Eastings 500010 to 500070 in steps of 30
        // give 60 / 30 + 1 = 3, and northings 4099710 to 4112070 give 12360 / 30 + 1 = 413.
        EXPECT_EQ(size, Vell::Size(3, 413)) << c.name;
        double z = 0;
        correlation->getVerticalResolution(z);
        EXPECT_EQ(z, 0.25);
        Vell::StringBuffer title;
        correlation->getGeoDescription(title);
        EXPECT_EQ(VellTest::text(title), dataSet.header()->title()) << c.name;
    }
}

// One row of the expected reading set: the DEM id and, for simple values, the value as text.
struct Expected {
    int demId;
    std::string value;
};

// Tries the value interfaces one after another and returns the text of the first that fits.
// Choices are reduced to their index and count, and dates to their year, so the tables do not
// check the members of a choice.
std::string valueText(Property const& property)
{
    if (auto const* p = dynamic_cast<Vell::FormatCodecStringProperty const*>(&property)) {
        Vell::StringBuffer text;
        p->getValue(text);
        return VellTest::text(text);
    }
    if (auto const* p = dynamic_cast<Vell::FormatCodecIntProperty const*>(&property))
        return std::to_string(p->getValue());
    if (auto const* p = dynamic_cast<Vell::FormatCodecDoubleProperty const*>(&property)) {
        double value = 0;
        p->getValue(value);
        char text[32];
        // Nine significant digits are enough to show a value that passed through a float: -0.05
        // stored as a float prints as -0.0500000007.
        std::snprintf(text, sizeof text, "%.9g", value);
        return text;
    }
    if (auto const* p = dynamic_cast<Vell::FormatCodecBooleanProperty const*>(&property)) {
        bool value = false;
        p->getValue(value);
        return value ? "true" : "false";
    }
    if (auto const* p = dynamic_cast<Vell::FormatCodecDateProperty const*>(&property))
        return std::to_string(p->year());
    if (auto const* p = dynamic_cast<Vell::FormatCodecPointProperty const*>(&property)) {
        double x = 0, y = 0;
        p->getPoint(x, y);
        char text[64];
        std::snprintf(text, sizeof text, "%.9g %.9g", x, y);
        return text;
    }
    if (auto const* p = dynamic_cast<Vell::FormatCodecExclusivePropertySetInterface const*>(&property))
        return "choice " + std::to_string(p->getSelectedIndex()) + " of " + std::to_string(p->getNumProperties());
    if (auto const* p = dynamic_cast<Vell::FormatCodecSampleFormatProperty const*>(&property))
        return "format " + std::to_string(p->getValue());
    // Latitude and longitude pairs, transparency, void data, association and correlation end here,
    // so the tables compare those by id alone.
    return "";
}

std::vector<Expected> contents(Vell::FormatCodecPropertySetIterator& set)
{
    std::vector<Expected> out;
    for (set.start(); !set.endOfList(); set.step()) {
        // The property is borrowed from the set and not deleted here, unlike the results of a
        // frame's getProperty, which the tests take into a unique_ptr. It is dereferenced without
        // a test, so the set must give a property for as long as endOfList is false.
        Property const* property = set.openProperty();
        auto const* dem = dynamic_cast<DemProperty const*>(property);
        out.push_back({dem != nullptr ? dem->getDemPropertyId() : -1, valueText(*property)});
    }
    return out;
}

// Comparing vectors of Expected needs this operator, which is found because it shares the
// namespace of the type.
bool operator==(Expected const& a, Expected const& b) { return a.demId == b.demId && a.value == b.value; }

std::ostream& operator<<(std::ostream& out, Expected const& e) { return out << "{" << e.demId << ", " << e.value << "}"; }

TEST(DemPropertySetIterator, TheReadingSetHoldsTheHeaderInItsOrder)
{
    // The values make_dem_fixtures.py wrote into record A.
    DEMDataSet dataSet(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    std::string const title = dataSet.header()->title();
    // The order is part of the expectation and does not follow the ids: 21 comes between 10 and
    // 11, and 22 between 11 and 12.
    std::vector<Expected> const header = {
        {1, title},
        {8, "1"},
        {9, "choice 1 of 3"},
        {10, "11"},
        {21, "30 30"},
        {11, "choice 2 of 4"},
        {22, "0.25"},
        {12, "choice 1 of 2"},
        {17, "-12.5"},
        {18, "1500.25"},
        {13, "500010 4099710"},
        {14, "500010 4112070"},
        {15, "500070 4112070"},
        {16, "500070 4099710"},
        {19, "0"},
        {20, "true"},
        {23, "3"},
        {24, "1987"},
        {25, "1999"},
        {26, "choice 1 of 4"},
        {27, "choice 1 of 3"},
        {28, "choice 0 of 6"},
        {29, "2"},
        {30, "0"},
        {31, "-0.0500000007"},
    };
    // Both frames share the header properties and differ in what follows. Frame 0 adds four
    // entries, while frame 1 has another sample format and also carries the association, id 36.
    std::vector<Expected> elevations = header;
    elevations.insert(elevations.end(), {{33, ""}, {35, "format 2"}, {37, ""}, {34, ""}});
    std::vector<Expected> gray = header;
    gray.insert(gray.end(), {{33, ""}, {35, "format 0"}, {36, ""}, {37, ""}, {34, ""}});

    std::unique_ptr<DemPropertySetIterator> frame0(DemPropertySetIterator::createIterator(&dataSet, 0));
    std::unique_ptr<DemPropertySetIterator> frame1(DemPropertySetIterator::createIterator(&dataSet, 1));
    EXPECT_EQ(contents(*frame0), elevations);
    EXPECT_EQ(contents(*frame1), gray);
    std::unique_ptr<DemPropertySetIterator> none(DemPropertySetIterator::createIterator(nullptr, 0));
    // Without a data set the iterator still exists but is empty, so callers can walk it without
    // testing for null.
    EXPECT_EQ(none->numProperties(), 0);
}

TEST(DemPropertySetIterator, OptionalFieldsAppearOnlyWhenPresent)
{
    std::string const base = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    // South-east corner -117 30' 12.5" / 34 0' 30", process code 5, sectional indicator, origin
    // code; geographic, without accuracy record, dates, flags or datums.
    std::string full = patched(base, 0, 109, "-1173012.5000  34 030.0000");
    // The corner text has 26 characters, 13 for each angle: four for degrees, two for minutes and
    // seven for seconds. Starting at 109 it ends at 134, directly before this field.
    full = patched(full, 0, 135, "5");
    full = patched(full, 0, 137, "S12");
    full = patched(full, 0, 140, "WMC ");
    std::string bare = patched(base, 0, 156, "     0");
    bare = patched(bare, 0, 810, "     0");
    // Blanks the remaining 148 characters of the record, from 876 to 1023. Together with the two
    // changes above this removes ids 10, 20 and 24 to 31 from the set.
    bare = patched(bare, 0, 876, std::string(1024 - 876, ' '));
    VellTest::TempDir dir;
    struct Case {
        char const* name;
        std::string bytes;
        // The ids are compared in order. The full header adds 4, 5, 6 and 7 right after the title,
        // compared with the unchanged file.
        std::vector<int> ids;
    } const cases[] = {
        {"every field", full, {1, 4, 5, 6, 7, 8, 9, 10, 21, 11, 22, 12, 17, 18, 13, 14, 15, 16, 19, 20, 23, 24, 25, 26,
                               27, 28, 29, 30, 31, 33, 35, 37, 34}},
        {"geographic, nothing optional", bare, {1, 8, 9, 21, 11, 22, 12, 17, 18, 13, 14, 15, 16, 19, 23, 33, 35, 37, 34}},
    };
    for (auto const& c : cases) {
        std::string const path = dir.file("fields.dem");
        writeBytes(path, c.bytes);
        DEMDataSet dataSet(path.c_str(), false);
        ASSERT_TRUE(dataSet.isValid()) << c.name;
        std::unique_ptr<DemPropertySetIterator> set(DemPropertySetIterator::createIterator(&dataSet, 0));
        std::vector<int> ids;
        for (auto const& e : contents(*set))
            ids.push_back(e.demId);
        EXPECT_EQ(ids, c.ids) << c.name;
    }

    // The frame answers by identifier and by name from the same set.
    std::string const path = dir.file("corner.dem");
    writeBytes(path, full);
    DEMDataSet dataSet(path.c_str(), false);
    // The frame is given the address of a local data set. As locals are destroyed in reverse
    // order, declaring the data set first keeps it alive for as long as the frame.
    DemReadFileFrame frame(&dataSet, 0, nullptr);
    std::unique_ptr<Property> point(frame.getProperty(Property::kPoint));
    ASSERT_NE(point, nullptr);
    // The set holds several points, the corner coordinates among them. A lookup by identifier
    // gives the first in order, which is the cell spacing with id 21.
    EXPECT_EQ(valueText(*point), "30 30");
    std::unique_ptr<Property> corner(frame.getProperty(Property::kLatLon));
    ASSERT_NE(corner, nullptr);
    double latitude = 0, longitude = 0;
    ASSERT_TRUE(dynamic_cast<Vell::FormatCodecLatLonProperty const&>(*corner).getDecimalDegrees(latitude, longitude));
    EXPECT_NEAR(latitude, 34.0 + 30.0 / 3600.0, 1e-12);
    // The minus sign covers the minutes and seconds as well: 117 + 0.5 + 0.0034722 gives about
    // -117.5034722, not -117 plus the fractions.
    EXPECT_NEAR(longitude, -(117.0 + 30.0 / 60.0 + 12.5 / 3600.0), 1e-12);
    // Since the names are all empty, an empty name matches the first property of the set, which is
    // the title.
    std::unique_ptr<Property> first(frame.getProperty(Vell::AsciiStringBuffer("")));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dynamic_cast<DemProperty const&>(*first).getDemPropertyId(), DemProperty::kDemTitle);
    std::unique_ptr<Property> none(frame.getProperty(Vell::AsciiStringBuffer("x")));
    EXPECT_EQ(none, nullptr);

    DEMDataSet plain(VellTest::dataFile("dem/accuracy.dem").c_str(), false);
    DemReadFileFrame withoutCorner(&plain, 0, nullptr);
    std::unique_ptr<Property> noCorner(withoutCorner.getProperty(Property::kLatLon));
    // The unchanged file has no south-east corner field, so the lookup returns null instead of a
    // corner of zeros.
    EXPECT_EQ(noCorner, nullptr);
}

TEST(DemPropertySetIterator, CodesOutsideTheirChoicesSelectNoMember)
{
    // Reference system 7 and horizontal datum 9 parse, but name no choice and no EPSG system.
    std::string bytes = readBytes(VellTest::dataFile("dem/accuracy.dem"));
    // Both codes lie outside their lists, since the reference system offers three choices and the
    // datum fields a handful, yet the header must still parse.
    bytes = patched(patched(bytes, 0, 156, "     7"), 0, 890, " 9");
    VellTest::TempDir dir;
    std::string const path = dir.file("stray.dem");
    writeBytes(path, bytes);
    DEMDataSet dataSet(path.c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    std::unique_ptr<DemPropertySetIterator> set(DemPropertySetIterator::createIterator(&dataSet, 0));
    std::vector<int> stray;
    for (set->start(); !set->endOfList(); set->step()) {
        auto const* choices = dynamic_cast<Vell::FormatCodecExclusivePropertySetInterface const*>(set->openProperty());
        // Properties that are not choices get 0 here, and the null test in the condition below
        // keeps them out of the list.
        int const selected = choices != nullptr ? choices->getSelectedIndex() : 0;
        if (choices != nullptr && (selected < 0 || selected >= choices->getNumProperties())) {
            stray.push_back(dynamic_cast<DemProperty const&>(*choices).getDemPropertyId());
            // Asking for the member at the stray index must give null, so the set has to check the
            // index before it uses it.
            EXPECT_EQ(choices->getProperty(selected), nullptr);
        }
    }
    EXPECT_EQ(stray, (std::vector<int>{DemProperty::kDemGroundReferenceSystem, DemProperty::kDemHorizontalDatum}));

    std::unique_ptr<DemCorrelation> correlation(DemCorrelation::createCorrelation(&dataSet));
    ASSERT_NE(correlation, nullptr);
    int code = -1;
    correlation->getHorizontalEPSGCode(code);
    // The correlation is still created, and the unknown system shows up as the code 0 instead of
    // as a failure.
    EXPECT_EQ(code, 0);
    // The rows read as ever.
    DemFormatCodec const codec;
    Vell::FileSpecifier const file = VellTest::pathSpec(path);
    // The same file is opened a second time through the codec while the first data set is still in
    // use. Its size of 3 by 413 shows that the stray codes do not disturb the layout of the
    // elevations.
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&file));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(0));
    ASSERT_NE(frame, nullptr);
    int profiles = 0, rows = 0;
    frame->dimensions(profiles, rows);
    EXPECT_EQ(profiles, 3);
    EXPECT_EQ(rows, 413);
}

TEST(DemPropertySetIterator, TheWritersSetStartsFromDefaults)
{
    std::unique_ptr<DemPropertySetIterator> set(DemPropertySetIterator::createNewIterator());
    ASSERT_NE(set, nullptr);
    // No file stands behind this set, so it lacks what describes a raster, such as the extent, the
    // spacing and the reference system. Its values are empty, zero, false or the first choice, and
    // it ends with 34 and 37, the reverse of the reading set.
    std::vector<Expected> const expected = {
        {1, ""},  {4, ""},  {5, ""},  {6, ""},  {7, ""},  {8, "0"},  {20, "false"}, {24, "0"},
        {25, "0"}, {26, "choice 0 of 4"}, {29, "0"}, {31, "0"}, {34, ""}, {37, ""},
    };
    EXPECT_EQ(contents(*set), expected);
}

} // namespace
