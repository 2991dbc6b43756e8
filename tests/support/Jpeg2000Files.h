// JPEG 2000 files made and decoded by OpenJPEG and GDAL, as independent peers for the JPEG 2000
// tests and benchmarks.
#ifndef VELL_TESTS_SUPPORT_JPEG2000FILES_H
#define VELL_TESTS_SUPPORT_JPEG2000FILES_H

// Header-only, so that the benchmark programs can use it without the test library.

#include "GdalCopy.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <openjpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VellTest {

// A raster of one to four bands, band-sequential samples of `bits` bits (8 or 16), row 0 first.
struct J2kRaster {
    int width = 0;
    int height = 0;
    int bands = 1;
    int bits = 8;
    std::vector<std::uint16_t> samples;

    std::uint16_t at(int band, int column, int row) const
    {
        return samples[(static_cast<std::size_t>(band) * static_cast<std::size_t>(height) + static_cast<std::size_t>(row)) *
                           static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(column)];
    }
    // The sample as the library delivers it: the top 8 bits.
    unsigned char at8(int band, int column, int row) const
    {
        return static_cast<unsigned char>(at(band, column, row) >> (bits - 8));
    }
};

// Smooth gradients with some texture, different in every band.
inline J2kRaster j2kPattern(int width, int height, int bands, int bits)
{
    J2kRaster raster;
    raster.width = width;
    raster.height = height;
    raster.bands = bands;
    raster.bits = bits;
    raster.samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(bands));
    unsigned int const mask = (1u << bits) - 1;
    std::size_t i = 0;
    for (int b = 0; b < bands; ++b)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                raster.samples[i++] = static_cast<std::uint16_t>(
                    ((static_cast<unsigned int>(x * (3 + b) + y * (5 - b) + ((x * y + 7 * b) % 23) * 9) << (bits - 8)) +
                     static_cast<unsigned int>((x ^ y) & 0xFF)) &
                    mask);
    return raster;
}

// Where a GDAL-written file is placed: its geotransform and EPSG code (0 for none).
struct J2kGeo {
    int epsg = 0;
    double geoTransform[6] = {0, 1, 0, 0, 0, 1};
};

// Writes the raster through GDAL's JP2OpenJPEG driver with the given creation options
// ("QUALITY=100", "REVERSIBLE=YES", "CODEC=J2K", "BLOCKXSIZE=64", ...).
inline bool writeGdalJp2(std::string const& path, J2kRaster const& raster, std::vector<std::string> const& options,
                         J2kGeo const& geo = J2kGeo())
{
    GDALAllRegister();
    GDALDriverH memory = GDALGetDriverByName("MEM");
    if (memory == nullptr)
        return false;
    GDALDataType const type = raster.bits > 8 ? GDT_UInt16 : GDT_Byte;
    GDALDatasetH source = GDALCreate(memory, "", raster.width, raster.height, raster.bands, type, nullptr);
    if (source == nullptr)
        return false;
    bool ok = true;
    for (int b = 0; b < raster.bands && ok; ++b) {
        ok = GDALRasterIO(GDALGetRasterBand(source, b + 1), GF_Write, 0, 0, raster.width, raster.height,
                          const_cast<std::uint16_t*>(&raster.samples[static_cast<std::size_t>(b) * raster.width * raster.height]),
                          raster.width, raster.height, GDT_UInt16, 0, 0) == CE_None;
    }
    if (ok && geo.epsg != 0) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        char* wkt = nullptr;
        ok = OSRImportFromEPSG(srs, geo.epsg) == OGRERR_NONE && OSRExportToWkt(srs, &wkt) == OGRERR_NONE &&
             GDALSetProjection(source, wkt) == CE_None &&
             GDALSetGeoTransform(source, const_cast<double*>(geo.geoTransform)) == CE_None;
        CPLFree(wkt);
        OSRDestroySpatialReference(srs);
    }
    std::vector<std::string> all = options;
    if (raster.bits > 8 && raster.bits != 16)
        all.push_back("NBITS=" + std::to_string(raster.bits));
    ok = ok && gdalCopy("JP2OpenJPEG", path, source, all);
    GDALClose(source);
    return ok;
}

// GDAL's reading of a file's placement: the lower-left corner and the pixel size.
inline bool gdalLowerLeft(std::string const& path, double& x, double& y, double& pixelX, double& pixelY)
{
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        return false;
    double gt[6];
    bool const ok = GDALGetGeoTransform(dataset, gt) == CE_None;
    x = gt[0];
    y = gt[3] + gt[5] * GDALGetRasterYSize(dataset);
    pixelX = gt[1];
    pixelY = gt[5] < 0 ? -gt[5] : gt[5];
    GDALClose(dataset);
    return ok;
}

// Writes an image OpenJPEG holds with the given coding parameters.
inline bool encodeOpenJpeg(std::string const& path, opj_image_t* image, opj_cparameters_t& cp, bool jp2)
{
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    bool const ok = codec != nullptr && stream != nullptr && opj_setup_encoder(codec, &cp, image) &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    if (stream != nullptr)
        opj_stream_destroy(stream);
    if (codec != nullptr)
        opj_destroy_codec(codec);
    return ok;
}

