// What a TIFF's world and resource files cost in system calls, beside the same image without them.
#include "SideFilePlacement.h"
#include "SyscallCount.h"
#include "TiffWriteFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace {

using WriteTest::Kind;
using WriteTest::Source;

class TiffSideFileCost : public WriteTest::WriterTest {};

// A 64 x 64 image with both side files costs at most this many system calls more than without.
// A side file made in memory costs fifteen: its name looked at; a hidden file made, written,
// looked at and closed; before the image is placed, its hidden file opened, looked at (status and
// handle), read back and closed; before its own rename, its hidden name looked at again (status
// and handle), the name looked at, the file renamed over it. A scratch directory and a copy for
// each would cost twice as many.
constexpr long kMostSideFileCalls = 30;

// Counted in a child, each kind written once before so that no first-time set-up (libtiff's and
// GDAL's registries, locale data) counts, then once into a fresh name, from naming the file to the
// writer's close. The counts are of real work: the files are checked afterwards.
TEST_F(TiffSideFileCost, WorldAndResourceFilesCostAFewSystemCalls)
{
    int const side = 64;
    Source const s = WriteTest::makeSource(Kind::Gray8, side, side);
    struct Write {
        char const* what;
        bool placed;
        std::string warmUp;
        std::string counted;
    };
    Write const writes[] = {
        {"without side files", false, file("bare"), file("bare")},
        {"with world and .res files", true, file("placed"), file("placed")},
    };
    VellTest::SyscallTrace const trace = VellTest::traceSystemCalls([&] {
        auto const write = [&](Write const& w, std::string const& path) {
            return WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
                return !w.placed || VellTest::placeSideFiles(d, 1000.0, 2000.0) == 2;
            });
        };
        bool written = true;
        for (Write const& w : writes)
            written = write(w, w.warmUp) && written;
        for (Write const& w : writes) {
            VellTest::markSyscallSpan();
            bool const ok = write(w, w.counted);
            VellTest::markSyscallSpan();
            written = ok && written;
        }
        return written ? 0 : 1;
    });
    // A line in the CI log either way: a skip there looks as a pass does.
    if (!trace.failed.empty()) {
        VellTest::printSyscallLine("TiffSideFileCost: failed: " + trace.failed);
        FAIL() << trace.failed;
    }
    if (!trace.refused.empty()) {
        VellTest::printSyscallLine("TiffSideFileCost: skipped: cannot trace a child: " + trace.refused);
        GTEST_SKIP() << "cannot trace a child: " << trace.refused;
    }
    ASSERT_EQ(trace.exitCode, 0) << "0 every write answered written, 1 one did not, 91 one threw";
    ASSERT_EQ(trace.spans.size(), 2u);

    VellTest::SyscallTally const& bare = trace.spans[0];
    VellTest::SyscallTally const& placed = trace.spans[1];
    std::string const added = VellTest::syscallsAdded(placed, bare);
    VellTest::printSyscallLine("TiffSideFileCost: " + std::to_string(bare.total()) + " calls without side files, " +
                               std::to_string(placed.total()) + " with: " +
                               std::to_string(placed.total() - bare.total()) + " more, bound " +
                               std::to_string(kMostSideFileCalls));
    RecordProperty("syscalls_without_side_files", std::to_string(bare.total()));
    RecordProperty("syscalls_with_side_files", std::to_string(placed.total()));
    RecordProperty("syscalls_the_side_files_add", added);
    EXPECT_LE(placed.total() - bare.total(), kMostSideFileCalls)
        << bare.total() << " calls without side files, " << placed.total() << " with them; added: " << added
        << "; removed: " << VellTest::syscallsAdded(bare, placed) << "\nwithout: " << VellTest::syscallList(bare)
        << "\nwith: " << VellTest::syscallList(placed);

    for (Write const& w : writes) {
        SCOPED_TRACE(w.what);
        std::string const stem = w.counted.substr(0, w.counted.size() - 4);
        WriteTest::GdalRead const read = WriteTest::gdalRead(w.counted);
        ASSERT_EQ(read.bands.size(), 1u);
        EXPECT_EQ(read.bands[0], s.rows);
        EXPECT_EQ(VellTest::exists(stem + ".tfw"), w.placed);
        EXPECT_EQ(VellTest::exists(stem + ".res"), w.placed);
        if (!w.placed)
            continue;
        double gt[6];
        ASSERT_TRUE(GDALReadWorldFile(w.counted.c_str(), nullptr, gt));
        EXPECT_DOUBLE_EQ(gt[0], 1000.0);
        EXPECT_DOUBLE_EQ(gt[1], 2.0);
        EXPECT_DOUBLE_EQ(gt[2], 0.0);
        EXPECT_DOUBLE_EQ(gt[3], 2000.0 + 3.0 * side);
        EXPECT_DOUBLE_EQ(gt[4], 0.0);
        EXPECT_DOUBLE_EQ(gt[5], -3.0);
        Vell::Point3d insertion;
        ASSERT_TRUE(VellTest::resourceInsertion(codec, w.counted, side, side, insertion));
        EXPECT_DOUBLE_EQ(insertion.x, 1000.0);
        EXPECT_DOUBLE_EQ(insertion.y, 2000.0);
    }
}

// The trace's guard against a child that blocks: past its deadline the child is killed and reaped,
// and the trace fails saying so.
TEST(SyscallTrace, AChildThatOutlivesTheDeadlineIsKilledAndTheTraceFails)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    VellTest::SyscallTrace const trace = VellTest::traceSystemCalls(
        [&] {
            pid_t const self = ::getpid();
            if (::write(ends[1], &self, sizeof self) != static_cast<ssize_t>(sizeof self))
                return 1;
            for (;;)
                ::pause();
        },
        std::chrono::seconds(1));
    ::close(ends[1]);
    pid_t child = 0;
    ssize_t const got = ::read(ends[0], &child, sizeof child);
    ::close(ends[0]);
    if (!trace.refused.empty())
        GTEST_SKIP() << "cannot trace a child: " << trace.refused;

    EXPECT_EQ(trace.failed, "the child did not end within 1 s");
    EXPECT_EQ(trace.exitCode, -1);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof child));
    // Reaped too: a zombie would still take a signal.
    errno = 0;
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
