// The PNG, JFIF, JPEG 2000 and DEM writers over names that already hold something: a write the
// file system stops part way (a file size limit of 64 KiB, as a nearly full disk would), fails,
// or gives up leaves the old file byte for byte and nothing beside it; a write with room replaces
// it. Devices and FIFOs are written in place.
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

#include "FileSizeLimit.h"
#include "ImageRows.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <cpl_error.h>
#include <gdal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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

WriterCase const kWriters[] = {
    {"PNG", []() -> Vell::ImageFormatCodec* { return new PngFormatCodec; }, "png", Kind::Gray, "PNG"},
    {"JFIF", []() -> Vell::ImageFormatCodec* { return new JfifFormatCodec; }, "jpg", Kind::Rgb, "JPEG"},
    {"JPEG2000", []() -> Vell::ImageFormatCodec* { return new Jpeg2000FormatCodec; }, "jp2", Kind::Gray, "JP2OpenJPEG"},
    {"DEM", []() -> Vell::ImageFormatCodec* { return new DemFormatCodec; }, "dem", Kind::Elevation, "USGSDEM"},
};

void PrintTo(WriterCase const& writer, std::ostream* out) { *out << writer.what; }

std::string caseName(::testing::TestParamInfo<WriterCase> const& info) { return info.param.what; }

// Noise, which no writer packs into fewer bytes than the limit for the large images.
struct Image {
    std::unique_ptr<Vell::DataModel> model;
    Vell::Size size;
    Bytes pixels;
};

Image makeImage(Kind kind, int width, int height, std::uint64_t seed)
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

// Well over the 64 KiB limit once written (a DEM writes at least a 1,024-byte record a column).
Image largeImage(Kind kind)
{
    return kind == Kind::Elevation ? makeImage(kind, 120, 120, 7) : makeImage(kind, 480, 480, 7);
}
Image smallImage(Kind kind) { return makeImage(kind, 24, 16, 3); }

// GDAL's width and height of a file, (0, 0) when it cannot open it with the driver named.
Vell::Size gdalSize(std::string const& path, char const* driver)
{
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALAllRegister();
    char const* const drivers[] = {driver, nullptr};
    GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    CPLSetErrorHandler(nullptr);
    if (dataset == nullptr)
        return Vell::Size(0, 0);
    Vell::Size const size(GDALGetRasterXSize(dataset), GDALGetRasterYSize(dataset));
    GDALClose(dataset);
    return size;
}

class WriterReplaceTest : public VellTest::SessionTest, public ::testing::WithParamInterface<WriterCase> {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        codec.reset(GetParam().makeCodec());
        folder = dir.file("out");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        target = folder + "/image." + GetParam().extension;
    }

    // A write descriptor named `path`, its frame made for `image` and georeferenced for a DEM.
    std::unique_ptr<Vell::FileWriteDescriptor> describe(std::string const& path, Image const& image)
    {
        std::unique_ptr<Vell::FileWriteDescriptor> descriptor(new Vell::FileWriteDescriptor(codec.get()));
        if (!descriptor->setFileSpecifier(VellTest::pathSpec(path)) ||
            !descriptor->createImageFrame(*image.model, image.size))
            return nullptr;
        if (GetParam().kind == Kind::Elevation) {
            DemCorrelation correlation;
            correlation.setInsertionPoint(Vell::Point3d(499985.0, 4100325.0, 0.0));
            correlation.setResolution(Vell::Vector2d(30.0, 30.0));
            correlation.setResolutionUnits(Vell::FormatCodecCorrelation::kMeters);
            correlation.setHorizontalEPSGCode(26711);
            correlation.setGeoDescription(Vell::AsciiStringBuffer("replaced by the writer test"));
            if (!descriptor->setProperty(&correlation))
                return nullptr;
        }
        return descriptor;
    }

    // True when the writer reports the image written; false when it refuses or throws.
    bool write(std::string const& path, Image const& image, Vell::RowProviderInterface* rows = nullptr)
    {
        std::unique_ptr<Vell::RowProviderInterface> taken(
            rows != nullptr ? rows : new VellTest::ImageRows(*image.model, image.size, image.pixels));
        try {
            std::unique_ptr<Vell::FileWriteDescriptor> descriptor = describe(path, image);
            return descriptor != nullptr && descriptor->writeImageFrame(taken.release());
        } catch (Vell::VELLException* e) {
            delete e;
        } catch (std::exception const&) {
        }
        return false;
    }

    // Writes `image` in a child process whose files cannot pass 64 KiB; true when the writer
    // reported it written there.
    bool writeWithoutRoom(std::string const& path, Image const& image)
    {
        int const status = VellTest::withFileSizeLimit(64 * 1024, [&] { return write(path, image) ? 1 : 0; });
        EXPECT_TRUE(status == 0 || status == 1) << "the child ended with " << status;
        return status != 0;
    }

    std::string base() const { return std::string("image.") + GetParam().extension; }

    std::unique_ptr<Vell::ImageFormatCodec> codec;
    std::string folder;
    std::string target;
};

