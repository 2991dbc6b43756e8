// The JFIF property classes: their descriptions, values, clones, and their set.
#include "TestSupport.h"
#include "VellFormats/JFIF/JfifProperties.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

// Keeps the terminating zero that numDataBytes counts, so a caller comparing with a literal has to
// append '\0' itself: the name "7104" comes back as five characters, not four.
std::string resourceText(Vell::StringBuffer const& s)
{
    EXPECT_EQ(s.type(), Vell::StringBuffer::kMultiByte);
    return std::string(reinterpret_cast<char const*>(s.data()), static_cast<std::size_t>(s.numDataBytes()));
}

TEST(JfifProperties, Descriptions)
{
    struct Case {
        char const* what;
        // Returns a raw pointer that the caller owns. The loop hands it to a unique_ptr at once,
        // as it does with the result of clone().
        std::function<Vell::FormatCodecPropertyInterface*()> make;
        int identifier;
        int dataType;
        int usage;
        char const* name;
        char const* description;
    };
    Case const cases[] = {
        {"density", [] { return new JfifDensity(); }, 3, 9, 2, "7104", "7105"},
        {"compression", [] { return new JfifCompression(); }, 2, 3, 3, "7110", "7111"},
        {"comment", [] { return new JfifComment(Vell::AsciiStringBuffer("x"), 10); }, 0, 5, 2, "7106", "7107"},
        {"progressive output", [] { return new JfifProgressiveOutput(); }, 0, 2, 3, "7108", "7109"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Vell::FormatCodecPropertyInterface> original(c.make());
        std::unique_ptr<Vell::FormatCodecPropertyInterface> clone(original->clone());
        // Original and clone go through the same expectations, so a field that clone() failed to
        // carry over shows up under the same trace as the property it came from.
        for (auto* p : {original.get(), clone.get()}) {
            EXPECT_EQ(p->getIdentifier(), c.identifier);
            EXPECT_EQ(p->getDataType(), c.dataType);
            EXPECT_EQ(p->getUsage(), c.usage);
            EXPECT_EQ(p->getLevel(), 1);
            EXPECT_FALSE(p->isRequired());
            EXPECT_FALSE(p->isContextSensitive());
            EXPECT_EQ(resourceText(p->getName()), std::string(c.name) + '\0');
            EXPECT_EQ(resourceText(p->getDescription()), std::string(c.description) + '\0');
        }
        // typeid on the dereferenced pointers compares the dynamic classes. A clone that fell back
        // to a base class could still give the right descriptions above and would be caught here.
        EXPECT_EQ(typeid(*clone), typeid(*original));
    }
}

TEST(JfifProperties, DensityHoldsSixteenBitWholeNumbers)
{
    JfifDensity density;
    double x = 0.0;
    double y = 0.0;
    density.getValues(x, y);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 1.0);
    density.getDefaultValue(x, y);
    EXPECT_EQ(x, 1.0);
    // Starts from a value other than the expected one, so the check fails if getUnits leaves its
    // argument untouched.
    Vell::FormatCodecDensity::Units units = Vell::FormatCodecDensity::kPerInch;
    density.getUnits(units);
    EXPECT_EQ(units, Vell::FormatCodecDensity::kNoUnits);
    EXPECT_EQ(density.getCapabilty(), 1);

    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x;
        double y;
        double expectedX;
        double expectedY;
    };
    // A value is rounded first and then cut to 16 bits: 65536 is 0x10000 and leaves 0, 65537
    // leaves 1, and -1 is all ones and leaves 65535. NaN, 1e300 and -1e19, which lies below the
    // 64-bit range, become 0. In each case setValues still returns true.
    Case const cases[] = {
        {72.5, 300.4, 72, 300},   // halves go to the even neighbour
        {73.5, 0.5, 74, 0},       {1.5, 2.5, 2, 2},
        {65535.4, 65536.0, 65535, 0},  // the low 16 bits
        {65537.0, -1.0, 1, 65535},
        {nan, 1e300, 0, 0},       // nothing an integer holds
        {-1e19, 4.0, 0, 4},
    };
    for (Case const& c : cases) {
        EXPECT_TRUE(density.setValues(c.x, c.y));
        density.getValues(x, y);
        EXPECT_EQ(x, c.expectedX) << c.x;
        EXPECT_EQ(y, c.expectedY) << c.y;
    }
    // Values and units that all differ from the defaults of 1, 1 and no units, so the clone below
    // has to carry the current state and cannot pass as a freshly built density.
    EXPECT_TRUE(density.setValues(static_cast<unsigned short>(600), static_cast<unsigned short>(1200)));
    density.setUnits(Vell::FormatCodecDensity::kPerCentimeter);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> clone(density.clone());
    auto const* copy = dynamic_cast<JfifDensity const*>(clone.get());
    ASSERT_NE(copy, nullptr);
    copy->getValues(x, y);
    copy->getUnits(units);
    EXPECT_EQ(x, 600.0);
    EXPECT_EQ(y, 1200.0);
    EXPECT_EQ(units, Vell::FormatCodecDensity::kPerCentimeter);
}

