/*
 * Checks the georeferencing properties of image codecs: correlations, sets that hold them,
 * latitude and longitude positions, and points. Getters here write through reference arguments, so
 * tests load those with values that can't be the right answer and then see whether they were
 * replaced or left alone. Positions are set in one notation and read in another, with arc seconds
 * as the common measure. Much of the care goes into signs, range ends and refused input, which
 * must leave earlier values in place.
 */
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecProperties.h"

#include "TestSupport.h"

#include <cmath>
#include <limits>
#include <memory>

using namespace Vell;

namespace {

using VellTest::kNaN;

// Names itself as the first template argument, so the base knows the concrete type to clone. The
// inherited constructors let a test create a set with a given amount of room.
class CodecCorrelationSet : public FormatCodecClonableProperty<CodecCorrelationSet, FormatCodecCorrelationSet> {
public:
    using FormatCodecClonableProperty::FormatCodecClonableProperty;
};

TEST(FormatCodecCorrelation, NewCorrelationsHoldTheDefaults)
{
    FormatCodecCorrelation correlation;
    // The point, rotation and units start with values other than the defaults, so a getter that
    // wrote nothing would fail the checks.
    Point3d point(9.0, 9.0, 9.0);
    Vector2d scale;
    Vector2d resolution;
    double rotation = 9.0;
    FormatCodecCorrelation::Units units = FormatCodecCorrelation::kFeet;
    correlation.getInsertionPoint(point);
    correlation.getScale(scale);
    correlation.getResolution(resolution);
    correlation.getRotation(rotation);
    correlation.getResolutionUnits(units);
    EXPECT_EQ(point, Point3d(0.0, 0.0, 0.0));
    EXPECT_EQ(scale, Vector2d(1.0, 1.0));
    EXPECT_EQ(resolution, Vector2d(1.0, 1.0));
    EXPECT_EQ(rotation, 0.0);
    EXPECT_EQ(units, FormatCodecCorrelation::kNoUnits);
    EXPECT_TRUE(correlation.isValid());
    EXPECT_FALSE(correlation.hasCoordinateSystemDescription());
    // With no description present, the getter must still replace the old text with an empty
    // single-byte string instead of leaving it as it was.
    StringBuffer description(AsciiStringBuffer("stale"));
    correlation.getCoordinateSystemDescription(description);
    EXPECT_EQ(VellTest::text(description), "");
    EXPECT_EQ(description.type(), StringBuffer::kSingleByte);

    FormatCodecGeoCorrelation geo;
    EXPECT_FALSE(geo.hasHorizontalEPSGCode());
    EXPECT_FALSE(geo.hasVerticalEPSGCode());
    EXPECT_FALSE(geo.hasVerticalUnits());
    EXPECT_FALSE(geo.hasVerticalResolution());
    EXPECT_FALSE(geo.hasGeoDescription());
    FormatCodecGeoCorrelation::PixelType pixelType = FormatCodecGeoCorrelation::kPixelIsPoint;
    geo.getPixelType(pixelType);
    EXPECT_EQ(pixelType, FormatCodecGeoCorrelation::kPixelIsArea);
    // A returned value does not show that one was set: the default of 1.0 is written while
    // hasVerticalResolution is false. Callers have to ask that first.
    double verticalResolution = 0.0;
    geo.getVerticalResolution(verticalResolution);
    EXPECT_EQ(verticalResolution, 1.0) << "copied out even when not present";

    geo.SetVerticalResolution(2.5);
    geo.setHorizontalEPSGCode(26915);
    geo.setGeoDescription(AsciiStringBuffer("UTM 15N"));
    // The clone is checked through its concrete type. It must carry both the values and the flags
    // that say which are present, or a set value would read as absent in the copy.
    std::unique_ptr<FormatCodecPropertyInterface> copy(geo.clone());
    auto const* cloned = dynamic_cast<FormatCodecGeoCorrelation const*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_TRUE(cloned->hasVerticalResolution());
    cloned->getVerticalResolution(verticalResolution);
    EXPECT_EQ(verticalResolution, 2.5);
    EXPECT_TRUE(cloned->hasHorizontalEPSGCode());
    EXPECT_TRUE(cloned->hasGeoDescription());
}

TEST(FormatCodecCorrelation, SetHandsOutOnlyCorrelations)
{
    // There is room for four and only three are filled, which leaves index 3 as a valid but empty
    // slot. Putting the int property in the middle shows that it keeps its index and the later
    // entries do not move up.
    CodecCorrelationSet set(4);
    FormatCodecCorrelation plain;
    plain.setRotation(0.25);
    FormatCodecGeoCorrelation geo;
    geo.setVerticalEPSGCode(5703);
    FormatCodecIntProperty notACorrelation(0, 1, 0);
    set.appendProperty(&plain);
    set.appendProperty(&notACorrelation);
    set.appendProperty(&geo);

    EXPECT_EQ(set.getCorrelation(-1), nullptr);
    EXPECT_EQ(set.getCorrelation(set.getNumProperties()), nullptr);
    EXPECT_EQ(set.getCorrelation(3), nullptr) << "an empty slot within the room";
    EXPECT_EQ(set.getCorrelation(1), nullptr) << "an int property is no correlation";
    ASSERT_NE(set.getCorrelation(0), nullptr);
    double rotation = 0.0;
    set.getCorrelation(0)->getRotation(rotation);
    EXPECT_EQ(rotation, 0.25);
    // The lookup returns the general correlation type, so the cast shows that the object behind it
    // is still a full geo-correlation, with its vertical code intact.
    auto const* held = dynamic_cast<FormatCodecGeoCorrelation const*>(set.getCorrelation(2));
    ASSERT_NE(held, nullptr) << "a geo-correlation is handed out whole";
    int code = 0;
    held->getVerticalEPSGCode(code);
    EXPECT_EQ(code, 5703);
}

TEST(FormatCodecLatLon, DegreesMinutesSecondsToArcSeconds)
{
    struct Case {
        int degrees;
        unsigned int minutes;
        double seconds;
        bool converts;
        double arcSeconds;
    };
    // The sign of the degrees applies to the whole position: -1, 1, 1.0 is -(3600 + 60 + 1) =
    // -3661. An int has no negative zero, so only with zero degrees may the seconds carry the
    // sign; that is why 10, 0, -1.0 is refused while 0, 0, -0.5 converts. Minutes and the size of
    // the seconds must stay below 60.
    Case const cases[] = {
        {360, 0, 0.0, false, 0.0},
        {-360, 0, 0.0, false, 0.0},
        {10, 60, 0.0, false, 0.0},
        {10, 0, 60.0, false, 0.0},
        {10, 0, -1.0, false, 0.0},
        {10, 0, kNaN, false, 0.0},
        {0, 0, -60.0, false, 0.0},
        {-359, 59, 59.5, true, -(359 * 3600.0 + 59 * 60.0 + 59.5)},
        {359, 59, 59.5, true, 359 * 3600.0 + 59 * 60.0 + 59.5},
        {-1, 1, 1.0, true, -3661.0},
        {0, 45, 0.0, true, 2700.0},
        // Less than a degree south or west: the sign rides on the seconds.
        {0, 30, -0.0, true, -1800.0},
        {0, 0, -0.5, true, -0.5},
        {0, 59, -59.75, true, -3599.75},
    };
    for (Case const& c : cases) {
        FormatCodecLatLonProperty property;
        // The longitude is valid in each case, 1 * 3600 + 2 * 60 + 3 = 3723, so whether the call
        // succeeds depends on the latitude alone.
        bool const stored = property.setDegreesMinutesSeconds(c.degrees, c.minutes, c.seconds, 1, 2, 3.0);
        EXPECT_EQ(stored, c.converts) << c.degrees << " " << c.minutes << " " << c.seconds;
        double latitude = 7.0;
        double longitude = 7.0;
        EXPECT_EQ(property.getArcSeconds(latitude, longitude), c.converts);
        if (c.converts) {
            EXPECT_EQ(latitude, c.arcSeconds) << c.degrees << " " << c.minutes << " " << c.seconds;
            EXPECT_EQ(longitude, 3723.0);
        } else {
            EXPECT_EQ(latitude, 7.0) << "an unset position writes nothing";
        }
    }

    // One bad position and neither is stored.
    FormatCodecLatLonProperty property;
    // Stores a good position first, so the refused call has something it could spoil. The new
    // latitude of 1 degree is valid by itself, but must not be stored when the longitude of 400 is
    // out of range.
    ASSERT_TRUE(property.setArcSeconds(100.0, 200.0));
    EXPECT_FALSE(property.setDegreesMinutesSeconds(1, 0, 0.0, 400, 0, 0.0));
    double latitude = 0.0;
    double longitude = 0.0;
    property.getArcSeconds(latitude, longitude);
    EXPECT_EQ(latitude, 100.0);
    EXPECT_EQ(longitude, 200.0);
}

TEST(FormatCodecLatLon, ArcSecondsToDegreesMinutesSeconds)
{
    struct Case {
        double arcSeconds;
        int degrees;
        unsigned int minutes;
        double seconds;   // compared with its sign, negative zero included
    };
    // Minus 1800 splits into 0 degrees, 30 minutes and negative zero seconds, the only place left
    // for the sign. Minus 3600 has its sign on the degrees, so its seconds are plain zero.
    Case const cases[] = {
        {2700.0, 0, 45, 0.0},
        {-3661.0, -1, 1, 1.0},
        {-1800.0, 0, 30, -0.0},
        {-0.5, 0, 0, -0.5},
        {-3599.75, 0, 59, -59.75},
        {3600.0, 1, 0, 0.0},
        {-3600.0, -1, 0, 0.0},
        {1295999.5, 359, 59, 59.5},
        {-1295999.5, -359, 59, 59.5},
    };
    for (Case const& c : cases) {
        FormatCodecLatLonProperty property;
        ASSERT_TRUE(property.setArcSeconds(c.arcSeconds, 0.0));
        int degrees = 99;
        unsigned int minutes = 99;
        double seconds = 99.0;
        int lonDegrees = 99;
        unsigned int lonMinutes = 99;
        double lonSeconds = 99.0;
        ASSERT_TRUE(property.getDegreesMinutesSeconds(degrees, minutes, seconds, lonDegrees, lonMinutes, lonSeconds));
        EXPECT_EQ(degrees, c.degrees) << c.arcSeconds;
        EXPECT_EQ(minutes, c.minutes) << c.arcSeconds;
        EXPECT_EQ(seconds, c.seconds) << c.arcSeconds;
        // Negative zero compares equal to zero, so the equality check above can't see a lost sign;
        // the sign bit has to be compared separately.
        EXPECT_EQ(std::signbit(seconds), std::signbit(c.seconds)) << c.arcSeconds;
        EXPECT_EQ(lonDegrees, 0);
        EXPECT_EQ(lonMinutes, 0u);
        EXPECT_EQ(lonSeconds, 0.0);
    }
}

TEST(FormatCodecLatLon, PositionsJustBelowZeroKeepTheirSignThroughDegreesMinutesSeconds)
{
    double const positions[] = {-1800.0, -0.25, -59.0, -60.0, -3599.999, -1e-9, 1800.0, -3600.5, -7322.25};
    // Each value is used as the latitude and its negation as the longitude, so both signs go
    // through both coordinates. For example, -7322.25 becomes -2 degrees, 2 minutes and 2.25
    // seconds, and must come back the same.
    for (double const arcSeconds : positions) {
        FormatCodecLatLonProperty source;
        ASSERT_TRUE(source.setArcSeconds(arcSeconds, -arcSeconds));
        int latD = 0;
        int lonD = 0;
        unsigned int latM = 0;
        unsigned int lonM = 0;
        double latS = 0.0;
        double lonS = 0.0;
        ASSERT_TRUE(source.getDegreesMinutesSeconds(latD, latM, latS, lonD, lonM, lonS));
        FormatCodecLatLonProperty target;
        ASSERT_TRUE(target.setDegreesMinutesSeconds(latD, latM, latS, lonD, lonM, lonS)) << arcSeconds;
        double latitude = 0.0;
        double longitude = 0.0;
        target.getArcSeconds(latitude, longitude);
        // A small tolerance is needed because values such as -3599.999 have no exact binary form,
        // and splitting and rejoining them can round.
        EXPECT_NEAR(latitude, arcSeconds, 1e-9) << arcSeconds;
        EXPECT_NEAR(longitude, -arcSeconds, 1e-9) << arcSeconds;
        double degrees = 0.0;
        double otherDegrees = 0.0;
        target.getDecimalDegrees(degrees, otherDegrees);
        EXPECT_NEAR(degrees, arcSeconds / 3600.0, 1e-12);
    }
}

TEST(FormatCodecLatLon, DecimalDegreesAndArcSecondsWithinTheirRanges)
{
    struct Case {
        bool decimal;   // else arc seconds
        double value;
        bool stored;
    };
    // The limits themselves are excluded: a full circle is 360 degrees, or 360 * 3600 = 1296000
    // arc seconds, and both signs of it are refused. NaN compares false with any bound, so it has
    // to fail the range test too.
    Case const cases[] = {
        {true, 360.0, false},        {true, -360.0, false},        {true, 359.999, true},
        {true, -359.999, true},      {true, kNaN, false},          {false, -1296000.0, false},
        {false, 1296000.0, false},   {false, 1296000.0 - 1, true}, {false, -1296000.0 + 1, true},
        {false, kNaN, false},
    };
    for (Case const& c : cases) {
        FormatCodecLatLonProperty property;
        bool const latitudeStored = c.decimal ? property.setDecimalDegrees(c.value, 0.0)
                                              : property.setArcSeconds(c.value, 0.0);
        EXPECT_EQ(latitudeStored, c.stored) << c.value;
        // The same property is used again with the value moved to the longitude. If both calls are
        // refused it stays unset, so the read below fails; if both succeed, the second position
        // has replaced the first.
        bool const longitudeStored = c.decimal ? property.setDecimalDegrees(0.0, c.value)
                                               : property.setArcSeconds(0.0, c.value);
        EXPECT_EQ(longitudeStored, c.stored) << c.value;
        double latitude = 0.0;
        double longitude = 0.0;
        EXPECT_EQ(property.getArcSeconds(latitude, longitude), c.stored);
        if (c.stored) {
            EXPECT_EQ(longitude, c.decimal ? c.value * 3600.0 : c.value);
        }
    }

    FormatCodecLatLonProperty unset;
    double a = 5.0;
    double b = 5.0;
    int d = 5;
    unsigned int m = 5;
    EXPECT_FALSE(unset.getDecimalDegrees(a, b));
    // The degree and minute variables serve for both coordinates, which is enough here because a
    // failed read must not write to them at all.
    EXPECT_FALSE(unset.getDegreesMinutesSeconds(d, m, a, d, m, b));
    EXPECT_EQ(a, 5.0);
    EXPECT_EQ(d, 5);
}

// A codec's point that stores read values directly, to show how the int getters round.
class RoundingPoint : public FormatCodecPointProperty {
public:
    // The int constructor fixes the point as an int one; fractions are then put straight into the
    // stored coordinates, which the int setter could not do.
    RoundingPoint(double x, double y) : FormatCodecPointProperty(0, 0)
    {
        mX = x;
        mY = y;
    }
};

TEST(FormatCodecPoint, FormIsFixedByTheFirstPoint)
{
    FormatCodecPointProperty fromInts(3, -4);
    EXPECT_EQ(fromInts.getPointType(), FormatCodecPointProperty::kIntPoint);
    EXPECT_EQ(fromInts.getGeometry(), FormatCodecPointProperty::kTwoCoordinates);
    int x = 0;
    int y = 0;
    int z = 0;
    double dx = 7.0;
    double dy = 7.0;
    double dz = 7.0;
    EXPECT_TRUE(fromInts.getPoint(x, y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, -4);
    // Reads and writes must match both the number type and the number of coordinates. A mismatch
    // returns false instead of converting, even where an int would fit a double exactly.
    EXPECT_FALSE(fromInts.getPoint(dx, dy));
    EXPECT_FALSE(fromInts.getPoint(x, y, z));
    EXPECT_FALSE(fromInts.setPoint(1.0, 2.0));
    EXPECT_FALSE(fromInts.setPoint(1, 2, 3));
    EXPECT_TRUE(fromInts.setPoint(5, 6));
    fromInts.getPoint(x, y);
    EXPECT_EQ(x, 5);

    // A point made without coordinates has no form yet, so each kind of read fails. The first
    // successful set then decides the form, here three doubles, and a later set of two is refused.
    FormatCodecPointProperty unset;
    EXPECT_FALSE(unset.getPoint(dx, dy));
    EXPECT_FALSE(unset.getPoint(dx, dy, dz));
    EXPECT_FALSE(unset.getPoint(x, y));
    EXPECT_FALSE(unset.getPoint(x, y, z));
    EXPECT_EQ(dx, 7.0);
    EXPECT_TRUE(unset.setPoint(1.5, 2.5, 3.5));
    EXPECT_EQ(unset.getPointType(), FormatCodecPointProperty::kDoublePoint);
    EXPECT_EQ(unset.getGeometry(), FormatCodecPointProperty::kThreeCoordinates);
    EXPECT_TRUE(unset.getPoint(dx, dy, dz));
    EXPECT_EQ(dz, 3.5);
    EXPECT_FALSE(unset.setPoint(1.0, 2.0));

    // The two values together single out ties-to-even: cutting off the fraction would turn -3.5
    // into -3, and rounding halves away from zero would turn 2.5 into 3.
    RoundingPoint halves(2.5, -3.5);
    EXPECT_TRUE(halves.getPoint(x, y));
    EXPECT_EQ(x, 2) << "ties go to even";
    EXPECT_EQ(y, -4);
}

} // namespace
