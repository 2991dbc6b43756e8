// The rasters of the resampling and scaling tests, made from the same splitmix64 stream as
// tests/data/resample/model.py, and the helpers that read pipelines out and digest them.
#ifndef VELL_TESTS_VELL_RESAMPLEFIXTURES_H
#define VELL_TESTS_VELL_RESAMPLEFIXTURES_H

#include "Vell/BitonalModel.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowProviderInterface.h"

#include "RowFakes.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace VellTest {

using Bytes = std::vector<unsigned char>;

// The model's digest: the sum of (byte i + 1) * P^(i + 1) modulo 2^64.
inline std::uint64_t digest(Bytes const& bytes)
{
    std::uint64_t h = 0;
    std::uint64_t power = 1;
    for (unsigned char b : bytes) {
        power *= 0x100000001B3ull;
        h += (static_cast<std::uint64_t>(b) + 1) * power;
    }
    return h;
}

// A raster held as the library's rows (padded to 8 bytes), with its model.
struct Raster {
    std::shared_ptr<Vell::DataModel> model;
    int width = 0;
    int height = 0;
    std::vector<Bytes> rows;

    FakeRows* provider() const
    {
        auto* rowsOut = new FakeRows(*model, Vell::Size(width, height));
        rowsOut->setRows(rows);
        return rowsOut;
    }
};

inline Raster blankRaster(Vell::DataModel const& model, int width, int height)
{
    Raster r;
    r.model.reset(model.clone());
    r.width = width;
    r.height = height;
    r.rows.assign(static_cast<std::size_t>(height),
                  Bytes(static_cast<std::size_t>(Vell::DataModel::bytesPerRow(width, model.bitsPerPixel())), 0));
    return r;
}

template <class T>
void put(Raster& r, int x, int y, T value)
{
    std::memcpy(r.rows[static_cast<std::size_t>(y)].data() + sizeof(T) * static_cast<std::size_t>(x), &value,
                sizeof(T));
}

inline void putBit(Raster& r, int x, int y, bool on)
{
    unsigned char& b = r.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x >> 3)];
    unsigned char const mask = static_cast<unsigned char>(0x80 >> (x & 7));
    b = static_cast<unsigned char>(on ? (b | mask) : (b & ~mask));
}

// Bits after the last pixel of each row set, so that a reader looking past the width shows.
inline void setPaddingBits(Raster& r)
{
    for (int y = 0; y < r.height; ++y)
        for (int x = r.width; x < (r.width + 7) / 8 * 8; ++x)
            putBit(r, x, y, true);
}

constexpr float kNoData = -9999.0f;

