/*
 * Runs one typed test over a list of case structs to show that copying a property keeps its whole
 * state and shares none of it. A case names the library class and the derived type to create, and
 * supplies make, change and expectMade. The test makes an original, takes up to three copies of
 * it, changes the original, and then checks the copies against the values from make. A lost field
 * shows up as a default, and a shared one shows up as the changed value. To have this effect, make
 * must choose values that differ from both the defaults and those that change writes.
 */
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"

#include "TestSupport.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

using namespace Vell;

namespace {

// A property as a codec derives it: its own clone, and the base fields filled in.
template <class Final, class P>
class CodecBase : public FormatCodecClonableProperty<Final, P> {
public:
    // Passes the arguments on to the property's constructor and then overwrites the base fields,
    // so they hold after whatever that constructor set. Running in the constructor, it gives each
    // case the same base values, which expectBaseFields looks for.
    template <class... A>
    explicit CodecBase(A&&... args) : FormatCodecClonableProperty<Final, P>(std::forward<A>(args)...)
    {
        // The base class depends on the template parameters, so its members are found only when
        // named through this.
        this->mRequired = true;
        this->mContextSensitive = true;
        this->mName = AsciiStringBuffer("14123");
        this->mDescription = AsciiStringBuffer("14124");
        // Usage 3 and level 2 are set here and checked as literals by expectBaseFields, so the two
        // places must change together.
        this->mUsage = 3;
        this->mLevel = 2;
    }
};

// Hands itself down as the final type, which is what lets clone() create a Codec<P> and not a less
// derived object.
template <class P>
class Codec final : public CodecBase<Codec<P>, P> {
public:
    using CodecBase<Codec<P>, P>::CodecBase;
};

// Written out instead of using Codec because the density also needs an answer for getCapabilty.
// Its 3 is checked in DensityCase.
class CodecDensity final : public CodecBase<CodecDensity, FormatCodecDensity> {
public:
    using CodecBase::CodecBase;
    int getCapabilty() const override { return 3; }
};

std::string textOf(StringBuffer const& buffer) { return VellTest::text(buffer); }

// Each case makes a property with its fields away from their defaults, changes a property in
// every way it can be changed, and checks the values it was made with.

struct AssociationCase {
    using Property = FormatCodecAssociation;
    using Type = Codec<Property>;
    // Both arguments differ from what change writes, kPage and 9, so either field would betray
    // sharing.
    static std::unique_ptr<Type> make() { return std::make_unique<Type>(Property::kTransparencyMask, 3); }
    static void change(Type& p)
    {
        p.setType(Property::kPage);
        p.setAssociatedFrameIndex(9);
    }
    // The frame index is read with associatedTo(), although change writes it with
    // setAssociatedFrameIndex().
    static void expectMade(Property const& p)
    {
        EXPECT_EQ(p.getType(), Property::kTransparencyMask);
        EXPECT_EQ(p.associatedTo(), 3);
    }
};

struct BooleanCase {
    using Property = FormatCodecBooleanProperty;
    using Type = Codec<Property>;
    // The default is true and the value false, so a copy that rebuilt the value from the default
    // would fail.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(true);
        p->setValue(false);
        return p;
    }
    static void change(Type& p) { p.setValue(true); }
    static void expectMade(Property const& p)
    {
        // Both variables start at the opposite of what is expected, so the getters must write
        // them.
        bool value = true;
        bool defaultValue = false;
        p.getValue(value);
        p.getDefaultValue(defaultValue);
        EXPECT_FALSE(value);
        EXPECT_TRUE(defaultValue);
    }
};

// Byte 0 holds 1, byte 1 holds 2 and so on, so a copy that loses, shifts or clears part of the
// pixel compares unequal.
ImagePixel sampleColor()
{
    ImagePixel pixel(DataModelAttributes::kPixel128);
    for (int i = 0; i < ImagePixel::kValueBytes; ++i)
        pixel.data()[i] = static_cast<unsigned char>(i + 1);
    return pixel;
}

