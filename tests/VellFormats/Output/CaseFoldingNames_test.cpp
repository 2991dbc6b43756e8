// Side-file names in a folder that folds letter case: there the .res of an image named IMG.RES,
// IMG.res, is the image's own file, refused before anything is written, as for any other name of it;
// other names are written whole there, on a FUSE file system that keeps no birth times.
#include "Vell/FileWriteDescriptor.h"

#include "WriterCases.h"

#include "CaseFoldingFolder.h"
#include "SideFilePlacement.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using WriterCases::everyWriter;
using WriterCases::Image;
using WriterCases::makeImage;
using WriterCases::WriterCase;

// A name of a folder and the bytes under it.
struct FoldedName {
    std::string name;
    std::string bytes;

    bool operator==(FoldedName const& other) const { return name == other.name && bytes == other.bytes; }
};

void PrintTo(FoldedName const& file, std::ostream* out) { *out << file.name << ": " << file.bytes.size() << " bytes"; }

// Every name in the folder as readdir spells it, hidden ones too, with its bytes.
std::vector<FoldedName> foldedFolder(std::string const& folder)
{
    std::vector<FoldedName> files;
    for (std::string const& name : VellTest::directoryNames(folder))
        files.push_back({name, VellTest::readAll(folder + "/" + name)});
    return files;
}

class CaseFoldingNames : public VellTest::SessionTest, public ::testing::WithParamInterface<WriterCase> {
protected:
    // One file system for the whole program: mounting it runs three tools.
    static void SetUpTestSuite() { volume.reset(new VellTest::CaseFoldingFolder()); }
    static void TearDownTestSuite() { volume.reset(); }

    void SetUp() override
    {
        SessionTest::SetUp();
        if (!volume->mounted())
            GTEST_SKIP() << "no folder that folds case: " << volume->reason();
        codec.reset(GetParam().makeCodec());
    }

    // A folder of its own for each case, on the one file system.
    std::string freshFolder()
    {
        std::string const folder = volume->path() + "/" + GetParam().what + std::to_string(folders++);
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        return folder;
    }

    // Writes `image` to `path`, with both side files placed when `sides` (WriterCases::writeOutcome).
    std::string write(std::string const& path, Image const& image, bool sides)
    {
        return WriterCases::writeOutcome(GetParam(), codec.get(), path, image, [&](Vell::FileWriteDescriptor& d) {
            return !sides || VellTest::placeSideFiles(d, 1000.0, 2000.0) == 2;
        });
    }

    static std::unique_ptr<VellTest::CaseFoldingFolder> volume;
    std::unique_ptr<Vell::ImageFormatCodec> codec;
    // Counted across the program's tests, which share the one file system.
    static int folders;
};

std::unique_ptr<VellTest::CaseFoldingFolder> CaseFoldingNames::volume;
int CaseFoldingNames::folders = 0;

// The image named IMG.RES, its world file IMG.RSw and its .res IMG.res, which is the image: the
// write is refused naming IMG.res as the writer names it, and leaves the folder as it was (an old
// IMG.RES byte for byte, which exFAT may show under another inode for each spelling; nothing
// else, nothing hidden). TIFF writes new names only.
TEST_P(CaseFoldingNames, TheResOfAnImageNamedInCapitalsIsTheImageItself)
{
    Image const old = makeImage(GetParam().kind, 30, 20, 81);
    Image const image = makeImage(GetParam().kind, 40, 30, 82);
    for (bool const oldImage : {false, true}) {
        if (oldImage && std::string(GetParam().what) == "TIFF")
            continue;
        SCOPED_TRACE(oldImage ? "over an old IMG.RES" : "a new name");
        std::string const folder = freshFolder();
        std::string const path = folder + "/IMG.RES";
        if (oldImage) {
            ASSERT_EQ(write(path, old, false), "written");
        }
        std::vector<FoldedName> const before = foldedFolder(folder);

        EXPECT_EQ(write(path, image, true),
                  "FileIOException type 5: File Create Error: \"" + folder + "/IMG.res\": it is the image itself");
        EXPECT_EQ(foldedFolder(folder), before) << "the folder changed";
    }
}

// There, where a file keeps no birth time, an image and both its side files are written whole,
// beside a new name and over old ones: a waiting side file is known there as it was left.
TEST_P(CaseFoldingNames, AnImageAndItsSideFilesAreWrittenWhole)
{
    Image const image = makeImage(GetParam().kind, 40, 30, 83);
    std::string const name = std::string("image.") + GetParam().extension;
    std::string const folder = freshFolder();
    std::string const path = folder + "/" + name;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a new name" : "over old side files");
        if (round == 1 && std::string(GetParam().what) == "TIFF") {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        EXPECT_EQ(write(path, image, true), "written");
        std::vector<std::string> names;
        for (FoldedName const& file : foldedFolder(folder))
            names.push_back(file.name);
        std::vector<std::string> expected{name, "image.res", "image." + WriterCases::worldExtension(GetParam())};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << "the image and its two side files, nothing hidden";
        EXPECT_TRUE(WriterCases::placedAt(GetParam(), path, WriterCases::kOldPlacement, image.size));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, CaseFoldingNames, ::testing::ValuesIn(everyWriter()), WriterCases::caseName);

} // namespace
