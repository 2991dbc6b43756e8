// The test encoder of generation-2 MrSID files: colour to Y, I, Q (and K), the forward 9/7
// transform, dead-zone quantising with subtractive dither, canonical Huffman records, laid out
// through the library's writers with the optional metadata and virtual support groups.
#ifndef VELL_TESTS_SUPPORT_MG2TESTENCODER_H
#define VELL_TESTS_SUPPORT_MG2TESTENCODER_H

// Header-only, so that the benchmark programs can use it without the test library. Only the
// library's layout writers and dither table are used: the rest is written from the format's rules
// and shares nothing with the decoder.

#include "ClassicalMetadataBlock.h"
#include "MG2Wavelet.h"
#include "SplitMix64.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_keyProvider.h"
#include "mrsid/mg2_fileLayout.h"
#include "mrsid/mg2_quantizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace MG2Enc {

using Rect = DororoDire::LTIGeomRect<int, true>;
using DitherTable = float const (*)[128];

// Source samples, one plane per band: gray, R G B, or C M Y K. Without planes, an image of zeros
// (black) of the size and bands, encoded without transforming or quantising anything.
struct SourceImage {
    int width = 0;
    int height = 0;
    int bands = 1;
    bool sixteenBit = false;
    std::vector<std::vector<std::uint16_t>> planes;

    std::uint16_t at(int band, int x, int y) const
    {
        return planes[static_cast<std::size_t>(band)][static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                                      static_cast<std::size_t>(x)];
    }
    double top() const { return sixteenBit ? 65535.0 : 255.0; }
};

struct Options {
    int levels = 4;
    int blockWidth = 64; // in subband samples
    int blockHeight = 64;
    int recordWidth = 32;
    int recordHeight = 16;
    // The bin width written for every subband and band; the decoder divides it by the subband's
    // weight. Raised where a subband's indices would not fit the code's 16-bit magnitudes.
    float binWidth = 1.0f;
    bool dithered = true;
    // Another table than the library's for the dither the encoder adds (null: the library's).
    DitherTable ditherTable = nullptr;
    std::uint64_t seed = 1; // draws the subbands' dither offsets
    bool metadata = true;   // the D0 group and a metadata block
    bool virtualSupport = false;
    Rect support;
    int virtualScale = 0;
    // Bands of blocks that quantise to zeros get band data (empty tables, empty records) instead
    // of no offset.
    bool writeZeroBands = false;
    // Keeps the coefficients and the dequantised planes for checks (a large image may not want
    // them).
    bool keepPlanes = true;
    // Locks the image with the password: the lock, stored key and signature records in the
    // metadata, and the Huffman tables enciphered with the content key made from them.
    std::string password;
};

// What the encoder wrote, for checks.
struct Encoded {
    std::vector<unsigned char> bytes;
    int levels = 0;
    std::vector<std::vector<float>> fileBinWidth; // [subband][band]
    std::vector<std::vector<float>> step;         // bin width the decoder applies at scale 0
    std::vector<std::array<unsigned char, 2>> ditherOffsets;
    // The dequantised coefficients, dither taken away with the library's table, in the layout of
    // forwardTransform: what a decoder reconstructs from before the inverse transform.
    std::vector<Plane<double>> dequantised;
    // The coefficients before quantising.
    std::vector<Plane<float>> coefficients;
};

