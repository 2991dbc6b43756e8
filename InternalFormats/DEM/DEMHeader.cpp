// Record A and record C of USGS DEM files, parsed and formatted.
#include "InternalFormats/DEM/DEMHeader.h"

#include "InternalFormats/DEM/DEMFileIO.h"
#include "InternalFormats/DEM/DEMSupport.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

using DEMSupport::kRecordLength;
// The shortest profile a file can hold: its first record up to one elevation.
long long const kShortestProfile = 150;

bool inHeaderRange(int value, int low, int high) { return value >= low && value <= high; }

} // namespace

DEMHeader::DEMHeader() = default;

// Works in three steps: read record A, parse it, then fetch record C if record A announced one.
// The header becomes valid at the very end, so a failed read or a rejected field leaves it
// invalid, though fields parsed before the failure keep their values.
DEMHeader::DEMHeader(void* handle, std::FILE* stream)
{
    if (handle == nullptr && stream == nullptr)
        return;
    char record[kRecordLength + 1];
    if (!DEMFileIO::GetDEMRecord(handle, stream, record, true, kRecordLength))
        return;
    record[kRecordLength] = '\0';
    if (!parseRecordA(record, stream))
        return;
    if (mAccuracy) {
        // GetLastDEMRecord keeps the stream position, so the caller can go on with the first
        // profile. If record C cannot be read, the header stays valid but stops claiming accuracy
        // data, and writeToFile then stores 0 as the accuracy code.
        if (DEMFileIO::GetLastDEMRecord(handle, stream, record, kRecordLength))
            parseRecordC(record);
        else
            mAccuracy = false;
    }
    mValid = true;
}

DEMHeader::~DEMHeader() = default;