inline Raster grayRaster(int w, int h, std::uint64_t seed)
{
    Raster r = blankRaster(Vell::RgbGrayModel(), w, h);
    SplitMix64 g(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            put<std::uint8_t>(r, x, y, static_cast<std::uint8_t>(g.next() >> 56));
    return r;
}

// Alpha 0 in 16 x 16 blocks of a diagonal pattern and on about 1 pixel in 10.
inline Raster rgbaRaster(int w, int h, std::uint64_t seed)
{
    Raster r = blankRaster(Vell::RgbModel(), w, h);
    SplitMix64 g(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint64_t const z = g.next();
            unsigned char p[4] = {static_cast<unsigned char>(z >> 32), static_cast<unsigned char>(z >> 40),
                                  static_cast<unsigned char>(z >> 48), static_cast<unsigned char>(z >> 56)};
            if ((x / 16 + y / 16) % 3 == 0 || (z & 15) < 2)
                p[3] = 0;
            std::memcpy(r.rows[static_cast<std::size_t>(y)].data() + 4 * static_cast<std::size_t>(x), p, 4);
        }
    return r;
}

// 12 bits used.
inline Raster data16Raster(int w, int h, std::uint64_t seed)
{
    Raster r = blankRaster(Vell::DataModel(Vell::DataModelAttributes::kDataTypeUnsigned,
                                           Vell::DataModelAttributes::kBits16, 12),
                           w, h);
    SplitMix64 g(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            put<std::uint16_t>(r, x, y, static_cast<std::uint16_t>(g.next() >> 52));
    return r;
}

// Values in [-128, 128) in steps of 1/65536; with holes, kNoData in blocks and on 1 pixel in 8.
inline Raster floatRaster(int w, int h, std::uint64_t seed, bool holes)
{
    Raster r = blankRaster(Vell::DataModel(Vell::DataModelAttributes::kDataTypeFloat,
                                           Vell::DataModelAttributes::kBits32, 32),
                           w, h);
    SplitMix64 g(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint64_t const z = g.next();
            float v = static_cast<float>((static_cast<long long>(z >> 40) - (1LL << 23)) / 65536.0);
            if (holes && ((x / 12 + y / 20) % 4 == 0 || (z & 7) == 0))
                v = kNoData;
            put<float>(r, x, y, v);
        }
    return r;
}

// Blank 40 x 30 blocks between sparse random bits.
inline Raster bitonalRaster(int w, int h, std::uint64_t seed)
{
    Raster r = blankRaster(Vell::BitonalModel(), w, h);
    SplitMix64 g(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint64_t const z = g.next();
            putBit(r, x, y, (x / 40 + y / 30) % 4 != 0 && (z >> 56) < 40);
        }
    setPaddingBits(r);
    return r;
}

// Pixels of 1 to 64 bits from the top bits of each draw (1-bit rows with padding bits set).
inline Raster scaleRaster(int bits, int w, int h, std::uint64_t seed)
{
    using DMA = Vell::DataModelAttributes;
    SplitMix64 g(seed);
    if (bits == 1) {
        Raster r = blankRaster(Vell::BitonalModel(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                putBit(r, x, y, (g.next() >> 63) != 0);
        setPaddingBits(r);
        return r;
    }
    DMA::BitsPerPixel const code =
        bits == 8 ? DMA::kBits8 : bits == 16 ? DMA::kBits16 : bits == 32 ? DMA::kBits32 : DMA::kBits64;
    Raster r = blankRaster(Vell::DataModel(DMA::kDataTypeUnsigned, code, bits), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint64_t const v = g.next() >> (64 - bits);
            std::memcpy(r.rows[static_cast<std::size_t>(y)].data() + static_cast<std::size_t>(x) * (bits / 8), &v,
                        static_cast<std::size_t>(bits / 8));
        }
    return r;
}

// The pixels of every remaining row of `provider`, rows without padding (bits past the width of
// 1-bit rows cleared). Checks rowsRemaining on the way.
inline Bytes pixelsOf(Vell::RowProviderInterface& provider)
{
    Vell::Size const size = provider.size();
    int const bits = Vell::DataModel::bitsPerPixel(provider.dataModel()->bitsPerPixel());
    std::size_t const rowBytes = (static_cast<std::size_t>(size.width) * static_cast<std::size_t>(bits) + 7) / 8;
    Vell::DataBuffer row(provider.bytesPerRow());
    Bytes out;
    int const rows = provider.rowsRemaining();
    EXPECT_EQ(rows, size.height);
    for (int y = 0; y < rows; ++y) {
        provider.getNextRow(row);
        std::size_t const at = out.size();
        out.insert(out.end(), row.dataPtr(), row.dataPtr() + rowBytes);
        if (bits == 1 && size.width % 8 != 0)
            out[at + rowBytes - 1] &= static_cast<unsigned char>(0xff << (8 - size.width % 8));
        EXPECT_EQ(provider.rowsRemaining(), rows - y - 1);
    }
    return out;
}

// expected.txt of the model: case text -> digest.
inline std::map<std::string, std::uint64_t> const& expectedDigests()
{
    static std::map<std::string, std::uint64_t> const table = [] {
        std::map<std::string, std::uint64_t> read;
        std::ifstream in(dataFile("resample/expected.txt"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::size_t const cut = line.rfind(' ');
            read[line.substr(0, cut)] = std::stoull(line.substr(cut + 1), nullptr, 16);
        }
        return read;
    }();
    return table;
}

// The model's digest of a case; fails the test when the table lacks it.
inline std::uint64_t expectedDigest(std::string const& name)
{
    auto const& table = expectedDigests();
    auto const found = table.find(name);
    EXPECT_NE(found, table.end()) << "no expected digest for " << name;
    return found == table.end() ? 0 : found->second;
}

} // namespace VellTest

#endif
