// The TIFF layouts the reader refuses, each as GDAL or libtiff writes it or built by hand: no
// frame, and sniffing answers that the file is TIFF the codec cannot decode. The layouts beside
// them read.
#include "TestSupport.h"
#include "TiffHandFiles.h"
#include "TiffReadLayouts.h"

#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffReadFile.h"

#include <functional>
#include <string>

namespace {

using TiffTest::O;
using TiffTest::Spec;

struct RefusedLayout {
    char const* what;
    std::function<void(std::string const&)> write;
    int frames;
};

RefusedLayout byGdal(char const* what, GDALDataType type, int bands, O options, int frames = 0)
{
    TiffTest::GdalFile const file = TiffTest::gdal(type, bands, std::move(options));
    return {what, [file](std::string const& path) { TiffTest::writeGdal(path, file); }, frames};
}

RefusedLayout byLibtiff(char const* what, Spec const& file, int frames = 0)
{
    return {what, [file](std::string const& path) { TiffTest::writeTiff(path, file); }, frames};
}

// One 1-bit strip of 100000 x 50000 pixels (625 MB decoded) coded by `compression`, of which the
// file holds a few bytes.
RefusedLayout hugeBilevelStrip(char const* what, std::uint32_t compression, int frames)
{
    return {what,
            [compression](std::string const& path) {
                TiffTest::TiffBytes t(false);
                std::uint32_t const data = t.size();
                t.bytes.resize(t.bytes.size() + 64, 0);
                std::vector<TiffTest::Field> fields = TiffTest::grayFields(100000, 50000, data, 64);
                for (TiffTest::Field& f : fields) {
                    if (f.tag == TIFFTAG_BITSPERSAMPLE)
                        f.value = 1;
                    else if (f.tag == TIFFTAG_COMPRESSION)
                        f.value = compression;
                }
                t.firstDirectoryAt(t.directory(fields));
                t.save(path);
            },
            frames};
}

// 65535 8-bit gray samples a pixel in one uncompressed strip of `width` x `height`, of which the
// file holds a few bytes: a band frame decodes the strip with all its samples.
RefusedLayout manySamplesStrip(char const* what, std::uint32_t width, std::uint32_t height, int frames)
{
    return {what,
            [width, height](std::string const& path) {
                TiffTest::TiffBytes t(false);
                std::uint32_t const data = t.size();
                t.bytes.resize(t.bytes.size() + 64, 0);
                std::vector<TiffTest::Field> fields = TiffTest::grayFields(width, height, data, 64);
                for (TiffTest::Field& f : fields)
                    if (f.tag == TIFFTAG_SAMPLESPERPIXEL)
                        f.value = 65535;
                t.firstDirectoryAt(t.directory(fields));
                t.save(path);
            },
            frames};
}

class TiffRefusedLayouts : public VellTest::SessionTest {
protected:
    TiffFormatCodec codec{3};
};

TEST_F(TiffRefusedLayouts, HaveNoFramesBesideLayoutsThatRead)
{
    RefusedLayout const cases[] = {
        // Colour other than three or four unsigned 8-bit samples.
        byGdal("16-bit RGB", GDT_UInt16, 3, {"PHOTOMETRIC=RGB"}),
        byGdal("12-bit RGB", GDT_UInt16, 3, {"PHOTOMETRIC=RGB", "NBITS=12"}),
        byGdal("10-bit RGB", GDT_UInt16, 3, {"PHOTOMETRIC=RGB", "NBITS=10"}),
        byGdal("32-bit integer RGB", GDT_UInt32, 3, {"PHOTOMETRIC=RGB"}),
        byGdal("32-bit float RGB", GDT_Float32, 3, {"PHOTOMETRIC=RGB"}),
        byGdal("16-bit CMYK", GDT_UInt16, 4, {"PHOTOMETRIC=CMYK"}),
        byGdal("CMYK with an extra sample", GDT_Byte, 5, {"PHOTOMETRIC=CMYK"}),
        byGdal("RGB with two extra samples", GDT_Byte, 5, {"PHOTOMETRIC=RGB", "ALPHA=YES"}),
        byGdal("8-bit CMYK reads", GDT_Byte, 4, {"PHOTOMETRIC=CMYK"}, 1),
        byGdal("8-bit RGBA reads", GDT_Byte, 4, {"PHOTOMETRIC=RGB", "ALPHA=YES"}, 1),
        // One sample other than unsigned up to 16 bits, signed 16 or 32 bits, or 32-bit float.
        byGdal("signed 8-bit gray", GDT_Byte, 1, {"PIXELTYPE=SIGNEDBYTE"}),
        byLibtiff("unsigned 24-bit gray", Spec(24, 1, PHOTOMETRIC_MINISBLACK)),
        byLibtiff("signed 24-bit gray", Spec(24, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_INT)),
        byGdal("unsigned 32-bit gray", GDT_UInt32, 1, {}),
        byGdal("64-bit float", GDT_Float64, 1, {}),
        byGdal("64-bit unsigned", GDT_UInt64, 1, {}),
        byGdal("16-bit float", GDT_Float32, 1, {"NBITS=16"}),
        byLibtiff("24-bit float", Spec(24, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_IEEEFP)),
        byGdal("complex 16-bit integers", GDT_CInt16, 1, {}),
        byGdal("complex 32-bit floats", GDT_CFloat32, 1, {}),
        byLibtiff("unsigned 16-bit gray reads", Spec(16, 1, PHOTOMETRIC_MINISBLACK), 1),
        byGdal("signed 32-bit gray reads", GDT_Int32, 1, {}, 1),
        // Several gray samples other than unsigned 8 or 16 bits.
        byGdal("two 1-bit samples", GDT_Byte, 2, {"NBITS=1", "PHOTOMETRIC=MINISBLACK"}),
        byGdal("two 12-bit samples", GDT_UInt16, 2, {"NBITS=12", "PHOTOMETRIC=MINISBLACK"}),
        byGdal("two signed 16-bit planes", GDT_Int16, 2, {"PHOTOMETRIC=MINISBLACK", "INTERLEAVE=BAND"}),
        byGdal("two signed 32-bit samples", GDT_Int32, 2, {"PHOTOMETRIC=MINISBLACK"}),
        byGdal("three float samples", GDT_Float32, 3, {"PHOTOMETRIC=MINISBLACK"}),
        byGdal("two 16-bit samples read", GDT_UInt16, 2, {"PHOTOMETRIC=MINISBLACK"}, 2),
        // A 1-bit strip decoding past 512 MiB reads only uncompressed or CCITT-coded.
        hugeBilevelStrip("a huge LZW 1-bit strip", COMPRESSION_LZW, 0),
        hugeBilevelStrip("a huge Deflate 1-bit strip", COMPRESSION_ADOBE_DEFLATE, 0),
        hugeBilevelStrip("a huge uncompressed 1-bit strip reads", COMPRESSION_NONE, 1),
        hugeBilevelStrip("a huge Group 4 1-bit strip reads", COMPRESSION_CCITTFAX4, 1),
        // Gray samples in the pixel all count: 8193 x 65535 bytes pass 512 MiB, 8192 x 65535 not.
        manySamplesStrip("65535 gray samples in a strip past 512 MiB", 8193, 1, 0),
        manySamplesStrip("65535 gray samples in a strip of 512 MiB read", 8192, 1, 65535),
    };
    std::string const path = dir.file("refused.tif");
    for (RefusedLayout const& c : cases) {
        SCOPED_TRACE(c.what);
        c.write(path);
        EXPECT_EQ(TiffReadFile(codec, VellTest::pathSpec(path), nullptr).numFrames(), c.frames);
        EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr),
                  c.frames > 0 ? Vell::ImageFormatCodec::kDecodable : Vell::ImageFormatCodec::kFormatNotDecodable);
    }
}

} // namespace