// Fills the fields in column order and returns false at the first required one that is out of
// range. The stream must already stand behind record A, because the size check measures what is
// left from there.
bool DEMHeader::parseRecordA(char const* record, std::FILE* stream)
{
    DEMFileIO::GetString(record, mTitle, 144, true);

    int latitudeAt = 0;
    int longitudeAt = 0;
    int sdtsAt = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    // A converted file carries the corner inside its title. Each angle is parsed only up to the
    // next marker, and all three tests must hold; otherwise the title is read as fixed columns.
    if (DEMFileIO::IsSDTSHeader(mTitle, latitudeAt, longitudeAt, sdtsAt) &&
        DEMFileIO::GetSDTSDegrees(mTitle + latitudeAt, longitudeAt - latitudeAt, latitude) &&
        DEMFileIO::GetSDTSDegrees(mTitle + longitudeAt, sdtsAt - longitudeAt, longitude)) {
        mSECornerLatitude.setFromDegrees(latitude);
        mSECornerLongitude.setFromDegrees(longitude);
        mHasSECorner = true;
        mSECornerText[0] = '\0';
        // The coordinates are cut out first, so that the file name and free text are taken from
        // what remains of the title.
        DEMFileIO::TrimSDTSLatLon(mTitle, latitudeAt, sdtsAt);
        DEMFileIO::GetString(mTitle, mFileName, 40, true);
        mFreeText[0] = '\0';
        // In a shorter title, offset 40 would lie at or behind the terminating zero and could pick
        // up leftover characters.
        if (std::strlen(mTitle) > 40)
            DEMFileIO::GetString(mTitle + 40, mFreeText, 69, true);
        mFiller = ' ';
        mHasProcessCode = mHasSectionIndicator = mHasOriginCode = false;
    } else {
        DEMFileIO::GetString(record, mFileName, 40, true);
        DEMFileIO::GetString(record + 40, mFreeText, 69, true);
        // Longitude comes first, at 109, and latitude follows at 122, each as 4 + 2 + 7
        // characters. Only the two degree fields decide whether this is a corner; if either is not
        // numeric, all 26 characters are kept as text, and writeToFile puts them back.
        if (DEMFileIO::IsFieldNumeric(record + 109, 4) && DEMFileIO::IsFieldNumeric(record + 122, 4)) {
            int degrees = 0;
            int minutes = 0;
            double seconds = 0.0;
            DEMFileIO::GetInt(record + 109, degrees, 4);
            DEMFileIO::GetInt(record + 113, minutes, 2);
            DEMFileIO::GetDouble(record + 115, seconds, 7);
            mSECornerLongitude = DEMGeoCoord(degrees, minutes, seconds);
            DEMFileIO::GetInt(record + 122, degrees, 4);
            DEMFileIO::GetInt(record + 126, minutes, 2);
            DEMFileIO::GetDouble(record + 128, seconds, 7);
            mSECornerLatitude = DEMGeoCoord(degrees, minutes, seconds);
            mHasSECorner = true;
        } else {
            DEMFileIO::GetString(record + 109, mSECornerText, 26, true);
        }
        // The assignment inside the condition is intended: it stores the presence flag and guards
        // the read, so an absent field keeps its default.
        if ((mHasProcessCode = !DEMFileIO::IsFieldBlank(record + 135, 1)))
            DEMFileIO::GetChar(record + 135, mProcessCode);
        if ((mHasSectionIndicator = !DEMFileIO::IsFieldBlank(record + 137, 3)))
            DEMFileIO::GetString(record + 137, mSectionIndicator, 3, true);
        if ((mHasOriginCode = !DEMFileIO::IsFieldBlank(record + 140, 4)))
            DEMFileIO::GetString(record + 140, mOriginCode, 4, true);
        DEMFileIO::GetChar(record + 136, mFiller);
    }

    // A field that is not numeric is accepted and just leaves the level absent, but a number
    // outside 1 to 4 rejects the header. The elevation pattern below has no such leniency: it must
    // be present and be 1 or 2.
    if (DEMFileIO::GetCheckedInt(record + 144, mLevel, 6)) {
        if (!inHeaderRange(mLevel, 1, 4))
            return false;
        mHasLevel = true;
    }
    if (!DEMFileIO::GetCheckedInt(record + 150, mElevPattern, 6) || !inHeaderRange(mElevPattern, 1, 2))
        return false;
    DEMFileIO::GetInt(record + 156, mRefSystem, 6);
    DEMFileIO::GetInt(record + 162, mZone, 6);
    // The last parameter starts at 168 + 24 x 14 = 504 and ends at 527, right before the ground
    // units.
    for (int i = 0; i < 15; ++i)
        DEMFileIO::GetDouble(record + 168 + 24 * i, mMapProjParams[i], 24);

    if (!DEMFileIO::GetCheckedInt(record + 528, mGroundUnits, 6) || !inHeaderRange(mGroundUnits, 0, 3))
        return false;
    int elevUnits = 0;
    DEMFileIO::GetInt(record + 534, elevUnits, 6);
    // Elevation units other than 1 or 2 fall back to the ground units if those are 1 or 2, and
    // else to 2. With ground units 3 and an elevation code of 0, the result is 2.
    if (elevUnits == 1 || elevUnits == 2)
        mElevUnits = elevUnits;
    else if (mGroundUnits == 1 || mGroundUnits == 2)
        mElevUnits = mGroundUnits;
    else
        mElevUnits = 2;

    DEMFileIO::GetInt(record + 540, mNumSides, 6);
    // A corner takes 48 characters, x then y. Corner 3 has x at 690 and y at 714, ending where the
    // minimum elevation starts at 738.
    for (int i = 0; i < 4; ++i) {
        DEMFileIO::GetDouble(record + 546 + 48 * i, mCorners[i].x, 24);
        DEMFileIO::GetDouble(record + 570 + 48 * i, mCorners[i].y, 24);
    }
    DEMFileIO::GetFloat(record + 738, mMinElevation, 24);
    DEMFileIO::GetFloat(record + 762, mMaxElevation, 24);
    DEMFileIO::GetDouble(record + 786, mAngle, 24);
    int accuracyCode = 0;
    DEMFileIO::GetInt(record + 810, accuracyCode, 6);
    // Codes other than 1 count as no accuracy record; the constructor looks for record C on this
    // flag.
    mAccuracy = accuracyCode == 1;
    DEMFileIO::GetDouble(record + 816, mXResolution, 12);
    DEMFileIO::GetDouble(record + 828, mYResolution, 12);
    DEMFileIO::GetFloat(record + 840, mZResolution, 12);
    // Must follow the reads of the angle and the y resolution, from which the step is computed.
    deriveProfileStep();
    DEMFileIO::GetInt(record + 852, mRows, 6);
    DEMFileIO::GetInt(record + 858, mColumns, 6);

    // Every profile position and the raster derive from these; a file that cannot hold the
    // profiles it announces would have us size arrays from a few hostile characters.
    if (!(std::isfinite(mXResolution) && mXResolution > 0 && std::isfinite(mYResolution) && mYResolution > 0))
        return false;
    // The product is formed in long long, so two large ints cannot overflow it. Capping it at
    // INT_MAX also keeps the multiplication by 150 below in range.
    if (mRows < 1 || mColumns < 1 || numProfiles() > INT_MAX)
        return false;
    // For example, 1 row of 400 columns needs at least 400 x 150 = 60000 bytes after record A. A
    // negative answer also rejects the header.
    long long remaining = DEMSupport::bytesRemaining(stream);
    if (remaining < 0 || numProfiles() * kShortestProfile > remaining)
        return false;

    // From here on the fields are optional, and none of them can reject the header. A contour
    // interval counts only together with its units, so both are tested before either is stored.
    if (DEMFileIO::IsFieldNumeric(record + 864, 5) && DEMFileIO::IsFieldNumeric(record + 869, 1)) {
        DEMFileIO::GetInt(record + 864, mLargestContour, 5);
        DEMFileIO::GetInt(record + 869, mLargestContourUnits, 1);
        mHasLargestContour = true;
    }
    if (DEMFileIO::IsFieldNumeric(record + 870, 5) && DEMFileIO::IsFieldNumeric(record + 875, 1)) {
        DEMFileIO::GetInt(record + 870, mSmallestContour, 5);
        DEMFileIO::GetInt(record + 875, mSmallestContourUnits, 1);
        mHasSmallestContour = true;
    }
    mHasSourceDate = DEMFileIO::GetCheckedInt(record + 876, mSourceDate, 4);
    mHasRevisionDate = DEMFileIO::GetCheckedInt(record + 880, mRevisionDate, 4);
    if ((mHasInspectionFlag = !DEMFileIO::IsFieldBlank(record + 884, 1)))
        DEMFileIO::GetChar(record + 884, mInspectionFlag);
    mHasValidationFlag = DEMFileIO::GetCheckedInt(record + 885, mValidationFlag, 1);
    mHasSuspectVoid = DEMFileIO::GetCheckedInt(record + 886, mSuspectVoid, 2);
    mHasVerticalDatum = DEMFileIO::GetCheckedInt(record + 888, mVerticalDatum, 2);
    mHasHorizontalDatum = DEMFileIO::GetCheckedInt(record + 890, mHorizontalDatum, 2);
    mHasDataEdition = DEMFileIO::GetCheckedInt(record + 892, mDataEdition, 4);
    mHasPercentVoid = DEMFileIO::GetCheckedInt(record + 896, mPercentVoid, 4);
    // The four flags are taken together or not at all: one field that is not numeric leaves them
    // all at 0 and marks the group absent.
    mHasEdgeMatch = true;
    for (int i = 0; i < 4; ++i)
        mHasEdgeMatch = mHasEdgeMatch && DEMFileIO::IsFieldNumeric(record + 900 + 2 * i, 2);
    if (mHasEdgeMatch)
        for (int i = 0; i < 4; ++i)
            DEMFileIO::GetInt(record + 900 + 2 * i, mEdgeMatch[i], 2);
    if ((mHasVerticalDatumShift = DEMFileIO::IsFieldNumeric(record + 908, 7)))
        DEMFileIO::GetFloat(record + 908, mVerticalDatumShift, 7);
    return true;
}

