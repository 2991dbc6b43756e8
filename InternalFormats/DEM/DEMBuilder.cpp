// Builders of USGS DEM data sets: checked header fields, profiles with their local datum, completion.
#include "InternalFormats/DEM/DEMBuilder.h"

#include "InternalFormats/DEM/DEMFileIO.h"
#include "InternalFormats/DEM/DEMSupport.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Assembles a DEM data set in memory. Header setters store checked fields and note which required
// ones were given, while profile builders hold elevations that callers fill in. The data set's
// finalize() ties them together: it checks the header's required fields, finalizes each profile,
// which needs the header's z resolution to settle its local datum, and merges the profiles'
// extremes and void counts into the header before finalizing that. One empty place or failing
// profile fails the whole set.
bool inRange(int value, int low, int high) { return value >= low && value <= high; }

bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

// Raw values an I6 field holds that do not mean void (-9999 and -32767 do).
double const kLowestRaw = -9998;
double const kHighestRaw = 999999;
// 999999 - (-9998) = 1009997 raw steps, the widest spread of elevations that a single datum can
// cover.
double const kWidestRange = kHighestRaw - kLowestRaw;

// The raw value a profile writes for an elevation.
double rawOf(float elevation, float datum, double z)
{
    // Both floats are widened before the subtraction so that the difference is not rounded to
    // single precision. Elevation 110.5 with datum 100 and z 0.5 gives 21.
    return std::nearbyint((static_cast<double>(elevation) - static_cast<double>(datum)) / z);
}

bool rawFits(float minimum, float maximum, float datum, double z)
{
    // Testing the two ends is enough: with z above 0 the raw value never falls as the elevation
    // rises, so the points between them fit too.
    return rawOf(minimum, datum, z) >= kLowestRaw && rawOf(maximum, datum, z) <= kHighestRaw;
}

// A datum narrowed to single precision can push an end of the range one unit out: step it by the
// smallest amounts a float moves until both ends fit, or give up.
bool settleDatum(float minimum, float maximum, double z, float& datum)
{
    // The search works on a copy, so the caller's datum changes only on success.
    float candidate = datum;
    for (int step = 0; step < 8; ++step) {
        if (rawFits(minimum, maximum, candidate, z)) {
            datum = candidate;
            return true;
        }
        // A higher datum lowers every raw value. So a maximum that is too high moves the datum up;
        // otherwise it is the minimum that is too low, and the datum moves down.
        bool const tooHigh = rawOf(maximum, candidate, z) > kHighestRaw;
        candidate = std::nextafter(candidate, tooHigh ? HUGE_VALF : -HUGE_VALF);
        // A step beyond the largest finite float gives infinity, from which no raw value can be
        // worked out.
        if (!std::isfinite(candidate))
            return false;
    }
    return false;
}

} // namespace

// ---- DEMHeaderBuilder ----

DEMHeaderBuilder::DEMHeaderBuilder(int columns)
{
    mRows = 1;
    mColumns = columns;
}

DEMHeaderBuilder::~DEMHeaderBuilder() = default;

void DEMHeaderBuilder::setDescription(char const* text)
{
    if (text == nullptr)
        return;
    DEMFileIO::CopyBuffer(mFileName, text, 40);
    DEMFileIO::CopyBuffer(mTitle, text, 40);
    // Drops the free text of an earlier, longer description, which the branch below would leave
    // standing when the new one is short.
    mFreeText[0] = '\0';
    // Only a name that fills its 40 characters can have a remainder. Of a 50-character text, the
    // last ten go to the free text and also follow the first 40 in the title.
    if (std::strlen(mFileName) == 40 && text[40] != '\0') {
        DEMFileIO::CopyBuffer(mFreeText, text + 40, 69);
        DEMFileIO::CopyBuffer(mTitle + 40, text + 40, 69);
    }
    mDescriptionSet = true;
}

void DEMHeaderBuilder::setSECornerLatLon(DEMGeoCoord const& latitude, DEMGeoCoord const& longitude)
{
    mSECornerLatitude = latitude;
    mSECornerLongitude = longitude;
    // The corner's text is emptied as the numbers are replaced, so that the two cannot disagree.
    mSECornerText[0] = '\0';
    mHasSECorner = true;
}

void DEMHeaderBuilder::setProcessCode(char code)
{
    mProcessCode = code;
    mHasProcessCode = true;
}

void DEMHeaderBuilder::setSectionIndicator(char const* text)
{
    if (text == nullptr)
        return;
    DEMFileIO::CopyBuffer(mSectionIndicator, text, 3);
    mHasSectionIndicator = true;
}

