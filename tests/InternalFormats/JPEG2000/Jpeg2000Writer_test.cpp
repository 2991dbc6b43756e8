// The JPEG 2000 writer through the file write descriptor, checked with OpenJPEG's and GDAL's own
// reading of what it wrote and with our reader.
#include "InternalFormats/JPEG2000/Jpeg2000Compression.h"
#include "InternalFormats/JPEG2000/Jpeg2000Correlation.h"
#include "InternalFormats/JPEG2000/Jpeg2000ErmNames.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000WriteFile.h"
#include "CountingRows.h"
#include "FileSizeLimit.h"
#include "ImageRows.h"
#include "Jpeg2000Files.h"
#include "Jpeg2000Rows.h"
#include "SplitMix64.h"
#include "TestSupport.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"
#include "VellFormats/Output/WriterOutput.h"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

using VellTest::Bytes;
using VellTest::Delivered;
using VellTest::J2kDecoded;
using VellTest::J2kRaster;

enum Kind {
    kGray,
    kRgb24,
    kRgb32
};

std::unique_ptr<Vell::DataModel> modelOf(Kind kind)
{
    if (kind == kGray)
        return std::unique_ptr<Vell::DataModel>(new Vell::RgbGrayModel);
    return std::unique_ptr<Vell::DataModel>(new Vell::RgbModel(kind == kRgb24 ? 24 : 32));
}

// The raster's pixels as the library holds them: a byte each for gray, four for RGB whose fourth
// (alpha, or unused) varies, so that a writer taking it would show.
Bytes pixelsOf(J2kRaster const& raster)
{
    Bytes bytes;
    for (int y = 0; y < raster.height; ++y)
        for (int x = 0; x < raster.width; ++x) {
            if (raster.bands == 1) {
                bytes.push_back(raster.at8(0, x, y));
                continue;
            }
            for (int b = 0; b < 3; ++b)
                bytes.push_back(raster.at8(b, x, y));
            bytes.push_back(static_cast<unsigned char>(x * 7 + y * 3));
        }
    return bytes;
}

// Terrain-like content: smooth waves with a little noise, different in every band, whose
// lossless size is well above the sizes the lossy rates aim at.
J2kRaster terrain(int width, int height, int bands)
{
    J2kRaster raster;
    raster.width = width;
    raster.height = height;
    raster.bands = bands;
    raster.bits = 8;
    VellTest::SplitMix64 random(35);
    for (int b = 0; b < bands; ++b)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double const wave = 96 + 60 * std::sin(x / (18.0 + 4 * b)) * std::cos(y / (23.0 - 3 * b)) +
                                    30 * std::sin((x + 2 * y) / 7.0);
                raster.samples.push_back(static_cast<std::uint16_t>(std::lround(wave) + static_cast<long>(random.next() & 7)));
            }
    return raster;
}

long long fileSize(std::string const& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool exists(std::string const& path) { return fileSize(path) >= 0; }

bool startsWithJp2Signature(std::string const& path)
{
    Bytes const bytes = VellTest::readBytes(path);
    unsigned char const signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return bytes.size() > 12 && std::equal(signature, signature + 12, bytes.begin());
}

// The types of the top-level boxes of a JP2 file, in order.
std::vector<std::string> topLevelBoxes(std::string const& path)
{
    Bytes const bytes = VellTest::readBytes(path);
    std::vector<std::string> boxes;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t length = (std::uint64_t(bytes[at]) << 24) | (std::uint64_t(bytes[at + 1]) << 16) |
                               (std::uint64_t(bytes[at + 2]) << 8) | bytes[at + 3];
        boxes.emplace_back(reinterpret_cast<char const*>(&bytes[at + 4]), 4);
        if (length == 0)
            length = bytes.size() - at;
        if (length < 8)
            break;
        at += static_cast<std::size_t>(length);
    }
    EXPECT_EQ(at, bytes.size()) << "box lengths must add up to the file";
    return boxes;
}

// OpenJPEG's decoding of the raster's samples, band-sequential.
void expectDecodesTo(std::string const& path, bool jp2, J2kRaster const& raster)
{
    J2kDecoded decoded;
    ASSERT_TRUE(VellTest::decodeOpenJpeg(path, jp2, 0, 0, 0, 0, 0, decoded));
    ASSERT_EQ(decoded.width, raster.width);
    ASSERT_EQ(decoded.height, raster.height);
    ASSERT_EQ(decoded.bands, raster.bands);
    int mismatches = 0;
    for (int b = 0; b < raster.bands; ++b)
        for (int y = 0; y < raster.height; ++y)
            for (int x = 0; x < raster.width; ++x)
                if (decoded.at(b, x, y) != raster.at8(b, x, y) && mismatches++ < 5)
                    ADD_FAILURE() << "band " << b << " pixel " << x << "," << y << ": " << decoded.at(b, x, y)
                                  << " != " << int(raster.at8(b, x, y));
    EXPECT_EQ(mismatches, 0);
}

