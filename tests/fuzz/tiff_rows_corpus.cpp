// Writes the seed corpus of tiff_rows_fuzz: one small file of each layout the row iterators read.
//
// Build and run from the repository's root:
//   g++ -std=c++17 -I. -Itests/VellFormats/TIFF -I/usr/include/gdal tests/fuzz/tiff_rows_corpus.cpp \
//       -ltiff -lgdal -o /tmp/tiff_rows_corpus && /tmp/tiff_rows_corpus tests/fuzz/corpus/tiffrows

#include "TiffRowFixtures.h"

#include <string>

// Takes one argument, the output directory. Each seed pairs a file name with a Spec built by
// chained calls that set the layout; the loop below gives them all the same size and writes them
// one by one.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using TiffTest::Spec;
    // The name becomes the file's base name, so two seeds must not share one, or the second would
    // be written to the path of the first.
    struct Seed {
        char const* name;
        Spec file;
    };
    Seed const seeds[] = {
        {"rgb_lzw_strips", Spec(8, 3, PHOTOMETRIC_RGB).lzw().strips(5)},
        {"rgba_planes_deflate", Spec(8, 4, PHOTOMETRIC_RGB).planes().deflate().extra({2})},
        {"rgb_tiles", Spec(8, 3, PHOTOMETRIC_RGB).tiles(16, 16)},
        {"ycbcr_jpeg_strips", Spec(8, 3, PHOTOMETRIC_YCBCR).jpeg().strips(16)},
        {"ycbcr_tiles", Spec(8, 3, PHOTOMETRIC_YCBCR).tiles(16, 16)},
        {"cmyk_packbits", Spec(8, 4, PHOTOMETRIC_SEPARATED).packBits()},
        {"gray8_miniswhite_lzw", Spec(8, 1, PHOTOMETRIC_MINISWHITE).lzw()},
        {"gray8_planes_tiles", Spec(8, 3, PHOTOMETRIC_MINISBLACK).planes().tiles(16, 16)},
        {"gray12_deflate", Spec(12, 1, PHOTOMETRIC_MINISBLACK).deflate()},
        {"gray16_planes_lzw", Spec(16, 2, PHOTOMETRIC_MINISBLACK).planes().lzw()},
        {"gray5", Spec(5, 1, PHOTOMETRIC_MINISBLACK)},
        {"gray4_tiles", Spec(4, 1, PHOTOMETRIC_MINISBLACK).tiles(16, 16)},
        {"palette2", Spec(2, 1, PHOTOMETRIC_PALETTE)},
        {"gray16_tiles_deflate", Spec(16, 1, PHOTOMETRIC_MINISBLACK).deflate().tiles(16, 16)},
        {"gray12_tiles", Spec(12, 1, PHOTOMETRIC_MINISBLACK).tiles(16, 16)},
        {"gray5_tiles", Spec(5, 1, PHOTOMETRIC_MINISWHITE).tiles(16, 16)},
        {"float32_tiles", Spec(32, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_IEEEFP).tiles(16, 16)},
        {"float32_deflate", Spec(32, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_IEEEFP).deflate()},
        {"bilevel_lzw", Spec(1, 1, PHOTOMETRIC_MINISBLACK).lzw().strips(21)},
        {"bilevel_tiles", Spec(1, 1, PHOTOMETRIC_MINISWHITE).tiles(16, 16)},
        {"bilevel_g4", Spec(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTFAX4).runs().strips(8)},
        {"bilevel_g3_2d", Spec(1, 1, PHOTOMETRIC_MINISWHITE).g3(GROUP3OPT_2DENCODING).runs()},
        {"bilevel_mh_word", Spec(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTRLEW).runs().lsbFirst()},
    };
    for (Seed const& s : seeds) {
        // The table is const and sized() alters the object it is called on, so a copy is sized.
        Spec file = s.file;
        // Neither 33 nor 21 is a multiple of 8 or 16, so edges are covered. With 16 by 16 tiles,
        // 33 needs three tiles, the last holding one pixel, and 21 needs two, the last holding
        // five. At one bit a pixel, 33 pixels fill four bytes and one bit of a fifth.
        file.sized(33, 21);
        TiffTest::writeTiff(std::string(argv[1]) + "/" + s.name + ".tif", file);
    }
    return 0;
}