// A picture-like test image: smooth noise at every scale down to a few pixels, mostly shared by the
// bands, hard-edged patches and a little grain, within lo .. hi of the sample range (fractions).
inline SourceImage syntheticImage(int width, int height, int bands, bool sixteenBit, std::uint64_t seed,
                                  double lo = 0.08, double hi = 0.92)
{
    SourceImage img;
    img.width = width;
    img.height = height;
    img.bands = bands;
    img.sixteenBit = sixteenBit;
    VellTest::SplitMix64 rng(seed);
    auto uniform = [&rng] { return static_cast<double>(rng.next() >> 11) * 0x1.0p-53; };
    struct Octave {
        int cell;
        int cols;
        double amplitude;
        std::vector<double> lattice;
    };
    auto makeOctaves = [&](int count) {
        std::vector<Octave> octaves;
        int cell = std::max(4, std::max(width, height) / 3);
        double amplitude = 1.0;
        for (int o = 0; o < count && cell >= 2; ++o, cell /= 2, amplitude *= 0.62) {
            Octave oct{cell, width / cell + 2, amplitude, {}};
            oct.lattice.resize(static_cast<std::size_t>(oct.cols) * static_cast<std::size_t>(height / cell + 2));
            for (double& v : oct.lattice)
                v = uniform() - 0.5;
            octaves.push_back(std::move(oct));
        }
        return octaves;
    };
    auto sample = [](std::vector<Octave> const& octaves, int x, int y) {
        double sum = 0.0;
        for (Octave const& o : octaves) {
            int const cx = x / o.cell, cy = y / o.cell;
            double const fx = static_cast<double>(x % o.cell) / o.cell, fy = static_cast<double>(y % o.cell) / o.cell;
            auto at = [&](int i, int j) { return o.lattice[static_cast<std::size_t>(j) * static_cast<std::size_t>(o.cols) + static_cast<std::size_t>(i)]; };
            double const top = at(cx, cy) + (at(cx + 1, cy) - at(cx, cy)) * fx;
            double const bottom = at(cx, cy + 1) + (at(cx + 1, cy + 1) - at(cx, cy + 1)) * fx;
            sum += o.amplitude * (top + (bottom - top) * fy);
        }
        return sum;
    };
    std::vector<Octave> const shared = makeOctaves(64);
    struct Patch {
        int x0, y0, x1, y1;
        double shift;
    };
    std::vector<Patch> patches;
    for (int i = 0; i < 6; ++i) {
        int const x0 = static_cast<int>(uniform() * width), y0 = static_cast<int>(uniform() * height);
        patches.push_back({x0, y0, x0 + 1 + static_cast<int>(uniform() * width / 3), y0 + 1 + static_cast<int>(uniform() * height / 3),
                           (uniform() - 0.5) * 0.5});
    }
    double const top = sixteenBit ? 65535.0 : 255.0;
    for (int b = 0; b < bands; ++b) {
        std::vector<Octave> const own = makeOctaves(5);
        std::vector<std::uint16_t> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double v = 0.5 + 0.6 * sample(shared, x, y) + 0.25 * sample(own, x, y) + 0.02 * (uniform() - 0.5);
                for (Patch const& p : patches)
                    if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1)
                        v += p.shift * (b % 2 == 0 ? 1.0 : -0.5);
                v = lo + (hi - lo) * std::min(1.0, std::max(0.0, v));
                plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    static_cast<std::uint16_t>(std::lround(v * top));
            }
        img.planes.push_back(std::move(plane));
    }
    return img;
}

// Another dither table, as a file written elsewhere would carry: the 24 values the format prints
// at their places, the rest drawn in [-0.25, 0.25) with six decimals.
struct DitherTableData {
    float v[128][128];
};

inline std::unique_ptr<DitherTableData> anotherDitherTable(std::uint64_t seed)
{
    auto t = std::make_unique<DitherTableData>();
    VellTest::SplitMix64 rng(seed);
    for (auto& row : t->v)
        for (float& x : row)
            x = static_cast<float>(static_cast<long long>(rng.next() % 500000) - 250000) / 1e6f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 8; ++c)
            t->v[r][c] = DororoDire::dither_table[r][c];
    return t;
}

// The decoder's colour matrix (single-precision constants): R, G, B from Y, I, Q.
inline std::array<std::array<long double, 3>, 3> yiqToRgb()
{
    auto f = [](float v) { return static_cast<long double>(v); };
    return {{{1.0L, f(0.94521606f), f(0.63271606f)},
             {1.0L, -f(0.28935185f), -f(0.6018519f)},
             {1.0L, -f(1.099537f), f(1.712963f)}}};
}

inline std::array<std::array<long double, 3>, 3> rgbToYiq()
{
    auto const m = yiqToRgb();
    long double const det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                            m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                            m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    std::array<std::array<long double, 3>, 3> inv{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            int const r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                (m[static_cast<std::size_t>(r1)][static_cast<std::size_t>(c1)] * m[static_cast<std::size_t>(r2)][static_cast<std::size_t>(c2)] -
                 m[static_cast<std::size_t>(r1)][static_cast<std::size_t>(c2)] * m[static_cast<std::size_t>(r2)][static_cast<std::size_t>(c1)]) /
                det;
        }
    return inv;
}

