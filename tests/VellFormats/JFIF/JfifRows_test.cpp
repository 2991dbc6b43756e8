// JPEG rows: equal to libjpeg's own accurate decode by name and through streams, CMYK and YCCK
// colour, files cut short, and errors raised by the frame and by the row calls.
#include "ByteStream.h"
#include "JfifTestSupport.h"
#include "VellFormats/FormatStreamIo.h"
#include "VellFormats/JFIF/JfifReadFileFrame.h"

#include <cpl_conv.h>
#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using VellTest::Bytes;
using VellTest::FrameRead;
namespace Jpeg = VellTest::Jpeg;
using VellTest::encoding;
using Attributes = Vell::DataModelAttributes;

// Holds one codec for all the reads of a test, and the checks that compare its rows with a
// reference decode. Files a test makes itself go into the session's directory through store().
class JfifRows : public VellTest::SessionTest {
protected:
    std::string store(std::string const& name, Bytes const& bytes) { return VellTest::store(dir, name, bytes); }

    // Reads the file by name, through FormatStreamIo and through a stream of the bytes, and
    // expects every way to deliver the rows of libjpeg's own decode with the accurate integer DCT.
    void expectLibjpegRows(std::string const& path, Bytes const& bytes)
    {
        // The reference is decoded from the bytes in memory, independently of the codec, and
        // serves all three ways of reading. libraryRows brings it to the layout the codec
        // delivers.
        Bytes const expected = Jpeg::libraryRows(Jpeg::decode(bytes));
        Jpeg::Decoded const header = Jpeg::decode(bytes);
        // Decides the whole expected layout. Gray files give one byte a pixel; all others, inks
        // included, give four bytes of which three carry colour, hence 32 bits per pixel but 24
        // used.
        bool const gray = header.space == JCS_GRAYSCALE;

        FrameRead const byName = VellTest::readByName(codec, path);
        EXPECT_EQ(byName.rows, header.height);
        EXPECT_EQ(byName.columns, header.width);
        EXPECT_EQ(byName.model, gray ? Attributes::kRgbGrayModel : Attributes::kRgbModel);
        EXPECT_EQ(byName.bitsPerPixel, gray ? Attributes::kBits8 : Attributes::kBits32);
        EXPECT_EQ(byName.bitsUsed, gray ? 8 : 24);
        // Rows are packed without padding at their end: 37 pixels take 148 bytes in colour and 37
        // in gray.
        EXPECT_EQ(byName.rowBytes, header.width * (gray ? 1 : 4));
        // A result of -1 means that no row differs; otherwise the number names the first bad row,
        // which tells more than a failed comparison of whole buffers.
        EXPECT_EQ(VellTest::firstDifferentRow(byName.pixels, expected, byName.rowBytes), -1) << "by name";

        FormatStreamIo file(VellTest::pathSpec(path));
        FrameRead const throughFile = VellTest::readStream(codec, file);
        EXPECT_EQ(VellTest::firstDifferentRow(throughFile.pixels, expected, byName.rowBytes), -1) << "FormatStreamIo";

        // This path has no file behind it, so a decoder that fell back on a file name would fail
        // here although the other two ways passed.
        VellTest::ByteStream memory(bytes);
        FrameRead const throughMemory = VellTest::readStream(codec, memory);
        EXPECT_EQ(VellTest::firstDifferentRow(throughMemory.pixels, expected, byName.rowBytes), -1) << "byte stream";
    }

    JfifFormatCodec codec;
};

// The bytes are made by a function and not stored in the table, so a large picture is encoded when
// its case is reached and released before the next one.
struct Made {
    char const* what;
    std::function<Bytes()> make;
};

