// Source images of every layout the TIFF writer stores, written through the write descriptor and read back by GDAL.
#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFWRITEFIXTURES_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFWRITEFIXTURES_H

#include "ImageRows.h"
#include "TestSupport.h"
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffProperties.h"

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace WriteTest {

using Bytes = std::vector<unsigned char>;
using Attributes = Vell::DataModelAttributes;

// Builds source images in memory, writes them through the codec's write descriptor and reads the
// files back, so that a test can compare both ends. makeSource keeps the pixels twice: as the
// packed rows writeThrough hands to the writer, and as separate bands to hold against those of
// gdalRead. sourceChecksums gives GDAL's sums of the same bands, and tiffLayout tells how a file
// is stored rather than what it shows. The readers and WriterTest::SetUp call quiet themselves,
// which also registers the GDAL drivers, so a test need not prepare either library.
inline void quiet()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALAllRegister();
}

// The names follow the pixels' values, not always their size in memory: Gray4 takes a whole byte
// for each pixel, and Rgb24 takes four bytes like Rgb32.
enum class Kind { Bilevel, Gray8, Gray4, Palette, Rgb24, Rgb32, Unsigned16, Signed16, Float32, Signed32 };

// An image as the library hands it to a writer, and as GDAL should read it back.
struct Source {
    std::unique_ptr<Vell::DataModel> model;
    Vell::Size size;
    // Samples wider than a byte are in the machine's byte order, and no padding follows a row
    // beyond the last byte of a bilevel one.
    Bytes rows;                    // packed rows of the model's pixels
    GDALDataType type = GDT_Byte;
    // Bilevel pixels take a byte each here, 0 or 1, while `rows` packs eight to a byte.
    std::vector<Bytes> bands;      // each band's samples as GDAL reads them, row by row
    std::vector<Vell::RgbColor> palette;
    // makeSource sets 1 for signed integers and 2 for floats; writeThrough casts the number to the
    // property's SampleFormat.
    int sampleFormat = -1;         // the sample format property a writer must be given, or -1
};

// Appends the value's bytes in the machine's order, the order in which GDALRasterIO fills a buffer
// of the band's own type, so the two can be compared byte by byte.
template <class T>
void put(Bytes& out, T value)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Smooth enough for JPEG, varied enough that every coder has work.
inline int level(int x, int y) { return (x * 2 + y * 3 + ((x / 8 + y / 8) % 2) * 40) & 0xFF; }