// The planes the file stores: Y; Y I Q; or Y I Q K from C M Y K, where the decoder forms C M Y
// from twice the distance of R G B to the top and takes K back out of their minimum, so R = T -
// (C + K) / 2 and the fourth plane is min(C, M, Y).
inline std::vector<Plane<float>> toStoredPlanes(SourceImage const& src)
{
    std::vector<Plane<float>> out;
    for (int b = 0; b < src.bands; ++b)
        out.emplace_back(src.width, src.height);
    if (src.bands == 1) {
        std::copy(src.planes[0].begin(), src.planes[0].end(), out[0].v.begin());
        return out;
    }
    if (src.bands != 3 && src.bands != 4)
        throw std::invalid_argument("MG2 images have 1, 3 or 4 bands");
    auto const m = rgbToYiq();
    long double const top = src.top();
    std::size_t const n = out[0].v.size();
    for (std::size_t i = 0; i < n; ++i) {
        long double rgb[3];
        if (src.bands == 3) {
            for (int c = 0; c < 3; ++c)
                rgb[c] = src.planes[static_cast<std::size_t>(c)][i];
        } else {
            long double const k = src.planes[3][i];
            for (int c = 0; c < 3; ++c)
                rgb[c] = top - (src.planes[static_cast<std::size_t>(c)][i] + k) / 2.0L;
            out[3].v[i] = static_cast<float>(std::min({src.planes[0][i], src.planes[1][i], src.planes[2][i]}));
        }
        for (int r = 0; r < 3; ++r)
            out[static_cast<std::size_t>(r)].v[i] = static_cast<float>(
                m[static_cast<std::size_t>(r)][0] * rgb[0] + m[static_cast<std::size_t>(r)][1] * rgb[1] +
                m[static_cast<std::size_t>(r)][2] * rgb[2]);
    }
    return out;
}

// The dead-zone quantiser: index 0 within half a bin of zero, then one per bin outwards.
inline int quantise(double v, double b)
{
    if (b == 0.0)
        return 0;
    double const h = 0.5 * b;
    if (v <= -h)
        return static_cast<int>(std::trunc((h + v) / b)) - 1;
    if (v < h)
        return 0;
    return static_cast<int>(std::trunc((v - h) / b)) + 1;
}

inline double dequantise(int a, double b)
{
    double const h = 0.5 * b, c = static_cast<double>(0.44f);
    return a == 0 ? 0.0 : a > 0 ? b * (a - c) + h : b * (a + c) - h;
}

// Symbols of the record code: a run of 1 .. 100 zeros, explicit values and runs with 8 or 16
// extra bits, and the values -73 .. 75 as themselves plus 180.
struct Token {
    unsigned char symbol;
    unsigned char extraBits;
    std::uint16_t extra;
};

inline void tokenise(int const* samples, std::size_t count, std::vector<Token>& out)
{
    std::size_t i = 0;
    while (i < count) {
        if (samples[i] == 0) {
            std::size_t run = 0;
            while (i + run < count && samples[i + run] == 0)
                ++run;
            i += run;
            while (run > 0) {
                std::size_t const part = std::min<std::size_t>(run, 65535);
                if (part <= 100)
                    out.push_back({static_cast<unsigned char>(part), 0, 0});
                else if (part <= 255)
                    out.push_back({105, 8, static_cast<std::uint16_t>(part)});
                else
                    out.push_back({106, 16, static_cast<std::uint16_t>(part)});
                run -= part;
            }
            continue;
        }
        int const v = samples[i++];
        int const a = v < 0 ? -v : v;
        if (v >= -73 && v <= 75)
            out.push_back({static_cast<unsigned char>(v + 180), 0, 0});
        else if (a <= 255)
            out.push_back({static_cast<unsigned char>(v > 0 ? 101 : 102), 8, static_cast<std::uint16_t>(a)});
        else if (a <= 65535)
            out.push_back({static_cast<unsigned char>(v > 0 ? 103 : 104), 16, static_cast<std::uint16_t>(a)});
        else
            throw std::logic_error("index beyond the code's 16-bit magnitudes");
    }
}

// A canonical code: the 16 counts of codes per length and the symbols in code order, and each
// symbol's code and length.
struct HuffmanTable {
    unsigned char bits[16] = {};
    std::vector<unsigned char> huffval;
    std::uint32_t code[256] = {};
    int length[256] = {};
};

