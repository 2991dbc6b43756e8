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
int const kFieldWidth = 6;
int const kVoidRaw = -32767;
int const kOldVoidRaw = -9999;

DEMHeader const* headerOf(DEMDataSet const* dataSet) { return dataSet == nullptr ? nullptr : dataSet->header(); }

// Row, column, m and n, then first x, first y, local datum, minimum and maximum.
int const kHeaderFields = 9;
int const kIntegerFields = 4;

// Where the fields of a profile's first record stand, and the column after the last; fixed when
// they stand in the standard's columns.
struct HeaderLayout {
    int start[kHeaderFields];
    int width[kHeaderFields];
    int end;
    bool fixed;
};

HeaderLayout const kFixedLayout = {
    {0, 6, 12, 18, 24, 48, 72, 96, 120}, {6, 6, 6, 6, 24, 24, 24, 24, 24}, kFirstElevation, true};

bool isNumberChar(char c, bool integer)
{
    return DEMSupport::isDigit(c) || c == '+' || c == '-' ||
           (!integer && (c == '.' || c == 'D' || c == 'd' || c == 'E' || c == 'e'));
}

// Blank, or one number ending in the field's last column, as Fortran writes them.
bool isFixedField(char const* field, int width, bool integer)
{
    int i = 0;
    while (i < width && DEMSupport::isBlank(field[i]))
        ++i;
    if (i == width)
        return !integer;
    for (; i < width; ++i)
        if (!isNumberChar(field[i], integer))
            return false;
    return DEMSupport::isDigit(field[width - 1]);
}

// The next run of characters without blanks from `at`, or false at the end of the record.
bool nextWord(char const* record, int& at, int& start, int& width)
{
    while (at < kRecordLength && DEMSupport::isBlank(record[at]))
        ++at;
    start = at;
    while (at < kRecordLength && !DEMSupport::isBlank(record[at]))
        ++at;
    width = at - start;
    return width > 0;
}

bool isNumberWord(char const* word, int width, bool integer)
{
    bool digits = false;
    for (int i = 0; i < width; ++i) {
        if (!isNumberChar(word[i], integer))
            return false;
        digits = digits || DEMSupport::isDigit(word[i]);
    }
    return digits;
}

// The standard's columns when every field holds a number ending where the standard ends it;
// otherwise nine numbers separated by blanks within the same columns, as Canadian (CDED) files
// write them three columns earlier. False when neither holds.
bool findHeaderLayout(char const* record, HeaderLayout& layout)
{
    bool fixed = true;
    for (int f = 0; fixed && f < kHeaderFields; ++f)
        fixed = isFixedField(record + kFixedLayout.start[f], kFixedLayout.width[f], f < kIntegerFields);
    if (fixed) {
        layout = kFixedLayout;
        return true;
    }
    int at = 0;
    for (int f = 0; f < kHeaderFields; ++f) {
        if (!nextWord(record, at, layout.start[f], layout.width[f]) ||
            !isNumberWord(record + layout.start[f], layout.width[f], f < kIntegerFields))
            return false;
    }
    layout.end = at;
    layout.fixed = false;
    return at <= kFirstElevation;
}

enum class Field { kRead, kRecordFull, kMissing };

// The elevation at `column` of a record in the standard's columns.
Field fixedElevation(char const* record, int& column, int& raw)
{
    if (column > kLastFieldStart)
        return Field::kRecordFull;
    bool digits = false;
    raw = DEMSupport::parseInt(record + column, kFieldWidth, digits);
    column += kFieldWidth;
    return digits ? Field::kRead : Field::kMissing;
}

// The next elevation after `column` of a record whose numbers are separated by blanks or signs.
// A record ends once no further field would fit within its first 1020 columns.
Field freeElevation(char const* record, int& column, int& raw)
{
    int at = column;
    while (at < kRecordLength && DEMSupport::isBlank(record[at]))
        ++at;
    if (at == kRecordLength)
        return column > kLastFieldStart ? Field::kRecordFull : Field::kMissing;
    int end = at;
    if (record[end] == '-' || record[end] == '+')
        ++end;
    while (end < kRecordLength && DEMSupport::isDigit(record[end]))
        ++end;
    bool const separated = end == kRecordLength || DEMSupport::isBlank(record[end]) || record[end] == '-' ||
                           record[end] == '+';
    bool digits = false;
    raw = DEMSupport::parseInt(record + at, end - at, digits);
    if (!digits || !separated || end - at > kFieldWidth)
        return Field::kMissing;
    column = end;
    return Field::kRead;
}

} // namespace