struct ColorCase {
    using Property = FormatCodecColorProperty;
    using Type = Codec<Property>;
    // The type given to the constructor is replaced by setColor, so the copies have to carry the
    // later type along with the pixel.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(Property::kForegroundColor);
        p->setColor(sampleColor(), Property::kBackgroundColor);
        return p;
    }
    static void change(Type& p) { p.setColor(ImagePixel(DataModelAttributes::kPixel1), Property::kUnspecifiedColor); }
    static void expectMade(Property const& p)
    {
        EXPECT_EQ(p.getColor(), sampleColor());
        EXPECT_EQ(p.getType(), Property::kBackgroundColor);
    }
};

struct DataOrganizationCase {
    using Property = FormatCodecDataOrganization;
    using Type = Codec<Property>;
    // Sets the defaults but no explicit sizes, so the getters answer with the defaults. The
    // organization is changed after construction to show that the current one is copied.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(Property::kTiled);
        p->setOrganization(Property::kStrips);
        p->setDefaultTileDimensions(512, 256);
        p->setDefaultRowsPerStrip(16);
        return p;
    }
    // Writes both layers. If a copy shared the explicit sizes it would show 64 by 32, and if it
    // shared the defaults it would show 1 by 1.
    static void change(Type& p)
    {
        p.setOrganization(Property::kOtherOrganization);
        p.setTileDimensions(64, 32);
        p.setRowsPerStrip(8);
        p.setDefaultTileDimensions(1, 1);
        p.setDefaultRowsPerStrip(1);
    }
    static void expectMade(Property const& p)
    {
        int width = 0;
        int height = 0;
        int rows = 0;
        p.getTileDimensions(width, height);
        p.getRowsPerStrip(rows);
        EXPECT_EQ(p.getOrganization(), Property::kStrips);
        EXPECT_EQ(width, 512);
        EXPECT_EQ(height, 256);
        EXPECT_EQ(rows, 16);
    }
};

struct DateCase {
    using Property = FormatCodecDateProperty;
    using Type = Codec<Property>;
    static std::unique_ptr<Type> make() { return std::make_unique<Type>(1999, 12, 31); }
    // The case has no change to make, so for a date the test checks that the copies are complete
    // and not that they are independent.
    static void change(Type&) {}
    static void expectMade(Property const& p)
    {
        EXPECT_EQ(p.year(), 1999);
        EXPECT_EQ(p.month(), 12);
        EXPECT_EQ(p.day(), 31);
        EXPECT_EQ(p.dateType(), Property::kYearMonthDay);
    }
};

struct DensityCase {
    using Property = FormatCodecDensity;
    using Type = CodecDensity;
    // The defaults and current values differ in x, y and units, so a copy that mixed up the two
    // sets would be noticed.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(300.0, 150.0, Property::kPerInch);
        p->setValues(10.0, 20.0);
        p->setUnits(Property::kPerCentimeter);
        return p;
    }
    static void change(Type& p)
    {
        p.setValues(1.0, 1.0);
        p.setUnits(Property::kNoUnits);
    }
    static void expectMade(Property const& p)
    {
        double x = 0.0;
        double y = 0.0;
        Property::Units units = Property::kNoUnits;
        // The defaults are read first and the current values then overwrite the same variables, so
        // each getter has to write to pass.
        p.getDefaultValue(x, y);
        EXPECT_EQ(x, 300.0);
        EXPECT_EQ(y, 150.0);
        p.getValues(x, y);
        EXPECT_EQ(x, 10.0);
        EXPECT_EQ(y, 20.0);
        p.getDefaultUnits(units);
        EXPECT_EQ(units, Property::kPerInch);
        p.getUnits(units);
        EXPECT_EQ(units, Property::kPerCentimeter);
        // The 3 comes from the override in CodecDensity, so it also shows that the copy is still
        // of that class.
        EXPECT_EQ(p.getCapabilty(), 3);
    }
};

struct DoubleCase {
    using Property = FormatCodecDoubleProperty;
    using Type = Codec<Property>;
    // The numbers have exact binary forms, so they can be compared for equality. Value, default
    // and both limits are four different numbers.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(-1.0, 1.0, 0.25);
        p->setValue(0.5);
        return p;
    }
    // -0.75 lies within -1 to 1; a value outside would be refused and the original would not
    // change.
    static void change(Type& p) { p.setValue(-0.75); }
    static void expectMade(Property const& p)
    {
        double value = 0.0;
        double lower = 0.0;
        double upper = 0.0;
        p.getValue(value);
        EXPECT_EQ(value, 0.5);
        p.getDefaultValue(value);
        EXPECT_EQ(value, 0.25);
        p.getPropertyLimits(lower, upper);
        EXPECT_EQ(lower, -1.0);
        EXPECT_EQ(upper, 1.0);
    }
};

