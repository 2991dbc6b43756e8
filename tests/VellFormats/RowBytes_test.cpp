// Every byte of a row's stride, for the row iterators of every codec but TIFF (whose own table,
// TiffRowIterators.WriteEveryByteOfTheRowsStride, covers each of its iterators, from files and
// streams): a host sizes a row buffer by DataModel::bytesPerRow, so the pixels and the padding
// after them (spare bits of a last 1-bit byte included) up to the 8-byte multiple are the
// iterator's to write, whatever the buffer held before.
#include "EcwSyntheticViews.h"
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/DEM/DemRowIterators.h"
#include "InternalFormats/DEM/DemVizRowIterator.h"
#include "InternalFormats/ECW/EcwFormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "ByteStream.h"
#include "Jpeg2000Files.h"
#include "JpegFiles.h"
#include "MG2TestEncoder.h"
#include "MG3TestEncoder.h"
#include "PNG/PngTestSupport.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Attributes = Vell::DataModelAttributes;

// A frame and what it reads from, released frame first, then its file, then the source.
struct Held {
    std::shared_ptr<void> source;
    std::unique_ptr<Vell::ReadImageFileInterface> file;
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame;
};

// A stream over bytes the stream's holder keeps.
struct StreamSource {
    explicit StreamSource(Bytes data) : bytes(std::move(data)), stream(bytes) {}
    Bytes bytes;
    VellTest::ByteStream stream;
};

// Where a read's rows come from in the frame: the clamped window and the delivered size.
struct Placement {
    int top = 0, left = 0, windowRows = 0, windowColumns = 0;
    int rows = 0, columns = 0;
};

// The pixel bytes of each delivered row, joined; empty where no oracle knows them.
using Oracle = std::function<Bytes(Placement const&)>;

// What a case opens: fresh iterators over one frame, the frame's pixel size and an oracle.
struct Opened {
    std::shared_ptr<void> held;
    std::function<Vell::RowIteratorInterface*()> iterator;
    Attributes::BitsPerPixel bits = Attributes::kBits8;
    Oracle oracle;
};

Opened openFrame(std::shared_ptr<void> source, Vell::ReadImageFileInterface* file, int index, Oracle oracle = {})
{
    auto held = std::make_shared<Held>();
    held->source = std::move(source);
    held->file.reset(file);
    if (file == nullptr)
        throw std::runtime_error("the codec does not open the file");
    held->frame.reset(file->getFrame(index));
    if (held->frame == nullptr)
        throw std::runtime_error("no frame");
    Opened opened;
    Vell::ReadImageFileFrameInterface* frame = held->frame.get();
    opened.bits = frame->bitsPerPixel();
    opened.iterator = [frame] { return frame->getRowIterator(); };
    opened.held = held;
    opened.oracle = std::move(oracle);
    return opened;
}

Opened openPath(Vell::ImageFormatCodec const& codec, std::string const& path, int index = 0, Oracle oracle = {})
{
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    return openFrame(nullptr, codec.openImage(&spec), index, std::move(oracle));
}

Opened openStream(Vell::ImageFormatCodecStreamingInterface const& codec, Bytes const& bytes, Oracle oracle = {})
{
    auto source = std::make_shared<StreamSource>(bytes);
    Vell::ReadImageFileInterface* file = codec.openImage(&source->stream);
    return openFrame(source, file, 0, std::move(oracle));
}

// An oracle of the whole frame only, from its pixel rows joined.
Oracle wholeFrame(Bytes rows)
{
    return [rows](Placement const& p) {
        bool const whole = p.top == 0 && p.left == 0 && p.windowRows == p.rows && p.windowColumns == p.columns;
        return whole ? rows : Bytes();
    };
}

// A read of the whole frame (`reduce` 0: no region set), or of a window given by its corners'
// distances from the frame's, at its own size (`reduce` 1) or at 1 / `reduce` of it.
struct Window {
    char const* name;
    int top, left, bottomInset, rightInset;
    int reduce;
};

Window const kWhole = {"whole", 0, 0, 0, 0, 0};
Window const kWindows[] = {
    {"window", 5, 13, 0, 2, 1},
    {"halved", 0, 0, 0, 0, 2},
    {"reduced window", 3, 7, 3, 5, 3},
};

// The rows of one read, each at the stride a host gives them.
struct Read {
    Placement at;
    int stride = 0;
    std::int64_t pixelBits = 0;
    Bytes bytes;
};