// Huffman code lengths from the counts, limited to 16 bits by moving pairs of the longest codes
// up as ISO/IEC 10918-1 Annex K does, then codes assigned by Annex C's rule. A complete code needs
// at most 255 inner nodes, so all 256 symbols fit; one symbol alone gets a code of one bit.
inline HuffmanTable buildHuffman(std::array<std::uint64_t, 256> const& freq)
{
    HuffmanTable t;
    std::vector<int> used;
    for (int s = 0; s < 256; ++s)
        if (freq[static_cast<std::size_t>(s)] != 0)
            used.push_back(s);
    if (used.empty())
        return t;
    std::vector<int> depth(256, 0);
    if (used.size() > 1) {
        // Nodes 0 .. 255 are symbols; inner nodes follow. Ties broken by node number, so the
        // code does not depend on the queue's implementation.
        std::vector<int> parent(512, -1);
        using Item = std::pair<std::uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        for (int s : used)
            queue.push({freq[static_cast<std::size_t>(s)], s});
        int next = 256;
        while (queue.size() > 1) {
            Item const a = queue.top();
            queue.pop();
            Item const b = queue.top();
            queue.pop();
            parent[static_cast<std::size_t>(a.second)] = next;
            parent[static_cast<std::size_t>(b.second)] = next;
            queue.push({a.first + b.first, next++});
        }
        for (int s : used) {
            int d = 0;
            for (int n = s; parent[static_cast<std::size_t>(n)] >= 0; n = parent[static_cast<std::size_t>(n)])
                ++d;
            depth[static_cast<std::size_t>(s)] = d;
        }
    } else {
        depth[static_cast<std::size_t>(used[0])] = 1;
    }
    std::vector<int> count(64, 0);
    for (int s : used)
        ++count[static_cast<std::size_t>(depth[static_cast<std::size_t>(s)])];
    for (int i = 63; i > 16; --i)
        while (count[static_cast<std::size_t>(i)] > 0) {
            int j = i - 2;
            while (count[static_cast<std::size_t>(j)] == 0)
                --j;
            count[static_cast<std::size_t>(i)] -= 2;
            count[static_cast<std::size_t>(i - 1)] += 1;
            count[static_cast<std::size_t>(j + 1)] += 2;
            count[static_cast<std::size_t>(j)] -= 1;
        }
    // The most frequent symbols take the shortest codes.
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) {
        return freq[static_cast<std::size_t>(a)] > freq[static_cast<std::size_t>(b)];
    });
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        t.bits[len - 1] = static_cast<unsigned char>(count[static_cast<std::size_t>(len)]);
        for (int i = 0; i < count[static_cast<std::size_t>(len)]; ++i)
            t.huffval.push_back(static_cast<unsigned char>(used[k++]));
    }
    std::uint32_t code = 0;
    k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < t.bits[len - 1]; ++i, ++k) {
            t.code[t.huffval[k]] = code++;
            t.length[t.huffval[k]] = len;
        }
        code <<= 1;
    }
    return t;
}

// Bits from the most significant; every FF byte is followed by a stuffing 00; the last byte is
// filled with ones.
class BitWriter {
public:
    explicit BitWriter(std::vector<unsigned char>& out) : mOut(out) {}
    void put(std::uint32_t value, int count)
    {
        mAcc = (mAcc << count) | (value & ((1u << count) - 1u));
        mBits += count;
        while (mBits >= 8) {
            mBits -= 8;
            byte(static_cast<unsigned char>(mAcc >> mBits));
        }
    }
    void finish()
    {
        if (mBits > 0)
            put((1u << (8 - mBits)) - 1u, 8 - mBits);
    }

private:
    void byte(unsigned char b)
    {
        mOut.push_back(b);
        if (b == 0xFF)
            mOut.push_back(0x00);
    }

    std::vector<unsigned char>& mOut;
    std::uint64_t mAcc = 0;
    int mBits = 0;
};

// FF A3 and the tokens coded with the table; a record of zeros has no data at all.
inline void writeRecord(std::vector<Token> const& tokens, bool allZero, HuffmanTable const& table,
                        std::vector<unsigned char>& out)
{
    out.push_back(0xFF);
    out.push_back(0xA3);
    if (allZero)
        return;
    BitWriter w(out);
    for (Token const& t : tokens) {
        w.put(table.code[t.symbol], table.length[t.symbol]);
        if (t.extraBits != 0)
            w.put(t.extra, t.extraBits);
    }
    w.finish();
}

namespace detail {

inline void check(DororoDire::LT_STATUS status, char const* what)
{
    if (status != 0)
        throw std::runtime_error(std::string("MG2 encoder: ") + what + " failed with " + std::to_string(status));
}

inline void seekTo(DororoDire::LTIOStreamInf& s, long long offset)
{
    check(s.seek(offset, DororoDire::LTIO_SEEK_DIR_BEG), "seek");
}

inline unsigned int offset32(long long pos)
{
    if (pos < 0 || pos > 0xFFFFFFFFll)
        throw std::runtime_error("MG2 encoder: file beyond 4 GiB");
    return static_cast<unsigned int>(pos);
}

} // namespace detail

