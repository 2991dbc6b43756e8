// The TIFF read file and its frames: numbering, sniffing, orientation, palettes, bits used,
// access methods, properties, streams and hostile files.
#include "ByteStream.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffHandFiles.h"
#include "TiffReadFixtures.h"

#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"
#include "VellFormats/Correlation/RasterHeader.h"
#include "VellFormats/TIFF/GeoTiffCorrelation.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/TIFF/TiffReadFile.h"
#include "VellFormats/TIFF/TiffReadFileFrame.h"
#include "VellFormats/TIFF/TiffRowIteratorUC.h"
#include "VellFormats/TIFF/TiffScanlineRowIterators.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using A = Vell::DataModelAttributes;
using Frame = Vell::ReadImageFileFrameInterface;
using Decodability = Vell::ImageFormatCodec::Decodability;
using TiffTest::Field;
using TiffTest::TiffBytes;

// One directory written by libtiff; pixels are x + y + sample in every sample.
struct Page {
    // The defaults describe a plain 8 x 4 gray page with 8 bits; the helpers below change only
    // what a case is about.
    int width = 8;
    int height = 4;
    int samples = 1;
    int bits = 8;
    int photometric = PHOTOMETRIC_MINISBLACK;
    int planar = PLANARCONFIG_CONTIG;
    int compression = COMPRESSION_NONE;
    int sampleFormat = SAMPLEFORMAT_UINT;
    // 0 marks a full-size image. FILETYPE_REDUCEDIMAGE makes the page a thumbnail, which is
    // numbered as a frame but counted differently when sniffing.
    std::uint32_t subfile = 0;
    std::vector<std::uint16_t> extras;
    std::vector<std::uint16_t> colourMap; // red, green and blue runs of 2^bits entries
    // A negative value leaves the maximum sample tag out.
    int maxSample = -1;
    int orientation = 0;                  // 0: no tag
    std::string description;
    std::string software;
    std::vector<double> pixelScale;       // GeoTIFF tags when given
    // Six numbers: a raster position and the model position it maps to. It has to be filled
    // whenever pixelScale is, because writePages then reads six values from it without looking at
    // its size.
    std::vector<double> tiePoint;
};

// Writes one directory per page and replaces whatever the path held, which lets a test reuse one
// path for all its cases. The file is opened through the XTIFF layer because plain libtiff doesn't
// know the GeoTIFF tags set below.
void writePages(std::string const& path, std::vector<Page> const& pages, bool bigEndian = false)
{
    TiffTest::quiet();
    // The second letter of the mode fixes the byte order of the file, independent of the machine
    // that runs the test.
    TIFF* tif = XTIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    for (Page const& p : pages) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, p.subfile);
        // TIFFSetField is variadic and reads each argument by the type of its tag, so the values
        // are cast to the tag's own width instead of being passed as they come.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(p.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(p.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(p.bits));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(p.samples));
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, std::uint16_t(p.sampleFormat));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(p.photometric));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(p.planar));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(p.compression));
        // One strip holds the full height, so a page has exactly one strip per plane, and the
        // number of a plane is also the number of its strip further down.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(p.height));
        if (!p.extras.empty())
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(p.extras.size()), p.extras.data());
        if (!p.colourMap.empty()) {
            // The map is three runs of equal length. With 8 bits it has 768 entries, so green
            // starts at 256 and blue at 512. libtiff takes 2^bits entries per run, which is why
            // BitsPerSample is set earlier.
            std::size_t const n = p.colourMap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.colourMap.data(), p.colourMap.data() + n, p.colourMap.data() + 2 * n);
        }
        if (p.maxSample >= 0)
            TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, std::uint16_t(p.maxSample));
        if (p.orientation != 0)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(p.orientation));
        if (!p.description.empty())
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
        if (!p.software.empty())
            TIFFSetField(tif, TIFFTAG_SOFTWARE, p.software.c_str());
        if (!p.pixelScale.empty()) {
            TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, p.pixelScale.data());
            TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, p.tiePoint.data());
        }
        // Separate planes are stored one after the other, each in its own strip; contiguous
        // samples share a single strip.
        int const planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
        for (int plane = 0; plane < planes; ++plane) {
            // TIFFStripSize works from the tags set above, so the buffer can be sized only after
            // them. Pages that don't have 8 bits keep zeros. In an 8-wide gray page byte 11 is
            // column 3 of row 1 and becomes 3 + 1 = 4.
            std::vector<std::uint8_t> strip(std::size_t(TIFFStripSize(tif)), 0);
            if (p.bits == 8)
                for (std::size_t i = 0; i < strip.size(); ++i)
                    strip[i] = std::uint8_t(i % std::size_t(p.width * (planes == 1 ? p.samples : 1)) + i / std::size_t(p.width));
            ASSERT_GE(TIFFWriteEncodedStrip(tif, std::uint32_t(plane), strip.data(), tmsize_t(strip.size())), 0);
        }
        // Finishes this directory and starts an empty one, so each page sets all of its tags
        // again.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    XTIFFClose(tif);
}

Page gray(int width, int height)
{
    Page p;
    p.width = width;
    p.height = height;
    return p;
}

// Smaller than the 8 x 4 pages, so that its width tells it apart in the frame numbering test.
Page thumbnail()
{
    Page p = gray(4, 2);
    p.subfile = FILETYPE_REDUCEDIMAGE;
    return p;
}

// Several contiguous samples under a black-is-zero interpretation, with no extra samples declared.
// The read file splits such a directory into one frame per sample.
Page graySamples(int samples)
{
    Page p;
    p.samples = samples;
    return p;
}

Page rgb(int bits = 8)
{
    Page p;
    p.samples = 3;
    p.bits = bits;
    p.photometric = PHOTOMETRIC_RGB;
    return p;
}

// Gives all three channels the same ramp, so each entry is gray. With 8 bits and a step of 257,
// entry 255 is 65535, the largest value that fits; a larger step would wrap around.
std::vector<std::uint16_t> rampMap(int bits, std::uint16_t step)
{
    int const n = 1 << bits;
    std::vector<std::uint16_t> map(3 * std::size_t(n));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            map[std::size_t(c * n + i)] = std::uint16_t(i * step);
    return map;
}