Read readRows(Opened const& opened, Window const& window, unsigned char fill)
{
    std::unique_ptr<Vell::RowIteratorInterface> rows(opened.iterator());
    Read read;
    if (rows == nullptr) {
        ADD_FAILURE() << "no iterator";
        return read;
    }
    Placement& at = read.at;
    at.windowRows = rows->numRows();
    at.windowColumns = rows->numColumns();
    if (window.reduce > 0) {
        auto* region = dynamic_cast<Vell::SubRegionRowIteratorInterface*>(rows.get());
        if (region == nullptr) {
            ADD_FAILURE() << "the iterator takes no window";
            return read;
        }
        int const lastRow = at.windowRows - 1 - window.bottomInset;
        int const lastColumn = at.windowColumns - 1 - window.rightInset;
        if (window.reduce > 1) {
            auto& scaled = dynamic_cast<Vell::SubSamplingRowIteratorInterface&>(*rows);
            scaled.setScaledSize(Vell::Size((lastColumn - window.left + 1) / window.reduce,
                                            (lastRow - window.top + 1) / window.reduce));
        }
        region->setStart(window.top, window.left);
        region->setEnd(lastRow, lastColumn);
        int bottom = 0, right = 0;
        region->getStart(at.top, at.left);
        region->getEnd(bottom, right);
        at.windowRows = bottom - at.top + 1;
        at.windowColumns = right - at.left + 1;
    }
    at.columns = rows->numColumns();
    rows->beginReadingRows();
    at.rows = rows->numRows();
    read.stride = std::max(Vell::DataModel::bytesPerRow(at.columns, opened.bits), rows->rowBytes());
    read.pixelBits = std::int64_t(at.columns) * Vell::DataModel::bitsPerPixel(opened.bits);
    Vell::DataBuffer row(read.stride);
    for (int r = 0; r < at.rows; ++r) {
        std::memset(row.dataPtr(), fill, std::size_t(read.stride));
        rows->getRow(&row);
        read.bytes.insert(read.bytes.end(), row.dataPtr(), row.dataPtr() + read.stride);
        if (r + 1 < at.rows)
            rows->incrementRowPointer();
    }
    rows->doneReadingRows();
    return read;
}

// Where two reads first differ, or "" when they do not.
std::string firstDifference(Read const& a, Read const& b)
{
    auto const mismatch = std::mismatch(a.bytes.begin(), a.bytes.end(), b.bytes.begin());
    if (mismatch.first == a.bytes.end())
        return "";
    std::size_t const at = std::size_t(mismatch.first - a.bytes.begin());
    std::ostringstream text;
    text << "row " << at / std::size_t(a.stride) << ", byte " << at % std::size_t(a.stride) << " of " << a.stride
         << ": " << int(*mismatch.first) << " and " << int(*mismatch.second);
    return text.str();
}

// The first row byte past the pixels that is not zero, or "".
std::string nonZeroPadding(Read const& read)
{
    std::size_t const whole = std::size_t(read.pixelBits / 8);
    int const spare = int(read.pixelBits % 8);
    for (int r = 0; r < read.at.rows; ++r) {
        unsigned char const* row = read.bytes.data() + std::size_t(r) * std::size_t(read.stride);
        for (std::size_t b = whole; b < std::size_t(read.stride); ++b) {
            unsigned const mask = b == whole && spare != 0 ? 0xFFu >> spare : 0xFFu;
            if ((row[b] & mask) != 0)
                return "row " + std::to_string(r) + ", byte " + std::to_string(b) + " of " +
                       std::to_string(read.stride) + " holds " + std::to_string(row[b]);
        }
    }
    return "";
}

// Whether the pixel bytes of every row equal the oracle's.
std::string pixelsDiffer(Read const& read, Bytes const& expected)
{
    std::size_t const pixelBytes = std::size_t((read.pixelBits + 7) / 8);
    if (expected.size() != pixelBytes * std::size_t(read.at.rows))
        return "the oracle has " + std::to_string(expected.size()) + " bytes";
    for (int r = 0; r < read.at.rows; ++r) {
        unsigned char const* row = read.bytes.data() + std::size_t(r) * std::size_t(read.stride);
        unsigned char const* want = expected.data() + std::size_t(r) * pixelBytes;
        for (std::size_t b = 0; b < pixelBytes; ++b) {
            if (row[b] != want[b])
                return "row " + std::to_string(r) + ", byte " + std::to_string(b) + ": " + std::to_string(row[b]) +
                       " for " + std::to_string(want[b]);
        }
    }
    return "";
}