// Encodes the image: the bytes of the file and what the checks need.
inline Encoded encode(SourceImage const& src, Options const& opt)
{
    using namespace DororoDire;
    if (src.width < 1 || src.height < 1)
        throw std::invalid_argument("MG2 encoder: empty image");
    if (opt.levels < 0 || opt.levels > 31 || opt.blockWidth < 1 || opt.blockHeight < 1 || opt.recordWidth < 1 ||
        opt.recordHeight < 1 || !(opt.binWidth >= 0.0f))
        throw std::invalid_argument("MG2 encoder: bad options");

    // Black has coefficients of 0, and the library's dither (under a quarter of a bin) quantises
    // them all to 0: the file is the one planes of zeros give, in the time its block headers take.
    bool const black = src.planes.empty();
    if (black && (opt.ditherTable != nullptr || (src.bands != 1 && src.bands != 3 && src.bands != 4)))
        throw std::invalid_argument("MG2 encoder: black images take 1, 3 or 4 bands and the library's dither");
    bool const keepPlanes = opt.keepPlanes && !black;

    Encoded enc;
    enc.levels = opt.levels;
    int const bands = src.bands;
    int const subbands = 3 * opt.levels + 1;
    if (!black)
        enc.coefficients = toStoredPlanes(src);
    for (Plane<float>& p : enc.coefficients)
        forwardTransform(p, opt.levels);

    VellTest::SplitMix64 rng(opt.seed);
    enc.fileBinWidth.assign(static_cast<std::size_t>(subbands), std::vector<float>(static_cast<std::size_t>(bands)));
    enc.step = enc.fileBinWidth;
    enc.ditherOffsets.resize(static_cast<std::size_t>(subbands));
    for (auto& o : enc.ditherOffsets) {
        std::uint64_t const r = rng.next();
        o = {static_cast<unsigned char>(r & 0xFF), static_cast<unsigned char>((r >> 8) & 0xFF)};
    }

    // Bin widths first: they depend on each subband's largest magnitude.
    for (int k = 0; k < subbands; ++k) {
        SubbandPlace const place = subbandPlace(src.width, src.height, opt.levels, k);
        float const weight = subbandWeight(opt.levels, k);
        for (int b = 0; b < bands; ++b) {
            float binWidth = opt.binWidth;
            double most = 0.0;
            for (int y = 0; !black && y < place.height; ++y)
                for (int x = 0; x < place.width; ++x)
                    most = std::max(most, std::fabs(static_cast<double>(
                                              enc.coefficients[static_cast<std::size_t>(b)].at(place.x0 + x, place.y0 + y))));
            // Room for the dither and a margin below the largest magnitude the code carries.
            while (effectiveStep(binWidth, weight) > 0.0f && (most / effectiveStep(binWidth, weight) + 2.0) > 65000.0)
                binWidth *= 1.25f;
            if (binWidth == 0.0f && most > 0.0)
                throw std::invalid_argument("MG2 encoder: a bin width of 0 loses the image");
            enc.fileBinWidth[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] = binWidth;
            enc.step[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] = effectiveStep(binWidth, weight);
        }
    }
    if (keepPlanes)
        for (int b = 0; b < bands; ++b)
            enc.dequantised.emplace_back(src.width, src.height);
    DitherTable const encodeTable = opt.ditherTable != nullptr ? opt.ditherTable : dither_table;
    // The index of one coefficient (subband coordinates x, y), and its dequantised value kept.
    auto index = [&](int k, SubbandPlace const& place, int b, int x, int y) {
        float const w = enc.step[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)];
        double v = enc.coefficients[static_cast<std::size_t>(b)].at(place.x0 + x, place.y0 + y);
        double dEnc = 0.0, dDec = 0.0;
        if (opt.dithered && b == 0 && w != 0.0f) {
            unsigned char const* offsets = enc.ditherOffsets[static_cast<std::size_t>(k)].data();
            int const row = (offsets[1] + y) % 128, col = (offsets[0] + x) % 128;
            dEnc = encodeTable[row][col];
            dDec = dither_table[row][col];
        }
        v += static_cast<double>(w) * dEnc;
        int const a = quantise(v, w);
        if (keepPlanes)
            enc.dequantised[static_cast<std::size_t>(b)].at(place.x0 + x, place.y0 + y) =
                w == 0.0f ? 0.0 : dequantise(a, w) - static_cast<double>(w) * dDec;
        return a;
    };

    // A locked image: the content key is the stored key enciphered with the password's key text,
    // and the signature text enciphered with the content key shows a reader that it has the key.
    std::unique_ptr<Encryption> cipher;
    std::vector<std::uint8_t> storedKey, signature;
    if (!opt.password.empty()) {
        Encryption passwordKey;
        passwordKey.setKey(KeyProvider::transform(opt.password, KeyProvider::LOCK_TYPE_PASSWORD).c_str());
        VellTest::SplitMix64 keys(opt.seed ^ 0x6B6579ull);
        for (int i = 0; i < 72; ++i)
            storedKey.push_back(static_cast<std::uint8_t>(keys.next() & 0xFF));
        std::vector<std::uint8_t> content = storedKey;
        detail::check(passwordKey.encrypt(content.data(), content.size()), "key");
        cipher = std::make_unique<Encryption>();
        cipher->setKey(content.data(), content.size());
        char const text[] = "Heronfeld WillowPond, Kip., 5082";
        signature.assign(text, text + 32);
        detail::check(cipher->encrypt(signature.data(), signature.size()), "signature");
    }
    bool const metadata = opt.metadata || cipher != nullptr;

    LTIODynamicMemStream s;
    s.initialize(1u << 16, 2.0f);
    detail::check(s.open(), "open");
    MG2FileHeader header(static_cast<unsigned int>(bands), static_cast<unsigned int>(opt.levels),
                         static_cast<unsigned int>(src.width), static_cast<unsigned int>(src.height));
    if (opt.virtualSupport)
        header.setVirtualSupport(opt.support, opt.virtualScale);
    // A placeholder, so that the header has its final size.
    if (metadata)
        header.setMetadataOffset(1);
    detail::check(header.write(s), "header");

    std::vector<Token> tokens;
    std::vector<std::vector<Token>> recordTokens;
    std::vector<char> recordZero;
    std::vector<int> samples;
    std::vector<unsigned char> recordBytes;
    unsigned int const ubands = static_cast<unsigned int>(bands);
    for (int k = 0; k < subbands; ++k) {
        SubbandPlace const place = subbandPlace(src.width, src.height, opt.levels, k);
        if (place.width == 0 || place.height == 0)
            continue;
        header.setSubbandOffset(static_cast<unsigned int>(k), detail::offset32(s.tell()));
        int const cols = (place.width + opt.blockWidth - 1) / opt.blockWidth;
        int const rows = (place.height + opt.blockHeight - 1) / opt.blockHeight;
        unsigned int const numBlocks = static_cast<unsigned int>(cols) * static_cast<unsigned int>(rows);
        detail::check(MG2SubbandHeader(numBlocks, enc.ditherOffsets[static_cast<std::size_t>(k)].data()).write(s),
                      "subband header");
        long long const blockTable = s.tell();
        detail::check(MG2SubbandHeader::writeFakeBlocks(ubands, numBlocks, s), "block placeholders");
        for (int by = 0; by < rows; ++by)
            for (int bx = 0; bx < cols; ++bx) {
                Rect const rect(bx * opt.blockWidth, by * opt.blockHeight,
                                std::min(place.width, (bx + 1) * opt.blockWidth) - 1,
                                std::min(place.height, (by + 1) * opt.blockHeight) - 1);
                MG2BlockHeader block(ubands, rect);
                LTIGeomDim<int> const blockDims(rect.x1 - rect.x0 + 1, rect.y1 - rect.y0 + 1);
                for (int b = 0; b < bands && !(black && !opt.writeZeroBands); ++b) {
                    // Tokens of every record first: the table is the band's.
                    recordTokens.clear();
                    recordZero.clear();
                    std::array<std::uint64_t, 256> freq{};
                    bool anyValue = false;
                    for (int ry = rect.y0; ry <= rect.y1; ry += opt.recordHeight)
                        for (int rx = rect.x0; rx <= rect.x1; rx += opt.recordWidth) {
                            samples.clear();
                            int const ry1 = std::min(rect.y1, ry + opt.recordHeight - 1);
                            int const rx1 = std::min(rect.x1, rx + opt.recordWidth - 1);
                            bool zero = true;
                            for (int y = ry; y <= ry1; ++y)
                                for (int x = rx; x <= rx1; ++x) {
                                    int const a = black ? 0 : index(k, place, b, x, y);
                                    zero = zero && a == 0;
                                    samples.push_back(a);
                                }
                            tokens.clear();
                            if (!zero) {
                                tokenise(samples.data(), samples.size(), tokens);
                                for (Token const& t : tokens)
                                    ++freq[t.symbol];
                            }
                            anyValue = anyValue || !zero;
                            recordTokens.push_back(tokens);
                            recordZero.push_back(zero ? 1 : 0);
                        }
                    if (!anyValue && !opt.writeZeroBands)
                        continue;
                    HuffmanTable const table = buildHuffman(freq);
                    long long const bandOffset = s.tell();
                    block.setDataOffset(static_cast<unsigned int>(b), detail::offset32(bandOffset));
                    MG2BandData data(blockDims, LTIGeomDim<int>(opt.recordWidth, opt.recordHeight),
                                     enc.fileBinWidth[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)]);
                    data.setHuffman(table.bits, table.huffval.data());
                    detail::check(data.write(s, cipher.get()), "band data");
                    for (std::size_t r = 0; r < recordTokens.size(); ++r) {
                        data.setRecordOffset(static_cast<unsigned int>(r), detail::offset32(s.tell()));
                        recordBytes.clear();
                        writeRecord(recordTokens[r], recordZero[r] != 0, table, recordBytes);
                        if (s.write(recordBytes.data(), static_cast<unsigned int>(recordBytes.size())) != recordBytes.size())
                            throw std::runtime_error("MG2 encoder: short write");
                    }
                    long long const end = s.tell();
                    detail::seekTo(s, bandOffset);
                    detail::check(data.write(s, cipher.get()), "band data");
                    detail::seekTo(s, end);
                }
                long long const end = s.tell();
                detail::seekTo(s, blockTable + static_cast<long long>(MG2SubbandHeader::getBlockOffset(
                                                   ubands, static_cast<unsigned int>(by * cols + bx))) -
                                      8);
                detail::check(block.write(s), "block header");
                detail::seekTo(s, end);
            }
    }

    if (!keepPlanes)
        enc.coefficients.clear();
    if (metadata) {
        header.setMetadataOffset(detail::offset32(s.tell()));
        VellTest::ClassicalMetadataBlock meta;
        if (!opt.dithered)
            meta.scalar("IMAGE::NO_DITHER", VellTest::ClassicalMetadataBlock::UINT8, std::uint8_t{0});
        if (src.sixteenBit)
            meta.scalar("IMAGE::DATA_TYPE", VellTest::ClassicalMetadataBlock::UINT32, std::uint32_t{2});
        if (cipher != nullptr) {
            meta.scalar("IMAGE::FILE_IS_LOCKED", VellTest::ClassicalMetadataBlock::UINT8,
                        static_cast<std::uint8_t>(KeyProvider::LOCK_TYPE_PASSWORD));
            meta.values("IMAGE::KEY", VellTest::ClassicalMetadataBlock::UINT8, storedKey);
            meta.values("IMAGE::SIGNATURE", VellTest::ClassicalMetadataBlock::UINT8, signature);
        }
        std::vector<unsigned char> block = {0xFF, 0xD1};
        std::vector<std::uint8_t> const body = meta.bytes();
        block.insert(block.end(), body.begin(), body.end());
        if (s.write(block.data(), static_cast<unsigned int>(block.size())) != block.size())
            throw std::runtime_error("MG2 encoder: short write");
    }
    long long const size = s.tell();
    detail::seekTo(s, 0);
    detail::check(header.write(s), "header");

    detail::seekTo(s, 0);
    enc.bytes.resize(static_cast<std::size_t>(size));
    if (size > 0 && s.read(enc.bytes.data(), static_cast<unsigned int>(size)) != static_cast<unsigned int>(size))
        throw std::runtime_error("MG2 encoder: short read back");
    s.close();
    return enc;
}

