// The JFIF writer: files and streams written through the write descriptor, checked by libjpeg and our reader.
#include "ImageRows.h"
#include "JfifTestSupport.h"
#include "JpegFiles.h"
#include "TestSupport.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowProviderToRowIterator.h"
#include "Vell/WriteImageFileInterface.h"
#include "VellFormats/FormatStreamIo.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/JFIF/JfifProperties.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using VellTest::Jpeg::Bytes;
using Property = Vell::FormatCodecPropertyInterface;

// An image as the library hands it to a writer: gray one byte a pixel, RGB four.
struct Image {
    // The unique_ptr makes an Image movable but not copyable, so the helpers and tests pass it by
    // const reference.
    std::unique_ptr<Vell::DataModel> model;
    Vell::Size size;
    // Packed without padding between rows: width * height bytes for gray, four times that for RGB.
    // psnr() indexes it by pixel number alone and depends on this.
    Bytes rows;
    // Stays 3 for RGB although rows holds four bytes a pixel; psnr() derives its source step from
    // that difference.
    int components = 0; // samples that reach the file
};

// A component count of 1 gives a gray image that takes the raster's samples unchanged. Any other
// count is treated as RGB, where each triple is widened to four bytes. bitsUsed only reaches the
// RGB model; gray ignores it.
Image makeImage(int width, int height, int components, int bitsUsed = 24)
{
    Image image;
    image.size = Vell::Size(width, height);
    image.components = components;
    VellTest::Jpeg::Raster const raster = VellTest::Jpeg::plasma(width, height, components, 7);
    if (components == 1) {
        image.model.reset(new Vell::RgbGrayModel());
        image.rows = raster.samples;
        return image;
    }
    image.model.reset(new Vell::RgbModel(bitsUsed));
    // i counts source samples, so each step of 3 adds one pixel. The filler byte wraps at 256: i =
    // 3 gives 21, i = 39 gives 273 - 256 = 17. It therefore varies across the image, and a writer
    // that let it into the file would disturb the samples visibly.
    for (std::size_t i = 0; i + 2 < raster.samples.size(); i += 3) {
        image.rows.insert(image.rows.end(), raster.samples.begin() + long(i), raster.samples.begin() + long(i) + 3);
        // Whatever the fourth byte holds, the file has no place for it.
        image.rows.push_back(static_cast<unsigned char>(i * 7));
    }
    return image;
}

using Configure = std::function<void(Vell::FileWriteDescriptor&)>;

// What libjpeg reads of a written file.
struct Header {
    int width = 0;
    int height = 0;
    int components = 0;
    // Stays -1 when the file has no JFIF segment. libjpeg itself reports unit 0 in that case,
    // which could not be told from a segment that says 0.
    int densityUnit = -1;
    int xDensity = -1;
    int yDensity = -1;
    bool progressive = false;
    std::vector<Bytes> comments;
    // Slot 0 in the order libjpeg keeps in memory, the same order tableOfQuality() returns, so the
    // two compare directly.
    std::vector<unsigned> luminanceTable;
    Bytes samples;
};