// Three reads of the same rows over buffers of 0x00, 0xA5 and 0xFF: a byte the iterator leaves
// alone differs between them.
void expectEveryByteWritten(Opened const& opened, Window const& window)
{
    SCOPED_TRACE(window.name);
    Read const zeros = readRows(opened, window, 0x00);
    Read const marked = readRows(opened, window, 0xA5);
    Read const ones = readRows(opened, window, 0xFF);
    ASSERT_GT(marked.at.rows, 0);
    ASSERT_GT(marked.at.columns, 0);
    ASSERT_EQ(marked.bytes.size(), zeros.bytes.size());
    ASSERT_EQ(marked.bytes.size(), ones.bytes.size());
    EXPECT_EQ(firstDifference(marked, zeros), "") << "over 0xA5 and over 0x00";
    EXPECT_EQ(firstDifference(marked, ones), "") << "over 0xA5 and over 0xFF";
    EXPECT_EQ(nonZeroPadding(marked), "");
    Bytes const expected = opened.oracle ? opened.oracle(marked.at) : Bytes();
    if (!expected.empty()) {
        EXPECT_EQ(pixelsDiffer(marked, expected), "");
    }
}

// PNG: the rows of an image without tRNS as the frame delivers them: 1-bit gray as set bits for
// black, gray levels brought to 8 bits, colour as R, G, B and alpha (255 without one), palette
// indices one a byte.
Bytes pngRows(PngTest::Image image)
{
    auto eight = [&](std::uint16_t s) {
        switch (image.depth) {
        case 16: return static_cast<unsigned char>(s >> 8);
        case 4: return static_cast<unsigned char>(s * 17);
        case 2: return static_cast<unsigned char>(s * 85);
        default: return static_cast<unsigned char>(s);
        }
    };
    Bytes rows;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (image.colorType == PNG_COLOR_TYPE_GRAY && image.depth == 1) {
            Bytes packed((image.width + 7) / 8, 0);
            for (std::uint32_t x = 0; x < image.width; ++x)
                if (image.at(x, y, 0) == 0)
                    packed[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            rows.insert(rows.end(), packed.begin(), packed.end());
            continue;
        }
        for (std::uint32_t x = 0; x < image.width; ++x) {
            switch (image.colorType) {
            case PNG_COLOR_TYPE_PALETTE:
                rows.push_back(static_cast<unsigned char>(image.at(x, y, 0)));
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                rows.push_back(eight(image.at(x, y, 0)));
                break;
            default:
                for (int c = 0; c < 3; ++c)
                    rows.push_back(eight(image.at(x, y, c)));
                rows.push_back(image.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? eight(image.at(x, y, 3)) : 255);
            }
        }
    }
    return rows;
}

PngFormatCodec const& pngCodec()
{
    static PngFormatCodec const codec;
    return codec;
}

JfifFormatCodec const& jfifCodec()
{
    static JfifFormatCodec const codec;
    return codec;
}

// The window of a raster of `bytesPerPixel`-byte pixels (rows of `width`) at its own size.
Bytes windowOf(Bytes const& pixels, int width, int bytesPerPixel, Placement const& p)
{
    if (p.rows != p.windowRows || p.columns != p.windowColumns)
        return Bytes();
    Bytes out;
    for (int y = 0; y < p.rows; ++y) {
        auto const from = pixels.begin() + (std::ptrdiff_t(p.top + y) * width + p.left) * bytesPerPixel;
        out.insert(out.end(), from, from + std::ptrdiff_t(p.columns) * bytesPerPixel);
    }
    return out;
}

// JPEG 2000: a lossless file of the test pattern, the rows as the frame delivers them (gray, or
// R, G, B and 255; samples by their top 8 bits).
Opened openJpeg2000(VellTest::TempDir const& dir, int bands, int bits)
{
    static Jpeg2000FormatCodec const codec;
    VellTest::J2kRaster const raster = VellTest::j2kPattern(61, 37, bands, bits);
    std::string const path = dir.file("image.jp2");
    if (!VellTest::writeOpenJpeg(path, raster, true, 3, 32))
        throw std::runtime_error("OpenJPEG cannot write " + path);
    int const pixelBytes = bands == 1 ? 1 : 4;
    Bytes pixels;
    for (int y = 0; y < raster.height; ++y)
        for (int x = 0; x < raster.width; ++x)
            for (int b = 0; b < pixelBytes; ++b)
                pixels.push_back(b == 3 ? 255 : raster.at8(b, x, y));
    return openPath(codec, path, 0,
                    [pixels, raster, pixelBytes](Placement const& p) { return windowOf(pixels, raster.width, pixelBytes, p); });
}