// The map has to hold 3 * 2^bits values for the given depth, as rampMap returns for the same bits.
Page palette(int bits, std::vector<std::uint16_t> map)
{
    Page p;
    p.bits = bits;
    p.photometric = PHOTOMETRIC_PALETTE;
    p.colourMap = std::move(map);
    return p;
}

// Provides a codec and ways to open a file with it. Each read file keeps the address of the codec,
// so the codec is declared before the file member and is destroyed after it.
class TiffReadFileTest : public VellTest::SessionTest {
protected:
    std::unique_ptr<TiffReadFile> open(std::string const& path)
    {
        // The null last argument means that the file gets no outside correlation properties; the
        // tests that need a world file pass an iterator there themselves.
        return std::make_unique<TiffReadFile>(codec, VellTest::pathSpec(path), nullptr);
    }
    // The read file is kept in the fixture, so it is still there while the test uses the frame.
    // The next call replaces it, which is why the loops let their frame go at the end of each
    // round.
    std::unique_ptr<Frame> frameOf(std::string const& path, int index = 0)
    {
        file = open(path);
        return std::unique_ptr<Frame>(file->getFrame(index));
    }

    // The argument is the LZW level; the sniffing test shows that 3 reads LZW files and 0 refuses
    // them.
    TiffFormatCodec codec{3};
    std::unique_ptr<TiffReadFile> file;
};

// Four directories make six frames, because the one with three gray samples counts once per
// sample: 1 + 1 + 3 + 1.
TEST_F(TiffReadFileTest, NumbersFramesAcrossDirectoriesAndSamplePlanes)
{
    std::string const path = dir.file("pages.tif");
    writePages(path, {thumbnail(), gray(8, 4), graySamples(3), gray(16, 8)});
    auto const read = open(path);
    ASSERT_EQ(read->numFrames(), 6);
    struct Where {
        int directory;
        int plane;
        bool multiPlane;
        int width;
    };
    // Frames 2, 3 and 4 all come from directory 2 and differ only in their plane. The thumbnail
    // keeps number 0, since numbering follows the file order.
    Where const where[] = {{0, 0, false, 4}, {1, 0, false, 8}, {2, 0, true, 8},
                           {2, 1, true, 8},  {2, 2, true, 8},  {3, 0, false, 16}};
    for (int k = 0; k < 6; ++k) {
        int directory = -1;
        int plane = -1;
        bool multiPlane = false;
        ASSERT_TRUE(read->FrameToImagePlane(k, directory, plane, multiPlane)) << k;
        EXPECT_EQ(directory, where[k].directory) << k;
        EXPECT_EQ(plane, where[k].plane) << k;
        EXPECT_EQ(multiPlane, where[k].multiPlane) << k;
        std::unique_ptr<Frame> frame(read->getFrame(k));
        ASSERT_NE(frame, nullptr) << k;
        EXPECT_EQ(frame->index(), k);
        int rows = 0;
        int columns = 0;
        frame->dimensions(rows, columns);
        EXPECT_EQ(columns, where[k].width) << k;
    }
    int directory = 0;
    int plane = 0;
    bool multiPlane = false;
    // The number after the last frame is refused by the mapping, and getFrame answers null for it
    // and for -1 instead of throwing.
    EXPECT_FALSE(read->FrameToImagePlane(6, directory, plane, multiPlane));
    EXPECT_EQ(read->getFrame(6), nullptr);
    EXPECT_EQ(read->getFrame(-1), nullptr);
    EXPECT_EQ(read->formatCodec(), &codec);
    EXPECT_EQ(read->numFilesInClosureSet(), 1);
    // The closure set has one file, yet index 3 still answers the path: the index isn't used to
    // select a member here.
    EXPECT_EQ(VellTest::text(read->getClosureSetMember(3).string()), path);

    // Sniffing counts the full-size frames first: the thumbnail is left out.
    TIFF* tif = XTIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Starts as true, so the check below proves that countFrames wrote false.
    bool fatal = true;
    // The full-size frames are 1 + 3 + 1 = 5.
    EXPECT_EQ(TiffFormatCodec::countFrames(tif, true, TiffReadFile::isReadableDirectory, fatal), 5);
    EXPECT_FALSE(fatal);
    XTIFFClose(tif);
}

// Compares two answers for the same file: what sniffing says about it, and how many frames a read
// file finds. They can differ, as the band list cases show.
TEST_F(TiffReadFileTest, SniffingAnswersByWhatTheDirectoriesHold)
{
    Page cmyk;
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    Page erdasCmyk = cmyk;
    // The same CMYK page as before; only the software text is different, and that is enough to
    // have it refused.
    erdasCmyk.software = "IMAGINE TIFF Support\nCopyright 1991 - 1999 by ERDAS, Inc. All Rights Reserved";
    Page lzw = gray(8, 4);
    lzw.compression = COMPRESSION_LZW;
    std::string const bandList = "{\n  bandList = \n";
    // Both band list pages start their description with the same text and store separate planes.
    // Three planes are accepted and two are not.
    Page twoBands = graySamples(2);
    twoBands.planar = PLANARCONFIG_SEPARATE;
    twoBands.description = bandList;
    Page threeBands = rgb();
    threeBands.planar = PLANARCONFIG_SEPARATE;
    threeBands.description = bandList;

    struct Case {
        char const* what;
        std::vector<Page> pages;
        int level;     // the codec's LZW level
        Decodability answer;
        int frames;    // of the read file
    };
    // In the case of a band list after a readable image, sniffing turns the whole file down while
    // the read file still finds its first page. A file with nothing but thumbnails is decodable,
    // so they count when there is no full-size image.
    Case const cases[] = {
        {"8-bit gray", {gray(8, 4)}, 3, Decodability::kDecodable, 1},
        {"LZW with LZW reading on", {lzw}, 3, Decodability::kDecodable, 1},
        {"LZW with LZW reading off", {lzw}, 0, Decodability::kFormatNotDecodable, 0},
        {"16-bit RGB only", {rgb(16)}, 3, Decodability::kFormatNotDecodable, 0},
        {"CMYK", {cmyk}, 3, Decodability::kDecodable, 1},
        {"CMYK from ERDAS software", {erdasCmyk}, 3, Decodability::kFormatNotDecodable, 0},
        {"three 8-bit planes with a band list", {threeBands}, 3, Decodability::kDecodable, 1},
        {"two planes with a band list", {twoBands}, 3, Decodability::kNotThisFormat, 0},
        {"a band list after a readable image", {gray(8, 4), twoBands}, 3, Decodability::kNotThisFormat, 1},
        {"reduced-resolution images only", {thumbnail(), thumbnail()}, 3, Decodability::kDecodable, 2},
    };
    std::string const path = dir.file("sniff.tif");
    for (Case const& c : cases) {
        writePages(path, c.pages);
        // The level belongs to the codec, so each case needs one of its own; the fixture's codec
        // has LZW reading on.
        TiffFormatCodec const sniffer(c.level);
        EXPECT_EQ(sniffer.isDecodableFile(VellTest::pathSpec(path), nullptr), c.answer) << c.what;
        EXPECT_EQ(TiffReadFile(sniffer, VellTest::pathSpec(path), nullptr).numFrames(), c.frames) << c.what;
    }

    struct Hand {
        char const* what;
        std::vector<Field> fields;
    };
    // A field is tag, type, count and value: 259 is the compression, 262 the photometric
    // interpretation and 258 the bits per sample. These directories are put together byte by byte,
    // because libtiff would not write a compression it doesn't know.
    Hand const hand[] = {
        {"old-style JPEG", {{259, 3, 1, 6}}},
        {"a compression libtiff does not know", {{259, 3, 1, 34999}}},
        {"LogLuv colour", {{262, 3, 1, 32845}}},
        {"unsigned 32-bit gray", {{258, 3, 1, 32}}},
    };
    for (Hand const& h : hand) {
        TiffTest::grayFile(false, 8, 4, h.fields).save(path);
        EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Decodability::kFormatNotDecodable)
            << h.what;
    }
}

