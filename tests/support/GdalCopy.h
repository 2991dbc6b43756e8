// Files written by GDAL's drivers from a dataset made in memory, for the tests and benchmarks
// that read GDAL's files as an independent peer's.
#ifndef VELL_TESTS_SUPPORT_GDALCOPY_H
#define VELL_TESTS_SUPPORT_GDALCOPY_H

// Header-only, so that the benchmark programs can use it without the test library.

#include <cpl_string.h>
#include <gdal.h>

#include <string>
#include <vector>

namespace VellTest {

// Writes `source` to `path` through the driver named, with its creation options; false when the
// driver is missing or refuses. `source` stays open.
inline bool gdalCopy(char const* driver, std::string const& path, GDALDatasetH source,
                     std::vector<std::string> const& options)
{
    GDALDriverH const target = GDALGetDriverByName(driver);
    char** list = nullptr;
    for (std::string const& option : options)
        list = CSLAddString(list, option.c_str());
    GDALDatasetH written =
        target != nullptr ? GDALCreateCopy(target, path.c_str(), source, FALSE, list, nullptr, nullptr) : nullptr;
    CSLDestroy(list);
    bool const ok = written != nullptr;
    if (written != nullptr)
        GDALClose(written);
    return ok;
}

} // namespace VellTest

#endif
