// Helpers of the MrSID support tests: the oracle file made by tests/data/mrsid/make_oracles.py,
// the generator that draws its inputs, a check for the status an LTUtilException carries, and
// initialised synthetic readers.
#ifndef VELL_TESTS_MRSID_MRSIDTESTSUPPORT_H
#define VELL_TESTS_MRSID_MRSIDTESTSUPPORT_H

#include "SplitMix64.h"
#include "SyntheticImageReader.h"
#include "TestSupport.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace MrSidTest {

// GDAL's data directory in "GDAL_DATA", as the host must set it for coordinate systems, unless
// the environment names one already.
inline void useGDALData()
{
    if (std::getenv("GDAL_DATA") != nullptr)
        return;
    char const* file = CPLFindFile("gdal", "header.dxf");
    ASSERT_NE(file, nullptr) << "GDAL's data directory not found";
    std::string const path = file;
    setenv("GDAL_DATA", path.substr(0, path.rfind('/')).c_str(), 1);
}

// splitmix64, as the oracle script draws its inputs.
using SplitMix64 = VellTest::SplitMix64;

// 64-bit FNV-1a over bytes.
class Fnv1a64 {
public:
    void add(void const* data, std::size_t size)
    {
        auto const* bytes = static_cast<unsigned char const*>(data);
        for (std::size_t i = 0; i < size; ++i)
            mHash = (mHash ^ bytes[i]) * 0x100000001B3ull;
    }
    std::uint64_t value() const { return mHash; }

private:
    std::uint64_t mHash = 0xCBF29CE484222325ull;
};

// One section of the oracle file: the seed of its draws, how many cases in blocks of how many,
// the cases written out in full by index, and the digest of each block by number.
struct OracleSection {
    std::uint64_t seed = 0;
    int count = 0;
    int block = 1;
    std::map<int, std::vector<std::string>> samples;
    std::map<int, std::uint64_t> digests;
};

// The section whose counts, samples and digests are on lines starting with the given words.
inline OracleSection readOracleSection(std::string const& countKey, std::string const& sampleKey,
                                       std::string const& digestKey)
{
    std::ifstream in(VellTest::dataFile("mrsid/oracles.txt"));
    EXPECT_TRUE(in.good()) << "tests/data/mrsid/oracles.txt missing";
    OracleSection section;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, word;
        words >> key;
        std::vector<std::string> rest;
        while (words >> word)
            rest.push_back(word);
        if (key == "seed" && !rest.empty())
            section.seed = std::stoull(rest[0]);
        else if (key == countKey && rest.size() == 2) {
            section.count = std::stoi(rest[0]);
            section.block = std::stoi(rest[1]);
        } else if (key == sampleKey && !rest.empty())
            section.samples[std::stoi(rest[0])] = rest;
        else if (key == digestKey && rest.size() == 2)
            section.digests[std::stoi(rest[0])] = std::stoull(rest[1], nullptr, 16);
    }
    return section;
}

// A synthetic reader of the description, initialised.
inline std::unique_ptr<VellTest::SyntheticImageReader> syntheticReader(VellTest::SyntheticImageDesc desc)
{
    auto reader = std::make_unique<VellTest::SyntheticImageReader>(std::move(desc));
    EXPECT_EQ(reader->initialize(), 0u);
    return reader;
}

// A description of a gray 8-bit image of the size.
inline VellTest::SyntheticImageDesc grayImage(unsigned int width, unsigned int height)
{
    VellTest::SyntheticImageDesc desc;
    desc.width = width;
    desc.height = height;
    return desc;
}

// The scene read through the stage into a gray 8-bit buffer that first holds `marker`.
inline std::vector<unsigned char> readGray8(DororoDire::LTIImageStage& stage, DororoDire::LTIScene const& scene, unsigned char marker,
                                     DororoDire::LT_STATUS expectedStatus = 0)
{
    unsigned int const cols = static_cast<unsigned int>(scene.getNumCols());
    unsigned int const rows = static_cast<unsigned int>(scene.getNumRows());
    DororoDire::LTISceneBuffer buffer(stage.getPixelProps(), cols, rows, nullptr);
    std::memset(buffer.getTotalBandData(0), marker, static_cast<std::size_t>(cols) * rows);
    EXPECT_EQ(stage.read(scene, buffer), expectedStatus);
    auto const* p = static_cast<unsigned char const*>(buffer.getTotalBandData(0));
    return std::vector<unsigned char>(p, p + static_cast<std::size_t>(cols) * rows);
}

// The status of the LTUtilException that `f` throws; -1 when it throws none.
template <class F>
long long thrownStatus(F&& f)
{
    try {
        f();
    } catch (DororoDire::LTUtilException const& e) {
        return e.getStatus();
    }
    return -1;
}

} // namespace MrSidTest

#endif
