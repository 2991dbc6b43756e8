// Profiles of USGS DEM files: record B parsed across its records, points, and formatting.
#include "InternalFormats/DEM/DEMProfile.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMFileIO.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMSupport.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/types.h>

namespace {

using DEMSupport::kRecordLength;
// Elevation fields end within the first 1020 columns of a record written here.
int const kLastFieldStart = 1014;
int const kFirstElevation = 144;
int const kFieldWidth = 6;
int const kRealWidth = 24;
// Elevations in a profile's first record and in each record after it.
int const kFirstRecordFields = 146;
int const kRecordFields = 170;
int const kVoidRaw = -32767;
int const kOldVoidRaw = -9999;

DEMHeader const* headerOf(DEMDataSet const* dataSet) { return dataSet == nullptr ? nullptr : dataSet->header(); }

// Blanks other than line ends.
bool isSpace(char c) { return DEMSupport::isBlank(c) && !DEMSupport::isLineEnd(c); }

bool isSpace(int c) { return c != EOF && isSpace(static_cast<char>(c)); }

bool isLineEnd(int c) { return c != EOF && DEMSupport::isLineEnd(static_cast<char>(c)); }

bool isDigit(int c) { return c != EOF && DEMSupport::isDigit(static_cast<char>(c)); }

bool isNumberChar(char c)
{
    return DEMSupport::isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'D' || c == 'd' || c == 'E' || c == 'e';
}

// Blank, or one number between blanks.
bool isRealField(char const* field)
{
    int i = 0;
    while (i < kRealWidth && isSpace(field[i]))
        ++i;
    bool digits = i == kRealWidth;
    for (; i < kRealWidth && isNumberChar(field[i]); ++i)
        digits = digits || DEMSupport::isDigit(field[i]);
    while (i < kRealWidth && isSpace(field[i]))
        ++i;
    return digits && i == kRealWidth;
}

// The records the standard gives a profile of `count` elevations.
long long recordsFor(long long count)
{
    return count <= kFirstRecordFields ? 1 : 2 + (count - kFirstRecordFields - 1) / kRecordFields;
}

enum class Field { kRead, kFileEnd, kNotNumber };

// A profile's characters read as GDAL's USGSDEM driver reads them: integers after any blanks and
// line ends, reals by their width from where the integers end, so that neither the columns of a
// record nor its length matter (Canadian CDED files start the fields three columns early, and
// their first record is 1021 characters long). The stream is read ahead a record at a time;
// `finish` leaves it just after the last character used, which in a file of 1024-character
// records is where the last read ended.
class ProfileReader {
public:
    explicit ProfileReader(std::FILE* stream) : mStream(stream), mBase(ftello(stream)) { mBuffer[0] = '\0'; }

    bool isPlaced() const { return mBase >= 0; }
    long long offset() const { return mBase + mAt; }
    // Line-end characters passed so far.
    long long lineEnds() const { return mLineEnds; }

    // An I6 field. Fields that fill their six columns follow one another without a blank; since
    // every field is right-aligned, a run of digits longer than a field is cut into sixes from
    // its end, and its first field is what is left at the front.
    Field integer(int& value)
    {
        if (offset() < mRunEnd)
            return runField(value);
        int c = peek();
        for (;;) {
            while (c == ' ') {
                ++mAt;
                c = peek();
            }
            if (!isSpace(c) && !isLineEnd(c))
                break;
            mLineEnds += isLineEnd(c) ? 1 : 0;
            ++mAt;
            c = peek();
        }
        long long const start = offset();
        bool const negative = c == '-';
        long long length = 0;
        if (c == '-' || c == '+') {
            ++length;
            ++mAt;
            c = peek();
        }
        long long const sign = length;
        int magnitude = 0;
        for (; isDigit(c); c = peek(), ++length) {
            if (length < kFieldWidth)
                magnitude = magnitude * 10 + (c - '0');
            ++mAt;
        }
        if (length == sign)
            return c == EOF ? Field::kFileEnd : Field::kNotNumber;
        if (length > kFieldWidth) {
            // The magnitude holds the run's first six characters; the first field, fewer. A sign
            // alone is no field.
            int const first = static_cast<int>((length - 1) % kFieldWidth) + 1;
            if (first == sign)
                return Field::kNotNumber;
            for (int i = first; i < kFieldWidth; ++i)
                magnitude /= 10;
            mRunEnd = start + length;
            moveTo(start + first);
        }
        value = negative ? -magnitude : magnitude;
        return Field::kRead;
    }