// Our reader's rows equal OpenJPEG's decoding (bytes 0 to 2 of RGB pixels; byte 3 is 255).
void expectReaderEquals(Vell::ReadImageFileFrameInterface& frame, J2kDecoded const& decoded)
{
    Delivered const got = VellTest::readFrame(frame);
    ASSERT_EQ(got.rows, decoded.height);
    ASSERT_EQ(got.columns, decoded.width);
    int const pixelBytes = decoded.bands == 1 ? 1 : 4;
    int mismatches = 0;
    for (int y = 0; y < decoded.height; ++y)
        for (int x = 0; x < decoded.width; ++x)
            for (int b = 0; b < pixelBytes; ++b) {
                int const want = b < 3 ? decoded.at(b, x, y) : 255;
                if (got.at(x, y, b, pixelBytes) != want && mismatches++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " byte " << b;
            }
    EXPECT_EQ(mismatches, 0);
}

double psnr(J2kDecoded const& decoded, J2kRaster const& raster)
{
    double squares = 0;
    for (int b = 0; b < raster.bands; ++b)
        for (int y = 0; y < raster.height; ++y)
            for (int x = 0; x < raster.width; ++x) {
                double const d = decoded.at(b, x, y) - raster.at8(b, x, y);
                squares += d * d;
            }
    double const mean = squares / (static_cast<double>(raster.width) * raster.height * raster.bands);
    return 10.0 * std::log10(255.0 * 255.0 / mean);
}

using RecordingRows = VellTest::CountingRows;

class Jpeg2000WriterTest : public VellTest::SessionTest {
protected:
    // Writes the raster through a write descriptor; `describe` sets properties on the frame.
    bool write(std::string const& path, Kind kind, J2kRaster const& raster,
               std::function<void(Vell::FileWriteDescriptor&)> const& describe = nullptr)
    {
        std::unique_ptr<Vell::DataModel> model = modelOf(kind);
        Vell::Size const size(raster.width, raster.height);
        Vell::FileWriteDescriptor descriptor(&codec);
        EXPECT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(path)));
        EXPECT_TRUE(descriptor.createImageFrame(*model, size));
        if (describe)
            describe(descriptor);
        return descriptor.writeImageFrame(new VellTest::ImageRows(*model, size, pixelsOf(raster)));
    }

    std::unique_ptr<Vell::ReadImageFileFrameInterface> frameOf(std::string const& path)
    {
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        return std::unique_ptr<Vell::ReadImageFileFrameInterface>(file->getFrame(0));
    }

    // A write file named `path` and its frame, described as an image of that kind and size.
    std::unique_ptr<Jpeg2000WriteFileFrame> describedFrame(Jpeg2000WriteFile& file, std::string const& path, Kind kind,
                                                           int width, int height)
    {
        EXPECT_TRUE(file.setFileName(VellTest::pathSpec(path)));
        std::unique_ptr<Jpeg2000WriteFileFrame> frame(
            dynamic_cast<Jpeg2000WriteFileFrame*>(file.newWriteImageFileFrameInterface()));
        frame->setDataModel(kind == kGray ? Vell::DataModelAttributes::kRgbGrayModel : Vell::DataModelAttributes::kRgbModel);
        frame->setDimensions(height, width);
        frame->setBitsPerPixel(kind == kGray ? 8 : 32);
        frame->setBitsUsedPerPixel(kind == kGray ? 8 : kind == kRgb24 ? 24 : 32);
        return frame;
    }

    Jpeg2000FormatCodec codec;
};

// Lossless files decode to the input (alpha dropped), as OpenJPEG and our reader see them. The
// sizes cover one pixel, single rows and columns of several tiles, and partial edge tiles.
struct LosslessWriteCase {
    char const* what;
    Kind kind;
    int width;
    int height;
    char const* name;
};

// Cases print by name: gtest would print their bytes, padding and all.
void PrintTo(LosslessWriteCase const& c, std::ostream* out) { *out << c.what; }

class Jpeg2000LosslessWriteTest : public Jpeg2000WriterTest, public ::testing::WithParamInterface<LosslessWriteCase> {};