// Record C holds two blocks of 30 characters, each a code and four numbers of 6 characters. The
// numbers are read only when the block's code is 1; otherwise they keep their zeros.
void DEMHeader::parseRecordC(char const* record)
{
    int code = 0;
    DEMFileIO::GetInt(record, code, 6);
    if ((mHasAbsoluteAccuracy = code == 1))
        for (int i = 0; i < 4; ++i)
            DEMFileIO::GetInt(record + 6 + 6 * i, mAbsoluteAccuracy[i], 6);
    code = 0;
    DEMFileIO::GetInt(record + 30, code, 6);
    if ((mHasRelativeAccuracy = code == 1))
        for (int i = 0; i < 4; ++i)
            DEMFileIO::GetInt(record + 36 + 6 * i, mRelativeAccuracy[i], 6);
}

// Turns the vector (0, y resolution) counterclockwise by the angle. At angle 0 the step is (0, 30)
// for a resolution of 30; at a quarter turn it is about (-30, 0).
void DEMHeader::deriveProfileStep()
{
    mProfileStepX = -mYResolution * std::sin(mAngle);
    mProfileStepY = mYResolution * std::cos(mAngle);
}

void DEMHeader::mapProjParams(double* parameters) const
{
    // The caller's array must have room for 15 doubles, as its size cannot be checked here.
    if (parameters != nullptr)
        std::memcpy(parameters, mMapProjParams, sizeof mMapProjParams);
}

