// Side files read and written while the process is short of descriptors: a descriptor is made with
// its georeference or raises naming the file the system refused and why, never without a side file
// that is there; a side file's writer names the file it could not create; nothing of a refusal
// stays once descriptors are free again.
#include "FewDescriptors.h"
#include "SideFileTestSupport.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"
#include "VellFormats/Correlation/FormatCodecTabCorrelation.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"
#include "tests/src/Session/EveryCodec.h"
#include "tests/src/Session/FormatFiles.h"

#include <cpl_error.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Property = Vell::FormatCodecPropertyInterface;

// What making or opening a descriptor came to.
enum Kind {
    kGeoreferenced,   // with the side file's georeference
    kRefused,         // FileDescriptorException type 4 naming a file and "Too many open files"
    kWithout,         // made, without a georeference: a side file taken for none
    kOtherPlace,      // made, with another georeference than the side file's
    kOtherFailure,    // any other exception (the message says which)
    kNotLimited,      // the child could not leave itself that few descriptors
    kLeaked,          // descriptors left open once everything was given back
    kChildLost,       // the child ended without an answer
};

char const* const kKindNames[] = {
    "georeferenced",
    "refused for want of descriptors",
    "made without its georeference",
    "another georeference",
    "another failure",
    "not limited",
    "descriptors left open",
    "the child ended without an answer",
};

struct Outcome {
    int kind = kChildLost;
    std::string message;
};

std::string describe(Outcome const& outcome)
{
    std::string text = outcome.kind >= 0 && outcome.kind <= kChildLost ? kKindNames[outcome.kind] : "?";
    return outcome.message.empty() ? text : text + " (" + outcome.message + ")";
}