// The Y, I, Q (K) planes a decoder reconstructs at a scale of 0 to the level count, from the
// encoder's own dequantised coefficients: the levels above the scale, over the low band's gain of
// 1.5133... per level below it.
inline std::vector<Plane<double>> reconstruct(Encoded const& enc, int scale = 0)
{
    std::vector<Plane<double>> planes;
    for (Plane<double> const& whole : enc.dequantised) {
        SubbandPlace const low = subbandPlace(whole.width, whole.height, scale, 0);
        Plane<double> p = scale == 0 ? whole : Plane<double>(low.width, low.height);
        if (scale != 0)
            for (int y = 0; y < p.height; ++y)
                std::copy(whole.row(y), whole.row(y) + p.width, p.row(y));
        inverseTransform(p, enc.levels - scale);
        double const gain = static_cast<float>(std::pow(1.5133281569763917, scale));
        for (double& v : p.v)
            v /= gain;
        planes.push_back(std::move(p));
    }
    return planes;
}

// One output sample as the decoder writes it: v + 0.5, clamped to 0 .. top, truncated.
inline double put(long double v, long double top)
{
    v += 0.5L;
    if (v < 0.0L)
        return 0.0;
    if (v >= top)
        return static_cast<double>(top);
    return static_cast<double>(std::trunc(v));
}