TEST_F(JfifRows, RowsEqualLibjpegAccurateDecodeByNameAndThroughStreams)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // The large cases cover long runs of data through the readers; the small ones cover edges: a
    // single pixel, a single column, and dimensions that are not multiples of the 8 or 16 pixel
    // blocks JPEG codes in.
    Made const cases[] = {
        // The layouts of ImageMagick at quality 90 (chroma at full size) and of cjpeg (4:2:0,
        // progressive), at the size of a camera picture.
        {"3000 x 2000 RGB, q90, 1x1", [] { return Jpeg::encode(Jpeg::plasma(3000, 2000, 3, 1), encoding(90, false, 1)); }},
        {"3000 x 2000 gray, q90", [] { return Jpeg::encode(Jpeg::plasma(3000, 2000, 1, 2), encoding(90, false, 1)); }},
        {"3000 x 2000 RGB, q90, progressive 4:2:0",
         [] { return Jpeg::encode(Jpeg::plasma(3000, 2000, 3, 1), encoding(90, true, 2)); }},
        {"3000 x 2000 gray, q90, progressive",
         [] { return Jpeg::encode(Jpeg::plasma(3000, 2000, 1, 2), encoding(90, true, 1)); }},
        // Heights that leave a last batch of 1 to 3 rows, odd widths, restart markers.
        {"4:2:0, 37 x 5, restart every row", [] {
             Jpeg::Encoding e = encoding(75, false, 2);
             e.restartRows = 1;
             return Jpeg::encode(Jpeg::plasma(37, 5, 3, 3), e);
         }},
        {"1 x 1 RGB", [] { return Jpeg::encode(Jpeg::plasma(1, 1, 3, 4), encoding(90, false, 2)); }},
        {"1 x 7 gray", [] { return Jpeg::encode(Jpeg::plasma(1, 7, 1, 5), encoding(90, false, 1)); }},
        {"RGB stored as RGB", [] {
             Jpeg::Encoding e = encoding(90, false, 1);
             // The components are stored as RGB, so decoding must not apply the usual YCbCr
             // conversion. Treating the data as YCbCr would give wrong colours in rows of the
             // right size.
             e.stored = JCS_RGB;
             return Jpeg::encode(Jpeg::plasma(45, 30, 3, 6), e);
         }},
        // Inks decoded one row at a time and converted to RGB.
        {"CMYK", [] { return Jpeg::encode(Jpeg::plasma(83, 19, 4, 7), encoding(90, false, 1)); }},
        {"YCCK, 4:2:0", [] {
             Jpeg::Encoding e = encoding(90, false, 2);
             // Stores the four inks as YCCK: the first three go through the YCbCr transform and
             // black is kept apart. The decoder has to undo that transform before it combines the
             // inks with black.
             e.stored = JCS_YCCK;
             return Jpeg::encode(Jpeg::plasma(83, 19, 4, 8), e);
         }},
        {"YCCK, progressive", [] {
             Jpeg::Encoding e = encoding(80, true, 2);
             e.stored = JCS_YCCK;
             return Jpeg::encode(Jpeg::plasma(64, 48, 4, 9), e);
         }},
    };
    int index = 0;
    for (Made const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const bytes = c.make();
        // Streams deliver the last bytes in a partial block.
        EXPECT_NE(bytes.size() % 4096, 0u);
        // The running index gives each case a file of its own, made0.jpg, made1.jpg and so on.
        expectLibjpegRows(store("made" + std::to_string(index++) + ".jpg", bytes), bytes);
    }
}

TEST_F(JfifRows, ImageMagickAndCjpegFilesEqualLibjpegAccurateDecode)
{
    // tests/data/jfif/make_fixtures.sh: an ImageMagick plasma at quality 90 and its cjpeg
    // -progressive twin, in colour and in gray; ImageMagick CMYK of a photograph.
    char const* const names[] = {"plasma_rgb_q90.jpg", "plasma_gray_q90.jpg", "plasma_rgb_q90_progressive.jpg",
                                 "plasma_gray_q90_progressive.jpg", "rose_cmyk.jpg"};
    for (char const* name : names) {
        SCOPED_TRACE(name);
        std::string const path = VellTest::dataFile(std::string("jfif/") + name);
        expectLibjpegRows(path, Jpeg::readBytes(path));
    }
}

