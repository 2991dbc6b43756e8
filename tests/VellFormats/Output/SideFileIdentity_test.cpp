// What a side file's name is to its image. For every writer, a side file that is the image's own
// file (the image named as it, the side file a link to the image or another name of it) is refused
// before anything is written, and a host's own subclass of a library side-file kind is written by
// its own writeCorrelation, once the image is whole under its name, and by nothing else, whether it
// has a name or not. A name that gives no side-file name is refused naming the image and why; one
// that starts with a dot has its world file where the library's reader looks for it.
#include "Vell/FileSpecifier.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"
#include "VellFormats/Output/WriterOutput.h"
#include "VellFormats/Output/WriterSideFiles.h"

#include "WriterCases.h"

#include "SideFilePlacement.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Named, not anonymous: the folder's test sources are compiled in batches, where file-scope names meet.
namespace SideFileIdentityCases {

// The name whose extended attributes no call may list or read while it is set; how many did.
std::string gUntouchedName;
int gAttributeCallsOnIt = 0;

void countIfUntouched(char const* path)
{
    if (!gUntouchedName.empty() && path != nullptr && gUntouchedName == path)
        ++gAttributeCallsOnIt;
}

} // namespace SideFileIdentityCases

// Every call of this program that lists or reads a name's extended attributes passes through here.
extern "C" ssize_t llistxattr(char const* path, char* list, size_t size)
{
    using List = ssize_t (*)(char const*, char*, size_t);
    static List const next = reinterpret_cast<List>(dlsym(RTLD_NEXT, "llistxattr"));
    SideFileIdentityCases::countIfUntouched(path);
    return next(path, list, size);
}

extern "C" ssize_t listxattr(char const* path, char* list, size_t size)
{
    using List = ssize_t (*)(char const*, char*, size_t);
    static List const next = reinterpret_cast<List>(dlsym(RTLD_NEXT, "listxattr"));
    SideFileIdentityCases::countIfUntouched(path);
    return next(path, list, size);
}

extern "C" ssize_t lgetxattr(char const* path, char const* name, void* value, size_t size)
{
    using Get = ssize_t (*)(char const*, char const*, void*, size_t);
    static Get const next = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "lgetxattr"));
    SideFileIdentityCases::countIfUntouched(path);
    return next(path, name, value, size);
}

namespace {

using WriterCases::everyWriter;
using WriterCases::Image;
using WriterCases::makeImage;
using WriterCases::WriterCase;

// What stands under one name of a folder: a file's bytes, a link's target, or neither; for another
// name of a file listed before it, that name.
struct FolderEntry {
    std::string name;
    char kind; // 'f' a regular file, 'l' a symbolic link, '?' anything else
    std::string content;
    std::string sameFileAs;

    bool operator==(FolderEntry const& other) const
    {
        return name == other.name && kind == other.kind && content == other.content && sameFileAs == other.sameFileAs;
    }
};

void PrintTo(FolderEntry const& entry, std::ostream* out)
{
    *out << entry.name << (entry.kind == 'l' ? " -> " + entry.content
                           : entry.kind == 'f' ? ": " + std::to_string(entry.content.size()) + " bytes"
                                               : std::string(": not a file"));
    if (!entry.sameFileAs.empty())
        *out << ", the file of " << entry.sameFileAs;
}

// Every name in the folder, hidden ones too.
std::vector<FolderEntry> folderState(std::string const& folder)
{
    std::vector<FolderEntry> entries;
    std::vector<ino_t> inodes;
    for (std::string const& name : VellTest::directoryNames(folder)) {
        std::string const path = folder + "/" + name;
        struct stat status {};
        FolderEntry entry{name, '?', "", ""};
        if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            entry.kind = 'l';
            char target[4096];
            ssize_t const length = ::readlink(path.c_str(), target, sizeof target);
            entry.content.assign(target, length > 0 ? std::size_t(length) : 0);
        } else if (S_ISREG(status.st_mode)) {
            entry.kind = 'f';
            entry.content = VellTest::readAll(path);
            for (std::size_t i = 0; i < inodes.size(); ++i) {
                if (inodes[i] == status.st_ino && entries[i].kind == 'f') {
                    entry.sameFileAs = entries[i].name;
                    break;
                }
            }
        }
        entries.push_back(entry);
        inodes.push_back(status.st_ino);
    }
    return entries;
}

