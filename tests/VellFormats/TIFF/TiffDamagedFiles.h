#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFDAMAGEDFILES_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFDAMAGEDFILES_H

// TIFF files of progressive JPEG strips and tiles whose last scan libjpeg refuses after reading the
// rest, several strips or tiles pointing at one stream: fixtures of the damage tests and of the
// damage benchmark (header-only, so that the benchmark can use it without the test library).

#include "VellFormats/TIFF/TiffRowSource.h"
#include "tests/support/JpegFiles.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace TiffTest {

// An RGB progressive JPEG stream of 98 scans (as many as libtiff takes, 100, less two), stored as
// RGB, as libtiff decodes a JPEG TIFF of RGB photometric: the DC band in two steps of successive
// approximation and each component's 63 AC coefficients in 16 bands, each in two steps. Each scan
// costs libjpeg a pass over the whole picture. `damaged`: the last scan's spectral selection starts
// after its end, which libjpeg refuses once it has read every scan before it.
inline VellTest::Jpeg::Bytes progressiveStream(VellTest::Jpeg::Raster const& raster, bool damaged)
{
    VellTest::Jpeg::Encoding how;
    how.stored = JCS_RGB;
    how.lumaSampling = 1;
    for (int refine = 0; refine < 2; ++refine) {
        jpeg_scan_info dc{};
        dc.comps_in_scan = 3;
        for (int i = 0; i < 3; ++i)
            dc.component_index[i] = i;
        dc.Ah = refine;
        dc.Al = 1 - refine;
        how.scans.push_back(dc);
        for (int component = 0; component < 3; ++component)
            for (int band = 0; band < 16; ++band) {
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = component;
                ac.Ss = 1 + band * 63 / 16;
                ac.Se = (band + 1) * 63 / 16;
                ac.Ah = refine;
                ac.Al = 1 - refine;
                how.scans.push_back(ac);
            }
    }
    VellTest::Jpeg::Bytes stream = VellTest::Jpeg::encode(raster, how);
    if (damaged) {
        long last = -1;
        for (long at = VellTest::Jpeg::findMarker(stream, 0xDA); at >= 0;
             at = VellTest::Jpeg::findMarker(stream, 0xDA, std::size_t(at) + 2))
            last = at;
        // Ss and Se follow the scan's component selectors, two bytes each.
        std::size_t const selection = std::size_t(last) + 5 + 2 * std::size_t(stream[std::size_t(last) + 4]);
        stream[selection] = std::uint8_t(stream[selection + 1] + 1);
    }
    return stream;
}

// `stream` with `bytes` put before its first marker `code`: fill bytes 0xFF, or stray bytes that
// libjpeg passes over with a warning.
inline VellTest::Jpeg::Bytes withBytesBefore(VellTest::Jpeg::Bytes stream, unsigned char code,
                                             VellTest::Jpeg::Bytes const& bytes)
{
    long const at = VellTest::Jpeg::findMarker(stream, code);
    if (at < 0)
        std::abort();
    stream.insert(stream.begin() + at, bytes.begin(), bytes.end());
    return stream;
}

// The work, in rows, of the decodes that reads of damaged strips or tiles made
// (TiffRowSource::damageAsks), each one's whole decode that failed included, where libtiff
// decodes `run` rows of each from its top and no more: a decode that failed stopped at the damage,
// within row run + 1; one that decoded cost the rows asked, and so did the scanlines.
inline std::uint64_t damageWork(TiffRowSource::DamageAsks const& asks, std::uint64_t run)
{
    return (asks.damaged + asks.failed) * (run + 1) + asks.decodedRows + asks.scanlines;
}

// A little-endian classic TIFF of 8-bit RGB, JPEG-compressed, `width` x `height` pixels in tiles of
// `tile` x `tile`, or in one strip when `tile` is 0, every strip or tile pointing at `stream`.
inline void writeSharedJpegTiff(std::string const& path, std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                                VellTest::Jpeg::Bytes const& stream)
{
    std::uint32_t const count = tile > 0 ? ((width + tile - 1) / tile) * ((height + tile - 1) / tile) : 1;
    std::uint32_t const bytes = std::uint32_t(stream.size());
    VellTest::Jpeg::Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](std::uint32_t v) {
        file.push_back(std::uint8_t(v));
        file.push_back(std::uint8_t(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    auto align = [&] {
        while (file.size() % 4 != 0)
            file.push_back(0);
    };
    std::uint32_t const data = std::uint32_t(file.size());
    file.insert(file.end(), stream.begin(), stream.end());
    align();
    std::uint32_t const bits = std::uint32_t(file.size());
    for (int i = 0; i < 3; ++i)
        put16(8);
    std::uint32_t const offsets = std::uint32_t(file.size());
    for (std::uint32_t i = 0; i < count; ++i)
        put32(data);
    std::uint32_t const counts = std::uint32_t(file.size());
    for (std::uint32_t i = 0; i < count; ++i)
        put32(bytes);
    align();
    std::uint32_t const directory = std::uint32_t(file.size());
    for (int i = 0; i < 4; ++i)
        file[4 + std::size_t(i)] = std::uint8_t(directory >> (8 * i));
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type; // 3 SHORT, 4 LONG
        std::uint32_t count;
        std::uint32_t value;
    };
    std::vector<Entry> entries = {{TIFFTAG_IMAGEWIDTH, 4, 1, width},
                                  {TIFFTAG_IMAGELENGTH, 4, 1, height},
                                  {TIFFTAG_BITSPERSAMPLE, 3, 3, bits},
                                  {TIFFTAG_COMPRESSION, 3, 1, COMPRESSION_JPEG},
                                  {TIFFTAG_PHOTOMETRIC, 3, 1, PHOTOMETRIC_RGB},
                                  {TIFFTAG_SAMPLESPERPIXEL, 3, 1, 3},
                                  {TIFFTAG_PLANARCONFIG, 3, 1, PLANARCONFIG_CONTIG}};
    if (tile > 0) {
        entries.push_back({TIFFTAG_TILEWIDTH, 4, 1, tile});
        entries.push_back({TIFFTAG_TILELENGTH, 4, 1, tile});
        entries.push_back({TIFFTAG_TILEOFFSETS, 4, count, count > 1 ? offsets : data});
        entries.push_back({TIFFTAG_TILEBYTECOUNTS, 4, count, count > 1 ? counts : bytes});
    } else {
        entries.push_back({TIFFTAG_STRIPOFFSETS, 4, 1, data});
        entries.push_back({TIFFTAG_ROWSPERSTRIP, 4, 1, height});
        entries.push_back({TIFFTAG_STRIPBYTECOUNTS, 4, 1, bytes});
    }
    std::sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) { return a.tag < b.tag; });
    put16(std::uint32_t(entries.size()));
    for (Entry const& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put32(e.type == 3 && e.count == 1 ? e.value & 0xFFFF : e.value);
    }
    put32(0);
    VellTest::Jpeg::writeBytes(path, file);
}

} // namespace TiffTest

#endif
