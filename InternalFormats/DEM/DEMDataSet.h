// A USGS DEM file held in memory: its header and its profiles, read lazily, and written back.
#ifndef VELL_INTERNALFORMATS_DEM_DEMDATASET_H
#define VELL_INTERNALFORMATS_DEM_DEMDATASET_H

#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

// Where the profiles of a data set stand in its raster: a first y gives the raster row, from the
// bottom, of a profile's first elevation. Rows are those of GDAL's USGSDEM driver, in its units
// (degrees for geographic files, whose fields are arc-seconds), so that a profile lands where
// GDAL puts it to the last bit.
struct DEMRowPlacement {
    static constexpr long long kUnplaced = LLONG_MIN;

    // kUnplaced when the row is not a number or beyond any raster an int can count.
    long long startOf(double firstY) const;

    // The centre of GDAL's bottom row, and the step from a row to the one above it, negated (0
    // without a raster).
    double bottom = 0.0;
    double step = 0.0;
    // Units of the file's fields per unit of the rows.
    double divisor = 1.0;
    // GDAL's bottom row in the raster, which reaches lower to hold every profile.
    long long lowest = 0;
};

// Record A is parsed at construction; profiles are read on demand, strictly in file order, from
// wherever the stream stands, so nothing else may move the stream between the header and the
// last profile. A data set is not safe to use from two threads at once. Nothing throws.
class DEMDataSet {
public:
    // An empty data set (not valid).
    DEMDataSet();
    // Opens the file for reading and owns the stream. `flag` is not used.
    DEMDataSet(char const* path, bool flag);
    // Reads from a stream that stays the caller's.
    explicit DEMDataSet(std::FILE* stream);
    // A platform handle is never read: the data set stays not valid.
    explicit DEMDataSet(void* handle);
    virtual ~DEMDataSet();

    DEMDataSet(DEMDataSet const&) = delete;
    DEMDataSet& operator=(DEMDataSet const&) = delete;

    bool isValid() const { return mValid; }
    DEMHeader const* header() const { return mHeader.get(); }
    // Rows x columns of profiles of the header; 0 when not valid.
    int numProfiles() const;

    // Reads the profile at the cursor unless it is held, and advances; false at the end or when
    // memory runs out. A profile that could not be parsed still takes its place, not valid.
    bool nextProfile();
    // The profile before the cursor, or null.
    DEMProfile* currentProfile() const;
    // The index of the first profile read so far that contradicts the file
    // (DEMProfile::isInconsistent), after which no profile can be trusted either; -1 when none.
    // Profiles read after one that was cut short are not judged.
    int inconsistentProfile() const { return mInconsistent; }
    // The index of the first valid profile read so far whose row and column do not name its
    // place (DEMProfile::isNumberedAt); -1 when none. It is read in file order all the same.
    int misnumberedProfile() const { return mMisnumbered; }
    // Reads every profile up to `index`; null when not valid or past the last profile.
    DEMProfile* getProfile(int index);
    void reset() { mCursor = 0; }
    bool atEnd() const;

    // Raster rows and columns (the number of profiles); -1 and -1 when the profiles cannot be
    // measured. Computed once. The rows are GDAL's: from the highest y of the header's corners
    // down to the lowest, one y resolution apart, out to whole multiples of the resolution in a
    // projected file (the published files' grid); each profile starts on the row nearest its
    // first y. Unlike GDAL, the raster reaches further to hold every profile the corners leave
    // out, and corners that give no rows or hold no profile's point leave the rows to the
    // profiles alone.
    bool rasterSize(int& rows, int& columns);
    // Profiles that cannot be read (a file cut short) then take no part in the raster, which a
    // reader shows them void in, rather than leaving it unmeasured; the first profile must still
    // be readable, and an inconsistent profile still leaves it unmeasured. Set before the raster
    // is first measured.
    void setMeasuresReadableProfilesOnly(bool readableOnly) { mReadableOnly = readableOnly; }
    // The centre of the raster's south-west position: the first profile's first x (a geographic
    // file's west corners' x, when its corners give the rows), and the y of the raster's bottom
    // row; the void coordinate without a raster size.
    bool rasterOrigin(double& x, double& y);
    // Where profiles start in the raster; every start is unplaced without a raster size.
    DEMRowPlacement rowPlacement();
    // The raster's outer edges; the void coordinate without a raster size. The angle is ignored.
    bool rasterBounds(double& minX, double& minY, double& maxX, double& maxY);

    // Record A, every profile (reading those not yet held) and record C. The profile cursor is
    // kept. A path is created or truncated; `flag` is not used.
    bool writeToFile(char const* path, bool flag);
    bool writeToFile(std::FILE* stream);
    bool writeToFile(void* handle);

protected:
    void readHeader();
    bool writeRecords(void* handle, std::FILE* stream);
    bool measureRaster();
    // Widens lowest to highest to every readable profile's rows; false when a profile cannot be
    // placed or read, or when none has a point within the first `cornerRows` rows (when any).
    bool spanProfiles(DEMRowPlacement const& placement, long long& lowest, long long& highest, long long cornerRows);

    bool mValid = false;
    bool mOwnsStream = false;
    void* mHandle = nullptr;
    // The owned stream's buffer, kept until the stream is closed.
    std::unique_ptr<char[]> mStreamBuffer;
    std::FILE* mStream = nullptr;
    std::unique_ptr<DEMHeader> mHeader;
    // Profiles read so far (or placed by a builder), indexed by their order in the file.
    std::vector<std::unique_ptr<DEMProfile>> mProfiles;
    int mCursor = 0;
    bool mSizeKnown = false;
    bool mReadableOnly = false;
    int mInconsistent = -1;
    int mMisnumbered = -1;
    // A profile was cut short.
    bool mCutShort = false;
    int mRasterRows = -1;
    int mRasterColumns = -1;
    double mOriginX = DBL_MAX;
    double mOriginY = DBL_MAX;
    DEMRowPlacement mPlacement;
};

#endif