// Decodes the whole file with libjpeg alone, so an error that our writer and reader share cannot
// cancel itself out. Damage that libjpeg reports as an error leaves as an exception.
Header inspect(Bytes const& file)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr errors;
    // The error manager has to be set before jpeg_create_decompress, which may already report
    // through it.
    VellTest::Jpeg::Detail::errorsAsExceptions(errors);
    d.err = &errors;
    jpeg_create_decompress(&d);
    Header h;
    try {
        // libjpeg reads from the caller's buffer without copying it, so file must stay alive and
        // unchanged until decoding ends.
        jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
        // Has to come before jpeg_read_header, because comments are skipped unless saving was
        // requested. The limit exceeds the 65533 bytes a comment segment can carry, so no comment
        // is cut short.
        jpeg_save_markers(&d, JPEG_COM, 65535);
        jpeg_read_header(&d, TRUE);
        h.width = static_cast<int>(d.image_width);
        h.height = static_cast<int>(d.image_height);
        h.components = d.num_components;
        // The unit counts only if a JFIF segment was really seen; see the -1 in Header.
        h.densityUnit = d.saw_JFIF_marker ? d.density_unit : -1;
        h.xDensity = d.X_density;
        h.yDensity = d.Y_density;
        h.progressive = d.progressive_mode != 0;
        // libjpeg links saved markers in file order, so comments[0] is the first one written.
        for (jpeg_saved_marker_ptr m = d.marker_list; m != nullptr; m = m->next)
            h.comments.emplace_back(m->data, m->data + m->data_length);
        // jpeg_read_header stops at the first scan, so tables placed before it are loaded by now.
        for (int i = 0; i < DCTSIZE2; ++i)
            h.luminanceTable.push_back(d.quant_tbl_ptrs[0]->quantval[i]);
        // The output colour space is left at libjpeg's default: one sample a pixel for gray, three
        // for a usual colour file. That is the layout psnr() expects of decoded samples.
        jpeg_start_decompress(&d);
        std::size_t const stride = std::size_t(d.output_width) * std::size_t(d.output_components);
        h.samples.resize(stride * d.output_height);
        // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out
        // anew from it on each pass.
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = h.samples.data() + d.output_scanline * stride;
            jpeg_read_scanlines(&d, &row, 1);
        }
        // libjpeg treats finishing before all rows are read as an error, so this must follow the
        // loop.
        jpeg_finish_decompress(&d);
    } catch (...) {
        // The decompressor is a C struct without a destructor; its memory has to be released here
        // before the exception travels on.
        jpeg_destroy_decompress(&d);
        throw;
    }
    jpeg_destroy_decompress(&d);
    return h;
}

// libjpeg's luminance table for a quality with baseline tables.
std::vector<unsigned> tableOfQuality(int quality)
{
    // Nothing is compressed here: the compressor is set up only far enough for its quantization
    // tables to exist, then read and destroyed.
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    // jpeg_set_defaults chooses the file's colour space from the input colour space, so this has
    // to be set first.
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    // Comes after jpeg_set_defaults, which installs the tables of quality 75 and would overwrite
    // these. TRUE limits entries to 255, as baseline files require.
    jpeg_set_quality(&c, quality, TRUE);
    std::vector<unsigned> table;
    for (int i = 0; i < DCTSIZE2; ++i)
        table.push_back(c.quant_tbl_ptrs[0]->quantval[i]);
    jpeg_destroy_compress(&c);
    return table;
}

// PSNR of the decoded samples against the image's own samples.
double psnr(Image const& image, Bytes const& decoded)
{
    double sum = 0;
    std::size_t count = 0;
    std::size_t const pixels = std::size_t(image.size.width) * std::size_t(image.size.height);
    // The two sides step differently for RGB: green of pixel 2 is at 2 * 4 + 1 = 9 in the image
    // but at 2 * 3 + 1 = 7 in the decoded samples. The fourth byte is never compared.
    std::size_t const stride = image.components == 1 ? 1 : 4;
    for (std::size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < image.components; ++c) {
            double const d = double(image.rows[p * stride + std::size_t(c)]) -
                             double(decoded[p * std::size_t(image.components) + std::size_t(c)]);
            sum += d * d;
            ++count;
        }
    // Equal samples would divide by zero, so they get a fixed 99. Otherwise a mean squared error
    // of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB, the lower bound several tests use.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

// Any failure of stat counts as absent, including a missing parent directory.
bool exists(std::string const& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// The length is passed explicitly, so no terminator is counted and an empty text gives a length of
// 0.
Vell::StringBuffer bytesOf(std::string const& text)
{
    return Vell::StringBuffer(static_cast<int>(text.size()), reinterpret_cast<unsigned char const*>(text.data()),
                              Vell::StringBuffer::kSingleByte);
}

// Gives each test a codec and two ways to write: write() hands back the descriptor's answer and
// lets exceptions through, for tests of failure, while written() expects success and returns the
// file's bytes.
class JfifWriter : public VellTest::SessionTest {
protected:
    // Writes through a descriptor named by path; the rows default to the image's own.
    bool write(std::string const& path, Image const& image, Configure const& configure = {},
               Vell::RowProviderInterface* rows = nullptr)
    {
        Vell::FileWriteDescriptor descriptor(&codec);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns bool.
        EXPECT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(path)));
        EXPECT_TRUE(descriptor.createImageFrame(*image.model, image.size));
        // Runs between creating the frame and writing it, since the properties it sets need a
        // frame and must be in place before the rows go out.
        if (configure)
            configure(descriptor);
        // Providers are handed over as raw pointers from new; neither this function nor its
        // callers delete them.
        if (rows == nullptr)
            rows = new VellTest::ImageRows(*image.model, image.size, image.rows);
        return descriptor.writeImageFrame(rows);
    }

    Bytes written(Image const& image, Configure const& configure = {})
    {
        // The counter gives every call its own file, out1.jpg, then out2.jpg, so a test that
        // writes several images never reads back an older one.
        std::string const path = dir.file("out" + std::to_string(++files) + ".jpg");
        EXPECT_TRUE(write(path, image, configure));
        return VellTest::Jpeg::readBytes(path);
    }

    JfifFormatCodec codec;
    // Starts at 0 in each test, because gtest builds a new fixture for every one.
    int files = 0;
};

