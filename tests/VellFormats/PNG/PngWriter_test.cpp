// The PNG writer: every colour type through the write descriptor, chunks carried over, streams and failures.
#include "CountingRows.h"
#include "ImageRows.h"
#include "PngTestSupport.h"
#include "TestSupport.h"
#include "Vell/BitonalModel.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderToRowIterator.h"
#include "Vell/WriteImageFileInterface.h"
#include "VellFormats/FormatStreamIo.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/PNG/PngProperties.h"

#include <cpl_error.h>
#include <gdal.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace {

using PngTest::Bytes;
using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;

// The three Rgb kinds share the same four-byte pixels and differ in model and expected bands.
// Bitonal rows pack eight pixels a byte; the other kinds use one byte a pixel.
enum class Kind { Gray, Gray4, Gray1, Rgb24, Rgb32, Rgba, Palette, Bitonal };

// An image to write together with the answer expected from an independent reader. Rows are in the
// layout handed to the codec, bands in one byte a sample.
struct Source {
    std::unique_ptr<Vell::DataModel> model;
    Vell::Size size;
    Bytes rows;
    std::vector<Bytes> bands; // what GDAL should read, band by band
    std::vector<Vell::RgbColor> palette;
};

// Fills rows and bands in the same loops, so the expected values come from the formula and never
// from the codec under test.
Source makeSource(Kind kind, int width, int height)
{
    Source s;
    s.size = Vell::Size(width, height);
    // Channels are 85 apart, so swapped channels show up: at x 2, y 1 the four values are 29, 114,
    // 199 and 28, the last wrapped from 284.
    auto value = [](int x, int y, int c) { return static_cast<unsigned char>((x * 7 + y * 13 + c * 85 + x * y) & 0xFF); };
    switch (kind) {
    case Kind::Gray:
        s.model.reset(new Vell::RgbGrayModel());
        s.bands.resize(1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                s.rows.push_back(value(x, y, 0));
                s.bands[0].push_back(value(x, y, 0));
            }
        break;
    case Kind::Gray4:
    case Kind::Gray1: {
        // A sample per byte, packed by the writer.
        int const bits = kind == Kind::Gray4 ? 4 : 1;
        // Eight bits are stored a pixel but just 4 or 1 are used, and that smaller number is what
        // should decide the PNG bit depth.
        s.model.reset(new Vell::DataModel(Attributes::kRgbGrayModel, Attributes::kDataTypeUnsigned, Attributes::kBits8, bits));
        s.bands.resize(1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Keeps samples in range for the bits used: x 5, y 3 gives 14 for four bits and 0
                // for one bit.
                unsigned char const v = static_cast<unsigned char>((x + y * 3) % (1 << bits));
                s.rows.push_back(v);
                s.bands[0].push_back(v);
            }
        break;
    }
    case Kind::Rgb24:
    case Kind::Rgb32:
    case Kind::Rgba:
        // Rgba has the same 32-bit model as Rgb32. The model alone does not ask for an alpha
        // channel; the transparency property set by alpha() does.
        s.model.reset(new Vell::RgbModel(kind == Kind::Rgb24 ? 24 : 32));
        s.bands.resize(kind == Kind::Rgba ? 4 : 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c) {
                    // The fourth byte is put into the rows for all three kinds but reaches a band
                    // for Rgba alone. For the other two it is filler that must not appear in the
                    // file.
                    s.rows.push_back(value(x, y, c));
                    if (std::size_t(c) < s.bands.size())
                        s.bands[std::size_t(c)].push_back(value(x, y, c));
                }
        break;
    case Kind::Palette:
        // Five entries, fewer than an 8-bit index can address. The last one, for i = 4, is 200,
        // 90, 68.
        for (int i = 0; i < 5; ++i)
            s.palette.push_back(Vell::RgbColor(static_cast<unsigned char>(i * 50), static_cast<unsigned char>(250 - i * 40),
                                               static_cast<unsigned char>(i * 17), 255));
        s.model.reset(new Vell::RgbPaletteModel(5, s.palette.data()));
        s.bands.resize(1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Runs of three equal indexes, shifted by a step on each row: x 7, y 2 gives index
                // 4. The band holds indexes too, since GDAL reads a palette PNG as one band of
                // them.
                unsigned char const index = static_cast<unsigned char>((x / 3 + y) % 5);
                s.rows.push_back(index);
                s.bands[0].push_back(index);
            }
        break;
    case Kind::Bitonal:
        s.model.reset(new Vell::BitonalModel());
        s.bands.resize(1);
        for (int y = 0; y < height; ++y) {
            // Each row starts on a new byte and begins zeroed, so 37 pixels take 5 bytes with the
            // three spare bits at 0.
            Bytes row(std::size_t((width + 7) / 8), 0);
            for (int x = 0; x < width; ++x) {
                // In these rows a set bit means black, with the leftmost pixel in the highest bit:
                // x 11 is 0x10 in byte 1. The first column is black in every row, whatever the
                // pattern gives.
                bool const black = (x + y) % 3 == 0 || x == 0;
                if (black)
                    row[std::size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
                // Black is 0 in a gray PNG.
                s.bands[0].push_back(black ? 0 : 1);
            }
            s.rows.insert(s.rows.end(), row.begin(), row.end());
        }
        break;
    }
    return s;
}

struct GdalImage {
    int width = 0;
    int height = 0;
    std::vector<Bytes> bands;
};

// Reads a file with GDAL as a second opinion on what the codec wrote. Failures are reported
// through the result: no bands if the file will not open, an empty band if its samples cannot be
// read.
GdalImage gdalRead(std::string const& path)
{
    // Silences GDAL's messages for the calls that follow; the handler is not put back.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALAllRegister();
    GdalImage image;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        return image;
    image.width = GDALGetRasterXSize(ds);
    image.height = GDALGetRasterYSize(ds);
    // GDAL numbers bands from 1, whereas the vector of bands starts at 0.
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        // GDT_Byte asks for one byte a sample, so 1-bit and 4-bit files come out unpacked and can
        // be compared with Source::bands directly. The zero spacings in the call mean tightly
        // packed rows.
        Bytes samples(std::size_t(image.width) * std::size_t(image.height));
        if (GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, image.width, image.height, samples.data(), image.width,
                         image.height, GDT_Byte, 0, 0) != CE_None)
            samples.clear();
        image.bands.push_back(std::move(samples));
    }
    GDALClose(ds);
    return image;
}