// A side file a host writes itself, as a subclass of a library kind (world file or .res): its
// writeCorrelation writes nothing, it notes what stood under the image's name as it ran. Built
// without a name (`named` false), its file specifier is empty, or `folder`, a folder's name, where
// one is given (as a host's own kind may answer).
struct HostCalls {
    int count = 0;
    long long imageSize = -1; // -1: nothing
    Vell::Size gdalSize;      // (0, 0): GDAL could not open it
};

template <class Library>
class HostWrittenSideFile : public Library {
public:
    HostWrittenSideFile(std::string image, char const* driver, std::shared_ptr<HostCalls> calls, bool named = true,
                        std::string folder = std::string())
        : Library(VellTest::pathSpec(named ? image : std::string())), mImage(std::move(image)), mDriver(driver),
          mCalls(std::move(calls)), mFolder(std::move(folder))
    {
        this->setInsertionPoint(Vell::Point3d(1000.0, 2000.0, 0.0));
        this->setResolution(Vell::Vector2d(2.0, 3.0));
    }
    HostWrittenSideFile* clone() const override { return new HostWrittenSideFile(*this); }
    void getFileSpecifier(Vell::FileSpecifier& file) const override
    {
        if (mFolder.empty())
            Library::getFileSpecifier(file);
        else
            file = VellTest::pathSpec(mFolder);
    }
    void writeCorrelation() override
    {
        ++mCalls->count;
        struct stat status {};
        mCalls->imageSize = ::stat(mImage.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
        mCalls->gdalSize = WriterCases::gdalSize(mImage, mDriver);
    }

private:
    std::string mImage;
    char const* mDriver;
    std::shared_ptr<HostCalls> mCalls;
    std::string mFolder;
};

template <class Library>
std::unique_ptr<Vell::FormatCodecExternalCorrelation> hostWritten(std::string const& image, char const* driver,
                                                                  std::shared_ptr<HostCalls> const& calls)
{
    return std::unique_ptr<Vell::FormatCodecExternalCorrelation>(
        new HostWrittenSideFile<Library>(image, driver, calls));
}

template <class Library>
std::unique_ptr<Vell::FormatCodecExternalCorrelation> hostWrittenWithoutName(std::string const& image,
                                                                             char const* driver,
                                                                             std::shared_ptr<HostCalls> const& calls)
{
    return std::unique_ptr<Vell::FormatCodecExternalCorrelation>(
        new HostWrittenSideFile<Library>(image, driver, calls, false));
}

// A frame's side files as the writer's own frame offers them, all given a placement.
bool placeEverySideFile(Vell::FileWriteDescriptor& descriptor)
{
    return VellTest::placeSideFiles(descriptor, 1000.0, 2000.0) == 2;
}

// Sets the placement of the frame's world file alone (no .res); false unless the frame took it.
bool placeWorldFileOnly(Vell::FileWriteDescriptor& descriptor)
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(descriptor.newPropertySetIterator());
    if (!set)
        return false;
    int taken = 0;
    for (set->start(); !set->endOfList(); set->step()) {
        auto* world = dynamic_cast<FormatCodecWorldCorrelation*>(set->openProperty());
        if (world == nullptr)
            continue;
        world->setInsertionPoint(Vell::Point3d(1000.0, 2000.0, 0.0));
        world->setResolution(Vell::Vector2d(2.0, 3.0));
        if (descriptor.setProperty(world))
            ++taken;
    }
    return taken == 1;
}

// Whether the writer's frames make every side file set on them: the JPEG 2000 and DEM frames make
// only those of their own image's names.
bool makesEverySideFile(WriterCase const& writer)
{
    return std::string(writer.what) != "JPEG2000" && std::string(writer.what) != "DEM";
}

