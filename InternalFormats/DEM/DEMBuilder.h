// Builders that assemble a USGS DEM data set field by field, check it and complete it for writing.
#ifndef VELL_INTERNALFORMATS_DEM_DEMBUILDER_H
#define VELL_INTERNALFORMATS_DEM_DEMBUILDER_H

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMGeoCoord.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "InternalFormats/DEM/DEMXYCoord.h"

// Record A as a builder fills it. Setters take only values the format allows and silently keep
// the field as it was for any other; finalize fails until every required field was set.
class DEMHeaderBuilder : public DEMHeader {
public:
    // An empty header of one row of `columns` profiles.
    explicit DEMHeaderBuilder(int columns);
    ~DEMHeaderBuilder() override;

    // The file name is the first 40 characters, the free text the next 69; the title holds both.
    void setDescription(char const* text);
    void setSECornerLatLon(DEMGeoCoord const& latitude, DEMGeoCoord const& longitude);
    void setProcessCode(char code);
    void setSectionIndicator(char const* text);
    void setOriginCode(char const* text);
    // 1 to 4.
    void setLevelIndicator(int level);
    // System 0 (geographic) with zone 0, or 1 (UTM) and 2 (State Plane) with any zone.
    void setRefSystem(int system, int zone);
    // Index 0 to 14.
    void setMapProjParam(int index, double value);
    // 0 radians, 1 feet, 2 metres, 3 arc-seconds.
    void setGroundUnits(int units);
    // 1 feet, 2 metres.
    void setElevUnits(int units);
    // Index 0 to 3: south-west, north-west, north-east, south-east.
    void setCornerPoint(int index, double x, double y);
    void setCornerPoint(int index, DEMXYCoord const& point);
    // Counterclockwise, in radians; a value that is not finite is ignored.
    void setAngle(double radians);
    // Both finite and above 0: a resolution of 0 places every point of a profile at its start.
    void setXYResolution(double x, double y);
    // Finite and above 0: every raw elevation is divided by it.
    void setZResolution(float z);
    // Interval not negative, units 1 (feet) or 2 (metres).
    void setLargestContour(int interval, int units);
    void setSmallestContour(int interval, int units);
    // Not negative.
    void setSourceDate(int date);
    void setRevisionDate(int date);
    void setInspectionFlag(char flag);
    // 0 to 9.
    void setValidationFlag(int flag);
    // 1 to 3.
    void setVerticalDatum(int datum);
    // 1 to 6.
    void setHorizontalDatum(int datum);
    void setDataEdition(int edition);
    void setEdgeMatchFlags(int west, int north, int east, int south);
    void setVerticalDatumShift(float shift);
    // Sample size not negative.
    void setAbsoluteRMSE(int x, int y, int z, int sampleSize);
    void setLocalRMSE(int x, int y, int z, int sampleSize);
    void setMinAndMaxElevation(float minimum, float maximum);
    // 0 to 3.
    void setSuspectVoidFlag(int flag);
    // 0 to 100; marks the suspect and void flag present with its void bit.
    void setPercentVoid(int percent);

    bool hasCornerPoints() const;
    // Whether every field but the minimum and maximum elevation was set (a data set works those
    // out itself).
    bool hasRequiredFields() const;
    // Fails unless every required field, the minimum and maximum included, was set; then the
    // header is valid.
    bool finalize();

private:
    bool mDescriptionSet = false;
    bool mRefSystemSet = false;
    bool mGroundUnitsSet = false;
    bool mElevUnitsSet = false;
    bool mCornerSet[4] = {};
    bool mMinMaxSet = false;
    bool mXYResolutionSet = false;
    bool mZResolutionSet = false;
};

class DEMBuilder;

// One profile (a column of elevations from the south up) as a builder fills it.
class DEMProfileBuilder : public DEMProfile {
public:
    // With a column and a count both above 0: row 1, that column, `count` void elevations.
    DEMProfileBuilder(DEMBuilder const* builder, int column, int count);
    ~DEMProfileBuilder() override;

    bool hasElevations() const { return mElevations != nullptr; }
    // Ignored when either is the void coordinate.
    void setFirstCoord(double x, double y);
    // Ignored for the void elevation.
    void setLocalDatum(float datum);
    // Ignored outside the profile.
    void setElev(long long index, float value);
    // The writable elevations, numPoints() of them, or null.
    float* elevationData() { return mElevations.get(); }
    // Steps the point cursor, whether or not the profile is valid yet.
    bool nextPointBuilder();
    // Void count, minimum and maximum, and a local datum that keeps every raw value written
    // between -9998 and 999999; fails without elevations or first coordinate, or when no datum
    // can.
    bool finalize();
    long long numVoid() const { return mVoidCount; }

private:
    bool mFirstCoordSet = false;
    bool mLocalDatumSet = false;
    long long mVoidCount = 0;
};

// A data set built in memory: a header builder and one profile builder per place. Once
// finalised it writes as any data set does, never reading a stream.
class DEMBuilder : public DEMDataSet {
public:
    // One row of `columns` profile places; not ready when memory runs out.
    explicit DEMBuilder(int columns);
    ~DEMBuilder() override;

    bool isReady() const { return mReady; }
    DEMHeaderBuilder* headerBuilder() const;

    // A new builder of `count` points at the cursor, replacing one held there, and advances;
    // with count -1 only advances past a held builder.
    bool nextProfileBuilder(int count);
    // The builder before the cursor, or null.
    DEMProfileBuilder* currentProfileBuilder() const;
    // With count -1 the builder held at `index`; otherwise a new one of `count` points there.
    DEMProfileBuilder* getProfileBuilder(int index, int count);
    bool hasProfileBuilder(int index) const;
    // The elevation that marks void points in place of the void elevation.
    void setVoid(float value);
    // Finalises every profile, then the minimum and maximum, percent void and the header.
    bool finalize();

private:
    DEMProfileBuilder* builderAt(int index) const;
    bool placeBuilder(int index, int count);

    bool mReady = false;
    bool mVoidSet = false;
    float mVoid = DEMProfile::voidElevValue();
};

#endif