TEST_F(JfifWriter, WithoutPropertiesLibjpegDefaultsAndSequentialCoding)
{
    for (int components : {1, 3}) {
        SCOPED_TRACE(components);
        // Neither side is a multiple of 8 or 16 (67 = 4 * 16 + 3, 45 = 2 * 16 + 13), so the blocks
        // at the right and bottom edges are only partly filled by the image.
        Image const image = makeImage(67, 45, components);
        Header const h = inspect(written(image));
        EXPECT_EQ(h.width, 67);
        EXPECT_EQ(h.height, 45);
        EXPECT_EQ(h.components, components);
        // 0 and not -1 also shows that a JFIF segment was written.
        EXPECT_EQ(h.densityUnit, 0);
        EXPECT_EQ(h.xDensity, 1);
        EXPECT_EQ(h.yDensity, 1);
        EXPECT_FALSE(h.progressive);
        EXPECT_TRUE(h.comments.empty());
        EXPECT_EQ(h.luminanceTable, tableOfQuality(75));
        EXPECT_GT(psnr(image, h.samples), 30.0);
    }
}

TEST_F(JfifWriter, QualityDensityCommentsAndProgressiveReachTheFile)
{
    Image const image = makeImage(96, 70, 3);
    Bytes const file = written(image, [](Vell::FileWriteDescriptor& d) {
        JfifCompression quality;
        quality.setValue(95);
        JfifDensity density;
        density.setValues(300.0, 300.0);
        // Units follow the values here and precede them in the density test below; both orders
        // have to give the same result.
        density.setUnits(Vell::FormatCodecDensity::kPerInch);
        JfifComment first(bytesOf(""), 65530);
        first.setValue(bytesOf("first comment"));
        JfifComment second(bytesOf(""), 65530);
        second.setValue(bytesOf("second"));
        JfifProgressiveOutput progressive;
        progressive.setValue(true);
        // Two comments are set on purpose: the second has to be added to the first, not replace
        // it.
        for (Property const* p : std::initializer_list<Property const*>{&quality, &density, &first, &second, &progressive})
            EXPECT_TRUE(d.setProperty(p));
    });
    Header const h = inspect(file);
    EXPECT_EQ(h.luminanceTable, tableOfQuality(95));
    EXPECT_EQ(h.densityUnit, 1);
    EXPECT_EQ(h.xDensity, 300);
    EXPECT_EQ(h.yDensity, 300);
    EXPECT_TRUE(h.progressive);
    // ASSERT, because the lines below index both comments.
    ASSERT_EQ(h.comments.size(), 2u);
    EXPECT_EQ(std::string(h.comments[0].begin(), h.comments[0].end()), "first comment");
    EXPECT_EQ(std::string(h.comments[1].begin(), h.comments[1].end()), "second");
    // The comments follow the JFIF segment, before any table.
    long const app0 = VellTest::Jpeg::findMarker(file, 0xE0);
    long const comment = VellTest::Jpeg::findMarker(file, 0xFE);
    // The JFIF segment directly follows the two-byte start marker.
    EXPECT_EQ(app0, 2);
    // Start marker 2, APP0 marker 2, then a segment of 16 bytes that counts its own length field:
    // the first comment begins at offset 20.
    EXPECT_EQ(comment, 2 + 2 + 16);
    EXPECT_LT(comment, VellTest::Jpeg::findMarker(file, 0xDB));
    EXPECT_GT(psnr(image, h.samples), 38.0);

    // Our reader takes the progressive file back at its size and model.
    std::string const path = dir.file("progressive.jpg");
    VellTest::Jpeg::writeBytes(path, file);
    VellTest::FrameRead const read = VellTest::readByName(codec, path);
    EXPECT_EQ(read.rows, 70);
    EXPECT_EQ(read.columns, 96);
    EXPECT_EQ(read.model, Vell::DataModelAttributes::kRgbModel);
}

