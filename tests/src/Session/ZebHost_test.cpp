// The example host: a GeoTIFF opened through a run-time loaded copy of the library, its rows,
// random pixels and georeference compared with what GDAL reads of the same file.
#include "FrontRun.h"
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

// A copy of the library with its platform and a configuration (FIFO 2, time-out 1 s) in <dir>/lib.
std::string libraryCopy(const VellTest::TempDir& dir)
{
    std::string lib = std::filesystem::canonical(dir.path()).string() + "/lib";
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(VELL_LIBRARY_FILE, lib + "/libZebVELLSession.so");
    std::filesystem::copy_file(VELL_PLATFORM_FILE, lib + "/" + std::filesystem::path(VELL_PLATFORM_FILE).filename().string());
    std::ofstream(lib + "/ZebVELLConfiguration.xml")
        << "<VellSessionConfiguration><ImageCacheStrategy>FIFO</ImageCacheStrategy><ImageCacheSize>2</ImageCacheSize>"
           "<ImageCacheTimeout>1</ImageCacheTimeout><SwapFileDirectories>"
        << dir.path() << "/</SwapFileDirectories></VellSessionConfiguration>";
    return lib;
}

// Runs the host with the words after the provider; its output, which must follow a clean exit.
std::string runHost(const std::string& lib, const std::string& words)
{
    std::string command = "env -u LD_LIBRARY_PATH '" + std::string(ZEB_HOST) + "' '" + lib + "' '" + ZEB_PROVIDER +
                          "' " + words + " 2>&1";
    auto [status, output] = VellTest::commandOutput(command);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    return output;
}

TEST(ZebHost, OpensAGeoTiffThroughTheEntryPointsAsGdalReadsIt)
{
    VellTest::TempDir dir;
    std::string lib = libraryCopy(dir);
    std::string image = dir.file("utm.tif");
    makeGeoTiff(image);
    std::vector<unsigned char> expected = gdalPixels(image);

    runHost(lib, "'" + image + "' '" + dir.path() + "'");
    ASSERT_FALSE(testing::Test::HasFailure());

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

// Eight threads share one image held for the run and get, read and release four files through
// the pool (two kept idle), while images are unloaded and evicted under them; every read equals
// the first one, and shut-down after them ends cleanly.
TEST(ZebHost, EightThreadsShareFourFilesAndOneImage)
{
    VellTest::TempDir dir;
    std::string lib = libraryCopy(dir);
    const int sizes[4][2] = {{300, 200}, {257, 129}, {512, 64}, {100, 100}};
    std::string words = "--threads 8 2";
    GDALAllRegister();
    for (int f = 0; f < 4; ++f) {
        std::string path = dir.file("f" + std::to_string(f) + ".tif");
        const char* options[] = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=LZW", nullptr};
        int width = sizes[f][0];
        int height = sizes[f][1];
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 3, GDT_Byte,
                                     const_cast<char**>(options));
        ASSERT_NE(ds, nullptr);
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<unsigned char>(i * 7 + f * 31 + i / 977);
        EXPECT_EQ(GDALDatasetRasterIO(ds, GF_Write, 0, 0, width, height, rgb.data(), width, height, GDT_Byte, 3,
                                      nullptr, 3, width * 3, 1),
                  CE_None);
        GDALClose(ds);
        words += " '" + path + "'";
    }
    std::string output = runHost(lib, words);
    long long reads = 0;
    long long mismatches = -1;
    long long failures = -1;
    int threads = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "threads %d reads %lld mismatches %lld failures %lld", &threads, &reads,
                          &mismatches, &failures),
              4)
        << output;
    EXPECT_EQ(threads, 8);
    EXPECT_GT(reads, 100);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(failures, 0);
}

} // namespace

#endif
