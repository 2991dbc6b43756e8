// The example host: a GeoTIFF opened through a run-time loaded copy of the library, its rows,
// random pixels and georeference compared with what GDAL reads of the same file.
#include "TestSupport.h"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#if defined(ZEB_HOST) && defined(ZEB_PROVIDER)

namespace {

const int kWidth = 4000;
const int kHeight = 3000;

// A tiled, LZW-compressed RGB GeoTIFF in UTM zone 11N with 2 m pixels; its pixels, interleaved.
std::vector<unsigned char> makeGeoTiff(const std::string& path)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<unsigned char>(x * 3 + y);
            p[1] = static_cast<unsigned char>(x ^ y);
            p[2] = static_cast<unsigned char>((x * y) >> 4);
        }
    GDALAllRegister();
    const char* options[] = {"TILED=YES", "COMPRESS=LZW", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), kWidth, kHeight, 3, GDT_Byte,
                                 const_cast<char**>(options));
    EXPECT_NE(ds, nullptr);
    if (ds == nullptr)
        return rgb;
    double gt[6] = {500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.0};
    GDALSetGeoTransform(ds, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32611);
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
    EXPECT_EQ(GDALDatasetRasterIO(ds, GF_Write, 0, 0, kWidth, kHeight, rgb.data(), kWidth, kHeight, GDT_Byte, 3,
                                  nullptr, 3, kWidth * 3, 1),
              CE_None);
    GDALClose(ds);
    return rgb;
}

// The file's pixels as GDAL reads them, interleaved.
std::vector<unsigned char> gdalPixels(const std::string& path)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    EXPECT_NE(ds, nullptr);
    if (ds != nullptr) {
        EXPECT_EQ(GDALDatasetRasterIO(ds, GF_Read, 0, 0, kWidth, kHeight, rgb.data(), kWidth, kHeight, GDT_Byte, 3,
                                      nullptr, 3, kWidth * 3, 1),
                  CE_None);
        GDALClose(ds);
    }
    return rgb;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ZebHost, OpensAGeoTiffThroughTheEntryPointsAsGdalReadsIt)
{
    VellTest::TempDir dir;
    std::string lib = std::filesystem::canonical(dir.path()).string() + "/lib";
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(VELL_LIBRARY_FILE, lib + "/libZebVELLSession.so");
    std::filesystem::copy_file(VELL_PLATFORM_FILE, lib + "/" + std::filesystem::path(VELL_PLATFORM_FILE).filename().string());
    std::ofstream(lib + "/ZebVELLConfiguration.xml")
        << "<VellSessionConfiguration><ImageCacheStrategy>FIFO</ImageCacheStrategy><ImageCacheSize>2</ImageCacheSize>"
           "<ImageCacheTimeout>1</ImageCacheTimeout><SwapFileDirectories>"
        << dir.path() << "/</SwapFileDirectories></VellSessionConfiguration>";
    std::string image = dir.file("utm.tif");
    makeGeoTiff(image);
    std::vector<unsigned char> expected = gdalPixels(image);

    std::string command = "env -u LD_LIBRARY_PATH '" + std::string(ZEB_HOST) + "' '" + lib + "' '" + ZEB_PROVIDER +
                          "' '" + image + "' '" + dir.path() + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    for (std::size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    int status = pipe != nullptr ? pclose(pipe) : -1;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    std::string rows = readAll(dir.file("rows.rgb"));
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin(),
                           [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }));

    std::ifstream pixels(dir.file("pixels.txt"));
    int count = 0;
    for (int x, y, r, g, b; pixels >> x >> y >> r >> g >> b; ++count) {
        const unsigned char* p = &expected[(static_cast<std::size_t>(y) * kWidth + x) * 3];
        ASSERT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{p[0], p[1], p[2]})) << x << ", " << y;
    }
    EXPECT_EQ(count, 1000);

    std::istringstream geo(readAll(dir.file("georef.txt")));
    double x = 0, y = 0, resolutionX = 0, resolutionY = 0;
    int epsg = 0;
    ASSERT_TRUE(geo >> x >> y >> resolutionX >> resolutionY >> epsg) << geo.str();
    EXPECT_DOUBLE_EQ(x, 500000.0);
    EXPECT_DOUBLE_EQ(y, 4000000.0 - 2.0 * kHeight) << "the lower-left corner";
    EXPECT_DOUBLE_EQ(resolutionX, 2.0);
    EXPECT_DOUBLE_EQ(resolutionY, 2.0);
    EXPECT_EQ(epsg, 32611);
}

} // namespace

#endif