TEST_F(TiffReadFileTest, ReportsTheStoredOrientation)
{
    // Orientation tag values 0 (none) to 9, and what the frame reports for each.
    int const expected[] = {0, 0, 1, 3, 2, 4, 5, 7, 6, 0};
    std::string const path = dir.file("oriented.tif");
    // 0 writes no tag at all. libtiff accepts only 1 to 8, so 9 isn't stored either, and both ends
    // of the loop expect the default 0.
    for (int tag = 0; tag <= 9; ++tag) {
        Page p = gray(6, 4);
        p.orientation = tag;
        writePages(path, {p});
        std::unique_ptr<Frame> frame = frameOf(path);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->dataOrientation(), expected[tag]) << "tag " << tag;
        Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
        Vell::Size size;
        descriptor.getOrientedSize(size);
        // The values 5 to 8 swap rows and columns, so the 6 x 4 page is reported as 4 x 6; the
        // others keep its size.
        EXPECT_EQ(size, tag >= 5 && tag <= 8 ? Vell::Size(4, 6) : Vell::Size(6, 4)) << "tag " << tag;
    }

    // A valid GeoTIFF placement decides, whatever the tag says.
    struct Geo {
        double sx;
        double sy;
        int tag;
        int orientation;
    };
    // The signs of the scales give the answer: a negative sx adds 1 and a negative sy adds 2, so
    // (-2, -2) gives 3. Each tag here would report something else by itself; tag 6, for example,
    // gave 5 in the table above.
    Geo const geo[] = {{2, 2, 3, 0}, {2, -2, 6, 2}, {-2, 2, 1, 1}, {-2, -2, 1, 3}};
    for (Geo const& g : geo) {
        Page p = gray(6, 4);
        p.orientation = g.tag;
        p.pixelScale = {g.sx, g.sy, 0};
        // Ties the raster origin to the model position (500000, 4000000).
        p.tiePoint = {0, 0, 0, 500000, 4000000, 0};
        writePages(path, {p});
        std::unique_ptr<Frame> frame = frameOf(path);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->dataOrientation(), g.orientation) << g.sx << " " << g.sy;
    }
}

TEST_F(TiffReadFileTest, TellsPalettesFromGrayLevelsAndScalesTheirEntries)
{
    // 257 is 0x0101, so entry i is i in both bytes and its high byte counts up from 0 to 255,
    // which reads as a gray ramp.
    std::vector<std::uint16_t> offGray = rampMap(8, 257);
    // Changes only the green run, which starts at 256. Its entry 7 becomes 1000, whose high byte
    // is 3, while red and blue keep 7.
    offGray[256 + 7] = 1000; // entry 7 not gray
    std::vector<std::uint16_t> small = rampMap(8, 1);
    std::vector<std::uint16_t> oneLarge = small;
    // The last blue entry goes from 255 to 256. A single value above 255 makes the whole map count
    // as 16-bit, so every entry is then taken by its high byte and the ramp is lost.
    oneLarge[2 * 256 + 255] = 256;

    struct Case {
        char const* what;
        Page page;
        A::DataModelType model;
        A::BitsPerPixel code;
        int entries;   // numPaletteEntries
        int shift;     // what turns the map into the entries
    };
    // A map counts as gray when its entries, after the shift, count up equally in all channels.
    // The 4-bit ramp is gray too, but it has 16 entries and stays a palette. Two colours become a
    // bitonal frame that reports no palette entries.
    Case const cases[] = {
        {"high bytes counting up", palette(8, rampMap(8, 257)), A::kRgbGrayModel, A::kBits8, 256, 8},
        {"values counting up", palette(8, small), A::kRgbGrayModel, A::kBits8, 256, 0},
        {"one entry off gray", palette(8, offGray), A::kRgbPaletteModel, A::kBits8, 256, 8},
        {"one value above 255", palette(8, oneLarge), A::kRgbPaletteModel, A::kBits8, 256, 8},
        {"4-bit colours", palette(4, rampMap(4, 4000)), A::kRgbPaletteModel, A::kBits8, 16, 8},
        {"two colours", palette(1, rampMap(1, 65535)), A::kBitonalModel, A::kBits1, 0, 8},
    };
    std::string const path = dir.file("palette.tif");
    for (Case const& c : cases) {
        writePages(path, {c.page});
        std::unique_ptr<Frame> frame = frameOf(path);
        ASSERT_NE(frame, nullptr) << c.what;
        EXPECT_EQ(frame->dataModel(), c.model) << c.what;
        EXPECT_EQ(frame->bitsPerPixel(), c.code) << c.what;
        EXPECT_EQ(frame->numPaletteEntries(), c.entries) << c.what;
        if (c.entries == 0)
            continue;
        // One entry more than the map has comes out black.
        std::vector<unsigned char> entries(3 * std::size_t(c.entries + 1), 99);
        // The buffer starts at 99 and one entry too many is asked for, so the zeros checked at the
        // end must have been written by the call.
        frame->getPaletteEntries(c.entries + 1, entries.data());
        std::size_t const n = std::size_t(c.entries);
        // The map is stored as channel runs and the entries come out interleaved, so sample s of
        // entry i is at s * n + i in the one and 3 * i + s in the other. In the 4-bit map entry 15
        // is 60000, which comes out as 234.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t s = 0; s < 3; ++s)
                ASSERT_EQ(entries[3 * i + s], c.page.colourMap[s * n + i] >> c.shift) << c.what << " entry " << i;
        EXPECT_EQ(entries[3 * n], 0);
        EXPECT_EQ(entries[3 * n + 2], 0);
    }
}

