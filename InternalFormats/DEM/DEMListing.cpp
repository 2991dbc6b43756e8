// Readable listings of DEM headers and profiles for diagnostics.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "InternalFormats/DEM/DEMSupport.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Appends printf-formatted text of any length.
void appendf(std::string& text, char const* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a stack buffer first, then uses the length vsnprintf reports to decide whether a
// second pass into a heap buffer is needed. Growing the text or the buffer can throw, which the
// listing functions catch.
void appendf(std::string& text, char const* format, ...)
{
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    int needed = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    // A negative result is a formatting error; the text is left as it was.
    if (needed < 0)
        return;
    // The reported length leaves out the closing zero, so 255 characters still fit the 256-byte
    // buffer, while 256 would lose the last one.
    if (static_cast<std::size_t>(needed) < sizeof small) {
        text += small;
        return;
    }
    std::vector<char> large(static_cast<std::size_t>(needed) + 1);
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // arguments are read a second time.
    va_start(arguments, format);
    std::vsnprintf(large.data(), large.size(), format, arguments);
    va_end(arguments);
    text += large.data();
}

void appendLine(std::string& text, std::string const& line)
{
    text += line;
    text += '\n';
}

// A coordinate pair: angles for geographic data in arc-seconds, else two plain numbers.
void appendPlace(std::string& text, bool angles, double x, double y)
{
    if (angles) {
        text += DEMGeoCoord(x, true).toString();
        text += " lon   ";
        text += DEMGeoCoord(y, true).toString();
        text += " lat";
    } else {
        // %.2f writes every digit before the point, and a double can have 309 of them, so one
        // coordinate alone can outgrow appendf's stack buffer.
        appendf(text, "%.2f   %.2f", x, y);
    }
}

// Unlike the datum lookups below, this returns text for every value, so the caller can append the
// result without a null test.
char const* suspectVoidText(int flag)
{
    switch (flag) {
    case 0: return "no suspect or void areas";
    case 1: return "suspect areas";
    case 2: return "void areas";
    case 3: return "suspect and void areas";
    default: return "illegal value";
    }
}

// Null for a code outside the table, which tells appendDatum to print the number instead.
char const* verticalDatumText(int datum)
{
    switch (datum) {
    case 1: return "local mean sea level";
    case 2: return "NGVD 29";
    case 3: return "NAVD 88";
    default: return nullptr;
    }
}

char const* horizontalDatumText(int datum)
{
    switch (datum) {
    case 1: return "NAD 27";
    case 2: return "WGS 72";
    case 3: return "WGS 84";
    case 4: return "NAD 83";
    case 5: return "Old Hawaii Datum";
    case 6: return "Puerto Rico Datum";
    default: return nullptr;
    }
}

// Takes a lookup's result together with the code it came from: null with datum 9 gives "unknown
// (9)".
void appendDatum(std::string& text, char const* known, int datum)
{
    if (known != nullptr)
        text += known;
    else
        appendf(text, "unknown (%d)", datum);
}

} // namespace

std::string DEMHeader::showUnits(int units, bool lineFeed)
{
    // Indexed by the unit code, so the order matters: both listings take code 3 as arc-seconds
    // when they choose how to print coordinates.
    char const* names[] = {"radians", "feet", "meters", "arc-seconds"};
    std::string text;
    try {
        // The range is tested before the table is indexed: -1 or 4 gives "unknown" instead of
        // reading outside it.
        text = units >= 0 && units <= 3 ? names[units] : "unknown";
        if (lineFeed)
            text += '\n';
    } catch (...) {
        text.clear();
    }
    return text;
}

