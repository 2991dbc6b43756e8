// The image writers as the writer tests take them: each codec with the images it writes and the
// GDAL driver that reads its files back, noise images, and rows that act as the last is read.
#ifndef VELL_TESTS_VELLFORMATS_WRITERCASES_H
#define VELL_TESTS_VELLFORMATS_WRITERCASES_H

#include "InternalFormats/DEM/DemCorrelation.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Vell/DataModel.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include "ImageRows.h"
#include "SideFilePlacement.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <cpl_error.h>
#include <gdal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace WriterCases {

using VellTest::Bytes;

enum class Kind { Gray, Rgb, Elevation };

// One writer: its codec, a name for its files and the images it takes.
struct WriterCase {
    char const* what;
    Vell::ImageFormatCodec* (*makeCodec)();
    char const* extension;
    Kind kind;
    char const* gdalDriver;
};

// The writers that take any name, an existing file's too.
inline WriterCase const kWriters[] = {
    {"PNG", []() -> Vell::ImageFormatCodec* { return new PngFormatCodec; }, "png", Kind::Gray, "PNG"},
    {"JFIF", []() -> Vell::ImageFormatCodec* { return new JfifFormatCodec; }, "jpg", Kind::Rgb, "JPEG"},
    {"JPEG2000", []() -> Vell::ImageFormatCodec* { return new Jpeg2000FormatCodec; }, "jp2", Kind::Gray, "JP2OpenJPEG"},
    {"DEM", []() -> Vell::ImageFormatCodec* { return new DemFormatCodec; }, "dem", Kind::Elevation, "USGSDEM"},
};

inline void PrintTo(WriterCase const& writer, std::ostream* out) { *out << writer.what; }

inline std::string caseName(::testing::TestParamInfo<WriterCase> const& info) { return info.param.what; }

// The writers above and TIFF, which takes new names only and puts its file in place when it
// closes, after its answer.
inline std::vector<WriterCase> everyWriter()
{
    std::vector<WriterCase> writers(std::begin(kWriters), std::end(kWriters));
    writers.push_back(
        {"TIFF", []() -> Vell::ImageFormatCodec* { return new TiffFormatCodec(3); }, "tif", Kind::Rgb, "GTiff"});
    return writers;
}

// The writer named `what` among every writer's; throws when there is none.
inline WriterCase writerNamed(std::string const& what)
{
    for (WriterCase const& writer : everyWriter()) {
        if (what == writer.what)
            return writer;
    }
    throw std::invalid_argument("no writer " + what);
}

// Where a frame's side files put the image's lower-left corner; pixels are 2 by 3 units.
struct SidePlacement {
    double x;
    double y;
};
constexpr SidePlacement kOldPlacement{1000.0, 2000.0};
constexpr SidePlacement kNewPlacement{5000.0, 7000.0};

// The extension of a writer's world file: the first and last letters of the image's, then "w".
inline std::string worldExtension(WriterCase const& writer)
{
    std::string const extension = writer.extension;
    return std::string{extension.front(), extension.back(), 'w'};
}

// Whether the side files beside `image`, of `size`, place it at `at`: the world file as GDAL reads
// it, the .res as the library's reader does.
inline ::testing::AssertionResult placedAt(WriterCase const& writer, std::string const& image, SidePlacement at,
                                           Vell::Size size)
{
    double gt[6] = {};
    if (!GDALReadWorldFile(image.c_str(), worldExtension(writer).c_str(), gt))
        return ::testing::AssertionFailure() << "GDAL reads no world file beside " << image;
    if (gt[0] != at.x || gt[1] != 2.0 || gt[3] != at.y + 3.0 * size.height || gt[5] != -3.0)
        return ::testing::AssertionFailure() << "the world file places the corner at " << gt[0] << ", " << gt[3];
    std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
    Vell::Point3d insertion;
    bool const valid = VellTest::resourceInsertion(*codec, image, size.height, size.width, insertion);
    if (!valid || insertion.x != at.x || insertion.y != at.y)
        return ::testing::AssertionFailure() << "the .res beside " << image << " is " << (valid ? "" : "not valid, ")
                                             << "at " << insertion.x << ", " << insertion.y;
    return ::testing::AssertionSuccess();
}