TEST_F(TiffReadFileTest, DerivesTheBitsUsedFromTheSamples)
{
    Page word = gray(8, 4);
    word.bits = 16;
    struct Case {
        char const* what;
        Page page;
        int bitsUsed;
    };
    // Builds on the 16-bit page and changes its maximum; the format argument is there for the one
    // signed case.
    auto maxSample = [&](int m, int format = SAMPLEFORMAT_UINT) {
        Page p = word;
        p.maxSample = m;
        p.sampleFormat = format;
        return p;
    };
    auto withExtra = [](std::vector<std::uint16_t> kinds) {
        Page p = rgb();
        // The size has to be read before the next line moves the vector away.
        p.samples = int(3 + kinds.size());
        p.extras = std::move(kinds);
        return p;
    };
    // For unsigned samples the result is the number of bits that hold the maximum minus one: 513
    // needs 10 because 512 does, 512 needs 9 because 511 does, and 256 needs 8. Signed samples
    // ignore the maximum. An extra sample adds 8 bits to RGB unless it is associated alpha.
    Case const cases[] = {
        {"16-bit without a maximum", word, 16},
        {"maximum 4095", maxSample(4095), 12},
        {"maximum 513", maxSample(513), 10},
        {"maximum 512", maxSample(512), 9},
        {"maximum 300", maxSample(300), 9},
        {"maximum 256", maxSample(256), 8},
        {"maximum 65535", maxSample(65535), 16},
        {"signed samples keep 16", maxSample(300, SAMPLEFORMAT_INT), 16},
        {"RGB", rgb(), 24},
        {"RGB with unassociated alpha", withExtra({EXTRASAMPLE_UNASSALPHA}), 32},
        {"RGB with associated alpha", withExtra({EXTRASAMPLE_ASSOCALPHA}), 24},
        {"RGB with an unspecified extra sample", withExtra({EXTRASAMPLE_UNSPECIFIED}), 32},
    };
    std::string const path = dir.file("bits.tif");
    for (Case const& c : cases) {
        writePages(path, {c.page});
        std::unique_ptr<Frame> frame = frameOf(path);
        ASSERT_NE(frame, nullptr) << c.what;
        EXPECT_EQ(frame->bitsUsedPerPixel(), c.bitsUsed) << c.what;
    }
}

// The limit is on the size of a strip, and exactly 10 MiB still counts as within it. Above it the
// frame offers no windows and reads a scanline at a time.
TEST_F(TiffReadFileTest, OffersWindowsOnlyOverStripsUpToTenMebibytes)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // Two uncompressed 8-bit strips of 12 MiB each, and of exactly 10 MiB (libtiff cuts a single
    // uncompressed strip into small ones itself); then one PackBits strip of 12 MiB.
    struct Case {
        int stripRows;
        int compression;
        bool windows;
        bool piecewise;   // read a scanline at a time
    };
    // With 4096 bytes a row, 3072 rows are 12 MiB and 2560 rows are exactly 10 MiB.
    Case const cases[] = {{3072, COMPRESSION_NONE, false, true},
                          {2560, COMPRESSION_NONE, true, false},
                          {3072, COMPRESSION_PACKBITS, false, true}};
    std::string const path = dir.file("big.tif");
    for (Case const& c : cases) {
        int const width = 4096;
        // The uncompressed files get two strips, 6144 or 5120 rows in all; the PackBits file keeps
        // to one strip of 3072.
        int const height = c.compression == COMPRESSION_NONE ? 2 * c.stripRows : c.stripRows;
        {
            TIFF* tif = TIFFOpen(path.c_str(), "w");
            ASSERT_NE(tif, nullptr);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.stripRows);
            std::vector<std::uint8_t> strip(std::size_t(width) * std::size_t(c.stripRows));
            for (int s = 0; s * c.stripRows < height; ++s) {
                // The start row of the strip is added, so every pixel is x + y modulo 256 across
                // the whole image, and a row taken from the wrong strip or offset shows up.
                for (std::size_t i = 0; i < strip.size(); ++i)
                    strip[i] = std::uint8_t(i % std::size_t(width) + i / std::size_t(width) + std::size_t(s * c.stripRows));
                ASSERT_GE(TIFFWriteEncodedStrip(tif, std::uint32_t(s), strip.data(), tmsize_t(strip.size())), 0);
            }
            TIFFClose(tif);
        }
        std::unique_ptr<Frame> frame = frameOf(path);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->isSupportedAccessMethod(Frame::kSubRegion), c.windows) << c.stripRows;
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        ASSERT_NE(rows, nullptr);
        // Windows go with the iterator that works on whole strips, their absence with the scanline
        // iterator; the two checks together pin down which one was chosen.
        EXPECT_EQ(dynamic_cast<TiffRowIteratorUC8Bit*>(rows.get()) != nullptr, c.windows) << c.stripRows;
        EXPECT_EQ(dynamic_cast<TiffRowIteratorMono8bit*>(rows.get()) != nullptr, c.piecewise) << c.stripRows;
        rows->beginReadingRows();
        Vell::DataBuffer row(rows->rowBytes());
        for (int y = 0; y < height; ++y) {
            rows->getRow(&row);
            // All rows are read in order, but only every 1021st and the last one are compared, and
            // of those every 409th column, which keeps the test quick on files of up to 24 MiB.
            if (y % 1021 == 0 || y == height - 1) {
                for (int x = 0; x < width; x += 409)
                    ASSERT_EQ(row.dataPtr()[x], std::uint8_t(x + y)) << y << " " << x;
            }
            // The row pointer is advanced only while another row follows, so it never moves past
            // the end.
            if (y + 1 < height)
                rows->incrementRowPointer();
        }
        rows->doneReadingRows();
    }
}

