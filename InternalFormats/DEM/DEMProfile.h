// One profile of a USGS DEM file: record B and the records that continue it.
#ifndef VELL_INTERNALFORMATS_DEM_DEMPROFILE_H
#define VELL_INTERNALFORMATS_DEM_DEMPROFILE_H

#include <cfloat>
#include <cstdio>
#include <memory>
#include <string>

class DEMDataSet;

// The elevations of a profile are stored raw x z resolution + local datum; the raw values -32767
// and -9999 are void and stored as the void elevation. A profile is read as GDAL reads one, by
// its fields rather than by the columns of its records: its four integers wherever they stand
// after blanks, its five reals by their width from there, then as many six-character elevations
// as it counts, whatever padding or line ends lie between them (Canadian CDED files, whose first
// record is three columns short, read as the standard's). The next profile starts after the
// record its last elevation ends in. A profile is valid only when m and n are at least 1 and the
// rest of the file can hold its m x n elevations (6 characters each); nothing larger is
// allocated.
//
// A profile that is not valid was cut short when the file ends before it does (or the rest of
// the file cannot hold its count). Read at a known place in its file, it is inconsistent when it
// contradicts the file instead: no number where a field must hold one, m or n below 1, or
// elevations running on past the records their count takes (into the next profile). Its row and
// column are not judged: profiles come in file order. Nothing throws.
class DEMProfile {
public:
    // An empty profile of `dataSet` (not valid).
    explicit DEMProfile(DEMDataSet const* dataSet);
    // Parses the profile that starts at the stream position; `dataSet` gives the header's
    // z resolution and profile step. With an `index` (its place in file order), a profile that
    // is not valid is judged (isInconsistent).
    DEMProfile(void* handle, DEMDataSet const* dataSet, std::FILE* stream, int index = -1);
    virtual ~DEMProfile();

    DEMProfile(DEMProfile const&) = delete;
    DEMProfile& operator=(DEMProfile const&) = delete;

    // The largest float and the largest double.
    static float voidElevValue() { return FLT_MAX; }
    static double voidValueDouble() { return DBL_MAX; }

    bool isValid() const { return mValid; }
    bool isCutShort() const { return mCutShort; }
    bool isInconsistent() const { return mInconsistent; }
    DEMDataSet const* dataSet() const { return mDataSet; }
    int row() const { return mRow; }
    int column() const { return mColumn; }
    // Its row and column name the place `index` in file order: row 1 and column index + 1, or,
    // for profiles in several rows, that place by rows or by columns.
    bool isNumberedAt(int index) const;
    // Elevations along the profile (m) and across it (n, 1 in practice).
    int m() const { return mM; }
    int n() const { return mN; }
    long long numPoints() const { return static_cast<long long>(mM) * mN; }
    double firstX() const { return mFirstX; }
    double firstY() const { return mFirstY; }
    float localDatum() const { return mLocalDatum; }
    float minElevation() const { return mMinElevation; }
    float maxElevation() const { return mMaxElevation; }
    // The elevations as stored, numPoints() of them, or null.
    float const* elevations() const { return mElevations.get(); }

    // Elevation of point `index`; outside the profile, the custom void value when one was set,
    // else the void elevation.
    float getElev(long long index) const;
    // The elevation equals the custom void value when one was set, else the void elevation.
    bool isVoid(long long index) const;
    // Ground coordinates of point `index`; both are the void coordinate outside the profile.
    bool getCoord(long long index, double& x, double& y) const;
    bool getXYZ(long long index, double& x, double& y, float& z) const;
    // A void value of the caller's in place of the void elevation.
    void setVoid(float value);
    bool hasCustomVoid() const { return mHasCustomVoid; }
    float customVoid() const { return mCustomVoid; }

    // The point cursor: nextPoint makes the point at the cursor current and advances.
    void reset();
    bool nextPoint();
    bool atEnd() const;
    // The current point is the void elevation.
    bool isVoid() const;
    double currentX() const { return mCurrentX; }
    double currentY() const { return mCurrentY; }
    float currentElev() const { return mCurrentElev; }

    // The profile's records: void points as -32767, others as the raw value rounded to nearest.
    bool writeToFile(void* handle, std::FILE* stream) const;
    // The profile as lines of text, with every point when `elevations` is set.
    std::string listing(bool elevations) const;

protected:
    // The raw value written for point `index`, rounded to nearest (ties to even).
    double rawValue(long long index) const;
    // Not valid: cut short, or else inconsistent when `judged`.
    void refuse(bool cutShort, bool judged);

    DEMDataSet const* mDataSet = nullptr;
    bool mValid = false;
    bool mCutShort = false;
    bool mInconsistent = false;
    long long mCursor = 0;
    int mRow = 0;
    int mColumn = 0;
    int mM = 0;
    int mN = 0;
    double mFirstX = 0.0;
    double mFirstY = 0.0;
    float mLocalDatum = 0.0f;
    float mMinElevation = FLT_MAX;
    float mMaxElevation = FLT_MAX;
    std::unique_ptr<float[]> mElevations;
    double mCurrentX = DBL_MAX;
    double mCurrentY = DBL_MAX;
    float mCurrentElev = FLT_MAX;
    bool mHasCustomVoid = false;
    float mCustomVoid = FLT_MAX;
};

#endif
