// Helpers of the DEM data-set tests: files as bytes, patched records and a summary of a parse.
#ifndef VELL_TESTS_INTERNALFORMATS_DEM_DEMTESTSUPPORT_H
#define VELL_TESTS_INTERNALFORMATS_DEM_DEMTESTSUPPORT_H

#include "InternalFormats/DEM/DEMDataSet.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace DemTest {

// The elevation the library reads for a void, and the value GDAL writes for one.
float const kVoid = FLT_MAX;
int const kGdalNoData = -32767;

// Files as text (VellTest::readBytes of ImageRows.h gives them as a vector).

inline std::string readBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(std::string const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace DemTest

namespace VellTest {

// Replaces the characters of a field of record `index` of a file of 1024-character records.
inline std::string patched(std::string bytes, int index, int start, std::string const& text)
{
    bytes.replace(static_cast<std::size_t>(index) * 1024 + static_cast<std::size_t>(start), text.size(), text);
    return bytes;
}

// The DEM of 1024-character records `standard` laid out as Canadian CDED files are distributed:
// each profile's fields three columns short (its row in three columns), its first record 1021
// characters (146 elevations, 4 blanks), each later one 1024 (170 elevations, 4 blanks), the
// profile padded with blanks to the next multiple of 1024. Its minimum and maximum are written
// right-aligned as -3.2767e+04 is, so that the maximum runs into a first elevation of six
// characters. A value of six characters in the first field of a later record then stands across
// a multiple of 1024.
inline std::string distributedCded(std::string const& standard)
{
    std::size_t const record = 1024;
    std::string out = standard.substr(0, record);
    int const profiles = std::atoi(standard.substr(852, 6).c_str()) * std::atoi(standard.substr(858, 6).c_str());
    std::size_t at = record;
    for (int p = 0; p < profiles; ++p) {
        int const m = std::atoi(standard.substr(at + 12, 6).c_str());
        std::string profile = standard.substr(at + 3, 93);
        for (std::size_t field : {96u, 120u}) {
            std::string text = standard.substr(at + field, 24);
            text[text.find('D')] = 'E';
            char range[32];
            std::snprintf(range, sizeof range, "%24.4e", std::strtod(text.c_str(), nullptr));
            profile += range;
        }
        for (int i = 0; i < m; ++i) {
            bool const first = i < 146;
            std::size_t const column = first ? 144 + 6 * i : 6 * ((i - 146) % 170);
            std::size_t const in = first ? 0 : 1 + (i - 146) / 170;
            profile += standard.substr(at + in * record + column, 6);
            if (i + 1 == 146 || (i >= 146 && (i - 146) % 170 == 169))
                profile += "    ";
        }
        profile.append((record - profile.size() % record) % record, ' ');
        out += profile;
        at += (m <= 146 ? 1 : 2 + (m - 147) / 170) * record;
    }
    return out + standard.substr(at);
}

// Everything a parse yields, as text: the header listing, the raster, and every profile with its
// elevations; coordinates to the 15 significant digits that D24.15 fields hold.
inline std::string summary(DEMDataSet& dataSet)
{
    std::ostringstream out;
    out.precision(15);
    if (!dataSet.isValid())
        return "not valid";
    out << dataSet.header()->listing();
    int rows = 0, columns = 0;
    dataSet.rasterSize(rows, columns);
    double bounds[4];
    dataSet.rasterBounds(bounds[0], bounds[1], bounds[2], bounds[3]);
    out << "raster " << rows << " x " << columns << " " << bounds[0] << " " << bounds[1] << " " << bounds[2] << " "
        << bounds[3] << "\n";
    for (int p = 0; p < dataSet.numProfiles(); ++p) {
        DEMProfile const* profile = dataSet.getProfile(p);
        if (profile == nullptr) {
            out << "missing profile\n";
            continue;
        }
        out << profile->listing(false) << profile->firstX() << " " << profile->firstY() << "\n";
        for (long long i = 0; i < profile->numPoints(); ++i)
            out << profile->getElev(i) << " ";
        out << "\n";
    }
    return out.str();
}

inline std::string summaryOf(std::string const& path)
{
    DEMDataSet dataSet(path.c_str(), false);
    return summary(dataSet);
}

} // namespace VellTest

#endif
