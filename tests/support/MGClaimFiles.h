// MrSID files that claim a vast image in a few bytes, as both generations allow, flat images the
// encoders would take minutes to code, and a small picture of either generation: the codec's
// tests, its fuzz seeds and its benchmark make them here.
#ifndef VELL_TESTS_SUPPORT_MGCLAIMFILES_H
#define VELL_TESTS_SUPPORT_MGCLAIMFILES_H

#include "MG2TestEncoder.h"
#include "MG3TestEncoder.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace MrSidClaims {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A generation-2 file whose subbands are all absent (offset 0): an image of zeros of any size,
// as tests/data/mrsid/make_claim_fixtures.py writes it (77 bytes for 4 levels).
inline Bytes mg2WithoutSubbands(std::uint32_t width, std::uint32_t height, std::uint32_t bands,
                                std::uint32_t levels = 4)
{
    Bytes bytes = {'m', 's', 'i', 'd', 1, 0, 1};
    for (std::uint32_t value : {bands, levels, width, height})
        put32(bytes, value);
    bytes.resize(bytes.size() + 4 * (3 * levels + 1), 0);
    bytes.insert(bytes.end(), {0xFF, 0xD3});
    return bytes;
}

// A generation-3 file whose bit planes are all absent, one length code for them all (gray for one
// band, RGB for three), as tests/data/mrsid/make_claim_fixtures.py writes it: pipe order, data
// first, 8-bit samples.
inline Bytes mg3WithoutPlanes(std::uint32_t width, std::uint32_t height, std::uint16_t bands, std::uint8_t levels = 2,
                              std::uint16_t subblock = 1024, std::uint8_t planes = 32)
{
    auto packet = [](std::uint8_t kind, Bytes const& body, bool versions) {
        Bytes out = {static_cast<std::uint8_t>(kind | (versions ? 0x40 : 0)), 0x03};
        if (versions)
            out.insert(out.end(), {0, 1});
        put32(out, 0);
        put32(out, static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    std::uint8_t const space = bands == 1 ? 1 : 10;
    Bytes header = {0, 0, 0, 0, 0, 0, 0, 2};
    put32(header, width);
    put32(header, height);
    header.push_back(levels);
    header.insert(header.end(), {static_cast<std::uint8_t>(bands >> 8), static_cast<std::uint8_t>(bands), planes,
                                 static_cast<std::uint8_t>(subblock >> 8), static_cast<std::uint8_t>(subblock), 8});
    put32(header, 0);
    put32(header, 255);
    header.insert(header.end(), {space, space, 1});
    put32(header, 0);
    header.insert(header.end(), {0, 1});
    // Subblocks of every subband, finest levels first as the lifting halves the image.
    unsigned long long subblocks = 0;
    unsigned long long w = width, h = height;
    auto count = [&](unsigned long long sw, unsigned long long sh) {
        subblocks += ((sw + subblock - 1) / subblock) * ((sh + subblock - 1) / subblock);
    };
    for (unsigned k = 0; k < levels; ++k) {
        unsigned long long const wUp = (w + 1) / 2, hUp = (h + 1) / 2;
        count(wUp, hUp);
        count(w / 2, hUp);
        count(wUp, h / 2);
        count(w / 2, h / 2);
        w = wUp;
        h = hUp;
    }
    count(w, h);
    // The long form of an absent run: bit 7 clear, bit 5 "more", the low 5 bits, then 7 a byte.
    unsigned long long run = planes * bands * subblocks;
    Bytes codes = {static_cast<std::uint8_t>((run & 31) | (run >> 5 ? 32 : 0))};
    for (run >>= 5; run != 0; run >>= 7)
        codes.push_back(static_cast<std::uint8_t>((run & 127) | (run >> 7 ? 128 : 0)));
    // No plane data: the codes start right after their 8-byte offset, 18 bytes into the body.
    Bytes planeset = {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 18};
    planeset.insert(planeset.end(), codes.begin(), codes.end());
    Bytes bytes = {'m', 's', 'i', 'd', 3, 0, 26, 't'};
    for (Bytes const& p : {packet(1, header, false), packet(4, planeset, true)})
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

// A flat MG3 image of the size, one value a band, lossless. The integer lifting keeps a flat
// signal flat and puts nothing in its high bands, so the coarsest subband (index 0) holds the
// pixel's values and nothing else is coded: the encoder codes a small image whose subband 0 has
// the large one's size, and its planes become the large image's. With a value of 0 nothing at all
// is coded; with 1, one plane of the coarsest subband.
inline MrSidTest::EncodedImage mg3Flat(unsigned width, unsigned height, std::vector<std::int32_t> const& pixel,
                                       unsigned colorTransform = 1, unsigned subblockSize = 512)
{
    auto coarsest = [](unsigned side, unsigned levels) { return ((side - 1) >> levels) + 1; };
    unsigned levels = 0;
    while (coarsest(width, levels) > 16 || coarsest(height, levels) > 16)
        ++levels;
    unsigned const smallLevels = levels < 3 ? levels : 3;
    MrSidTest::SourceImage source;
    source.width = coarsest(width, levels) << smallLevels;
    source.height = coarsest(height, levels) << smallLevels;
    for (std::int32_t const value : pixel)
        source.bands.emplace_back(std::size_t(source.width) * source.height, value);
    MrSidTest::EncoderOptions options;
    options.levels = smallLevels;
    options.subblockSize = subblockSize;
    options.colorTransform = colorTransform;
    MrSidTest::EncodedImage image = MrSidTest::encodeImage(source, options);
    for (std::size_t u = 1; u < image.planeset.size(); ++u)
        for (MrSidTest::CodedSubblock const& subblock : image.planeset[u].subblocks)
            for (MrSidTest::CodedPlane const& plane : subblock.planes)
                if (plane.present)
                    throw std::logic_error("a flat image with detail");
    image.width = width;
    image.height = height;
    image.levels = levels;
    image.options.levels = levels;
    image.planeset.resize(1);
    image.subbands.clear();
    image.coded.clear();
    return image;
}

// A flat generation-2 image presented at 2^magnify times the stored size through a virtual
// support with a negative scale offset, without dither; gray or RGB.
inline MG2Enc::Encoded mg2Magnified(int storedWidth, int storedHeight, std::vector<std::uint16_t> const& pixel,
                                    int magnify)
{
    MG2Enc::SourceImage source;
    source.width = storedWidth;
    source.height = storedHeight;
    source.bands = static_cast<int>(pixel.size());
    for (std::uint16_t const value : pixel)
        source.planes.emplace_back(std::size_t(storedWidth) * storedHeight, value);
    MG2Enc::Options options;
    options.dithered = false;
    options.keepPlanes = false;
    options.virtualSupport = true;
    options.support = MG2Enc::Rect(0, 0, (storedWidth << magnify) - 1, (storedHeight << magnify) - 1);
    options.virtualScale = -magnify;
    return MG2Enc::encode(source, options);
}

// Black as the generation-2 encoder writes it by default (mksid2 on a black image): every block's
// header, no block with band data.
inline Bytes mg2Black(int width, int height, int bands, MG2Enc::Options const& options = MG2Enc::Options())
{
    MG2Enc::SourceImage black;
    black.width = width;
    black.height = height;
    black.bands = bands;
    MG2Enc::Encoded const encoded = MG2Enc::encode(black, options);
    return Bytes(encoded.bytes.begin(), encoded.bytes.end());
}

// The picture-like image of the seed as an MG2 or an MG3 file, 320 x 240 RGB: large enough that
// the MG3 reader's later strips, read at another image's plane offsets, still decode.
inline void writePicture(std::string const& path, int generation, std::uint64_t seed)
{
    MG2Enc::SourceImage const picture = MG2Enc::syntheticImage(320, 240, 3, false, seed);
    if (generation == 2) {
        std::vector<unsigned char> const bytes = MG2Enc::encode(picture, MG2Enc::Options()).bytes;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    MrSidTest::SourceImage source;
    source.width = 320;
    source.height = 240;
    for (auto const& plane : picture.planes)
        source.bands.emplace_back(plane.begin(), plane.end());
    MrSidTest::EncoderOptions options;
    options.colorTransform = 10;
    options.levels = 4;
    MrSidTest::writeSidFile(MrSidTest::encodeImage(source, options), path);
}

} // namespace MrSidClaims

#endif