// The refusal expected: FileIOException type 5 naming `path` and the reason.
std::string createRefused(std::string const& path, char const* reason)
{
    return "FileIOException type 5: File Create Error: \"" + path + "\": " + reason;
}

class SideFileIdentity : public VellTest::SessionTest, public ::testing::WithParamInterface<WriterCase> {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        codec.reset(GetParam().makeCodec());
        tiff = std::string(GetParam().what) == "TIFF";
    }

    std::string extension() const { return GetParam().extension; }

    // A folder of its own for each case.
    std::string freshFolder()
    {
        std::string const folder = dir.file("case" + std::to_string(folders++));
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        return folder;
    }

    std::string writeWith(std::string const& path, Image const& image,
                          std::function<bool(Vell::FileWriteDescriptor&)> const& sides)
    {
        return WriterCases::writeOutcome(GetParam(), codec.get(), path, image, sides);
    }

    std::unique_ptr<Vell::ImageFormatCodec> codec;
    bool tiff = false;
    int folders = 0;
};

// The .res of img.<ext> is img.res: here the image's own file, by its name, through a relative
// symbolic link (to an old image, or dangling until the image would be written) or as another
// hard link of an old image. The write is refused naming img.res as the writer names it, and
// leaves the folder as it was: the old image and each link byte for byte and of their kind, no
// new image, nothing hidden. TIFF writes new names only.
TEST_P(SideFileIdentity, ASideFileThatIsTheImageItselfIsRefused)
{
    enum class Res { IsTheImage, LinkToTheImage, AnotherNameOfTheImage };
    struct Case {
        char const* what;
        Res res;
        bool oldImage;
    };
    Case const cases[] = {
        {"the image named img.res, a new name", Res::IsTheImage, false},
        {"the image named img.res, over an old image", Res::IsTheImage, true},
        {"img.res a link to the image, over an old image", Res::LinkToTheImage, true},
        {"img.res a link to the image, a new name", Res::LinkToTheImage, false},
        {"img.res another hard link of the old image", Res::AnotherNameOfTheImage, true},
    };
    Image const old = makeImage(GetParam().kind, 30, 20, 71);
    Image const image = makeImage(GetParam().kind, 40, 30, 72);
    for (Case const& c : cases) {
        if (tiff && c.oldImage)
            continue;
        SCOPED_TRACE(c.what);
        std::string const folder = freshFolder();
        std::string const res = folder + "/img.res";
        std::string const path = c.res == Res::IsTheImage ? res : folder + "/img." + extension();
        if (c.oldImage) {
            ASSERT_EQ(writeWith(path, old, nullptr), "written");
        }
        if (c.res == Res::LinkToTheImage) {
            ASSERT_EQ(::symlink(("img." + extension()).c_str(), res.c_str()), 0);
        } else if (c.res == Res::AnotherNameOfTheImage) {
            ASSERT_EQ(::link(path.c_str(), res.c_str()), 0);
        }
        std::vector<FolderEntry> const before = folderState(folder);

        EXPECT_EQ(writeWith(path, image, placeEverySideFile), createRefused(res, "it is the image itself"));
        EXPECT_EQ(folderState(folder), before) << "the folder changed";
    }
}

// The image named img.res, its .res's name: refused by the name alone, before any call lists or
// reads the attributes of what stands there (TIFF's name, taken empty at its naming, was taken for
// an old .res to carry, which drops an SMB share's connection). Nothing is left, and the name is
// free for the next write, which is written.
TEST_P(SideFileIdentity, AResourceFileNamedAsTheImageIsRefusedBeforeAnyCallOnTheName)
{
    Image const image = makeImage(GetParam().kind, 40, 30, 74);
    std::string const folder = freshFolder();
    std::string const res = folder + "/img.res";
    SideFileIdentityCases::gAttributeCallsOnIt = 0;
    SideFileIdentityCases::gUntouchedName = res;
    std::string const said = writeWith(res, image, placeEverySideFile);
    SideFileIdentityCases::gUntouchedName.clear();
    EXPECT_EQ(said, createRefused(res, "it is the image itself"));
    EXPECT_EQ(SideFileIdentityCases::gAttributeCallsOnIt, 0) << "calls on the image's name as an old file's";
    EXPECT_TRUE(folderState(folder).empty()) << "files left";
    EXPECT_EQ(writeWith(res, image, nullptr), "written");
}

