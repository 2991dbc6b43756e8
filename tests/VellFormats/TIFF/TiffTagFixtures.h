// Small TIFF files made with libtiff and GDAL for the tag-property tests, and views of property sets.
#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFTAGFIXTURES_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFTAGFIXTURES_H

#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/TIFF/TiffPropertySetIterator.h"

#include <cpl_error.h>
#include <gdal.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace TagTest {

// Makes small TIFF files and turns the property sets read from them into values a test can
// compare. writeImage and gdalImage produce finished files, through libtiff and GDAL, while Reader
// and Writer hold an open handle for tests that need a TIFF*. writeImage and Writer both declare
// their Image through setLayout. propertiesOf builds a set from a file; kinds and first walk such
// a set from its start, so each of them moves the set's position. The handlers replaced by quiet
// belong to the libraries, so the silence outlasts the call.
inline void quiet()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    CPLSetErrorHandler(CPLQuietErrorHandler);
}

// The layout of a one-directory file of zero pixels.
struct Image {
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    std::uint16_t bits = 8;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rowsPerStrip = 0; // 0: one strip
    // Chooses between tiles and strips by itself: when it is not 0, rowsPerStrip is ignored and
    // tileLength must be given too. libtiff takes only multiples of 16 for either when writing.
    std::uint32_t tileWidth = 0;    // tiles when not 0
    std::uint32_t tileLength = 0;
    std::vector<std::uint16_t> extras;

    // Each setter returns the same object, so a layout can be chained on a temporary, as in
    // Image().sized(16, 4).coded(COMPRESSION_LZW).
    Image& sized(std::uint32_t w, std::uint32_t h) { width = w; height = h; return *this; }
    Image& layout(std::uint16_t b, std::uint16_t s, std::uint16_t p) { bits = b; samples = s; photometric = p; return *this; }
    Image& coded(std::uint16_t c) { compression = c; return *this; }
    Image& strips(std::uint32_t rows) { rowsPerStrip = rows; return *this; }
    Image& tiles(std::uint32_t w, std::uint32_t l) { tileWidth = w; tileLength = l; return *this; }
    Image& extra(std::vector<std::uint16_t> kinds) { extras = std::move(kinds); return *this; }
};

using Tags = std::function<void(TIFF*)>;

// The layout tags, then `tags` for the rest; a palette without a map gets a grey ramp.
inline void setLayout(TIFF* tif, Image const& image)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.photometric);
    // With interleaved samples one strip or tile holds all samples of its pixels, so the block
    // counts in writeImage do not grow with the samples.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The codec is chosen before a caller's tags are set, because libtiff knows codec tags such as
    // Predictor only once their codec is in place.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, image.compression);
    // Has to follow SamplesPerPixel: libtiff refuses more extra samples than the samples already
    // declared. `samples` counts the extras too.
    if (!image.extras.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(image.extras.size()), image.extras.data());
}

// Everything that shapes the directory, `tags` included, is set before the first block, since
// libtiff fixes the layout once pixels are written. Throws std::runtime_error when the file cannot
// be created or a block cannot be written.
inline void writeImage(std::string const& path, Image const& image, Tags const& tags = {})
{
    quiet();
    // XTIFFOpen makes the GeoTIFF tags known, so `tags` can set them like any other field.
    TIFF* tif = XTIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        throw std::runtime_error("cannot create " + path);
    setLayout(tif, image);
    if (image.tileWidth != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, image.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, image.tileLength);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.rowsPerStrip != 0 ? image.rowsPerStrip : image.height);
    }
    std::vector<std::uint16_t> map;
    if (image.photometric == PHOTOMETRIC_PALETTE && image.bits <= 8) {
        // The map is three runs of n entries, red, green and blue, and i % n restarts the same
        // ramp in each. With 4 bits n is 16: entry 1 is 65535 / 15 = 4369 and entry 15 is 65535.
        // `bits` must be at least 1, or n - 1 is zero.
        std::size_t const n = std::size_t(1) << image.bits;
        map.resize(3 * n);
        for (std::size_t i = 0; i < 3 * n; ++i)
            map[i] = std::uint16_t((i % n) * 65535 / (n - 1));
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // Runs after the ramp is set, so a caller's own ColorMap replaces it.
    if (tags)
        tags(tif);
    bool ok = true;
    if (image.tileWidth != 0) {
        // Edge tiles are stored whole: an 8 by 8 image in 16 by 16 tiles of 8-bit gray writes one
        // tile of 256 bytes.
        std::vector<std::uint8_t> zero(std::size_t(TIFFTileSize(tif)));
        for (std::uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t)
            ok = TIFFWriteEncodedTile(tif, t, zero.data(), tmsize_t(zero.size())) >= 0;
    } else {
        // The buffer is sized for a full strip and serves the last one too: 8 rows of 8 bytes in
        // strips of 5 rows make two strips, each given 40 bytes.
        std::vector<std::uint8_t> zero(std::size_t(TIFFStripSize(tif)));
        for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; ++s)
            ok = TIFFWriteEncodedStrip(tif, s, zero.data(), tmsize_t(zero.size())) >= 0;
    }
    // Closing writes the directory, and coming before the throw it also releases the handle when a
    // block failed.
    XTIFFClose(tif);
    if (!ok)
        throw std::runtime_error("libtiff could not write " + path);
}