TEST_P(Jpeg2000LosslessWriteTest, DecodesToTheInput)
{
    LosslessWriteCase const& c = GetParam();
    J2kRaster const raster = VellTest::j2kPattern(c.width, c.height, c.kind == kGray ? 1 : 3, 8);
    std::string const path = dir.file(c.name);
    ASSERT_TRUE(write(path, c.kind, raster));
    bool const jp2 = startsWithJp2Signature(path);
    EXPECT_EQ(jp2, std::string(c.name).find(".jp2") != std::string::npos);
    expectDecodesTo(path, jp2, raster);

    VellTest::J2kCodingFacts facts;
    ASSERT_TRUE(VellTest::codingFacts(path, jp2, facts));
    EXPECT_TRUE(facts.reversible);
    EXPECT_EQ(facts.layers, 1u);
    EXPECT_EQ(facts.colourTransform, raster.bands == 3);
    EXPECT_EQ(facts.components, static_cast<unsigned int>(raster.bands));
    EXPECT_EQ(facts.tileWidth, 1024u);
    EXPECT_EQ(facts.tileHeight, 1024u);
    // As many resolution levels as the smaller edge allows, at most 6.
    int const edge = std::min({c.width, c.height, 1024});
    EXPECT_EQ(facts.resolutions, static_cast<unsigned int>(std::min(6, static_cast<int>(std::log2(edge)) + 1)));

    J2kDecoded decoded;
    ASSERT_TRUE(VellTest::decodeOpenJpeg(path, jp2, 0, 0, 0, 0, 0, decoded));
    expectReaderEquals(*frameOf(path), decoded);
    if (jp2) {
        EXPECT_EQ(topLevelBoxes(path), (std::vector<std::string>{"jP  ", "ftyp", "jp2h", "jp2c"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, Jpeg2000LosslessWriteTest,
    ::testing::Values(LosslessWriteCase{"Gray", kGray, 70, 45, "gray.jp2"},
                      LosslessWriteCase{"Rgb24", kRgb24, 70, 45, "rgb24.jp2"},
                      LosslessWriteCase{"Rgb32", kRgb32, 70, 45, "rgb32.jp2"},
                      LosslessWriteCase{"OnePixel", kGray, 1, 1, "one.jp2"},
                      LosslessWriteCase{"OneColumn", kRgb32, 1, 5000, "column.jp2"},
                      LosslessWriteCase{"OneRow", kRgb24, 5000, 1, "row.jp2"},
                      LosslessWriteCase{"TwoTilesAcross", kRgb24, 1030, 20, "across.jp2"},
                      LosslessWriteCase{"TileGrid", kGray, 1029, 1026, "grid.jp2"},
                      LosslessWriteCase{"Codestream", kRgb32, 33, 20, "bare.J2K"}),
    [](::testing::TestParamInfo<LosslessWriteCase> const& info) { return std::string(info.param.what); });

// Lossy rates use the 9/7 wavelet and give about the raw size over the rate; our reader reads
// what OpenJPEG decodes.
struct LossyCase {
    char const* what;
    Kind kind;
    Jpeg2000CompressionType::Compression compression;
    int rate;
};

void PrintTo(LossyCase const& c, std::ostream* out) { *out << c.what; }

class Jpeg2000LossyWriteTest : public Jpeg2000WriterTest, public ::testing::WithParamInterface<LossyCase> {};

TEST_P(Jpeg2000LossyWriteTest, AimsAtTheRate)
{
    LossyCase const& c = GetParam();
    J2kRaster const raster = terrain(512, 384, c.kind == kGray ? 1 : 3);
    std::string const path = dir.file("lossy.jp2");
    ASSERT_TRUE(write(path, c.kind, raster, [&](Vell::FileWriteDescriptor& descriptor) {
        Jpeg2000Compression const compression(c.compression);
        EXPECT_TRUE(descriptor.setProperty(&compression));
    }));
    VellTest::J2kCodingFacts facts;
    ASSERT_TRUE(VellTest::codingFacts(path, true, facts));
    EXPECT_FALSE(facts.reversible);
    EXPECT_EQ(facts.layers, 1u);
    EXPECT_EQ(facts.colourTransform, raster.bands == 3);

    double const aim = static_cast<double>(raster.width) * raster.height * raster.bands / c.rate;
    EXPECT_NEAR(static_cast<double>(fileSize(path)), aim, 0.3 * aim);
    J2kDecoded decoded;
    ASSERT_TRUE(VellTest::decodeOpenJpeg(path, true, 0, 0, 0, 0, 0, decoded));
    expectReaderEquals(*frameOf(path), decoded);
    double const quality = psnr(decoded, raster);
    RecordProperty("psnr", std::to_string(quality));
    std::cout << c.what << ": " << fileSize(path) << " bytes for " << aim << ", PSNR " << quality << " dB\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Jpeg2000LossyWriteTest,
    ::testing::Values(LossyCase{"Rgb4", kRgb32, Jpeg2000CompressionType::kRatio4, 4},
                      LossyCase{"Rgb10", kRgb24, Jpeg2000CompressionType::kRatio10, 10},
                      LossyCase{"Rgb25", kRgb32, Jpeg2000CompressionType::kRatio25, 25},
                      LossyCase{"Gray10", kGray, Jpeg2000CompressionType::kRatio10, 10}),
    [](::testing::TestParamInfo<LossyCase> const& info) { return std::string(info.param.what); });

// The latest compression set counts; the choices and their rates.
TEST_F(Jpeg2000WriterTest, CompressionChoices)
{
    Jpeg2000Compression choice(Jpeg2000CompressionType::kRatio25);
    EXPECT_EQ(choice.getIdentifier(), Vell::FormatCodecPropertyInterface::kCompression);
    EXPECT_TRUE(choice.isRequired());
    EXPECT_EQ(choice.getNumProperties(), 4);
    EXPECT_EQ(choice.getDefaultPropertyIndex(), 0);
    EXPECT_EQ(choice.getSelectedIndex(), 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(choice.getCompressionType(i), static_cast<Jpeg2000CompressionType::Compression>(i));
    EXPECT_FALSE(choice.selectCompression(static_cast<Jpeg2000CompressionType::Compression>(7)));
    EXPECT_EQ(choice.getSelectedIndex(), 3);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> copy(choice.clone());
    EXPECT_EQ(dynamic_cast<Jpeg2000Compression&>(*copy).getSelectedIndex(), 3);
    EXPECT_EQ(Jpeg2000CompressionType::rate(static_cast<Jpeg2000CompressionType::Compression>(9)), 1);

    std::string const path = dir.file("latest.jp2");
    ASSERT_TRUE(write(path, kGray, terrain(64, 64, 1), [&](Vell::FileWriteDescriptor& descriptor) {
        Jpeg2000Compression const lossless;
        EXPECT_TRUE(descriptor.setProperty(&choice));
        EXPECT_TRUE(descriptor.setProperty(&lossless));
    }));
    VellTest::J2kCodingFacts facts;
    ASSERT_TRUE(VellTest::codingFacts(path, true, facts));
    EXPECT_TRUE(facts.reversible);
}

// GDAL's reading of a georeferenced file: the coordinate system's EPSG code and the geotransform.
struct GdalPlacement {
    int epsg = 0;
    double geoTransform[6] = {0, 0, 0, 0, 0, 0};
    bool placed = false;
};

GdalPlacement gdalPlacement(std::string const& path)
{
    GdalPlacement out;
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        return out;
    out.placed = GDALGetGeoTransform(dataset, out.geoTransform) == CE_None;
    char const* wkt = GDALGetProjectionRef(dataset);
    if (wkt != nullptr && *wkt != '\0') {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
        OSRAutoIdentifyEPSG(srs);
        char const* code = OSRGetAuthorityCode(srs, nullptr);
        out.epsg = code != nullptr ? std::atoi(code) : 0;
        OSRDestroySpatialReference(srs);
    }
    GDALClose(dataset);
    return out;
}

// Datum and projection texts of three systems with a correlation: GDAL finds the system and the
// corners; our reader reads the same placement and texts back.
struct GeoWriteCase {
    char const* what;
    int epsg;
    char const* datum;
    char const* projection;
    double x;   // lower-left corner
    double y;
    double pixelX;
    double pixelY;
    Vell::FormatCodecCorrelation::Units units;
};

void PrintTo(GeoWriteCase const& c, std::ostream* out) { *out << c.what; }

class Jpeg2000GeoWriteTest : public Jpeg2000WriterTest, public ::testing::WithParamInterface<GeoWriteCase> {};

TEST_P(Jpeg2000GeoWriteTest, GdalAndOurReaderFindThePlacement)
{
    GeoWriteCase const& c = GetParam();
    int const width = 60;
    int const height = 40;
    std::string const path = dir.file("geo.jp2");
    ASSERT_TRUE(write(path, kRgb24, VellTest::j2kPattern(width, height, 3, 8), [&](Vell::FileWriteDescriptor& descriptor) {
        Jpeg2000Correlation correlation;
        correlation.setInsertionPoint(Vell::Point3d(c.x, c.y, 0.0));
        correlation.setResolution(Vell::Vector2d(c.pixelX, c.pixelY));
        correlation.setResolutionUnits(c.units);
        Jpeg2000StringProperty const datum(Vell::AsciiStringBuffer(c.datum), Jpeg2000StringProperty::kDatum);
        Jpeg2000StringProperty const projection(Vell::AsciiStringBuffer(c.projection), Jpeg2000StringProperty::kProjection);
        EXPECT_TRUE(descriptor.setProperty(&correlation));
        EXPECT_TRUE(descriptor.setProperty(&datum));
        EXPECT_TRUE(descriptor.setProperty(&projection));
    }));
    EXPECT_EQ(topLevelBoxes(path), (std::vector<std::string>{"jP  ", "ftyp", "jp2h", "uuid", "jp2c"}));

    GdalPlacement const gdal = gdalPlacement(path);
    ASSERT_TRUE(gdal.placed);
    EXPECT_EQ(gdal.epsg, c.epsg);
    double const* gt = gdal.geoTransform;
    double const tolerance = 1e-9 * std::max(std::fabs(c.x), std::fabs(c.y));
    EXPECT_NEAR(gt[0], c.x, tolerance);
    EXPECT_NEAR(gt[3], c.y + height * c.pixelY, tolerance);
    EXPECT_NEAR(gt[0] + width * gt[1], c.x + width * c.pixelX, tolerance);
    EXPECT_NEAR(gt[3] + height * gt[5], c.y, tolerance);
    EXPECT_EQ(gt[2], 0.0);
    EXPECT_EQ(gt[4], 0.0);

    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    auto const* correlation = dynamic_cast<Jpeg2000Correlation const*>(property.get());
    ASSERT_NE(correlation, nullptr);
    VellTest::Placed const placed = VellTest::placementOf(*correlation);
    EXPECT_NEAR(placed.corner.x, c.x, tolerance);
    EXPECT_NEAR(placed.corner.y, c.y, tolerance);
    EXPECT_DOUBLE_EQ(placed.resolution.x, c.pixelX);
    EXPECT_DOUBLE_EQ(placed.resolution.y, c.pixelY);
    EXPECT_EQ(placed.units, c.units);
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
    std::vector<std::string> texts;
    for (set->start(); !set->endOfList(); set->step())
        if (auto const* text = dynamic_cast<Jpeg2000StringProperty const*>(set->openProperty())) {
            Vell::StringBuffer value;
            text->getValue(value);
            texts.push_back(VellTest::text(value));
        }
    EXPECT_EQ(texts, (std::vector<std::string>{c.datum, c.projection}));

    // Read and written again, the file keeps its place.
    std::string const again = dir.file("again.jp2");
    Vell::FileReadDescriptor source(VellTest::pathSpec(path), static_cast<Vell::ImageFormatCodec const*>(&codec));
    ASSERT_TRUE(write(again, kRgb24, VellTest::j2kPattern(width, height, 3, 8),
                      [&](Vell::FileWriteDescriptor& descriptor) { EXPECT_TRUE(descriptor.setProperties(&source)); }));
    GdalPlacement const copied = gdalPlacement(again);
    EXPECT_EQ(copied.epsg, c.epsg);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(copied.geoTransform[i], gt[i], tolerance) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Systems, Jpeg2000GeoWriteTest,
    ::testing::Values(GeoWriteCase{"Utm11North", 32611, "WGS84", "NUTM11", 440720, 3750120, 30, 30,
                                   Vell::FormatCodecCorrelation::kMeters},
                      GeoWriteCase{"Geographic", 4326, "WGS84", "GEODETIC", -117.5, 34.1, 0.001, 0.0025,
                                   Vell::FormatCodecCorrelation::kDegrees},
                      GeoWriteCase{"Lambert93", 2154, "EPSG:2154", "EPSG:2154", 652000.5, 6861000.25, 0.5, 0.75,
                                   Vell::FormatCodecCorrelation::kMeters}),
    [](::testing::TestParamInfo<GeoWriteCase> const& info) { return std::string(info.param.what); });

// Without properties: no GeoJP2 box, and the file reads as RAW with no georeference.
TEST_F(Jpeg2000WriterTest, NoPropertiesWriteNoGeoreference)
{
    std::string const path = dir.file("plain.jp2");
    ASSERT_TRUE(write(path, kGray, VellTest::j2kPattern(20, 10, 1, 8)));
    EXPECT_EQ(topLevelBoxes(path), (std::vector<std::string>{"jP  ", "ftyp", "jp2h", "jp2c"}));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    EXPECT_EQ(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation), nullptr);
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
    EXPECT_EQ(set->numProperties(), 0);
    EXPECT_FALSE(gdalPlacement(path).placed);
}

// A world-file correlation of the frame writes the file's world file, which GDAL uses; an
// untouched one (invalid) writes none; another image's world file is never written over.
TEST_F(Jpeg2000WriterTest, WorldFilesOfTheFrameAreWrittenBesideTheImage)
{
    std::string const other = dir.file("other.jp2");
    std::string const otherWorld = dir.file("other.j2w");
    std::string const otherText = "2\n0\n0\n-2\n501\n899\n";
    std::ofstream(otherWorld) << otherText;
    CorrelationPropertySetIterator otherSet(CorrelationPropertySetIterator::kRead, codec, VellTest::pathSpec(other), nullptr);
    auto* otherCorrelation = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(otherSet.openProperty());
    ASSERT_NE(otherCorrelation, nullptr);
    otherCorrelation->setImageDimensions(10, 20);
    otherCorrelation->readCorrelation();
    ASSERT_TRUE(otherCorrelation->isValid());

    for (bool const placed : {true, false}) {
        std::string const path = dir.file(placed ? "placed.jp2" : "unplaced.jp2");
        std::string const world = dir.file(placed ? "placed.j2w" : "unplaced.j2w");
        ASSERT_TRUE(write(path, kGray, VellTest::j2kPattern(20, 10, 1, 8), [&](Vell::FileWriteDescriptor& descriptor) {
            EXPECT_TRUE(descriptor.setProperty(otherCorrelation));
            std::unique_ptr<Vell::FormatCodecPropertySetIterator> offered(descriptor.newPropertySetIterator());
            for (offered->start(); !offered->endOfList(); offered->step()) {
                auto* side = dynamic_cast<FormatCodecWorldCorrelation*>(offered->openProperty());
                if (side == nullptr)
                    continue;
                if (placed) {
                    side->setInsertionPoint(Vell::Point3d(1000.0, 2000.0, 0.0));
                    side->setResolution(Vell::Vector2d(2.5, 4.0));
                }
                EXPECT_TRUE(descriptor.setProperty(side));
            }
        }));
        EXPECT_EQ(exists(world), placed);
        GdalPlacement const gdal = gdalPlacement(path);
        EXPECT_EQ(gdal.placed, placed);
        if (placed) {
            EXPECT_DOUBLE_EQ(gdal.geoTransform[0], 1000);
            EXPECT_DOUBLE_EQ(gdal.geoTransform[3], 2040);
            EXPECT_DOUBLE_EQ(gdal.geoTransform[1], 2.5);
            EXPECT_DOUBLE_EQ(gdal.geoTransform[5], -4);
        }
    }
    Bytes const kept = VellTest::readBytes(otherWorld);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), otherText);
}

// What a frame offers and keeps.
TEST_F(Jpeg2000WriterTest, FrameOffersCompressionGeoreferenceAndSideFiles)
{
    Jpeg2000WriteFile file(codec);
    EXPECT_EQ(file.newWriteImageFileFrameInterface(), nullptr);
    std::unique_ptr<Jpeg2000WriteFileFrame> frame = describedFrame(file, dir.file("offer.jp2"), kRgb24, 4, 4);
    EXPECT_TRUE(frame->requiredPropertiesSet());
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> offered(frame->newPropertySetIterator());
    std::vector<int> ids;
    for (offered->start(); !offered->endOfList(); offered->step())
        ids.push_back(offered->openProperty()->getIdentifier());
    EXPECT_EQ(ids, (std::vector<int>{7, 2, 7, 7}));
    offered->start();
    EXPECT_NE(dynamic_cast<Jpeg2000Correlation*>(offered->openProperty()), nullptr);
    offered->step();
    EXPECT_EQ(dynamic_cast<Jpeg2000Compression&>(*offered->openProperty()).getSelectedIndex(), 0);

    std::unique_ptr<Vell::FormatCodecPropertyInterface> compression(frame->getProperty(Vell::FormatCodecPropertyInterface::kCompression));
    EXPECT_NE(dynamic_cast<Jpeg2000Compression*>(compression.get()), nullptr);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> georeference(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    EXPECT_NE(dynamic_cast<Jpeg2000Correlation*>(georeference.get()), nullptr);
    EXPECT_EQ(frame->getProperty(Vell::FormatCodecPropertyInterface::kDensity), nullptr);
    EXPECT_EQ(frame->getProperty(Vell::AsciiStringBuffer("anything")), nullptr);
    EXPECT_FALSE(frame->setProperty(nullptr));
    Vell::FormatCodecBooleanProperty const unrelated(true);
    EXPECT_TRUE(frame->setProperty(&unrelated));

    // Properties set and then reset leave the defaults: lossless, RAW.
    Jpeg2000Compression const lossy(Jpeg2000CompressionType::kRatio25);
    EXPECT_TRUE(frame->setProperty(&lossy));
    Jpeg2000WriteInfo info;
    frame->inscribeParameters(info);
    EXPECT_EQ(info.compressionRate, 25);
    frame->resetProperties();
    frame->inscribeParameters(info);
    EXPECT_EQ(info.compressionRate, 1);
    EXPECT_EQ(info.datum, "RAW");
    EXPECT_EQ(info.projection, "RAW");
    EXPECT_EQ(info.bands, 3);
}

// Refusals: the setters, palettes, names, unfinished frames, mismatched rows, second writes and
// missing directories. Nothing is left where nothing could be written.
TEST_F(Jpeg2000WriterTest, RefusalsLeaveNoFile)
{
    using E = Vell::FormatCodecException;
    Jpeg2000WriteFile file(codec);
    std::string const path = dir.file("refused.jp2");
    ASSERT_TRUE(file.setFileName(VellTest::pathSpec(path)));
    Vell::FileSpecifier const reference(Vell::AsciiStringBuffer(dir.file("list.xml").c_str()), Vell::FileSpecifier::kFileReference);
    EXPECT_FALSE(file.setFileName(reference));
    EXPECT_EQ(VellTest::text(file.fileName()->string()), path);
    EXPECT_EQ(file.numFilesInClosureSet(), 1);
    EXPECT_EQ(VellTest::text(file.getClosureSetMember(5).string()), path);

    std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(file.newWriteImageFileFrameInterface());
    RecordingRows rows(8, 4, 8);
    EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), &rows), E, "Unsupported data model", 7);
    EXPECT_VELL_THROW(frame->setDataModel(Vell::DataModelAttributes::kRgbPaletteModel), E, "Unsupported data model", 7);
    frame->setDataModel(Vell::DataModelAttributes::kRgbGrayModel);
    EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), &rows), E, "Invalid bits used per pixel", 7);
    EXPECT_VELL_THROW(frame->setBitsPerPixel(32), E, "Invalid bits used per pixel", 7);
    EXPECT_VELL_THROW(frame->setBitsUsedPerPixel(24), E, "Invalid bits used per pixel", 7);
    unsigned char palette[6] = {0, 0, 0, 255, 255, 255};
    EXPECT_VELL_THROW(frame->setNumPaletteEntries(2), E, "Invalid parameter", 6);
    EXPECT_VELL_THROW(frame->setPaletteEntries(palette), E, "Invalid parameter", 6);
    frame->setBitsPerPixel(8);
    frame->setBitsUsedPerPixel(8);
    EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), &rows), E, "Invalid frame attributes", 0);
    frame->setDimensions(4, 8);

    // Rows of another size, or shorter than a row of the frame: refused before they are begun.
    RecordingRows wider(9, 4, 9);
    RecordingRows taller(8, 5, 8);
    RecordingRows shortRows(8, 4, 7);
    for (RecordingRows* mismatched : {&wider, &taller, &shortRows}) {
        EXPECT_VELL_THROW(file.writeImageFileFrame(frame.get(), mismatched), E, "RowIterator-Set Parameters mismatch", 3);
        EXPECT_EQ(mismatched->begun, 0);
    }
    EXPECT_FALSE(file.writeImageFileFrame(frame.get(), nullptr));
    EXPECT_FALSE(exists(path));

    // The write pulls every row once, moving between rows only, and ends the rows.
    EXPECT_TRUE(file.writeImageFileFrame(frame.get(), &rows));
    EXPECT_EQ(rows.begun, 1);
    EXPECT_EQ(rows.gets, 4);
    EXPECT_EQ(rows.increments, 3);
    EXPECT_EQ(rows.done, 1);
    Bytes const written = VellTest::readBytes(path);
    RecordingRows second(8, 4, 8);
    EXPECT_FALSE(file.writeImageFileFrame(frame.get(), &second));
    EXPECT_EQ(second.begun, 0);
    EXPECT_EQ(VellTest::readBytes(path), written);

    // A directory that is not there: the library's exception, no file.
    Jpeg2000WriteFile lost(codec);
    std::string const nowhere = dir.file("missing/lost.jp2");
    std::unique_ptr<Jpeg2000WriteFileFrame> lostFrame = describedFrame(lost, nowhere, kGray, 8, 4);
    RecordingRows lostRows(8, 4, 8);
    auto failure = VellTest::caught<Vell::FileIOException>([&] { lost.writeImageFileFrame(lostFrame.get(), &lostRows); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->getExceptionType(), Vell::FileIOException::kWriteError);
    EXPECT_EQ(lostRows.done, 1);
    EXPECT_FALSE(exists(nowhere));
}