TEST_F(TiffReadFileTest, StreamsMustSeekAndTheirFramesReadRowsOnly)
{
    std::string const path = dir.file("tiled.tif");
    TiffTest::GdalFile f;
    // Tiles are asked for on purpose: the frame has to deny direct tile access because it comes
    // from a stream, not because the file has none.
    f.options = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"};
    TiffTest::writeGdal(path, f);
    std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);

    VellTest::ByteStream plain(bytes);
    // Runs the call and returns the message of the exception, or a fixed text when none came, so a
    // missing exception fails with a readable comparison.
    auto refusal = [](auto&& f) {
        std::unique_ptr<Vell::VELLException> e = VellTest::caught<Vell::VELLException>(f);
        return e != nullptr ? VellTest::text(e->getMessage()) : std::string("nothing thrown");
    };
    // The delete releases the file should the call return one instead of throwing.
    EXPECT_EQ(refusal([&] { delete codec.openImage(&plain); }), "Non-seekable streaming interface used");
    EXPECT_EQ(refusal([&] { delete codec.openImage(static_cast<Vell::DataStreamInterface*>(nullptr)); }),
              "Non-seekable streaming interface used");
    EXPECT_EQ(refusal([&] { Vell::FileReadDescriptor d(&plain, &codec); }), "Non-seekable streaming interface used");

    VellTest::SeekableByteStream stream(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> read(codec.openImage(&stream));
    ASSERT_NE(read, nullptr);
    // A stream has no path, so the file name is null rather than empty.
    EXPECT_EQ(read->fileName(), nullptr);
    ASSERT_EQ(read->numFrames(), 1);
    std::unique_ptr<Frame> frame(read->getFrame(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isSupportedAccessMethod(Frame::kSequentialRows));
    EXPECT_FALSE(frame->isSupportedAccessMethod(Frame::kDirectTiles));
    EXPECT_FALSE(frame->isSupportedAccessMethod(Frame::kSubRegion));
    EXPECT_GT(stream.opens, 0);
    // Releasing the frame comes before the check, which expects the stream to have been closed at
    // least once by then.
    frame.reset();
    EXPECT_GT(stream.closes, 0);

    std::vector<std::uint8_t> const junk(100, 7);
    VellTest::SeekableByteStream notTiff(junk);
    // A seekable stream with other content isn't an error at this point: a read file is returned,
    // and it simply has no frames.
    std::unique_ptr<Vell::ReadImageFileInterface> none(codec.openImage(&notTiff));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->numFrames(), 0);
}

// A gray file whose directory may carry a GeoTIFF placement and a tag 33535 record of either
// kind; the record is stored in the file's byte order.
TiffBytes placedFile(bool bigEndian, bool geoTiff, std::uint16_t record)
{
    // The buffer begins with a TIFF header, so the pixel data goes after it. Its offset is taken
    // before the bytes are added.
    TiffBytes t(bigEndian);
    std::uint32_t const data = t.size();
    for (int i = 0; i < 8 * 4; ++i)
        t.bytes.push_back(std::uint8_t(i));
    // 8 x 4 pixels of one byte make the strip 32 bytes long.
    std::vector<Field> fields = TiffTest::grayFields(8, 4, data, 32);
    if (geoTiff) {
        t.align();
        std::uint32_t const scale = t.size();
        for (double v : {2.0, 2.0, 0.0})
            t.putDouble(v);
        std::uint32_t const tie = t.size();
        for (double v : {0.0, 0.0, 0.0, 300000.0, 5000000.0, 0.0})
            t.putDouble(v);
        // Type 12 is a double. Three scales and six tie point numbers don't fit into a directory
        // entry, so each field holds the offset of its data.
        fields.push_back({33550, 12, 3, scale});
        fields.push_back({33922, 12, 6, tie});
    }
    if (record != 0) {
        t.align();
        std::uint32_t const list = t.size();
        // The list starts with its number of entries. An entry is a kind, a type, a length and an
        // offset, 12 bytes in all; length and offset of the second are written as 0 and filled in
        // once the position of the record is known.
        t.put16(2);
        // An entry of another kind first, then the record.
        t.put16(99);
        t.put16(7);
        t.put32(4);
        t.put32(0);
        std::uint32_t const entry = t.size();
        t.put16(record);
        t.put16(7);
        t.put32(0);
        t.put32(0);
        t.align();
        // Patches the entry noted above: the length is 4 bytes into it and the offset 8. Six
        // doubles (48 bytes) and 104 shorts (208 bytes) make 256; record 14 puts four shorts in
        // front and comes to 264.
        t.set32(entry + 4, record == 14 ? 264 : 256);
        t.set32(entry + 8, t.size());
        if (record == 14) {
            // The byte-order mark a TIFF header also uses: MM for big endian and II for little.
            t.put16(bigEndian ? 0x4D4D : 0x4949);
            t.put16(0);
            t.put16(4);
            t.put16(8);
        }
        for (double v : {1000.0, 2000.0, 3.0, 4.0, 0.0, 0.0})
            t.putDouble(v);
        for (int i = 0; i < 7 + 194 / 2; ++i)
            t.put16(0);
        fields.push_back({33535, 4, 1, list});
    }
    // The directory is added after everything its fields point to, and the header is set to it
    // last.
    t.firstDirectoryAt(t.directory(fields));
    return t;
}

