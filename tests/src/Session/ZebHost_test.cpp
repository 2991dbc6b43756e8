// The example host: a GeoTIFF opened through a run-time loaded copy of the library, its rows,
// random pixels and georeference compared with what GDAL reads of the same file.
#include "FrontRun.h"
#include "TestSupport.h"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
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

using VellTest::readAll;

// A copy of the library with its platform and a configuration (FIFO 2, time-out 1 s, and the
// settings given) in <dir>/lib.
std::string libraryCopy(const VellTest::TempDir& dir, const std::string& settings = "")
{
    std::string lib = std::filesystem::canonical(dir.path()).string() + "/lib";
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(VELL_LIBRARY_FILE, lib + "/libZebVELLSession.so");
    std::filesystem::copy_file(VELL_PLATFORM_FILE, lib + "/" + std::filesystem::path(VELL_PLATFORM_FILE).filename().string());
    std::ofstream(lib + "/ZebVELLConfiguration.xml")
        << "<VellSessionConfiguration><ImageCacheStrategy>FIFO</ImageCacheStrategy><ImageCacheSize>2</ImageCacheSize>"
           "<ImageCacheTimeout>1</ImageCacheTimeout><SwapFileDirectories>"
        << dir.path() << "/</SwapFileDirectories>" << settings << "</VellSessionConfiguration>";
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

// A tiled, LZW-compressed RGB TIFF of the seed's pixels.
void writeTiff(const std::string& path, int width, int height, int seed)
{
    GDALAllRegister();
    const char* options[] = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=LZW", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, 3, GDT_Byte,
                                 const_cast<char**>(options));
    ASSERT_NE(ds, nullptr);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7 + seed * 31 + i / 977);
    EXPECT_EQ(GDALDatasetRasterIO(ds, GF_Write, 0, 0, width, height, rgb.data(), width, height, GDT_Byte, 3, nullptr, 3,
                                  width * 3, 1),
              CE_None);
    GDALClose(ds);
}

struct HostCounts {
    int threads = 0;
    long long reads = 0, mismatches = -1, failures = -1, refused = -1;
};

HostCounts parseCounts(const std::string& output)
{
    HostCounts c;
    EXPECT_EQ(std::sscanf(output.c_str(), "threads %d reads %lld mismatches %lld failures %lld refused %lld", &c.threads,
                          &c.reads, &c.mismatches, &c.failures, &c.refused),
              5)
        << output;
    return c;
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
    for (int f = 0; f < 4; ++f) {
        std::string path = dir.file("f" + std::to_string(f) + ".tif");
        writeTiff(path, sizes[f][0], sizes[f][1], f);
        words += " '" + path + "'";
    }
    HostCounts counts = parseCounts(runHost(lib, words));
    EXPECT_EQ(counts.threads, 8);
    EXPECT_GT(counts.reads, 100);
    EXPECT_EQ(counts.mismatches, 0);
    EXPECT_EQ(counts.failures, 0);
    EXPECT_EQ(counts.refused, 0);
}

// Files renamed over by other versions while the threads read them through the pool, their tiles
// paged straight from the files: each image the pool gives reads as the version it opened, and the
// host tells an image that is none of its versions.
TEST(ZebHost, ImagesOfFilesRenamedOverReadAsOneVersionEach)
{
    VellTest::TempDir dir;
    std::string lib = libraryCopy(dir, "<DisableDirectLoad>false</DisableDirectLoad>");
    const std::string shared = dir.file("shared.tif");
    const std::string other = dir.file("other.tif");
    for (int v = 0; v < 2; ++v) {
        writeTiff(dir.file("shared" + std::to_string(v) + ".tif"), 300, 200, v);
        writeTiff(dir.file("other" + std::to_string(v) + ".tif"), 257, 129, 2 + v);
    }
    std::filesystem::copy_file(dir.file("shared0.tif"), shared);
    std::filesystem::copy_file(dir.file("other0.tif"), other);
    const std::string words = "--threads 4 2 '" + shared + "=" + dir.file("shared0.tif") + "," +
                              dir.file("shared1.tif") + "' '" + other + "=" + dir.file("other0.tif") + "," +
                              dir.file("other1.tif") + "'";

    std::atomic<bool> stop(false);
    std::thread renamer([&] {
        for (int v = 1; !stop.load(); v = 1 - v) {
            for (const char* name : {"shared", "other"}) {
                std::filesystem::copy_file(dir.file(name + std::to_string(v) + ".tif"), dir.file("next.tif"),
                                           std::filesystem::copy_options::overwrite_existing);
                std::filesystem::rename(dir.file("next.tif"), dir.file(std::string(name) + ".tif"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string output = runHost(lib, words);
    stop.store(true);
    renamer.join();
    HostCounts counts = parseCounts(output);
    EXPECT_GT(counts.reads, 20);
    EXPECT_EQ(counts.mismatches, 0);
    EXPECT_EQ(counts.failures, 0);

    // Versions of its size that the file never was.
    const std::string never = dir.file("never.tif");
    writeTiff(never, 300, 200, 7);
    auto [status, wrong] = VellTest::commandOutput("env -u LD_LIBRARY_PATH '" + std::string(ZEB_HOST) + "' '" + lib +
                                                   "' '" + ZEB_PROVIDER + "' --threads 1 0 '" + shared + "=" + never +
                                                   "," + never + "' 2>&1");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << wrong;
    EXPECT_NE(wrong.find("none of its versions"), std::string::npos) << wrong;
}

} // namespace

#endif