void DEMHeaderBuilder::setOriginCode(char const* text)
{
    if (text == nullptr)
        return;
    DEMFileIO::CopyBuffer(mOriginCode, text, 4);
    mHasOriginCode = true;
}

void DEMHeaderBuilder::setLevelIndicator(int level)
{
    if (!inRange(level, 1, 4))
        return;
    mLevel = level;
    mHasLevel = true;
}

void DEMHeaderBuilder::setRefSystem(int system, int zone)
{
    if (!((system == 0 && zone == 0) || system == 1 || system == 2))
        return;
    mRefSystem = system;
    mZone = zone;
    mRefSystemSet = true;
}

void DEMHeaderBuilder::setMapProjParam(int index, double value)
{
    // No flag is kept for these: hasRequiredFields() does not ask for projection parameters.
    if (inRange(index, 0, 14))
        mMapProjParams[index] = value;
}

void DEMHeaderBuilder::setGroundUnits(int units)
{
    if (!inRange(units, 0, 3))
        return;
    mGroundUnits = units;
    mGroundUnitsSet = true;
}

void DEMHeaderBuilder::setElevUnits(int units)
{
    if (!inRange(units, 1, 2))
        return;
    mElevUnits = units;
    mElevUnitsSet = true;
}

void DEMHeaderBuilder::setCornerPoint(int index, double x, double y)
{
    if (!inRange(index, 0, 3))
        return;
    mCorners[index] = DEMXYCoord(x, y);
    mCornerSet[index] = true;
}

void DEMHeaderBuilder::setCornerPoint(int index, DEMXYCoord const& point) { setCornerPoint(index, point.x, point.y); }

void DEMHeaderBuilder::setAngle(double radians)
{
    if (!std::isfinite(radians))
        return;
    mAngle = radians;
    // The profile step is derived again here and in setXYResolution(), so the two setters may be
    // called in either order.
    deriveProfileStep();
}

void DEMHeaderBuilder::setXYResolution(double x, double y)
{
    // Both values are checked before either is stored, so a bad y cannot leave a new x beside an
    // old y.
    if (!positiveFinite(x) || !positiveFinite(y))
        return;
    mXResolution = x;
    mYResolution = y;
    mXYResolutionSet = true;
    deriveProfileStep();
}

void DEMHeaderBuilder::setZResolution(float z)
{
    if (!positiveFinite(z))
        return;
    mZResolution = z;
    mZResolutionSet = true;
}

void DEMHeaderBuilder::setLargestContour(int interval, int units)
{
    if (interval < 0 || !inRange(units, 1, 2))
        return;
    mLargestContour = interval;
    mLargestContourUnits = units;
    mHasLargestContour = true;
}

void DEMHeaderBuilder::setSmallestContour(int interval, int units)
{
    if (interval < 0 || !inRange(units, 1, 2))
        return;
    mSmallestContour = interval;
    mSmallestContourUnits = units;
    mHasSmallestContour = true;
}

void DEMHeaderBuilder::setSourceDate(int date)
{
    if (date < 0)
        return;
    mSourceDate = date;
    mHasSourceDate = true;
}

void DEMHeaderBuilder::setRevisionDate(int date)
{
    if (date < 0)
        return;
    mRevisionDate = date;
    mHasRevisionDate = true;
}

void DEMHeaderBuilder::setInspectionFlag(char flag)
{
    mInspectionFlag = flag;
    mHasInspectionFlag = true;
}

void DEMHeaderBuilder::setValidationFlag(int flag)
{
    if (!inRange(flag, 0, 9))
        return;
    mValidationFlag = flag;
    mHasValidationFlag = true;
}

void DEMHeaderBuilder::setVerticalDatum(int datum)
{
    if (!inRange(datum, 1, 3))
        return;
    mVerticalDatum = datum;
    mHasVerticalDatum = true;
}

void DEMHeaderBuilder::setHorizontalDatum(int datum)
{
    if (!inRange(datum, 1, 6))
        return;
    mHorizontalDatum = datum;
    mHasHorizontalDatum = true;
}

void DEMHeaderBuilder::setDataEdition(int edition)
{
    mDataEdition = edition;
    mHasDataEdition = true;
}

void DEMHeaderBuilder::setEdgeMatchFlags(int west, int north, int east, int south)
{
    mEdgeMatch[0] = west;
    mEdgeMatch[1] = north;
    mEdgeMatch[2] = east;
    mEdgeMatch[3] = south;
    mHasEdgeMatch = true;
}

