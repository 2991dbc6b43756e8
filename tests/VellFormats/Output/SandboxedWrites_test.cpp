// Writes where a sandbox refuses name_to_handle_at, as container managers' seccomp filters answer
// it (EPERM, EACCES or ENOSYS): a file handle is a help, never a need, so every writer, and the
// output file itself, lands, replaces an old file and is refused exactly as where the call is
// given, on ext4 and on FUSE. Each run is made twice in one child, in two folders: before a real
// filter is installed and after.
#include "FuseVolumes.h"
#include "WriterCases.h"

#include "PrivateMountChild.h"
#include "RefusedSystemCall.h"
#include "SharedText.h"
#include "TestSupport.h"
#include "VellFormats/Output/WriterOutput.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// Named, not anonymous: the folder's test sources are compiled in batches, where file-scope names meet.
namespace SandboxedWritesCases {

using WriterCases::WriterCase;

// Every name of `folder` with its size, in order; hidden files by the kind of name only, as their
// hex part differs from run to run. A FUSE server may still be taking a removal as the folder is
// listed (a name listed, then gone): looked at again, for two seconds at most, until it settles.
std::string listing(std::string const& folder)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::string text;
        bool settled = true;
        for (std::string const& name : VellTest::directoryNames(folder)) {
            struct stat status {};
            bool const there = ::lstat((folder + "/" + name).c_str(), &status) == 0;
            settled = settled && there;
            text += " " + (name[0] == '.' ? std::string(".<hidden>") : name) + "=" +
                    (there ? std::to_string(status.st_size) : std::string("gone"));
        }
        if (settled || std::chrono::steady_clock::now() >= end)
            return text;
        ::usleep(20 * 1000);
    }
}

// Each file of `folder` with its bytes.
std::map<std::string, std::string> contentsOf(std::string const& folder)
{
    std::map<std::string, std::string> contents;
    for (std::string const& name : VellTest::directoryNames(folder))
        contents[name] = VellTest::readAll(folder + "/" + name);
    return contents;
}

std::string withSides(WriterCase const& writer, Vell::ImageFormatCodec* codec, std::string const& path,
                      WriterCases::Image const& image, WriterCases::SidePlacement at)
{
    return WriterCases::writeOutcome(writer, codec, path, image, [&](Vell::FileWriteDescriptor& descriptor) {
        return VellTest::placeSideFiles(descriptor, at.x, at.y) == 2;
    });
}

// What every writer and the output file do in `folder`, a line each: new names, old files, refused
// writes, commits and discards. Refused writes must leave the folder byte for byte.
std::string everyWrite(std::string const& folder)
{
    std::ostringstream told;
    for (WriterCase const& writer : WriterCases::everyWriter()) {
        std::string const own = folder + "/" + writer.what;
        if (::mkdir(own.c_str(), 0755) != 0)
            return "cannot make " + own + ": " + std::strerror(errno);
        std::string const path = own + "/img." + writer.extension;
        std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
        WriterCases::Image const first = WriterCases::makeImage(writer.kind, 24, 16, 7);
        WriterCases::Image const second = WriterCases::makeImage(writer.kind, 24, 16, 8);
        told << writer.what << " new: " << withSides(writer, codec.get(), path, first, WriterCases::kOldPlacement)
             << ";" << listing(own) << "\n";
        bool const takesOldFiles = std::string(writer.what) != "TIFF";
        if (takesOldFiles) {
            told << writer.what << " old: " << withSides(writer, codec.get(), path, second, WriterCases::kNewPlacement)
                 << ";" << listing(own) << "; "
                 << (WriterCases::placedAt(writer, path, WriterCases::kNewPlacement, second.size) ? "placed anew"
                                                                                                   : "placed as before")
                 << "\n";
        }
        std::map<std::string, std::string> const before = contentsOf(own);
        std::string const refusedPath = takesOldFiles ? path : own + "/other." + writer.extension;
        std::string const refused =
            WriterCases::outcomeAtLastRow(writer, refusedPath, second, {1.0, 2.0}, WriterCases::failTheRows);
        told << writer.what << " refused: " << (refused == WriterCases::kSourceFailure ? "refused" : refused) << "; "
             << (contentsOf(own) == before ? "folder as it was" : "folder changed:" + listing(own)) << "\n";
    }

    std::string const own = folder + "/File";
    if (::mkdir(own.c_str(), 0755) != 0)
        return "cannot make " + own + ": " + std::strerror(errno);
    auto const put = [&](char const* what, std::function<bool(WriterOutput::File&)> const& open,
                         std::string const& bytes, bool commit) {
        WriterOutput::File output;
        bool done = open(output) && output.write(bytes.data(), bytes.size()) >= 0;
        if (commit)
            done = output.commit() && done;
        else
            output.discard();
        told << "File " << what << ": " << (done ? "done" : "failed: " + output.reason()) << ";" << listing(own)
             << "\n";
    };
    std::string const named = own + "/a.bin";
    std::string const created = own + "/b.bin";
    put("new", [&](WriterOutput::File& f) { return f.open(named); }, "first", true);
    put("over the old", [&](WriterOutput::File& f) { return f.open(named); }, "second!", true);
    put("created", [&](WriterOutput::File& f) { return f.create(created); }, "third", true);
    put("over the old, discarded", [&](WriterOutput::File& f) { return f.open(named); }, "lost", false);
    put("new, discarded", [&](WriterOutput::File& f) { return f.open(own + "/c.bin"); }, "lost", false);
    put("created, discarded", [&](WriterOutput::File& f) { return f.create(own + "/d.bin"); }, "lost", false);
    told << "File bytes: " << VellTest::readAll(named) << " " << VellTest::readAll(created) << "\n";
    return told.str();
}