    // `count` I6 fields, each handed to `take` with its index. The common field is read straight
    // from the buffer: blanks, then up to six characters of a sign or none and digits, that end
    // before the buffer does. Anything else (line ends, a run of more than six digits, a field
    // that may run on into the next read, the fields of a run) is read by `integer`.
    template <class Take>
    Field integers(long long count, Take take)
    {
        long long i = 0;
        while (i < count) {
            if (offset() >= mRunEnd) {
                // The buffer ends in a zero, neither blank nor digit.
                char const* p = mBuffer + mAt;
                char const* const end = mBuffer + mSize;
                for (; i < count; ++i) {
                    while (*p == ' ')
                        ++p;
                    char const* const field = p;
                    bool const negative = *p == '-';
                    p += (*p == '-' || *p == '+') ? 1 : 0;
                    char const* const digits = p;
                    unsigned magnitude = 0;
                    for (unsigned digit = static_cast<unsigned>(*p - '0'); digit <= 9;
                         digit = static_cast<unsigned>(*++p - '0'))
                        magnitude = magnitude * 10 + digit;
                    // Six characters at most, the sign among them.
                    if (p == digits || p - field > kFieldWidth || p == end) {
                        p = field;
                        break;
                    }
                    take(i, negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude));
                }
                mAt = static_cast<int>(p - mBuffer);
                if (i == count)
                    break;
            }
            int value = 0;
            Field const field = integer(value);
            if (field != Field::kRead)
                return field;
            take(i++, value);
        }
        return Field::kRead;
    }

    // A D24.15 field: the next 24 characters, blank or one number.
    Field real(char (&field)[kRealWidth + 1])
    {
        for (int i = 0; i < kRealWidth; ++i) {
            int const c = peek();
            if (c == EOF)
                return Field::kFileEnd;
            field[i] = static_cast<char>(c);
            ++mAt;
        }
        field[kRealWidth] = '\0';
        return isRealField(field) ? Field::kRead : Field::kNotNumber;
    }

    // Passes the rest of the record the last field ended in: its line end, or, in a file of
    // 1024-character records, up to the next multiple of 1024, where GDAL expects the next profile
    // whatever the length of this one's first record and whatever stands after its count. Blanks
    // left before a line end are the next field's to pass.
    void skipRecordEnd()
    {
        long long const end = (offset() + kRecordLength - 1) / kRecordLength * kRecordLength;
        for (int c = peek(); c != EOF && offset() < end; c = peek()) {
            // The first line end between here and the record's end, within the buffer.
            std::size_t const length = static_cast<std::size_t>(std::min<long long>(mSize, end - mBase) - mAt);
            char const* const from = mBuffer + mAt;
            auto const* newline = static_cast<char const*>(std::memchr(from, '\n', length));
            std::size_t const before = newline != nullptr ? static_cast<std::size_t>(newline - from) : length;
            auto const* ret = static_cast<char const*>(std::memchr(from, '\r', before));
            char const* const found = ret != nullptr ? ret : newline;
            if (found == nullptr) {
                mAt += static_cast<int>(length);
                continue;
            }
            mAt = static_cast<int>(found - mBuffer);
            for (c = peek(); isLineEnd(c); c = peek())
                ++mAt;
            return;
        }
    }

    void finish()
    {
        if (isPlaced() && mAt < mSize)
            fseeko(mStream, static_cast<off_t>(offset()), SEEK_SET);
    }

private:
    // The next six characters of a run.
    Field runField(int& value)
    {
        char text[kFieldWidth];
        for (char& digit : text) {
            int const c = peek();
            if (c == EOF)
                return Field::kFileEnd;
            digit = static_cast<char>(c);
            ++mAt;
        }
        value = DEMSupport::parseInt(text, kFieldWidth);
        return Field::kRead;
    }

    // The character at the offset, or EOF at the end of the file or after a failed read.
    int peek() { return mAt < mSize ? static_cast<unsigned char>(mBuffer[mAt]) : refill(); }

    int refill()
    {
        if (!isPlaced())
            return EOF;
        mBase += mSize;
        mAt = 0;
        mSize = static_cast<int>(std::fread(mBuffer, 1, kRecordLength, mStream));
        mBuffer[mSize] = '\0';
        return mSize > 0 ? static_cast<unsigned char>(mBuffer[0]) : EOF;
    }

    void moveTo(long long target)
    {
        if (target >= mBase && target <= mBase + mSize) {
            mAt = static_cast<int>(target - mBase);
            return;
        }
        mAt = mSize = 0;
        mBuffer[0] = '\0';
        mBase = fseeko(mStream, static_cast<off_t>(target), SEEK_SET) == 0 ? target : -1;
    }

