// Helpers of the MG2 decoder's tests: canonical codes and a record coder written from the code
// rules, files of random quantiser indices laid out through the library's writers, and a model
// of the whole decode (dequantiser, inverse 9/7 transform over whole signals, colour) in long
// double that shares no code with the decoder's tree.
#ifndef VELL_TESTS_MRSID_MG2TESTSUPPORT_H
#define VELL_TESTS_MRSID_MG2TESTSUPPORT_H

#include "SplitMix64.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/mg2_fileLayout.h"
#include "mrsid/mg2_quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace MG2Test {

using DororoDire::LTIGeomDim;
using DororoDire::LTIGeomRect;
using Rect = LTIGeomRect<int, true>;

// The code of each symbol (length 0: none), by the canonical rule: codes of one length count up
// from the last code of the shorter length plus one, shifted left.
struct Codes {
    unsigned int code[256] = {};
    int length[256] = {};
};

inline Codes canonicalCodes(unsigned char const* bits, unsigned char const* huffval)
{
    Codes codes;
    unsigned int code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int j = 0; j < bits[length - 1]; ++j, ++k) {
            codes.code[huffval[k]] = code++;
            codes.length[huffval[k]] = length;
        }
        code <<= 1;
    }
    return codes;
}

struct Table {
    unsigned char bits[16] = {};
    std::vector<unsigned char> huffval;
};

// Every symbol has a code: one of 7 bits, 253 of 8 and two of 9 (a complete code of 256
// leaves, which needs exactly 255 inner nodes). The run of nothing and rare symbols go last.
inline Table fullTable()
{
    Table t;
    t.bits[6] = 1;
    t.bits[7] = 253;
    t.bits[8] = 2;
    t.huffval.push_back(180);
    for (int s = 1; s < 256; ++s)
        if (s != 180 && s != 106)
            t.huffval.push_back(static_cast<unsigned char>(s));
    t.huffval.push_back(106);
    t.huffval.push_back(0);
    return t;
}

// Bits from the most significant; an FF byte is followed by a stuffing 00; the last byte is
// filled with ones.
class BitWriter {
public:
    void put(unsigned int value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            mAcc = (mAcc << 1) | ((value >> i) & 1u);
            if (++mBits == 8)
                flushByte();
        }
    }
    std::vector<unsigned char> finish()
    {
        while (mBits != 0)
            put(1, 1);
        return mBytes;
    }

private:
    void flushByte()
    {
        mBytes.push_back(static_cast<unsigned char>(mAcc));
        if (mAcc == 0xFF)
            mBytes.push_back(0x00);
        mAcc = 0;
        mBits = 0;
    }

    std::vector<unsigned char> mBytes;
    unsigned int mAcc = 0;
    int mBits = 0;
};