DEMProfile::DEMProfile(DEMDataSet const* dataSet) : mDataSet(dataSet) {}

DEMProfile::DEMProfile(void* handle, DEMDataSet const* dataSet, std::FILE* stream, int index) : mDataSet(dataSet)
{
    DEMHeader const* header = headerOf(dataSet);
    if ((handle == nullptr && stream == nullptr) || header == nullptr)
        return;
    long long available = DEMSupport::bytesRemaining(stream);
    char record[kRecordLength + 1];
    if (!DEMFileIO::GetDEMRecord(handle, stream, record, true, kRecordLength))
        return;
    record[kRecordLength] = '\0';
    // A file that ends within these columns was cut short.
    bool const complete = available >= kFirstElevation;
    bool const judged = index >= 0;
    HeaderLayout layout;
    if (!findHeaderLayout(record, layout)) {
        refuse(!complete, judged);
        return;
    }
    DEMFileIO::GetInt(record + layout.start[0], mRow, layout.width[0]);
    DEMFileIO::GetInt(record + layout.start[1], mColumn, layout.width[1]);
    DEMFileIO::GetInt(record + layout.start[2], mM, layout.width[2]);
    DEMFileIO::GetInt(record + layout.start[3], mN, layout.width[3]);
    DEMFileIO::GetDouble(record + layout.start[4], mFirstX, layout.width[4]);
    DEMFileIO::GetDouble(record + layout.start[5], mFirstY, layout.width[5]);
    DEMFileIO::GetFloat(record + layout.start[6], mLocalDatum, layout.width[6]);
    DEMFileIO::GetFloat(record + layout.start[7], mMinElevation, layout.width[7]);
    DEMFileIO::GetFloat(record + layout.start[8], mMaxElevation, layout.width[8]);
    if (!complete || (judged && !identifies(index)) || mM < 1 || mN < 1) {
        refuse(!complete, judged);
        return;
    }

    // The count comes from two fields of six characters: believe it only as far as the rest of
    // the file can hold that many elevations.
    long long count = numPoints();
    if (count > INT_MAX || kFirstElevation + kFieldWidth * count > available) {
        refuse(true, judged);
        return;
    }
    std::unique_ptr<float[]> elevations(new (std::nothrow) float[static_cast<std::size_t>(count)]);
    if (elevations == nullptr || !readElevations(handle, stream, record, layout.fixed, layout.end, elevations.get(),
                                                 judged))
        return;
    mElevations = std::move(elevations);
    mValid = true;
    reset();
}

bool DEMProfile::readElevations(void* handle, std::FILE* stream, char* record, bool fixed, int column,
                                float* elevations, bool judged)
{
    DEMHeader const* header = headerOf(mDataSet);
    double const scale = header->zResolution();
    double const datum = mLocalDatum;
    long long const count = numPoints();
    for (long long i = 0; i < count; ++i) {
        int raw = 0;
        Field field = fixed ? fixedElevation(record, column, raw) : freeElevation(record, column, raw);
        if (field == Field::kRecordFull) {
            if (!DEMFileIO::GetDEMRecord(handle, stream, record, true, kRecordLength)) {
                refuse(true, judged);
                return false;
            }
            column = 0;
            field = fixed ? fixedElevation(record, column, raw) : freeElevation(record, column, raw);
        }
        if (field != Field::kRead) {
            // Where the file ends, it was cut short; elsewhere the count asks for more elevations
            // than the profile's records hold.
            refuse(DEMSupport::bytesRemaining(stream) == 0, judged);
            return false;
        }
        elevations[i] = (raw == kVoidRaw || raw == kOldVoidRaw) ? voidElevValue() : DEMSupport::toFloat(raw * scale + datum);
    }
    return true;
}

void DEMProfile::refuse(bool cutShort, bool judged)
{
    mCutShort = cutShort;
    mInconsistent = !cutShort && judged;
}

bool DEMProfile::identifies(int index) const
{
    if (mRow == 1 && mColumn == index + 1)
        return true;
    // Profiles laid out in more than one row: by rows or by columns.
    DEMHeader const* header = headerOf(mDataSet);
    int const rows = header->numRows();
    int const columns = header->numColumns();
    if (rows < 2 || columns < 1)
        return false;
    return (mRow == index / columns + 1 && mColumn == index % columns + 1) ||
           (mRow == index % rows + 1 && mColumn == index / rows + 1);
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
