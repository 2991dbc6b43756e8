// The header of a USGS DEM file: record A and the accuracy record C.
#ifndef VELL_INTERNALFORMATS_DEM_DEMHEADER_H
#define VELL_INTERNALFORMATS_DEM_DEMHEADER_H

#include "InternalFormats/DEM/DEMGeoCoord.h"
#include "InternalFormats/DEM/DEMXYCoord.h"

#include <cfloat>
#include <cstdio>
#include <string>

// Optional fields carry presence flags and are written back only when present. A header read
// from a stream is valid only when its required fields hold values of the format, its x and y
// resolutions are finite and above 0, and the file after record A can hold the number of
// profiles it announces (at least 150 characters each); nothing is allocated for the profiles
// here. Nothing throws.
class DEMHeader {
public:
    // An empty header (not valid) with the format's defaults.
    DEMHeader();
    // Parses record A at the stream position and, when its accuracy code is 1, the file's last
    // record as record C; the stream is left where the first profile starts.
    DEMHeader(void* handle, std::FILE* stream);
    virtual ~DEMHeader();

    bool isValid() const { return mValid; }

    char const* title() const { return mTitle; }
    char const* fileName() const { return mFileName; }
    char const* freeText() const { return mFreeText; }

    bool hasSECorner() const { return mHasSECorner; }
    char const* seCornerText() const { return mSECornerText; }
    DEMGeoCoord const& seCornerLongitude() const { return mSECornerLongitude; }
    DEMGeoCoord const& seCornerLatitude() const { return mSECornerLatitude; }

    bool hasProcessCode() const { return mHasProcessCode; }
    char processCode() const { return mProcessCode; }
    char fillerChar() const { return mFiller; }
    bool hasSectionIndicator() const { return mHasSectionIndicator; }
    char const* sectionIndicator() const { return mSectionIndicator; }
    bool hasOriginCode() const { return mHasOriginCode; }
    char const* originCode() const { return mOriginCode; }
    bool hasLevelIndicator() const { return mHasLevel; }
    int levelIndicator() const { return mLevel; }

    int elevPattern() const { return mElevPattern; }
    int refSystem() const { return mRefSystem; }
    int zone() const { return mZone; }
    // Copies the 15 projection parameters; nothing for a null array.
    void mapProjParams(double* parameters) const;
    // Parameter 0 to 14, else the void coordinate.
    double mapProjParam(int index) const;
    int groundUnits() const { return mGroundUnits; }
    int elevUnits() const { return mElevUnits; }
    int numSides() const { return mNumSides; }

    // Corners 0 to 3: south-west, north-west, north-east, south-east; any other index gives 0.
    DEMXYCoord cornerPoint(int index) const;
    void cornerPoint(int index, double& x, double& y) const;

    float minElevation() const { return mMinElevation; }
    float maxElevation() const { return mMaxElevation; }
    // Counterclockwise, in radians.
    double angle() const { return mAngle; }
    // Record C is present.
    bool hasAccuracy() const { return mAccuracy; }
    double xResolution() const { return mXResolution; }
    double yResolution() const { return mYResolution; }
    float zResolution() const { return mZResolution; }
    // Ground distance between successive points of a profile.
    double profileStepX() const { return mProfileStepX; }
    double profileStepY() const { return mProfileStepY; }
    // Rows and columns of profiles; their product is the number of profiles.
    int numRows() const { return mRows; }
    int numColumns() const { return mColumns; }
    long long numProfiles() const { return static_cast<long long>(mRows) * mColumns; }

    bool hasLargestContour() const { return mHasLargestContour; }
    int largestContour() const { return mLargestContour; }
    int largestContourUnits() const { return mLargestContourUnits; }
    bool hasSmallestContour() const { return mHasSmallestContour; }
    int smallestContour() const { return mSmallestContour; }
    int smallestContourUnits() const { return mSmallestContourUnits; }
    bool hasSourceDate() const { return mHasSourceDate; }
    int sourceDate() const { return mSourceDate; }
    bool hasRevisionDate() const { return mHasRevisionDate; }
    int revisionDate() const { return mRevisionDate; }
    bool hasInspectionFlag() const { return mHasInspectionFlag; }
    char inspectionFlag() const { return mInspectionFlag; }
    bool hasValidationFlag() const { return mHasValidationFlag; }
    int validationFlag() const { return mValidationFlag; }
    // The flag is present, or the percent void is above 0.
    bool hasSuspectVoidFlag() const;
    // Bit 0: the stored flag's bit 0 (suspect areas); bit 1: the percent void is above 0.
    int suspectVoidFlag() const;
    bool hasVerticalDatum() const { return mHasVerticalDatum; }
    int verticalDatum() const { return mVerticalDatum; }
    bool hasHorizontalDatum() const { return mHasHorizontalDatum; }
    int horizontalDatum() const { return mHorizontalDatum; }
    bool hasDataEdition() const { return mHasDataEdition; }
    int dataEdition() const { return mDataEdition; }
    bool hasPercentVoid() const { return mHasPercentVoid; }
    int percentVoid() const { return mPercentVoid; }
    bool hasEdgeMatchFlags() const { return mHasEdgeMatch; }
    // Flag 0 to 3 (west, north, east, south), else 0.
    int edgeMatchFlag(int index) const;
    bool hasVerticalDatumShift() const { return mHasVerticalDatumShift; }
    float verticalDatumShift() const { return mVerticalDatumShift; }