// Rows that change their size once begun, a row source failing part way and an image of more
// tiles than a codestream can number: no overrun, the library's exception, no file, rows ended.
TEST_F(Jpeg2000WriterTest, HostileRowsAndSizes)
{
    {
        Jpeg2000WriteFile file(codec);
        std::string const path = dir.file("shrunk.jp2");
        std::unique_ptr<Jpeg2000WriteFileFrame> frame = describedFrame(file, path, kRgb32, 3000, 3);
        RecordingRows rows(3000, 3, 12000);
        rows.rowBytesOnceBegun = 4;
        EXPECT_TRUE(file.writeImageFileFrame(frame.get(), &rows));
        EXPECT_EQ(rows.done, 1);
        J2kDecoded decoded;
        ASSERT_TRUE(VellTest::decodeOpenJpeg(path, true, 0, 0, 0, 0, 0, decoded));
        ASSERT_EQ(decoded.width, 3000);
        ASSERT_EQ(decoded.bands, 3);
        // What the source left unwritten is zeros, not what the buffer held.
        int nonZero = 0;
        for (int sample : decoded.samples)
            nonZero += sample != 0;
        EXPECT_EQ(nonZero, 0);
    }
    struct {
        char const* what;
        int width;
        int height;
        int failingRow;
    } const failures[] = {{"source failing in the second row of tiles", 40, 1500, 1200},
                          {"300000 x 300000: 85849 tiles", 300000, 300000, -1}};
    for (auto const& c : failures) {
        Jpeg2000WriteFile file(codec);
        std::string const path = dir.file("failed.jp2");
        std::unique_ptr<Jpeg2000WriteFileFrame> frame = describedFrame(file, path, kGray, c.width, c.height);
        RecordingRows rows(c.width, c.height, c.width);
        rows.failingRow = c.failingRow;
        std::unique_ptr<Vell::VELLException> failure =
            VellTest::caught<Vell::VELLException>([&] { file.writeImageFileFrame(frame.get(), &rows); });
        EXPECT_NE(failure, nullptr) << c.what;
        EXPECT_EQ(rows.begun, 1) << c.what;
        EXPECT_EQ(rows.done, 1) << c.what;
        EXPECT_FALSE(exists(path)) << c.what;
        // Written, though it failed: a second write does nothing.
        RecordingRows again(c.width, c.height, c.width);
        EXPECT_FALSE(file.writeImageFileFrame(frame.get(), &again)) << c.what;
        EXPECT_EQ(again.begun, 0) << c.what;
    }
}