TEST_F(JfifWriter, DensityUnitsMapAndUnusableDensitiesKeepTheDefaults)
{
    struct Case {
        Vell::FormatCodecDensity::Units units;
        double x, y;
        int unit, xOut, yOut;
    };
    // The fourth case shows that one zero value discards the whole density, the valid 300
    // included, leaving unit 0 and 1 by 1. The last fixes the rounding: halves go to the even
    // neighbour, 72.5 to 72 and 73.5 to 74. Truncation would give 72 and 73, rounding halves up 73
    // and 74.
    Case const cases[] = {
        {Vell::FormatCodecDensity::kPerInch, 300, 200, 1, 300, 200},
        {Vell::FormatCodecDensity::kPerCentimeter, 118, 118, 2, 118, 118},
        {Vell::FormatCodecDensity::kNoUnits, 2, 3, 0, 2, 3},
        {Vell::FormatCodecDensity::kPerInch, 0, 300, 0, 1, 1},
        {Vell::FormatCodecDensity::kPerInch, 72.5, 73.5, 1, 72, 74},
    };
    Image const image = makeImage(16, 16, 1);
    for (Case const& c : cases) {
        // The x values all differ, so x alone identifies the failing case.
        SCOPED_TRACE(c.x);
        Header const h = inspect(written(image, [&](Vell::FileWriteDescriptor& d) {
            JfifDensity density;
            density.setUnits(c.units);
            density.setValues(c.x, c.y);
            EXPECT_TRUE(d.setProperty(&density));
        }));
        EXPECT_EQ(h.densityUnit, c.unit);
        EXPECT_EQ(h.xDensity, c.xOut);
        EXPECT_EQ(h.yDensity, c.yOut);
    }
}

TEST_F(JfifWriter, ThirtyTwoBitRgbDropsTheFourthByteAndReadsBackOpaque)
{
    Image const image = makeImage(33, 17, 3, 32);
    std::string const path = dir.file("rgba.jpg");
    ASSERT_TRUE(write(path, image));
    VellTest::FrameRead const read = VellTest::readByName(codec, path);
    ASSERT_EQ(read.pixels.size(), std::size_t(33 * 17 * 4));
    // Visits the fourth byte of each pixel. The source bytes there vary, so a constant 255 cannot
    // have been carried over from them.
    for (std::size_t i = 3; i < read.pixels.size(); i += 4)
        ASSERT_EQ(read.pixels[i], 255) << i;
    Header const h = inspect(VellTest::Jpeg::readBytes(path));
    EXPECT_GT(psnr(image, h.samples), 30.0);
}

