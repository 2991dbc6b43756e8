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
#include "platform/ZebException.h"
#include "platform/ZebPtr.h"
#include "src/Session/ZebVELLImagePool.h"

#include "EveryCodec.h"
#include "FormatFiles.h"
#include "TestSupport.h"
#include "WholeRows.h"
#include "ZebTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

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

// The name no longer holds the descriptor's file when the host first asks the pool for its image:
// the descriptor still gets that file's image, the codec look-up included, whatever the name holds
// now or whether it holds anything. A file changed in place is not the one the descriptor opened,
// and no copy of the descriptor reads it: the pool refuses it, naming the change.
TEST_P(RenamedOver, ThePoolMakesADescriptorsFirstImageFromItsOwnFile)
{
    const bool png = std::string(GetParam().format.name) == "png";
    const std::string other = dir.file("other.bin");
    ASSERT_TRUE(VellTest::makeFormatFile(png ? "tiff-strips" : "png", other, 2, 24, 20));
    struct Change {
        const char* what;
        std::function<void(const std::string&)> apply;
        bool changedInPlace;
    };
    const Change changes[] = {
        {"removed", [](const std::string& at) { std::filesystem::remove(at); }, false},
        {"renamed away", [](const std::string& at) { std::filesystem::rename(at, at + ".moved"); }, false},
        {"renamed over by a text", [](const std::string& at) {
             std::ofstream(at + ".txt") << "not an image at all\n";
             std::filesystem::rename(at + ".txt", at);
         }, false},
        {"renamed over by another format", [&other](const std::string& at) {
             std::filesystem::copy_file(other, at + ".other", std::filesystem::copy_options::overwrite_existing);
             std::filesystem::rename(at + ".other", at);
         }, false},
        {"touched", [](const std::string& at) {
             struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), later, 0), 0);
         }, true},
        {"rewritten", [](const std::string& at) {
             std::fstream(at, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate) << "appended";
         }, true},
    };
    Vell::FileReadDescriptor original(VellTest::pathSpec(oldFile));
    Vell::Image expected(original, Vell::DataModel::kTileSizeRecommended);
    const std::vector<unsigned char> oldRows = VellTest::wholeRows(expected);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::filesystem::remove(path + ".moved");
        std::filesystem::copy_file(oldFile, path, std::filesystem::copy_options::overwrite_existing);
        Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path));
        change.apply(path);

        ZebVELLImagePool pool;
        pool.SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
        Vell::Image* image = nullptr;
        std::vector<unsigned char> rows;
        ZebPtr<ZebException> refused = VellTest::zebCaught([&] {
            pool.GetImage(&descriptor, image);
            // A reader that shares its descriptor's file finds a change at its first read.
            rows = VellTest::wholeRows(*image);
        });
        if (change.changedInPlace) {
            ASSERT_NE(refused.Get(), nullptr);
            EXPECT_EQ(refused->GetNumber(), 467);
            EXPECT_NE(VellTest::numberAndArguments(refused).back().find(L"has changed"), std::wstring::npos)
                << VellTest::numberAndArguments(refused).back();
        } else {
            ASSERT_EQ(refused.Get(), nullptr) << VellTest::numberAndArguments(refused).back();
            EXPECT_EQ(Vell::Internal::getRep(image)->size(), Vell::Internal::getRep(&expected)->size());
            EXPECT_TRUE(rows == oldRows) << "the descriptor's file";
        }
        if (image != nullptr)
            pool.ReleaseImage(image, false);
    }
}

// A host that copies a descriptor per request: after the latest copies go, a copy of any still
// open reads their file, however many copies came and went; so does the descriptor closed and
// opened again while a copy is open.
TEST_P(RenamedOver, ADescriptorReadsItsFileWhileAnyCopyOfItIsOpen)
{
    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path));
    std::vector<std::unique_ptr<Vell::FileReadDescriptor>> copies;
    for (int i = 0; i < 12; ++i)
        copies.push_back(std::make_unique<Vell::FileReadDescriptor>(descriptor));
    renameOver();
    copies.resize(4);
    Vell::Size stored;
    Vell::FileReadDescriptor(VellTest::pathSpec(oldFile)).getDataSize(stored);
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "the descriptor closed" : "the descriptor open");
        if (closed)
            descriptor.close();
        for (const Vell::FileReadDescriptor* from : {&descriptor, copies.front().get()}) {
            Vell::FileReadDescriptor copy(*from);
            Vell::Size size;
            copy.getDataSize(size);
            EXPECT_EQ(size, stored);
        }
        Vell::Size size;
        descriptor.getDataSize(size);
        EXPECT_EQ(size, stored);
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