TEST_F(TiffReadFileTest, GathersItsPropertiesInOrder)
{
    std::string const path = dir.file("placed.tif");
    placedFile(false, true, 14).save(path);
    // The six lines of a world file: x scale, two rotations, y scale, then the centre of the first
    // pixel. The stream is a temporary, so the file is closed before it is read.
    std::ofstream(dir.file("placed.tfw")) << "1\n0\n0\n-1\n100.5\n200.5\n";
    auto const read = std::make_unique<TiffReadFile>(
        codec, VellTest::pathSpec(path),
        new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, codec, VellTest::pathSpec(path),
                                           nullptr));
    std::unique_ptr<Frame> frame(read->getFrame(0));
    ASSERT_NE(frame, nullptr);
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
    // -1 stands for "not found". The comparisons after the loop are a chain of greater-than
    // checks, so a missing property fails one of them.
    int byteOrder = -1;
    int geo = -1;
    int ist = -1;
    int world = -1;
    int position = 0;
    for (set->start(); !set->endOfList(); set->step(), ++position) {
        Vell::FormatCodecPropertyInterface* p = set->openProperty();
        auto* text = dynamic_cast<TiffText*>(p);
        // Several text properties can occur, so the byte order is recognised by its id and not
        // just by its type.
        if (text != nullptr && text->getTiffId() == TiffFormatCodec::kTiffByteOrder) {
            byteOrder = position;
            Vell::StringBuffer value;
            text->getValue(value);
            EXPECT_EQ(VellTest::text(value), "14174");
        }
        if (dynamic_cast<GeoTiffCorrelation*>(p) != nullptr)
            geo = position;
        if (dynamic_cast<TiffIstCorrelation*>(p) != nullptr)
            ist = position;
        if (dynamic_cast<FormatCodecWorldCorrelation*>(p) != nullptr)
            world = position;
    }
    EXPECT_GT(byteOrder, 0) << "after the tag properties";
    EXPECT_GT(geo, byteOrder);
    EXPECT_GT(ist, geo);
    EXPECT_GT(world, ist);
    // After the loop position is the number of properties, so the world file's correlation has to
    // be the last one.
    EXPECT_EQ(world, position - 1);

    // The first correlation is the GeoTIFF one, then tag 33535's, then the world file's.
    auto insertion = [&](std::string const& p) {
        auto const r = std::make_unique<TiffReadFile>(
            codec, VellTest::pathSpec(p),
            new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, codec, VellTest::pathSpec(p),
                                               nullptr));
        std::unique_ptr<Frame> f(r->getFrame(0));
        // getProperty hands over the object, so it is held in a unique_ptr; the point is copied
        // out before it goes.
        std::unique_ptr<Vell::FormatCodecPropertyInterface> c(f->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        auto* correlation = dynamic_cast<Vell::FormatCodecCorrelation*>(c.get());
        Vell::Point3d point;
        if (correlation != nullptr)
            correlation->getInsertionPoint(point);
        return point;
    };
    // The tie point puts the upper edge at 5000000. Four rows of 2 units each lie below it, so the
    // lower-left corner is 8 lower.
    EXPECT_EQ(insertion(path).y, 5000000.0 - 8.0) << "GeoTIFF: the lower-left corner";
    placedFile(false, false, 14).save(path);
    // The path stays the same, so the world file is still beside it and has to lose against the
    // record in the tag. Only the next file, with neither placement nor record, lets it decide.
    EXPECT_EQ(insertion(path), Vell::Point3d(1000, 2000, 0)) << "tag 33535";
    placedFile(false, false, 0).save(path);
    // The world file gives the centre of the pixel, 100.5; half of a 1-unit pixel to the left is
    // its corner, 100.0.
    EXPECT_EQ(insertion(path).x, 100.0) << "world file: the corner of the first pixel";
}

TEST_F(TiffReadFileTest, ReadsTheTag33535RecordInEitherByteOrder)
{
    std::string const path = dir.file("ist.tif");
    for (bool big : {false, true}) {
        // Record 14 starts with its own byte-order mark and record 18 doesn't, so both ways of
        // learning the order are tried in both kinds of file.
        for (std::uint16_t record : {std::uint16_t(14), std::uint16_t(18)}) {
            placedFile(big, false, record).save(path);
            std::unique_ptr<Frame> frame = frameOf(path);
            ASSERT_NE(frame, nullptr);
            // The member isn't part of the frame interface, hence the cast to the concrete class.
            // The caller owns the result.
            std::unique_ptr<TiffIstCorrelation> ist(static_cast<TiffReadFileFrame*>(frame.get())->getIstCorrelation());
            ASSERT_NE(ist, nullptr) << big << " " << record;
            Vell::Point3d point;
            ist->getInsertionPoint(point);
            EXPECT_EQ(point, Vell::Point3d(1000, 2000, 0)) << big << " " << record;
            // The property is looked up by name, and the name is made from the tag id by a lambda
            // called on the spot.
            std::unique_ptr<Vell::FormatCodecPropertyInterface> order(frame->getProperty(
                [] { Vell::StringBuffer n; TiffLocal::getPropertyName(TiffFormatCodec::kTiffByteOrder, n); return n; }()));
            auto* text = dynamic_cast<TiffText*>(order.get());
            ASSERT_NE(text, nullptr);
            Vell::StringBuffer value;
            text->getValue(value);
            EXPECT_EQ(VellTest::text(value), big ? "14173" : "14174");
        }
    }
}

TEST_F(TiffReadFileTest, ReadsPrivateTagsFromTheFramesOwnDirectory)
{
    TiffBytes t(false);
    std::uint32_t const data = t.size();
    for (int i = 0; i < 32; ++i)
        t.bytes.push_back(0);
    std::uint32_t next = 0;
    // next receives the position of the link to the following directory, so the second one can be
    // attached once its offset is known. Both directories share the same pixel data.
    std::uint32_t const first = t.directory(TiffTest::grayFields(8, 4, data, 32), &next);
    std::vector<Field> second = TiffTest::grayFields(8, 4, data, 32);
    // Type 4 is a 32-bit value, so 77 stands in the entry itself. Only the second directory has
    // the tag.
    second.push_back({65000, 4, 1, 77});
    t.set32(next, t.directory(second));
    t.firstDirectoryAt(first);
    std::string const path = dir.file("private.tif");
    t.save(path);

    Vell::StringBuffer name;
    TiffFormatCodec::getPrivateTagName(65000, name);
    auto const read = open(path);
    ASSERT_EQ(read->numFrames(), 2);
    // Both frames are alive at once, so the check also covers that one frame's directory doesn't
    // leak into the other's answer.
    std::unique_ptr<Frame> frame0(read->getFrame(0));
    std::unique_ptr<Frame> frame1(read->getFrame(1));
    EXPECT_EQ(std::unique_ptr<Vell::FormatCodecPropertyInterface>(frame0->getProperty(name)), nullptr);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> found(frame1->getProperty(name));
    auto* tag = dynamic_cast<TiffPrivateTag*>(found.get());
    ASSERT_NE(tag, nullptr);
    unsigned int value = 0;
    // The size passed has to match the stored value: four bytes for one 32-bit number.
    ASSERT_TRUE(tag->getValue(&value, sizeof value));
    EXPECT_EQ(value, 77u);
}