struct IntCase {
    using Property = FormatCodecIntProperty;
    using Type = Codec<Property>;
    // 70, 50, -5 and 100 are all different, so no field can stand in for another in the checks.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(-5, 100, 50);
        p->setValue(70);
        return p;
    }
    // 1 is inside the limits, so the change takes effect.
    static void change(Type& p) { p.setValue(1); }
    static void expectMade(Property const& p)
    {
        int value = 0;
        int lower = 0;
        int upper = 0;
        EXPECT_EQ(p.getValue(), 70);
        p.getDefaultValue(value);
        EXPECT_EQ(value, 50);
        p.getPropertyLimits(lower, upper);
        EXPECT_EQ(lower, -5);
        EXPECT_EQ(upper, 100);
    }
};

// Shared by the two string classes, whose cases differ in how they are made and in the default and
// maximum they expect.
template <class P>
struct StringCaseOf {
    using Property = P;
    using Type = Codec<Property>;
    static void change(Type& p) { p.setValue(AsciiStringBuffer("changed")); }
    // Takes the plain string property, to which the reference name converts, so both go through
    // the same getters. The text current was set after construction, which separates it from the
    // default.
    static void expectValues(FormatCodecStringProperty const& p, char const* defaultText, int maximum)
    {
        StringBuffer value;
        p.getValue(value);
        EXPECT_EQ(textOf(value), "current");
        p.getDefaultValue(value);
        EXPECT_EQ(textOf(value), defaultText);
        EXPECT_EQ(p.maximumStringBytes(), maximum);
        EXPECT_EQ(p.getStringType(), 0);
    }
};

struct StringCase : StringCaseOf<FormatCodecStringProperty> {
    // The maximum 32 has to survive the copy even though setValue does not enforce it.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(AsciiStringBuffer("default"), 32);
        p->setValue(AsciiStringBuffer("current"));
        return p;
    }
    static void expectMade(Property const& p) { expectValues(p, "default", 32); }
};

struct ReferenceNameCase : StringCaseOf<FormatCodecMultispectralReferenceName> {
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(AsciiStringBuffer("reference"));
        p->setValue(AsciiStringBuffer("current"));
        return p;
    }
    // This class takes no maximum in its constructor, and reads back 0 for it.
    static void expectMade(Property const& p) { expectValues(p, "reference", 0); }
};

struct BandNameCase {
    using Property = FormatCodecMultispectralBandName;
    using Type = Codec<Property>;
    static std::unique_ptr<Type> make()
    {
        return std::make_unique<Type>(2, FileSpecifier(AsciiStringBuffer("/data/b2.tif"), FileSpecifier::kPath),
                                      AsciiStringBuffer("near infrared"));
    }
    // The band name is given whole at construction and is not changed here, so this case tests
    // completeness alone.
    static void change(Type&) {}
    static void expectMade(Property const& p)
    {
        EXPECT_EQ(p.getBandIndex(), 2);
        FileSpecifier file;
        p.getFile(file);
        // Compared with a newly built specifier, so both the path and the kind of path must match.
        EXPECT_EQ(file, FileSpecifier(AsciiStringBuffer("/data/b2.tif"), FileSpecifier::kPath));
        StringBuffer name;
        p.getBandName(name);
        EXPECT_EQ(textOf(name), "near infrared");
    }
};

struct BucketCase {
    using Property = FormatCodecMultispectralBucket;
    using Type = Codec<Property>;
    static std::unique_ptr<Type> make() { return std::make_unique<Type>(1, 4, AsciiStringBuffer("visible")); }
    // Replaces both numbers and the name. A copy that shared the name buffer might read thermal
    // instead of visible.
    static void change(Type& p)
    {
        p.setBucketNum(2);
        p.setNumBuckets(5);
        p.setBucketName(AsciiStringBuffer("thermal"));
    }
    static void expectMade(Property const& p)
    {
        EXPECT_EQ(p.getBucketNum(), 1);
        EXPECT_EQ(p.getNumBuckets(), 4);
        StringBuffer name;
        p.getBucketName(name);
        EXPECT_EQ(textOf(name), "visible");
    }
};