// MrSID: an MG3 file of a pattern, lossless, so that its full-resolution rows are the source's.
Opened openMg3(VellTest::TempDir const& dir, int bands, bool sixteenBit)
{
    static MrSidFormatCodec const codec;
    MrSidTest::SourceImage source;
    source.width = 61;
    source.height = 37;
    source.dataType = sixteenBit ? MrSidTest::kUnsigned16 : MrSidTest::kUnsigned8;
    source.bands.resize(std::size_t(bands));
    for (int b = 0; b < bands; ++b)
        for (unsigned y = 0; y < source.height; ++y)
            for (unsigned x = 0; x < source.width; ++x) {
                int const v = int(x * 7 + y * 13 + unsigned(b) * 71 + ((x * y) >> 3)) ^ int(y * 5);
                source.bands[std::size_t(b)].push_back(sixteenBit ? (v * 37) & 0xFFFF : v & 0xFF);
            }
    MrSidTest::EncoderOptions options;
    options.levels = 2;
    std::string const path = dir.file("image.sid");
    MrSidTest::writeSidFile(MrSidTest::encodeImage(source, options), path);
    int const pixelBytes = bands == 3 ? 4 : sixteenBit ? 2 : 1;
    Bytes pixels;
    for (std::size_t i = 0; i < std::size_t(source.width) * source.height; ++i) {
        if (bands == 3) {
            for (int b = 0; b < 3; ++b)
                pixels.push_back(static_cast<unsigned char>(source.bands[std::size_t(b)][i]));
            pixels.push_back(255);
        } else {
            std::uint16_t const v = static_cast<std::uint16_t>(source.bands[0][i]);
            unsigned char bytes[2];
            std::memcpy(bytes, &v, 2);
            pixels.insert(pixels.end(), bytes, bytes + pixelBytes);
        }
    }
    int const width = int(source.width);
    return openPath(codec, path, 0, [pixels, width, pixelBytes](Placement const& p) {
        return windowOf(pixels, width, pixelBytes, p);
    });
}

// MrSID: a generation-2 file of the encoder's test picture (lossy: no oracle).
Opened openMg2(VellTest::TempDir const& dir, int width, int height, int bands, bool sixteenBit)
{
    static MrSidFormatCodec const codec;
    MG2Enc::Options options;
    options.levels = 3;
    options.binWidth = sixteenBit ? 64.0f : 1.0f;
    MG2Enc::Encoded const encoded = MG2Enc::encode(MG2Enc::syntheticImage(width, height, bands, sixteenBit, 5), options);
    std::string const path = dir.file("image.sid");
    VellTest::Jpeg::writeBytes(path, encoded.bytes);
    return openPath(codec, path);
}

// ECW, through the synthetic views: each output pixel the window's pixel under its centre.
VellTest::SyntheticOpener& ecwViews()
{
    static VellTest::SyntheticOpener opener;
    return opener;
}

Opened openEcw(VellTest::TempDir const& dir, int bands)
{
    static EcwFormatCodec const codec;
    std::string const path = dir.file("image.ecw");
    VellTest::writeSynthetic(path, bands, 61, 23);
    return openPath(codec, path, 0, [bands](Placement const& p) {
        int const pixelBytes = bands == 1 ? 1 : 4;
        Bytes out;
        for (int r = 0; r < p.rows; ++r) {
            int const row = p.top + int((2LL * r + 1) * p.windowRows / (2LL * p.rows));
            for (int x = 0; x < p.columns; ++x) {
                int const column = p.left + int((2LL * x + 1) * p.windowColumns / (2LL * p.columns));
                for (int b = 0; b < pixelBytes; ++b)
                    out.push_back(bands == 3 && b == 3 ? 255 : VellTest::cell(b, row, column));
            }
        }
        return out;
    });
}

// DEM: frame 0 the elevations, frame 1 the gray picture.
Opened openDem(std::string const& fixture, int frame)
{
    static DemFormatCodec const codec;
    return openPath(codec, VellTest::dataFile("dem/" + fixture), frame);
}