// Stored planes to output samples (gray, RGB or CMYK), as doubles, one vector per band.
inline std::vector<std::vector<double>> toSamples(std::vector<Plane<double>> const& planes, double topValue)
{
    long double const top = topValue;
    std::size_t const n = planes[0].v.size();
    std::vector<std::vector<double>> out(planes.size(), std::vector<double>(n));
    auto const m = yiqToRgb();
    for (std::size_t i = 0; i < n; ++i) {
        if (planes.size() == 1) {
            out[0][i] = put(planes[0].v[i], top);
            continue;
        }
        long double rgb[3];
        for (int r = 0; r < 3; ++r)
            rgb[r] = m[static_cast<std::size_t>(r)][0] * planes[0].v[i] + m[static_cast<std::size_t>(r)][1] * planes[1].v[i] +
                     m[static_cast<std::size_t>(r)][2] * planes[2].v[i];
        if (planes.size() == 3) {
            for (int r = 0; r < 3; ++r)
                out[static_cast<std::size_t>(r)][i] = put(rgb[r], top);
            continue;
        }
        long double cmy[3];
        for (int r = 0; r < 3; ++r)
            cmy[r] = std::min(std::max(2.0L * (top - rgb[r]), 0.0L), 2.0L * top);
        long double const mn = std::min({cmy[0], cmy[1], cmy[2]});
        long double const k = planes[3].v[i];
        long double const u = k >= 0.0L ? (mn > k ? mn - k : 0.0L) : mn;
        for (int r = 0; r < 3; ++r)
            out[static_cast<std::size_t>(r)][i] = put(cmy[r] - u, top);
        out[3][i] = put(u, top);
    }
    return out;
}