// Runs `body` in a child process that only makes descriptors and reads their properties: no image,
// whose paging could wait in the child on its parent's asynchronous transfers.
Outcome inChild(std::function<Outcome()> const& body)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {kChildLost, "no pipe"};
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        Outcome outcome;
        try {
            outcome = body();
        } catch (...) {
            outcome = {kOtherFailure, "an exception of no library type"};
        }
        char record[1024] = {};
        std::memcpy(record, &outcome.kind, sizeof outcome.kind);
        outcome.message.copy(record + sizeof outcome.kind, sizeof record - sizeof outcome.kind - 1);
        ssize_t const written = ::write(ends[1], record, sizeof record);
        ::_exit(written == ssize_t(sizeof record) ? 0 : 1);
    }
    ::close(ends[1]);
    char record[1024] = {};
    std::size_t got = 0;
    while (pid > 0 && got < sizeof record) {
        ssize_t const n = ::read(ends[0], record + got, sizeof record - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(ends[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    if (got != sizeof record)
        return {kChildLost, "status " + std::to_string(status)};
    Outcome outcome;
    std::memcpy(&outcome.kind, record, sizeof outcome.kind);
    outcome.message = record + sizeof outcome.kind;
    return outcome;
}

// A placement as text, to compare one read with another.
std::string placementText(Vell::FormatCodecCorrelation const& correlation)
{
    VellTest::Placement const p = VellTest::placementOf(correlation);
    char text[256];
    std::snprintf(text, sizeof text, "%.17g %.17g / %.17g %.17g / %.17g %.17g / %.17g / %d", p.insertion.x,
                  p.insertion.y, p.scale.x, p.scale.y, p.resolution.x, p.resolution.y, p.rotation,
                  static_cast<int>(p.units));
    return text;
}

// The descriptor's georeference as text; empty when it has none.
std::string georeferenceOf(Vell::FileReadDescriptor const& descriptor)
{
    std::unique_ptr<Property> property(descriptor.getProperty(Property::kCorrelation));
    auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(property.get());
    return correlation != nullptr && correlation->isValid() ? placementText(*correlation) : std::string();
}

// What `step` came to: the georeference it answers against the expected one, or the refusal it
// raised, which must name one of `files` and the system's reason.
Outcome outcomeOf(std::function<std::string()> const& step, std::string const& expected,
                  std::vector<std::string> const& files)
{
    try {
        std::string const got = step();
        if (got.empty())
            return {kWithout, ""};
        return got == expected ? Outcome{kGeoreferenced, ""} : Outcome{kOtherPlace, got};
    } catch (Vell::FileDescriptorException* e) {
        std::string const message = VellTest::text(e->getMessage());
        bool const invalidFile = e->getExceptionType() == Vell::FileDescriptorException::kInvalidFile;
        delete e;
        for (std::string const& file : files) {
            std::string const why = ": \"" + file + "\" cannot be opened: Too many open files";
            if (invalidFile && message.size() > why.size() &&
                message.compare(message.size() - why.size(), why.size(), why) == 0)
                return {kRefused, message};
        }
        return {kOtherFailure, message};
    } catch (Vell::VELLException* e) {
        std::string const message = VellTest::text(e->getMessage());
        delete e;
        return {kOtherFailure, message};
    }
}

// An image of a format, and the side file of a kind beside it.
struct Format {
    char const* name;
    char const* extension;
    char const* worldExtension;
};

Format const kFormats[] = {
    {"png", ".png", ".pgw"},
    {"tiff-strips", ".tif", ".tfw"},
    {"tiff-tiles", ".tif", ".tfw"},
    {"jpeg", ".jpg", ".jgw"},
};

enum class Side { kWorld, kResource, kTab };

char const* sideName(Side side)
{
    switch (side) {
    case Side::kWorld: return "world file";
    case Side::kResource: return "resource file";
    default: return "tab file";
    }
}

// Up to six descriptors free: each opening of the image, its copies and its side file in turn is
// the first the system refuses.
constexpr int kMostFree = 6;

class SideFilesShortOfDescriptors : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        if (VellTest::typeChecksNeedDescriptors())
            GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
        SessionTest::SetUp();
        codecs.registerIn(*session);
        CPLPushErrorHandler(CPLQuietErrorHandler);
    }
    void TearDown() override
    {
        if (session != nullptr) {
            CPLPopErrorHandler();
            SessionTest::TearDown();
        }
    }

    // The image of the format and its one side file of the kind; the side file's path.
    std::string makeImage(Format const& format, Side side, std::string const& image)
    {
        EXPECT_TRUE(VellTest::makeFormatFile(format.name, image, 1, 48, 32));
        std::string const stem = image.substr(0, image.size() - std::strlen(format.extension));
        switch (side) {
        case Side::kWorld:
            VellTest::writeFile(stem + format.worldExtension, "2.5\n0\n0\n-2.5\n440721.25\n3751318.75\n");
            return stem + format.worldExtension;
        case Side::kResource: {
            FormatCodecResourceCorrelation resource(VellTest::pathSpec(image));
            resource.setInsertionPoint(Vell::Point3d(1000.0, 2000.0, 0.0));
            resource.setScale(Vell::Vector2d(2.0, 2.0));
            resource.setImageDimensions(32, 48);
            resource.setImageBitsPerPixel(24);
            resource.writeCorrelation();
            return stem + ".res";
        }
        default:
            VellTest::writeFile(stem + ".tab", "(1000, 2000) (0, 0)\n(1100, 1900) (100, 100)\n");
            return stem + ".tab";
        }
    }

    // For each count of free descriptors up to kMostFree, in a child left that few: what `shortOf`
    // came to, once `afterwards`, run with descriptors free again, found the georeference (with
    // `leaks`, once as many descriptors are open as before). Each must be georeferenced or refused
    // naming a file; answers whether some count refused naming `sideFile`.
    static bool eachFreeCount(std::string const& sideFile, std::function<Outcome()> const& shortOf,
                              std::function<Outcome()> const& afterwards, bool leaks = false,
                              std::vector<Outcome>* outcomes = nullptr)
    {
        bool sideFileRefused = false;
        for (int free = 0; free <= kMostFree; ++free) {
            SCOPED_TRACE(std::to_string(free) + " descriptors free");
            Outcome const outcome = inChild([&] {
                int const before = VellTest::openDescriptors();
                VellTest::FewDescriptors few(free);
                if (!few.exact())
                    return Outcome{kNotLimited, ""};
                Outcome const made = shortOf();
                few.giveBack();
                if (leaks && VellTest::openDescriptors() != before)
                    return Outcome{kLeaked, describe(made)};
                Outcome const again = afterwards();
                return again.kind == kGeoreferenced ? made : Outcome{again.kind, "afterwards: " + describe(again)};
            });
            EXPECT_TRUE(outcome.kind == kGeoreferenced || outcome.kind == kRefused) << describe(outcome);
            sideFileRefused = sideFileRefused || (outcome.kind == kRefused &&
                                                  outcome.message.find('"' + sideFile + '"') != std::string::npos);
            if (outcomes != nullptr)
                outcomes->push_back(outcome);
        }
        return sideFileRefused;
    }

    VellTest::EveryCodec codecs;
};

// Each format with each kind of side file, for every count of free descriptors up to six: the
// descriptor is made with the side file's georeference, or raises saying which file the system
// refused and why, leaving no descriptor open; once descriptors are free again a new descriptor has
// its georeference.
TEST_F(SideFilesShortOfDescriptors, ADescriptorIsMadeWithItsGeoreferenceOrSaysWhichFileWasRefused)
{
    for (Format const& format : kFormats) {
        for (Side side : {Side::kWorld, Side::kResource, Side::kTab}) {
            SCOPED_TRACE(std::string(format.name) + " with a " + sideName(side));
            std::string const image = dir.file(std::string(format.name) + "-" + sideName(side)[0] + format.extension);
            std::string const sideFile = makeImage(format, side, image);
            std::string const expected = georeferenceOf(Vell::FileReadDescriptor(VellTest::pathSpec(image)));
            ASSERT_FALSE(expected.empty()) << "reads its side file";
            auto const made = [&](std::vector<std::string> const& files) {
                return outcomeOf([&] { return georeferenceOf(Vell::FileReadDescriptor(VellTest::pathSpec(image))); },
                                 expected, files);
            };
            std::vector<Outcome> outcomes;
            // Some count leaves the image's openings their descriptors and none to the side file.
            EXPECT_TRUE(eachFreeCount(
                sideFile, [&] { return made({image, sideFile}); }, [&] { return made({}); }, true, &outcomes))
                << "the side file named";
            EXPECT_EQ(outcomes.front().kind, kRefused) << "no descriptor free: " << describe(outcomes.front());
            EXPECT_EQ(outcomes.back().kind, kGeoreferenced)
                << kMostFree << " descriptors free: " << describe(outcomes.back());
        }
    }
}

// A descriptor closed and opened again while descriptors are short reads its side file again:
// opened with its georeference or refused saying why, and georeferenced once descriptors are free,
// never holding on to a side file taken for none.
TEST_F(SideFilesShortOfDescriptors, AReopenedDescriptorReadsItsSideFileAgainOnceDescriptorsAreFree)
{
    for (Format const& format : kFormats) {
        SCOPED_TRACE(format.name);
        std::string const image = dir.file(std::string(format.name) + "-reopened" + format.extension);
        std::string const sideFile = makeImage(format, Side::kWorld, image);
        Vell::FileReadDescriptor descriptor(VellTest::pathSpec(image));
        std::string const expected = georeferenceOf(descriptor);
        ASSERT_FALSE(expected.empty());
        descriptor.close();
        EXPECT_TRUE(eachFreeCount(
            sideFile,
            [&] {
                return outcomeOf(
                    [&] {
                        descriptor.open();
                        return georeferenceOf(descriptor);
                    },
                    expected, {image, sideFile});
            },
            [&] { return outcomeOf([&] { return georeferenceOf(descriptor); }, expected, {}); }))
            << "the side file named";
    }
}

// A copy of a descriptor (what an image made from it holds) reads the side file again: made with
// the georeference or refused saying why, while the original keeps its own.
TEST_F(SideFilesShortOfDescriptors, ACopyReadsItsSideFileOrSaysWhy)
{
    for (Format const& format : kFormats) {
        SCOPED_TRACE(format.name);
        std::string const image = dir.file(std::string(format.name) + "-copied" + format.extension);
        std::string const sideFile = makeImage(format, Side::kWorld, image);
        Vell::FileReadDescriptor const original(VellTest::pathSpec(image));
        std::string const expected = georeferenceOf(original);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(eachFreeCount(
            sideFile,
            [&] {
                return outcomeOf([&] { return georeferenceOf(Vell::FileReadDescriptor(original)); }, expected,
                                 {image, sideFile});
            },
            [&] { return outcomeOf([&] { return georeferenceOf(original); }, expected, {}); }))
            << "the side file named";
    }
}

// A side file that is not there is none, whatever the want of descriptors: the system refuses a
// descriptor before it looks at the name, and the library does not take that for a file. A JPEG
// asks for every kind of side file at each opening.
TEST_F(SideFilesShortOfDescriptors, AMissingSideFileIsNoneWhateverTheWant)
{
    std::string const image = dir.file("bare.jpg");
    ASSERT_TRUE(VellTest::makeFormatFile("jpeg", image, 1, 48, 32));
    for (int free = 0; free <= kMostFree; ++free) {
        SCOPED_TRACE(std::to_string(free) + " descriptors free");
        Outcome const outcome = inChild([&] {
            VellTest::FewDescriptors few(free);
            if (!few.exact())
                return Outcome{kNotLimited, ""};
            return outcomeOf([&] { return georeferenceOf(Vell::FileReadDescriptor(VellTest::pathSpec(image))); },
                             "", {image});
        });
        EXPECT_TRUE(outcome.kind == kWithout || outcome.kind == kRefused) << describe(outcome);
        if (free == kMostFree) {
            EXPECT_EQ(outcome.kind, kWithout) << describe(outcome);
        }
    }
}

// Each kind of side file read on its own with no descriptor free: the reading raises naming the
// file and the reason, and the correlation, still found, reads the file once descriptors are free.
TEST_F(SideFilesShortOfDescriptors, ASideFileRefusedIsReadAgainByTheSameCorrelation)
{
    VellTest::FakeCodec codec;
    std::string const image = dir.file("img.tif");
    struct Case {
        Side side;
        char const* where;
        std::function<Vell::FormatCodecExternalCorrelation*()> make;
    };
    Case const cases[] = {
        {Side::kWorld, "FormatCodecWorldCorrelation::readCorrelation",
         [&] { return new FormatCodecWorldCorrelation(codec, VellTest::pathSpec(image), nullptr); }},
        {Side::kResource, "FormatCodecResourceCorrelation::readCorrelation",
         [&] { return new FormatCodecResourceCorrelation(codec, VellTest::pathSpec(image), nullptr); }},
        {Side::kTab, "FormatCodecTabCorrelation::readCorrelation",
         [&] { return new FormatCodecTabCorrelation(codec, VellTest::pathSpec(image), nullptr); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(sideName(c.side));
        std::string const sideFile = makeImage(kFormats[1], c.side, image);
        std::unique_ptr<Vell::FormatCodecExternalCorrelation> read(c.make());
        read->setImageDimensions(32, 48);
        read->readCorrelation();
        ASSERT_TRUE(read->isValid());
        std::string const expected = placementText(*read);
        Outcome const outcome = inChild([&] {
            std::unique_ptr<Vell::FormatCodecExternalCorrelation> correlation(c.make());
            correlation->setImageDimensions(32, 48);
            VellTest::FewDescriptors few(0);
            if (!few.exact())
                return Outcome{kNotLimited, ""};
            std::unique_ptr<Vell::FileDescriptorException> refused(
                VellTest::caught<Vell::FileDescriptorException>([&] { correlation->readCorrelation(); }));
            few.giveBack();
            std::string const want =
                std::string(c.where) + ": \"" + sideFile + "\" cannot be opened: Too many open files";
            if (refused == nullptr)
                return Outcome{correlation->isValid() ? kGeoreferenced : kWithout, "no refusal"};
            if (VellTest::text(refused->getMessage()) != want ||
                refused->getExceptionType() != Vell::FileDescriptorException::kInvalidFile)
                return Outcome{kOtherFailure, VellTest::text(refused->getMessage())};
            correlation->readCorrelation();
            if (!correlation->isValid())
                return Outcome{kWithout, "afterwards"};
            return placementText(*correlation) == expected ? Outcome{kRefused, ""}
                                                           : Outcome{kOtherPlace, placementText(*correlation)};
        });
        EXPECT_EQ(outcome.kind, kRefused) << describe(outcome);
        for (char const* extension : {".tfw", ".res", ".tab"})
            std::remove((image.substr(0, image.size() - 4) + extension).c_str());
    }
}

// A side file written while no descriptor is free: the writer raises naming the file and the
// system's reason (FileIOException type 5), leaving no file; one whose directory is missing still
// says only "File Create Error".
TEST_F(SideFilesShortOfDescriptors, ASideFileWriterRefusedSaysWhichFileAndWhy)
{
    std::string const image = dir.file("written.tif");
    struct Case {
        char const* what;
        std::string file;
        std::function<Vell::FormatCodecExternalCorrelation*(std::string const&)> make;
    };
    Case const cases[] = {
        {"world file", dir.file("written.tfw"),
         [](std::string const& of) { return new FormatCodecWorldCorrelation(VellTest::pathSpec(of)); }},
        {"resource file", dir.file("written.res"),
         [](std::string const& of) { return new FormatCodecResourceCorrelation(VellTest::pathSpec(of)); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto prepared = [&](std::string const& of) {
            std::unique_ptr<Vell::FormatCodecExternalCorrelation> writer(c.make(of));
            writer->setInsertionPoint(Vell::Point3d(1000.0, 2000.0, 0.0));
            writer->setResolution(Vell::Vector2d(2.0, 2.0));
            writer->setImageDimensions(32, 48);
            writer->setImageBitsPerPixel(24);
            return writer;
        };
        std::unique_ptr<Vell::FormatCodecExternalCorrelation> const writer = prepared(image);
        int const outcome = VellTest::withFreeDescriptors(0, [&] {
            auto const refused = VellTest::caught<Vell::FileIOException>([&] { writer->writeCorrelation(); });
            return refused != nullptr && refused->getExceptionType() == Vell::FileIOException::kWriteError &&
                           VellTest::text(refused->getMessage()) ==
                               "File Create Error: \"" + c.file + "\": " + std::strerror(EMFILE)
                       ? 0
                       : 1;
        });
        EXPECT_EQ(outcome, 0);
        EXPECT_FALSE(VellTest::exists(c.file));
        EXPECT_VELL_THROW(prepared(dir.file("missing/written.tif"))->writeCorrelation(), Vell::FileIOException,
                          "File Create Error", Vell::FileIOException::kWriteError);
        writer->writeCorrelation();
        EXPECT_TRUE(VellTest::exists(c.file)) << "written with descriptors free";
    }
}

} // namespace