// What GDAL's JPEG driver reads from a file (its own libjpeg calls, the accurate integer DCT),
// laid out as our rows: gray as it is, other files as four bytes a pixel, the fourth 255 unless
// four bands are read. GDAL delivers CMYK and YCCK files as RGB (each ink times black over 255,
// truncated) unless `inks`, which gives a CMYK file's inks as libjpeg decodes them.
Bytes gdalRows(std::string const& path, bool inks = false)
{
    // Called on each use because a test may run alone; registering the drivers again has no
    // effect.
    GDALAllRegister();
    // The option has to be set before GDALOpen, since the driver fixes the band count and colour
    // conversion when it opens the file. Null clears the setting and brings back the default
    // conversion to RGB. It is cleared again right after opening so that it does not leak into
    // later reads on this thread.
    CPLSetThreadLocalConfigOption("GDAL_JPEG_TO_RGB", inks ? "NO" : nullptr);
    GDALDatasetH const dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    CPLSetThreadLocalConfigOption("GDAL_JPEG_TO_RGB", nullptr);
    if (dataset == nullptr)
        return Bytes();
    int const width = GDALGetRasterXSize(dataset);
    int const height = GDALGetRasterYSize(dataset);
    int const bands = GDALGetRasterCount(dataset);
    int const pixelBytes = bands == 1 ? 1 : 4;
    // Filled with 255 beforehand: when three bands are read into four-byte pixels, nothing writes
    // the fourth byte and it keeps this value, matching the opaque byte of the codec's rows.
    Bytes rows(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(pixelBytes), 255);
    int bandMap[] = {1, 2, 3, 4};
    // The three spacings make GDAL interleave the bands. For 140 pixels in colour, neighbouring
    // pixels lie 4 bytes apart, rows 560 and bands 1, so the second band starts at offset 1. The
    // band count is capped at 4, the length of bandMap.
    CPLErr const read = GDALDatasetRasterIO(dataset, GF_Read, 0, 0, width, height, rows.data(), width, height, GDT_Byte,
                                            std::min(bands, 4), bandMap, pixelBytes, pixelBytes * width, 1);
    GDALClose(dataset);
    // An empty result stands for failure, both here and when the file does not open. Callers have
    // to tell it apart from rows before they compare.
    return read == CE_None ? rows : Bytes();
}

TEST_F(JfifRows, RowsEqualGdalsPixels)
{
    // tests/data/jfif: make_fixtures.sh (ImageMagick and cjpeg files) and make_gdal_fixtures.py
    // (written by GDAL's JPEG driver).
    char const* const same[] = {
        "plasma_gray_q90.jpg",             // gray
        "plasma_gray_q90_progressive.jpg", // gray, progressive
        "plasma_rgb_q90.jpg",              // YCbCr, chroma at full size
        "plasma_rgb_q90_progressive.jpg",  // YCbCr 4:2:0, progressive
        "ycbcr_gdal_q90.jpg",              // YCbCr 4:2:0, GDAL's own writing
    };
    for (char const* name : same) {
        SCOPED_TRACE(name);
        std::string const path = VellTest::dataFile(std::string("jfif/") + name);
        Bytes const gdal = gdalRows(path);
        ASSERT_FALSE(gdal.empty());
        FrameRead const read = VellTest::readByName(codec, path);
        EXPECT_EQ(VellTest::firstDifferentRow(read.pixels, gdal, read.rowBytes), -1);
    }

    // Ink files decode to GDAL's very inks; their colour is each ink times black over 255,
    // rounded where GDAL truncates, so it may stand one level above GDAL's.
    char const* const inks[] = {
        "cmyk_gdal_q90.jpg", // CMYK, GDAL's own writing
        "rose_cmyk.jpg",     // YCCK (Adobe), ImageMagick's
    };
    for (char const* name : inks) {
        SCOPED_TRACE(name);
        std::string const path = VellTest::dataFile(std::string("jfif/") + name);
        Bytes const gdal = gdalRows(path);
        FrameRead const read = VellTest::readByName(codec, path);
        // Stops the test on a size mismatch, because the loop below indexes both buffers by the
        // length of GDAL's.
        ASSERT_EQ(read.pixels.size(), gdal.size());
        int outside = 0;
        int above = 0;
        for (std::size_t i = 0; i < gdal.size(); ++i) {
            // Computed as a signed int, so a sample below GDAL's shows as negative and does not
            // wrap. An ink of 201 with black 128 gives 100.89: GDAL truncates to 100 and the codec
            // rounds to 101, a permitted difference of 1.
            int const difference = read.pixels[i] - gdal[i];
            outside += difference < 0 || difference > 1;
            above += difference == 1;
        }
        EXPECT_EQ(outside, 0);
        std::printf("%s: %d of %zu samples one level above GDAL's\n", name, above, gdal.size());
    }
    std::string const cmyk = VellTest::dataFile("jfif/cmyk_gdal_q90.jpg");
    // Reads the same file once more as raw inks. With the codec's own rounding applied to them
    // through inkChannel, the tolerance of the loop above is no longer needed and the rows must
    // match exactly.
    Bytes const gdalInks = gdalRows(cmyk, true);
    Bytes expected;
    for (std::size_t i = 0; i + 3 < gdalInks.size(); i += 4) {
        unsigned char const k = gdalInks[i + 3];
        expected.insert(expected.end(), {Jpeg::inkChannel(gdalInks[i], k), Jpeg::inkChannel(gdalInks[i + 1], k),
                                         Jpeg::inkChannel(gdalInks[i + 2], k), 255});
    }
    FrameRead const read = VellTest::readByName(codec, cmyk);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(VellTest::firstDifferentRow(read.pixels, expected, read.rowBytes), -1);
}