inline Source makeSource(Kind kind, int width, int height)
{
    Source s;
    s.size = Vell::Size(width, height);
    // Starts the source with that many empty bands; the colour kinds use it as well.
    auto gray = [&](int bands) { s.bands.assign(std::size_t(bands), Bytes()); };
    switch (kind) {
    case Kind::Bilevel: {
        s.model.reset(new Vell::BitonalModel());
        gray(1);
        // Rounded up to whole bytes: 10 pixels need 2 bytes, and the last 6 bits of the second,
        // mask 0xFF >> 2 = 0x3F, are past the image.
        int const rowBytes = (width + 7) / 8;
        for (int y = 0; y < height; ++y) {
            Bytes row(std::size_t(rowBytes), 0);
            for (int x = 0; x < width; ++x) {
                // Runs of many lengths, a black border and a few lone pixels.
                bool const black = x == 0 || y == 0 || ((x / 3 + y / 2) % 5 == 0) || (x * y) % 97 == 1;
                // The leftmost pixel is the highest bit: x = 10 falls in byte 1 under the mask
                // 0x80 >> 2 = 0x20.
                if (black)
                    row[std::size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
                s.bands[0].push_back(black ? 1 : 0);
            }
            // Junk in the bits past the last pixel: a writer must not store it as pixels.
            if (width % 8 != 0)
                row.back() |= static_cast<unsigned char>(0xFF >> (width % 8));
            s.rows.insert(s.rows.end(), row.begin(), row.end());
        }
        break;
    }
    case Kind::Gray8:
    case Kind::Gray4:
        s.model.reset(kind == Kind::Gray8 ? new Vell::DataModel(Attributes::kRgbGrayModel, Attributes::kDataTypeUnsigned,
                                                                 Attributes::kBits8, 8)
                                          : new Vell::DataModel(Attributes::kRgbGrayModel, Attributes::kDataTypeUnsigned,
                                                                 Attributes::kBits8, 4));
        gray(1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Gray4 values stay within 0 to 15 to fit four bits: at x = 5, y = 4 the sum 17
                // gives 1.
                int const v = kind == Kind::Gray8 ? level(x, y) : (x + y * 3) % 16;
                s.rows.push_back(static_cast<unsigned char>(v));
                s.bands[0].push_back(static_cast<unsigned char>(v));
            }
        break;
    case Kind::Palette: {
        // Seven colours, so the count is not a power of two. The last one is (240, 75, 180), and
        // no component leaves the range of a byte.
        for (int i = 0; i < 7; ++i)
            s.palette.push_back(Vell::RgbColor(static_cast<unsigned char>(i * 40), static_cast<unsigned char>(255 - i * 30),
                                               static_cast<unsigned char>(i * i * 5), 255));
        s.model.reset(new Vell::RgbPaletteModel(7, s.palette.data()));
        gray(1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The remainder keeps each index inside the palette of seven: x = 8, y = 3 gives 2
                // + 1 = 3.
                unsigned char const index = static_cast<unsigned char>((x / 4 + y / 3) % 7);
                s.rows.push_back(index);
                s.bands[0].push_back(index);
            }
        break;
    }
    case Kind::Rgb24:
    case Kind::Rgb32: {
        bool const alpha = kind == Kind::Rgb32;
        s.model.reset(new Vell::RgbModel(alpha ? 32 : 24));
        gray(alpha ? 4 : 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Green swaps x and y and flips bits with 0x55, so it differs from red even on the
                // diagonal, where both levels are equal. In Rgb24 the fourth byte is a filler of
                // 0x5A.
                unsigned char const px[4] = {static_cast<unsigned char>(level(x, y)),
                                             static_cast<unsigned char>(level(y, x) ^ 0x55),
                                             static_cast<unsigned char>((x * y) & 0xFF),
                                             static_cast<unsigned char>(alpha ? (x * 5 + y) & 0xFF : 0x5A)};
                s.rows.insert(s.rows.end(), px, px + 4);
                // Rgb24 has only three bands, so the filler byte goes into `rows` but is not
                // expected back from the file.
                for (std::size_t b = 0; b < s.bands.size(); ++b)
                    s.bands[b].push_back(px[b]);
            }
        break;
    }
    case Kind::Unsigned16:
    case Kind::Signed16:
        s.model.reset(new Vell::DataModel(kind == Kind::Signed16 ? Attributes::kDataTypeSigned : Attributes::kDataTypeUnsigned,
                                          Attributes::kBits16, 16));
        s.type = kind == Kind::Signed16 ? GDT_Int16 : GDT_UInt16;
        // TIFF takes samples as unsigned integers when no format is given, so only the signed kind
        // needs the property.
        s.sampleFormat = kind == Kind::Signed16 ? 1 : -1;
        gray(1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Signed values fit 16 bits for x up to 109 and y up to 65. Unsigned ones wrap
                // beyond 65535: x = 101, y = 0 gives 65650, stored as 114. The band is copied from
                // the rows, so both carry the same wrapped value.
                if (kind == Kind::Signed16)
                    put(s.rows, static_cast<std::int16_t>(x * 300 - y * 500));
                else
                    put(s.rows, static_cast<std::uint16_t>(x * 650 + y * 7));
            }
        s.bands[0] = s.rows;
        break;
    case Kind::Float32:
    case Kind::Signed32:
        s.model.reset(new Vell::DataModel(kind == Kind::Float32 ? Attributes::kDataTypeFloat : Attributes::kDataTypeSigned,
                                          Attributes::kBits32, 32));
        s.type = kind == Kind::Float32 ? GDT_Float32 : GDT_Int32;
        s.sampleFormat = kind == Kind::Float32 ? 2 : 1;
        gray(1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The sine adds fractions that a quarter step would not have, so the low bits of
                // the float matter too; the first value is -12.5. The integer products are formed
                // in int, which limits y to 276: 276 * 7777777 = 2146666452, just below
                // 2147483647.
                if (kind == Kind::Float32)
                    put(s.rows, static_cast<float>((x - 50) * 0.25 + y * 1.5 + std::sin(x * 0.1)));
                else
                    put(s.rows, static_cast<std::int32_t>(x * 100003 - y * 7777777));
            }
        s.bands[0] = s.rows;
        break;
    }
    return s;
}

// Makes a new provider on each call, and the pointer is the receiver's: writeThrough passes it to
// writeImageFrame and does not delete it.
inline Vell::RowProviderInterface* rowsOf(Source const& s) { return new VellTest::ImageRows(*s.model, s.size, s.rows); }

// Writes the source through a write descriptor of the codec; `configure` sets properties
// between the frame and the rows. False at the first step that fails.
using Configure = std::function<bool(Vell::FileWriteDescriptor&)>;

// A false result does not tell which step failed. The descriptor is destroyed on return, before a
// caller reads the file back.
inline bool writeThrough(TiffFormatCodec const& codec, std::string const& path, Source const& s,
                         Configure const& configure = {})
{
    Vell::FileWriteDescriptor descriptor(&codec);
    if (!descriptor.setFileSpecifier(VellTest::pathSpec(path)) || !descriptor.createImageFrame(*s.model, s.size))
        return false;
    if (s.sampleFormat >= 0) {
        std::unique_ptr<Vell::FormatCodecPropertyInterface> offered(
            descriptor.getProperty(Vell::FormatCodecPropertyInterface::kSampleFormat));
        // The cast gives null both when no property is offered and when it is of another class,
        // and either one ends the write.
        auto* format = dynamic_cast<TiffSampleFormatProperty*>(offered.get());
        if (format == nullptr)
            return false;
        format->setValue(static_cast<Vell::FormatCodecSampleFormatProperty::SampleFormat>(s.sampleFormat));
        if (!descriptor.setProperty(format))
            return false;
    }
    // Runs after the sample format is set, so a test can still replace that property; an empty
    // function is skipped.
    if (configure && !configure(descriptor))
        return false;
    return descriptor.writeImageFrame(rowsOf(s));
}

// What GDAL reads of one file.
struct GdalRead {
    // When this is false the other fields keep their defaults and say nothing about the file.
    bool opened = false;
    int width = 0;
    int height = 0;
    // Overwritten for each band, so it is the last band's; the bands of a TIFF share one type in
    // GDAL.
    GDALDataType type = GDT_Unknown;
    // An empty entry marks a band whose read failed.
    std::vector<Bytes> bands;
    std::vector<int> checksums;
    std::vector<Vell::RgbColor> colours; // the colour table of band 1
};

inline GdalRead gdalRead(std::string const& path)
{
    quiet();
    GdalRead read;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        return read;
    read.opened = true;
    read.width = GDALGetRasterXSize(ds);
    read.height = GDALGetRasterYSize(ds);
    // GDAL counts bands from 1, so band b is found at bands[b - 1] and checksums[b - 1].
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        read.type = GDALGetRasterDataType(band);
        Bytes samples(std::size_t(read.width) * read.height * GDALGetDataTypeSizeBytes(read.type));
        // The buffer has the band's own type, so nothing is converted, and the two zero spacings
        // mean samples packed without gaps: 100 by 50 pixels of 16 bits fill 10000 bytes.
        if (GDALRasterIO(band, GF_Read, 0, 0, read.width, read.height, samples.data(), read.width, read.height,
                         read.type, 0, 0) != CE_None)
            samples.clear();
        read.bands.push_back(std::move(samples));
        read.checksums.push_back(GDALChecksumImage(band, 0, 0, read.width, read.height));
        if (b == 1)
            if (GDALColorTableH table = GDALGetRasterColorTable(band))
                for (int i = 0; i < GDALGetColorEntryCount(table); ++i) {
                    GDALColorEntry const* e = GDALGetColorEntry(table, i);
                    // Alpha is fixed at 255, as in makeSource's palette. A TIFF colour map has an
                    // entry for each value the bits allow, so this list can be longer than the
                    // source's seven colours.
                    read.colours.push_back(Vell::RgbColor(static_cast<unsigned char>(e->c1),
                                                          static_cast<unsigned char>(e->c2),
                                                          static_cast<unsigned char>(e->c3), 255));
                }
    }
    GDALClose(ds);
    return read;
}