// Noise, which no writer packs into much fewer bytes than it has pixels.
struct Image {
    std::unique_ptr<Vell::DataModel> model;
    Vell::Size size;
    Bytes pixels;
};

inline Image makeImage(Kind kind, int width, int height, std::uint64_t seed)
{
    Image image;
    image.size = Vell::Size(width, height);
    VellTest::SplitMix64 random(seed);
    std::size_t const count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    switch (kind) {
    case Kind::Gray:
        image.model.reset(new Vell::RgbGrayModel());
        for (std::size_t i = 0; i < count; ++i)
            image.pixels.push_back(static_cast<unsigned char>(random.next()));
        break;
    case Kind::Rgb:
        image.model.reset(new Vell::RgbModel(32));
        for (std::size_t i = 0; i < count * 4; ++i)
            image.pixels.push_back(static_cast<unsigned char>(random.next()));
        break;
    case Kind::Elevation:
        image.model.reset(
            new Vell::DataModel(Vell::DataModelAttributes::kDataTypeFloat, Vell::DataModelAttributes::kBits32, 32));
        for (std::size_t i = 0; i < count; ++i) {
            float const value = static_cast<float>(random.next() % 3000) + 100.0f;
            unsigned char bytes[sizeof value];
            std::memcpy(bytes, &value, sizeof value);
            image.pixels.insert(image.pixels.end(), bytes, bytes + sizeof value);
        }
        break;
    }
    return image;
}

// The georeference a DEM's writer requires of its frame; true when the frame takes it.
inline bool georeferenceElevation(Vell::FileWriteDescriptor& descriptor)
{
    DemCorrelation correlation;
    correlation.setInsertionPoint(Vell::Point3d(499985.0, 4100325.0, 0.0));
    correlation.setResolution(Vell::Vector2d(30.0, 30.0));
    correlation.setResolutionUnits(Vell::FormatCodecCorrelation::kMeters);
    correlation.setHorizontalEPSGCode(26711);
    correlation.setGeoDescription(Vell::AsciiStringBuffer("replaced by the writer test"));
    return descriptor.setProperty(&correlation);
}

// Writes `image` to `path` with `codec`, the writer's, its frame given its side files by `sides`
// (none for null); how it ended: "written", "answered false", a refusal before the write, or the
// exception raised by its class, type and text. TIFF puts its files in place as the descriptor
// closes.
inline std::string writeOutcome(WriterCase const& writer, Vell::ImageFormatCodec* codec, std::string const& path,
                                Image const& image, std::function<bool(Vell::FileWriteDescriptor&)> const& sides)
{
    try {
        std::unique_ptr<Vell::FileWriteDescriptor> descriptor(new Vell::FileWriteDescriptor(codec));
        if (!descriptor->setFileSpecifier(VellTest::pathSpec(path)))
            return "name refused";
        if (!descriptor->createImageFrame(*image.model, image.size) ||
            (writer.kind == Kind::Elevation && !georeferenceElevation(*descriptor)))
            return "frame refused";
        if (sides && !sides(*descriptor))
            return "side files not taken";
        bool const written =
            descriptor->writeImageFrame(new VellTest::ImageRows(*image.model, image.size, image.pixels));
        descriptor.reset();
        return written ? "written" : "answered false";
    } catch (Vell::VELLException* e) {
        std::unique_ptr<Vell::VELLException> const owned(e);
        std::string const message = VellTest::text(e->getMessage());
        if (auto const* io = dynamic_cast<Vell::FileIOException*>(e))
            return "FileIOException type " + std::to_string(int(io->getExceptionType())) + ": " + message;
        return "VELLException: " + message;
    } catch (std::exception const& e) {
        return std::string("std::exception: ") + e.what();
    }
}