TEST_F(JfifRows, WhiteAndBlackInksReadAsOpaqueWhiteAndBlack)
{
    struct Case {
        char const* what;
        std::function<Bytes()> make;
        unsigned char expected;
    };
    // All four inks get the same value, so the expected pixel follows from ink times black over
    // 255: 255 gives 255, white, and 0 gives 0, black. A decoder that took the values the other
    // way round would swap the two.
    auto ycck = [](unsigned char ink) {
        Jpeg::Encoding e = encoding(90, false, 2);
        e.stored = JCS_YCCK;
        // As Adobe stores inks: 255 is no ink.
        return Jpeg::encode(Jpeg::flat(24, 10, {ink, ink, ink, ink}), e);
    };
    Case const cases[] = {
        {"ImageMagick CMYK white", [] { return Jpeg::readBytes(VellTest::dataFile("jfif/cmyk_white.jpg")); }, 255},
        {"ImageMagick CMYK black", [] { return Jpeg::readBytes(VellTest::dataFile("jfif/cmyk_black.jpg")); }, 0},
        {"YCCK white", [&] { return ycck(255); }, 255},
        {"YCCK black", [&] { return ycck(0); }, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        FrameRead const read = VellTest::readByName(codec, store("inks.jpg", c.make()));
        EXPECT_EQ(read.model, Attributes::kRgbModel);
        // The pixel count must be right before the loop reads four bytes at a time; it also keeps
        // a short read from passing with fewer pixels checked.
        ASSERT_EQ(read.pixels.size(), static_cast<std::size_t>(read.rows) * read.columns * 4);
        // Counts pixels, not samples: one wrong byte or several in the same pixel add one. The
        // fourth byte must be 255 for black as well as for white.
        int wrong = 0;
        for (std::size_t i = 0; i < read.pixels.size(); i += 4)
            wrong += read.pixels[i] != c.expected || read.pixels[i + 1] != c.expected ||
                     read.pixels[i + 2] != c.expected || read.pixels[i + 3] != 255;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(JfifRows, CmykPhotographIsCloseToImageMagicksRgb)
{
    FrameRead const read = VellTest::readByName(codec, VellTest::dataFile("jfif/rose_cmyk.jpg"));
    Bytes const ppm = Jpeg::readBytes(VellTest::dataFile("jfif/rose_cmyk_imagemagick.ppm"));
    std::string const header = "P6\n140 92\n255\n";
    // Comparing the whole 14-byte header also fixes the width, height and sample depth on which
    // the indexing below relies. The samples start right after it.
    ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(header.size())), header);
    ASSERT_EQ(read.rows, 92);
    ASSERT_EQ(read.columns, 140);
    double error = 0.0;
    // The codec's pixels are four bytes apart and those of the PPM three, so pixel 10 starts at 40
    // in one and at 14 + 30 in the other. The fourth byte is left out of the error.
    for (int i = 0; i < 140 * 92; ++i)
        for (int c = 0; c < 3; ++c)
            error += std::abs(read.pixels[4 * i + c] - ppm[header.size() + 3 * i + c]);
    // The mean runs over 140 x 92 x 3 = 38640 samples. A mean and not an exact match is asked for,
    // because the two programs convert inks to RGB differently.
    double const mean = error / (140.0 * 92.0 * 3.0);
    std::printf("rose_cmyk.jpg: mean absolute error against ImageMagick's RGB %.3f\n", mean);
    EXPECT_LT(mean, 2.0);
}

TEST_F(JfifRows, FilesCutShortReadToTheirEndAsLibjpegCompletesThem)
{
    Made const cases[] = {
        {"sequential 4:2:0", [] { return Jpeg::encode(Jpeg::plasma(301, 203, 3, 11), encoding(90, false, 2)); }},
        {"progressive", [] { return Jpeg::encode(Jpeg::plasma(301, 203, 3, 12), encoding(90, true, 2)); }},
        {"gray", [] { return Jpeg::encode(Jpeg::plasma(301, 203, 1, 13), encoding(90, false, 1)); }},
        {"CMYK", [] { return Jpeg::encode(Jpeg::plasma(97, 61, 4, 14), encoding(90, false, 1)); }},
    };
    for (Made const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const whole = c.make();
        // However deep the cut, an ordinary file keeps more bytes than its image needs at the
        // least: none is refused for its size.
        for (std::size_t const tenths : {6, 5, 3}) {
            SCOPED_TRACE(tenths);
            // Multiplies before dividing, so a length that is not a multiple of ten still cuts
            // close to the wanted place: 10007 bytes at 5 tenths keep 5003. The end marker is lost
            // with the tail, and the codec must fill the missing part just as libjpeg does.
            Bytes const bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * tenths / 10));
            expectLibjpegRows(store("cut.jpg", bytes), bytes);
        }
    }
}