// Without room the old file stays byte for byte and nothing is left beside it; with room the
// new image takes its place, a new file with the permissions of any new file.
TEST_P(WriterReplaceTest, AFullDiskKeepsTheOldFileAndRoomReplacesIt)
{
    Image const small = smallImage(GetParam().kind);
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, small));
    ::chmod(target.c_str(), 0600);
    Bytes const old = VellTest::readBytes(target);
    ASSERT_FALSE(old.empty());

    EXPECT_FALSE(writeWithoutRoom(target, large)) << "64 KiB cannot hold the large image";
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()}) << "no partial or temporary file";

    mode_t const mask = ::umask(022);
    bool const replaced = write(target, large);
    ::umask(mask);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_GT(status.st_size, 64 * 1024);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "made as a new file is";
    Vell::Size const read = gdalSize(target, GetParam().gdalDriver);
    EXPECT_EQ(read.width, large.size.width);
    EXPECT_EQ(read.height, large.size.height);
}

// A new name whose write fails leaves no file at all.
TEST_P(WriterReplaceTest, AFailedWriteOfANewNameLeavesNoFile)
{
    EXPECT_FALSE(writeWithoutRoom(target, largeImage(GetParam().kind)));
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{});
}

// Rows that throw part way, and a writer named and described but dropped unwritten, leave the
// old file as it was and nothing beside it.
TEST_P(WriterReplaceTest, AWriteGivenUpKeepsTheOldFile)
{
    Image const small = smallImage(GetParam().kind);
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, small));
    Bytes const old = VellTest::readBytes(target);

    int const half = large.size.height / 2;
    EXPECT_FALSE(write(target, large, new VellTest::FailingImageRows(*large.model, large.size, large.pixels, half)));
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});

    {
        std::unique_ptr<Vell::FileWriteDescriptor> dropped = describe(target, large);
        ASSERT_NE(dropped, nullptr);
    }
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});
}

// A name that links to a file still links to it, and the file it names is what is replaced.
TEST_P(WriterReplaceTest, ALinkKeepsPointingAtTheReplacedFile)
{
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, smallImage(GetParam().kind)));
    std::string const link = folder + "/link." + GetParam().extension;
    ASSERT_EQ(::symlink(base().c_str(), link.c_str()), 0);

    ASSERT_TRUE(write(link, large));
    struct stat status {};
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(VellTest::directoryNames(folder), (std::vector<std::string>{base(), "link." + std::string(GetParam().extension)}));
    Vell::Size const read = gdalSize(target, GetParam().gdalDriver);
    EXPECT_EQ(read.width, large.size.width);
}

// Devices are written in place and stay what they are; a FIFO without a reader is refused
// rather than waited for, and stays a FIFO.
TEST_P(WriterReplaceTest, DevicesAndFifosAreWrittenInPlace)
{
    Image const small = smallImage(GetParam().kind);
    EXPECT_TRUE(write("/dev/null", small));
    struct stat status {};
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    std::string const fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(write(fifo, small));
    ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{"fifo"});
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterReplaceTest, ::testing::ValuesIn(kWriters), caseName);

} // namespace
