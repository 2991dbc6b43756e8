// Helpers of the DEM data-set tests: files as bytes, patched records and a summary of a parse.
#ifndef VELL_TESTS_INTERNALFORMATS_DEM_DEMTESTSUPPORT_H
#define VELL_TESTS_INTERNALFORMATS_DEM_DEMTESTSUPPORT_H

#include "InternalFormats/DEM/DEMDataSet.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace VellTest {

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

// Replaces the characters of a field of record `index` of a file of 1024-character records.
inline std::string patched(std::string bytes, int index, int start, std::string const& text)
{
    bytes.replace(static_cast<std::size_t>(index) * 1024 + static_cast<std::size_t>(start), text.size(), text);
    return bytes;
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