// A write the file system stops part way (the file size limit) throws and removes the file.
TEST_F(Jpeg2000WriterTest, FailingWriteRemovesThePartialFile)
{
    std::string const path = dir.file("limited.jp2");
    int const status = VellTest::withFileSizeLimit(20000, [&] {
        try {
            write(path, kRgb32, terrain(300, 200, 3));
        } catch (Vell::FileIOException* e) {
            int const code = e->getExceptionType() == Vell::FileIOException::kWriteError && !exists(path) ? 0 : 2;
            delete e;
            return code;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(exists(path));
}

// A name the system refuses to give the image as it is placed (a directory made there meanwhile, the
// rename refused EISDIR): the write failure names the file and the system's reason, as the other
// writers do, and nothing is left.
TEST_F(Jpeg2000WriterTest, ARefusedPlacingNamesTheFileAndTheReason)
{
    static WriterOutput::PlacingCalls saved;
    saved = WriterOutput::placingCalls();
    struct Restore {
        ~Restore() { WriterOutput::placingCalls() = saved; }
    } const restore;
    WriterOutput::placingCalls().rename = [](char const*, char const*, unsigned int) {
        errno = EISDIR;
        return -1;
    };
    std::string const path = dir.file("refused.jp2");
    std::unique_ptr<Vell::FileIOException> const failure =
        VellTest::caught<Vell::FileIOException>([&] { write(path, kGray, terrain(40, 30, 1)); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->getExceptionType(), Vell::FileIOException::kWriteError);
    EXPECT_EQ(VellTest::text(failure->getMessage()), "CJp2Compressor: cannot write " + path + ": " + std::strerror(EISDIR));
    for (std::string const& name : VellTest::directoryNames(dir.path())) {
        EXPECT_EQ(name.find("refused.jp2"), std::string::npos) << name << " left";
    }
}

// Names and images the codec takes for writing.
TEST_F(Jpeg2000WriterTest, NamesAndImagesForWriting)
{
    std::string const taken = dir.file("taken.jp2");
    std::ofstream(taken) << "kept";
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(taken)));
    EXPECT_EQ(fileSize(taken), 4);
    std::string const fresh = dir.file("fresh.jp2");
    EXPECT_TRUE(codec.isValidFileName(VellTest::pathSpec(fresh)));
    EXPECT_FALSE(exists(fresh));
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(dir.file("missing/new.jp2"))));

    struct {
        std::unique_ptr<Vell::DataModel> model;
        Vell::Size size;
        bool encodable;
    } const cases[] = {
        {std::unique_ptr<Vell::DataModel>(new Vell::RgbGrayModel), Vell::Size(1, 1), true},
        {std::unique_ptr<Vell::DataModel>(new Vell::RgbModel(24)), Vell::Size(3, 2), true},
        {std::unique_ptr<Vell::DataModel>(new Vell::RgbModel(32)), Vell::Size(2147483646, 2147483646), true},
        {std::unique_ptr<Vell::DataModel>(new Vell::RgbModel(32)), Vell::Size(0, 2), false},
        {std::unique_ptr<Vell::DataModel>(new Vell::RgbModel(32)), Vell::Size(2147483647, 2), false},
        {std::unique_ptr<Vell::DataModel>(new Vell::RgbModel(Vell::RgbModelAttributes::kRgb, Vell::DataModelAttributes::kBlueFirst)),
         Vell::Size(2, 2), false},
        {std::unique_ptr<Vell::DataModel>(new Vell::RgbPaletteModel(16)), Vell::Size(2, 2), false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(codec.isEncodableImage(*c.model, c.size), c.encodable) << c.model->dataModelType();
}

// Every pair of names the table holds, as GDAL names its EPSG code, gives the code back; other
// texts give what they say or nothing.
TEST(Jpeg2000ErmNamesTest, NamesGiveTheirEpsgCodes)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::vector<int> codes = {4326, 4322, 4267, 4269, 3370, 3371, 3372, 3373};
    for (int zone = 1; zone <= 60; ++zone)
        for (int base : {32600, 32700, 32200, 32300})
            codes.push_back(base + zone);
    for (int zone = 1; zone <= 22; ++zone)
        codes.push_back(26700 + zone);
    for (int zone = 1; zone <= 23; ++zone)
        codes.push_back(26900 + zone);
    for (int code : codes) {
        std::string datum;
        std::string projection;
        bool feet = false;
        ASSERT_TRUE(Jpeg2000ErmNames::namesOfEpsg(code, datum, projection, feet)) << code;
        EXPECT_EQ(Jpeg2000ErmNames::epsgOfNames(datum, projection, feet), code) << datum << " " << projection;
    }
    struct {
        char const* datum;
        char const* projection;
        int code;
    } const texts[] = {{"EPSG:2154", "EPSG:2154", 2154}, {"WGS84", "epsg:3857", 3857}, {"RAW", "RAW", 0},
                       {"WGS84", "NUTM61", 0},           {"NAD27", "SUTM10", 0},        {"WGS72", "NUTM5", 32205},
                       {"EPSG:", "EPSG:x1", 0},          {"", "", 0},                   {"NAD83", "NUTM24", 0}};
    for (auto const& t : texts)
        EXPECT_EQ(Jpeg2000ErmNames::epsgOfNames(t.datum, t.projection, false), t.code) << t.datum << " " << t.projection;
}

} // namespace