TEST(JfifProperties, CompressionIsAQualityFromZeroToAHundred)
{
    JfifCompression compression;
    EXPECT_EQ(compression.getValue(), 100);
    int lower = -1;
    int upper = -1;
    compression.getPropertyLimits(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 100);
    int value = -1;
    compression.getDefaultValue(value);
    EXPECT_EQ(value, 100);
    struct Case {
        int value;
        bool stored;
        int after;
    };
    // The cases run in order on one object. The two refused values come first and must leave the
    // initial 100 in place; 0 and 100 then show that both limits are themselves accepted.
    Case const cases[] = {{101, false, 100}, {-1, false, 100}, {0, true, 0}, {75, true, 75}, {100, true, 100}};
    for (Case const& c : cases) {
        EXPECT_EQ(compression.setValue(c.value), c.stored) << c.value;
        EXPECT_EQ(compression.getValue(), c.after) << c.value;
    }
    // 42 is not the default, so a clone that was merely default-constructed would fail.
    compression.setValue(42);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> clone(compression.clone());
    auto const* copy = dynamic_cast<JfifCompression const*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getValue(), 42);
}

TEST(JfifProperties, CommentsAndTheProgressiveOptionKeepTheirClassInSets)
{
    JfifComment comment(Vell::AsciiStringBuffer("start"), 65530);
    // Longer than the 65530 bytes given as the maximum. The comment reports that maximum but
    // setValue does not cut to it: 70000 characters and the terminator are expected back as 70001
    // bytes.
    std::string const longer(70000, 'c');
    comment.setValue(Vell::AsciiStringBuffer(longer.c_str()));
    JfifProgressiveOutput progressive;
    bool on = true;
    progressive.getValue(on);
    EXPECT_FALSE(on);
    progressive.setValue(true);

    JfifPropertySetIterator set(1);
    set.appendProperty(&comment);
    set.appendProperty(&progressive);
    // The copied set must hold properties of the same concrete classes as the first one. The loop
    // runs the same dynamic_casts on both, which would give null for a property reduced to its
    // base.
    JfifPropertySetIterator copy(set);
    for (JfifPropertySetIterator* s : {&set, &copy}) {
        ASSERT_EQ(s->numProperties(), 2);
        s->start();
        auto const* storedComment = dynamic_cast<JfifComment const*>(s->openProperty());
        ASSERT_NE(storedComment, nullptr);
        EXPECT_EQ(storedComment->jfifId(), JfifFormatCodec::kJfifComment);
        EXPECT_EQ(storedComment->maximumStringBytes(), 65530);
        Vell::StringBuffer value;
        storedComment->getValue(value);
        EXPECT_EQ(value.numDataBytes(), 70001);
        // setValue replaced the value but not the default, which stays the text given to the
        // constructor.
        storedComment->getDefaultValue(value);
        EXPECT_EQ(VellTest::text(value), "start");
        s->step();
        auto const* storedOption = dynamic_cast<JfifProgressiveOutput const*>(s->openProperty());
        ASSERT_NE(storedOption, nullptr);
        EXPECT_EQ(storedOption->jfifId(), JfifFormatCodec::kJfifProgressiveOutput);
        // The flag is false on entering this line in both passes, first from the check before the
        // sets were built, then from the default read that ends the previous pass. A true can
        // therefore come only from the stored option.
        storedOption->getValue(on);
        EXPECT_TRUE(on);
        storedOption->getDefaultValue(on);
        EXPECT_FALSE(on);
        EXPECT_NE(dynamic_cast<JfifProperty const*>(s->openProperty()), nullptr);
    }
}

} // namespace
