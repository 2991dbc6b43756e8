// JPEG files made and decoded in memory with libjpeg: fixtures and oracle of the JFIF tests.
#ifndef VELL_TESTS_SUPPORT_JPEGFILES_H
#define VELL_TESTS_SUPPORT_JPEGFILES_H

// Header-only, so that the benchmark and fuzz programs can use it without the test library.

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace VellTest {
namespace Jpeg {

using Bytes = std::vector<unsigned char>;

// Interleaved 8-bit samples, rows packed.
struct Raster {
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes samples;
    // How many warnings libjpeg gave (corrupt data it decoded around, a file that ended early).
    long warnings = 0;
};

// A plasma-like picture: smooth fields of colour at three scales with a little fine noise, so
// that its JPEG holds the mix of flat and busy blocks of a photograph. The same for a seed.
inline Raster plasma(int width, int height, int components, std::uint32_t seed)
{
    std::uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    struct Lattice {
        int cell;
        int columns;
        std::vector<float> values;
    };
    std::vector<Lattice> lattices;
    for (int c = 0; c < components; ++c) {
        for (int cell : {257, 61, 13}) {
            Lattice l{cell, width / cell + 2, {}};
            int const rows = height / cell + 2;
            l.values.resize(static_cast<std::size_t>(l.columns) * static_cast<std::size_t>(rows));
            for (float& v : l.values)
                v = static_cast<float>(next() % 1000u) / 1000.0f;
            lattices.push_back(std::move(l));
        }
    }
    float const weights[3] = {150.0f, 70.0f, 25.0f};
    Raster r;
    r.width = width;
    r.height = height;
    r.components = components;
    r.samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                     static_cast<std::size_t>(components));
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                float v = 5.0f + static_cast<float>(next() % 8u);
                for (int s = 0; s < 3; ++s) {
                    Lattice const& l = lattices[static_cast<std::size_t>(c * 3 + s)];
                    int const cx = x / l.cell;
                    int const cy = y / l.cell;
                    float const fx = static_cast<float>(x % l.cell) / static_cast<float>(l.cell);
                    float const fy = static_cast<float>(y % l.cell) / static_cast<float>(l.cell);
                    auto at = [&](int gx, int gy) {
                        return l.values[static_cast<std::size_t>(gy) * static_cast<std::size_t>(l.columns) +
                                        static_cast<std::size_t>(gx)];
                    };
                    float const top = at(cx, cy) + (at(cx + 1, cy) - at(cx, cy)) * fx;
                    float const bottom = at(cx, cy + 1) + (at(cx + 1, cy + 1) - at(cx, cy + 1)) * fx;
                    v += weights[s] * (top + (bottom - top) * fy);
                }
                r.samples[i++] = static_cast<unsigned char>(v > 255.0f ? 255.0f : v);
            }
        }
    }
    return r;
}

// A raster of one colour.
inline Raster flat(int width, int height, Bytes const& pixel)
{
    Raster r;
    r.width = width;
    r.height = height;
    r.components = static_cast<int>(pixel.size());
    // Filled by doubling what is there: a pixel at a time costs seconds under the sanitizers.
    r.samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixel.size());
    std::size_t done = std::min(pixel.size(), r.samples.size());
    std::copy_n(pixel.begin(), done, r.samples.begin());
    while (done < r.samples.size()) {
        std::size_t const more = std::min(done, r.samples.size() - done);
        std::copy_n(r.samples.begin(), more, r.samples.begin() + static_cast<std::ptrdiff_t>(done));
        done += more;
    }
    return r;
}

// How to store a raster. Components of the raster: 1 gray, 3 RGB, 4 CMYK (stored as given,
// that is as Adobe's inverted inks), 2 an unknown colour space.
struct Encoding {
    int quality = 90;
    bool progressive = false;
    // Progressive with one scan, of the DC band at full precision: the least a progressive file
    // can code.
    bool dcOnly = false;
    bool arithmetic = false;
    // A scan script of its own, when not empty (progressive or not as its scans are).
    std::vector<jpeg_scan_info> scans;
    // Huffman tables made for the image.
    bool optimize = false;
    // The colour space in the file; JCS_UNKNOWN keeps libjpeg's choice for the input.
    J_COLOR_SPACE stored = JCS_UNKNOWN;
    // Horizontal and vertical sampling of the first component (1: none, 2: 4:2:0).
    int lumaSampling = 2;
    int restartRows = 0;
    // A JFIF marker where libjpeg writes one (gray and YCbCr files), with the density below.
    bool jfif = true;
    int densityUnit = 0;
    int xDensity = 1;
    int yDensity = 1;
    std::vector<Bytes> comments;
};

namespace Detail {

[[noreturn]] inline void throwError(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(message);
}

inline void quiet(j_common_ptr) {}

inline void errorsAsExceptions(jpeg_error_mgr& errors)
{
    jpeg_std_error(&errors);
    errors.error_exit = throwError;
    errors.output_message = quiet;
}

} // namespace Detail