// A host's subclass of the library's world file or .res that writes its file itself: its
// writeCorrelation runs once, with the image whole under its name (its final size, GDAL reads
// it), and the library writes no file of that name beside it (this one writes none). One built
// without a name (its file specifier empty) is the host's to write all the same, at that moment
// and never as the frame is written, before there is an image; the JPEG 2000 and DEM writers,
// which make only side files of their image's names, never run it and write the image alone.
TEST_P(SideFileIdentity, AHostsOwnSubclassIsWrittenByItsOwnWriteCorrelation)
{
    struct Case {
        char const* what;
        std::unique_ptr<Vell::FormatCodecExternalCorrelation> (*make)(std::string const&, char const*,
                                                                      std::shared_ptr<HostCalls> const&);
        bool named;
    };
    Case const cases[] = {
        {"a world file", hostWritten<FormatCodecWorldCorrelation>, true},
        {"a .res", hostWritten<FormatCodecResourceCorrelation>, true},
        {"a world file without a name", hostWrittenWithoutName<FormatCodecWorldCorrelation>, false},
        {"a .res without a name", hostWrittenWithoutName<FormatCodecResourceCorrelation>, false},
    };
    Image const image = makeImage(GetParam().kind, 40, 30, 73);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = freshFolder();
        std::string const name = "image." + extension();
        std::string const path = folder + "/" + name;
        auto const calls = std::make_shared<HostCalls>();
        std::unique_ptr<Vell::FormatCodecExternalCorrelation> const host = c.make(path, GetParam().gdalDriver, calls);
        Vell::FileSpecifier file;
        host->getFileSpecifier(file);
        ASSERT_EQ(VellTest::text(file.string()).empty(), !c.named) << "the host's side file's name";

        EXPECT_EQ(writeWith(path, image,
                            [&](Vell::FileWriteDescriptor& descriptor) { return descriptor.setProperty(host.get()); }),
                  "written");
        EXPECT_EQ(calls->count, c.named || makesEverySideFile(GetParam()) ? 1 : 0) << "its writeCorrelation's runs";
        if (calls->count > 0) {
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            EXPECT_EQ(calls->imageSize, static_cast<long long>(status.st_size)) << "the image whole under its name";
            EXPECT_TRUE(calls->gdalSize == image.size) << "GDAL reads the image as it ran";
        }
        EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{name})
            << "the library wrote a file of its own";
    }
}

