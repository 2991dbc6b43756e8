// Helpers of the MG3 plane index tests: image descriptions for a planeset layout, random planes
// for the test writer, plane arrays and their comparison with what the writer stored.
#ifndef VELL_TESTS_MRSID_MG3PLANEFIXTURES_H
#define VELL_TESTS_MRSID_MG3PLANEFIXTURES_H

#include "MG3PlanesetWriter.h"
#include "SplitMix64.h"

#include "mrsid/MG3PlaneData.h"
#include "mrsid/mg3_imageInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace MrSidTest {

using DororoDire::LT_STS_Success;
using DororoDire::MG3ImageInfo;
using DororoDire::MG3PlaneData;

// An image of one sample type whose planeset options are the layout's.
inline std::unique_ptr<MG3ImageInfo> makeInfo(unsigned int width, unsigned int height, unsigned char levels,
                                              unsigned short size, unsigned short bands, unsigned char planes,
                                              PlanesetLayout const& layout)
{
    using namespace DororoDire;
    auto info = std::make_unique<MG3ImageInfo>(
        1, width, height, levels, bands, planes, size, static_cast<MG3DataType>(5), 0, 255,
        static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY,
        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
        MG3_BOUNDARY_CONDITION_DEFAULT, false, static_cast<unsigned char>(layout.keyIdWidth), layout.optimizable,
        layout.order, layout.style);
    EXPECT_EQ(info->checkGeometry(), LT_STS_Success);
    return info;
}

// Random planes: whole subblocks absent, bands absent, runs with gaps, planes of 0 bytes.
inline void fillPlanes(PlanesetWriter& writer, MG3ImageInfo const& info, VellTest::SplitMix64& rng,
                       unsigned keyIdWidth)
{
    unsigned const planes = info.getNumPlanes();
    for (unsigned u = 0; u < info.getNumSubbands(); ++u) {
        for (unsigned b = 0; b < info.getNumSubblocks(u); ++b) {
            if (rng.next() % 5 == 0)
                continue;
            for (unsigned band = 0; band < info.getNumBands(); ++band) {
                if (rng.next() % 5 == 0)
                    continue;
                unsigned const first = rng.next() % 3 == 0 ? 0 : static_cast<unsigned>(rng.next() % planes);
                unsigned const last = first + static_cast<unsigned>(rng.next() % (planes - first));
                for (unsigned p = first; p <= last; ++p) {
                    if (p != first && rng.next() % 8 == 0)
                        continue;
                    StoredPlane plane;
                    plane.raw = rng.next() % 4 == 0;
                    plane.bytes.resize(static_cast<std::size_t>(rng.next() % 7 == 0 ? 0 : rng.next() % 40));
                    for (auto& byte : plane.bytes)
                        byte = static_cast<std::uint8_t>(rng.next());
                    plane.keyId = keyIdWidth == 0 ? 0
                                                  : static_cast<std::uint32_t>(rng.next()) &
                                                        (keyIdWidth == 4 ? 0xFFFFFFFFu : (1u << (8 * keyIdWidth)) - 1);
                    plane.optimizationValue = static_cast<std::uint16_t>(rng.next());
                    writer.setPlane(u, b, band, p, plane);
                }
            }
        }
    }
}

// Planes of a subblock as an array of bands x 32 records, freed with it.
struct PlaneArray {
    explicit PlaneArray(unsigned bands) : planes(static_cast<std::size_t>(bands) * 32) {}
    ~PlaneArray() { DororoDire::clearPlanes(planes.data(), planes.size()); }
    std::vector<MG3PlaneData> planes;
};

// Every plane of the subblock as the writer stored it, with the flags a reader sets.
inline ::testing::AssertionResult samePlanes(PlanesetWriter const& writer, MG3ImageInfo const& info, unsigned u,
                                             unsigned b, PlaneArray const& got)
{
    for (unsigned band = 0; band < info.getNumBands(); ++band) {
        for (unsigned p = 0; p < 32; ++p) {
            MG3PlaneData const& plane = got.planes[band * 32 + p];
            StoredPlane const* stored = p < info.getNumPlanes() ? writer.getPlane(u, b, band, p) : nullptr;
            bool const has = (plane.flags & MG3PlaneData::kDataPresent) != 0;
            std::string const where = " at subband " + std::to_string(u) + " subblock " + std::to_string(b) + " band " +
                                      std::to_string(band) + " plane " + std::to_string(p);
            if (has != (stored != nullptr))
                return ::testing::AssertionFailure() << (has ? "unexpected plane" : "missing plane") << where;
            if (stored == nullptr)
                continue;
            std::vector<std::uint8_t> const bytes(plane.data, plane.data + (plane.data != nullptr ? plane.size : 0));
            if (bytes != stored->bytes || ((plane.flags & MG3PlaneData::kRaw) != 0) != stored->raw ||
                plane.keyId != stored->keyId ||
                plane.optimizationValue != (info.isOptimizable() ? stored->optimizationValue : 0))
                return ::testing::AssertionFailure() << "different plane" << where;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace MrSidTest

#endif