inline Bytes encode(Raster const& raster, Encoding const& how = Encoding())
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    Detail::errorsAsExceptions(errors);
    c.err = &errors;
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    try {
        jpeg_mem_dest(&c, &out, &outSize);
        c.image_width = static_cast<JDIMENSION>(raster.width);
        c.image_height = static_cast<JDIMENSION>(raster.height);
        c.input_components = raster.components;
        c.in_color_space = raster.components == 1   ? JCS_GRAYSCALE
                           : raster.components == 3 ? JCS_RGB
                           : raster.components == 4 ? JCS_CMYK
                                                    : JCS_UNKNOWN;
        jpeg_set_defaults(&c);
        if (how.stored != JCS_UNKNOWN)
            jpeg_set_colorspace(&c, how.stored);
        jpeg_set_quality(&c, how.quality, TRUE);
        c.comp_info[0].h_samp_factor = how.lumaSampling;
        c.comp_info[0].v_samp_factor = how.lumaSampling;
        for (int i = 1; i < c.num_components; ++i) {
            c.comp_info[i].h_samp_factor = 1;
            c.comp_info[i].v_samp_factor = 1;
        }
        jpeg_scan_info dcScan{};
        if (!how.scans.empty()) {
            c.scan_info = how.scans.data();
            c.num_scans = static_cast<int>(how.scans.size());
        } else if (how.dcOnly) {
            dcScan.comps_in_scan = c.num_components;
            for (int i = 0; i < c.num_components; ++i)
                dcScan.component_index[i] = i;
            c.scan_info = &dcScan;
            c.num_scans = 1;
        } else if (how.progressive) {
            jpeg_simple_progression(&c);
        }
        c.arith_code = how.arithmetic ? TRUE : FALSE;
        c.optimize_coding = how.optimize ? TRUE : FALSE;
        c.restart_in_rows = how.restartRows;
        if (!how.jfif)
            c.write_JFIF_header = FALSE;
        c.density_unit = static_cast<UINT8>(how.densityUnit);
        c.X_density = static_cast<UINT16>(how.xDensity);
        c.Y_density = static_cast<UINT16>(how.yDensity);
        jpeg_start_compress(&c, TRUE);
        for (Bytes const& comment : how.comments)
            jpeg_write_marker(&c, JPEG_COM, comment.data(), static_cast<unsigned int>(comment.size()));
        std::size_t const stride = static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.components);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(raster.samples.data() + c.next_scanline * stride);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
    } catch (...) {
        jpeg_destroy_compress(&c);
        std::free(out);
        throw;
    }
    jpeg_destroy_compress(&c);
    Bytes file(out, out + outSize);
    std::free(out);
    return file;
}

// What libjpeg itself decodes, with the given inverse DCT and libjpeg's default output: RGB for
// YCbCr and RGB files, CMYK for CMYK and YCCK, gray for gray. Files cut short decode as libjpeg
// completes them.
struct Decoded {
    int width = 0;
    int height = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    int components = 0;
    Bytes samples;
    // How many warnings libjpeg gave (corrupt data it decoded around, a file that ended early).
    long warnings = 0;
};

inline Decoded decode(Bytes const& file, J_DCT_METHOD method = JDCT_ISLOW)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr errors;
    Detail::errorsAsExceptions(errors);
    d.err = &errors;
    jpeg_create_decompress(&d);
    Decoded result;
    try {
        jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&d, TRUE);
        d.dct_method = method;
        jpeg_start_decompress(&d);
        result.width = static_cast<int>(d.output_width);
        result.height = static_cast<int>(d.output_height);
        result.space = d.out_color_space;
        result.components = d.output_components;
        std::size_t const stride = static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.components);
        result.samples.resize(stride * static_cast<std::size_t>(result.height));
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = result.samples.data() + d.output_scanline * stride;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        result.warnings = errors.num_warnings;
    } catch (...) {
        jpeg_destroy_decompress(&d);
        throw;
    }
    jpeg_destroy_decompress(&d);
    return result;
}

// An ink as libjpeg delivers it (Adobe's inverted form) under black k, as a colour channel:
// ((1 - v'(1 - k')) - k') x 255 + 0.5, floored, with v' = (255 - v) / 255, k' = (255 - k) / 255.
inline unsigned char inkChannel(unsigned char v, unsigned char k)
{
    double const kp = (255.0 - k) / 255.0;
    double const vp = (255.0 - v) / 255.0;
    return static_cast<unsigned char>(std::floor(((1.0 - vp * (1.0 - kp)) - kp) * 255.0 + 0.5));
}

// The rows the library delivers for a decoded image: gray as it is, colour as red, green, blue
// and 255.
inline Bytes libraryRows(Decoded const& d)
{
    if (d.space == JCS_GRAYSCALE)
        return d.samples;
    Bytes rows;
    std::size_t const pixels = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height);
    rows.reserve(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        unsigned char const* p = d.samples.data() + i * static_cast<std::size_t>(d.components);
        if (d.space == JCS_CMYK) {
            rows.insert(rows.end(), {inkChannel(p[0], p[3]), inkChannel(p[1], p[3]), inkChannel(p[2], p[3]), 255});
        } else {
            rows.insert(rows.end(), {p[0], p[1], p[2], 255});
        }
    }
    return rows;
}

inline void writeBytes(std::string const& path, Bytes const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline Bytes readBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The offset of the first marker `code` (the 0xFF before it) at or after `from`, or -1.
inline long findMarker(Bytes const& file, unsigned char code, std::size_t from = 2)
{
    for (std::size_t i = from; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == code)
            return static_cast<long>(i);
    return -1;
}

} // namespace Jpeg
} // namespace VellTest

#endif