// Builds the text from top to bottom. A header that is not valid gives one sentence without a line
// end, and an exception gives an empty string rather than half a listing. Some absent fields are
// left out silently, while the suspect/void flag and the datums get a line saying they are
// missing.
std::string DEMHeader::listing() const
{
    std::string text;
    try {
        if (!mValid) {
            text = "DEM Header is not valid";
            return text;
        }
        appendLine(text, mFileName);
        appendLine(text, mFreeText);
        if (mHasSECorner)
            appendLine(text, "SE Corner: " + mSECornerLongitude.toString() + " lon   " + mSECornerLatitude.toString() +
                                 " lat");
        if (mHasSectionIndicator)
            appendLine(text, std::string("Section indicator: ") + mSectionIndicator);
        if (mHasOriginCode)
            appendLine(text, std::string("Origin code: ") + mOriginCode);
        if (mHasLevel) {
            appendf(text, "DEM Level: DEM-%d", mLevel);
            text += '\n';
        }
        // Any pattern code other than 1 is listed as random.
        appendLine(text, mElevPattern == 1 ? "Regular elevation pattern" : "Random elevation pattern");
        text += "Ground reference system: ";
        if (mRefSystem == 0)
            text += "geographic (lat/lon)";
        else if (mRefSystem == 1)
            text += "UTM";
        else if (mRefSystem == 2)
            text += "State Plane";
        else
            appendf(text, "%2d", mRefSystem);
        text += '\n';
        // The zone is listed for every system but geographic, codes without a name included.
        if (mRefSystem != 0) {
            appendf(text, "Ground reference system zone: %d", mZone);
            text += '\n';
        }
        appendLine(text, "Horizontal units: " + showUnits(mGroundUnits, false));
        appendLine(text, "Elevation units: " + showUnits(mElevUnits, false));
        appendf(text, "Number of boundary sides: %d", mNumSides);
        text += '\n';
        appendLine(text, "Corners:");
        // Both conditions are needed: geographic corners in other units, such as radians, are
        // printed as plain numbers.
        bool const angles = mRefSystem == 0 && mGroundUnits == 3;
        // These labels follow the index order of mCorners, clockwise from the southwest.
        char const* labels[] = {"SW  ", "NW  ", "NE  ", "SE  "};
        for (int i = 0; i < 4; ++i) {
            text += labels[i];
            appendPlace(text, angles, mCorners[i].x, mCorners[i].y);
            text += '\n';
        }
        // Ends in a blank, not a line end, because the next call adds the unit and closes the
        // line.
        appendf(text, "Min. elevation: %.2f ", static_cast<double>(mMinElevation));
        appendLine(text, showUnits(mElevUnits, false));
        appendf(text, "Max. elevation: %.2f ", static_cast<double>(mMaxElevation));
        appendLine(text, showUnits(mElevUnits, false));
        appendLine(text, mAccuracy ? "Has accuracy code in Record Type C" : "Does not have accuracy code in Record Type C");
        appendf(text, "Horizontal resolution: x = %g, y = %g ", mXResolution, mYResolution);
        appendLine(text, showUnits(mGroundUnits, false));
        appendf(text, "Vertical resolution: %g ", static_cast<double>(mZResolution));
        appendLine(text, showUnits(mElevUnits, false));
        appendf(text, "DEM Size: %d rows, %d cols\n", mRows, mColumns);
        if (mHasSourceDate)
            appendf(text, "Source date: %d\n", mSourceDate);
        if (mHasRevisionDate)
            appendf(text, "Revision date: %d\n", mRevisionDate);
        // The std::string is needed because a literal and a returned char pointer cannot be added
        // to each other.
        if (hasSuspectVoidFlag())
            appendLine(text, std::string("Suspect/Void flag: ") + suspectVoidText(suspectVoidFlag()));
        else
            appendLine(text, "Does not have suspect/void flag");
        if (mHasVerticalDatum) {
            text += "Vertical datum: ";
            appendDatum(text, verticalDatumText(mVerticalDatum), mVerticalDatum);
            text += '\n';
        } else {
            appendLine(text, "Does not have vertical datum info");
        }
        if (mHasHorizontalDatum) {
            text += "Horizontal datum: ";
            appendDatum(text, horizontalDatumText(mHorizontalDatum), mHorizontalDatum);
            text += '\n';
        } else {
            appendLine(text, "Does not have horizontal datum info");
        }
        if (mHasPercentVoid)
            appendf(text, "Percent void: %d\n", mPercentVoid);
    } catch (...) {
        text.clear();
    }
    return text;
}

// Reads points by index, so the cursor used by nextPoint stays where it was. As with the header,
// an exception leaves an empty string.
std::string DEMProfile::listing(bool elevations) const
{
    std::string text;
    try {
        if (!mValid) {
            text = "DEM Profile is not valid";
            return text;
        }
        appendf(text, "Profile: row %d, col %d\n", mRow, mColumn);
        appendf(text, "Number of: rows %d, cols %d\n", mM, mN);
        // The coordinate units are known only to the header; without a data set or header the
        // first coordinate is printed as plain numbers.
        DEMHeader const* header = mDataSet == nullptr ? nullptr : mDataSet->header();
        bool const angles = header != nullptr && header->refSystem() == 0 && header->groundUnits() == 3;
        text += "First coord: ";
        appendPlace(text, angles, mFirstX, mFirstY);
        text += '\n';
        appendf(text, "Local datum elevation: %.2f\n", static_cast<double>(mLocalDatum));
        appendf(text, "Min. elevation: %.2f\n", static_cast<double>(mMinElevation));
        appendf(text, "Max. elevation: %.2f\n", static_cast<double>(mMaxElevation));
        if (elevations) {
            appendLine(text, "Elevations:");
            // numPoints multiplies m by n as long long, so the index has the same type to cover
            // products beyond an int.
            long long const count = numPoints();
            for (long long i = 0; i < count; ++i) {
                // Points share one line, each followed by two blanks. With z resolution 0.5 and
                // local datum 100, a stored 112.5 has raw value (112.5 - 100) / 0.5 = 25 and is
                // shown as "112.50 (25)". rawValue has already rounded to a whole number, so
                // truncation drops no fraction.
                if (isVoid(i))
                    text += "VOID (no data)  ";
                else
                    appendf(text, "%.2f (%d)  ", static_cast<double>(getElev(i)), DEMSupport::truncToInt(rawValue(i)));
            }
            text += '\n';
        }
    } catch (...) {
        text.clear();
    }
    return text;
}