// How opj_compress would write the raster: lossless, `resolutions` levels, tiles of `tile`
// pixels (0: one tile), the colour transform for three or more bands; with an offset the image
// starts at (offset, offset) of the reference grid and the tiles at (offset / 2, offset / 3).
inline bool writeOpenJpeg(std::string const& path, J2kRaster const& raster, bool jp2, int resolutions = 6, int tile = 0,
                          bool lossy = false, int offset = 0)
{
    std::vector<opj_image_cmptparm_t> parameters(static_cast<std::size_t>(raster.bands));
    for (opj_image_cmptparm_t& p : parameters) {
        p = opj_image_cmptparm_t();
        p.dx = 1;
        p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(raster.width);
        p.h = static_cast<OPJ_UINT32>(raster.height);
        p.x0 = static_cast<OPJ_UINT32>(offset);
        p.y0 = static_cast<OPJ_UINT32>(offset);
        p.prec = static_cast<OPJ_UINT32>(raster.bits);
        p.sgnd = 0;
    }
    OPJ_COLOR_SPACE const space = raster.bands >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(raster.bands), parameters.data(), space);
    if (image == nullptr)
        return false;
    image->x0 = static_cast<OPJ_UINT32>(offset);
    image->y0 = static_cast<OPJ_UINT32>(offset);
    image->x1 = static_cast<OPJ_UINT32>(offset + raster.width);
    image->y1 = static_cast<OPJ_UINT32>(offset + raster.height);
    std::size_t const plane = static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height);
    for (int b = 0; b < raster.bands; ++b)
        for (std::size_t i = 0; i < plane; ++i)
            image->comps[b].data[i] = raster.samples[static_cast<std::size_t>(b) * plane + i];
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.numresolution = resolutions;
    cp.tcp_mct = raster.bands >= 3 ? 1 : 0;
    cp.image_offset_x0 = offset;
    cp.image_offset_y0 = offset;
    cp.cp_tx0 = offset / 2;
    cp.cp_ty0 = offset / 3;
    if (tile > 0) {
        cp.tile_size_on = OPJ_TRUE;
        cp.cp_tdx = tile;
        cp.cp_tdy = tile;
    }
    if (lossy) {
        cp.irreversible = 1;
        cp.tcp_numlayers = 1;
        cp.tcp_rates[0] = 20;
        cp.cp_disto_alloc = 1;
    }
    bool const ok = encodeOpenJpeg(path, image, cp, jp2);
    opj_image_destroy(image);
    return ok;
}

// OpenJPEG's own decode of a window (reference-grid corners, ends exclusive; all zero for the
// whole image) at a reduction, as opj_decompress -d -r gives it: band-sequential samples.
struct J2kDecoded {
    int width = 0;
    int height = 0;
    int bands = 0;
    int precision = 0;
    std::vector<int> samples;

    int at(int band, int column, int row) const
    {
        return samples[(static_cast<std::size_t>(band) * height + static_cast<std::size_t>(row)) * width + column];
    }
};

// An OpenJPEG decoder over a file whose header has been read (`ok` says whether it was).
struct OpenJpegReading {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    bool ok = false;

    OpenJpegReading(std::string const& path, bool jp2)
        : codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K)),
          stream(opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE))
    {
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        ok = codec != nullptr && stream != nullptr && opj_setup_decoder(codec, &parameters) &&
             opj_read_header(stream, codec, &image);
    }
    ~OpenJpegReading()
    {
        if (image != nullptr)
            opj_image_destroy(image);
        if (stream != nullptr)
            opj_stream_destroy(stream);
        if (codec != nullptr)
            opj_destroy_codec(codec);
    }
    OpenJpegReading(OpenJpegReading const&) = delete;
    OpenJpegReading& operator=(OpenJpegReading const&) = delete;
};

inline bool decodeOpenJpeg(std::string const& path, bool jp2, int reduction, int x0, int y0, int x1, int y1,
                           J2kDecoded& decoded)
{
    OpenJpegReading reading(path, jp2);
    opj_codec_t* codec = reading.codec;
    opj_image_t* image = reading.image;
    bool const ok = reading.ok && opj_set_decoded_resolution_factor(codec, static_cast<OPJ_UINT32>(reduction)) &&
                    opj_set_decode_area(codec, image, x0, y0, x1, y1) && opj_decode(codec, reading.stream, image) &&
                    opj_end_decompress(codec, reading.stream);
    if (ok) {
        decoded.width = static_cast<int>(image->comps[0].w);
        decoded.height = static_cast<int>(image->comps[0].h);
        decoded.bands = static_cast<int>(image->numcomps);
        decoded.precision = static_cast<int>(image->comps[0].prec);
        decoded.samples.clear();
        for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
            decoded.samples.insert(decoded.samples.end(), image->comps[c].data,
                                   image->comps[c].data + static_cast<std::size_t>(decoded.width) * decoded.height);
    }
    return ok;
}

// What the main header of a codestream says of its coding, as opj_dump shows it.
struct J2kCodingFacts {
    bool reversible = false;   // the 5/3 wavelet; else the 9/7
    unsigned int layers = 0;
    bool colourTransform = false;
    unsigned int resolutions = 0;
    unsigned int tileWidth = 0;
    unsigned int tileHeight = 0;
    unsigned int components = 0;
};

inline bool codingFacts(std::string const& path, bool jp2, J2kCodingFacts& facts)
{
    OpenJpegReading reading(path, jp2);
    if (!reading.ok)
        return false;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(reading.codec);
    bool const ok = info != nullptr && info->m_default_tile_info.tccp_info != nullptr;
    if (ok) {
        facts.reversible = info->m_default_tile_info.tccp_info[0].qmfbid == 1;
        facts.layers = info->m_default_tile_info.numlayers;
        facts.colourTransform = info->m_default_tile_info.mct != 0;
        facts.resolutions = info->m_default_tile_info.tccp_info[0].numresolutions;
        facts.tileWidth = info->tdx;
        facts.tileHeight = info->tdy;
        facts.components = info->nbcomps;
    }
    if (info != nullptr)
        opj_destroy_cstr_info(&info);
    return ok;
}

} // namespace VellTest

#endif