void DEMHeaderBuilder::setVerticalDatumShift(float shift)
{
    mVerticalDatumShift = shift;
    mHasVerticalDatumShift = true;
}

void DEMHeaderBuilder::setAbsoluteRMSE(int x, int y, int z, int sampleSize)
{
    if (sampleSize < 0)
        return;
    mAbsoluteAccuracy[0] = x;
    mAbsoluteAccuracy[1] = y;
    mAbsoluteAccuracy[2] = z;
    mAbsoluteAccuracy[3] = sampleSize;
    mHasAbsoluteAccuracy = true;
}

void DEMHeaderBuilder::setLocalRMSE(int x, int y, int z, int sampleSize)
{
    if (sampleSize < 0)
        return;
    mRelativeAccuracy[0] = x;
    mRelativeAccuracy[1] = y;
    mRelativeAccuracy[2] = z;
    mRelativeAccuracy[3] = sampleSize;
    mHasRelativeAccuracy = true;
}

void DEMHeaderBuilder::setMinAndMaxElevation(float minimum, float maximum)
{
    // Nothing is checked here, because DEMBuilder::finalize() passes the void mark for both when
    // no point holds data. That call also replaces whatever a caller set earlier.
    mMinElevation = minimum;
    mMaxElevation = maximum;
    mMinMaxSet = true;
}

void DEMHeaderBuilder::setSuspectVoidFlag(int flag)
{
    if (!inRange(flag, 0, 3))
        return;
    mSuspectVoid = flag;
    mHasSuspectVoid = true;
}

void DEMHeaderBuilder::setPercentVoid(int percent)
{
    if (!inRange(percent, 0, 100))
        return;
    // The void bit is added to the flag already held, so a suspect flag of 1 becomes 3. Calling
    // setSuspectVoidFlag(1) afterwards would drop the bit again.
    mSuspectVoid = (hasSuspectVoidFlag() ? suspectVoidFlag() : 0) | 2;
    mHasSuspectVoid = true;
    mPercentVoid = percent;
    mHasPercentVoid = true;
}

bool DEMHeaderBuilder::hasCornerPoints() const
{
    return mCornerSet[0] && mCornerSet[1] && mCornerSet[2] && mCornerSet[3];
}

bool DEMHeaderBuilder::hasRequiredFields() const
{
    return mDescriptionSet && mRefSystemSet && mGroundUnitsSet && mElevUnitsSet && hasCornerPoints() &&
           mXYResolutionSet && mZResolutionSet;
}

bool DEMHeaderBuilder::finalize()
{
    if (!hasRequiredFields() || !mMinMaxSet)
        return false;
    // Worked out at the end from both groups, so either RMSE setter is enough and their order does
    // not matter.
    mAccuracy = mHasAbsoluteAccuracy || mHasRelativeAccuracy;
    mValid = true;
    return true;
}

// ---- DEMProfileBuilder ----

DEMProfileBuilder::DEMProfileBuilder(DEMBuilder const* builder, int column, int count) : DEMProfile(builder)
{
    // A bad column or count leaves the builder without elevations, as does a failed allocation
    // below. hasElevations() tells callers so, and finalize() refuses such a profile.
    if (column < 1 || count < 1)
        return;
    mRow = 1;
    mColumn = column;
    mM = count;
    mN = 1;
    std::unique_ptr<float[]> elevations(new (std::nothrow) float[static_cast<std::size_t>(count)]);
    if (elevations == nullptr)
        return;
    // new float[] leaves its memory uninitialised, so every point is given a defined value before
    // callers set theirs.
    std::fill(elevations.get(), elevations.get() + count, voidElevValue());
    mElevations = std::move(elevations);
}

DEMProfileBuilder::~DEMProfileBuilder() = default;

void DEMProfileBuilder::setFirstCoord(double x, double y)
{
    if (x == voidValueDouble() || y == voidValueDouble())
        return;
    mFirstX = x;
    mFirstY = y;
    mFirstCoordSet = true;
}

void DEMProfileBuilder::setLocalDatum(float datum)
{
    if (datum == voidElevValue())
        return;
    mLocalDatum = datum;
    mLocalDatumSet = true;
}

void DEMProfileBuilder::setElev(long long index, float value)
{
    // The value itself is not checked here: one that is not finite is stored, and unless it is the
    // void mark it makes finalize() fail later.
    if (mElevations != nullptr && index >= 0 && index < numPoints())
        mElevations[index] = value;
}

