// USGS DEM data sets: the header, profiles read on demand, the raster they span, and writing.
#include "InternalFormats/DEM/DEMDataSet.h"

#include "InternalFormats/DEM/DemLocal.h"

#include "VellFormats/Output/WriterOutput.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

DEMDataSet::DEMDataSet() = default;

DEMDataSet::DEMDataSet(char const* path, bool)
{
    mStream = path == nullptr ? nullptr : std::fopen(path, "r");
    mOwnsStream = mStream != nullptr;
    if (mStream != nullptr) {
        DemLocal::setStreamBuffer(mStream, mStreamBuffer);
        readHeader();
    }
}

DEMDataSet::DEMDataSet(std::FILE* stream) : mStream(stream)
{
    if (mStream != nullptr)
        readHeader();
}

DEMDataSet::DEMDataSet(void* handle) : mHandle(handle)
{
    if (mHandle != nullptr)
        readHeader();
}

DEMDataSet::~DEMDataSet()
{
    mProfiles.clear();
    mHeader.reset();
    if (mOwnsStream && mStream != nullptr)
        std::fclose(mStream);
}

void DEMDataSet::readHeader()
{
    std::unique_ptr<DEMHeader> header(new (std::nothrow) DEMHeader(mHandle, mStream));
    if (header != nullptr && header->isValid()) {
        mHeader = std::move(header);
        mValid = true;
        return;
    }
    if (mOwnsStream && mStream != nullptr)
        std::fclose(mStream);
    mStreamBuffer.reset();
    mOwnsStream = false;
    mStream = nullptr;
}

int DEMDataSet::numProfiles() const
{
    if (mHeader == nullptr)
        return 0;
    return static_cast<int>(std::clamp<long long>(mHeader->numProfiles(), 0, INT_MAX));
}

bool DEMDataSet::nextProfile()
{
    if (!mValid || mCursor >= numProfiles())
        return false;
    std::size_t const at = static_cast<std::size_t>(mCursor);
    if (at >= mProfiles.size() || mProfiles[at] == nullptr) {
        // Once the file was found cut short, the stream may stand anywhere within a profile: what
        // is read from it then cannot be judged.
        std::unique_ptr<DEMProfile> profile(
            new (std::nothrow) DEMProfile(mHandle, this, mStream, mCutShort ? -1 : mCursor));
        if (profile == nullptr)
            return false;
        mCutShort = mCutShort || profile->isCutShort();
        if (profile->isInconsistent() && mInconsistent < 0)
            mInconsistent = mCursor;
        if (profile->isValid() && mMisnumbered < 0 && !profile->isNumberedAt(mCursor))
            mMisnumbered = mCursor;
        try {
            if (at >= mProfiles.size())
                mProfiles.push_back(std::move(profile));
            else
                mProfiles[at] = std::move(profile);
        } catch (std::bad_alloc const&) {
            return false;
        }
    }
    ++mCursor;
    return true;
}

DEMProfile* DEMDataSet::currentProfile() const
{
    std::size_t const at = static_cast<std::size_t>(mCursor - 1);
    return mCursor > 0 && at < mProfiles.size() ? mProfiles[at].get() : nullptr;
}

DEMProfile* DEMDataSet::getProfile(int index)
{
    if (!mValid || index < 0 || index >= numProfiles())
        return nullptr;
    if (static_cast<std::size_t>(index) >= mProfiles.size()) {
        // Profiles come in file order: read on from the last one held.
        int const saved = mCursor;
        mCursor = static_cast<int>(mProfiles.size());
        while (static_cast<std::size_t>(index) >= mProfiles.size() && nextProfile()) {
        }
        mCursor = saved;
        if (static_cast<std::size_t>(index) >= mProfiles.size())
            return nullptr;
    }
    return mProfiles[static_cast<std::size_t>(index)].get();
}

bool DEMDataSet::atEnd() const { return !mValid || mCursor == 0 || mCursor >= numProfiles(); }

namespace {

// GDAL's rows for the header's corners: their count (0 when the corners make none), where they
// stand, and the y of the bottom one in the file's units. The rows hang from the highest corner
// down, one y resolution apart; projected files take their corners out to whole multiples of
// the resolution first. Geographic files are laid out in degrees, and their columns from the
// westernmost corner, which then gives `westX`.
long long cornerRows(DEMHeader const& header, DEMRowPlacement& placement, double& bottomY, double& westX)
{
    double const resolution = header.yResolution();
    double low = std::min(header.cornerPoint(0).y, header.cornerPoint(3).y);
    double high = std::max(header.cornerPoint(1).y, header.cornerPoint(2).y);
    if (header.refSystem() != 0) {
        low = std::floor(low / resolution) * resolution;
        high = std::ceil(high / resolution) * resolution;
    } else {
        placement.divisor = 3600.0;
    }
    double const span = (high - low) / resolution + 1.5;
    if (!(span >= 1.0 && span <= INT_MAX))
        return 0;
    long long const rows = static_cast<long long>(span);
    double const top = (high + resolution / 2.0) / placement.divisor;
    placement.step = -resolution / placement.divisor;
    placement.bottom = top + (static_cast<double>(rows) - 0.5) * placement.step;
    bottomY = high - static_cast<double>(rows - 1) * resolution;
    double const west = std::min(header.cornerPoint(0).x, header.cornerPoint(1).x);
    if (header.refSystem() == 0 && std::isfinite(west))
        westX = west;
    return rows;
}

} // namespace