double DEMHeader::mapProjParam(int index) const { return index >= 0 && index < 15 ? mMapProjParams[index] : DBL_MAX; }

DEMXYCoord DEMHeader::cornerPoint(int index) const { return mCorners[inHeaderRange(index, 0, 3) ? index : 0]; }

void DEMHeader::cornerPoint(int index, double& x, double& y) const
{
    DEMXYCoord corner = cornerPoint(index);
    x = corner.x;
    y = corner.y;
}

bool DEMHeader::hasSuspectVoidFlag() const { return mHasSuspectVoid || mPercentVoid > 0; }

// Bit 1 is always worked out anew from the percent void, and the stored flag's own bit 1 is
// ignored. A stored 1 with 5 percent void gives 3; a stored 2 with 0 percent gives 0.
int DEMHeader::suspectVoidFlag() const { return (mSuspectVoid & 1) | (mPercentVoid > 0 ? 2 : 0); }

int DEMHeader::edgeMatchFlag(int index) const { return inHeaderRange(index, 0, 3) ? mEdgeMatch[index] : 0; }

// The values are 0 when the block is absent, so ask hasAbsoluteRMSE first to tell that from a real
// zero.
void DEMHeader::absoluteRMSE(int& x, int& y, int& z, int& sampleSize) const
{
    x = mAbsoluteAccuracy[0];
    y = mAbsoluteAccuracy[1];
    z = mAbsoluteAccuracy[2];
    sampleSize = mAbsoluteAccuracy[3];
}

void DEMHeader::localRMSE(int& x, int& y, int& z, int& sampleSize) const
{
    x = mRelativeAccuracy[0];
    y = mRelativeAccuracy[1];
    z = mRelativeAccuracy[2];
    sampleSize = mRelativeAccuracy[3];
}