TEST_F(JfifRows, AZeroHeightInTheFrameHeaderRaisesCorruptImageFileFromTheFrame)
{
    Bytes bytes = Jpeg::encode(Jpeg::plasma(40, 30, 3, 15), encoding(90, false, 2));
    long const sof = Jpeg::findMarker(bytes, 0xC0);
    ASSERT_GT(sof, 0);
    // Counted from the 0xFF of the marker, the frame header has two marker bytes, two of length
    // and one of precision, so bytes 5 and 6 hold the height, high byte first. Clearing both turns
    // 30 into 0.
    bytes[static_cast<std::size_t>(sof) + 5] = 0;
    bytes[static_cast<std::size_t>(sof) + 6] = 0;
    std::string const path = store("zero-height.jpg", bytes);

    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    ASSERT_NE(file, nullptr);
    // Opening the file succeeds; the header is read, and refused, when the frame is asked for. The
    // delete disposes of the frame should the call return one after all.
    EXPECT_VELL_THROW(delete file->getFrame(0), Vell::FormatCodecException, "Corrupt image file",
                      Vell::FormatCodecException::kCorruptImageFile);

    VellTest::ByteStream memory(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> streamed(codec.openImage(&memory));
    EXPECT_VELL_THROW(delete streamed->getFrame(0), Vell::FormatCodecException, "Corrupt image file",
                      Vell::FormatCodecException::kCorruptImageFile);
}

// A second start-of-frame marker written over the middle of the entropy data: libjpeg stops the
// scan there and fails when it reads the marker.
Bytes withMarkerInScan(Bytes bytes, int scan)
{
    // Each search starts two bytes after the previous hit so that it does not find the same marker
    // again; from 0 this skips the start-of-image marker. The loop leaves sos at the scan numbered
    // from 1, so the file must have at least that many scans.
    long sos = 0;
    for (int i = 0; i < scan; ++i)
        sos = Jpeg::findMarker(bytes, 0xDA, static_cast<std::size_t>(sos) + 2);
    long next = Jpeg::findMarker(bytes, 0xDA, static_cast<std::size_t>(sos) + 2);
    // The last scan has no following one, so its end is taken from the end-of-image marker in the
    // final two bytes.
    if (next < 0)
        next = static_cast<long>(bytes.size()) - 2;
    // Halfway between the two positions: a scan from 1000 to 1600 is hit at 1300. Two bytes are
    // overwritten and none inserted, so everything after them keeps its place.
    std::size_t const at = static_cast<std::size_t>(sos + (next - sos) / 2);
    bytes[at] = 0xFF;
    bytes[at + 1] = 0xC0;
    return bytes;
}

TEST_F(JfifRows, AFatalErrorInAProgressiveScanRaisesFromTheRowCallsAndEndsTheIterator)
{
    Bytes const bytes = withMarkerInScan(Jpeg::encode(Jpeg::plasma(120, 80, 3, 16), encoding(90, true, 2)), 3);
    std::string const path = store("bad-scan.jpg", bytes);
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    // The second pass shows that a failed iterator leaves the frame usable: a new one can be made
    // from it, and it meets the same error afresh.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first iterator" : "second iterator");
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        // Exactly one row long, so getRow cannot refuse the buffer as an invalid parameter and the
        // error seen is the decoder's.
        Vell::DataBuffer row(rows->rowBytes());
        // A progressive picture is complete only after its last scan, so the scans are absorbed
        // here and the broken third one raises before any row is handed out.
        EXPECT_VELL_THROW(rows->beginReadingRows(), Vell::FormatCodecException, "Corrupt image file",
                          Vell::FormatCodecException::kCorruptImageFile);
        // Never reported as rows: every later call raises again, and ending does not finish.
        EXPECT_VELL_THROW(rows->getRow(&row), Vell::FormatCodecException, "Corrupt image file",
                          Vell::FormatCodecException::kCorruptImageFile);
        EXPECT_VELL_THROW(rows->incrementRowPointer(), Vell::FormatCodecException, "Corrupt image file",
                          Vell::FormatCodecException::kCorruptImageFile);
        EXPECT_VELL_THROW(rows->beginReadingRows(), Vell::FormatCodecException, "Corrupt image file",
                          Vell::FormatCodecException::kCorruptImageFile);
        // Must return without raising, since the failure has already been reported.
        rows->doneReadingRows();
    }
}