    std::FILE* mStream;
    long long mBase;
    int mAt = 0;
    int mSize = 0;
    long long mLineEnds = 0;
    // The end of a run of fields written without blanks between them.
    long long mRunEnd = -1;
    // What was read, and a zero after it.
    char mBuffer[kRecordLength + 1];
};

// Row, column, m and n, then first x, first y, local datum, minimum and maximum.
struct ProfileFields {
    int integers[4] = {};
    double reals[5] = {};
};

Field readFields(ProfileReader& reader, ProfileFields& fields)
{
    for (int& value : fields.integers) {
        Field const field = reader.integer(value);
        if (field != Field::kRead)
            return field;
    }
    char text[kRealWidth + 1];
    for (double& value : fields.reals) {
        Field const field = reader.real(text);
        if (field != Field::kRead)
            return field;
        DEMFileIO::GetDouble(text, value, kRealWidth);
    }
    return Field::kRead;
}

Field readElevations(ProfileReader& reader, long long count, double scale, double datum, float* elevations)
{
    // A field holds at most six digits: when no raw value can pass a float's range, none needs
    // guarding.
    bool const inRange = std::fabs(scale) * 1e6 + std::fabs(datum) <= FLT_MAX;
    return reader.integers(count, [=](long long i, int raw) {
        double const elevation = raw * scale + datum;
        elevations[i] = (raw == kVoidRaw || raw == kOldVoidRaw) ? DEMProfile::voidElevValue()
                        : inRange                                ? static_cast<float>(elevation)
                                                                 : DEMSupport::toFloat(elevation);
    });
}

} // namespace

DEMProfile::DEMProfile(DEMDataSet const* dataSet) : mDataSet(dataSet) {}

DEMProfile::DEMProfile(void* handle, DEMDataSet const* dataSet, std::FILE* stream, int index) : mDataSet(dataSet)
{
    DEMHeader const* header = headerOf(dataSet);
    if (handle != nullptr || stream == nullptr || header == nullptr)
        return;
    bool const judged = index >= 0;
    long long const available = DEMSupport::bytesRemaining(stream);
    ProfileReader reader(stream);
    if (available < 0 || !reader.isPlaced()) {
        refuse(true, judged);
        return;
    }
    long long const start = reader.offset();
    ProfileFields fields;
    Field field = readFields(reader, fields);
    if (field == Field::kRead) {
        mRow = fields.integers[0];
        mColumn = fields.integers[1];
        mM = fields.integers[2];
        mN = fields.integers[3];
        mFirstX = fields.reals[0];
        mFirstY = fields.reals[1];
        mLocalDatum = DEMSupport::toFloat(fields.reals[2]);
        mMinElevation = DEMSupport::toFloat(fields.reals[3]);
        mMaxElevation = DEMSupport::toFloat(fields.reals[4]);
        if (mM < 1 || mN < 1)
            field = Field::kNotNumber;
    }

    // The count comes from two fields of six characters: believe it only as far as the rest of
    // the file can hold that many elevations.
    long long const count = numPoints();
    bool const fits = field == Field::kRead && count <= INT_MAX &&
                      kFieldWidth * count <= available - (reader.offset() - start);
    std::unique_ptr<float[]> elevations;
    if (fits)
        elevations.reset(new (std::nothrow) float[static_cast<std::size_t>(count)]);
    if (elevations != nullptr) {
        field = readElevations(reader, count, header->zResolution(), mLocalDatum, elevations.get());
        // Elevations that run on past the records their count takes are the next profile's.
        long long const end = start + recordsFor(count) * kRecordLength + reader.lineEnds();
        if (field == Field::kRead && reader.offset() > end)
            field = Field::kNotNumber;
    }
    reader.skipRecordEnd();
    reader.finish();
    if (fits && elevations == nullptr)
        return;
    if (field != Field::kRead || !fits) {
        // Where the file ends, or cannot hold the count, it was cut short; elsewhere what stands
        // there contradicts the profile.
        refuse(field != Field::kNotNumber, judged);
        return;
    }
    mElevations = std::move(elevations);
    mValid = true;
    reset();
}

void DEMProfile::refuse(bool cutShort, bool judged)
{
    mCutShort = cutShort;
    mInconsistent = !cutShort && judged;
}

bool DEMProfile::isNumberedAt(int index) const
{
    if (mRow == 1 && mColumn == index + 1)
        return true;
    // Profiles laid out in more than one row: by rows or by columns.
    DEMHeader const* header = headerOf(mDataSet);
    int const rows = header == nullptr ? 0 : header->numRows();
    int const columns = header == nullptr ? 0 : header->numColumns();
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