// An image named ".<ext>" has no extension as the library splits names: its world file is
// ".<ext>.w", written where the library's own reader, given the image's name, looks for it and
// reads the placement written. Only the world file: such a name gives a .res no name.
TEST_P(SideFileIdentity, TheWorldFileOfANameStartingWithADotIsWhereItsReaderLooks)
{
    Image const image = makeImage(GetParam().kind, 40, 30, 76);
    std::string const folder = freshFolder();
    std::string const name = "." + extension();
    std::string const path = folder + "/" + name;

    EXPECT_EQ(writeWith(path, image, placeWorldFileOnly), "written");
    EXPECT_EQ(VellTest::directoryNames(folder), (std::vector<std::string>{name, name + ".w"}));

    FormatCodecWorldCorrelation world(*codec, VellTest::pathSpec(path), nullptr);
    world.setImageDimensions(image.size.height, image.size.width);
    world.readCorrelation();
    ASSERT_TRUE(world.isValid()) << "the reader finds no world file beside " << path;
    Vell::FileSpecifier file;
    world.getFileSpecifier(file);
    EXPECT_EQ(VellTest::text(file.string()), path + ".w") << "the file the reader takes";
    Vell::Point3d insertion;
    world.getInsertionPoint(insertion);
    Vell::Vector2d resolution;
    world.getResolution(resolution);
    EXPECT_EQ(insertion.x, 1000.0);
    EXPECT_EQ(insertion.y, 2000.0);
    EXPECT_EQ(resolution.x, 2.0);
    EXPECT_EQ(resolution.y, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Writers, SideFileIdentity, ::testing::ValuesIn(everyWriter()), WriterCases::caseName);

// A host's kinds without a name, set on two frames of one image, are one side file when they are
// of one kind, whatever stands for no name (none, or a folder's name): the later replaces the
// earlier, and is written once; of two kinds, each is written.
TEST(HostKindsWithoutAName, AreOneSideFileByTheirKindWhateverStandsForNoName)
{
    struct Case {
        char const* earlier;
        char const* later;
        bool sameKind;
        int worldCalls;
        int resourceCalls;
    };
    Case const cases[] = {
        {"", "/", true, 1, 0},
        {"/", "", true, 1, 0},
        {"", "", false, 1, 1},
        {"/", "/", false, 1, 1},
    };
    VellTest::TempDir dir;
    int images = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string("named \"") + c.earlier + "\", then \"" + c.later + "\"" +
                     (c.sameKind ? ", one kind" : ", two kinds"));
        std::string const path = dir.file("image" + std::to_string(images++) + ".tif");
        // A name that stands for no name: none, or the image's folder's.
        auto const noName = [&](char const* given) { return *given == '\0' ? std::string() : dir.path() + given; };
        auto const world = std::make_shared<HostCalls>();
        auto const resource = std::make_shared<HostCalls>();
        HostWrittenSideFile<FormatCodecWorldCorrelation> earlier(path, "GTiff", world, false, noName(c.earlier));
        HostWrittenSideFile<FormatCodecWorldCorrelation> laterWorld(path, "GTiff", world, false, noName(c.later));
        HostWrittenSideFile<FormatCodecResourceCorrelation> laterResource(path, "GTiff", resource, false,
                                                                          noName(c.later));
        WriterOutput::File image;
        ASSERT_TRUE(image.create(path)) << std::strerror(image.error());
        WriterOutput::SideFiles sides;
        sides.forImage(path, &image);
        sides.add(earlier);
        sides.keep();
        if (c.sameKind)
            sides.add(laterWorld);
        else
            sides.add(laterResource);
        sides.keep();
        ASSERT_TRUE(sides.placeImage(image));
        EXPECT_TRUE(sides.commit());
        EXPECT_EQ(world->count, c.worldCalls) << "the world kind's writeCorrelation runs";
        EXPECT_EQ(resource->count, c.resourceCalls) << "the .res kind's writeCorrelation runs";
    }
}

// The writers whose frames hand every side file set on them to be made: the JPEG 2000 and DEM
// frames make only those of their own image's names, which a side file without a name is not.
std::vector<WriterCase> writersOfEverySideFile()
{
    std::vector<WriterCase> writers = everyWriter();
    writers.erase(std::remove_if(writers.begin(), writers.end(),
                                 [](WriterCase const& writer) { return !makesEverySideFile(writer); }),
                  writers.end());
    return writers;
}

class SideFileNames : public SideFileIdentity {};

// An image named without an extension, as the library splits names ("image", ".<ext>"), gives its
// .res no name: the write with both side files is refused naming the image and why, and writes
// nothing.
TEST_P(SideFileNames, ANameWithoutAnExtensionIsRefusedNamingTheImage)
{
    Image const image = makeImage(GetParam().kind, 40, 30, 74);
    for (std::string const& name : {std::string("image"), "." + extension()}) {
        SCOPED_TRACE(name);
        std::string const folder = freshFolder();
        std::string const path = folder + "/" + name;
        EXPECT_EQ(writeWith(path, image, placeEverySideFile),
                  createRefused(path, "a name without an extension gives no side-file name"));
        EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{}) << "something written";
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, SideFileNames, ::testing::ValuesIn(writersOfEverySideFile()),
                         WriterCases::caseName);

} // namespace