// A GDAL-made file of one band; `options` are creation options, `noData` the text GDAL keeps
// (none when empty).
inline void gdalImage(std::string const& path, int width, int height, int bands, GDALDataType type,
                      std::vector<std::string> const& options = {}, char const* noData = nullptr)
{
    quiet();
    GDALAllRegister();
    // GDAL wants a null-terminated list of C strings. These pointers borrow from `options`, which
    // outlives the call.
    std::vector<char*> list;
    for (std::string const& o : options)
        list.push_back(const_cast<char*>(o.c_str()));
    list.push_back(nullptr);
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, bands, type, list.data());
    if (ds == nullptr)
        throw std::runtime_error("GDAL cannot create " + path);
    // Only a null pointer leaves the value unset. The text passes through atof, so "-9999" and
    // "-9999.0" give the same number.
    if (noData != nullptr)
        GDALSetRasterNoDataValue(GDALGetRasterBand(ds, 1), std::atof(noData));
    GDALClose(ds);
}

// A read handle on the first directory, with the GeoTIFF tags known.
class Reader {
public:
    explicit Reader(std::string const& path) : mTif(XTIFFOpen(path.c_str(), "r"))
    {
        // A throwing constructor means the destructor never runs, so XTIFFClose is not reached
        // with a null handle.
        if (mTif == nullptr)
            throw std::runtime_error("cannot open " + path);
    }
    ~Reader() { XTIFFClose(mTif); }
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;
    TIFF* get() const { return mTif; }

private:
    TIFF* mTif;
};

// A write handle with the layout set and nothing written yet.
class Writer {
public:
    Writer(std::string const& path, Image const& image) : mTif(XTIFFOpen(path.c_str(), "w"))
    {
        if (mTif == nullptr)
            throw std::runtime_error("cannot create " + path);
        // Strip or tile size and the palette ramp, which writeImage adds, are left to the test.
        setLayout(mTif, image);
    }
    ~Writer() { XTIFFClose(mTif); }
    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;
    TIFF* get() const { return mTif; }

private:
    TIFF* mTif;
};

using PropertySet = std::unique_ptr<TiffFormatCodecPropertySetIterator>;

inline PropertySet propertiesOf(std::string const& path, bool lzw = true)
{
    // The reader closes the file on return, so the set handed out outlives the handle it was made
    // from.
    Reader reader(path);
    return PropertySet(createTiffIterator(reader.get(), lzw, false));
}

// What each property of a set is, in order: "density", "transparency", "photometric",
// "colour", "compression", "organisation", "fill", "text3" (by TIFF id), "gray", "range",
// "format", "nodata", "page", "association".
inline std::vector<std::string> kinds(TiffFormatCodecPropertySetIterator& set)
{
    std::vector<std::string> out;
    for (set.start(); !set.endOfList(); set.step()) {
        // The property stays the set's and is not deleted here. The first cast that fits names it,
        // so a class derived from another in this chain must be tested before its base. Each
        // property adds exactly one name, "other" when no cast fits.
        Vell::FormatCodecPropertyInterface* p = set.openProperty();
        if (dynamic_cast<TiffDensity*>(p))
            out.push_back("density");
        else if (dynamic_cast<TiffTransparency*>(p))
            out.push_back("transparency");
        else if (dynamic_cast<TiffPhotometricInterpretation*>(p))
            out.push_back("photometric");
        else if (dynamic_cast<Vell::FormatCodecColorProperty*>(p))
            out.push_back("colour");
        else if (dynamic_cast<TiffCompression*>(p))
            out.push_back("compression");
        else if (dynamic_cast<TiffDataOrganization*>(p))
            out.push_back("organisation");
        else if (dynamic_cast<TiffFillOrder*>(p))
            out.push_back("fill");
        else if (auto* text = dynamic_cast<TiffText*>(p))
            out.push_back("text" + std::to_string(int(text->getTiffId())));
        else if (dynamic_cast<TiffGrayResponseCurve*>(p))
            out.push_back("gray");
        else if (dynamic_cast<TiffSampleRange*>(p))
            out.push_back("range");
        else if (dynamic_cast<TiffSampleFormatProperty*>(p))
            out.push_back("format");
        else if (dynamic_cast<TiffVoidDataProperty*>(p))
            out.push_back("nodata");
        else if (dynamic_cast<TiffPageInformation*>(p))
            out.push_back("page");
        else if (dynamic_cast<TiffAssociation*>(p))
            out.push_back("association");
        else
            out.push_back("other");
    }
    return out;
}

// The first property of a class in the set, still the set's; null when there is none.
template <class T>
T* first(TiffFormatCodecPropertySetIterator& set)
{
    // A match leaves the set standing on the property found. The pointer must not outlive the set,
    // so keep the set in a variable rather than passing a temporary.
    for (set.start(); !set.endOfList(); set.step())
        if (auto* p = dynamic_cast<T*>(set.openProperty()))
            return p;
    return nullptr;
}

inline std::vector<int> offered(TiffCompression const& compression)
{
    std::vector<int> out;
    for (int i = 0; i < compression.getNumProperties(); ++i)
        out.push_back(int(compression.getCompressionType(i)));
    return out;
}

} // namespace TagTest

#endif
