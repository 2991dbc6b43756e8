// Profiles of USGS DEM files: record B parsed across its records, points, and formatting.
#include "InternalFormats/DEM/DEMProfile.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMFileIO.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMSupport.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace {

using DEMSupport::kRecordLength;
// Elevation fields end within the first 1020 columns of a record.
int const kLastFieldStart = 1014;
int const kFirstElevation = 144;
int const kVoidRaw = -32767;
int const kOldVoidRaw = -9999;

DEMHeader const* headerOf(DEMDataSet const* dataSet) { return dataSet == nullptr ? nullptr : dataSet->header(); }

} // namespace

DEMProfile::DEMProfile(DEMDataSet const* dataSet) : mDataSet(dataSet) {}

DEMProfile::DEMProfile(void* handle, DEMDataSet const* dataSet, std::FILE* stream) : mDataSet(dataSet)
{
    DEMHeader const* header = headerOf(dataSet);
    if ((handle == nullptr && stream == nullptr) || header == nullptr)
        return;
    long long available = DEMSupport::bytesRemaining(stream);
    char record[kRecordLength + 1];
    if (!DEMFileIO::GetDEMRecord(handle, stream, record, true, kRecordLength))
        return;
    record[kRecordLength] = '\0';
    DEMFileIO::GetInt(record, mRow, 6);
    DEMFileIO::GetInt(record + 6, mColumn, 6);
    DEMFileIO::GetInt(record + 12, mM, 6);
    DEMFileIO::GetInt(record + 18, mN, 6);
    DEMFileIO::GetDouble(record + 24, mFirstX, 24);
    DEMFileIO::GetDouble(record + 48, mFirstY, 24);
    DEMFileIO::GetFloat(record + 72, mLocalDatum, 24);
    DEMFileIO::GetFloat(record + 96, mMinElevation, 24);
    DEMFileIO::GetFloat(record + 120, mMaxElevation, 24);

    // The count comes from two fields of six characters: believe it only as far as the rest of
    // the file can hold that many elevations.
    long long count = numPoints();
    if (mM < 1 || mN < 1 || count > INT_MAX || available < 0 || kFirstElevation + 6 * count > available)
        return;
    std::unique_ptr<float[]> elevations(new (std::nothrow) float[static_cast<std::size_t>(count)]);
    if (elevations == nullptr)
        return;
    double const scale = header->zResolution();
    double const datum = mLocalDatum;
    int column = kFirstElevation;
    for (long long i = 0; i < count; ++i) {
        if (column > kLastFieldStart) {
            if (!DEMFileIO::GetDEMRecord(handle, stream, record, true, kRecordLength))
                return;
            column = 0;
        }
        int const raw = DEMSupport::parseInt(record + column, 6);
        column += 6;
        elevations[i] = (raw == kVoidRaw || raw == kOldVoidRaw) ? voidElevValue() : DEMSupport::toFloat(raw * scale + datum);
    }
    mElevations = std::move(elevations);
    mValid = true;
    reset();
}

DEMProfile::~DEMProfile() = default;

float DEMProfile::getElev(long long index) const
{
    if (mElevations != nullptr && index >= 0 && index < numPoints())
        return mElevations[index];
    return mHasCustomVoid ? mCustomVoid : voidElevValue();
}

bool DEMProfile::isVoid(long long index) const
{
    return getElev(index) == (mHasCustomVoid ? mCustomVoid : voidElevValue());
}

bool DEMProfile::getCoord(long long index, double& x, double& y) const
{
    DEMHeader const* header = headerOf(mDataSet);
    if (mElevations == nullptr || header == nullptr || index < 0 || index >= numPoints()) {
        x = y = voidValueDouble();
        return false;
    }
    x = mFirstX + index * header->profileStepX();
    y = mFirstY + index * header->profileStepY();
    return true;
}

bool DEMProfile::getXYZ(long long index, double& x, double& y, float& z) const
{
    z = getElev(index);
    return getCoord(index, x, y);
}

void DEMProfile::setVoid(float value)
{
    mCustomVoid = value;
    mHasCustomVoid = true;
}

void DEMProfile::reset()
{
    mCursor = 0;
    mCurrentX = mCurrentY = voidValueDouble();
    mCurrentElev = voidElevValue();
}

bool DEMProfile::nextPoint()
{
    if (mElevations == nullptr || !mValid || mCursor >= numPoints())
        return false;
    getXYZ(mCursor, mCurrentX, mCurrentY, mCurrentElev);
    ++mCursor;
    return true;
}

bool DEMProfile::atEnd() const { return !mValid || mCursor == 0 || mCursor >= numPoints(); }

bool DEMProfile::isVoid() const { return mCurrentElev == voidElevValue(); }

double DEMProfile::rawValue(long long index) const
{
    DEMHeader const* header = headerOf(mDataSet);
    double scale = header == nullptr ? 0.0 : header->zResolution();
    return std::nearbyint((static_cast<double>(getElev(index)) - mLocalDatum) / scale);
}

bool DEMProfile::writeToFile(void* handle, std::FILE* stream) const
{
    if (!mValid || (stream == nullptr && mElevations == nullptr))
        return false;
    char record[kRecordLength + 1];
    DEMSupport::blankRecord(record);
    DEMFileIO::PutInt(record, mRow, 6);
    DEMFileIO::PutInt(record + 6, mColumn, 6);
    DEMFileIO::PutInt(record + 12, mM, 6);
    DEMFileIO::PutInt(record + 18, mN, 6);
    DEMFileIO::PutDouble(record + 24, mFirstX, 24, 15, 'D');
    DEMFileIO::PutDouble(record + 48, mFirstY, 24, 15, 'D');
    DEMFileIO::PutFloat(record + 72, mLocalDatum, 24, 15, 'D');
    DEMFileIO::PutFloat(record + 96, mMinElevation, 24, 15, 'D');
    DEMFileIO::PutFloat(record + 120, mMaxElevation, 24, 15, 'D');

    int column = kFirstElevation;
    bool pending = true;
    long long const count = numPoints();
    for (long long i = 0; i < count; ++i) {
        if (!pending) {
            DEMFileIO::PadBuffer(record, 0, kRecordLength);
            pending = true;
        }
        int raw = kVoidRaw;
        if (isVoid(i) || DEMSupport::wholeToInt(rawValue(i), raw))
            DEMFileIO::PutInt(record + column, raw, 6);
        else
            std::memset(record + column, '*', 6);
        column += 6;
        if (column > kLastFieldStart) {
            if (!DEMFileIO::PutDEMRecord(handle, stream, record, kRecordLength))
                return false;
            pending = false;
            column = 0;
        }
    }
    return !pending || DEMFileIO::PutDEMRecord(handle, stream, record, kRecordLength);
}