TEST_F(JfifRows, AFatalErrorInASequentialScanRaisesWhenTheIteratorEnds)
{
    // The rows of the broken scan come as libjpeg fills them; the marker is read when decoding
    // ends.
    Bytes const bytes = withMarkerInScan(Jpeg::encode(Jpeg::plasma(120, 80, 3, 17), encoding(90, false, 2)), 1);
    VellTest::ByteStream memory(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&memory));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    Vell::DataBuffer row(rows->rowBytes());
    rows->beginReadingRows();
    int const count = rows->numRows();
    for (int r = 0; r < count; ++r) {
        rows->getRow(&row);
        // Steps between rows but not past the last one: 80 rows take 79 steps. Meeting the broken
        // marker is thus left to doneReadingRows.
        if (r + 1 < count)
            rows->incrementRowPointer();
    }
    // The first call to end the reading raises, and the iterator then stays failed: getRow raises
    // too, although it delivered rows before. The second doneReadingRows is quiet.
    EXPECT_VELL_THROW(rows->doneReadingRows(), Vell::FormatCodecException, "Corrupt image file",
                      Vell::FormatCodecException::kCorruptImageFile);
    EXPECT_VELL_THROW(rows->getRow(&row), Vell::FormatCodecException, "Corrupt image file",
                      Vell::FormatCodecException::kCorruptImageFile);
    rows->doneReadingRows();
}

TEST_F(JfifRows, AProgressiveHeaderAskingForMoreMemoryThanTheCapIsRefusedAsTooLarge)
{
    // 60000 x 60000 pixels in three components need 21 GB of coefficients.
    Bytes bytes = Jpeg::encode(Jpeg::plasma(16, 16, 3, 18), encoding(90, true, 1));
    long const sof = Jpeg::findMarker(bytes, 0xC2);
    ASSERT_GT(sof, 0);
    // Offset 5 is the height and 7 the width, each two bytes with the high one first: 60000
    // becomes 234 and 96. With chroma at full size that makes 60000 x 60000 x 3 coefficients of
    // two bytes, 21.6 billion bytes.
    for (int at : {5, 7}) {
        bytes[static_cast<std::size_t>(sof + at)] = 60000 >> 8;
        bytes[static_cast<std::size_t>(sof + at + 1)] = 60000 & 0xFF;
    }
    VellTest::ByteStream memory(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&memory));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    int rowCount = 0;
    int columnCount = 0;
    frame->dimensions(rowCount, columnCount);
    // The frame reports the claimed size from the header alone. The refusal comes later, from
    // beginReadingRows, where a progressive decode would need the memory.
    EXPECT_EQ(rowCount, 60000);
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    // The exception type is the one used for corrupt files, so the message is what tells this
    // refusal apart.
    EXPECT_VELL_THROW(rows->beginReadingRows(), Vell::FormatCodecException, "JPEG image too large to decode in memory",
                      Vell::FormatCodecException::kCorruptImageFile);
}

// A progressive file with its last scan repeated: each repetition is one more scan to absorb.
Bytes withRepeatedLastScan(Bytes const& file, int copies)
{
    // Walks from one start-of-scan marker to the next and keeps the last one found. A file without
    // scans would leave -1, which the copying below cannot use.
    long last = -1;
    for (long at = Jpeg::findMarker(file, 0xDA); at >= 0; at = Jpeg::findMarker(file, 0xDA, static_cast<std::size_t>(at) + 2))
        last = at;
    // Leaves off the two-byte end-of-image marker, which may stand only once, after the last copy.
    // With 1000 bytes and the last scan at 900, each copy adds bytes 900 to 997, 98 in all, and 3
    // copies give 998 + 294 + 2 = 1294 bytes.
    std::size_t const end = file.size() - 2;
    Bytes repeated(file.begin(), file.begin() + static_cast<long>(end));
    // The copies start at the scan marker and carry no tables of their own; tables defined earlier
    // in a JPEG file stay in force until they are replaced.
    for (int i = 0; i < copies; ++i)
        repeated.insert(repeated.end(), file.begin() + last, file.begin() + static_cast<long>(end));
    repeated.insert(repeated.end(), {0xFF, 0xD9});
    return repeated;
}

