/*
 * Writes a TIFF through GDAL from a GdalFile description and gathers both sides of a pixel
 * comparison as packed rows. writeGdal takes its samples from gdalSample, which depends on nothing
 * but its arguments, and the file has to be complete before expectedPixels is given its path.
 * outputOfModel chooses the layout that both sides must share; providerPixels and frameRows then
 * drain the library's rows through pixelBytes, so bytes past the pixels of a row don't enter the
 * comparison.
 */
#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFREADFIXTURES_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFREADFIXTURES_H

// TIFF files made by GDAL's GTiff driver at run time, and the pixels a read frame should deliver
// for them: GDAL's reading of the same file under the library's row layouts.

#include "TiffRowIteratorCases.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/RowProviderInterface.h"

#include <cpl_string.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace TiffTest {

// What GDAL is asked to write. Samples are noise, or smooth for lossy coding, the same each run.
struct GdalFile {
    enum class Colours { None, Palette, GrayRamp, WhiteThenBlack };

    GDALDataType type = GDT_Byte;
    int bands = 1;
    // 150 x 97 leaves partial blocks with 64 x 64 tiles and 16-row strips: 150 = 2 * 64 + 22 and
    // 97 = 6 * 16 + 1. A 1-bit row also ends inside a byte.
    int width = 150;
    int height = 97;
    std::vector<std::string> options;
    Colours colours = Colours::None;
    bool smooth = false;

    // Bits a sample carries: NBITS when given, else the type's.
    int bits() const
    {
        // The first NBITS= entry wins; "NBITS=12" skips six characters and yields 12.
        for (std::string const& o : options)
            if (o.rfind("NBITS=", 0) == 0)
                return std::atoi(o.c_str() + 6);
        return GDALGetDataTypeSizeBits(type);
    }
};

inline double gdalSample(GdalFile const& f, int x, int y, int band)
{
    int const bits = f.bits();
    // Casting to unsigned before multiplying makes the hash's overflow wrap instead of being
    // undefined.
    std::uint32_t const h =
        f.smooth ? std::uint32_t(x * 3 + y * 2 + band * 40)
                 : mix(0x9E3779B9u ^ (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u) ^
                       (std::uint32_t(band) * 83492791u));
    switch (f.type) {
    case GDT_Float32:
        // Spans -625 to 625 in steps of 1/16, which a 32-bit float holds exactly, so nothing is
        // rounded on the way into the file.
        return double(int(h % 20001u) - 10000) / 16.0;
    case GDT_Int16:
        return double(std::int16_t(h & 0xFFFFu));
    case GDT_Int32:
        return double(std::int32_t(h));
    default:
        // A shift by 32 would be undefined, so full-width samples skip the mask; 12 bits give the
        // mask 0xFFF.
        return double(bits >= 32 ? h : h & ((1u << bits) - 1u));
    }
}

inline void writeGdal(std::string const& path, GdalFile const& f)
{
    quiet();
    GDALAllRegister();
    char** options = nullptr;
    // CSLAddString may move the list, so its result replaces the pointer each time.
    for (std::string const& o : f.options)
        options = CSLAddString(options, o.c_str());
    GDALDatasetH ds =
        GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), f.width, f.height, f.bands, f.type, options);
    CSLDestroy(options);
    if (ds == nullptr)
        throw std::runtime_error("GDAL cannot create " + path);
    if (f.colours != GdalFile::Colours::None) {
        GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
        // One entry per storable index up to 256: 2 for 1-bit samples, 16 for 4-bit.
        int const entries = 1 << (f.bits() < 8 ? f.bits() : 8);
        for (int i = 0; i < entries; ++i) {
            GDALColorEntry c{};
            c.c4 = 255;
            if (f.colours == GdalFile::Colours::GrayRamp) {
                c.c1 = c.c2 = c.c3 = short(i);
            } else if (f.colours == GdalFile::Colours::WhiteThenBlack) {
                c.c1 = c.c2 = c.c3 = short(i == 0 ? 255 : 0);
            } else {
                std::uint32_t const h = mix(std::uint32_t(i) + 17u);
                c.c1 = short(h & 0xFF);
                c.c2 = short((h >> 8) & 0xFF);
                c.c3 = short((h >> 16) & 0xFF);
            }
            GDALSetColorEntry(table, i, &c);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(ds, 1), table);
        GDALDestroyColorTable(table);
    }
    // One band's worth of doubles, refilled per band; GDAL converts to the file's type, and a
    // double holds each 32-bit integer exactly.
    std::vector<double> samples(std::size_t(f.width) * f.height);
    for (int b = 0; b < f.bands; ++b) {
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                samples[std::size_t(y) * f.width + x] = gdalSample(f, x, y, b);
        if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, 0, f.width, f.height, samples.data(), f.width,
                         f.height, GDT_Float64, 0, 0) != CE_None) {
            GDALClose(ds);
            throw std::runtime_error("GDAL cannot write " + path);
        }
    }
    // Closing flushes what GDAL still holds; until then the file may be incomplete on disk.
    GDALClose(ds);
}