TEST_F(JfifWriter, FrameRules)
{
    // Uses the writer and frame interfaces directly, without a descriptor, to reach their answers
    // one call at a time.
    std::unique_ptr<Vell::WriteImageFileInterface> writer(codec.writeImage());
    ASSERT_TRUE(writer->setFileName(VellTest::pathSpec(dir.file("rules.jpg"))));
    std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(writer->newWriteImageFileFrameInterface());
    // Still false with nothing set; it is checked again as true once a data model and dimensions
    // are given.
    EXPECT_FALSE(frame->requiredPropertiesSet());

    frame->setDataModel(Vell::DataModelAttributes::kRgbGrayModel);
    EXPECT_NO_THROW(frame->setBitsUsedPerPixel(8));
    // Which depths are accepted depends on the data model set last: 32 is refused here for gray,
    // and taken as bits per pixel after the switch to RGB below.
    EXPECT_VELL_THROW(frame->setBitsUsedPerPixel(32), Vell::FormatCodecException, "Invalid bits used per pixel",
                      Vell::FormatCodecException::kInvalidBitsPerPixel);
    EXPECT_VELL_THROW(frame->setBitsPerPixel(32), Vell::FormatCodecException, "Invalid bits used per pixel",
                      Vell::FormatCodecException::kInvalidBitsPerPixel);
    frame->setDataModel(Vell::DataModelAttributes::kRgbModel);
    EXPECT_NO_THROW(frame->setBitsUsedPerPixel(24));
    EXPECT_NO_THROW(frame->setBitsPerPixel(32));
    unsigned char palette[3] = {};
    EXPECT_VELL_THROW(frame->setNumPaletteEntries(2), Vell::FormatCodecException, "Invalid parameter",
                      Vell::FormatCodecException::kInvalidParameter);
    EXPECT_VELL_THROW(frame->setPaletteEntries(palette), Vell::FormatCodecException, "Invalid parameter",
                      Vell::FormatCodecException::kInvalidParameter);

    // Properties: the codec's own kinds, and a plain string is no comment.
    JfifComment comment(bytesOf(""), 65530);
    Vell::FormatCodecStringProperty plain(bytesOf("x"), 10);
    EXPECT_TRUE(frame->setProperty(&comment));
    EXPECT_FALSE(frame->setProperty(&plain));
    EXPECT_FALSE(frame->setProperty(nullptr));
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> offered(frame->newPropertySetIterator());
    // The codec's four templates, then the side files'.
    ASSERT_GE(offered->numProperties(), 4);
    // The iterator is positioned with start(), and each openProperty() is paired with
    // closeProperty(). The opened pointer is not deleted here, unlike the results of getProperty()
    // below, which the caller owns.
    offered->start();
    EXPECT_NE(dynamic_cast<JfifDensity*>(offered->openProperty()), nullptr);
    offered->closeProperty();
    std::unique_ptr<Property> byId(frame->getProperty(Property::kCompression));
    ASSERT_NE(dynamic_cast<JfifCompression*>(byId.get()), nullptr);
    std::unique_ptr<Property> byName(frame->getProperty(comment.getName()));
    EXPECT_NE(dynamic_cast<JfifComment*>(byName.get()), nullptr);
    // A kind the frame does not offer is answered with null, not with an exception.
    EXPECT_EQ(frame->getProperty(Property::kTransparency), nullptr);

    // A data model set after the properties drops them: the file has no comment.
    JfifComment kept(bytesOf(""), 65530);
    kept.setValue(bytesOf("dropped"));
    EXPECT_TRUE(frame->setProperty(&kept));
    frame->setDataModel(Vell::DataModelAttributes::kRgbGrayModel);
    frame->setDimensions(8, 8);
    EXPECT_TRUE(frame->requiredPropertiesSet());
    Image const image = makeImage(8, 8, 1);
    Vell::RowProviderToRowIterator rows(new VellTest::ImageRows(*image.model, image.size, image.rows));
    EXPECT_TRUE(writer->writeImageFileFrame(frame.get(), &rows));
    EXPECT_TRUE(inspect(VellTest::Jpeg::readBytes(dir.file("rules.jpg"))).comments.empty());
    // One image per write file.
    Vell::RowProviderToRowIterator again(new VellTest::ImageRows(*image.model, image.size, image.rows));
    // A fresh row source is used, so the refusal cannot come from rows already consumed.
    EXPECT_FALSE(writer->writeImageFileFrame(frame.get(), &again));
}

// Bytes kept in memory, and how often the writer closed the stream.
class MemoryStream : public Vell::DataStreamInterface {
public:
    // Reading always fails, so a writer that tried to read back its output would be noticed.
    bool read(int, unsigned char*, int& delivered) override
    {
        delivered = -1;
        return false;
    }
    bool write(int bytes, unsigned char const* buffer) override
    {
        // A write that would pass the limit is refused whole and nothing of it is kept: with a
        // limit of 100 and 80 bytes held, 20 more are taken but 30 are not. A negative limit means
        // none.
        if (failAfter >= 0 && int(data.size()) + bytes > failAfter)
            return false;
        data.insert(data.end(), buffer, buffer + bytes);
        return true;
    }
    bool open(StreamMode) override { return true; }
    bool reset() override { return true; }
    void close() override { ++closes; }

