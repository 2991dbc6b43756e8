// One profile of a USGS DEM file: record B and the records that continue it.
#ifndef VELL_INTERNALFORMATS_DEM_DEMPROFILE_H
#define VELL_INTERNALFORMATS_DEM_DEMPROFILE_H

#include <cfloat>
#include <cstdio>
#include <memory>
#include <string>

class DEMDataSet;

// The elevations of a profile are stored raw x z resolution + local datum; the raw values -32767
// and -9999 are void and stored as the void elevation. A profile read from a stream is valid only
// when m and n are at least 1 and the rest of the file can hold its m x n elevations (6
// characters each); nothing larger is allocated. Its first record's fields are read where the
// standard places them, or, when they do not stand there, as numbers separated by blanks (the
// layout of Canadian CDED files).
//
// A profile that is not valid was cut short when the file ends before it does (or the rest of
// the file cannot hold its count). Read at a known place in its file, it is inconsistent when it
// contradicts the file instead: neither layout holds, its row and column do not name its place,
// m or n is below 1, or its records hold fewer elevations than it counts. Nothing throws.
class DEMProfile {
public:
    // An empty profile of `dataSet` (not valid).
    explicit DEMProfile(DEMDataSet const* dataSet);
    // Parses the profile that starts at the stream position; `dataSet` gives the header's
    // z resolution and profile step. With an `index` (its place in file order), it is judged
    // against that place (isInconsistent).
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
    // Row 1 and column index + 1, or, for profiles in several rows, that place by rows or by
    // columns.
    bool identifies(int index) const;
    // numPoints() elevations from `column` of `record` on, in the standard's columns or separated
    // by blanks; false, refused, when the file ends first or the records hold fewer.
    bool readElevations(void* handle, std::FILE* stream, char* record, bool fixed, int column, float* elevations,
                        bool judged);
    // Not valid: cut short, or else inconsistent when `judged` against its place.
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