bool DEMProfileBuilder::nextPointBuilder()
{
    if (mElevations == nullptr || mCursor >= numPoints())
        return false;
    // The point is fetched before the cursor moves, so after a true result the cursor stands one
    // past the point held in the current x, y and elevation.
    getXYZ(mCursor, mCurrentX, mCurrentY, mCurrentElev);
    ++mCursor;
    return true;
}

bool DEMProfileBuilder::finalize()
{
    DEMHeader const* header = mDataSet != nullptr ? mDataSet->header() : nullptr;
    // The header is reached through the data set the profile was made for, so a profile cannot be
    // finalized without one.
    if (mElevations == nullptr || !mFirstCoordSet || header == nullptr)
        return false;
    double const z = header->zResolution();
    if (!positiveFinite(z))
        return false;

    // The extremes are taken over the points that hold data: starting from the void value's
    // magnitude would keep elevations beyond it out of the minimum.
    float const mark = mHasCustomVoid ? mCustomVoid : voidElevValue();
    // Started at the opposite ends of the float range, so the first point that holds data replaces
    // both.
    float minimum = FLT_MAX;
    float maximum = -FLT_MAX;
    long long voids = 0;
    long long const count = numPoints();
    for (long long i = 0; i < count; ++i) {
        float const e = mElevations[i];
        if (e == mark) {
            ++voids;
            continue;
        }
        // An elevation that is no number has no raw value.
        if (!std::isfinite(e))
            return false;
        minimum = e < minimum ? e : minimum;
        maximum = e > maximum ? e : maximum;
    }
    mVoidCount = voids;
    bool const empty = voids == count;
    // With no data the starting values FLT_MAX and -FLT_MAX are still in place; the mark is stored
    // instead of them.
    mMinElevation = empty ? mark : minimum;
    mMaxElevation = empty ? mark : maximum;
    // With no elevation to fit, any datum will do: the caller's is kept, or 0 is used.
    if (empty) {
        if (!mLocalDatumSet)
            mLocalDatum = 0.0f;
        mValid = true;
        return true;
    }

    // A datum the caller chose is never adjusted: either both ends fit it or the profile fails.
    if (mLocalDatumSet) {
        if (!rawFits(minimum, maximum, mLocalDatum, z))
            return false;
    } else {
        // A spread wider than the field fails before any datum is tried. With z 1, -5000 to
        // 1004997 is exactly 1009997 steps and passes; one unit more does not.
        if (!(std::nearbyint((static_cast<double>(maximum) - minimum) / z) <= kWidestRange))
            return false;
        double datum = 0.0;
        // Datum 0 stays if both ends fit as they are. Otherwise the end that sticks out is put on
        // its limit. With z 0.5 and elevations 550000 to 600000, the maximum would be raw 1200000,
        // so the datum becomes 600000 - 499999.5 = 100000.5 and the raw values run from 899999 to
        // 999999. A minimum of -6000 would be raw -12000, so the datum becomes -6000 + 4999 =
        // -1001 and the minimum lands on -9998.
        if (std::nearbyint(minimum / z) < kLowestRaw || std::nearbyint(maximum / z) > kHighestRaw)
            datum = std::nearbyint(maximum / z) > kHighestRaw ? maximum - kHighestRaw * z : minimum - kLowestRaw * z;
        float fitted = DEMSupport::toFloat(datum);
        // The datum was worked out in double precision but is kept as a float, so the fit is
        // tested again with the narrowed value and nudged if needed.
        if (!std::isfinite(fitted) || !settleDatum(minimum, maximum, z, fitted))
            return false;
        mLocalDatum = fitted;
    }
    mValid = true;
    return true;
}

// ---- DEMBuilder ----

DEMBuilder::DEMBuilder(int columns)
{
    // The header is held locally and handed over only once the places exist, so a failure on the
    // way leaves the set not ready and without a header.
    std::unique_ptr<DEMHeaderBuilder> header(new (std::nothrow) DEMHeaderBuilder(columns));
    if (header == nullptr)
        return;
    long long const places = header->numProfiles();
    if (places < 0 || places > INT_MAX)
        return;
    try {
        // The new places hold null pointers, which is how builderAt() and finalize() recognise a
        // profile not yet made.
        mProfiles.resize(static_cast<std::size_t>(places));
    } catch (std::bad_alloc const&) {
        return;
    }
    mHeader = std::move(header);
    mReady = true;
}

DEMBuilder::~DEMBuilder() = default;

// The cast relies on the constructor storing a DEMHeaderBuilder and nothing else; the result is
// null if construction failed.
DEMHeaderBuilder* DEMBuilder::headerBuilder() const { return static_cast<DEMHeaderBuilder*>(mHeader.get()); }

