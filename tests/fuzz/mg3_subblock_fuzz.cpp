// libFuzzer target for MG3 subblock bit-plane decoding and the colour transforms.
//
// Run:           scripts/fuzz.sh -t 600 mg3_subblock
//
// Input: a 3-byte header, then per band a 4-byte mask of present plane slots and a 4-byte mask of
// raw ones (bit p = slot p, little-endian), then for each present slot in order one length byte
// and that many bytes (fewer at the end of the input).
//   byte 0: the subblock width, 1 + value mod 64
//   byte 1: the height, 1 + value mod 64
//   byte 2: bits 0-1 the bands, 1 + value mod 3; bits 2-7 the subband, value mod 13
// Every plane is copied into a buffer of its exact size, so a read past it is caught. With three
// bands the decoded coefficients also go through the YIQ transform and back, which must be exact.

#include "mrsid/MG3ColorTransformSupport.h"
#include "mrsid/MG3SubblockDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace DororoDire;
    if (size < 3)
        return 0;
    int const width = 1 + data[0] % 64;
    int const height = 1 + data[1] % 64;
    int const bands = 1 + (data[2] & 3) % 3;
    int const subband = (data[2] >> 2) % 13;
    std::size_t at = 3;
    auto word = [&]() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(at < size ? data[at++] : 0) << (8 * i);
        return v;
    };
    std::vector<std::uint32_t> present;
    std::vector<std::uint32_t> raw;
    for (int b = 0; b < bands; ++b) {
        present.push_back(word());
        raw.push_back(word());
    }
    std::vector<MG3PlaneData> planes(static_cast<std::size_t>(bands) * 32);
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
    for (int b = 0; b < bands; ++b)
        for (int p = 0; p < 32; ++p) {
            if (((present[static_cast<std::size_t>(b)] >> p) & 1) == 0)
                continue;
            std::size_t length = at < size ? data[at++] : 0;
            if (length > size - at)
                length = size - at;
            MG3PlaneData& plane = planes[static_cast<std::size_t>(b) * 32 + static_cast<std::size_t>(p)];
            plane.flags = MG3PlaneData::kDataPresent;
            if (((raw[static_cast<std::size_t>(b)] >> p) & 1) != 0)
                plane.flags |= MG3PlaneData::kRaw;
            if (length > 0) {
                buffers.emplace_back(new std::uint8_t[length]);
                std::copy(data + at, data + at + length, buffers.back().get());
                plane.data = buffers.back().get();
                plane.size = static_cast<unsigned int>(length);
                at += length;
            }
        }

    SubblockImageInfo::Geometry g{};
    g.width = static_cast<unsigned int>(width);
    g.height = static_cast<unsigned int>(height);
    g.support = LTIGeomRect<int, true>(0, 0, width - 1, height - 1);
    g.subblockSize = 64;
    g.subblockWidth = static_cast<unsigned short>(width);
    g.subblockHeight = static_cast<unsigned short>(height);
    g.bands = static_cast<unsigned short>(bands);
    SubblockImageInfo const info(g, static_cast<unsigned char>(subband), 0);
    std::vector<std::vector<int>> out(static_cast<std::size_t>(bands),
                                      std::vector<int>(static_cast<std::size_t>(width) * height));
    std::vector<int*> rows;
    for (auto& o : out)
        rows.push_back(o.data());
    SubblockDecode decoder(info);
    decoder.decode(planes.data(), rows.data());

    if (bands == 3) {
        std::vector<std::vector<int>> const decoded = out;
        int const n = width * height;
        MG3ColorTransformSupport::doTransform(MG3_COLORTRANSFORM_YIQ, rows.data(), 3, 1, n);
        MG3ColorTransformSupport::doTransform(MG3_COLORTRANSFORM_YIQ_INVERSE, rows.data(), 3, 1, n);
        if (out != decoded)
            std::abort();
    }
    return 0;
}