// GDAL's checksums of the source's bands, computed over an in-memory dataset.
inline std::vector<int> sourceChecksums(Source const& s)
{
    quiet();
    int const w = s.size.width;
    int const h = s.size.height;
    // The dataset has the source's size, type and band count, so its sums can stand beside those
    // gdalRead takes from a file that stores the pixels without loss.
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", w, h, static_cast<int>(s.bands.size()), s.type, nullptr);
    if (ds == nullptr)
        throw std::runtime_error("no MEM dataset");
    std::vector<int> sums;
    for (std::size_t b = 0; b < s.bands.size(); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, static_cast<int>(b + 1));
        // GDALRasterIO takes a non-const buffer even for writing, hence the copy of the const
        // source's band.
        Bytes samples = s.bands[b];
        if (GDALRasterIO(band, GF_Write, 0, 0, w, h, samples.data(), w, h, s.type, 0, 0) != CE_None)
            throw std::runtime_error("MEM write failed");
        sums.push_back(GDALChecksumImage(band, 0, 0, w, h));
    }
    GDALClose(ds);
    return sums;
}

// The stored layout of a finished file's first directory, as libtiff reads it.
struct TiffLayout {
    bool opened = false;
    std::uint16_t compression = 0;
    std::uint16_t photometric = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t samplesPerPixel = 0;
    bool tiled = false;
    // Filled for strips only, as the tile sizes are for tiles only; the fields of the other kind
    // stay 0.
    std::uint32_t rowsPerStrip = 0;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    std::uint32_t blocks = 0; // strips or tiles
    int directories = 0;
};