// FF A3 and the samples coded with zero runs, literals and the explicit forms.
inline std::vector<unsigned char> encodeRecord(std::vector<int> const& samples, Table const& table)
{
    Codes const codes = canonicalCodes(table.bits, table.huffval.data());
    BitWriter w;
    auto symbol = [&](int s) {
        if (codes.length[s] == 0)
            throw std::logic_error("symbol without a code");
        w.put(codes.code[s], codes.length[s]);
    };
    std::size_t i = 0;
    while (i < samples.size()) {
        if (samples[i] == 0) {
            std::size_t run = 0;
            while (i + run < samples.size() && samples[i + run] == 0 && run < 65535)
                ++run;
            if (run <= 100)
                symbol(static_cast<int>(run));
            else if (run <= 255) {
                symbol(105);
                w.put(static_cast<unsigned int>(run), 8);
            } else {
                symbol(106);
                w.put(static_cast<unsigned int>(run), 16);
            }
            i += run;
            continue;
        }
        int const v = samples[i++];
        int const a = v < 0 ? -v : v;
        if (v >= -73 && v <= 75)
            symbol(v + 180);
        else if (a <= 255) {
            symbol(v > 0 ? 101 : 102);
            w.put(static_cast<unsigned int>(a), 8);
        } else {
            symbol(v > 0 ? 103 : 104);
            w.put(static_cast<unsigned int>(a), 16);
        }
    }
    std::vector<unsigned char> record = {0xFF, 0xA3};
    std::vector<unsigned char> const data = w.finish();
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// A closed memory stream holding the bytes.
inline std::unique_ptr<DororoDire::LTIODynamicMemStream> memoryStream(std::vector<unsigned char> const& bytes)
{
    auto stream = std::make_unique<DororoDire::LTIODynamicMemStream>();
    stream->initialize(4096, 2.0f);
    stream->open();
    if (!bytes.empty())
        stream->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    stream->close();
    return stream;
}

inline std::vector<unsigned char> streamBytes(DororoDire::LTIOStreamInf& stream)
{
    bool const wasOpen = stream.isOpen();
    if (!wasOpen)
        stream.open();
    stream.seek(0, DororoDire::LTIO_SEEK_DIR_BEG);
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    unsigned int n;
    while ((n = stream.read(chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    if (!wasOpen)
        stream.close();
    return bytes;
}

// The size of stored subband k (0 the coarsest low band, then per level from the coarsest the
// horizontal high, the vertical high and the diagonal band).
inline LTIGeomDim<int> subbandDims(int width, int height, int levels, int k)
{
    auto halve = [](long long v, int times) {
        for (int i = 0; i < times; ++i)
            v = (v + 1) / 2;
        return v;
    };
    if (k == 0)
        return {static_cast<int>(halve(width, levels)), static_cast<int>(halve(height, levels))};
    int const level = levels - (k - 1) / 3;
    int const kind = (k - 1) % 3;
    long long const w = halve(width, level - 1);
    long long const h = halve(height, level - 1);
    return {static_cast<int>(kind == 1 ? (w + 1) / 2 : w / 2), static_cast<int>(kind == 0 ? (h + 1) / 2 : h / 2)};
}

// An image as quantiser indices per stored subband and band.
struct Image {
    int width = 0;
    int height = 0;
    int levels = 0;
    int bands = 1;
    int blockSize = 32;
    LTIGeomDim<int> record{16, 8};
    // [subband][band][y * width + x]
    std::vector<std::vector<std::vector<int>>> indices;
    std::vector<std::vector<float>> binWidth;
    std::vector<std::array<unsigned char, 2>> dither;
    // Bands of blocks that hold only zeros get no data.
    bool dropEmptyBands = true;
};

// Indices of a plausible spread: mostly zero, small values, now and then a large one; the low
// band carries large values as an image's would.
inline Image randomImage(int width, int height, int levels, int bands, std::uint64_t seed)
{
    VellTest::SplitMix64 rng(seed);
    Image image;
    image.width = width;
    image.height = height;
    image.levels = levels;
    image.bands = bands;
    int const subbands = 3 * levels + 1;
    image.indices.resize(static_cast<std::size_t>(subbands));
    image.binWidth.resize(static_cast<std::size_t>(subbands));
    image.dither.resize(static_cast<std::size_t>(subbands));
    for (int k = 0; k < subbands; ++k) {
        LTIGeomDim<int> const dims = subbandDims(width, height, levels, k);
        image.dither[static_cast<std::size_t>(k)] = {static_cast<unsigned char>(rng.next() & 0xFF),
                                                     static_cast<unsigned char>(rng.next() & 0xFF)};
        for (int b = 0; b < bands; ++b) {
            std::vector<int> values(static_cast<std::size_t>(dims.width) * static_cast<std::size_t>(dims.height));
            for (int& v : values) {
                std::uint64_t const r = rng.next() % 1000;
                if (k == 0)
                    v = static_cast<int>(rng.next() % 400) - (b == 0 ? 0 : 200);
                else if (r < 700)
                    v = 0;
                else if (r < 990)
                    v = static_cast<int>(rng.next() % 61) - 30;
                else if (r < 998)
                    v = static_cast<int>(rng.next() % 401) - 200;
                else
                    v = static_cast<int>(rng.next() % 4001) - 2000;
            }
            image.indices[static_cast<std::size_t>(k)].push_back(std::move(values));
            image.binWidth[static_cast<std::size_t>(k)].push_back(k == 0 ? 0.5f : 0.25f + 0.05f * static_cast<float>(k));
        }
    }
    return image;
}

// The image laid out as an MG2 file through the library's writers: subbands in order, each
// with its block headers, then per block and band the band data and its records; a metadata
// block, when given, goes last after its FF D1 marker.
inline std::vector<unsigned char> writeFile(Image const& image, Rect const* virtualSupport = nullptr, int virtualScale = 0,
                                            DororoDire::Encryption const* cipher = nullptr,
                                            std::vector<unsigned char> const* metadata = nullptr)
{
    using namespace DororoDire;
    LTIODynamicMemStream s;
    s.initialize(1 << 16, 2.0f);
    s.open();
    MG2FileHeader header(static_cast<unsigned int>(image.bands), static_cast<unsigned int>(image.levels),
                         static_cast<unsigned int>(image.width), static_cast<unsigned int>(image.height));
    if (virtualSupport != nullptr)
        header.setVirtualSupport(*virtualSupport, virtualScale);
    // A placeholder, so that the header's D0 group has its room.
    if (metadata != nullptr)
        header.setMetadataOffset(1);
    header.write(s);
    Table const table = fullTable();
    unsigned int const bands = static_cast<unsigned int>(image.bands);
    for (int k = 0; k < 3 * image.levels + 1; ++k) {
        LTIGeomDim<int> const dims = subbandDims(image.width, image.height, image.levels, k);
        if (dims.width == 0 || dims.height == 0)
            continue;
        header.setSubbandOffset(static_cast<unsigned int>(k), static_cast<unsigned int>(s.tell()));
        int const cols = (dims.width + image.blockSize - 1) / image.blockSize;
        int const rows = (dims.height + image.blockSize - 1) / image.blockSize;
        MG2SubbandHeader(static_cast<unsigned int>(cols * rows), image.dither[static_cast<std::size_t>(k)].data()).write(s);
        long long const blockTable = s.tell();
        MG2SubbandHeader::writeFakeBlocks(bands, static_cast<unsigned int>(cols * rows), s);
        for (int by = 0; by < rows; ++by)
            for (int bx = 0; bx < cols; ++bx) {
                Rect const rect(bx * image.blockSize, by * image.blockSize,
                                std::min(dims.width, (bx + 1) * image.blockSize) - 1,
                                std::min(dims.height, (by + 1) * image.blockSize) - 1);
                MG2BlockHeader block(bands, rect);
                LTIGeomDim<int> const blockDims(rect.x1 - rect.x0 + 1, rect.y1 - rect.y0 + 1);
                for (unsigned int j = 0; j < bands; ++j) {
                    std::vector<int> const& all = image.indices[static_cast<std::size_t>(k)][j];
                    auto at = [&](int x, int y) { return all[static_cast<std::size_t>(y) * static_cast<std::size_t>(dims.width) + static_cast<std::size_t>(x)]; };
                    bool any = false;
                    for (int y = rect.y0; y <= rect.y1 && !any; ++y)
                        for (int x = rect.x0; x <= rect.x1 && !any; ++x)
                            any = at(x, y) != 0;
                    if (!any && image.dropEmptyBands)
                        continue;
                    long long const bandOffset = s.tell();
                    block.setDataOffset(j, static_cast<unsigned int>(bandOffset));
                    MG2BandData data(blockDims, image.record, image.binWidth[static_cast<std::size_t>(k)][j]);
                    data.setHuffman(table.bits, table.huffval.data());
                    data.write(s, cipher);
                    unsigned int r = 0;
                    for (int ry = rect.y0; ry <= rect.y1; ry += image.record.height)
                        for (int rx = rect.x0; rx <= rect.x1; rx += image.record.width, ++r) {
                            std::vector<int> samples;
                            for (int y = ry; y <= std::min(rect.y1, ry + image.record.height - 1); ++y)
                                for (int x = rx; x <= std::min(rect.x1, rx + image.record.width - 1); ++x)
                                    samples.push_back(at(x, y));
                            data.setRecordOffset(r, static_cast<unsigned int>(s.tell()));
                            std::vector<unsigned char> const bytes = encodeRecord(samples, table);
                            s.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
                        }
                    long long const end = s.tell();
                    s.seek(bandOffset, LTIO_SEEK_DIR_BEG);
                    data.write(s, cipher);
                    s.seek(end, LTIO_SEEK_DIR_BEG);
                }
                long long const end = s.tell();
                s.seek(blockTable + static_cast<long long>(by * cols + bx) * (16 + 4 * image.bands), LTIO_SEEK_DIR_BEG);
                block.write(s);
                s.seek(end, LTIO_SEEK_DIR_BEG);
            }
    }
    if (metadata != nullptr) {
        header.setMetadataOffset(static_cast<unsigned int>(s.tell()));
        unsigned char const marker[2] = {0xFF, 0xD1};
        s.write(marker, 2);
        if (!metadata->empty())
            s.write(metadata->data(), static_cast<unsigned int>(metadata->size()));
    }
    s.seek(0, LTIO_SEEK_DIR_BEG);
    header.write(s);
    s.close();
    return streamBytes(s);
}

// The inverse 9/7 transform of a whole signal as ISO/IEC 15444-1 Annex F gives it (without its
// K scaling): interleave, extend periodically-symmetrically, lift over the extended signal.
inline std::vector<long double> inverse97(std::vector<long double> const& low, std::vector<long double> const& high)
{
    long long const n = static_cast<long long>(low.size() + high.size());
    if (n == 1)
        return {low[0]};
    long long const margin = 8;
    auto pse = [n](long long i) {
        long long const period = 2 * (n - 1);
        i %= period;
        if (i < 0)
            i += period;
        return i < n ? i : period - i;
    };
    std::vector<long double> y(static_cast<std::size_t>(n + 2 * margin));
    auto Y = [&](long long i) -> long double& { return y[static_cast<std::size_t>(i + margin)]; };
    for (long long i = -margin; i < n + margin; ++i) {
        long long const p = pse(i);
        Y(i) = (p & 1) == 0 ? low[static_cast<std::size_t>(p / 2)] : high[static_cast<std::size_t>(p / 2)];
    }
    long double const delta = 0.44350684f, gamma = 0.8829111f, beta = 0.052980117f, alpha = 1.5861344f;
    long long lo = -margin + 1, hi = n + margin - 2;
    auto pass = [&](int parity, long double c) {
        for (long long i = lo; i <= hi; ++i)
            if (((i % 2) + 2) % 2 == parity)
                Y(i) += c * (Y(i - 1) + Y(i + 1));
        ++lo;
        --hi;
    };
    pass(0, -delta);
    pass(1, -gamma);
    pass(0, beta);
    pass(1, alpha);
    return std::vector<long double>(y.begin() + margin, y.begin() + margin + n);
}

// A plane of long doubles.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<long double> v;
    long double& at(int x, int y) { return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
    long double at(int x, int y) const { return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

inline Plane makePlane(int width, int height)
{
    Plane p;
    p.width = width;
    p.height = height;
    p.v.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0L);
    return p;
}

// One level of the 2D inverse: columns first, then rows.
inline Plane inverse2D(Plane const& ll, Plane const& hl, Plane const& lh, Plane const& hh, int width, int height)
{
    Plane lowX = makePlane(ll.width, height);
    Plane highX = makePlane(hl.width, height);
    auto columns = [&](Plane const& top, Plane const& bottom, Plane& out) {
        for (int x = 0; x < out.width; ++x) {
            std::vector<long double> l, h;
            for (int y = 0; y < top.height; ++y)
                l.push_back(top.at(x, y));
            for (int y = 0; y < bottom.height; ++y)
                h.push_back(bottom.at(x, y));
            std::vector<long double> const c = inverse97(l, h);
            for (int y = 0; y < height; ++y)
                out.at(x, y) = c[static_cast<std::size_t>(y)];
        }
    };
    columns(ll, lh, lowX);
    if (highX.width > 0)
        columns(hl, hh, highX);
    Plane out = makePlane(width, height);
    for (int y = 0; y < height; ++y) {
        std::vector<long double> l, h;
        for (int x = 0; x < lowX.width; ++x)
            l.push_back(lowX.at(x, y));
        for (int x = 0; x < highX.width; ++x)
            h.push_back(highX.at(x, y));
        std::vector<long double> const r = inverse97(l, h);
        for (int x = 0; x < width; ++x)
            out.at(x, y) = r[static_cast<std::size_t>(x)];
    }
    return out;
}

// The dequantised value of index a as the format defines it, then the dither taken away.
inline float dequantise(int a, float b, unsigned char const* dither, int x, int y)
{
    if (b == 0.0f)
        return 0.0f;
    long double const h = 0.5L * b;
    float v = a == 0 ? 0.0f
                     : static_cast<float>(a > 0 ? b * (a - static_cast<long double>(0.44f)) + h
                                                : b * (a + static_cast<long double>(0.44f)) - h);
    if (dither != nullptr)
        v = static_cast<float>(v - static_cast<double>(b) * DororoDire::dither_table[(dither[1] + y) % 128][(dither[0] + x) % 128]);
    return v;
}

// The samples of every band of the image decoded at `scale` (n at most; negative magnifies).
inline std::vector<Plane> modelDecode(Image const& image, int scale, bool dithered)
{
    int const n = image.levels;
    // Weights along the tree from a root at `scale`.
    double const levelWeight = 1.3215904235839844;
    long double const low = 1.14960444f;
    long double const high = 0.8698644206960049;
    float rootWeight;
    if (scale < 0)
        rootWeight = static_cast<float>(std::pow(levelWeight, scale));
    else {
        double w = 1.0;
        for (int i = 0; i < scale; ++i)
            w *= levelWeight;
        rootWeight = static_cast<float>(w);
    }
    // weights[l]: the low band's weight at level l (from the root at level `scale`).
    std::vector<float> lowWeight(static_cast<std::size_t>(n - std::min(scale, 0) + 2));
    auto lw = [&](int level) -> float& { return lowWeight[static_cast<std::size_t>(level - scale)]; };
    lw(scale) = rootWeight;
    for (int l = scale + 1; l <= n; ++l)
        lw(l) = static_cast<float>(static_cast<long double>(lw(l - 1)) * low * low);
    float const f = static_cast<float>(std::pow(1.5133281569763917, scale));
    float const inv = 1.0f / f;

    auto subband = [&](int k, int band, float weight) {
        LTIGeomDim<int> const dims = subbandDims(image.width, image.height, n, k);
        Plane p = makePlane(dims.width, dims.height);
        float const g = inv / weight;
        float const b = image.binWidth[static_cast<std::size_t>(k)][static_cast<std::size_t>(band)] * g;
        unsigned char const* dither = band == 0 && dithered ? image.dither[static_cast<std::size_t>(k)].data() : nullptr;
        std::vector<int> const& idx = image.indices[static_cast<std::size_t>(k)][static_cast<std::size_t>(band)];
        for (int y = 0; y < dims.height; ++y)
            for (int x = 0; x < dims.width; ++x)
                p.at(x, y) = dequantise(idx[static_cast<std::size_t>(y) * static_cast<std::size_t>(dims.width) + static_cast<std::size_t>(x)], b, dither, x, y);
        return p;
    };

    std::vector<Plane> out;
    for (int band = 0; band < image.bands; ++band) {
        Plane ll = subband(0, band, lw(n));
        for (int l = n; l > scale; --l) {
            // Sizes at level l - 1 (magnified past level 0).
            long long w = image.width, h = image.height;
            if (l - 1 >= 0)
                for (int i = 0; i < l - 1; ++i) {
                    w = (w + 1) / 2;
                    h = (h + 1) / 2;
                }
            else {
                w <<= -(l - 1);
                h <<= -(l - 1);
            }
            Plane hl, lh, hh;
            if (l >= 1) {
                int const k = 1 + 3 * (n - l);
                float const parent = lw(l - 1);
                hl = subband(k, band, static_cast<float>(parent * high * low));
                lh = subband(k + 1, band, static_cast<float>(parent * low * high));
                hh = subband(k + 2, band, static_cast<float>(parent * high * high));
            } else {
                hl = makePlane(static_cast<int>(w / 2), static_cast<int>((h + 1) / 2));
                lh = makePlane(static_cast<int>((w + 1) / 2), static_cast<int>(h / 2));
                hh = makePlane(static_cast<int>(w / 2), static_cast<int>(h / 2));
            }
            ll = inverse2D(ll, hl, lh, hh, static_cast<int>(w), static_cast<int>(h));
        }
        out.push_back(std::move(ll));
    }
    return out;
}

} // namespace MG2Test

#endif