TEST_F(JfifRows, TheScansOfAProgressiveFileAreBounded)
{
    Bytes const file = Jpeg::encode(Jpeg::plasma(16, 16, 3, 22), encoding(90, true, 2));
    struct Case {
        int copies;
        bool reads;
    };
    // The simple progression has 10 scans.
    Case const cases[] = {{50, true}, {990, true}, {991, false}, {3000, false}};
    // With the 10 scans of the file itself, 990 copies make 1000 scans and still read, while 991
    // make 1001 and are refused. The limit is inclusive, and the 3000 case lies well beyond it.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.copies);
        Bytes const repeated = withRepeatedLastScan(file, c.copies);
        VellTest::ByteStream memory(repeated);
        std::unique_ptr<Vell::ReadImageFileInterface> read(codec.openImage(&memory));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(read->getFrame(0));
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        if (c.reads) {
            // 1024 bytes, the whole 16 x 16 picture at four bytes a pixel. The size alone is
            // checked, since this test is about whether the file is read at all.
            EXPECT_EQ(VellTest::readAllRows(*rows).size(), 16u * 16u * 4u);
        } else {
            EXPECT_VELL_THROW(rows->beginReadingRows(), Vell::FormatCodecException, "Corrupt image file",
                              Vell::FormatCodecException::kCorruptImageFile);
        }
    }
}

TEST_F(JfifRows, FramesWithoutRowsRefuseIterators)
{
    // The frames are built directly, not through the codec. A frame whose header was read knows
    // its 10 rows even though it cannot deliver them; the others report -1 rows.
    struct Case {
        char const* what;
        std::function<Vell::ReadImageFileFrameInterface*()> frame;
        int model;
        int rows;
        Vell::FormatCodecException::ExceptionType error;
    };
    // Two components are neither gray nor colour.
    Bytes const twoComponents = Jpeg::encode(Jpeg::plasma(20, 10, 2, 19), encoding(90, false, 1));
    // Declared before the table because the first case captures it by reference and its frame
    // reads from it.
    VellTest::ByteStream memory(twoComponents);
    Case const cases[] = {
        {"unknown colour space", [&] { return new JfifReadFileFrame(&memory); }, Attributes::kPlainDataModel, 10,
         Vell::FormatCodecException::kUnsupportedDataModel},
        {"missing file",
         [&] { return new JfifReadFileFrame(Vell::AsciiStringBuffer(dir.file("none.jpg").c_str()), nullptr); },
         Attributes::kPlainDataModel, -1, Vell::FormatCodecException::kInvalidFrameAttributes},
        {"directory", [&] { return new JfifReadFileFrame(Vell::AsciiStringBuffer(dir.path().c_str()), nullptr); },
         Attributes::kPlainDataModel, -1, Vell::FormatCodecException::kInvalidFrameAttributes},
        {"no stream", [] { return new JfifReadFileFrame(static_cast<Vell::DataStreamInterface*>(nullptr)); },
         Attributes::kPlainDataModel, -1, Vell::FormatCodecException::kInvalidFrameAttributes},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(c.frame());
        int rowCount = 0;
        int columnCount = 0;
        frame->dimensions(rowCount, columnCount);
        EXPECT_EQ(rowCount, c.rows);
        EXPECT_EQ(frame->dataModel(), c.model);
        EXPECT_EQ(frame->bitsUsedPerPixel(), 0);
        // Asked twice, so that a refused request does not change the frame's state or the kind of
        // error it gives.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto caught = VellTest::caught<Vell::FormatCodecException>([&] { delete frame->getRowIterator(); });
            // Stops before the pointer is used, as no exception of the expected class means there
            // is nothing to ask for its type.
            ASSERT_NE(caught, nullptr);
            EXPECT_EQ(caught->getExceptionType(), c.error);
        }
    }
}