inline TiffLayout tiffLayout(std::string const& path)
{
    quiet();
    TiffLayout l;
    // "c": libtiff would otherwise show a single uncompressed strip as many small ones.
    TIFF* tif = TIFFOpen(path.c_str(), "rc");
    if (tif == nullptr)
        return l;
    l.opened = true;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    // Photometric has no default in TIFF, so a missing tag leaves 0, which is also the value of
    // min-is-white.
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    // The defaulted call fills in what TIFF assumes for a missing tag, here 1 bit and below 1
    // sample, where the plain call would leave 0.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samplesPerPixel);
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileLength);
        l.blocks = TIFFNumberOfTiles(tif);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
        l.blocks = TIFFNumberOfStrips(tif);
    }
    // Counts the main chain of directories; sub-directories hang off a tag and are not included.
    l.directories = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return l;
}

// A test with a session, a codec that writes LZW and new file names in its own directory.
class WriterTest : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        // The session is set up first, so the quiet handlers are the last ones installed before
        // the test runs.
        SessionTest::SetUp();
        quiet();
    }

    // The counter keeps names apart within a test: file("a") called twice gives a1.tif and then
    // a2.tif.
    std::string file(std::string const& name) { return dir.file(name + std::to_string(++files) + ".tif"); }

    TiffFormatCodec codec{2};
    int files = 0;
};

// The frame's offered property of that identifier as a T, or null.
template <class T>
std::unique_ptr<T> offered(Vell::FileWriteDescriptor& descriptor, Vell::FormatCodecPropertyInterface::PropertyIdentifier id)
{
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(descriptor.getProperty(id));
    // The class is checked before release(), so a property of another class is still deleted by
    // its owner here. A null from getProperty takes the same way out.
    if (dynamic_cast<T*>(property.get()) == nullptr)
        return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(property.release()));
}

} // namespace WriteTest

#endif