// The first line where two runs differ, "" where they do not.
std::string firstDifference(std::string const& plain, std::string const& sandboxed)
{
    std::istringstream a(plain);
    std::istringstream b(sandboxed);
    std::string one;
    std::string other;
    while (true) {
        bool const more = static_cast<bool>(std::getline(a, one));
        bool const moreOther = static_cast<bool>(std::getline(b, other));
        if (!more && !moreOther)
            return std::string();
        if (one != other || more != moreOther)
            return "where handles are given: " + one + "\nunder the filter: " + other;
    }
}

struct Volume {
    char const* name;
    // Mounts it in the child, below `dir`, and answers use(a folder of it).
    int (*mount)(std::string const& dir, VellTest::SharedText& why, FuseVolumes::Use const& use);
};

void PrintTo(Volume const& volume, std::ostream* out) { *out << volume.name; }

int onLocalDisk(std::string const& dir, VellTest::SharedText&, FuseVolumes::Use const& use) { return use(dir); }

int onOwnFuse(std::string const& dir, VellTest::SharedText& why, FuseVolumes::Use const& use)
{
    return FuseVolumes::onQuirky(dir, VellTest::Quirks(), why, use);
}

Volume const kVolumes[] = {
    {"ext4", onLocalDisk},
    {"bindfs", FuseVolumes::onBindfs},
    {"ownFuse", onOwnFuse},
};

class SandboxedWrites : public VellTest::SessionTest, public ::testing::WithParamInterface<Volume> {};

// For each answer a filter gives, the same writes made before the filter and under it must come to
// the same: every writer's new name, old files and refused write, and the output's commits and
// discards, down to what each folder holds.
TEST_P(SandboxedWrites, EveryWriteComesOutAsWhereHandlesAreGiven)
{
    Volume const& volume = GetParam();
    bool const fuse = volume.mount != onLocalDisk;
    if (fuse) {
        std::string const missing = VellTest::fuseMountMissing();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
    struct Refusal {
        char const* what;
        int error;
    };
    Refusal const refusals[] = {{"EPERM", EPERM}, {"EACCES", EACCES}, {"ENOSYS", ENOSYS}};
    for (Refusal const& refusal : refusals) {
        SCOPED_TRACE(std::string("name_to_handle_at answering ") + refusal.what);
        VellTest::TempDir scratch;
        VellTest::SharedText said;
        VellTest::SharedText why;
        ASSERT_TRUE(said.mapped() && why.mapped());
        auto const body = [&] {
            return volume.mount(scratch.path(), why, [&](std::string const& root) {
                std::string const plain = root + "/plain";
                std::string const sandboxed = root + "/sandboxed";
                if (::mkdir(plain.c_str(), 0755) != 0 || ::mkdir(sandboxed.c_str(), 0755) != 0)
                    return 1;
                std::string const given = everyWrite(plain);
                if (given.find("PNG new: written") == std::string::npos) {
                    said.set("not written where handles are given:\n" + given);
                    return 1;
                }
                if (!VellTest::refuseSystemCall(SYS_name_to_handle_at, refusal.error)) {
                    said.set(std::string("no filter: ") + std::strerror(errno));
                    return 2;
                }
                // The filter answers as asked.
                struct {
                    file_handle head;
                    unsigned char bytes[MAX_HANDLE_SZ];
                } probe{};
                probe.head.handle_bytes = MAX_HANDLE_SZ;
                int mount = 0;
                if (::name_to_handle_at(AT_FDCWD, sandboxed.c_str(), &probe.head, &mount, 0) == 0 ||
                    errno != refusal.error) {
                    said.set("the filter lets name_to_handle_at through");
                    return 2;
                }
                said.set(firstDifference(given, everyWrite(sandboxed)));
                return 0;
            });
        };
        int const code = fuse ? VellTest::exitCodeWithOwnMounts(120, body) : VellTest::exitCodeInChildWithin(120, body);
        if (code == VellTest::kNoOwnMounts)
            GTEST_SKIP() << "no mount namespace of its own";
        if (code == FuseVolumes::kNotMounted)
            GTEST_SKIP() << "no " << volume.name << ": " << why.text();
        ASSERT_EQ(code, 0) << "1: the plain run failed, 2: no filter, -1: the child failed or ran out of time\n"
                           << said.text();
        EXPECT_STREQ(said.text(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(, SandboxedWrites, ::testing::ValuesIn(kVolumes),
                         [](::testing::TestParamInfo<Volume> const& info) { return std::string(info.param.name); });

} // namespace SandboxedWritesCases