// Mirrors the offsets of parseRecordA; a column changed in one must change in the other. The
// record starts blank, so skipped optional fields read back as absent. The title itself is not
// written: a header read from a converted file is stored with its corner in the fixed columns.
bool DEMHeader::writeToFile(void* handle, std::FILE* stream) const
{
    if ((handle == nullptr && stream == nullptr) || !mValid)
        return false;
    char record[kRecordLength + 1];
    DEMSupport::blankRecord(record);

    DEMFileIO::PutString(record, mFileName, 40);
    DEMFileIO::PutString(record + 40, mFreeText, 69);
    if (mHasSECorner) {
        DEMFileIO::PutInt(record + 109, mSECornerLongitude.degrees(), 4);
        DEMFileIO::PutInt(record + 113, mSECornerLongitude.minutes(), 2);
        // Two digits, the point and four decimals fill the 7 columns exactly, as in 59.9999.
        DEMFileIO::PutDoubleF(record + 115, mSECornerLongitude.seconds(), 7, 4);
        DEMFileIO::PutInt(record + 122, mSECornerLatitude.degrees(), 4);
        DEMFileIO::PutInt(record + 126, mSECornerLatitude.minutes(), 2);
        DEMFileIO::PutDoubleF(record + 128, mSECornerLatitude.seconds(), 7, 4);
    } else {
        DEMFileIO::PutString(record + 109, mSECornerText, 26);
    }
    if (mHasProcessCode)
        DEMFileIO::PutChar(record + 135, mProcessCode);
    DEMFileIO::PutChar(record + 136, mFiller);
    if (mHasSectionIndicator)
        DEMFileIO::PutString(record + 137, mSectionIndicator, 3);
    if (mHasOriginCode)
        DEMFileIO::PutString(record + 140, mOriginCode, 4);
    if (mHasLevel)
        DEMFileIO::PutInt(record + 144, mLevel, 6);

    DEMFileIO::PutInt(record + 150, mElevPattern, 6);
    DEMFileIO::PutInt(record + 156, mRefSystem, 6);
    DEMFileIO::PutInt(record + 162, mZone, 6);
    // Even with a minus sign the number takes 1 + 2 + 15 + 4 = 22 columns, so 24 hold all 15
    // decimals.
    for (int i = 0; i < 15; ++i)
        DEMFileIO::PutDouble(record + 168 + 24 * i, mMapProjParams[i], 24, 15, 'D');
    DEMFileIO::PutInt(record + 528, mGroundUnits, 6);
    DEMFileIO::PutInt(record + 534, mElevUnits, 6);
    DEMFileIO::PutInt(record + 540, mNumSides, 6);
    for (int i = 0; i < 4; ++i) {
        DEMFileIO::PutDouble(record + 546 + 48 * i, mCorners[i].x, 24, 15, 'D');
        DEMFileIO::PutDouble(record + 570 + 48 * i, mCorners[i].y, 24, 15, 'D');
    }
    DEMFileIO::PutFloat(record + 738, mMinElevation, 24, 15, 'D');
    DEMFileIO::PutFloat(record + 762, mMaxElevation, 24, 15, 'D');
    DEMFileIO::PutDouble(record + 786, mAngle, 24, 15, 'D');
    DEMFileIO::PutInt(record + 810, mAccuracy ? 1 : 0, 6);
    // A positive value fits exactly: 30 becomes 0.300000E+02, which is 12 characters.
    DEMFileIO::PutDouble(record + 816, mXResolution, 12, 6, 'E');
    DEMFileIO::PutDouble(record + 828, mYResolution, 12, 6, 'E');
    DEMFileIO::PutFloat(record + 840, mZResolution, 12, 6, 'E');
    DEMFileIO::PutInt(record + 852, mRows, 6);
    DEMFileIO::PutInt(record + 858, mColumns, 6);

    if (mHasLargestContour) {
        DEMFileIO::PutInt(record + 864, mLargestContour, 5);
        DEMFileIO::PutInt(record + 869, mLargestContourUnits, 1);
    }
    if (mHasSmallestContour) {
        DEMFileIO::PutInt(record + 870, mSmallestContour, 5);
        DEMFileIO::PutInt(record + 875, mSmallestContourUnits, 1);
    }
    if (mHasSourceDate)
        DEMFileIO::PutInt(record + 876, mSourceDate, 4);
    if (mHasRevisionDate)
        DEMFileIO::PutInt(record + 880, mRevisionDate, 4);
    if (mHasInspectionFlag)
        DEMFileIO::PutChar(record + 884, mInspectionFlag);
    if (mHasValidationFlag)
        DEMFileIO::PutInt(record + 885, mValidationFlag, 1);
    // Stores the combined flag, not the one that was read, so a percent void above 0 produces this
    // field even if the source file left it blank.
    if (hasSuspectVoidFlag())
        DEMFileIO::PutInt(record + 886, suspectVoidFlag(), 2);
    if (mHasVerticalDatum)
        DEMFileIO::PutInt(record + 888, mVerticalDatum, 2);
    if (mHasHorizontalDatum)
        DEMFileIO::PutInt(record + 890, mHorizontalDatum, 2);
    if (mHasDataEdition)
        DEMFileIO::PutInt(record + 892, mDataEdition, 4);
    if (mHasPercentVoid)
        DEMFileIO::PutInt(record + 896, mPercentVoid, 4);
    if (mHasEdgeMatch)
        for (int i = 0; i < 4; ++i)
            DEMFileIO::PutInt(record + 900 + 2 * i, mEdgeMatch[i], 2);
    if (mHasVerticalDatumShift)
        DEMFileIO::PutFloat(record + 908, mVerticalDatumShift, 7, 2, 'F');

    return DEMFileIO::PutDEMRecord(handle, stream, record, kRecordLength);
}

// Call it after the profiles are written, since the constructor expects record C to be the last
// record of the file. Without accuracy data it writes nothing and reports success, in step with
// the code 0 that writeToFile put into record A.
bool DEMHeader::writeToFileTrailer(void* handle, std::FILE* stream) const
{
    if ((handle == nullptr && stream == nullptr) || !mValid)
        return false;
    if (!mAccuracy)
        return true;
    char record[kRecordLength + 1];
    DEMSupport::blankRecord(record);
    // An absent block is written as code 0 followed by its zeros; parseRecordC then marks it
    // absent again.
    DEMFileIO::PutInt(record, mHasAbsoluteAccuracy ? 1 : 0, 6);
    for (int i = 0; i < 4; ++i)
        DEMFileIO::PutInt(record + 6 + 6 * i, mAbsoluteAccuracy[i], 6);
    DEMFileIO::PutInt(record + 30, mHasRelativeAccuracy ? 1 : 0, 6);
    for (int i = 0; i < 4; ++i)
        DEMFileIO::PutInt(record + 36 + 6 * i, mRelativeAccuracy[i], 6);
    return DEMFileIO::PutDEMRecord(handle, stream, record, kRecordLength);
}