bool exists(std::string const& path)
{
    // True for anything stat can reach, devices included, which the /dev/full check below relies
    // on. Any error from stat counts as absent.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

using Configure = std::function<void(Vell::FileWriteDescriptor&)>;

// Holds the codec that the descriptors point to, so it outlives each descriptor made inside a
// test.
class PngWriter : public VellTest::SessionTest {
protected:
    // Runs the whole descriptor path: name the output, create the frame, set properties, then
    // write. configure has to come after createImageFrame because it works on the frame's
    // properties. The result is what writeImageFrame answers, and exceptions pass through to the
    // caller.
    bool write(std::string const& path, Source const& s, Configure const& configure = {},
               Vell::RowProviderInterface* rows = nullptr)
    {
        Vell::FileWriteDescriptor descriptor(&codec);
        EXPECT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(path)));
        EXPECT_TRUE(descriptor.createImageFrame(*s.model, s.size));
        if (configure)
            configure(descriptor);
        // Without rows from the caller, the source's own rows are used. Either way the provider is
        // a plain pointer given to the descriptor and not deleted here.
        return descriptor.writeImageFrame(rows != nullptr ? rows : new VellTest::ImageRows(*s.model, s.size, s.rows));
    }
    // The counter goes up on each call, giving out1.png, out2.png and so on, so no write in a test
    // lands on an earlier file. Keep the result, as a second call names another file.
    std::string file() { return dir.file("out" + std::to_string(++files) + ".png"); }

    PngFormatCodec codec;
    int files = 0;
};