// The coloured view, made over a data set as a caller makes it.
Opened openDemView(std::string const& fixture)
{
    auto dataSet = std::make_shared<DEMDataSet>(VellTest::dataFile("dem/" + fixture).c_str(), false);
    int rows = 0, columns = 0;
    if (!dataSet->isValid() || !dataSet->rasterSize(rows, columns))
        throw std::runtime_error("no DEM data set");
    Opened opened;
    opened.held = dataSet;
    opened.bits = Attributes::kBits32;
    opened.iterator = [dataSet, rows, columns] { return new DemVizRowIterator(dataSet.get(), columns, rows); };
    return opened;
}

struct Case {
    std::string name;
    std::function<Opened(VellTest::TempDir const&)> open;
    // Whether the iterator takes windows and reduced sizes.
    bool windows;
};

void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    // PNG: every colour type at depths that leave partial bytes and odd pixel counts (37 columns),
    // plain and Adam7, by name and through a stream.
    struct PngLayout {
        char const* name;
        int colorType, depth;
    };
    PngLayout const layouts[] = {
        {"Gray1", PNG_COLOR_TYPE_GRAY, 1},       {"Gray2", PNG_COLOR_TYPE_GRAY, 2},
        {"Gray4", PNG_COLOR_TYPE_GRAY, 4},       {"Gray8", PNG_COLOR_TYPE_GRAY, 8},
        {"Gray16", PNG_COLOR_TYPE_GRAY, 16},     {"GrayAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"Rgb8", PNG_COLOR_TYPE_RGB, 8},         {"Rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},  {"Palette1", PNG_COLOR_TYPE_PALETTE, 1},
        {"Palette2", PNG_COLOR_TYPE_PALETTE, 2}, {"Palette4", PNG_COLOR_TYPE_PALETTE, 4},
        {"Palette8", PNG_COLOR_TYPE_PALETTE, 8},
    };
    for (PngLayout const& layout : layouts)
        for (bool const adam7 : {false, true})
            for (bool const stream : {false, true}) {
                std::string const name = std::string("Png") + layout.name + (adam7 ? "Adam7" : "") + (stream ? "Stream" : "File");
                cases.push_back({name, [layout, adam7, stream](VellTest::TempDir const& dir) {
                                     PngTest::Image image = PngTest::randomImage(37, 23, layout.colorType, layout.depth,
                                                                                 std::uint64_t(layout.colorType * 100 + layout.depth));
                                     image.interlaced = adam7;
                                     PngTest::Bytes const bytes = PngTest::encode(image);
                                     Oracle const oracle = wholeFrame(pngRows(image));
                                     if (stream)
                                         return openStream(pngCodec(), bytes, oracle);
                                     std::string const path = dir.file("image.png");
                                     PngTest::writeFile(path, bytes);
                                     return openPath(pngCodec(), path, 0, oracle);
                                 },
                                 false});
            }

    // JFIF: gray, YCbCr, RGB and CMYK files of 45 columns, baseline and progressive, by name and
    // through a stream, against libjpeg's accurate decode.
    struct JpegLayout {
        char const* name;
        int components;
        J_COLOR_SPACE stored;
        bool progressive;
    };
    JpegLayout const jpegs[] = {
        {"Gray", 1, JCS_UNKNOWN, false},  {"GrayProgressive", 1, JCS_UNKNOWN, true},
        {"YCbCr", 3, JCS_UNKNOWN, false}, {"YCbCrProgressive", 3, JCS_UNKNOWN, true},
        {"Rgb", 3, JCS_RGB, false},       {"Cmyk", 4, JCS_UNKNOWN, false},
    };
    for (JpegLayout const& layout : jpegs)
        for (bool const stream : {false, true})
            cases.push_back({std::string("Jfif") + layout.name + (stream ? "Stream" : "File"),
                             [layout, stream](VellTest::TempDir const& dir) {
                                 VellTest::Jpeg::Encoding how;
                                 how.progressive = layout.progressive;
                                 how.stored = layout.stored;
                                 Bytes const bytes =
                                     VellTest::Jpeg::encode(VellTest::Jpeg::plasma(45, 19, layout.components, 7), how);
                                 Oracle const oracle =
                                     wholeFrame(VellTest::Jpeg::libraryRows(VellTest::Jpeg::decode(bytes)));
                                 if (stream)
                                     return openStream(jfifCodec(), bytes, oracle);
                                 std::string const path = dir.file("image.jpg");
                                 VellTest::Jpeg::writeBytes(path, bytes);
                                 return openPath(jfifCodec(), path, 0, oracle);
                             },
                             false});

    // DEM: rows of 9 and 413 positions, elevations (frame 0) and gray (frame 1); the coloured view;
    // an iterator over no data set delivers one zeroed row.
    cases.push_back({"DemElevations9", [](VellTest::TempDir const&) { return openDem("viz.dem", 0); }, false});
    cases.push_back({"DemGray9", [](VellTest::TempDir const&) { return openDem("viz.dem", 1); }, false});
    cases.push_back({"DemElevations413", [](VellTest::TempDir const&) { return openDem("accuracy.dem", 0); }, false});
    cases.push_back({"DemGray413", [](VellTest::TempDir const&) { return openDem("accuracy.dem", 1); }, false});
    cases.push_back({"DemView9", [](VellTest::TempDir const&) { return openDemView("viz.dem"); }, false});
    cases.push_back({"DemWithoutData", [](VellTest::TempDir const&) {
                         Opened opened;
                         opened.bits = Attributes::kBits8;
                         opened.iterator = [] { return new DemRowIteratorThumb(nullptr, 0, 0); };
                         opened.oracle = wholeFrame(Bytes{0});
                         return opened;
                     },
                     false});

    // JPEG 2000: 61 x 37 in 32-pixel tiles, gray, RGB, RGBA and 16-bit gray.
    cases.push_back({"Jpeg2000Gray", [](VellTest::TempDir const& dir) { return openJpeg2000(dir, 1, 8); }, true});
    cases.push_back({"Jpeg2000Rgb", [](VellTest::TempDir const& dir) { return openJpeg2000(dir, 3, 8); }, true});
    cases.push_back({"Jpeg2000Rgba", [](VellTest::TempDir const& dir) { return openJpeg2000(dir, 4, 8); }, true});
    cases.push_back({"Jpeg2000Gray16", [](VellTest::TempDir const& dir) { return openJpeg2000(dir, 1, 16); }, true});

    // MrSID: MG3 and MG2 of gray, 16-bit gray and RGB, of odd widths.
    cases.push_back({"MrSidMg3Gray", [](VellTest::TempDir const& dir) { return openMg3(dir, 1, false); }, true});
    cases.push_back({"MrSidMg3Gray16", [](VellTest::TempDir const& dir) { return openMg3(dir, 1, true); }, true});
    cases.push_back({"MrSidMg3Rgb", [](VellTest::TempDir const& dir) { return openMg3(dir, 3, false); }, true});
    cases.push_back({"MrSidMg2Gray", [](VellTest::TempDir const& dir) { return openMg2(dir, 67, 45, 1, false); }, true});
    cases.push_back({"MrSidMg2Gray16", [](VellTest::TempDir const& dir) { return openMg2(dir, 90, 71, 1, true); }, true});
    cases.push_back({"MrSidMg2Rgb", [](VellTest::TempDir const& dir) { return openMg2(dir, 173, 129, 3, false); }, true});

    // ECW: gray, RGB and RGBA of 61 columns.
    cases.push_back({"EcwGray", [](VellTest::TempDir const& dir) { return openEcw(dir, 1); }, true});
    cases.push_back({"EcwRgb", [](VellTest::TempDir const& dir) { return openEcw(dir, 3); }, true});
    cases.push_back({"EcwRgba", [](VellTest::TempDir const& dir) { return openEcw(dir, 4); }, true});
    return cases;
}

class RowBytes : public VellTest::SessionTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        InternalFormats::setEcwViewOpener(&ecwViews());
    }
    void TearDown() override
    {
        InternalFormats::setEcwViewOpener(nullptr);
        SessionTest::TearDown();
    }
};

// The whole frame and, where the iterator takes them, a window, a halved frame and a reduced
// window: every byte of every row's stride is written, the pixels as the oracle has them (where
// one is known), zeros after them.
TEST_P(RowBytes, EveryByteOfTheStrideIsWritten)
{
    Case const& c = GetParam();
    Opened const opened = c.open(dir);
    expectEveryByteWritten(opened, kWhole);
    if (c.windows)
        for (Window const& window : kWindows)
            expectEveryByteWritten(opened, window);
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, RowBytes, ::testing::ValuesIn(allCases()),
                         [](::testing::TestParamInfo<Case> const& info) { return info.param.name; });

} // namespace
