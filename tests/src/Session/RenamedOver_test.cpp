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
#include "src/Session/ZebVELLImagePool.h"

#include "EveryCodec.h"
#include "FormatFiles.h"
#include "TestSupport.h"
#include "WholeRows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Keep = Vell::VELLSettingsInterface::KeepImageFilesOpenOption;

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
        codecs.registerIn(*session);
        session->keepImageFilesOpen(GetParam().keep);
        const VersionedFormat& f = GetParam().format;
        path = dir.file(std::string("held") + f.extension);
        oldFile = dir.file(std::string("old") + f.extension);
        ASSERT_TRUE(VellTest::makeFormatFile(f.name, oldFile, 0, f.width, f.height));
        ASSERT_TRUE(VellTest::makeFormatFile(f.name, path + ".new", 1, f.newWidth, f.newHeight, 1));
        std::filesystem::copy_file(oldFile, path);
    }
    void renameOver() { std::filesystem::rename(path + ".new", path); }

    VellTest::EveryCodec codecs;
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
    const std::vector<unsigned char> first = VellTest::wholeRows(image);
    EXPECT_TRUE(first == VellTest::wholeRows(expected)) << "the old file's rows";
    EXPECT_TRUE(first == VellTest::wholeRows(image)) << "a second read";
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

// Through the pool, descriptors made before the replace and one made after, asking in either
// order, are each handed an image of their own file (its size, model and rows), and the
// descriptors of one file share one image.
TEST_P(RenamedOver, ThePoolHandsEachDescriptorAnImageOfItsOwnFile)
{
    const std::string newFile = dir.file(std::string("new") + GetParam().format.extension);
    std::filesystem::copy_file(path + ".new", newFile);
    Vell::FileReadDescriptor oldOriginal(VellTest::pathSpec(oldFile));
    Vell::FileReadDescriptor newOriginal(VellTest::pathSpec(newFile));
    Vell::Image oldExpected(oldOriginal, Vell::DataModel::kTileSizeRecommended);
    Vell::Image newExpected(newOriginal, Vell::DataModel::kTileSizeRecommended);
    const std::vector<unsigned char> oldRows = VellTest::wholeRows(oldExpected);
    const std::vector<unsigned char> newRows = VellTest::wholeRows(newExpected);
    auto sizeOf = [](const Vell::Image* image) { return Vell::Internal::getRep(image)->size(); };
    for (bool oldFirst : {true, false}) {
        SCOPED_TRACE(oldFirst ? "the old file's descriptor asks first" : "the new file's descriptor asks first");
        std::filesystem::copy_file(oldFile, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(newFile, path + ".new", std::filesystem::copy_options::overwrite_existing);
        Vell::FileReadDescriptor before(VellTest::pathSpec(path));
        Vell::FileReadDescriptor alsoBefore(VellTest::pathSpec(path));
        renameOver();
        Vell::FileReadDescriptor after(VellTest::pathSpec(path));

        ZebVELLImagePool pool;
        pool.SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
        Vell::Image* oldImage = nullptr;
        Vell::Image* newImage = nullptr;
        if (oldFirst) {
            pool.GetImage(&before, oldImage);
            pool.GetImage(&after, newImage);
        } else {
            pool.GetImage(&after, newImage);
            pool.GetImage(&before, oldImage);
        }
        ASSERT_NE(oldImage, newImage);
        EXPECT_EQ(sizeOf(oldImage), sizeOf(&oldExpected));
        EXPECT_EQ(sizeOf(newImage), sizeOf(&newExpected));
        EXPECT_TRUE(VellTest::wholeRows(*oldImage) == oldRows) << "the old file's rows";
        EXPECT_TRUE(VellTest::wholeRows(*newImage) == newRows) << "the new file's rows";
        Vell::Image* shared = nullptr;
        pool.GetImage(&alsoBefore, shared);
        EXPECT_EQ(shared, oldImage) << "descriptors of one file share its image";
        pool.ReleaseImage(nullptr, false);
    }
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