// How far a pixel of each stored plane can be off: at most (`rms` false), when every coefficient is
// at most 0.56 bin widths off (plus `ditherSlack` bin widths in band 0); or in the root mean square
// (`rms` true), when the errors are uncorrelated and spread over their bin as dithered quantising
// makes them (0.29 bin widths, 0.32 with the reconstruction's offset and some room): each subband
// adds its share of the pixels times its synthesis energy.
inline std::vector<double> planeBounds(Encoded const& enc, int bands, bool rms, double ditherSlack = 0.0)
{
    std::vector<double> bound(static_cast<std::size_t>(bands), 0.0);
    SubbandPlace const whole = subbandPlace(1 << enc.levels, 1 << enc.levels, enc.levels, 0);
    for (int k = 0; k < 3 * enc.levels + 1; ++k) {
        SynthesisGain const gain = synthesisGain(enc.levels, k);
        SubbandPlace const place = subbandPlace(1 << enc.levels, 1 << enc.levels, enc.levels, k);
        double const share = static_cast<double>(place.width) * place.height /
                             (static_cast<double>(whole.width) * whole.height) / std::pow(4.0, enc.levels);
        for (int b = 0; b < bands; ++b) {
            double const e = ((rms ? 0.32 : 0.56) + (b == 0 ? ditherSlack : 0.0)) *
                             enc.step[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)];
            bound[static_cast<std::size_t>(b)] += rms ? share * e * e * gain.energy : e * gain.sum;
        }
    }
    if (rms)
        for (double& v : bound)
            v = std::sqrt(v);
    return bound;
}

// The same in output samples, through the colour conversion, with the output's rounding (at most
// a half, or a half over root 3 in the mean square) and float slack.
inline double sampleBound(std::vector<double> const& plane, double top, bool rms = false)
{
    double const slack = (rms ? 0.5 / std::sqrt(3.0) : 0.5) + top * 1e-5;
    if (plane.size() == 1)
        return plane[0] + slack;
    double rgb = 0.0;
    double const m[3][3] = {{1.0, 0.94521606, 0.63271606}, {1.0, 0.28935185, 0.6018519}, {1.0, 1.099537, 1.712963}};
    for (auto const& r : m)
        rgb = std::max(rgb, r[0] * plane[0] + r[1] * plane[1] + r[2] * plane[2]);
    if (plane.size() == 3)
        return rgb + slack;
    // C = 2 (T - R) - u with u = min(C, M, Y) - K.
    return 4.0 * rgb + plane[3] + slack;
}

} // namespace MG2Enc

#endif