    // The accuracy blocks of record C: root mean square errors x, y, z and the sample size.
    bool hasAbsoluteRMSE() const { return mHasAbsoluteAccuracy; }
    void absoluteRMSE(int& x, int& y, int& z, int& sampleSize) const;
    bool hasLocalRMSE() const { return mHasRelativeAccuracy; }
    void localRMSE(int& x, int& y, int& z, int& sampleSize) const;

    // Record A and record C (nothing, and true, when there is no accuracy record).
    bool writeToFile(void* handle, std::FILE* stream) const;
    bool writeToFileTrailer(void* handle, std::FILE* stream) const;

    // "radians", "feet", "meters", "arc-seconds" or "unknown", with a line feed when asked.
    static std::string showUnits(int units, bool lineFeed);
    // The header as lines of text.
    std::string listing() const;

protected:
    bool parseRecordA(char const* record, std::FILE* stream);
    void parseRecordC(char const* record);
    void deriveProfileStep();

    bool mValid = false;
    double mProfileStepX = 0.0;
    double mProfileStepY = 0.0;
    char mTitle[145] = {};
    char mFileName[41] = {};
    char mFreeText[70] = {};
    bool mHasSECorner = false;
    char mSECornerText[27] = {};
    DEMGeoCoord mSECornerLongitude;
    DEMGeoCoord mSECornerLatitude;
    bool mHasProcessCode = false;
    char mProcessCode = ' ';
    char mFiller = ' ';
    bool mHasSectionIndicator = false;
    char mSectionIndicator[4] = {};
    bool mHasOriginCode = false;
    char mOriginCode[5] = {};
    bool mHasLevel = false;
    int mLevel = 0;
    int mElevPattern = 1;
    int mRefSystem = 0;
    int mZone = 0;
    double mMapProjParams[15] = {};
    int mGroundUnits = 3;
    int mElevUnits = 2;
    int mNumSides = 4;
    DEMXYCoord mCorners[4];
    float mMinElevation = FLT_MAX; // the void elevation
    float mMaxElevation = FLT_MAX;
    double mAngle = 0.0;
    bool mAccuracy = false;
    double mXResolution = 0.0;
    double mYResolution = 0.0;
    float mZResolution = 0.0f;
    int mRows = 0;
    int mColumns = 0;
    bool mHasLargestContour = false;
    int mLargestContour = 0;
    int mLargestContourUnits = 2;
    bool mHasSmallestContour = false;
    int mSmallestContour = 0;
    int mSmallestContourUnits = 2;
    bool mHasSourceDate = false;
    int mSourceDate = 0;
    bool mHasRevisionDate = false;
    int mRevisionDate = 0;
    bool mHasInspectionFlag = false;
    char mInspectionFlag = ' ';
    bool mHasValidationFlag = false;
    int mValidationFlag = 0;
    bool mHasSuspectVoid = false;
    int mSuspectVoid = 0;
    bool mHasVerticalDatum = false;
    int mVerticalDatum = 1;
    bool mHasHorizontalDatum = false;
    int mHorizontalDatum = 1;
    bool mHasDataEdition = false;
    int mDataEdition = 0;
    bool mHasPercentVoid = false;
    int mPercentVoid = 0;
    bool mHasEdgeMatch = false;
    int mEdgeMatch[4] = {};
    bool mHasVerticalDatumShift = false;
    float mVerticalDatumShift = 0.0f;
    bool mHasAbsoluteAccuracy = false;
    int mAbsoluteAccuracy[4] = {};
    bool mHasRelativeAccuracy = false;
    int mRelativeAccuracy[4] = {};
};

#endif