// Asks the frame for its transparency template and sets it back as it is, having checked that it
// already stands for an alpha channel. The template belongs to this function and is deleted on
// return. A failed ASSERT leaves just this function, so the calling test goes on.
void alpha(Vell::FileWriteDescriptor& d)
{
    std::unique_ptr<Property> transparency(d.getProperty(Property::kTransparency));
    auto* t = dynamic_cast<PngTransparency*>(transparency.get());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->getTransparencyModel(), Vell::FormatCodecTransparency::kAlphaChannel);
    EXPECT_TRUE(d.setProperty(t));
}

// Builds the property itself instead of fetching a template; it lives on the stack for the length
// of the call.
void interlace(Vell::FileWriteDescriptor& d)
{
    PngInterlacing on;
    on.setValue(true);
    EXPECT_TRUE(d.setProperty(&on));
}

TEST_F(PngWriter, EveryModelGetsItsColourTypeAndItsPixels)
{
    struct Case {
        Kind kind;
        int colorType;
        int depth;
        bool interlaced;
        Configure configure;
    };
    auto alphaInterlaced = [](Vell::FileWriteDescriptor& d) {
        alpha(d);
        interlace(d);
    };
    // Several sources reach the same colour type by different routes: Gray, Gray4, Gray1 and
    // Bitonal all end up as PNG gray and differ in depth. An empty configure leaves the frame with
    // what its model implies.
    Case const cases[] = {
        {Kind::Gray, PNG_COLOR_TYPE_GRAY, 8, false, {}},
        {Kind::Gray4, PNG_COLOR_TYPE_GRAY, 4, false, {}},
        {Kind::Gray1, PNG_COLOR_TYPE_GRAY, 1, false, {}},
        {Kind::Gray4, PNG_COLOR_TYPE_GRAY, 4, true, interlace},
        {Kind::Rgb24, PNG_COLOR_TYPE_RGB, 8, false, {}},
        {Kind::Rgb32, PNG_COLOR_TYPE_RGB, 8, false, {}},
        {Kind::Rgba, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, alpha},
        {Kind::Palette, PNG_COLOR_TYPE_PALETTE, 8, false, {}},
        {Kind::Bitonal, PNG_COLOR_TYPE_GRAY, 1, false, {}},
        {Kind::Rgba, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, alphaInterlaced},
        {Kind::Bitonal, PNG_COLOR_TYPE_GRAY, 1, true, interlace},
    };
    for (Case const& c : cases) {
        // The trace number names the failing case: Kind by position times ten, plus one if
        // interlaced, so 11 is interlaced Gray4 and 51 interlaced Rgba.
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.interlaced);
        // A width of 37 is no multiple of 8, so packed rows end inside a byte: 19 bytes at four
        // bits and 5 at one bit.
        Source const s = makeSource(c.kind, 37, 23);
        std::string const path = file();
        ASSERT_TRUE(write(path, s, c.configure));
        Bytes const bytes = PngTest::readFile(path);
        PngTest::Reader header(bytes);
        EXPECT_EQ(png_get_color_type(header.png, header.info), c.colorType);
        EXPECT_EQ(png_get_bit_depth(header.png, header.info), c.depth);
        EXPECT_EQ(png_get_interlace_type(header.png, header.info) == PNG_INTERLACE_ADAM7, c.interlaced);

        GdalImage const read = gdalRead(path);
        // Has to be an ASSERT, because the loop below indexes read.bands by the size of s.bands.
        ASSERT_EQ(read.bands.size(), s.bands.size());
        for (std::size_t b = 0; b < s.bands.size(); ++b)
            EXPECT_EQ(read.bands[b], s.bands[b]) << "band " << b;

        // Our reader gives the rows back as they were written; narrow gray comes back widened.
        if (c.kind == Kind::Gray4 || c.kind == Kind::Gray1)
            continue;
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        Bytes back = PngTest::readRows(*frame);
        Bytes expected = s.rows;
        // The filler byte was not stored in the file, so the reader has nothing to return for it
        // and supplies 255. Expecting the original value would fail.
        if (c.kind == Kind::Rgb24 || c.kind == Kind::Rgb32)
            for (std::size_t i = 3; i < expected.size(); i += 4)
                expected[i] = 255;
        if (c.kind == Kind::Bitonal) {
            // Bits past the last pixel carry nothing.
            std::size_t const rowBytes = (37 + 7) / 8;
            // The last byte of each 5-byte row holds pixels 32 to 36 in its top five bits, which
            // is what 0xF8 keeps. Both sides are masked so the spare bits cannot decide the
            // comparison.
            for (std::size_t i = rowBytes - 1; i < back.size(); i += rowBytes) {
                back[i] &= 0xF8;
                expected[i] &= 0xF8;
            }
        }
        EXPECT_EQ(back, expected);
    }
}