long long DEMRowPlacement::startOf(double firstY) const
{
    if (step == 0.0)
        return kUnplaced;
    double const row = std::floor((bottom - firstY / divisor) / step + 0.5);
    // Far beyond any raster an int can count, positions would overflow.
    if (!(std::fabs(row) <= 4.0 * INT_MAX))
        return kUnplaced;
    return static_cast<long long>(row) - lowest;
}

bool DEMDataSet::spanProfiles(DEMRowPlacement const& placement, long long& lowest, long long& highest,
                              long long cornerRows)
{
    reset();
    bool held = false;
    while (nextProfile()) {
        DEMProfile const* profile = currentProfile();
        if (profile == nullptr || !profile->isValid()) {
            // One that could not be held, rather than read, is never passed over, nor one that
            // contradicts the file.
            if (!mReadableOnly || profile == nullptr || profile->isInconsistent())
                return false;
            continue;
        }
        long long const start = placement.startOf(profile->firstY());
        if (start == DEMRowPlacement::kUnplaced)
            return false;
        lowest = std::min(lowest, start);
        highest = std::max(highest, start + profile->numPoints());
        held = held || (start < cornerRows && start + profile->numPoints() > 0);
    }
    // Corners that hold none of the profiles' points are no frame for them.
    return mCursor == numProfiles() && (cornerRows == 0 || held);
}

bool DEMDataSet::measureRaster()
{
    if (!mValid)
        return false;
    int const saved = mCursor;
    reset();
    DEMProfile const* first = nextProfile() ? currentProfile() : nullptr;
    bool ok = first != nullptr && first->isValid();
    DEMRowPlacement placement;
    double bottomY = 0.0;
    double westX = ok ? first->firstX() : 0.0;
    long long rows = ok ? cornerRows(*mHeader, placement, bottomY, westX) : 0;
    long long lowest = 0;
    long long highest = rows;
    if (ok && (rows == 0 || !spanProfiles(placement, lowest, highest, rows))) {
        // Rows from the profiles alone, the first one's start the first row.
        westX = first->firstX();
        placement = DEMRowPlacement();
        placement.bottom = bottomY = first->firstY();
        placement.step = -mHeader->yResolution();
        lowest = LLONG_MAX;
        highest = LLONG_MIN;
        ok = spanProfiles(placement, lowest, highest, 0);
    }
    ok = ok && highest - lowest >= 1 && highest - lowest <= INT_MAX;
    if (ok) {
        placement.lowest = lowest;
        mPlacement = placement;
        mRasterRows = static_cast<int>(highest - lowest);
        mRasterColumns = numProfiles();
        mOriginX = westX;
        mOriginY = bottomY + static_cast<double>(lowest) * mHeader->yResolution();
    }
    mCursor = saved;
    return ok;
}

bool DEMDataSet::rasterSize(int& rows, int& columns)
{
    if (!mSizeKnown) {
        mSizeKnown = true;
        measureRaster();
    }
    rows = mRasterRows;
    columns = mRasterColumns;
    return rows >= 0;
}

bool DEMDataSet::rasterOrigin(double& x, double& y)
{
    int rows = 0;
    int columns = 0;
    bool known = rasterSize(rows, columns);
    x = known ? mOriginX : DEMProfile::voidValueDouble();
    y = known ? mOriginY : DEMProfile::voidValueDouble();
    return known;
}

DEMRowPlacement DEMDataSet::rowPlacement()
{
    int rows = 0;
    int columns = 0;
    rasterSize(rows, columns);
    return mPlacement;
}

bool DEMDataSet::rasterBounds(double& minX, double& minY, double& maxX, double& maxY)
{
    int rows = 0;
    int columns = 0;
    if (!rasterSize(rows, columns)) {
        minX = minY = maxX = maxY = DEMProfile::voidValueDouble();
        return false;
    }
    double const xResolution = mHeader->xResolution();
    double const yResolution = mHeader->yResolution();
    minX = mOriginX - xResolution / 2;
    minY = mOriginY - yResolution / 2;
    maxX = minX + columns * xResolution;
    maxY = minY + rows * yResolution;
    return true;
}

bool DEMDataSet::writeRecords(void* handle, std::FILE* stream)
{
    if (!mHeader->writeToFile(handle, stream))
        return false;
    bool ok = true;
    int const count = numProfiles();
    for (int i = 0; ok && i < count; ++i) {
        DEMProfile const* profile = getProfile(i);
        ok = profile != nullptr && profile->writeToFile(handle, stream);
    }
    return ok && mHeader->writeToFileTrailer(handle, stream);
}

bool DEMDataSet::writeToFile(char const* path, bool)
{
    if (!mValid || path == nullptr)
        return false;
    // A failed write keeps what the name held.
    WriterOutput::File output;
    if (!output.open(path))
        return false;
    return writeRecords(nullptr, output.get()) && output.commit();
}

bool DEMDataSet::writeToFile(std::FILE* stream)
{
    return mValid && stream != nullptr && writeRecords(nullptr, stream);
}

bool DEMDataSet::writeToFile(void* handle) { return mValid && handle != nullptr && writeRecords(handle, nullptr); }