struct SampleFormatCase {
    using Property = FormatCodecSampleFormatProperty;
    using Type = Codec<Property>;
    // The first argument is the current format and the second the default; they differ so that the
    // checks can tell them apart.
    static std::unique_ptr<Type> make()
    {
        return std::make_unique<Type>(Property::kSignedInteger, Property::kFloatingPoint);
    }
    static void change(Type& p) { p.setValue(Property::kUnsignedInteger); }
    static void expectMade(Property const& p)
    {
        // Starts at a format that is neither the value nor the default, so both getters must write
        // it. getValue is checked in both its forms, by result and by output argument.
        Property::SampleFormat format = Property::kUnsignedInteger;
        EXPECT_EQ(p.getValue(), Property::kSignedInteger);
        p.getValue(format);
        EXPECT_EQ(format, Property::kSignedInteger);
        p.getDefaultValue(format);
        EXPECT_EQ(format, Property::kFloatingPoint);
    }
};

// Every byte is different, so a shortened key or a changed byte order would show. expectMade
// compares the whole array, 3 * 4 = 12 bytes.
std::uint32_t const kKeys[3] = {0x11223344u, 0x55667788u, 0x99aabbccu};

struct KeyColorsCase {
    using Property = FormatCodecTransparency;
    using Type = Codec<Property>;
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>(Property::kKeyColors);
        p->setKeyColors(3, kKeys);
        return p;
    }
    // Going from three keys to one changes both the count and the stored bytes, so a copy that
    // relied on the original's key storage would not pass.
    static void change(Type& p)
    {
        std::uint32_t const other[1] = {1};
        p.setKeyColors(1, other);
    }
    static void expectMade(Property const& p)
    {
        EXPECT_EQ(p.getTransparencyModel(), Property::kKeyColors);
        EXPECT_EQ(p.numKeyColors(), 3);
        EXPECT_EQ(p.keyColorComponentBits(), 32);
        std::uint32_t keys[3] = {};
        EXPECT_TRUE(p.getKeyColors(keys));
        EXPECT_EQ(std::memcmp(keys, kKeys, sizeof keys), 0);
    }
};

struct PaletteAlphasCase {
    using Property = FormatCodecTransparency;
    using Type = Codec<Property>;
    // Entry i is i * 7 cut to a byte: entry 36 is 252, while entry 37 is 259 - 256 = 3. As 7 is
    // odd, the 256 entries are all different, and a shifted table cannot match.
    static unsigned char alpha(int i) { return static_cast<unsigned char>(i * 7); }
    static std::unique_ptr<Type> make()
    {
        unsigned char alphas[256];
        for (int i = 0; i < 256; ++i)
            alphas[i] = alpha(i);
        auto p = std::make_unique<Type>(Property::kPaletteAlphas);
        p->setPaletteAlphas(alphas);
        return p;
    }
    // Clears the original's table; copies that shared it would read 0 where entry 1 should be 7.
    static void change(Type& p)
    {
        unsigned char zeros[256] = {};
        p.setPaletteAlphas(zeros);
    }
    static void expectMade(Property const& p)
    {
        unsigned char alphas[256] = {};
        EXPECT_TRUE(p.getPaletteAlphas(alphas));
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(alphas[i], alpha(i)) << i;
    }
};

struct VoidDataCase {
    using Property = FormatCodecVoidDataProperty;
    using Type = Codec<Property>;
    // The type has to come before the value, since a new property has no value type and refuses to
    // store.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>();
        p->setDataType(Property::kDoubleValue);
        p->setValue(-32767.5);
        return p;
    }
    // The value is changed while the type is still double. With the two calls swapped, the int
    // type would refuse 4.0 and the old number would remain.
    static void change(Type& p)
    {
        p.setValue(4.0);
        p.setDataType(Property::kIntValue);
    }
    static void expectMade(Property const& p)
    {
        double value = 0.0;
        EXPECT_EQ(p.dataType(), Property::kDoubleValue);
        // The double getter answers only if the value type was copied along with the value.
        EXPECT_TRUE(p.getValue(value));
        EXPECT_EQ(value, -32767.5);
    }
};