TEST_F(JfifRows, AStreamWithoutBytesRaisesCorruptImageFileFromTheFrame)
{
    Bytes const none;
    VellTest::ByteStream memory(none);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&memory));
    // Unlike a null stream, which gives a frame that refuses iterators later, a stream that exists
    // but is empty raises as soon as the frame is requested.
    EXPECT_VELL_THROW(delete file->getFrame(0), Vell::FormatCodecException, "Corrupt image file",
                      Vell::FormatCodecException::kCorruptImageFile);
}

TEST_F(JfifRows, EachIteratorOfAFrameDecodesTheWholeImage)
{
    Bytes const bytes = Jpeg::encode(Jpeg::plasma(77, 45, 3, 20), encoding(85, false, 2));
    Bytes const expected = Jpeg::libraryRows(Jpeg::decode(bytes));
    std::string const path = store("twice.jpg", bytes);
    // Refers to the same stored file as the specifier below, so the loop compares reading by name
    // with reading through one stream shared by all iterators.
    FormatStreamIo stream(VellTest::pathSpec(path));
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> files[] = {std::unique_ptr<Vell::ReadImageFileInterface>(codec.openImage(&spec)),
                                                             std::unique_ptr<Vell::ReadImageFileInterface>(codec.openImage(&stream))};
    for (auto& file : files) {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        // Each pass must deliver the picture from its first row. On the shared stream, an iterator
        // has to return to the start of the data wherever the previous one stopped.
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
            EXPECT_EQ(VellTest::readAllRows(*rows), expected);
        }
        // An iterator left unread does not disturb the next one.
        delete frame->getRowIterator();
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        EXPECT_EQ(VellTest::readAllRows(*rows), expected);
    }
}

TEST_F(JfifRows, RowCallsOutsideTheImage)
{
    Bytes const bytes = Jpeg::encode(Jpeg::plasma(10, 6, 3, 21), encoding(90, false, 2));
    Bytes const expected = Jpeg::libraryRows(Jpeg::decode(bytes));
    VellTest::ByteStream memory(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&memory));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    ASSERT_EQ(rows->rowBytes(), 40);

    // One byte short of the 40 that ten pixels take. The short buffer and the null one are refused
    // with the same message and type.
    Vell::DataBuffer small(39);
    EXPECT_VELL_THROW(rows->getRow(&small), Vell::FormatCodecException, "JfifRowIterator::getRow",
                      Vell::FormatCodecException::kInvalidParameter);
    EXPECT_VELL_THROW(rows->getRow(nullptr), Vell::FormatCodecException, "JfifRowIterator::getRow",
                      Vell::FormatCodecException::kInvalidParameter);
    // Refused because reading has not begun. The same call after beginReadingRows returns true,
    // even past the last row.
    EXPECT_VELL_THROW(rows->incrementRowPointer(), Vell::FormatCodecException,
                      "JfifRowIterator::incrementRowPointer", Vell::FormatCodecException::kInvalidParameter);

    // A buffer larger than a row: a row fills its start, past the last row all of it is zeroed.
    Vell::DataBuffer large(100);
    // Filled with a non-zero byte, so that zeros found later must have been written by getRow.
    std::memset(large.dataPtr(), 0xAB, 100);
    rows->beginReadingRows();
    // Six rows and six steps: the last step leaves the image and is still expected to return true.
    // Row r is compared at offset 40 * r of the reference, row 5 at 200.
    for (int r = 0; r < 6; ++r) {
        rows->getRow(&large);
        EXPECT_EQ(std::memcmp(large.dataPtr(), expected.data() + 40 * r, 40), 0) << r;
        EXPECT_TRUE(rows->incrementRowPointer());
    }
    rows->getRow(&large);
    // A count of 100 means that the whole buffer is zero, not just the 40 bytes of a row.
    EXPECT_EQ(std::count(large.dataPtr(), large.dataPtr() + 100, 0), 100);
    EXPECT_TRUE(rows->incrementRowPointer());
    rows->doneReadingRows();
    // The buffer is already zero from the call before, so it is filled again; otherwise a getRow
    // that did nothing after doneReadingRows would pass. The expected result is zeros, not an
    // exception.
    std::memset(large.dataPtr(), 0xAB, 100);
    rows->getRow(&large);
    EXPECT_EQ(std::count(large.dataPtr(), large.dataPtr() + 100, 0), 100);
}

} // namespace