TEST_F(PngWriter, DensityInchesBecomePerMetreAndCompressionIsTaken)
{
    Source const s = makeSource(Kind::Gray, 16, 8);
    std::string const path = file();
    ASSERT_TRUE(write(path, s, [](Vell::FileWriteDescriptor& d) {
        PngDensity density;
        density.setUnits(Vell::FormatCodecDensity::kPerInch);
        // pHYs has no unit for inches, so the writer must convert: 72 / 0.0254 is 2834.6, which
        // rounds to 2835 pixels per metre.
        density.setValues(72.0, 72.0);
        EXPECT_TRUE(d.setProperty(&density));
        PngCompression fast(1);
        EXPECT_TRUE(d.setProperty(&fast));
    }));
    Bytes const bytes = PngTest::readFile(path);
    PngTest::Reader header(bytes);
    png_uint_32 x = 0, y = 0;
    int unit = -1;
    // Returns 0 if the chunk is absent, in which case x, y and unit would keep their starting
    // values.
    ASSERT_NE(png_get_pHYs(header.png, header.info, &x, &y, &unit), 0u);
    EXPECT_EQ(x, 2835u);
    EXPECT_EQ(y, 2835u);
    EXPECT_EQ(unit, PNG_RESOLUTION_METER);
}

// A gray file with every chunk the codec reads, read by our reader and written again.
TEST_F(PngWriter, ChunksOfAReadFileAreWrittenAgain)
{
    PngTest::Image image = PngTest::randomImage(20, 12, PNG_COLOR_TYPE_GRAY, 8, 3);
    Bytes const original = PngTest::encode(image, [](png_structp png, png_infop info) {
        png_set_gAMA(png, info, 0.5);
        // Zeroed first because a gray image uses just the gray member.
        png_color_8 sbit{};
        sbit.gray = 6;
        png_set_sBIT(png, info, &sbit);
        png_set_oFFs(png, info, 12, -7, PNG_OFFSET_PIXEL);
        png_set_sCAL(png, info, PNG_SCALE_METER, 2.5, 1.25);
        png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
        png_color_16 key{};
        key.gray = 17;
        // Gray images carry one transparent sample value, passed as the colour; the alpha array,
        // null here, is for palettes.
        png_set_tRNS(png, info, nullptr, 1, &key);
        png_color_16 background{};
        background.gray = 200;
        png_set_bKGD(png, info, &background);
        png_text texts[2] = {};
        // One text is plain and the other compressed, so both chunk types must survive the round
        // trip.
        texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[0].key = const_cast<char*>("Title");
        texts[0].text = const_cast<char*>("A title");
        texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
        texts[1].key = const_cast<char*>("Comment");
        texts[1].text = const_cast<char*>("Some comment");
        png_set_text(png, info, texts, 2);
    });
    std::string const source = dir.file("source.png");
    PngTest::writeFile(source, original);

    Vell::FileSpecifier const spec = VellTest::pathSpec(source);
    std::unique_ptr<Vell::ReadImageFileInterface> readFile(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> readFrame(readFile->getFrame(0));
    std::unique_ptr<Vell::WriteImageFileInterface> writer(codec.writeImage());
    std::string const path = file();
    ASSERT_TRUE(writer->setFileName(VellTest::pathSpec(path)));
    std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(writer->newWriteImageFileFrameInterface());
    frame->setDataModel(Attributes::kRgbGrayModel);
    // Height comes first here: the image is 20 wide and 12 high.
    frame->setDimensions(12, 20);
    frame->setBitsPerPixel(8);
    frame->setBitsUsedPerPixel(8);
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> properties(readFrame->newPropertySetIterator());
    // Each property is opened, handed to the new frame and closed before stepping on. The
    // expectation requires the PNG frame to accept everything the reader offers.
    for (properties->start(); !properties->endOfList(); properties->step()) {
        EXPECT_TRUE(frame->setProperty(properties->openProperty()));
        properties->closeProperty();
    }
    // Rows flow straight from the reader to the writer, so the read file and frame must stay alive
    // until the write is done.
    std::unique_ptr<Vell::RowIteratorInterface> rows(readFrame->getRowIterator());
    ASSERT_TRUE(writer->writeImageFileFrame(frame.get(), rows.get()));

    Bytes const again = PngTest::readFile(path);
    PngTest::Reader a(original);
    PngTest::Reader b(again);
    double gammaA = 0, gammaB = 0;
    EXPECT_TRUE(png_get_gAMA(a.png, a.info, &gammaA) && png_get_gAMA(b.png, b.info, &gammaB));
    // gAMA is stored as a whole number of hundred-thousandths, so the tolerance is one stored
    // unit.
    EXPECT_NEAR(gammaA, gammaB, 1e-5);
    // The pointers libpng returns here point into the readers' info records and are good as long
    // as a and b live.
    png_color_8p sbitA = nullptr, sbitB = nullptr;
    ASSERT_TRUE(png_get_sBIT(a.png, a.info, &sbitA) && png_get_sBIT(b.png, b.info, &sbitB));
    EXPECT_EQ(sbitA->gray, sbitB->gray);
    png_int_32 ox = 0, oy = 0;
    int ounit = -1;
    ASSERT_TRUE(png_get_oFFs(b.png, b.info, &ox, &oy, &ounit));
    EXPECT_EQ(ox, 12);
    EXPECT_EQ(oy, -7);
    EXPECT_EQ(ounit, PNG_OFFSET_PIXEL);
    int sunit = 0;
    double sw = 0, sh = 0;
    ASSERT_TRUE(png_get_sCAL(b.png, b.info, &sunit, &sw, &sh));
    EXPECT_EQ(sunit, PNG_SCALE_METER);
    EXPECT_DOUBLE_EQ(sw, 2.5);
    EXPECT_DOUBLE_EQ(sh, 1.25);
    png_uint_32 px = 0, py = 0;
    int punit = -1;
    ASSERT_TRUE(png_get_pHYs(b.png, b.info, &px, &py, &punit));
    EXPECT_EQ(px, 3780u);
    EXPECT_EQ(punit, PNG_RESOLUTION_METER);
    png_color_16p keyB = nullptr;
    png_bytep alphas = nullptr;
    int count = 0;
    // For gray, keyB is the part that counts; alphas and count describe palette transparency.
    ASSERT_TRUE(png_get_tRNS(b.png, b.info, &alphas, &count, &keyB));
    EXPECT_EQ(keyB->gray, 17);
    png_color_16p backgroundB = nullptr;
    ASSERT_TRUE(png_get_bKGD(b.png, b.info, &backgroundB));
    EXPECT_EQ(backgroundB->gray, 200);
    png_textp texts = nullptr;
    // Texts are matched by key and content wherever they stand, so order and additional texts do
    // not matter. As Reader stops at the image data, they must have been written ahead of the
    // pixels.
    int textCount = png_get_text(b.png, b.info, &texts, nullptr);
    std::vector<std::string> found;
    for (int i = 0; i < textCount; ++i)
        found.push_back(std::string(texts[i].key) + "=" + texts[i].text);
    EXPECT_NE(std::find(found.begin(), found.end(), "Title=A title"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), "Comment=Some comment"), found.end());

    // And the pixels.
    std::unique_ptr<Vell::ReadImageFileInterface> back(codec.openImage(&spec));
    // Source and copy are both opened with the codec and compared row by row, which also covers
    // the tRNS key: it must affect both readings alike.
    Vell::FileSpecifier const again_spec = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> written(codec.openImage(&again_spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> f1(back->getFrame(0));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> f2(written->getFrame(0));
    EXPECT_EQ(PngTest::readRows(*f1), PngTest::readRows(*f2));
}

TEST_F(PngWriter, FrameRules)
{
    std::unique_ptr<Vell::WriteImageFileInterface> writer(codec.writeImage());
    // A specifier that is a file reference and not a path is turned down with false, yet the
    // writer can still make frames.
    EXPECT_FALSE(writer->setFileName(Vell::FileSpecifier(Vell::AsciiStringBuffer("<file/>"), Vell::FileSpecifier::kFileReference)));
    std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(writer->newWriteImageFileFrameInterface());
    // Nothing has been set on the frame yet, so it is not ready to write.
    EXPECT_FALSE(frame->requiredPropertiesSet());

    PngHistogram histogram;
    PngGraySignificantBits sbit;
    // The same two properties are offered under two models and the answers swap: gray takes the
    // significant bits and refuses the histogram, palette does the opposite. The frame must judge
    // by its current model.
    frame->setDataModel(Attributes::kRgbGrayModel);
    EXPECT_FALSE(frame->setProperty(&histogram));
    EXPECT_TRUE(frame->setProperty(&sbit));
    frame->setDataModel(Attributes::kRgbPaletteModel);
    EXPECT_TRUE(frame->setProperty(&histogram));
    EXPECT_FALSE(frame->setProperty(&sbit));
    // A general string property is not one of the PNG properties, so it is refused, as is null.
    // Both answer false and do not throw.
    Vell::FormatCodecStringProperty plain(Vell::AsciiStringBuffer("x"), 8);
    EXPECT_FALSE(frame->setProperty(&plain));
    EXPECT_FALSE(frame->setProperty(nullptr));

    // An index has at most 8 bits, so 256 entries is the largest palette and 257 must throw.
    EXPECT_NO_THROW(frame->setNumPaletteEntries(256));
    EXPECT_VELL_THROW(frame->setNumPaletteEntries(257), Vell::FormatCodecException, "Invalid parameter",
                      Vell::FormatCodecException::kInvalidParameter);

    // The offered templates follow the colour type.
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> offered(frame->newPropertySetIterator());
    EXPECT_NE(offered->numProperties(), 0);
    PngGraySignificantBits named;
    // The frame is still a palette frame at this point, so the gray template is missing while
    // gamma, which does not depend on the model, is offered.
    EXPECT_EQ(frame->getProperty(named.getName()), nullptr);
    std::unique_ptr<Property> gamma(frame->getProperty(PngGamma().getName()));
    EXPECT_NE(dynamic_cast<PngGamma*>(gamma.get()), nullptr);
}

// RGB with 24 bits used is RGB whichever comes first, model or bits.
TEST_F(PngWriter, TwentyFourBitRgbIsRgbWhateverTheCallOrder)
{
    Source const s = makeSource(Kind::Rgb24, 9, 5);
    // A fresh file, writer and frame for each order, so no state from the first turn can help the
    // second.
    for (bool modelFirst : {true, false}) {
        std::string const path = file();
        std::unique_ptr<Vell::WriteImageFileInterface> writer(codec.writeImage());
        ASSERT_TRUE(writer->setFileName(VellTest::pathSpec(path)));
        std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(writer->newWriteImageFileFrameInterface());
        if (modelFirst)
            frame->setDataModel(Attributes::kRgbModel);
        frame->setBitsUsedPerPixel(24);
        if (!modelFirst)
            frame->setDataModel(Attributes::kRgbModel);
        // Each pixel takes four bytes in the rows although 24 bits are used, matching what
        // makeSource produces for Rgb24.
        frame->setBitsPerPixel(32);
        // Height 5, then width 9.
        frame->setDimensions(5, 9);
        Vell::RowProviderToRowIterator rows(new VellTest::ImageRows(*s.model, s.size, s.rows));
        ASSERT_TRUE(writer->writeImageFileFrame(frame.get(), &rows));
        Bytes const bytes = PngTest::readFile(path);
        PngTest::Reader header(bytes);
        EXPECT_EQ(png_get_color_type(header.png, header.info), PNG_COLOR_TYPE_RGB);
        // One image per write file.
        Vell::RowProviderToRowIterator again(new VellTest::ImageRows(*s.model, s.size, s.rows));
        // The rows are new and would be valid, so the refusal can come just from the writer having
        // already written its image.
        EXPECT_FALSE(writer->writeImageFileFrame(frame.get(), &again));
    }
}

// Rows that shrink once begun leave the rest of each row black, never what the buffer held.
TEST_F(PngWriter, RowsThatShrinkOnceBegunLeaveZeros)
{
    std::string const path = file();
    std::unique_ptr<Vell::WriteImageFileInterface> writer(codec.writeImage());
    ASSERT_TRUE(writer->setFileName(VellTest::pathSpec(path)));
    std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(writer->newWriteImageFileFrameInterface());
    frame->setDataModel(Attributes::kRgbGrayModel);
    frame->setBitsPerPixel(8);
    frame->setDimensions(3, 3000);
    // Fills as many bytes as it is asked for with 7, so any byte the row source delivers can be
    // told from the expected zeros.
    VellTest::CountingRows rows(3000, 3, 3000, [](int, unsigned char* row, int count) { std::memset(row, 7, count); });
    // Row size falls from 3000 bytes to 4 after reading begins. A writer that trusted the earlier
    // size would send stale buffer contents to the file.
    rows.rowBytesOnceBegun = 4;
    ASSERT_TRUE(writer->writeImageFileFrame(frame.get(), &rows));
    GdalImage const image = gdalRead(path);
    // Size checks first, as the loops index 3 * 3000 samples without further tests.
    ASSERT_EQ(image.bands.size(), 1u);
    ASSERT_EQ(image.bands[0].size(), 9000u);
    // The first four samples of each row are 7 and the other 2996 are 0, on later rows as well as
    // the first.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3000; ++x)
            ASSERT_EQ(image.bands[0][std::size_t(y) * 3000 + std::size_t(x)], x < 4 ? 7 : 0) << x << ", " << y;
}

// An output stream that collects bytes in memory, counts closes and can be made to fail at a
// chosen size. Reading is refused, as the writer has no need of it.
class MemoryStream : public Vell::DataStreamInterface {
public:
    bool read(int, unsigned char*, int& delivered) override
    {
        delivered = -1;
        return false;
    }
    bool write(int bytes, unsigned char const* buffer) override
    {
        // A write that would pass the limit is refused whole: with 90 bytes held and a limit of
        // 100, 20 more add nothing, while 10 more still fit. A negative limit means none.
        if (failAfter >= 0 && int(data.size()) + bytes > failAfter)
            return false;
        data.insert(data.end(), buffer, buffer + bytes);
        return true;
    }
    bool open(StreamMode) override { return true; }
    bool reset() override { return true; }
    // Closing keeps the data, so a test can look at it afterwards.
    void close() override { ++closes; }

    Bytes data;
    int closes = 0;
    int failAfter = -1;
};

TEST_F(PngWriter, StreamsGetTheBytesWrittenByName)
{
    Source const s = makeSource(Kind::Rgba, 64, 40);
    std::string const path = file();
    ASSERT_TRUE(write(path, s, alpha));
    Bytes const byName = PngTest::readFile(path);

    // The inner block destroys the descriptor before the checks, so closes counts what happens
    // during the write and at destruction together: exactly one in all.
    MemoryStream memory;
    {
        Vell::FileWriteDescriptor descriptor(&codec);
        descriptor.setOutputStream(&memory);
        ASSERT_TRUE(descriptor.createImageFrame(*s.model, s.size));
        alpha(descriptor);
        EXPECT_TRUE(descriptor.writeImageFrame(new VellTest::ImageRows(*s.model, s.size, s.rows)));
    }
    EXPECT_EQ(memory.data, byName);
    EXPECT_EQ(memory.closes, 1);

    std::string const streamed = dir.file("streamed.png");
    FormatStreamIo stream;
    stream.open(VellTest::pathSpec(streamed), true);
    {
        Vell::FileWriteDescriptor descriptor(&codec);
        descriptor.setOutputStream(&stream);
        ASSERT_TRUE(descriptor.createImageFrame(*s.model, s.size));
        alpha(descriptor);
        EXPECT_TRUE(descriptor.writeImageFrame(new VellTest::ImageRows(*s.model, s.size, s.rows)));
    }
    // The stream object is still alive here, so the bytes must have reached the file by the end of
    // the write, not when the stream is destroyed.
    EXPECT_EQ(PngTest::readFile(streamed), byName);

    MemoryStream full;
    // Signature and IHDR take 33 bytes, so the limit lets the header through and the failure comes
    // later in the file. A stream gives no system error, and the codec reports it as a corrupt
    // image file.
    full.failAfter = 100;
    Vell::FileWriteDescriptor descriptor(&codec);
    descriptor.setOutputStream(&full);
    ASSERT_TRUE(descriptor.createImageFrame(*s.model, s.size));
    EXPECT_VELL_THROW(descriptor.writeImageFrame(new VellTest::ImageRows(*s.model, s.size, s.rows)),
                      Vell::FormatCodecException, "Corrupt image file", Vell::FormatCodecException::kCorruptImageFile);
}

TEST_F(PngWriter, FailedWritesNeverAnswerTrueLeaveNoOutputAndLeakNoDescriptor)
{
    Source const s = makeSource(Kind::Gray, 300, 40);
    // Compared after the loop, so each failing path has to close what it opened; even one
    // descriptor left open in 100 turns is noticed.
    int const before = VellTest::openDescriptors();
    for (int i = 0; i < 100; ++i) {
        std::string const path = dir.file("failed.png");
        // The directory does not exist, so creation itself fails and the message carries the
        // system's reason.
        std::string const missing = dir.file("no/dir/x.png");
        EXPECT_VELL_THROW(write(missing, s), Vell::FormatCodecException,
                          "Cannot create output file " + missing + ": No such file or directory",
                          Vell::FormatCodecException::kInvalidParameter);
        // An exception from the row source passes through the codec with its type kept, and the
        // partly written file must be gone by the time it arrives.
        EXPECT_THROW(write(path, s, {}, new VellTest::FailingImageRows(*s.model, s.size, s.rows, 20)), std::runtime_error);
        EXPECT_FALSE(exists(path));
        // A full disk is no fault of the image.
        EXPECT_VELL_THROW(write("/dev/full", s), Vell::FileIOException,
                          "Cannot write output file /dev/full: No space left on device",
                          Vell::FileIOException::kWriteError);
    }
    // Removing output after a failure must not extend to a device: /dev/full can be opened but
    // refuses every write.
    EXPECT_TRUE(exists("/dev/full"));
    EXPECT_EQ(VellTest::openDescriptors(), before);

    // Rows of another size than the frame are refused before anything is made.
    std::string const path = dir.file("narrow.png");
    // One pixel narrower than the frame. The mismatch gives false and no exception, and the
    // missing file shows that the check comes before the output is created.
    Source const narrow = makeSource(Kind::Gray, 299, 40);
    EXPECT_FALSE(write(path, s, {}, new VellTest::ImageRows(*narrow.model, narrow.size, narrow.rows)));
    EXPECT_FALSE(exists(path));
}

} // namespace