// The number of frames is found when the file is opened, but getFrame goes back to the path. It
// answers null both when the file has been deleted and when something else is there now.
TEST_F(TiffReadFileTest, DoesNotHandOutAFrameWhoseFileIsGone)
{
    std::string const path = dir.file("gone.tif");
    writePages(path, {gray(8, 4)});
    auto const read = open(path);
    ASSERT_EQ(read->numFrames(), 1);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(read->getFrame(0), nullptr);
    std::ofstream(path) << "no longer a TIFF";
    EXPECT_EQ(read->getFrame(0), nullptr);
}

TEST_F(TiffReadFileTest, TheSessionFindsTheRegisteredCodecForTiffFiles)
{
    std::string const path = dir.file("found.tif");
    writePages(path, {gray(8, 4), rgb()});
    // The calls below name no codec, so they can find it only through the session it is registered
    // with.
    ASSERT_TRUE(session->registerFormatCodec(codec));
    Vell::ImageFormatCodec const* found = nullptr;
    EXPECT_EQ(Vell::FileReadDescriptor::findImageFileCodec(VellTest::pathSpec(path), found), 0);
    EXPECT_EQ(found, &codec);
    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path));
    EXPECT_EQ(descriptor.formatCodec(), &codec);
    EXPECT_EQ(descriptor.numFrames(), 2);
    // Frame 1 is the RGB page, so the data model has to follow the frame that was set and not stay
    // with the gray first one.
    ASSERT_TRUE(descriptor.setFrame(1));
    EXPECT_EQ(descriptor.dataModel()->dataModelType(), A::kRgbModel);
}

// Every frame read to the end: each row either arrives or raises the library's exception.
// Answers the rows that arrived; `exceptions` counts the others, and `zeros` tells whether every
// byte that arrived was 0.
int readEverything(TiffReadFile& read, int& exceptions, bool& zeros)
{
    zeros = true;
    int delivered = 0;
    // Caps the work for files that claim many frames.
    int const frames = std::min(read.numFrames(), 3);
    for (int k = 0; k < frames; ++k) {
        std::unique_ptr<Frame> frame(read.getFrame(k));
        if (frame == nullptr)
            continue;
        // The orientation and the property set are asked for only to run their code on the file;
        // the set belongs to the caller and is deleted at once.
        frame->dataOrientation();
        delete frame->newPropertySetIterator();
        // The outer handler covers creating the iterator and beginning to read; a failure there
        // counts once and ends this frame.
        try {
            std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
            if (rows == nullptr)
                continue;
            rows->beginReadingRows();
            Vell::DataBuffer row(rows->rowBytes());
            int const n = rows->numRows();
            for (int y = 0; y < n; ++y) {
                // A row that fails counts by itself and the loop still moves on to the next, so
                // one bad row doesn't hide those after it.
                try {
                    rows->getRow(&row);
                    ++delivered;
                    zeros = zeros && std::all_of(row.dataPtr(), row.dataPtr() + row.numBytes(),
                                                 [](unsigned char b) { return b == 0; });
                } catch (Vell::VELLException* e) {
                    // The library throws its exceptions by pointer, so whoever catches one has to
                    // delete it.
                    delete e;
                    ++exceptions;
                }
                if (y + 1 < n)
                    rows->incrementRowPointer();
            }
            rows->doneReadingRows();
        } catch (Vell::VELLException* e) {
            delete e;
            ++exceptions;
        }
    }
    return delivered;
}

TEST_F(TiffReadFileTest, HostileFilesEndInExceptionsOrTheRowsThatCouldBeDecoded)
{
    std::string const path = dir.file("hostile.tif");
    // Links the directories into a ring: each points to the next and the last back to the first.
    // With one directory (0 + 1) % 1 is 0, so it points to itself.
    auto loop = [](int directories) {
        TiffBytes t(false);
        std::uint32_t const data = t.size();
        for (int i = 0; i < 32; ++i)
            t.bytes.push_back(1);
        std::vector<std::uint32_t> at;
        std::vector<std::uint32_t> next;
        for (int d = 0; d < directories; ++d) {
            std::uint32_t n = 0;
            at.push_back(t.directory(TiffTest::grayFields(8, 4, data, 32), &n));
            next.push_back(n);
        }
        for (int d = 0; d < directories; ++d)
            t.set32(next[std::size_t(d)], at[std::size_t((d + 1) % directories)]);
        t.firstDirectoryAt(at[0]);
        return t;
    };
    TiffBytes pastTheEnd(false);
    // An offset of 1 MiB in a file that is only a few bytes long.
    pastTheEnd.firstDirectoryAt(1 << 20);
    TiffBytes notTiff(false);
    // In a little-endian header byte 2 is the low byte of the version number, which is 42 for
    // TIFF.
    notTiff.bytes[2] = 41;

    // Every row comes out: a strip that cannot be read reads as zeros.
    struct Case {
        char const* what;
        TiffBytes file;
        int frames;
        bool zeros;   // nothing decodes
    };
    // A ring is cut where it would repeat, so it has as many frames as directories. Impossible
    // dimensions leave no frame, while damage to a strip's size or place keeps the frame and shows
    // only in its rows.
    Case const cases[] = {
        {"a header and nothing else", TiffBytes(false), 0, false},
        {"a directory past the end", pastTheEnd, 0, false},
        {"no TIFF version", notTiff, 0, false},
        {"a directory that points to itself", loop(1), 1, false},
        {"two directories that point to each other", loop(2), 2, false},
        {"width 0", TiffTest::grayFile(false, 8, 4, {{256, 4, 1, 0}}), 0, false},
        {"width 2^31", TiffTest::grayFile(false, 8, 4, {{256, 4, 1, 0x80000000u}}), 0, false},
        {"length 2^31", TiffTest::grayFile(false, 8, 4, {{257, 4, 1, 0x80000000u}, {278, 4, 1, 4}}), 0, false},
        {"a huge strip byte count", TiffTest::grayFile(false, 8, 4, {{279, 4, 1, 0xFFFFFFF0u}}), 1, false},
        {"a huge LZW strip byte count",
         TiffTest::grayFile(false, 8, 4, {{259, 3, 1, 5}, {279, 4, 1, 0xFFFFFFF0u}}), 1, false},
        {"a strip past the end", TiffTest::grayFile(false, 8, 4, {{273, 4, 1, 0x10000000u}}), 1, true},
    };
    for (Case const& c : cases) {
        c.file.save(path);
        auto const read = open(path);
        EXPECT_EQ(read->numFrames(), c.frames) << c.what;
        int exceptions = 0;
        bool zeros = false;
        int const rows = readEverything(*read, exceptions, zeros);
        EXPECT_EQ(exceptions, 0) << c.what;
        // Each frame that is found is 4 rows high, and all of them have to arrive.
        EXPECT_EQ(rows, 4 * c.frames) << c.what;
        // Zeros are demanded only where nothing can decode; the other cases may deliver pixels.
        EXPECT_TRUE(zeros || !c.zeros) << c.what;
        // The answer isn't checked: the call is there to show that sniffing such a file comes to
        // an end.
        codec.isDecodableFile(VellTest::pathSpec(path), nullptr);
    }
}

