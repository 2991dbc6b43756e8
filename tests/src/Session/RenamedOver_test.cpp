// A file renamed over between the making of its descriptor and the making of an image (or a copy of
// the descriptor) from it: the image is the file the descriptor opened, whole, with rows of its own
// size, or, where the descriptor was closed and the name holds another file, not made at all.
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLSession.h"
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include "FormatFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Keep = Vell::VELLSettingsInterface::KeepImageFilesOpenOption;

// Every row of an image, as its own row provider gives them; fails the test when the provider's
// rows are not of the image's size.
std::vector<unsigned char> rowsOf(const Vell::Image& image)
{
    const Vell::ImageRep& body = *Vell::Internal::getRep(&image);
    std::unique_ptr<Vell::RowProviderInterface> rows(body.read(body.size(), Vell::Offset(0, 0)));
    EXPECT_EQ(rows->size(), body.size()) << "rows of another size than the image's";
    const int bytes = rows->bytesPerRow();
    std::vector<unsigned char> all;
    Vell::DataBuffer row(bytes);
    for (int y = 0; y < body.size().height; ++y) {
        rows->getNextRow(row);
        all.insert(all.end(), row.dataPtr(), row.dataPtr() + bytes);
    }
    return all;
}

struct VersionedFormat {
    const char* name;
    const char* extension;
    // The old file, RGB; the new one, gray (a DEM's elevations), is smaller.
    int width, height, newWidth, newHeight;
};

struct Case {
    VersionedFormat format;
    Keep keep;
};

class RenamedOver : public VellTest::SessionTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        for (Vell::ImageFormatCodec* codec : std::initializer_list<Vell::ImageFormatCodec*>{
                 &tiff, &png, &jpeg, &dem, &jpeg2000, &mrsid})
            session->registerFormatCodec(*codec);
        session->keepImageFilesOpen(GetParam().keep);
        const VersionedFormat& f = GetParam().format;
        path = dir.file(std::string("held") + f.extension);
        oldFile = dir.file(std::string("old") + f.extension);
        ASSERT_TRUE(VellTest::makeFormatFile(f.name, oldFile, 0, f.width, f.height));
        ASSERT_TRUE(VellTest::makeFormatFile(f.name, path + ".new", 1, f.newWidth, f.newHeight, 1));
        std::filesystem::copy_file(oldFile, path);
    }
    void renameOver() { std::filesystem::rename(path + ".new", path); }

    TiffFormatCodec tiff{3};
    PngFormatCodec png;
    JfifFormatCodec jpeg;
    DemFormatCodec dem;
    Jpeg2000FormatCodec jpeg2000;
    MrSidFormatCodec mrsid;
    std::string path;
    std::string oldFile;
};

// The image and a copy of the descriptor are the old file's: its size, model and rows, and the
// image's rows are of its size.
TEST_P(RenamedOver, AnImageIsTheFileItsDescriptorOpened)
{
    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path));
    renameOver();
    Vell::FileReadDescriptor original(VellTest::pathSpec(oldFile));
    Vell::Size stored;
    original.getDataSize(stored);

    Vell::FileReadDescriptor copy(descriptor);
    Vell::Size copied;
    copy.getDataSize(copied);
    EXPECT_EQ(copied, stored);

    Vell::Image image(descriptor, Vell::DataModel::kTileSizeRecommended);
    Vell::Image expected(original, Vell::DataModel::kTileSizeRecommended);
    const Vell::ImageRep& body = *Vell::Internal::getRep(&image);
    EXPECT_EQ(body.size(), Vell::Internal::getRep(&expected)->size());
    EXPECT_EQ(body.dataModel()->bitsPerPixel(), Vell::Internal::getRep(&expected)->dataModel()->bitsPerPixel());
    if (const Vell::FileReadDescriptor* kept = body.fileReadDescriptor()) {
        Vell::Size size;
        kept->getDataSize(size);
        EXPECT_EQ(size, stored) << "the image's own descriptor";
    }
    const std::vector<unsigned char> first = rowsOf(image);
    EXPECT_TRUE(first == rowsOf(expected)) << "the old file's rows";
    EXPECT_TRUE(first == rowsOf(image)) << "a second read";
}

// A closed descriptor opens its name again: another file there is refused, for the descriptor, its
// copies and its images alike, saying which file changed.
TEST_P(RenamedOver, AClosedDescriptorRefusesAnotherFileUnderItsName)
{
    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path));
    descriptor.close();
    renameOver();
    const std::string changed = "File \"" + path + "\" has changed since it was opened";
    EXPECT_VELL_THROW(Vell::FileReadDescriptor copy(descriptor), Vell::FormatCodecException, changed,
                      Vell::FormatCodecException::kCorruptImageFile);
    EXPECT_VELL_THROW(Vell::Image image(descriptor, Vell::DataModel::kTileSizeRecommended),
                      Vell::FormatCodecException, changed, Vell::FormatCodecException::kCorruptImageFile);
    EXPECT_VELL_THROW(descriptor.open(), Vell::FormatCodecException, changed,
                      Vell::FormatCodecException::kCorruptImageFile);
}

// Every format, and every setting of which image files are kept open: MrSID and JPEG 2000 images
// decode rows from their file, TIFF pages tiles from it, the others are read whole at opening.
std::vector<Case> everyCase()
{
    const VersionedFormat formats[] = {
        {"tiff-tiles", ".tif", 512, 256, 256, 128}, {"tiff-strips", ".tif", 64, 48, 40, 30},
        {"png", ".png", 64, 48, 40, 30},            {"jpeg", ".jpg", 64, 48, 40, 30},
        {"dem", ".dem", 64, 48, 40, 30},            {"jpeg2000", ".jp2", 256, 130, 128, 96},
        {"mrsid-mg2", ".sid", 160, 120, 96, 72},    {"mrsid-mg3", ".sid", 160, 120, 96, 72},
    };
    std::vector<Case> cases;
    for (const VersionedFormat& format : formats)
        for (Keep keep : {Keep::kCloseImageFiles, Keep::kKeepImageFilesOpen, Keep::kKeepSubSampledFilesOpen})
            cases.push_back(Case{format, keep});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* const kKeep[] = {"Never", "Always", "MultiResOnly"};
    std::string name = std::string(info.param.format.name) + "_" + kKeep[static_cast<int>(info.param.keep)];
    for (char& ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Formats, RenamedOver, ::testing::ValuesIn(everyCase()), caseName);

} // namespace
