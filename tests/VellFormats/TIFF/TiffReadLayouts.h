/*
 * Lists layouts for tests to step through, each a GDAL recipe next to what the reader should
 * report for it. gdal builds a recipe from a type, a band count and creation options; tiles,
 * kStrips and operator+ compose the option lists, and smooth and sized adjust a finished recipe.
 * The recipe feeds writeGdal, while the model, code and bits used lead outputOfModel to the row
 * layout in which pixels are compared.
 */
#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFREADLAYOUTS_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFREADLAYOUTS_H

// The table of layouts the TIFF reader serves, each as GDAL writes it, with the frame attributes
// and access methods the reader should report.

#include "TiffReadFixtures.h"

#include "Vell/DataModel.h"

#include <string>
#include <vector>

namespace TiffTest {

using A = Vell::DataModelAttributes;
using O = std::vector<std::string>;

// Over the default 97 rows this makes seven strips, the last a single row.
inline O const kStrips = {"BLOCKYSIZE=16"};

inline std::vector<std::string> tiles(int w = 64, int h = 64)
{
    return {"TILED=YES", "BLOCKXSIZE=" + std::to_string(w), "BLOCKYSIZE=" + std::to_string(h)};
}

// Appends to a copy of the left list, so shared lists such as kStrips stay unchanged. Two braced
// lists can't be added, which is why a literal left side is written O{...}. Both operands are std
// types, so argument-dependent lookup doesn't find this operator from outside the namespace; such
// code needs a using-declaration.
inline std::vector<std::string> operator+(std::vector<std::string> a, std::vector<std::string> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Leaves the size at 150 x 97 and the samples as noise; smooth and sized wrap the result where a
// case needs otherwise.
inline GdalFile gdal(GDALDataType type, int bands, std::vector<std::string> options,
                     GdalFile::Colours colours = GdalFile::Colours::None)
{
    GdalFile f;
    f.type = type;
    f.bands = bands;
    f.options = std::move(options);
    f.colours = colours;
    return f;
}

// Works on a copy, so it can wrap a gdal call in the table. The JPEG cases use it: their expected
// pixels come from GDAL's decoding of the file, not from gdalSample, so the coding loss doesn't
// count as an error.
inline GdalFile smooth(GdalFile f)
{
    f.smooth = true;
    return f;
}

// The 256 x 128 tile case needs this: 150 x 97 would fit inside one tile, whereas 300 x 200 takes
// two columns and two rows of tiles, with partial ones at the right and bottom.
inline GdalFile sized(GdalFile f, int w, int h)
{
    f.width = w;
    f.height = h;
    return f;
}

// The cases are aggregates filled by position, so a field that is moved or inserted shifts the
// values after it. Swapping the two flags would still compile.
struct LayoutCase {
    char const* what;
    GdalFile file;
    A::DataModelType model;
    A::BitsPerPixel code;
    // Counts the meaningful bits within code: 12-bit samples sit in kBits16 with 12 used, RGB in
    // kBits32 with 24, and unassociated alpha raises that to 32. Among kBits8 cases it also
    // decides between Table8 and Gray8 in outputOfModel.
    int bitsUsed;
    A::DataType type;
    // Gray samples give a frame each, so three bands make three frames whether stored by pixel or
    // by plane; RGB bands share one frame. Frame numbers run from 0 to frames - 1.
    int frames;
    // True in the table for 64 x 64 tiles of 1-bit, single-band 8-bit or pixel-interleaved colour
    // data. Tiled cases with 4, 12, 16 or 32 bits a sample have it false, as do separate planes
    // and the 256 x 128 tiles, which aren't square.
    bool directTiles;
    // Set only on uncompressed strip cases, and not on all of them: 4-bit gray and 32-bit signed
    // strips have it false. No case sets it together with directTiles.
    bool windows;
    // Carries the polarity: min-is-white cases pass blackIs(1) when 1-bit and inverted() when
    // 8-bit. The 1-bit palette with white first takes blackIs(1) as well, though its options name
    // no PHOTOMETRIC. Premultiplied alpha keeps the plain Expect(), unlike unassociated alpha.
    Expect expect;
};

using C = GdalFile::Colours;

// One row per layout the reader serves; "windows" are sub-region reads of strips.
inline std::vector<LayoutCase> const& layouts()
{
    // Built on the first call rather than at program start, so kStrips is initialised by then for
    // calls made from test bodies. Later calls return the same vector, and references into it stay
    // valid.
    static std::vector<LayoutCase> const cases = {
        {"1-bit strips", gdal(GDT_Byte, 1, O{"NBITS=1"} + kStrips), A::kBitonalModel, A::kBits1, 1,
         A::kDataTypeUnsigned, 1, false, true, TiffTest::blackIs(0)},
        {"1-bit min-is-white PackBits tiles",
         gdal(GDT_Byte, 1, O{"NBITS=1", "COMPRESS=PACKBITS", "PHOTOMETRIC=MINISWHITE"} + tiles()), A::kBitonalModel,
         A::kBits1, 1, A::kDataTypeUnsigned, 1, true, false, TiffTest::blackIs(1)},
        {"1-bit Group 4", gdal(GDT_Byte, 1, O{"NBITS=1", "COMPRESS=CCITTFAX4", "PHOTOMETRIC=MINISWHITE"} + kStrips),
         A::kBitonalModel, A::kBits1, 1, A::kDataTypeUnsigned, 1, false, false, TiffTest::blackIs(1)},
        {"1-bit Group 3", gdal(GDT_Byte, 1, {"NBITS=1", "COMPRESS=CCITTFAX3", "PHOTOMETRIC=MINISWHITE"}),
         A::kBitonalModel, A::kBits1, 1, A::kDataTypeUnsigned, 1, false, false, TiffTest::blackIs(1)},
        {"1-bit modified Huffman", gdal(GDT_Byte, 1, {"NBITS=1", "COMPRESS=CCITTRLE"}), A::kBitonalModel,
         A::kBits1, 1, A::kDataTypeUnsigned, 1, false, false, TiffTest::blackIs(0)},
        {"1-bit palette, white then black", gdal(GDT_Byte, 1, O{"NBITS=1"} + tiles(), C::WhiteThenBlack),
         A::kBitonalModel, A::kBits1, 1, A::kDataTypeUnsigned, 1, true, false, TiffTest::blackIs(1)},
        {"2-bit gray Deflate", gdal(GDT_Byte, 1, O{"NBITS=2", "COMPRESS=DEFLATE"} + kStrips), A::kRgbGrayModel,
         A::kBits8, 2, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"4-bit gray strips", gdal(GDT_Byte, 1, O{"NBITS=4"} + kStrips), A::kRgbGrayModel, A::kBits8, 4,
         A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"4-bit palette LZW", gdal(GDT_Byte, 1, {"NBITS=4", "COMPRESS=LZW"}, C::Palette), A::kRgbPaletteModel,
         A::kBits8, 4, A::kDataTypeUnsigned, 1, false, false, TiffTest::indices()},
        {"8-bit gray strips", gdal(GDT_Byte, 1, kStrips), A::kRgbGrayModel, A::kBits8, 8, A::kDataTypeUnsigned, 1,
         false, true, Expect()},
        {"8-bit gray LZW tiles", gdal(GDT_Byte, 1, O{"COMPRESS=LZW"} + tiles()), A::kRgbGrayModel, A::kBits8, 8,
         A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"8-bit gray JPEG tiles", smooth(gdal(GDT_Byte, 1, O{"COMPRESS=JPEG"} + tiles())), A::kRgbGrayModel,
         A::kBits8, 8, A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"8-bit min-is-white PackBits strips", gdal(GDT_Byte, 1, {"COMPRESS=PACKBITS", "PHOTOMETRIC=MINISWHITE"}),
         A::kRgbGrayModel, A::kBits8, 8, A::kDataTypeUnsigned, 1, false, false, TiffTest::inverted()},
        {"8-bit min-is-white Deflate tiles",
         gdal(GDT_Byte, 1, O{"COMPRESS=DEFLATE", "PHOTOMETRIC=MINISWHITE"} + tiles()), A::kRgbGrayModel, A::kBits8, 8,
         A::kDataTypeUnsigned, 1, true, false, TiffTest::inverted()},
        {"8-bit palette Deflate tiles", gdal(GDT_Byte, 1, O{"COMPRESS=DEFLATE"} + tiles(), C::Palette),
         A::kRgbPaletteModel, A::kBits8, 8, A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"8-bit palette of gray levels", gdal(GDT_Byte, 1, kStrips, C::GrayRamp), A::kRgbGrayModel, A::kBits8, 8,
         A::kDataTypeUnsigned, 1, false, true, Expect()},
        {"three gray samples a pixel", gdal(GDT_Byte, 3, O{"PHOTOMETRIC=MINISBLACK", "INTERLEAVE=PIXEL"} + kStrips),
         A::kRgbGrayModel, A::kBits8, 8, A::kDataTypeUnsigned, 3, false, true, Expect()},
        {"three gray planes LZW tiles",
         gdal(GDT_Byte, 3, O{"PHOTOMETRIC=MINISBLACK", "INTERLEAVE=BAND", "COMPRESS=LZW"} + tiles()), A::kRgbGrayModel,
         A::kBits8, 8, A::kDataTypeUnsigned, 3, false, false, Expect()},
        {"16-bit unsigned LZW", gdal(GDT_UInt16, 1, O{"COMPRESS=LZW"} + kStrips), A::kPlainDataModel, A::kBits16, 16,
         A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"16-bit signed strips", gdal(GDT_Int16, 1, kStrips), A::kPlainDataModel, A::kBits16, 16,
         A::kDataTypeSigned, 1, false, true, Expect()},
        {"12-bit unsigned", gdal(GDT_UInt16, 1, O{"NBITS=12"} + kStrips), A::kPlainDataModel, A::kBits16, 12,
         A::kDataTypeUnsigned, 1, false, true, Expect()},
        {"two 16-bit gray planes PackBits",
         gdal(GDT_UInt16, 2, {"PHOTOMETRIC=MINISBLACK", "INTERLEAVE=BAND", "COMPRESS=PACKBITS"}), A::kPlainDataModel,
         A::kBits16, 16, A::kDataTypeUnsigned, 2, false, false, Expect()},
        {"16-bit unsigned Deflate tiles", gdal(GDT_UInt16, 1, O{"COMPRESS=DEFLATE"} + tiles()), A::kPlainDataModel,
         A::kBits16, 16, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"12-bit unsigned tiles", gdal(GDT_UInt16, 1, O{"NBITS=12"} + tiles(32, 16)), A::kPlainDataModel, A::kBits16,
         12, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"two 16-bit gray samples a pixel in tiles",
         gdal(GDT_UInt16, 2, O{"PHOTOMETRIC=MINISBLACK", "INTERLEAVE=PIXEL", "COMPRESS=LZW"} + tiles()),
         A::kPlainDataModel, A::kBits16, 16, A::kDataTypeUnsigned, 2, false, false, Expect()},
        {"32-bit float LZW tiles", gdal(GDT_Float32, 1, O{"COMPRESS=LZW", "PREDICTOR=3"} + tiles()),
         A::kPlainDataModel, A::kBits32, 32, A::kDataTypeFloat, 1, false, false, Expect()},
        {"32-bit signed tiles", gdal(GDT_Int32, 1, tiles(16, 16)), A::kPlainDataModel, A::kBits32, 32,
         A::kDataTypeSigned, 1, false, false, Expect()},
        {"4-bit gray tiles", gdal(GDT_Byte, 1, O{"NBITS=4"} + tiles(32, 32)), A::kRgbGrayModel, A::kBits8, 4,
         A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"32-bit float Deflate", gdal(GDT_Float32, 1, {"COMPRESS=DEFLATE", "PREDICTOR=3"}), A::kPlainDataModel,
         A::kBits32, 32, A::kDataTypeFloat, 1, false, false, Expect()},
        {"32-bit signed strips", gdal(GDT_Int32, 1, kStrips), A::kPlainDataModel, A::kBits32, 32, A::kDataTypeSigned,
         1, false, false, Expect()},
        {"RGB strips", gdal(GDT_Byte, 3, O{"PHOTOMETRIC=RGB"} + kStrips), A::kRgbModel, A::kBits32, 24,
         A::kDataTypeUnsigned, 1, false, true, Expect()},
        {"RGB LZW tiles", gdal(GDT_Byte, 3, O{"PHOTOMETRIC=RGB", "COMPRESS=LZW"} + tiles()), A::kRgbModel, A::kBits32,
         24, A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"RGB JPEG YCbCr tiles", smooth(gdal(GDT_Byte, 3, O{"PHOTOMETRIC=YCBCR", "COMPRESS=JPEG"} + tiles())),
         A::kRgbModel, A::kBits32, 24, A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"RGB JPEG strips", smooth(gdal(GDT_Byte, 3, {"PHOTOMETRIC=RGB", "COMPRESS=JPEG"})), A::kRgbModel,
         A::kBits32, 24, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"RGB planes Deflate strips", gdal(GDT_Byte, 3, {"PHOTOMETRIC=RGB", "INTERLEAVE=BAND", "COMPRESS=DEFLATE"}),
         A::kRgbModel, A::kBits32, 24, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"RGB planes PackBits tiles",
         gdal(GDT_Byte, 3, O{"PHOTOMETRIC=RGB", "INTERLEAVE=BAND", "COMPRESS=PACKBITS"} + tiles()), A::kRgbModel,
         A::kBits32, 24, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"RGBA unassociated alpha Deflate tiles",
         gdal(GDT_Byte, 4, O{"PHOTOMETRIC=RGB", "ALPHA=YES", "COMPRESS=DEFLATE"} + tiles()), A::kRgbModel, A::kBits32,
         32, A::kDataTypeUnsigned, 1, true, false, TiffTest::alphaFrom(4)},
        {"RGBA premultiplied alpha strips", gdal(GDT_Byte, 4, O{"PHOTOMETRIC=RGB", "ALPHA=PREMULTIPLIED"} + kStrips),
         A::kRgbModel, A::kBits32, 24, A::kDataTypeUnsigned, 1, false, true, Expect()},
        {"RGB in 256 x 128 tiles", sized(gdal(GDT_Byte, 3, O{"PHOTOMETRIC=RGB"} + tiles(256, 128)), 300, 200),
         A::kRgbModel, A::kBits32, 24, A::kDataTypeUnsigned, 1, false, false, Expect()},
    };
    return cases;
}

} // namespace TiffTest

#endif