// Strips of 8 rows cut 10 bytes into strip 6: the strips before arrive whole, the cut one keeps
// what decodes of it with zeros after, and the strips past the end read as zeros.
TEST_F(TiffReadFileTest, ACutFileGivesTheRowsBeforeTheCutAndZerosAfter)
{
    std::string const path = dir.file("cut.tif");
    TiffTest::GdalFile f;
    f.options = {"COMPRESS=LZW", "BLOCKYSIZE=8"};
    TiffTest::writeGdal(path, f);
    // The expected pixels are taken before the file is cut, since afterwards they could no longer
    // be read from it.
    std::vector<std::uint8_t> const whole =
        TiffTest::expectedPixels(path, f, TiffTest::Out::Gray8, 0, TiffTest::Expect(), 0, 0, f.width, f.height);
    // Halfway through strip 6: its first rows decode whole from what is left.
    std::pair<std::uint64_t, std::uint64_t> const strip = TiffTest::strileOf(path, 6);
    // strip.first is the offset of the strip and strip.second its length in bytes, so half of its
    // compressed data remains.
    std::uint64_t const cutAt = strip.first + strip.second / 2;
    TiffTest::cutFile(path, cutAt);

    std::unique_ptr<Frame> frame = frameOf(path);
    ASSERT_NE(frame, nullptr);
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    rows->beginReadingRows();
    Vell::DataBuffer row(rows->rowBytes());
    int decodedOfTheCutStrip = 0;
    for (int y = 0; y < f.height; ++y) {
        rows->getRow(&row);
        for (int x = 0; x < f.width; ++x) {
            std::uint8_t const want = whole[std::size_t(y) * std::size_t(f.width) + std::size_t(x)];
            std::uint8_t const got = row.dataPtr()[x];
            // Strip 6 covers rows 48 to 55. Rows before it have to match, rows after it have to be
            // zero, and within it each pixel may be either, because where the decoder stops
            // depends on the data.
            if (y < 6 * 8)
                ASSERT_EQ(got, want) << "row " << y << " column " << x;
            else if (y < 7 * 8)
                ASSERT_TRUE(got == want || got == 0) << "row " << y << " column " << x;
            else
                ASSERT_EQ(got, 0) << "row " << y << " column " << x;
            // Counts the pixels of the cut strip that aren't zero. Without it a reader that
            // dropped the whole strip would pass the lenient check above.
            decodedOfTheCutStrip += y >= 6 * 8 && y < 7 * 8 && got != 0 ? 1 : 0;
        }
        if (y + 1 < f.height)
            rows->incrementRowPointer();
    }
    EXPECT_GT(decodedOfTheCutStrip, 0);
}

TEST_F(TiffReadFileTest, NumbersAtMost65535FramesOf65536Directories)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    TiffBytes t(false);
    std::uint32_t const data = t.size();
    for (int i = 0; i < 32; ++i)
        t.bytes.push_back(std::uint8_t(i));
    // The link field of the previous directory, patched as soon as the offset of the next one is
    // known; the first directory is linked from the header instead.
    std::uint32_t previousNext = 0;
    // All directories share one strip of 32 bytes, so the file holds little more than directories.
    // There is one more of them than the limit on frames.
    for (int d = 0; d < 65536; ++d) {
        std::uint32_t next = 0;
        std::uint32_t const at = t.directory(TiffTest::grayFields(8, 4, data, 32), &next);
        if (d == 0)
            t.firstDirectoryAt(at);
        else
            t.set32(previousNext, at);
        previousNext = next;
    }
    std::string const path = dir.file("many.tif");
    t.save(path);

    auto const read = open(path);
    ASSERT_EQ(read->numFrames(), TiffReadFile::kMaxFrames);
    // The last numbered frame has to be readable too, not just counted.
    std::unique_ptr<Frame> last(read->getFrame(TiffReadFile::kMaxFrames - 1));
    ASSERT_NE(last, nullptr);
    std::unique_ptr<Vell::RowIteratorInterface> rows(last->getRowIterator());
    ASSERT_NE(rows, nullptr);
    rows->beginReadingRows();
    Vell::DataBuffer row(rows->rowBytes());
    // Moves on before anything is read, so row 1 is fetched without row 0. Its column 3 is byte 8
    // + 3 = 11 of the data, which counts up from 0.
    rows->incrementRowPointer();
    rows->getRow(&row);
    EXPECT_EQ(row.dataPtr()[3], 11);
    rows->doneReadingRows();
}

} // namespace