struct ThumbnailCase {
    using Property = FormatCodecThumbnailInfo;
    using Type = Codec<Property>;
    static std::unique_ptr<Type> make() { return std::make_unique<Type>(); }
    // With nothing to change, this case rests on the class check, the base fields and the one
    // answer below.
    static void change(Type&) {}
    static void expectMade(Property const& p) { EXPECT_FALSE(p.dataModelMustMatch()); }
};

// Sets: the change reaches into a held entry, which only a shared clone would pass on.
template <class P>
struct SetCaseOf {
    using Property = P;
    using Type = Codec<Property>;
    // The two entries are local and are gone when this returns, so the set must hold copies of its
    // own. Taking and returning the pointer lets a caller finish the set in the same expression.
    static std::unique_ptr<Type> fill(std::unique_ptr<Type> p)
    {
        FormatCodecIntProperty level(0, 10, 3);
        FormatCodecStringProperty label(AsciiStringBuffer("label"), 8);
        p->appendProperty(&level);
        p->appendProperty(&label);
        return p;
    }
    // Alters entry 0 in place and replaces entry 1 by a property of another class. A clone with
    // shared entries would read 9 in place of 3, and one with a shared list would fail the cast to
    // a string property. The cast to a reference throws if entry 0 is not an int property.
    static void changeSet(FormatCodecInclusivePropertySetInterface& p)
    {
        dynamic_cast<FormatCodecIntProperty&>(*p.getProperty(0)).setValue(9);
        FormatCodecIntProperty other(0, 1, 1);
        p.setProperty(1, &other);
    }
    static void expectSet(FormatCodecInclusivePropertySetInterface const& p)
    {
        // A failed ASSERT leaves this function at once, which keeps the entries from being read
        // when they are not there; the caller carries on after it.
        ASSERT_EQ(p.getNumProperties(), 2);
        // The capacity is 4 although two entries are held, so a clone sized to its contents would
        // fail.
        EXPECT_EQ(p.capacity(), 4);
        auto const* level = dynamic_cast<FormatCodecIntProperty const*>(p.getProperty(0));
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->getValue(), 3);
        auto const* label = dynamic_cast<FormatCodecStringProperty const*>(p.getProperty(1));
        ASSERT_NE(label, nullptr);
        StringBuffer text;
        label->getValue(text);
        EXPECT_EQ(textOf(text), "label");
    }
};

struct InclusiveSetCase : SetCaseOf<FormatCodecInclusivePropertySetInterface> {
    static std::unique_ptr<Type> make() { return fill(std::make_unique<Type>(4)); }
    static void change(Type& p) { changeSet(p); }
    static void expectMade(Property const& p) { expectSet(p); }
};

struct ExclusiveSetCase : SetCaseOf<FormatCodecExclusivePropertySetInterface> {
    // The selection is made once both entries are in. Index 1 differs from the default index 0, so
    // a clone that fell back to the default would be noticed.
    static std::unique_ptr<Type> make()
    {
        auto p = fill(std::make_unique<Type>(4));
        p->setSelectedIndex(1);
        return p;
    }
    // Moves the selection as well as altering the entries, because the index is state of its own
    // beside the list.
    static void change(Type& p)
    {
        changeSet(p);
        p.setSelectedIndex(0);
    }
    static void expectMade(Property const& p)
    {
        expectSet(p);
        EXPECT_EQ(p.getSelectedIndex(), 1);
        EXPECT_EQ(p.getDefaultPropertyIndex(), 0);
    }
};

// Takes the base class so that the plain, geographic and set cases can share it. The values have
// exact binary forms, and scale and resolution differ, so a swap of the two would show.
void setCorrelationFields(FormatCodecCorrelation& p)
{
    p.setInsertionPoint(Point3d(500000.0, 4100000.0, 12.5));
    p.setScale(Vector2d(2.0, -2.0));
    p.setRotation(0.125);
    p.setResolution(Vector2d(30.0, 30.0));
    p.setResolutionUnits(FormatCodecCorrelation::kMeters);
}