// The row layout of a frame's data model.
inline Out outputOfModel(Vell::DataModelAttributes::DataModelType model, Vell::DataModelAttributes::BitsPerPixel code,
                         int bitsUsed)
{
    using A = Vell::DataModelAttributes;
    switch (code) {
    case A::kBits1: return Out::Bilevel;
    // Byte pixels split by the bits used: 2 or 4 go to Table8, 8 goes to Gray8.
    case A::kBits8: return bitsUsed == 2 || bitsUsed == 4 ? Out::Table8 : Out::Gray8;
    case A::kBits16: return Out::Sample16;
    default: return model == A::kRgbModel ? Out::Colour : Out::Sample32;
    }
}

// GDAL's pixels of a window of band `band` (0-based; colour takes bands 1 to 3) in a layout,
// as rows of bytesOf(out, w) bytes.
inline std::vector<std::uint8_t> expectedPixels(std::string const& path, GdalFile const& f, Out out, int band,
                                                Expect const& e, int x0, int y0, int w, int h)
{
    // Indexed by the numeric value of Out, so the entries must stay in the order of its
    // enumerators.
    static constexpr It kItOf[] = {It::Strip1, It::Encoded8, It::Scan2n4, It::Encoded16, It::EncodedFloat,
                                   It::Encoded32};
    FileSpec spec;
    spec.bits = f.bits();
    spec.sampleFormat = f.type == GDT_Float32 ? SAMPLEFORMAT_IEEEFP
                        : f.type == GDT_Int16 || f.type == GDT_Int32 ? SAMPLEFORMAT_INT
                                                                       : SAMPLEFORMAT_UINT;
    return expectedRows(path, spec, kItOf[int(out)], band, e, x0, y0, w, h);
}

// Every row a provider delivers, the pixel bytes of each only.
inline std::vector<std::uint8_t> providerPixels(Vell::RowProviderInterface& rows, Out out)
{
    std::vector<std::uint8_t> all;
    Vell::DataBuffer row(rows.bytesPerRow());
    int const width = rows.size().width;
    while (rows.rowsRemaining() > 0) {
        rows.getNextRow(row);
        std::vector<std::uint8_t> const pixels = pixelBytes(out, row, width);
        all.insert(all.end(), pixels.begin(), pixels.end());
    }
    return all;
}

// Every row a frame's iterator delivers, the pixel bytes of each only; no row may fail.
inline std::vector<std::uint8_t> frameRows(Vell::ReadImageFileFrameInterface& frame, Out out)
{
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame.getRowIterator());
    // A fatal assertion needs a function returning void, so a null iterator is recorded here and
    // ends in an empty result.
    EXPECT_NE(rows, nullptr);
    if (rows == nullptr)
        return {};
    std::vector<std::uint8_t> all;
    Vell::DataBuffer row(rows->rowBytes());
    rows->beginReadingRows();
    for (int y = 0; y < rows->numRows(); ++y) {
        rows->getRow(&row);
        std::vector<std::uint8_t> const pixels = pixelBytes(out, row, rows->numColumns());
        all.insert(all.end(), pixels.begin(), pixels.end());
        // The pointer moves between rows only: three rows take three getRow calls and two
        // increments.
        if (y + 1 < rows->numRows())
            rows->incrementRowPointer();
    }
    rows->doneReadingRows();
    return all;
}

} // namespace TiffTest

#endif