// A file as GDAL reads it with the driver named, its complaints kept quiet; null when it cannot.
class GdalFile {
public:
    GdalFile(std::string const& path, char const* driver)
    {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        GDALAllRegister();
        char const* const drivers[] = {driver, nullptr};
        mDataset = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    }
    ~GdalFile()
    {
        if (mDataset != nullptr)
            GDALClose(mDataset);
        CPLPopErrorHandler();
    }
    GdalFile(GdalFile const&) = delete;
    GdalFile& operator=(GdalFile const&) = delete;

    GDALDatasetH get() const { return mDataset; }

private:
    GDALDatasetH mDataset = nullptr;
};

// GDAL's width and height of a file, (0, 0) when it cannot open it with the driver named.
inline Vell::Size gdalSize(std::string const& path, char const* driver)
{
    GdalFile const file(path, driver);
    if (file.get() == nullptr)
        return Vell::Size(0, 0);
    return Vell::Size(GDALGetRasterXSize(file.get()), GDALGetRasterYSize(file.get()));
}

// GDAL's samples of a file, band after band; none when it cannot read all of them.
inline Bytes gdalSamples(std::string const& path, char const* driver)
{
    GdalFile const file(path, driver);
    Bytes samples;
    if (file.get() == nullptr)
        return samples;
    int const width = GDALGetRasterXSize(file.get());
    int const height = GDALGetRasterYSize(file.get());
    for (int b = 1; b <= GDALGetRasterCount(file.get()); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(file.get(), b);
        GDALDataType const type = GDALGetRasterDataType(band);
        Bytes values(std::size_t(width) * std::size_t(height) * std::size_t(GDALGetDataTypeSizeBytes(type)));
        if (GDALRasterIO(band, GF_Read, 0, 0, width, height, values.data(), width, height, type, 0, 0) != CE_None)
            return Bytes();
        samples.insert(samples.end(), values.begin(), values.end());
    }
    return samples;
}

// An image's rows that run `atLastRow` as the last is read.
class LastRowHook : public VellTest::ImageRows {
public:
    LastRowHook(Image const& image, std::function<void()> atLastRow)
        : ImageRows(*image.model, image.size, image.pixels), mAtLastRow(std::move(atLastRow))
    {
    }
    void getNextRow(Vell::DataBuffer& row) override
    {
        if (rowsRemaining() == 1 && mAtLastRow) {
            std::function<void()> const hook = std::move(mAtLastRow);
            mAtLastRow = nullptr;
            hook();
        }
        ImageRows::getNextRow(row);
    }

private:
    std::function<void()> mAtLastRow;
};

// How a write of `image` to `path` with both side files at `at` ended, its rows running
// `atLastRow` (where given) as the last is read: "written", "answered false", "not set up", or the
// text of what it raised. TIFF puts its files in place as the descriptor closes.
inline std::string outcomeAtLastRow(WriterCase const& writer, std::string const& path, Image const& image,
                                    SidePlacement at, std::function<void()> const& atLastRow)
{
    std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
    try {
        std::unique_ptr<Vell::FileWriteDescriptor> descriptor(new Vell::FileWriteDescriptor(codec.get()));
        if (!descriptor->setFileSpecifier(VellTest::pathSpec(path)) ||
            !descriptor->createImageFrame(*image.model, image.size) ||
            (writer.kind == Kind::Elevation && !georeferenceElevation(*descriptor)) ||
            VellTest::placeSideFiles(*descriptor, at.x, at.y) != 2)
            return "not set up";
        bool const written = descriptor->writeImageFrame(new LastRowHook(image, atLastRow));
        descriptor.reset();
        return written ? "written" : "answered false";
    } catch (Vell::VELLException* e) {
        std::unique_ptr<Vell::VELLException> const owned(e);
        return VellTest::text(e->getMessage());
    } catch (std::exception const& e) {
        return std::string("std::exception: ") + e.what();
    }
}

// What the rows' source raises where a test has it fail at the last row, refusing the write.
constexpr char kSourceFailure[] = "the source image is corrupt at its last row";

[[noreturn]] inline void failTheRows()
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(kSourceFailure),
                                         Vell::FormatCodecException::kCorruptImageFile);
}

} // namespace WriterCases

#endif