// Writes to the same five fields as setCorrelationFields. A field added there should also be
// changed here and checked below, or sharing it would go unseen.
void changeCorrelationFields(FormatCodecCorrelation& p)
{
    p.setInsertionPoint(Point3d());
    p.setScale(Vector2d(1.0, 1.0));
    p.setRotation(0.0);
    p.setResolution(Vector2d(1.0, 1.0));
    p.setResolutionUnits(FormatCodecCorrelation::kFeet);
}

void expectCorrelationFields(FormatCodecCorrelation const& p)
{
    // One vector is used for both scale and resolution. As the expected pairs differ, a getter
    // that left it alone would fail.
    Point3d point;
    Vector2d vector;
    double rotation = 0.0;
    FormatCodecCorrelation::Units units = FormatCodecCorrelation::kNoUnits;
    p.getInsertionPoint(point);
    EXPECT_EQ(point, Point3d(500000.0, 4100000.0, 12.5));
    p.getScale(vector);
    EXPECT_EQ(vector, Vector2d(2.0, -2.0));
    p.getRotation(rotation);
    EXPECT_EQ(rotation, 0.125);
    p.getResolution(vector);
    EXPECT_EQ(vector, Vector2d(30.0, 30.0));
    p.getResolutionUnits(units);
    EXPECT_EQ(units, FormatCodecCorrelation::kMeters);
    // Validity belongs to the copied state as well: a copy has to be as usable as the object it
    // came from.
    EXPECT_TRUE(p.isValid());
}

struct CorrelationCase {
    using Property = FormatCodecCorrelation;
    using Type = Codec<Property>;
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>();
        setCorrelationFields(*p);
        return p;
    }
    static void change(Type& p) { changeCorrelationFields(p); }
    static void expectMade(Property const& p) { expectCorrelationFields(p); }
};

struct GeoCorrelationCase {
    using Property = FormatCodecGeoCorrelation;
    using Type = Codec<Property>;
    // The horizontal and vertical codes differ, and so do the vertical units and the kMeters of
    // the base part, so a copy that took one for the other would fail.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>();
        setCorrelationFields(*p);
        p->setPixelType(Property::kPixelIsPoint);
        p->setHorizontalEPSGCode(32615);
        p->setVerticalEPSGCode(5703);
        p->setImageSize(Size(640, 480));
        p->setVerticalUnits(Property::kUSSurveyFeet);
        p->SetVerticalResolution(2.5);
        p->setGeoDescription(AsciiStringBuffer("WGS 84 / UTM zone 15N"));
        return p;
    }
    // Resets the base part first and then the fields this class adds, so that sharing shows in
    // either layer.
    static void change(Type& p)
    {
        changeCorrelationFields(p);
        p.setPixelType(Property::kPixelIsArea);
        p.setHorizontalEPSGCode(0);
        p.setVerticalEPSGCode(0);
        p.setImageSize(Size());
        p.setVerticalUnits(Property::kNoUnits);
        p.SetVerticalResolution(1.0);
        p.setGeoDescription(StringBuffer());
    }
    static void expectMade(Property const& p)
    {
        expectCorrelationFields(p);
        Property::PixelType pixelType = Property::kPixelIsArea;
        // Used for both codes in turn; the second check expects a different number, so each getter
        // has to write it.
        int code = 0;
        Size size;
        Property::Units units = Property::kNoUnits;
        double resolution = 0.0;
        StringBuffer description;
        p.getPixelType(pixelType);
        EXPECT_EQ(pixelType, Property::kPixelIsPoint);
        p.getHorizontalEPSGCode(code);
        EXPECT_EQ(code, 32615);
        p.getVerticalEPSGCode(code);
        EXPECT_EQ(code, 5703);
        p.getImageSize(size);
        EXPECT_EQ(size, Size(640, 480));
        p.getVerticalUnits(units);
        EXPECT_EQ(units, Property::kUSSurveyFeet);
        // Whether a vertical resolution was given is a separate answer from its value, and both
        // must be copied.
        EXPECT_TRUE(p.hasVerticalResolution());
        p.getVerticalResolution(resolution);
        EXPECT_EQ(resolution, 2.5);
        p.getGeoDescription(description);
        EXPECT_EQ(textOf(description), "WGS 84 / UTM zone 15N");
    }
};