    Bytes data;
    int closes = 0;
    int failAfter = -1;
};

TEST_F(JfifWriter, StreamsGetTheBytesWrittenByName)
{
    Image const image = makeImage(150, 90, 3);
    Bytes const byName = written(image);

    MemoryStream memory;
    {
        // The inner block ends the descriptor before the checks, so whatever it does on
        // destruction is included in the bytes and the close count.
        Vell::FileWriteDescriptor descriptor(&codec);
        descriptor.setOutputStream(&memory);
        ASSERT_TRUE(descriptor.createImageFrame(*image.model, image.size));
        EXPECT_TRUE(descriptor.writeImageFrame(new VellTest::ImageRows(*image.model, image.size, image.rows)));
    }
    EXPECT_EQ(memory.data, byName);
    EXPECT_GE(memory.closes, 1);

    std::string const path = dir.file("through-stream.jpg");
    FormatStreamIo stream;
    // The test opens this stream itself, and it is still alive when the file is read back, so the
    // bytes must have reached the file by then without help from its destructor.
    stream.open(VellTest::pathSpec(path), true);
    {
        Vell::FileWriteDescriptor descriptor(&codec);
        descriptor.setOutputStream(&stream);
        ASSERT_TRUE(descriptor.createImageFrame(*image.model, image.size));
        EXPECT_TRUE(descriptor.writeImageFrame(new VellTest::ImageRows(*image.model, image.size, image.rows)));
    }
    EXPECT_EQ(VellTest::Jpeg::readBytes(path), byName);

    // A stream that refuses a write fails the write.
    MemoryStream full;
    // A colour JPEG needs more than 100 bytes for its quantization tables alone, so the limit is
    // met however the writer divides its output.
    full.failAfter = 100;
    Vell::FileWriteDescriptor descriptor(&codec);
    descriptor.setOutputStream(&full);
    ASSERT_TRUE(descriptor.createImageFrame(*image.model, image.size));
    EXPECT_VELL_THROW(descriptor.writeImageFrame(new VellTest::ImageRows(*image.model, image.size, image.rows)),
                      Vell::FormatCodecException, "Corrupt image file", Vell::FormatCodecException::kCorruptImageFile);
}

TEST_F(JfifWriter, FailedWritesNeverAnswerTrueLeaveNoOutputAndLeakNoDescriptor)
{
    Image const image = makeImage(40, 30, 3);
    // Taken before the first failure; the hundred rounds below turn even a single descriptor lost
    // per round into a large difference.
    int const before = VellTest::openDescriptors();
    for (int i = 0; i < 100; ++i) {
        std::string const path = dir.file("failed.jpg");
        std::string const missing = dir.file("missing/dir/out.jpg");
        EXPECT_VELL_THROW(write(missing, image), Vell::FormatCodecException,
                          "Cannot create output file " + missing + ": No such file or directory",
                          Vell::FormatCodecException::kInvalidParameter);
        // The row provider's own exception has to come through as a std::runtime_error, and the
        // file begun by then must be gone afterwards.
        EXPECT_THROW(write(path, image, {}, new VellTest::FailingImageRows(*image.model, image.size, image.rows, 12)),
                     std::runtime_error);
        EXPECT_FALSE(exists(path));
        // A full disk is no fault of the image.
        EXPECT_VELL_THROW(write("/dev/full", image), Vell::FileIOException,
                          "Cannot write output file /dev/full: No space left on device",
                          Vell::FileIOException::kWriteError);
    }
    // Removing the output after a failure must not extend to a device: /dev/full is no file the
    // writer made.
    EXPECT_TRUE(exists("/dev/full"));
    EXPECT_EQ(VellTest::openDescriptors(), before);

    // Rows narrower or shorter than the frame are refused before anything is made.
    std::string const path = dir.file("narrow.jpg");
    // 39 columns offered for a frame of 40. This mismatch is answered with false, where the
    // failures above throw.
    Vell::Size const narrow(image.size.width - 1, image.size.height);
    Image small = makeImage(narrow.width, narrow.height, 3);
    EXPECT_FALSE(write(path, image, {}, new VellTest::ImageRows(*small.model, narrow, small.rows)));
    EXPECT_FALSE(exists(path));
}

} // namespace