DEMProfileBuilder* DEMBuilder::builderAt(int index) const
{
    if (!mReady || index < 0 || static_cast<std::size_t>(index) >= mProfiles.size())
        return nullptr;
    // The cast relies on placeBuilder() being what fills the places, since it stores only
    // DEMProfileBuilder objects.
    return static_cast<DEMProfileBuilder*>(mProfiles[static_cast<std::size_t>(index)].get());
}

bool DEMBuilder::placeBuilder(int index, int count)
{
    // Places count from 0 but columns from 1, so place 0 becomes column 1. The callers have
    // already checked the index.
    std::unique_ptr<DEMProfileBuilder> profile(new (std::nothrow) DEMProfileBuilder(this, index + 1, count));
    // Missing elevations count as failure only when points were asked for. A count of 0 is
    // accepted and held, but finalize() will fail on that profile.
    if (profile == nullptr || (count > 0 && !profile->hasElevations()))
        return false;
    // Stored last, so a failure above keeps the old builder. Success destroys the old one, and
    // pointers to it or its elevations must no longer be used.
    mProfiles[static_cast<std::size_t>(index)] = std::move(profile);
    return true;
}

bool DEMBuilder::nextProfileBuilder(int count)
{
    if (!mReady || mCursor < 0 || static_cast<std::size_t>(mCursor) >= mProfiles.size())
        return false;
    bool const held = builderAt(mCursor) != nullptr;
    if (count == -1) {
        if (!held)
            return false;
    } else if (!placeBuilder(mCursor, count)) {
        return false;
    }
    // The cursor moves only on success, so a failed call can be repeated for the same place.
    ++mCursor;
    return true;
}

// The cursor stands one past the current builder: at 1 it is place 0, and at 0 there is none.
DEMProfileBuilder* DEMBuilder::currentProfileBuilder() const { return mCursor > 0 ? builderAt(mCursor - 1) : nullptr; }

DEMProfileBuilder* DEMBuilder::getProfileBuilder(int index, int count)
{
    if (!mReady || index < 0 || static_cast<std::size_t>(index) >= mProfiles.size())
        return nullptr;
    // Any count but -1 discards the builder held here along with its elevations, so use -1 to
    // return to a profile already filled. The cursor does not move either way.
    if (count != -1 && !placeBuilder(index, count))
        return nullptr;
    return builderAt(index);
}

bool DEMBuilder::hasProfileBuilder(int index) const { return builderAt(index) != nullptr; }

void DEMBuilder::setVoid(float value)
{
    mVoid = value;
    mVoidSet = true;
}

bool DEMBuilder::finalize()
{
    DEMHeaderBuilder* header = headerBuilder();
    // Checked before the loop because each profile's finalize() divides by the header's z
    // resolution.
    if (!mReady || header == nullptr || !header->hasRequiredFields())
        return false;
    float const mark = mVoidSet ? mVoid : DEMProfile::voidElevValue();
    float minimum = FLT_MAX;
    float maximum = -FLT_MAX;
    bool any = false;
    // Both counts feed the percentage below: 3 voids in 8 points, or 37.5 percent, give (600 + 8)
    // / 16 = 38.
    long long voids = 0;
    long long total = 0;
    for (std::size_t i = 0; i < mProfiles.size(); ++i) {
        auto* profile = static_cast<DEMProfileBuilder*>(mProfiles[i].get());
        // Profiles before the failing one stay finalized, but neither the header nor the set
        // becomes valid through this call.
        if (profile == nullptr || !profile->finalize())
            return false;
        // Voids and points are added before the test on the extremes, so a profile without data
        // still counts towards the percentage.
        voids += profile->numVoid();
        total += profile->numPoints();
        if (profile->minElevation() != mark && profile->maxElevation() != mark) {
            minimum = profile->minElevation() < minimum ? profile->minElevation() : minimum;
            maximum = profile->maxElevation() > maximum ? profile->maxElevation() : maximum;
            any = true;
        }
    }
    // This has to come before the header's own finalize(), which fails until a minimum and maximum
    // are set.
    header->setMinAndMaxElevation(any ? minimum : mark, any ? maximum : mark);
    // Half a percent rounds up.
    if (total > 0)
        header->setPercentVoid(static_cast<int>((voids * 200 + total) / (2 * total)));
    if (!header->finalize())
        return false;
    // The base class refuses to write or step through profiles until this is set. By now every
    // place is filled, so its getProfile() finds each one held and reads no stream.
    mValid = true;
    return true;
}