struct CorrelationSetCase {
    using Property = FormatCodecCorrelationSet;
    using Type = Codec<Property>;
    // The correlation appended is local, so the set has to keep its own copy of it.
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>();
        FormatCodecGeoCorrelation geo;
        setCorrelationFields(geo);
        p->appendProperty(&geo);
        return p;
    }
    // Changes the held correlation through the pointer that the set returns, which would reach the
    // copies if they held the same object.
    static void change(Type& p) { changeCorrelationFields(*p.getCorrelation(0)); }
    static void expectMade(Property const& p)
    {
        ASSERT_EQ(p.getNumProperties(), 1);
        FormatCodecCorrelation const* held = p.getCorrelation(0);
        ASSERT_NE(held, nullptr);
        // getCorrelation() returns the base type, but the object behind it must still be the
        // geographic class. An entry copied as a plain correlation would lose that part.
        EXPECT_NE(dynamic_cast<FormatCodecGeoCorrelation const*>(held), nullptr);
        expectCorrelationFields(*held);
    }
};

struct LatLonCase {
    using Property = FormatCodecLatLonProperty;
    using Type = Codec<Property>;
    static std::unique_ptr<Type> make()
    {
        auto p = std::make_unique<Type>();
        // The minus of the latitude sits on the seconds, as an integer 0 cannot carry one. It
        // counts for the whole angle: 0 * 3600 + 30 * 60 + 0 = 1800, so -1800. Because -0.0 < 0 is
        // false, the sign has to be taken from the sign bit. The longitude has its minus on the
        // degrees and gives -(334800 + 900 + 30.25) = -335730.25.
        p->setDegreesMinutesSeconds(0, 30, -0.0, -93, 15, 30.25);
        return p;
    }
    // Sets both angles directly in arc seconds, the unit in which the copies are read back.
    static void change(Type& p) { p.setArcSeconds(1.0, 1.0); }
    static void expectMade(Property const& p)
    {
        double latitude = 0.0;
        double longitude = 0.0;
        EXPECT_TRUE(p.getArcSeconds(latitude, longitude));
        EXPECT_EQ(latitude, -1800.0);
        EXPECT_EQ(longitude, -(93 * 3600.0 + 15 * 60.0 + 30.25));
    }
};

struct DoublePointCase {
    using Property = FormatCodecPointProperty;
    using Type = Codec<Property>;
    // Three different coordinates, so a copy that lost z or swapped two of them would fail.
    static std::unique_ptr<Type> make() { return std::make_unique<Type>(1.5, 2.5, 3.5); }
    static void change(Type& p) { p.setPoint(0.0, 0.0, 0.0); }
    static void expectMade(Property const& p)
    {
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        EXPECT_TRUE(p.getPoint(x, y, z));
        EXPECT_EQ(x, 1.5);
        EXPECT_EQ(y, 2.5);
        EXPECT_EQ(z, 3.5);
    }
};

struct IntPointCase {
    using Property = FormatCodecPointProperty;
    using Type = Codec<Property>;
    // Integer arguments make an integer point, and the copies must keep that kind along with the
    // numbers.
    static std::unique_ptr<Type> make() { return std::make_unique<Type>(3, -4); }
    static void change(Type& p) { p.setPoint(7, 8); }
    static void expectMade(Property const& p)
    {
        int x = 0;
        int y = 0;
        EXPECT_TRUE(p.getPoint(x, y));
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, -4);
        // The coordinates alone would not show which kind of point was copied, so the kind is
        // checked separately.
        EXPECT_EQ(p.getPointType(), Property::kIntPoint);
    }
};

struct UnsetPointCase {
    using Property = FormatCodecPointProperty;
    using Type = Codec<Property>;
    static std::unique_ptr<Type> make() { return std::make_unique<Type>(); }
    // Gives the original a point, so a copy that shared its state would begin to answer.
    static void change(Type& p) { p.setPoint(1.0, 2.0); }
    static void expectMade(Property const& p)
    {
        double x = 0.0;
        double y = 0.0;
        EXPECT_FALSE(p.getPoint(x, y)) << "an unset point stays unset in its copies";
    }
};

// Called after change, which leaves the base fields alone in every case, so the original can still
// be used for comparison. Values set by CodecBase are compared with their literals, since
// comparing two objects would also pass if both had lost them.
void expectBaseFields(FormatCodecPropertyInterface const& made, FormatCodecPropertyInterface const& copy)
{
    EXPECT_EQ(copy.getIdentifier(), made.getIdentifier());
    EXPECT_EQ(copy.getDataType(), made.getDataType());
    // Compared with the original and not with true, because the thumbnail answers false whatever
    // mRequired holds.
    EXPECT_EQ(copy.isRequired(), made.isRequired());
    EXPECT_TRUE(copy.isContextSensitive());
    EXPECT_EQ(textOf(copy.getName()), "14123");
    EXPECT_EQ(textOf(copy.getDescription()), "14124");
    EXPECT_NE(copy.getName().data(), made.getName().data()) << "the name is copied, not shared";
    EXPECT_EQ(copy.getUsage(), 3);
    EXPECT_EQ(copy.getLevel(), 2);
}

// Holds no state; it exists to give the typed test its parameter, one case struct at a time.
template <class Case>
class PropertyCloneTest : public ::testing::Test {};

using Cases = ::testing::Types<AssociationCase, BooleanCase, ColorCase, DataOrganizationCase, DateCase, DensityCase,
                               DoubleCase, IntCase, StringCase, ReferenceNameCase, BandNameCase, BucketCase,
                               SampleFormatCase, KeyColorsCase, PaletteAlphasCase, VoidDataCase, ThumbnailCase,
                               InclusiveSetCase, ExclusiveSetCase, CorrelationCase, GeoCorrelationCase,
                               CorrelationSetCase, LatLonCase, DoublePointCase, IntPointCase, UnsetPointCase>;
// Creates the test once for each type in Cases, so a new case struct does not run until it is
// added to that list.
TYPED_TEST_SUITE(PropertyCloneTest, Cases);

// The order is what gives the test its force: the copies are taken first, the original is changed
// next, and the copies are read last.
TYPED_TEST(PropertyCloneTest, CloneIsACompleteCopyThatSharesNothing)
{
    using Type = typename TypeParam::Type;
    using Property = typename TypeParam::Property;
    std::unique_ptr<Type> original = TypeParam::make();

    // clone() returns a raw pointer, and the caller becomes its owner.
    std::unique_ptr<FormatCodecPropertyInterface> clone(original->clone());
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone.get(), original.get());
    FormatCodecPropertyInterface const& cloned = *clone;
    // The exact class is compared. A derived class that inherited its parent's clone would yield a
    // parent object and fail here.
    ASSERT_EQ(typeid(cloned), typeid(Type));
    // The copy constructor is tested beside clone(). The const reference matches its parameter
    // exactly, which keeps the forwarding constructor of CodecBase from competing for the call.
    Type const copy(static_cast<Type const&>(*original));

    // The library class's own clone, for the classes that have one, copies its whole part.
    std::unique_ptr<FormatCodecPropertyInterface> own;
    // An abstract library class cannot produce an object of itself, so the branch is dropped at
    // compile time and own stays null.
    if constexpr (!std::is_abstract_v<Property>) {
        // Naming the class skips virtual dispatch, so this runs the library's own clone and gives
        // a Property, not a Type. The base fields set by CodecBase must still come across.
        own.reset(original->Property::clone());
        FormatCodecPropertyInterface const& ownClone = *own;
        ASSERT_EQ(typeid(ownClone), typeid(Property));
    }

    // From here on the original holds different values, and expectMade would fail on anything
    // still shared with it.
    TypeParam::change(*original);

    FormatCodecPropertyInterface const* const copies[] = {clone.get(), &copy, own.get()};
    for (FormatCodecPropertyInterface const* made : copies) {
        // own is null when the library class is abstract.
        if (made == nullptr)
            continue;
        FormatCodecPropertyInterface const& shown = *made;
        SCOPED_TRACE(typeid(shown).name());
        expectBaseFields(*original, *made);
        // The cast works for all three copies, since a Type is also a Property. expectMade takes
        // the library class for that reason.
        TypeParam::expectMade(dynamic_cast<Property const&>(*made));
    }
}

} // namespace
